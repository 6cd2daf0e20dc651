// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated physical address space: the 32-bit ring (or in a 32-bit
// process the arc of it that a machine uses), in one piece of reserved host
// address space between two guards, in which declared RAM is made
// read-write page by page.
#include "PhysicalMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

[[noreturn]] void Fail(const char *What, uint64_t Base, uint64_t Length) {
  std::fprintf(stderr, "physical memory: %s [0x%llX, +0x%llX)\n", What, static_cast<unsigned long long>(Base),
               static_cast<unsigned long long>(Length));
  std::abort();
}

struct PageSpan {
  uint64_t First;
  uint64_t Count;
};

// The pages covering [Base, Base + Length), which must lie below 4 GiB.
PageSpan PagesOf(uint32_t Base, uint64_t Length) {
  if (Length > kPhysicalSpaceSize - Base) {
    Fail("range runs past 4 GiB", Base, Length);
  }
  if (Length == 0) {
    return {Base / kPageSize, 0};
  }
  uint64_t First = Base / kPageSize;
  uint64_t Last = (Base + Length - 1) / kPageSize;
  return {First, Last - First + 1};
}

}  // namespace

PhysicalArc ArcHolding(std::span<const PhysicalRange> Ranges) {
  struct Pages {
    uint64_t Base;
    uint64_t End;
  };
  std::vector<Pages> Used = {{0, kPageSize}};
  for (const PhysicalRange &R : Ranges) {
    uint64_t End = std::min(kPhysicalSpaceSize, uint64_t{R.Base} + R.Length);
    Used.push_back({R.Base & ~uint64_t{kPageSize - 1}, (End + kPageSize - 1) & ~uint64_t{kPageSize - 1}});
  }
  std::sort(Used.begin(), Used.end(), [](const Pages &A, const Pages &B) { return A.Base < B.Base; });
  // The largest gap between the used pages, going round the ring, is what
  // the arc leaves out; the gap from the last end round to page 0 first.
  uint64_t Reach = 0;
  uint64_t GapStart = 0;
  uint64_t GapEnd = 0;
  for (const Pages &P : Used) {
    if (P.Base > Reach && P.Base - Reach > GapEnd - GapStart) {
      GapStart = Reach;
      GapEnd = P.Base;
    }
    Reach = std::max(Reach, P.End);
  }
  if (kPhysicalSpaceSize - Reach >= GapEnd - GapStart) {
    return {0, Reach};
  }
  return {static_cast<uint32_t>(GapEnd), kPhysicalSpaceSize - GapEnd + GapStart};
}

PhysicalMemory::PhysicalMemory(std::span<const PhysicalRange> Ranges)
    : Arc(kMapsWholeRing ? PhysicalArc{0, kPhysicalSpaceSize} : ArcHolding(Ranges)),
      Space(Arc.Length + 2 * kGuardSize),
      Window(Space.Start() + kGuardSize),
      RamPages(kPhysicalSpaceSize / kPageSize, false) {}

void PhysicalMemory::Unmapped(uint32_t Address) {
  std::fprintf(stderr, "physical memory: address 0x%08X lies outside the ranges this machine maps\n", Address);
  std::abort();
}

void PhysicalMemory::DeclareRam(uint32_t Base, uint64_t Length) {
  PageSpan Span = PagesOf(Base, Length);
  if (Span.Count == 0) {
    return;
  }
  if (Span.First == 0) {
    Fail("page 0 is never RAM", Base, Length);
  }
  uint64_t First = Offset(static_cast<uint32_t>(Span.First * kPageSize));
  if (First + Span.Count * kPageSize > Arc.Length) {
    Fail("RAM outside the ranges this machine maps", Base, Length);
  }
  if (mprotect(Window + First, Span.Count * kPageSize, PROT_READ | PROT_WRITE) != 0) {
    Fail("cannot make RAM of", Base, Length);
  }
  std::fill_n(RamPages.begin() + static_cast<std::ptrdiff_t>(Span.First), Span.Count, true);
}

void PhysicalMemory::Revoke(uint32_t Base, uint64_t Length) {
  PageSpan Span = PagesOf(Base, Length);
  // Pages outside the arc are never accessible: only the part inside it is
  // revoked. Split at the arc's base, each part's offsets run on in order.
  uint64_t First = Span.First * kPageSize;
  uint64_t End = First + Span.Count * kPageSize;
  uint64_t Split = (Arc.Base > First && Arc.Base < End) ? Arc.Base : End;
  RevokeInArc(First, Split);
  RevokeInArc(Split, End);
}

void PhysicalMemory::RevokeInArc(uint64_t First, uint64_t End) {
  if (First >= End) {
    return;
  }
  uint64_t From = Offset(static_cast<uint32_t>(First));
  if (From >= Arc.Length) {
    // Starts outside the arc: only a part that runs into it from below
    // would be inside, and the split at the arc's base has removed that.
    return;
  }
  uint64_t Bytes = std::min(End - First, Arc.Length - From);
  std::byte *Start = Window + From;
  // Dropping the pages both frees them and makes them read as zero should
  // they be declared again.
  if (madvise(Start, Bytes, MADV_DONTNEED) != 0 || mprotect(Start, Bytes, PROT_NONE) != 0) {
    Fail("cannot revoke", First, Bytes);
  }
  std::fill_n(RamPages.begin() + static_cast<std::ptrdiff_t>(First / kPageSize), Bytes / kPageSize, false);
}

bool PhysicalMemory::IsRam(uint32_t Base, uint64_t Length) const {
  if (Length > kPhysicalSpaceSize - Base) {
    return false;
  }
  PageSpan Span = PagesOf(Base, Length);
  for (uint64_t Page = Span.First; Page < Span.First + Span.Count; Page++) {
    if (!RamPages[Page]) {
      return false;
    }
  }
  return true;
}

bool PhysicalMemory::Contains(const void *Pointer) const {
  auto *Byte = static_cast<const std::byte *>(Pointer);
  return Byte >= Window && static_cast<uint64_t>(Byte - Window) < Arc.Length;
}

uint32_t PhysicalMemory::AddressOf(const void *Pointer) const {
  if (!Contains(Pointer)) {
    std::fprintf(stderr, "physical memory: pointer %p is not in physical memory\n", Pointer);
    std::abort();
  }
  return static_cast<uint32_t>(Arc.Base + static_cast<uint64_t>(static_cast<const std::byte *>(Pointer) - Window));
}

void PhysicalMemory::Write(uint32_t Address, std::span<const uint8_t> Bytes) {
  if (!IsRam(Address, Bytes.size())) {
    Fail("host write outside RAM", Address, Bytes.size());
  }
  if (!Bytes.empty()) {
    std::memcpy(Pointer(Address), Bytes.data(), Bytes.size());
  }
}

std::vector<uint8_t> PhysicalMemory::Read(uint32_t Address, uint64_t Length) const {
  if (!IsRam(Address, Length)) {
    Fail("host read outside RAM", Address, Length);
  }
  std::vector<uint8_t> Bytes(Length);
  if (Length != 0) {
    std::memcpy(Bytes.data(), Pointer(Address), Length);
  }
  return Bytes;
}

}  // namespace host
