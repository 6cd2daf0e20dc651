// SPDX-License-Identifier: BSD-2-Clause-Patent
// flash-capsule: wraps a 16 MB flash image in a flash-image capsule through
// the image builder (HeaderSize 0x20, flags persist-across-reset and
// initiate-reset), optionally with another CapsuleImageSize, so that the
// target stage's guest and the host machine boot the very same bytes.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "CapsuleBuilder.h"
#include "Guids.h"

int main(int argc, char **argv) {
  // The parser's own set-up throws too (out of memory): one line, as any failure.
  try {
    CLI::App App("Wrap a flash image in a flash-image capsule");
    std::string Image, Output;
    std::optional<uint32_t> ImageSize;
    App.add_option("--image", Image, "The flash image")->required();
    App.add_option("-o,--output", Output, "The capsule to write")->required();
    App.add_option("--capsule-image-size", ImageSize, "CapsuleImageSize to write instead of the capsule's size");
    CLI11_PARSE(App, argc, argv);
    std::ifstream In(Image, std::ios::binary);
    if (!In) throw std::runtime_error(Image + ": cannot read");
    std::vector<uint8_t> Body{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
    imagebuilder::CapsuleDescription Description;
    Description.CapsuleGuid = FlashImageCapsuleGuid;
    Description.CapsuleImageSize = ImageSize;
    std::vector<uint8_t> Capsule = imagebuilder::BuildCapsule(Description, Body);
    std::ofstream Out(Output, std::ios::binary);
    Out.write(reinterpret_cast<const char *>(Capsule.data()), static_cast<std::streamsize>(Capsule.size()));
    if (!Out.flush()) throw std::runtime_error(Output + ": cannot write");
  } catch (const std::exception &Error) {
    std::cerr << "flash-capsule: " << Error.what() << '\n';
    return 1;
  }
  return 0;
}
