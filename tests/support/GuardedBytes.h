// SPDX-License-Identifier: BSD-2-Clause-Patent
// A buffer of host memory whose last byte lies against an inaccessible
// page, so a primitive that reads or writes one byte past the range it was
// given faults instead of passing unnoticed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

class GuardedBytes {
 public:
  explicit GuardedBytes(size_t Size) : Size(Size) {
    size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    Usable = (Size + Page - 1) / Page * Page;
    Total = Usable + Page;
    void *Map = mmap(nullptr, Total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Map == MAP_FAILED || mprotect(static_cast<uint8_t *>(Map) + Usable, Page, PROT_NONE) != 0) {
      std::abort();
    }
    Base = static_cast<uint8_t *>(Map);
  }
  ~GuardedBytes() { munmap(Base, Total); }
  GuardedBytes(const GuardedBytes &) = delete;
  GuardedBytes &operator=(const GuardedBytes &) = delete;

  // The Size bytes that end at the guard page.
  uint8_t *Bytes() const { return Base + Usable - Size; }
  // The first byte past them: inaccessible.
  uint8_t *End() const { return Base + Usable; }
  // Makes the buffer read-only, so any write faults.
  void ReadOnly() const {
    if (mprotect(Base, Usable, PROT_READ) != 0) {
      std::abort();
    }
  }

 private:
  size_t Size;
  size_t Usable = 0;
  size_t Total = 0;
  uint8_t *Base = nullptr;
};
