// The stand-in core's HOB list: CreateHob as the module calls it, and the
// HOBs that the core or other modules would create, written from the host.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PeiCoreState.h"
#include "PhysicalMemory.h"

namespace host {
namespace {

constexpr uint32_t RoundUp8(uint32_t Length) { return (Length + 7) & ~7u; }

// The methods that add HOBs reserve room through HobList.Append, get back a physical address and
// fill in the body through the pointer Mem gives for it. When the area is full, the host's own
// methods end here, while BuildAllocationHob leaves the decision to its caller. Hobs and
// GuidHobData read the same list back from simulated RAM.
[[noreturn]] void HobAreaFull(const char *What) {
  std::fprintf(stderr, "host core: no room in the HOB area for %s\n", What);
  std::abort();
}

[[noreturn]] void ZeroLengthHob() {
  std::fprintf(stderr,
               "host core: CreateHob of length 0 makes a HOB of length 0, which breaks the HOB list\n");
  std::abort();
}

}  // namespace

EFI_STATUS PeiCore::Impl::CreateHob(UINT16 Type, UINT16 Length, VOID **Hob) {
  // Rounding a length this close to 64 KiB up to 8 would wrap HobLength to
  // a small value; fixed PI cores refuse it.
  if (0x10000 - Length <= 7) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A PI core writes the 8-byte header whatever the length: 1 to 7 give a
  // HOB of 8 bytes, 0 a HOB of length 0 that ends every later walk of the
  // list, on the board as here.
  if (Length == 0) {
    ZeroLengthHob();
  }
  uint16_t Rounded = static_cast<uint16_t>(RoundUp8(Length));
  std::optional<uint32_t> Address = Hobs.Append(Type, Rounded, Rounded);
  if (!Address) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Hob = Core.Mem.Pointer(*Address);
  return EFI_SUCCESS;
}

std::optional<uint32_t> PeiCore::Impl::BuildAllocationHob(uint64_t Base, uint64_t Length, EFI_MEMORY_TYPE Type,
                                                          const EFI_GUID &Name) {
  std::optional<uint32_t> Address =
      Hobs.Append(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION), sizeof(EFI_HOB_MEMORY_ALLOCATION));
  if (Address) {
    auto *Hob = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(Core.Mem.Pointer(*Address));
    Hob->AllocDescriptor = {Name, Base, Length, Type, {}};
  }
  return Address;
}

uint32_t PeiCore::HobListAddress() const { return State->Hobs.Head(); }

EFI_HOB_HANDOFF_INFO_TABLE &PeiCore::Phit() const { return State->Hobs.Phit(); }

uint32_t PeiCore::AppendHob(uint16_t Type, uint16_t Length) {
  uint32_t Footprint = std::max<uint32_t>(sizeof(EFI_HOB_GENERIC_HEADER), RoundUp8(Length));
  std::optional<uint32_t> Address = State->Hobs.Append(Type, Length, Footprint);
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
  uint32_t Length = RoundUp8(static_cast<uint32_t>(sizeof(EFI_HOB_GUID_TYPE) + Data.size()));
  std::optional<uint32_t> Address =
      State->Hobs.Append(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(Length), Length);
  if (!Address) {
    HobAreaFull("a GUID HOB");
  }
  std::memcpy(Mem.Pointer(*Address + offsetof(EFI_HOB_GUID_TYPE, Name)), &Name, sizeof(EFI_GUID));
  Mem.Write(*Address + sizeof(EFI_HOB_GUID_TYPE), Data);
  return *Address;
}

uint32_t PeiCore::AddCapsuleHob(uint64_t BaseAddress, uint64_t Length) {
  std::optional<uint32_t> Address =
      State->Hobs.Append(EFI_HOB_TYPE_UEFI_CAPSULE, sizeof(EFI_HOB_UEFI_CAPSULE), sizeof(EFI_HOB_UEFI_CAPSULE));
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
  std::optional<uint32_t> Address = State->BuildAllocationHob(Base, Length, Type, Name);
  if (!Address) {
    HobAreaFull("a memory-allocation HOB");
  }
  return *Address;
}

std::vector<uint32_t> PeiCore::Hobs() const { return State->Hobs.Walk(); }

std::vector<std::span<uint8_t>> PeiCore::GuidHobData(const EFI_GUID &Name) const {
  std::vector<std::span<uint8_t>> Found;
  for (uint32_t Address : Hobs()) {
    // Read as bytes: after a HOB of an odd length the next is unaligned.
    EFI_HOB_GUID_TYPE Hob;
    std::memcpy(&Hob.Header, Mem.Pointer(Address), sizeof(Hob.Header));
    // The length is tested before the name is compared, since a shorter HOB has no complete name
    // and its data size below would wrap.
    if (Hob.Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && Hob.Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        std::memcmp(Mem.Pointer(Address + offsetof(EFI_HOB_GUID_TYPE, Name)), &Name, sizeof(EFI_GUID)) == 0) {
      auto *Data = reinterpret_cast<uint8_t *>(Mem.Pointer(Address + sizeof(EFI_HOB_GUID_TYPE)));
      // The span points into simulated RAM, so writing through it changes the HOB itself.
      Found.emplace_back(Data, Hob.Header.HobLength - sizeof(EFI_HOB_GUID_TYPE));
    }
  }
  return Found;
}

}  // namespace host
