// SPDX-License-Identifier: BSD-2-Clause-Patent
// A PNG file read back as RGB pixels through libpng, for tests that check a
// rendered picture by its colours.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tooltest {

struct PngPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgb;  // row by row, three bytes a pixel
  std::string Failure;       // set when the file could not be read

  std::array<uint8_t, 3> At(int X, int Y) const;
};

PngPicture ReadPng(const std::string &Path);

// "#RRGGBB" as three bytes.
std::array<uint8_t, 3> Colour(const std::string &Hex);

}  // namespace tooltest
