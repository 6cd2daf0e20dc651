// The simulated 4 GiB physical address space. A window of virtual memory is
// reserved inaccessible; physical address A is the byte at window + A. Only
// what the machine declares as RAM is made read-write, page by page, so a
// stray read or write by the module faults at once. One more inaccessible
// page follows the window, so an access running past 0xFFFFFFFF faults too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace host {

constexpr uint64_t kPhysicalSpaceSize = 1ull << 32;
constexpr uint32_t kPageSize = 0x1000;

class PhysicalMemory {
 public:
  PhysicalMemory();
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory &) = delete;
  PhysicalMemory &operator=(const PhysicalMemory &) = delete;

  // Makes the pages covering [Base, Base + Length) read-write (RAM) or
  // inaccessible again. Ranges must lie below 4 GiB.
  void DeclareRam(uint32_t Base, uint64_t Length);
  void Revoke(uint32_t Base, uint64_t Length);
  // Whether every byte of [Base, Base + Length) is RAM.
  bool IsRam(uint32_t Base, uint64_t Length) const;

  std::byte *Pointer(uint32_t Address) const { return Window + Address; }
  bool Contains(const void *Pointer) const;
  // The physical address of a byte inside the window; aborts for others.
  uint32_t AddressOf(const void *Pointer) const;

  // Host-side copies in and out; the range must be RAM.
  void Write(uint32_t Address, std::span<const uint8_t> Bytes);
  std::vector<uint8_t> Read(uint32_t Address, uint64_t Length) const;

 private:
  std::byte *Window = nullptr;
  std::vector<bool> RamPages;  // one flag per 4 KB page
};

}  // namespace host
