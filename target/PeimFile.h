// SPDX-License-Identifier: BSD-2-Clause-Patent
// A PEIM as an FFS file for a firmware volume, laid out as a PI firmware
// build lays it out: the dependency expression, a raw pad section that puts
// the PE32 image at its section alignment from the file's data, the PE32
// section and the user-interface name. The file asks for 128-byte data
// alignment (the smallest the FFS attribute holds above 16), so a volume
// that honours it places the image at its alignment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Uefi.h"

namespace target {

// Dependency expressions: PUSH the Master Boot Mode PPI (which the module
// knows as its relocation trigger), END; and TRUE, END.
std::vector<uint8_t> MasterBootModeDepex();
std::vector<uint8_t> TrueDepex();

constexpr uint32_t PeimDataAlignment = 128;

struct PeimFileDescription {
  EFI_GUID Name{};
  std::vector<uint8_t> Depex;
  std::vector<uint8_t> Pe32;  // a flat image (see PeImage.h)
  std::string UiName;
};

std::vector<uint8_t> BuildPeimFile(const PeimFileDescription &Peim);

// Where the PE32 image begins in a PEIM file that BuildPeimFile wrote (or
// any FFS file with one PE32 section), and its length; throws if there is
// none.
struct Pe32Place {
  uint32_t Offset = 0;
  uint32_t Length = 0;
};
Pe32Place FindPe32(const std::vector<uint8_t> &File);

}  // namespace target
