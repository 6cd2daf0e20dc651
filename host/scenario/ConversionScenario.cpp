// SPDX-License-Identifier: BSD-2-Clause-Patent
// Setting up one conversion on the host machine.
#include "ConversionScenario.h"

#include <cstring>

#include "Guids.h"
#include "PiFirmware.h"

namespace host {

ConversionScenario::ConversionScenario(std::span<const uint8_t> Bytes, const ConversionPlatform &Platform,
                                       std::optional<uint32_t> ImageAt, const MachineConfig &Config)
    : M(Config) {
  M.Spi.BiosRegion = Platform.BiosRegionRegister;
  M.Core.InstallMemory();
  Image = M.Core.PlaceBuffer(Bytes, ImageAt);
  if (Platform.FullFlashImagePpi) {
    M.Core.InstallPpi(FullFlashImagePpiGuid);
  }
}

uint32_t ConversionScenario::AllocateCapsule(uint64_t Length) {
  uint64_t Pages = (Length + kPageSize - 1) / kPageSize;
  Capsule = M.Core.AllocatePages(EfiRuntimeServicesData, static_cast<uint32_t>(Pages));
  CapsuleMemory = Capsule == 0 ? 0 : Pages * kPageSize;
  return Capsule;
}

uint32_t ConversionScenario::PlaceCapsule(uint32_t Address, uint64_t Length) {
  Capsule = M.Core.PlaceBuffer(Length, Address);
  CapsuleMemory = Length;
  return Capsule;
}

void ConversionScenario::WriteCapsule(std::span<const uint8_t> Bytes) {
  M.Memory.Write(Capsule, std::vector<uint8_t>(Bytes.begin(), Bytes.end()));
}

uint32_t ConversionScenario::Body() const {
  EFI_CAPSULE_HEADER Header{};
  std::vector<uint8_t> Bytes = M.Memory.Read(Capsule, sizeof(Header));
  std::memcpy(&Header, Bytes.data(), sizeof(Header));
  return Capsule + Header.HeaderSize;
}

std::vector<uint8_t> ConversionScenario::CapsuleBytes(uint64_t Length) const {
  return M.Memory.Read(Capsule, Length);
}

std::vector<std::span<uint8_t>> ConversionScenario::PublishedTables() const {
  return M.Core.GuidHobData(ComponentTableHobGuid);
}

}  // namespace host
