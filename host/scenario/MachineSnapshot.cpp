// SPDX-License-Identifier: BSD-2-Clause-Patent
// Taking a machine's state and putting it back: the core's bookkeeping by
// copy, the HOB area up to the furthest end HOB a run reached, the pages
// and pool blocks handed out since dropped again, and kept ranges written
// back where a run wrote them.
#include "MachineSnapshot.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

[[noreturn]] void Misuse(const char *What, uint64_t Address, uint64_t Length) {
  std::fprintf(stderr, "machine snapshot: %s [0x%llX, +0x%llX)\n", What, static_cast<unsigned long long>(Address),
               static_cast<unsigned long long>(Length));
  std::abort();
}

uint64_t PageFloor(uint64_t Address) { return Address & ~uint64_t{kPageSize - 1}; }
uint64_t PageCeil(uint64_t Address) { return PageFloor(Address + kPageSize - 1); }

}  // namespace

void ProtectPages(PhysicalMemory &Memory, uint32_t Base, uint64_t Length, bool ReadOnly) {
  if (Length == 0) {
    return;
  }
  if (!Memory.IsRam(Base, Length)) {
    Misuse("protecting memory that is not RAM", Base, Length);
  }
  uint64_t First = PageFloor(Base);
  uint64_t End = PageCeil(uint64_t{Base} + Length);
  if (mprotect(Memory.Pointer(static_cast<uint32_t>(First)), End - First, ReadOnly ? PROT_READ : PROT_READ | PROT_WRITE) !=
      0) {
    Misuse("cannot protect", Base, Length);
  }
}

struct MachineSnapshot::Saved {
  Cmos CmosRam;
  SpiController Spi;
  bool Installed = false;
  std::vector<ServiceCall> Recorded;
  PpiDatabase Ppis;
  size_t HostPpis = 0;
  std::optional<EFI_STATUS> ShadowAnswer;
  std::vector<PeiCore::PlannedFault> Faults;
  std::array<uint64_t, kServiceCount> CallsMade{};
  uint32_t HobBase = 0;
  uint32_t HobEnd = 0;
  std::vector<uint8_t> HobArea;  // the whole area
  uint64_t PlanBottom = 0;
  uint64_t PlanTop = 0;
  bool PlanInstalled = false;
  std::vector<MemoryPlan::Range> PlanUsed;
  uint64_t PoolNext = 0;
};

MachineSnapshot::MachineSnapshot(Machine &Target) : M(Target), State(std::make_unique<Saved>()) {
  PeiCore &Core = M.Core;
  Saved &S = *State;
  S.CmosRam = M.CmosRam;
  S.Spi = M.Spi;
  S.Installed = M.Core.Installed;
  S.Recorded = M.Core.Recorded;
  S.Ppis = Core.Ppis;
  S.HostPpis = Core.HostPpis.size();
  S.ShadowAnswer = Core.ShadowAnswer;
  S.Faults = Core.Faults;
  S.CallsMade = Core.CallsMade;
  S.HobBase = Core.HobList.Base;
  S.HobEnd = Core.HobList.End;
  S.HobArea = M.Memory.Read(Core.HobList.Base, Core.HobList.Size);
  S.PlanBottom = Core.Plan.Bottom;
  S.PlanTop = Core.Plan.Top;
  S.PlanInstalled = Core.Plan.Installed;
  S.PlanUsed = Core.Plan.Used;
  S.PoolNext = Core.Pool.Next;
}

MachineSnapshot::~MachineSnapshot() = default;

void MachineSnapshot::Keep(uint32_t Address, uint64_t Length, bool ReadOnly) {
  for (const KeptRange &Other : Kept) {
    if (Address < Other.Address + Other.Bytes.size() && Other.Address < Address + Length) {
      Misuse("kept ranges overlap", Address, Length);
    }
  }
  Kept.push_back({Address, M.Memory.Read(Address, Length), ReadOnly});
  if (ReadOnly) {
    ProtectPages(M.Memory, Address, Length, true);
  }
}

MachineSnapshot::KeptRange *MachineSnapshot::RangeOf(uint32_t Address, uint64_t Length) {
  return const_cast<KeptRange *>(static_cast<const MachineSnapshot *>(this)->RangeOf(Address, Length));
}

const MachineSnapshot::KeptRange *MachineSnapshot::RangeOf(uint32_t Address, uint64_t Length) const {
  for (const KeptRange &Range : Kept) {
    if (Address >= Range.Address && Length <= Range.Bytes.size() && Address - Range.Address <= Range.Bytes.size() - Length) {
      return &Range;
    }
  }
  Misuse("not inside a kept range", Address, Length);
}

void MachineSnapshot::Write(uint32_t Address, std::span<const uint8_t> Bytes) {
  if (Bytes.empty()) {
    return;
  }
  const KeptRange *Range = RangeOf(Address, Bytes.size());
  if (Range->ReadOnly) {
    LiftPages(Address, Bytes.size());
  }
  std::memcpy(M.Memory.Pointer(Address), Bytes.data(), Bytes.size());
  Written.push_back({Address, Bytes.size()});
}

void MachineSnapshot::Open(uint32_t Address, uint64_t Length) {
  if (Length == 0) {
    return;
  }
  const KeptRange *Range = RangeOf(Address, Length);
  if (Range->ReadOnly) {
    ProtectPages(M.Memory, Address, Length, false);
  }
  Opened.push_back({Address, Length});
}

void MachineSnapshot::LiftPages(uint32_t Address, uint64_t Length) {
  // Patches cluster on a few pages: each page is made writable once.
  for (uint64_t Page = PageFloor(Address); Page < uint64_t{Address} + Length; Page += kPageSize) {
    if (std::find(Lifted.begin(), Lifted.end(), Page) == Lifted.end()) {
      ProtectPages(M.Memory, static_cast<uint32_t>(Page), kPageSize, false);
      Lifted.push_back(static_cast<uint32_t>(Page));
    }
  }
}

void MachineSnapshot::ProtectLifted() {
  std::sort(Lifted.begin(), Lifted.end());
  for (size_t First = 0; First < Lifted.size();) {
    size_t Last = First;
    while (Last + 1 < Lifted.size() && Lifted[Last + 1] == Lifted[Last] + kPageSize) Last++;
    ProtectPages(M.Memory, Lifted[First], uint64_t{Last - First + 1} * kPageSize, true);
    First = Last + 1;
  }
  Lifted.clear();
}

void MachineSnapshot::Seal() {
  ProtectLifted();
  for (const Dirty &Pages : Opened) {
    if (RangeOf(Pages.Address, Pages.Length)->ReadOnly) {
      ProtectPages(M.Memory, Pages.Address, Pages.Length, false);
    }
  }
}

std::optional<uint32_t> MachineSnapshot::FirstChange(uint32_t Address, uint64_t Length) const {
  const KeptRange *Range = RangeOf(Address, Length);
  const uint8_t *Now = reinterpret_cast<const uint8_t *>(M.Memory.Pointer(Address));
  const uint8_t *Then = Range->Bytes.data() + (Address - Range->Address);
  if (std::memcmp(Now, Then, Length) == 0) {
    return std::nullopt;
  }
  auto Mismatch = std::mismatch(Now, Now + Length, Then);
  return Address + static_cast<uint32_t>(Mismatch.first - Now);
}

uint32_t MachineSnapshot::HobEnd() const { return State->HobEnd; }

uint32_t MachineSnapshot::HobAreaEnd() const {
  return State->HobBase + static_cast<uint32_t>(State->HobArea.size());
}

std::optional<uint32_t> MachineSnapshot::HobAreaTailChange() const {
  // A write through a HOB's pointer lands within 64 KB of the HOB, and
  // every HOB starts before the end HOB.
  uint32_t From = M.Core.HobList.End + sizeof(EFI_HOB_GENERIC_HEADER);
  uint32_t End = std::min(HobAreaEnd(), M.Core.HobList.End + 0x10000);
  if (From >= End) {
    return std::nullopt;
  }
  const uint8_t *Now = reinterpret_cast<const uint8_t *>(M.Memory.Pointer(From));
  const uint8_t *Then = State->HobArea.data() + (From - State->HobBase);
  if (std::memcmp(Now, Then, End - From) == 0) {
    return std::nullopt;
  }
  return From + static_cast<uint32_t>(std::mismatch(Now, Now + (End - From), Then).first - Now);
}

void MachineSnapshot::ReusePages() {
  M.Core.Plan.ClearByWriting(true);
  KeepTakenPages = true;
}

std::optional<std::pair<uint32_t, uint64_t>> MachineSnapshot::PagesAllocatedAt(uint32_t Address) const {
  const MemoryPlan &Plan = M.Core.Plan;
  for (size_t Index = State->PlanUsed.size(); Index < Plan.Used.size(); Index++) {
    const MemoryPlan::Range &Taken = Plan.Used[Index];
    if (!Taken.Guard && Address >= Taken.Base && Address < Taken.End) {
      return std::pair<uint32_t, uint64_t>{static_cast<uint32_t>(Taken.Base), Taken.End - Taken.Base};
    }
  }
  return std::nullopt;
}

void MachineSnapshot::RestoreHobArea() {
  HobArea &Hobs = M.Core.HobList;
  const Saved &S = *State;
  // Everything up to the furthest end HOB: the HOBs the run appended and
  // whatever it wrote into the HOBs that were there.
  uint64_t Reached = std::max(Hobs.End, S.HobEnd) + sizeof(EFI_HOB_GENERIC_HEADER);
  uint64_t Length = std::min<uint64_t>(Reached, HobAreaEnd()) - S.HobBase;
  std::memcpy(M.Memory.Pointer(S.HobBase), S.HobArea.data(), Length);
  Hobs.End = S.HobEnd;
}

void MachineSnapshot::RestoreMemoryPlan() {
  MemoryPlan &Plan = M.Core.Plan;
  const Saved &S = *State;
  // A run only appends to the plan: pages it took were free memory, and
  // the guard page above them too. Dropping them makes them read as zero,
  // as free memory that was never touched does.
  for (size_t Index = S.PlanUsed.size(); Index < Plan.Used.size(); Index++) {
    const MemoryPlan::Range &Taken = Plan.Used[Index];
    uint64_t Length = Taken.Guard ? kPageSize : Taken.End - Taken.Base;
    if (!Taken.Guard && !KeepTakenPages) {
      M.Memory.Revoke(static_cast<uint32_t>(Taken.Base), Length);
    }
    M.Memory.DeclareRam(static_cast<uint32_t>(Taken.Base), Length);
  }
  Plan.Used = S.PlanUsed;
  Plan.Bottom = S.PlanBottom;
  Plan.Top = S.PlanTop;
  Plan.Installed = S.PlanInstalled;
}

void MachineSnapshot::RestorePool() {
  PoolArena &Pool = M.Core.Pool;
  if (Pool.Next > State->PoolNext) {
    M.Memory.Revoke(static_cast<uint32_t>(State->PoolNext), Pool.Next - State->PoolNext);
  }
  Pool.Next = State->PoolNext;
}

void MachineSnapshot::RestoreKeptRanges() {
  // Read-only pages are lifted once for all the ranges on them, and
  // protected again together.
  auto PutBack = [&](const Dirty &Range) {
    const KeptRange *Owner = RangeOf(Range.Address, Range.Length);
    if (Owner->ReadOnly) {
      LiftPages(Range.Address, Range.Length);
    }
    std::memcpy(M.Memory.Pointer(Range.Address), Owner->Bytes.data() + (Range.Address - Owner->Address), Range.Length);
  };
  for (const Dirty &Range : Written) PutBack(Range);
  for (const Dirty &Range : Opened) PutBack(Range);
  ProtectLifted();
  Written.clear();
  Opened.clear();
}

void MachineSnapshot::DropFreeMemory() {
  const MemoryPlan &Plan = M.Core.Plan;
  std::vector<MemoryPlan::Range> Used = Plan.Used;
  std::sort(Used.begin(), Used.end(), [](const auto &A, const auto &B) { return A.Base < B.Base; });
  uint64_t Cursor = Plan.Bottom;
  auto Drop = [&](uint64_t From, uint64_t To) {
    From = PageCeil(From);
    To = PageFloor(To);
    if (From < To && madvise(M.Memory.Pointer(static_cast<uint32_t>(From)), To - From, MADV_DONTNEED) != 0) {
      Misuse("cannot drop free memory", From, To - From);
    }
  };
  for (const MemoryPlan::Range &R : Used) {
    if (R.End <= Cursor || R.Base >= Plan.Top) {
      continue;
    }
    Drop(Cursor, R.Base);
    Cursor = std::max(Cursor, R.End);
  }
  Drop(Cursor, Plan.Top);
}

void MachineSnapshot::Restore() {
  PeiCore &Core = M.Core;
  const Saved &S = *State;
  RestoreKeptRanges();
  RestoreHobArea();
  RestoreMemoryPlan();
  RestorePool();
  if (ScrubFreeMemory) {
    DropFreeMemory();
  }
  Core.Ppis = S.Ppis;
  Core.HostPpis.resize(S.HostPpis);
  Core.Peims = PeimDispatcher();
  Core.ShadowAnswer = S.ShadowAnswer;
  Core.Faults = S.Faults;
  Core.CallsMade = S.CallsMade;
  M.Core.Installed = S.Installed;
  M.Core.Recorded = S.Recorded;
  M.CmosRam = S.CmosRam;
  M.Spi = S.Spi;
  M.ClearLog();
}

}  // namespace host
