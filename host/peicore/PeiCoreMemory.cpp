// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory as the stand-in core hands it out: permanent memory installed and
// described in the PHIT HOB, pages with their memory-allocation HOBs, and
// buffers placed from the host.
#include "PeiCore.h"

#include <utility>

#include "PhysicalMemory.h"

namespace host {
namespace {

// The memory types that PI lets AllocatePages hand out.
bool PagesMayHave(EFI_MEMORY_TYPE Type) {
  switch (Type) {
    case EfiReservedMemoryType:
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
    case EfiACPIReclaimMemory:
    case EfiACPIMemoryNVS:
      return true;
    default:
      return false;
  }
}

}  // namespace

EFI_STATUS PeiCore::AllocatePagesWithHob(EFI_MEMORY_TYPE Type, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  if (Pages == 0 || !PagesMayHave(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Installed || !HobList.HasRoom(sizeof(EFI_HOB_MEMORY_ALLOCATION))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::optional<uint32_t> Base = HandOut ? std::exchange(HandOut, std::nullopt) : Plan.TakePages(Pages);
  if (!Base) {
    return EFI_OUT_OF_RESOURCES;
  }
  BuildAllocationHob(*Base, static_cast<uint64_t>(Pages) * kPageSize, Type, EFI_GUID{});
  DescribeMemory();
  *Memory = *Base;
  return EFI_SUCCESS;
}

void PeiCore::DescribeMemory() {
  EFI_HOB_HANDOFF_INFO_TABLE &Handoff = HobList.Phit();
  const PeiCoreConfig &C = Cfg;
  if (Installed) {
    Handoff.EfiMemoryBottom = C.MemoryBase;
    Handoff.EfiMemoryTop = C.MemoryTop;
    Handoff.EfiFreeMemoryBottom = Plan.FreeBottom();
    Handoff.EfiFreeMemoryTop = Plan.FreeTop();
  } else {
    // Before permanent memory there is only temporary RAM, none of it free.
    uint64_t Top = uint64_t{C.TemporaryRamBase} + C.TemporaryRamSize;
    Handoff.EfiMemoryBottom = C.TemporaryRamBase;
    Handoff.EfiMemoryTop = Top;
    Handoff.EfiFreeMemoryBottom = Top;
    Handoff.EfiFreeMemoryTop = Top;
  }
}

void PeiCore::InstallMemory() {
  Installed = true;
  Plan.Install();
  Plan.MapTop(Cfg.MappedMemorySize);
  DescribeMemory();
}

uint32_t PeiCore::AllocatePages(EFI_MEMORY_TYPE Type, uint32_t Pages) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (EFI_ERROR(AllocatePagesWithHob(Type, Pages, &Address))) {
    return 0;
  }
  return static_cast<uint32_t>(Address);
}

uint32_t PeiCore::PlaceBuffer(uint64_t Length, std::optional<uint32_t> Address) {
  uint32_t Placed = Plan.Place(Length, Address);
  DescribeMemory();
  return Placed;
}

uint32_t PeiCore::PlaceBuffer(std::span<const uint8_t> Bytes, std::optional<uint32_t> Address) {
  uint32_t Placed = PlaceBuffer(Bytes.size(), Address);
  Mem.Write(Placed, Bytes);
  return Placed;
}

}  // namespace host
