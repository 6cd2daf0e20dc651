// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading a PNG with libpng's simplified API.
#include "PngPicture.h"

#include <png.h>

#include <cstdlib>

namespace tooltest {

std::array<uint8_t, 3> PngPicture::At(int X, int Y) const {
  size_t At = (static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X)) * 3;
  return {Rgb[At], Rgb[At + 1], Rgb[At + 2]};
}

PngPicture ReadPng(const std::string &Path) {
  PngPicture Picture;
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&Image, Path.c_str()) == 0) {
    Picture.Failure = Path + ": " + Image.message;
    return Picture;
  }
  Image.format = PNG_FORMAT_RGB;
  Picture.Rgb.resize(PNG_IMAGE_SIZE(Image));
  if (png_image_finish_read(&Image, nullptr, Picture.Rgb.data(), 0, nullptr) == 0) {
    Picture.Failure = Path + ": " + Image.message;
    png_image_free(&Image);
    return Picture;
  }
  Picture.Width = static_cast<int>(Image.width);
  Picture.Height = static_cast<int>(Image.height);
  return Picture;
}

std::array<uint8_t, 3> Colour(const std::string &Hex) {
  auto Byte = [&](size_t At) {
    return static_cast<uint8_t>(std::strtoul(Hex.substr(At, 2).c_str(), nullptr, 16));
  };
  return {Byte(1), Byte(3), Byte(5)};
}

}  // namespace tooltest
