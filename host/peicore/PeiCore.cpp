// SPDX-License-Identifier: BSD-2-Clause-Patent
// Building the stand-in PEI core: its areas in simulated memory, the
// services table, and the cell below the simulated IDT through which a PEIM
// finds the services pointer; and the PPIs and PEIMs that the host hands it.
#include "PeiCore.h"

#include <cstdio>
#include <cstdlib>

#include "PhysicalMemory.h"

namespace host {
namespace {

// Temporary RAM starts with the cell that holds the services pointer; the
// address of the cell sits just below the IDT base.
constexpr uint32_t kServicesCellOffset = 0x0;
constexpr uint32_t kIdtOffset = 0x10;
constexpr uint32_t kIdtSize = 0x800;  // 256 gates of 8 bytes

thread_local PeiCore *CurrentCore = nullptr;

[[noreturn]] void BadConfig(const char *What) {
  std::fprintf(stderr, "host core: bad configuration: %s\n", What);
  std::abort();
}

const PeiCoreConfig &Checked(const PeiCoreConfig &C) {
  auto PageAligned = [](uint64_t Value) { return Value % kPageSize == 0; };
  if (!PageAligned(C.TemporaryRamBase) || !PageAligned(C.TemporaryRamSize) || !PageAligned(C.HobAreaBase) ||
      !PageAligned(C.HobAreaSize) || !PageAligned(C.PoolBase) || !PageAligned(C.PoolSize) ||
      !PageAligned(C.MemoryBase) || !PageAligned(C.MemoryTop)) {
    BadConfig("areas must start and end on page boundaries");
  }
  if (C.TemporaryRamSize < kIdtOffset + kIdtSize || C.HobAreaSize < kPageSize || C.MemoryTop <= C.MemoryBase) {
    BadConfig("an area is too small");
  }
  struct Area {
    uint64_t Base;
    uint64_t End;
  };
  const Area Areas[] = {{C.TemporaryRamBase, uint64_t{C.TemporaryRamBase} + C.TemporaryRamSize},
                        {C.HobAreaBase, uint64_t{C.HobAreaBase} + C.HobAreaSize},
                        {C.PoolBase, uint64_t{C.PoolBase} + C.PoolSize},
                        {C.MemoryBase, C.MemoryTop}};
  for (const Area &A : Areas) {
    if (A.End > kPhysicalSpaceSize) {
      BadConfig("an area runs past 4 GiB");
    }
    if (A.Base < kPageSize) {
      BadConfig("an area lies on page 0, which is never RAM");
    }
    for (const Area &B : Areas) {
      if (&A != &B && A.Base < B.End + kPageSize && B.Base < A.End + kPageSize) {
        BadConfig("temporary RAM, the HOB area, pool and permanent memory need a guard page between them");
      }
    }
  }
  return C;
}

}  // namespace

PeiCore::PeiCore(PhysicalMemory &Memory, const PeiCoreConfig &Config)
    : Mem(Memory),
      Cfg(Checked(Config)),
      HobList(Memory, Cfg.HobAreaBase, Cfg.HobAreaSize, Cfg.BootMode),
      Plan(Memory, Cfg.MemoryBase, Cfg.MemoryTop),
      Pool(Memory, Cfg.PoolBase, Cfg.PoolSize) {
  if (CurrentCore != nullptr) {
    std::fprintf(stderr, "host core: a second core on this thread while the first still lives\n");
    std::abort();
  }
  Mem.DeclareRam(Cfg.TemporaryRamBase, Cfg.TemporaryRamSize);
  Plan.Reserve(Cfg.TemporaryRamBase, Cfg.TemporaryRamSize);
  Plan.Reserve(Cfg.HobAreaBase, Cfg.HobAreaSize);
  Plan.Reserve(Cfg.PoolBase, Cfg.PoolSize);
  FillServicesTable();
  DescribeMemory();
  uint32_t Cell = Cfg.TemporaryRamBase + kServicesCellOffset;
  *reinterpret_cast<const EFI_PEI_SERVICES **>(Mem.Pointer(Cell)) = &Table;
  *reinterpret_cast<uint32_t *>(Mem.Pointer(IdtBase() - 4)) = Cell;
  CurrentCore = this;
}

PeiCore::~PeiCore() { CurrentCore = nullptr; }

PeiCore &PeiCore::Current() {
  if (CurrentCore == nullptr) {
    std::fprintf(stderr, "host core: a PEIM called a service, but no core is running on this thread\n");
    std::abort();
  }
  return *CurrentCore;
}

CONST EFI_PEI_SERVICES **PeiCore::ServicesPointer() const {
  return reinterpret_cast<CONST EFI_PEI_SERVICES **>(Mem.Pointer(Cfg.TemporaryRamBase + kServicesCellOffset));
}

uint32_t PeiCore::IdtBase() const { return Cfg.TemporaryRamBase + kIdtOffset; }

void PeiCore::InstallPpi(const EFI_GUID &Guid, void *Ppi) {
  HostPpi &Host = HostPpis.emplace_back();
  Host.Guid = Guid;
  Host.Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Host.Guid, Ppi};
  Ppis.Install(&Host.Descriptor, ServicesPointer());
}

void PeiCore::DispatchShadowed() {
  if (!Installed) {
    std::fprintf(stderr, "host core: PEIMs cannot run from memory before it is installed\n");
    std::abort();
  }
  Peims.DispatchShadowed(ServicesPointer());
}

}  // namespace host
