// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated 32-bit physical address space. Physical addresses form a
// ring (they are taken modulo 2^32). A 64-bit process maps the whole ring
// in one piece of host address space, with 4 GiB of inaccessible space on
// either side (reserved, never backed: it costs nothing), so that every
// address that is not RAM faults, and so does any pointer into the ring
// moved by a 32-bit offset either way. A 32-bit process has no room for
// that: a machine there maps only the arc of the ring that holds the ranges
// it uses (page 0 and its configured areas: RAM from low memory up to the
// configured top, temporary RAM and pool below 4 GB), the whole ring less
// its largest unused gap, with 64 KiB guards on either side. A machine with
// RAM up to 0x80000000 and areas at 0xFEF00000 then maps 0xFEF00000 through
// 4 GB and on from 0 to 0x80000000 in one piece: an access running past
// 0xFFFFFFFF lands on page 0, which is never RAM, and faults; an address in
// the gap has no pointer (asking for one aborts). Either way only what the
// machine declares as RAM is made read-write, page by page, so a stray read
// or write by the module faults at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "AddressReservation.h"

namespace host {

constexpr uint64_t kPhysicalSpaceSize = 1ull << 32;
constexpr uint32_t kPageSize = 0x1000;

// One range of physical addresses that a machine uses.
struct PhysicalRange {
  uint32_t Base;
  uint64_t Length;
};

// The part of the ring that a machine maps: Length bytes from Base, on
// through 0xFFFFFFFF to 0 when it wraps.
struct PhysicalArc {
  uint32_t Base;
  uint64_t Length;
};

// The smallest arc, in whole pages, that holds page 0 and every range.
PhysicalArc ArcHolding(std::span<const PhysicalRange> Ranges);

// Whether this process maps the whole ring (a 64-bit one) rather than an
// arc of it, and the inaccessible space on either side of what it maps.
constexpr bool kMapsWholeRing = sizeof(void *) == 8;
constexpr uint64_t kGuardSize = kMapsWholeRing ? kPhysicalSpaceSize : 0x10000;

class PhysicalMemory {
 public:
  // Maps the whole ring, or in a 32-bit process the arc that holds the
  // ranges; throws std::runtime_error when the process has no room for it.
  explicit PhysicalMemory(std::span<const PhysicalRange> Ranges);
  PhysicalMemory(const PhysicalMemory &) = delete;
  PhysicalMemory &operator=(const PhysicalMemory &) = delete;

  const PhysicalArc &Mapped() const { return Arc; }
  // Whether the address lies in the mapped arc.
  bool IsMapped(uint32_t Address) const { return Offset(Address) < Arc.Length; }

  // Makes the pages covering [Base, Base + Length) read-write (RAM) or
  // inaccessible again. Ranges must lie below 4 GiB, inside the arc; RAM
  // never covers page 0, so that a run past 4 GB always faults there.
  void DeclareRam(uint32_t Base, uint64_t Length);
  void Revoke(uint32_t Base, uint64_t Length);
  // Whether every byte of [Base, Base + Length) is RAM.
  bool IsRam(uint32_t Base, uint64_t Length) const;

  // The byte of a physical address inside the arc or in the inaccessible
  // page after it (an end address is one); aborts for any other address.
  std::byte *Pointer(uint32_t Address) const {
    uint64_t At = Offset(Address);
    if (At >= Arc.Length + kPageSize) {
      Unmapped(Address);
    }
    return Window + At;
  }
  bool Contains(const void *Pointer) const;
  // The physical address of a byte inside the arc; aborts for others.
  uint32_t AddressOf(const void *Pointer) const;

  // Host-side copies in and out; the range must be RAM.
  void Write(uint32_t Address, std::span<const uint8_t> Bytes);
  std::vector<uint8_t> Read(uint32_t Address, uint64_t Length) const;

 private:
  uint64_t Offset(uint32_t Address) const { return static_cast<uint32_t>(Address - Arc.Base); }
  [[noreturn]] static void Unmapped(uint32_t Address);
  // Revokes the pages of [First, End) that lie in the arc; the range does
  // not hold the arc's base except as its first byte.
  void RevokeInArc(uint64_t First, uint64_t End);

  PhysicalArc Arc;
  AddressReservation Space;  // a guard before the arc, the arc, a guard after it
  std::byte *Window;         // physical address Arc.Base
  std::vector<bool> RamPages;  // one flag per 4 KB page of the ring
};

}  // namespace host
