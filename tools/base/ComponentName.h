// SPDX-License-Identifier: BSD-2-Clause-Patent
// Component names as the flash spells them: 12 bytes, cut at the first NUL
// (a 12-character name has none), rendered safely for a terminal and for
// JSON, whatever bytes the image holds.
#pragma once

#include <array>
#include <string>

namespace capsuleprep {

using NameBytes = std::array<char, 12>;

// Printable ASCII as it is; any other byte, and the backslash, as \xNN.
std::string NameForTerminal(const NameBytes &Name);

// Each byte as the Unicode code point of the same value (Latin-1), encoded
// as UTF-8: lossless, valid UTF-8 whatever the bytes, and plain ASCII names
// stay as they are.
std::string NameForJson(const NameBytes &Name);

// The name up to its first NUL equals Text (the module's name comparison).
bool NameIs(const NameBytes &Name, const std::string &Text);

}  // namespace capsuleprep
