// Setting up the machine of a conversion.
#include "ConversionMachine.h"

#include <cstring>
#include <stdexcept>

#include "Guids.h"

namespace capsuleprep {

EFI_CAPSULE_HEADER LayoutCapsuleHeader() {
  return {LayoutCapsuleGuid, kLayoutCapsuleHeaderSize, kLayoutCapsuleFlags, kLayoutCapsuleSize};
}

ConversionMachine::ConversionMachine(ImageSpan Bytes, const Platform &Settings,
                                     std::optional<uint32_t> ImageAt) {
  M.Spi.BiosRegion = Settings.BiosRegionRegister;
  M.Core.InstallMemory();
  Image = M.Core.PlaceBuffer(Bytes, ImageAt);
  Capsule = M.Core.AllocatePages(EfiRuntimeServicesData,
                                 (kLayoutCapsuleSize + host::kPageSize - 1) / host::kPageSize);
  if (Capsule == 0) throw std::runtime_error("the host machine has no room for the layout capsule");
  EFI_CAPSULE_HEADER Header = LayoutCapsuleHeader();
  std::vector<uint8_t> HeaderBytes(kLayoutCapsuleHeaderSize, 0);
  std::memcpy(HeaderBytes.data(), &Header, sizeof(Header));
  M.Memory.Write(Capsule, HeaderBytes);
  if (Settings.FullFlashImagePpi) M.Core.InstallPpi(FullFlashImagePpiGuid);
}

std::vector<uint8_t> ConversionMachine::CapsuleBytes() const {
  return M.Memory.Read(Capsule, kLayoutCapsuleSize);
}

std::optional<std::vector<PublishedComponent>> ConversionMachine::PublishedTable() const {
  std::vector<std::span<uint8_t>> Published = M.Core.GuidHobData(ComponentTableHobGuid);
  if (Published.empty()) return std::nullopt;
  return ReadComponentTable(Published.front());
}

}  // namespace capsuleprep
