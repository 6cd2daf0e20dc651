// SPDX-License-Identifier: BSD-2-Clause-Patent
// Watching ranges of simulated memory for writes: a watched range is made
// read-only; the first write into it faults, is noted, and the range is
// made writable again so that the write and the rest of the run go on.
// After a run, Written tells whether anything wrote to the range, at the
// cost of one fault for a run that writes and nothing for one that does not.
//
// The fault is taken by a SIGSEGV handler that passes every other fault on
// to the handler that was installed before it (the sanitizers' or the
// fuzzer's), so stray accesses are reported as before.
#pragma once

#include <cstdint>

namespace host {

class PhysicalMemory;

class WriteWatch {
 public:
  // Watches [Base, Base + Length), which must be page-aligned RAM.
  WriteWatch(PhysicalMemory &Memory, uint32_t Base, uint64_t Length);
  ~WriteWatch();
  WriteWatch(const WriteWatch &) = delete;
  WriteWatch &operator=(const WriteWatch &) = delete;

  // Whether anything wrote to the range since the last Rearm.
  bool Written() const;
  // Makes the range read-only again and forgets the write.
  void Rearm();

 private:
  unsigned Slot;
};

}  // namespace host
