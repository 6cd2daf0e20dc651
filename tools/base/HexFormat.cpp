// SPDX-License-Identifier: BSD-2-Clause-Patent
// Hex rendering for the human report.
#include "HexFormat.h"

#include <cstdio>

namespace capsuleprep {

std::string Hex(uint64_t Value, int Digits) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof(Buffer), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Buffer;
}

}  // namespace capsuleprep
