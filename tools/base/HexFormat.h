// SPDX-License-Identifier: BSD-2-Clause-Patent
// Numbers as firmware engineers read them: 0x, upper-case digits, padded to
// a width that lines columns up.
#pragma once

#include <cstdint>
#include <string>

namespace capsuleprep {

// "0x" followed by at least Digits upper-case hex digits.
std::string Hex(uint64_t Value, int Digits = 0);

}  // namespace capsuleprep
