// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where things lie in permanent memory: the free range that the PHIT HOB
// describes, the pages allocated top-down from its top, the buffers placed
// in it, and the inaccessible guard page that follows each of them. Pages
// are never handed out twice, nor over a placed buffer or a guard page.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace host {

class PhysicalMemory;

class MemoryPlan {
 public:
  MemoryPlan(PhysicalMemory &Memory, uint32_t Base, uint32_t Top);

  // A range the core uses for itself, kept out of the plan with a guard
  // page after it. Whether it is RAM is the caller's business.
  void Reserve(uint32_t Base, uint64_t Length);
  // Declares the permanent memory RAM, leaving guard pages and reserved
  // ranges as they are; pages can be allocated from then on.
  void Install();

  // Pages, zero-filled (but see MapTop), below the free top and followed by a guard page;
  // nothing before Install or when no such range is free.
  std::optional<uint32_t> TakePages(uint64_t Pages);
  // A buffer of exactly the pages it needs. With no address, it goes at the
  // bottom of the free range and ends at a page end, followed by a guard
  // page; at a given address, its end is guarded when it falls on a page
  // boundary. Aborts when it cannot be placed (page 0 is never RAM).
  uint32_t Place(uint64_t Length, std::optional<uint32_t> Address);

  // Whether TakePages clears the pages it hands out by writing zeros to
  // them instead of dropping them: cheaper for a machine reused run after
  // run, whose pages stay resident, dearer for pages never touched.
  void ClearByWriting(bool Enabled) { WriteZeros = Enabled; }
  // Writes zeros to the free range's top Length bytes (after Install), so
  // that their pages are mapped; TakePages then hands out pages that lie
  // there as they are, as a PI core does: zero unless something wrote them
  // since (free memory used as scratch, or a run before a snapshot was put
  // back), and never dropped, so that they stay mapped.
  void MapTop(uint64_t Length);

  uint32_t FreeBottom() const { return static_cast<uint32_t>(Bottom); }
  uint32_t FreeTop() const { return static_cast<uint32_t>(Top); }

 private:
  friend class MachineSnapshot;
  struct Range {
    uint64_t Base;
    uint64_t End;
    bool Guard;
  };
  const Range *Overlap(uint64_t Base, uint64_t End) const;
  void AddGuard(uint64_t Page);
  uint32_t PlaceAt(uint32_t Address, uint64_t Length);
  uint32_t PlaceAtBottom(uint64_t Length);

  PhysicalMemory &Mem;
  uint64_t Bottom;
  uint64_t Top;
  bool Installed = false;
  bool WriteZeros = false;
  uint64_t MappedBottom = UINT64_MAX;  // from here up, pages MapTop wrote
  std::vector<Range> Used;
};

}  // namespace host
