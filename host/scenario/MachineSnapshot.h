// SPDX-License-Identifier: BSD-2-Clause-Patent
// A host machine's state taken once and put back after each of many runs,
// as a fuzzer needs it: the HOB list (its bytes and its free end), the pages
// and pool handed out since, the PPI and notification databases, the PEIMs,
// the devices, the recorded calls and planned faults, and the bytes of
// ranges kept for the purpose. Putting it back costs what the run touched,
// not the size of the machine.
//
// Kept ranges may also be read-only during runs, so that a write by the
// module faults at once; host-side writes and ranges opened for one run are
// remembered and restored, their pages protected again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Machine.h"

namespace host {

class MachineSnapshot {
 public:
  // Takes the state of M now. The machine's PEIMs are not kept: Restore
  // leaves the dispatcher without any, so take the snapshot before a file
  // handle is handed out.
  explicit MachineSnapshot(Machine &M);
  ~MachineSnapshot();
  MachineSnapshot(const MachineSnapshot &) = delete;
  MachineSnapshot &operator=(const MachineSnapshot &) = delete;

  // Keeps the bytes of a RAM range as they are now, optionally making it
  // read-only from now on. Kept ranges do not overlap.
  void Keep(uint32_t Address, uint64_t Length, bool ReadOnly);
  // Writes into a kept range for this run only.
  void Write(uint32_t Address, std::span<const uint8_t> Bytes);
  // Lets the module write the pages of a read-only kept range during this
  // run; they are restored and protected again by Restore.
  void Open(uint32_t Address, uint64_t Length);
  // Protects again the pages that Write lifted, leaving opened ones as they
  // are: call before the module runs.
  void Seal();
  // The address of the first byte of [Address, Address + Length), inside
  // one kept range, that differs from the kept bytes; nothing when none.
  std::optional<uint32_t> FirstChange(uint32_t Address, uint64_t Length) const;

  // Where the HOB list's end HOB was when the snapshot was taken, and where
  // the HOB area ends.
  uint32_t HobEnd() const;
  uint32_t HobAreaEnd() const;
  // The first byte of the 64 KB past the current end HOB (the reach of a
  // write through any HOB's pointer) that differs from what the HOB area
  // held there when the snapshot was taken.
  std::optional<uint32_t> HobAreaTailChange() const;

  // The pages AllocatePages handed out since the snapshot was taken that
  // hold Address, as base and length; nothing when none do.
  std::optional<std::pair<uint32_t, uint64_t>> PagesAllocatedAt(uint32_t Address) const;

  // From now on the core clears the pages it hands out by writing zeros,
  // and Restore keeps the pages a run took resident instead of dropping
  // them, so that a run taking the pages the last one took costs no page
  // faults.
  void ReusePages();

  // Whether Restore also drops every page of free memory (outside what the
  // plan holds), so that what a run left there reads as zero again.
  bool ScrubFreeMemory = false;

  // Puts the machine back as it was when the snapshot was taken.
  void Restore();

 private:
  struct Saved;
  struct KeptRange {
    uint32_t Address;
    std::vector<uint8_t> Bytes;
    bool ReadOnly;
  };
  KeptRange *RangeOf(uint32_t Address, uint64_t Length);
  const KeptRange *RangeOf(uint32_t Address, uint64_t Length) const;
  void LiftPages(uint32_t Address, uint64_t Length);
  void ProtectLifted();
  void RestoreMemoryPlan();
  void RestorePool();
  void RestoreHobArea();
  void RestoreKeptRanges();
  void DropFreeMemory();

  Machine &M;
  std::unique_ptr<Saved> State;
  std::vector<KeptRange> Kept;
  struct Dirty {
    uint32_t Address;
    uint64_t Length;
  };
  std::vector<Dirty> Written;  // byte ranges written from the host
  std::vector<uint32_t> Lifted;  // read-only pages made writable for a while
  std::vector<Dirty> Opened;   // pages made writable for the run
  bool KeepTakenPages = false;
};

// Makes the pages covering [Base, Base + Length) read-only or read-write.
// They must be RAM.
void ProtectPages(PhysicalMemory &Memory, uint32_t Base, uint64_t Length, bool ReadOnly);

}  // namespace host
