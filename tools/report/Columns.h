// SPDX-License-Identifier: BSD-2-Clause-Patent
// Cells of the human report's aligned columns: a cell is padded to its
// column's width and keeps at least two spaces before the next, so a value
// longer than its column (an escaped name, a wrapped offset) never runs
// into its neighbour.
#pragma once

#include <string>

namespace capsuleprep {

inline std::string Cell(const std::string &Text, size_t Width) {
  return Text + std::string(Text.size() + 2 <= Width ? Width - Text.size() : 2, ' ');
}

}  // namespace capsuleprep
