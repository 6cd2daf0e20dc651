// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated platform a command runs the module on: the SPI flash
// controller's BIOS region register and whether another module has
// installed the FullFlashImage PPI. Both have defaults that suit the image:
//
//   --full-flash-image-ppi / --no-full-flash-image-ppi
//       default: present exactly when the image carries a flash descriptor
//       (0x0FF0A55A at 0x10), as on a platform that flashes whole images.
//   --bios-region-register VALUE
//       default with a descriptor: its BIOS region word at 0x44, converted
//       to the register's form (RegisterFromDescriptorWord); without one,
//       0x07FF0000: region 0..0x7FFFFF, whose halves begin at 0 and 0x400000,
//       where the fixed layout has its boot partitions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ImageFile.h"

// The command-line parser's types, named only: the files that add the
// options include the parser itself.
namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace capsuleprep {

constexpr uint32_t kRegisterWithoutDescriptor = 0x07FF0000;

// What the command line said; unset means "use the default".
struct PlatformOptions {
  std::string BiosRegionRegister;  // empty: not given
  bool FullFlashImagePpi = false;
  bool NoFullFlashImagePpi = false;
};

void AddPlatformOptions(CLI::App &Command, PlatformOptions &Options);

struct Platform {
  uint32_t BiosRegionRegister = 0;
  bool FullFlashImagePpi = false;
  // Where each value came from, for the report: "option", "descriptor",
  // "no descriptor".
  std::string RegisterSource;
  std::string PpiSource;
};

Platform ResolvePlatform(const PlatformOptions &Options, const ImageFile &Image);

// The descriptor's word has 16-bit fields (base 15:0, limit 31:16, 4 KB
// units, no special values); the register has 15-bit fields (14:0 and
// 30:16) in which 0x7FFF reads as 0. A field below 0x7FFF is copied as it
// is. A larger one cannot be held: it becomes 0x7FFE, which like the
// original lies far beyond a 16 MB flash, instead of wrapping to 0 or
// losing its top bit and pointing back into the image.
uint32_t RegisterFromDescriptorWord(uint32_t Word);

}  // namespace capsuleprep
