// SPDX-License-Identifier: BSD-2-Clause-Patent
// The stand-in core's HOB list as the host sees it: the HOBs that the core
// or other modules would create, written from the host, and the list read
// back.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PeiCore.h"
#include "PhysicalMemory.h"

namespace host {
namespace {

[[noreturn]] void HobAreaFull(const char *What) {
  std::fprintf(stderr, "host core: no room in the HOB area for %s\n", What);
  std::abort();
}

}  // namespace

std::optional<uint32_t> PeiCore::BuildAllocationHob(uint64_t Base, uint64_t Length, EFI_MEMORY_TYPE Type,
                                                    const EFI_GUID &Name) {
  std::optional<uint32_t> Address =
      HobList.Append(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION), sizeof(EFI_HOB_MEMORY_ALLOCATION));
  if (Address) {
    auto *Hob = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(Mem.Pointer(*Address));
    Hob->AllocDescriptor = {Name, Base, Length, Type, {}};
  }
  return Address;
}

uint32_t PeiCore::HobListAddress() const { return HobList.Head(); }

EFI_HOB_HANDOFF_INFO_TABLE &PeiCore::Phit() const { return HobList.Phit(); }

uint32_t PeiCore::AppendHob(uint16_t Type, uint16_t Length) {
  uint32_t Footprint = std::max<uint32_t>(sizeof(EFI_HOB_GENERIC_HEADER), RoundUpHobLength(Length));
  std::optional<uint32_t> Address = HobList.Append(Type, Length, Footprint);
  if (!Address) {
    HobAreaFull("a HOB");
  }
  return *Address;
}

uint32_t PeiCore::AddGuidHob(const EFI_GUID &Name, std::span<const uint8_t> Data) {
  if (Data.size() > 0xFFF8 - sizeof(EFI_HOB_GUID_TYPE)) {
    std::fprintf(stderr, "host core: 0x%zX bytes are too many for a GUID HOB\n", Data.size());
    std::abort();
  }
  uint32_t Length = RoundUpHobLength(static_cast<uint32_t>(sizeof(EFI_HOB_GUID_TYPE) + Data.size()));
  std::optional<uint32_t> Address =
      HobList.Append(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(Length), Length);
  if (!Address) {
    HobAreaFull("a GUID HOB");
  }
  std::memcpy(Mem.Pointer(*Address + offsetof(EFI_HOB_GUID_TYPE, Name)), &Name, sizeof(EFI_GUID));
  Mem.Write(*Address + sizeof(EFI_HOB_GUID_TYPE), Data);
  return *Address;
}

uint32_t PeiCore::AddCapsuleHob(uint64_t BaseAddress, uint64_t Length) {
  std::optional<uint32_t> Address =
      HobList.Append(EFI_HOB_TYPE_UEFI_CAPSULE, sizeof(EFI_HOB_UEFI_CAPSULE), sizeof(EFI_HOB_UEFI_CAPSULE));
  if (!Address) {
    HobAreaFull("a capsule HOB");
  }
  auto *Hob = reinterpret_cast<EFI_HOB_UEFI_CAPSULE *>(Mem.Pointer(*Address));
  Hob->BaseAddress = BaseAddress;
  Hob->Length = Length;
  return *Address;
}

uint32_t PeiCore::AddMemoryAllocationHob(uint64_t Base, uint64_t Length, EFI_MEMORY_TYPE Type,
                                         const EFI_GUID &Name) {
  std::optional<uint32_t> Address = BuildAllocationHob(Base, Length, Type, Name);
  if (!Address) {
    HobAreaFull("a memory-allocation HOB");
  }
  return *Address;
}

std::vector<uint32_t> PeiCore::Hobs() const { return HobList.Walk(); }

std::vector<std::span<uint8_t>> PeiCore::GuidHobData(const EFI_GUID &Name) const {
  std::vector<std::span<uint8_t>> Found;
  for (uint32_t Address : Hobs()) {
    // Read as bytes: after a HOB of an odd length the next is unaligned.
    EFI_HOB_GUID_TYPE Hob;
    std::memcpy(&Hob.Header, Mem.Pointer(Address), sizeof(Hob.Header));
    if (Hob.Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && Hob.Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        std::memcmp(Mem.Pointer(Address + offsetof(EFI_HOB_GUID_TYPE, Name)), &Name, sizeof(EFI_GUID)) == 0) {
      auto *Data = reinterpret_cast<uint8_t *>(Mem.Pointer(Address + sizeof(EFI_HOB_GUID_TYPE)));
      Found.emplace_back(Data, Hob.Header.HobLength - sizeof(EFI_HOB_GUID_TYPE));
    }
  }
  return Found;
}

}  // namespace host
