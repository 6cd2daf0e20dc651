// SPDX-License-Identifier: BSD-2-Clause-Patent
// The services table that PEIMs call through. Each implemented entry finds
// the core of the machine in force, records the call, lets a planned fault
// answer it, and otherwise does the work on the core's HOB area, PPI
// database, memory plan, pool or dispatcher. Every other slot aborts, naming
// the service, should the module ever call it. So does a call with a null
// pointer where a PI core writes or reads through the pointer without a
// check: on the board that call faults, so here it must not pass.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "PeiCore.h"
#include "PhysicalMemory.h"

namespace host {

// The entry points of the services table. They reach the core in force on
// this thread, as a real core reaches its private data from the services
// pointer.
struct PeiServiceEntries {
  static PeiCore &Current() { return PeiCore::Current(); }

  // Records a call and runs Work on the core unless a planned fault answers
  // instead.
  template <typename Work>
  static EFI_STATUS Serve(Service Which, std::vector<uint64_t> Arguments, std::optional<EFI_GUID> Guid, Work Do) {
    PeiCore &Core = Current();
    std::optional<EFI_STATUS> Fault;
    size_t Record = Core.BeginCall(Which, std::move(Arguments), Guid, Fault);
    return Core.EndCall(Record, Fault ? *Fault : Do(Core));
  }

  static EFI_STATUS EFIAPI InstallPpi(PEI_SERVICES_POINTER Services, CONST EFI_PEI_PPI_DESCRIPTOR *List);
  static EFI_STATUS EFIAPI LocatePpi(PEI_SERVICES_POINTER, CONST EFI_GUID *Guid, UINTN Instance,
                                     EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi);
  static EFI_STATUS EFIAPI NotifyPpi(PEI_SERVICES_POINTER Services, CONST EFI_PEI_NOTIFY_DESCRIPTOR *List);
  static EFI_STATUS EFIAPI GetBootMode(PEI_SERVICES_POINTER, EFI_BOOT_MODE *BootMode);
  static EFI_STATUS EFIAPI SetBootMode(PEI_SERVICES_POINTER, EFI_BOOT_MODE BootMode);
  static EFI_STATUS EFIAPI GetHobList(PEI_SERVICES_POINTER, VOID **HobList);
  static EFI_STATUS EFIAPI CreateHob(PEI_SERVICES_POINTER, UINT16 Type, UINT16 Length, VOID **Hob);
  static EFI_STATUS EFIAPI AllocatePages(PEI_SERVICES_POINTER, EFI_MEMORY_TYPE Type, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS *Memory);
  static EFI_STATUS EFIAPI AllocatePool(PEI_SERVICES_POINTER, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI RegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle);
};

namespace {

// The largest 8-aligned HOB less its header (a memory-pool HOB is a bare
// generic header in front of the pool).
constexpr UINTN kMaxPoolAllocation = 0xFFF8 - sizeof(EFI_HOB_GENERIC_HEADER);

[[noreturn]] void ZeroLengthHob() {
  std::fprintf(stderr,
               "host core: CreateHob of length 0 makes a HOB of length 0, which breaks the HOB list\n");
  std::abort();
}

// A null pointer that a PI core would write or read through.
void Require(const void *Pointer, const char *Service, const char *What) {
  if (Pointer == nullptr) {
    std::fprintf(stderr, "host core: %s called with %s NULL; a PI core writes or reads through it\n", Service,
                 What);
    std::abort();
  }
}

// Each descriptor of a list as the core walks it: up to TERMINATE_LIST, or
// up to the first descriptor of a kind the list may not hold, where the
// core stops and refuses the list.
template <typename Descriptor, typename Check>
void ForEachDescriptor(const Descriptor *List, UINTN Kinds, Check Each) {
  for (; List != nullptr && (List->Flags & Kinds) != 0; List++) {
    Each(*List);
    if ((List->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return;
    }
  }
}

template <typename Descriptor>
std::optional<EFI_GUID> FirstGuid(const Descriptor *List) {
  if (List == nullptr || List->Guid == nullptr) {
    return std::nullopt;
  }
  return *List->Guid;
}

}  // namespace

EFI_STATUS EFIAPI PeiServiceEntries::InstallPpi(PEI_SERVICES_POINTER Services, CONST EFI_PEI_PPI_DESCRIPTOR *List) {
  // The core keeps the descriptors and compares their GUIDs on every later
  // lookup and notification.
  ForEachDescriptor(List, EFI_PEI_PPI_DESCRIPTOR_PPI, [](const EFI_PEI_PPI_DESCRIPTOR &D) {
    Require(D.Guid, "InstallPpi", "a descriptor's Guid");
  });
  return Serve(Service::InstallPpi, {Current().ArgumentOf(List)}, FirstGuid(List),
               [&](PeiCore &Core) { return Core.Ppis.Install(List, Services); });
}

EFI_STATUS EFIAPI PeiServiceEntries::LocatePpi(PEI_SERVICES_POINTER, CONST EFI_GUID *Guid, UINTN Instance,
                            EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  // Only the descriptor's place is optional; the PPI's is not.
  Require(Guid, "LocatePpi", "Guid");
  Require(Ppi, "LocatePpi", "Ppi");
  return Serve(Service::LocatePpi, {Instance}, *Guid,
               [&](PeiCore &Core) { return Core.Ppis.Locate(Guid, Instance, Descriptor, Ppi); });
}

EFI_STATUS EFIAPI PeiServiceEntries::NotifyPpi(PEI_SERVICES_POINTER Services, CONST EFI_PEI_NOTIFY_DESCRIPTOR *List) {
  // The core keeps the descriptors, compares their GUIDs with every PPI
  // installed and calls their functions.
  ForEachDescriptor(List, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES, [](const EFI_PEI_NOTIFY_DESCRIPTOR &D) {
    Require(D.Guid, "NotifyPpi", "a descriptor's Guid");
    Require(reinterpret_cast<const void *>(D.Notify), "NotifyPpi", "a descriptor's Notify");
  });
  return Serve(Service::NotifyPpi, {Current().ArgumentOf(List)}, FirstGuid(List),
               [&](PeiCore &Core) { return Core.Ppis.Notify(List, Services); });
}

EFI_STATUS EFIAPI PeiServiceEntries::GetBootMode(PEI_SERVICES_POINTER, EFI_BOOT_MODE *BootMode) {
  return Serve(Service::GetBootMode, {}, std::nullopt, [&](PeiCore &Core) {
    if (BootMode == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *BootMode = Core.HobList.Phit().BootMode;
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI PeiServiceEntries::SetBootMode(PEI_SERVICES_POINTER, EFI_BOOT_MODE BootMode) {
  return Serve(Service::SetBootMode, {BootMode}, std::nullopt, [&](PeiCore &Core) {
    Core.HobList.Phit().BootMode = BootMode;
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI PeiServiceEntries::GetHobList(PEI_SERVICES_POINTER, VOID **HobList) {
  Require(HobList, "GetHobList", "HobList");  // checked by debug builds of a core only
  return Serve(Service::GetHobList, {}, std::nullopt, [&](PeiCore &Core) {
    *HobList = &Core.HobList.Phit();
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI PeiServiceEntries::CreateHob(PEI_SERVICES_POINTER, UINT16 Type, UINT16 Length, VOID **Hob) {
  Require(Hob, "CreateHob", "Hob");
  return Serve(Service::CreateHob, {Type, Length}, std::nullopt,
               [&](PeiCore &Core) {
    // Rounding a length this close to 64 KiB up to 8 would wrap HobLength
    // to a small value; fixed PI cores refuse it.
    if (0x10000 - Length <= 7) {
      return EFI_OUT_OF_RESOURCES;
    }
    // A PI core writes the 8-byte header whatever the length: 1 to 7 give a
    // HOB of 8 bytes, 0 a HOB of length 0 that ends every later walk of the
    // list, on the board as here.
    if (Length == 0) {
      ZeroLengthHob();
    }
    uint16_t Rounded = static_cast<uint16_t>(RoundUpHobLength(Length));
    std::optional<uint32_t> Address = Core.HobList.Append(Type, Rounded, Rounded);
    if (!Address) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Hob = Core.Mem.Pointer(*Address);
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI PeiServiceEntries::AllocatePages(PEI_SERVICES_POINTER, EFI_MEMORY_TYPE Type, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory) {
  Require(Memory, "AllocatePages", "Memory");
  return Serve(Service::AllocatePages, {Type, Pages}, std::nullopt,
               [&](PeiCore &Core) { return Core.AllocatePagesWithHob(Type, Pages, Memory); });
}

EFI_STATUS EFIAPI PeiServiceEntries::AllocatePool(PEI_SERVICES_POINTER, UINTN Size, VOID **Buffer) {
  Require(Buffer, "AllocatePool", "Buffer");
  return Serve(Service::AllocatePool, {Size}, std::nullopt,
               [&](PeiCore &Core) {
    // A PI core takes pool from the HOB list, one memory-pool HOB per
    // allocation, so no allocation is larger than a HOB's data can be.
    if (Size > kMaxPoolAllocation) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::optional<uint32_t> Block = Core.Pool.Take(Size);
    if (!Block) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Buffer = Core.Mem.Pointer(*Block);
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI PeiServiceEntries::RegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle) {
  return Serve(Service::RegisterForShadow, {Current().ArgumentOf(FileHandle)}, std::nullopt,
               [&](PeiCore &Core) {
    return Core.ShadowAnswer ? *Core.ShadowAnswer : Core.Peims.RegisterForShadow(FileHandle);
  });
}

namespace {

// A service name as a template argument.
template <size_t N>
struct ServiceLabel {
  constexpr ServiceLabel(const char (&Text)[N]) { std::copy_n(Text, N, Name); }
  char Name[N];
};

template <typename Slot>
struct Unimplemented;

template <typename Result, typename... Arguments>
struct Unimplemented<Result(EFIAPI *)(Arguments...)> {
  template <ServiceLabel Label>
  static Result EFIAPI Entry(Arguments...) {
    std::fprintf(stderr, "module called unimplemented PEI service %s\n", Label.Name);
    std::abort();
  }
};

}  // namespace

void PeiCore::FillServicesTable() {
  using Entries = PeiServiceEntries;
  Table = {};
  Table.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  Table.Hdr.Revision = (1u << 16) | 70;  // PI 1.7
  Table.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  Table.InstallPpi = Entries::InstallPpi;
  Table.ReInstallPpi = Unimplemented<EFI_PEI_REINSTALL_PPI>::Entry<"ReInstallPpi">;
  Table.LocatePpi = Entries::LocatePpi;
  Table.NotifyPpi = Entries::NotifyPpi;
  Table.GetBootMode = Entries::GetBootMode;
  Table.SetBootMode = Entries::SetBootMode;
  Table.GetHobList = Entries::GetHobList;
  Table.CreateHob = Entries::CreateHob;
  Table.FfsFindNextVolume = Unimplemented<EFI_PEI_FFS_FIND_NEXT_VOLUME2>::Entry<"FfsFindNextVolume">;
  Table.FfsFindNextFile = Unimplemented<EFI_PEI_FFS_FIND_NEXT_FILE2>::Entry<"FfsFindNextFile">;
  Table.FfsFindSectionData = Unimplemented<EFI_PEI_FFS_FIND_SECTION_DATA2>::Entry<"FfsFindSectionData">;
  Table.InstallPeiMemory = Unimplemented<EFI_PEI_INSTALL_PEI_MEMORY>::Entry<"InstallPeiMemory">;
  Table.AllocatePages = Entries::AllocatePages;
  Table.AllocatePool = Entries::AllocatePool;
  Table.CopyMem = Unimplemented<EFI_PEI_COPY_MEM>::Entry<"CopyMem">;
  Table.SetMem = Unimplemented<EFI_PEI_SET_MEM>::Entry<"SetMem">;
  Table.ReportStatusCode = Unimplemented<EFI_PEI_REPORT_STATUS_CODE>::Entry<"ReportStatusCode">;
  Table.ResetSystem = Unimplemented<EFI_PEI_RESET_SYSTEM>::Entry<"ResetSystem">;
  Table.CpuIo = nullptr;   // the PPIs behind these two are not provided
  Table.PciCfg = nullptr;
  Table.FfsFindFileByName = Unimplemented<EFI_PEI_FFS_FIND_BY_NAME>::Entry<"FfsFindFileByName">;
  Table.FfsGetFileInfo = Unimplemented<EFI_PEI_FFS_GET_FILE_INFO>::Entry<"FfsGetFileInfo">;
  Table.FfsGetVolumeInfo = Unimplemented<EFI_PEI_FFS_GET_VOLUME_INFO>::Entry<"FfsGetVolumeInfo">;
  Table.RegisterForShadow = Entries::RegisterForShadow;
  Table.FindSectionData3 = Unimplemented<EFI_PEI_FFS_FIND_SECTION_DATA3>::Entry<"FindSectionData3">;
  Table.FfsGetFileInfo2 = Unimplemented<EFI_PEI_FFS_GET_FILE_INFO2>::Entry<"FfsGetFileInfo2">;
  Table.ResetSystem2 = Unimplemented<EFI_PEI_RESET2_SYSTEM>::Entry<"ResetSystem2">;
  Table.FreePages = Unimplemented<EFI_PEI_FREE_PAGES>::Entry<"FreePages">;
}

}  // namespace host
