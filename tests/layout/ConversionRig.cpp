// SPDX-License-Identifier: BSD-2-Clause-Patent
// Setting up, running and checking one conversion.
#include "layout/ConversionRig.h"

#include <cstring>

#include "ConvertFlashImage.h"
#include "Guids.h"
#include "PeiServicesLib.h"
#include "PiFirmware.h"
#include "layout/LayoutTest.h"

namespace layouttest {

ConversionRig::ConversionRig(ib::SampleImage Chosen, bool FullFlashImagePpi, std::optional<uint32_t> ImageAt,
                             const host::MachineConfig &Config)
    : RigImage{Chosen, ib::BuildFlashImage(Chosen.Description)},
      host::ConversionScenario(Built.Bytes, {Sample.BiosRegionRegister, FullFlashImagePpi}, ImageAt, Config) {}

void ConversionRig::FillCapsule(uint32_t Size) {
  HeaderSize = Size;
  std::vector<uint8_t> Bytes = Noise(CapsuleMemory, 3);
  EFI_CAPSULE_HEADER Header = {FlashImageCapsuleGuid, HeaderSize, CAPSULE_FLAGS_PERSIST_ACROSS_RESET,
                               HeaderSize + FLASH_IMAGE_SIZE};
  std::memcpy(Bytes.data(), &Header, sizeof(Header));
  M.Memory.Write(Capsule, Bytes);
  CapsuleBefore = std::move(Bytes);
}

void ConversionRig::AllocateCapsule(uint32_t Size) {
  host::ConversionScenario::AllocateCapsule(uint64_t{Size} + COMBINED_BODY_SIZE);
  FillCapsule(Size);
}

void ConversionRig::PlaceCapsule(uint32_t Address, uint32_t Size) {
  host::ConversionScenario::PlaceCapsule(Address, uint64_t{Size} + COMBINED_BODY_SIZE);
  FillCapsule(Size);
}

std::vector<uint8_t> ConversionRig::ScribbleBody(uint32_t Seed) {
  std::vector<uint8_t> Bytes = Noise(LAYOUT_IMAGE_SIZE, Seed);
  M.Memory.Write(Capsule + HeaderSize, Bytes);
  std::copy(Bytes.begin(), Bytes.end(), CapsuleBefore.begin() + HeaderSize);
  return Bytes;
}

EFI_STATUS ConversionRig::Convert() {
  M.Core.ClearCalls();
  return ConvertFlashImage(Capsule, Image);
}

std::string ConversionRig::ConvertedDifference(const ExpectedLayout &Expected) const {
  std::vector<uint8_t> Wanted = CapsuleBefore;
  std::copy(Expected.Layout.begin(), Expected.Layout.end(), Wanted.begin() + HeaderSize);
  std::copy(Built.Bytes.begin(), Built.Bytes.end(), Wanted.begin() + HeaderSize + LAYOUT_IMAGE_SIZE);
  return Difference(Wanted, M.Memory.Read(Capsule, CapsuleMemory));
}

std::string ConversionRig::UntouchedDifference() const {
  return Difference(CapsuleBefore, M.Memory.Read(Capsule, CapsuleMemory));
}

std::vector<std::vector<uint64_t>> ConversionRig::AllocatePagesCalls() const {
  std::vector<std::vector<uint64_t>> Found;
  for (const host::ServiceCall &Call : M.Core.Calls()) {
    if (Call.Which == host::Service::AllocatePages) {
      Found.push_back(Call.Arguments);
    }
  }
  return Found;
}

bool ConversionRig::ComponentTablePublished() const { return !PublishedTables().empty(); }

}  // namespace layouttest
