// SPDX-License-Identifier: BSD-2-Clause-Patent
// Allocating pages top-down and placing buffers in permanent memory, each
// ending against a guard page.
#include "MemoryPlan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PhysicalMemory.h"

namespace host {
namespace {

uint64_t PagesFor(uint64_t Length) { return (Length + kPageSize - 1) / kPageSize; }

[[noreturn]] void CannotPlace(const char *Why, uint64_t Address, uint64_t Length) {
  std::fprintf(stderr, "host core: cannot place a buffer of 0x%llX bytes at 0x%llX: %s\n",
               static_cast<unsigned long long>(Length), static_cast<unsigned long long>(Address), Why);
  std::abort();
}

}  // namespace

MemoryPlan::MemoryPlan(PhysicalMemory &Memory, uint32_t Base, uint32_t MemoryTop)
    : Mem(Memory), Bottom(Base), Top(MemoryTop) {}

void MemoryPlan::Reserve(uint32_t Base, uint64_t Length) {
  Used.push_back({Base, Base + Length, false});
  AddGuard(Base + PagesFor(Length) * kPageSize);
}

void MemoryPlan::Install() {
  if (Installed) {
    return;
  }
  Installed = true;
  // RAM goes into the gaps between what is already in use, so that placed
  // buffers keep their bytes and guard pages stay inaccessible.
  std::vector<Range> Sorted = Used;
  std::sort(Sorted.begin(), Sorted.end(), [](const Range &A, const Range &B) { return A.Base < B.Base; });
  uint64_t Cursor = Bottom;
  for (const Range &R : Sorted) {
    if (R.End <= Cursor || R.Base >= Top) {
      continue;
    }
    if (R.Base > Cursor) {
      Mem.DeclareRam(static_cast<uint32_t>(Cursor), R.Base - Cursor);
    }
    Cursor = R.End;
  }
  if (Cursor < Top) {
    Mem.DeclareRam(static_cast<uint32_t>(Cursor), Top - Cursor);
  }
}

void MemoryPlan::MapTop(uint64_t Length) {
  if (!Installed || Length == 0) {
    return;
  }
  uint64_t Pages = std::min<uint64_t>(PagesFor(Length), (Top - Bottom) / kPageSize);
  MappedBottom = Top - Pages * kPageSize;
  if (Overlap(MappedBottom, Top) != nullptr) {
    CannotPlace("the mapped top of free memory meets a buffer or an area of the core", static_cast<uint32_t>(MappedBottom),
                Top - MappedBottom);
  }
  std::memset(Mem.Pointer(static_cast<uint32_t>(MappedBottom)), 0, Top - MappedBottom);
}

std::optional<uint32_t> MemoryPlan::TakePages(uint64_t Pages) {
  if (!Installed || Pages == 0 || Pages > (Top - Bottom) / kPageSize) {
    return std::nullopt;
  }
  uint64_t Needed = (Pages + 1) * kPageSize;  // the pages and their guard
  for (uint64_t End = Top; End >= Bottom + Needed;) {
    uint64_t Base = End - Needed;
    if (const Range *InTheWay = Overlap(Base, End)) {
      End = InTheWay->Base & ~static_cast<uint64_t>(kPageSize - 1);
      continue;
    }
    uint64_t Length = Pages * kPageSize;
    Used.push_back({Base, Base + Length, false});
    // Dropping the pages first makes them read as zero whatever the free
    // memory held before; so does writing the zeros. Pages of the mapped
    // top are handed out as they lie.
    bool Mapped = Base >= MappedBottom;
    if (!Mapped && WriteZeros) {
      Mem.DeclareRam(static_cast<uint32_t>(Base), Length);
      std::memset(Mem.Pointer(static_cast<uint32_t>(Base)), 0, Length);
    } else if (!Mapped) {
      Mem.Revoke(static_cast<uint32_t>(Base), Length);
      Mem.DeclareRam(static_cast<uint32_t>(Base), Length);
    }
    AddGuard(Base + Length);
    Top = Base;
    return static_cast<uint32_t>(Base);
  }
  return std::nullopt;
}

uint32_t MemoryPlan::Place(uint64_t Length, std::optional<uint32_t> Address) {
  return Address ? PlaceAt(*Address, Length) : PlaceAtBottom(Length);
}

uint32_t MemoryPlan::PlaceAt(uint32_t Address, uint64_t Length) {
  uint64_t End = static_cast<uint64_t>(Address) + Length;
  if (End > kPhysicalSpaceSize) {
    CannotPlace("it runs past 4 GiB", Address, Length);
  }
  if (Address < kPageSize) {
    CannotPlace("page 0 is never RAM", Address, Length);
  }
  uint64_t FirstPage = Address & ~static_cast<uint64_t>(kPageSize - 1);
  uint64_t PagesEnd = PagesFor(End) * kPageSize;
  // A guard page under the new buffer stops being one; anything else in
  // the way is a mistake of the caller.
  std::erase_if(Used, [&](const Range &R) { return R.Guard && R.Base < PagesEnd && FirstPage < R.End; });
  if (Length != 0 && Overlap(Address, End) != nullptr) {
    CannotPlace("it overlaps a buffer, allocated pages or an area of the core", Address, Length);
  }
  Used.push_back({Address, End, false});
  Mem.DeclareRam(Address, Length);
  if (End % kPageSize == 0 && Overlap(End, End + kPageSize) == nullptr) {
    AddGuard(End);
  }
  return Address;
}

uint32_t MemoryPlan::PlaceAtBottom(uint64_t Length) {
  if (Length > kPhysicalSpaceSize) {
    CannotPlace("it is larger than the space", Bottom, Length);
  }
  uint64_t Pages = PagesFor(Length);
  uint64_t Needed = (Pages + 1) * kPageSize;
  uint64_t Base = Bottom;
  while (const Range *InTheWay = Overlap(Base, Base + Needed)) {
    Base = PagesFor(InTheWay->End) * kPageSize;
  }
  if (Base + Needed > Top) {
    CannotPlace("no room left in free memory", Base, Length);
  }
  Used.push_back({Base, Base + Pages * kPageSize, false});
  Mem.DeclareRam(static_cast<uint32_t>(Base), Pages * kPageSize);
  AddGuard(Base + Pages * kPageSize);
  Bottom = Base + Needed;
  return static_cast<uint32_t>(Base + Pages * kPageSize - Length);
}

const MemoryPlan::Range *MemoryPlan::Overlap(uint64_t Base, uint64_t End) const {
  for (const Range &R : Used) {
    if (R.Base < End && Base < R.End) {
      return &R;
    }
  }
  return nullptr;
}

void MemoryPlan::AddGuard(uint64_t Page) {
  if (Page >= kPhysicalSpaceSize) {
    // Nothing lies above 4 GB to guard: an address run past the top wraps
    // to page 0, which is never RAM, and a host pointer run past it meets
    // the guard after the mapped space (or, in an arc, page 0 again).
    return;
  }
  Used.push_back({Page, Page + kPageSize, true});
  Mem.Revoke(static_cast<uint32_t>(Page), kPageSize);
}

}  // namespace host
