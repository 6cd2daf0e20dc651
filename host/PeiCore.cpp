// Building the stand-in PEI core: its areas in simulated memory, the
// services table, and the cell below the simulated IDT through which a PEIM
// finds the services pointer.
#include <cstdio>
#include <cstdlib>

#include "PeiCoreState.h"
#include "PhysicalMemory.h"

namespace host {
namespace {

// Temporary RAM starts with the cell that holds the services pointer; the
// address of the cell sits just below the IDT base.
constexpr uint32_t kServicesCellOffset = 0x0;
constexpr uint32_t kIdtOffset = 0x10;
constexpr uint32_t kIdtSize = 0x800;  // 256 gates of 8 bytes

[[noreturn]] void BadConfig(const char *What) {
  std::fprintf(stderr, "host core: bad configuration: %s\n", What);
  std::abort();
}

void CheckConfig(const PeiCoreConfig &C) {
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
                        {C.PoolBase, uint64_t{C.PoolBase} + C.PoolSize}};
  for (const Area &A : Areas) {
    if (A.End > kPhysicalSpaceSize) {
      BadConfig("an area runs past 4 GiB");
    }
    for (const Area &B : Areas) {
      if (&A != &B && A.Base < B.End + kPageSize && B.Base < A.End + kPageSize) {
        BadConfig("temporary RAM, the HOB area and pool need a guard page between them");
      }
    }
  }
}

}  // namespace

PeiCore::Impl::Impl(PeiCore &Owner)
    : Core(Owner),
      Hobs(Owner.Mem, Owner.Cfg.HobAreaBase, Owner.Cfg.HobAreaSize, Owner.Cfg.BootMode),
      Plan(Owner.Mem, Owner.Cfg.MemoryBase, Owner.Cfg.MemoryTop),
      Pool(Owner.Mem, Owner.Cfg.PoolBase, Owner.Cfg.PoolSize) {
  const PeiCoreConfig &C = Owner.Cfg;
  Owner.Mem.DeclareRam(C.TemporaryRamBase, C.TemporaryRamSize);
  Plan.Reserve(C.TemporaryRamBase, C.TemporaryRamSize);
  Plan.Reserve(C.HobAreaBase, C.HobAreaSize);
  Plan.Reserve(C.PoolBase, C.PoolSize);
  PeiServiceEntries::Fill(Table);
  DescribeMemory();
}

PeiCore::PeiCore(PhysicalMemory &Memory, const PeiCoreConfig &Config) : Mem(Memory), Cfg(Config) {
  CheckConfig(Cfg);
  State = std::make_unique<Impl>(*this);
  uint32_t Cell = Cfg.TemporaryRamBase + kServicesCellOffset;
  *reinterpret_cast<const EFI_PEI_SERVICES **>(Mem.Pointer(Cell)) = &State->Table;
  *reinterpret_cast<uint32_t *>(Mem.Pointer(IdtBase() - 4)) = Cell;
}

PeiCore::~PeiCore() = default;

CONST EFI_PEI_SERVICES **PeiCore::ServicesPointer() const {
  return reinterpret_cast<CONST EFI_PEI_SERVICES **>(Mem.Pointer(Cfg.TemporaryRamBase + kServicesCellOffset));
}

uint32_t PeiCore::IdtBase() const { return Cfg.TemporaryRamBase + kIdtOffset; }

}  // namespace host
