// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform options, their defaults and the descriptor word's conversion.
#include "Platform.h"

#include <CLI/CLI.hpp>

#include "NumberArgument.h"

namespace capsuleprep {
namespace {

constexpr uint32_t kRegisterFieldMax = 0x7FFE;  // 0x7FFF would read as 0

uint32_t RegisterField(uint32_t DescriptorField) {
  return DescriptorField < 0x7FFF ? DescriptorField : kRegisterFieldMax;
}

}  // namespace

void AddPlatformOptions(CLI::App &Command, PlatformOptions &Options) {
  Command
      .add_option("--bios-region-register", Options.BiosRegionRegister,
                  "The SPI controller's BIOS region register, 0x-hex or\n"
                  "decimal: base field 14:0, limit field 30:16, 4 KB units.\n"
                  "Default: the descriptor's BIOS region word at 0x44 (a field\n"
                  "of 0x7FFF or more, which the register cannot hold, becomes\n"
                  "0x7FFE); without a descriptor 0x07FF0000, whose halves\n"
                  "begin at 0 and 0x400000")
      ->check(U32Argument())
      ->type_name("VALUE")
      ->group("Platform");
  CLI::Option *Present = Command
                             .add_flag("--full-flash-image-ppi", Options.FullFlashImagePpi,
                                       "Install the FullFlashImage PPI: FixedLayout 0, boot\n"
                                       "partitions placed by the BIOS region register.\n"
                                       "Default when the image has a flash descriptor\n"
                                       "(0x0FF0A55A at 0x10)")
                             ->group("Platform");
  Command
      .add_flag("--no-full-flash-image-ppi", Options.NoFullFlashImagePpi,
                "Leave the PPI out: FixedLayout 1, boot partitions at\n"
                "0 and 0x400000. Default without a flash descriptor")
      ->excludes(Present)
      ->group("Platform");
}

uint32_t RegisterFromDescriptorWord(uint32_t Word) {
  return RegisterField(Word >> 16) << 16 | RegisterField(Word & 0xFFFF);
}

Platform ResolvePlatform(const PlatformOptions &Options, const ImageFile &Image) {
  Platform Result;
  bool Descriptor = Image.HasDescriptor();
  if (!Options.BiosRegionRegister.empty()) {
    Result.BiosRegionRegister = ParseU32(Options.BiosRegionRegister).value();  // validated by the option
    Result.RegisterSource = "option";
  } else if (Descriptor) {
    Result.BiosRegionRegister = RegisterFromDescriptorWord(Image.DescriptorBiosRegionWord());
    Result.RegisterSource = "descriptor";
  } else {
    Result.BiosRegionRegister = kRegisterWithoutDescriptor;
    Result.RegisterSource = "no descriptor";
  }
  if (Options.FullFlashImagePpi || Options.NoFullFlashImagePpi) {
    Result.FullFlashImagePpi = Options.FullFlashImagePpi;
    Result.PpiSource = "option";
  } else {
    Result.FullFlashImagePpi = Descriptor;
    Result.PpiSource = Descriptor ? "descriptor" : "no descriptor";
  }
  return Result;
}

}  // namespace capsuleprep
