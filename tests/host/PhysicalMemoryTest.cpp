// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated physical space: RAM is exactly what was declared, page by
// page, never page 0, and every other access faults, into the guards on
// either side of what is mapped too.
#include "MachineAccess.h"
#include "fixtures/MachineTest.h"

namespace {

using host::kPageSize;

class PhysicalMemory : public MachineTest {};

TEST_F(PhysicalMemory, DeclareRam_CoversWholePagesAndRevokeDropsThem) {
  M.Memory.DeclareRam(0x30000010, 0x10);
  EXPECT_TRUE(M.Memory.IsRam(0x30000000, kPageSize));
  EXPECT_FALSE(M.Memory.IsRam(0x30000000, kPageSize + 1));
  EXPECT_FALSE(M.Memory.IsRam(0x2FFFFFFF, 1));
  *At<uint8_t>(0x30000FFF) = 0xA5;

  M.Memory.Revoke(0x30000800, 1);
  EXPECT_FALSE(M.Memory.IsRam(0x30000000, 1));
  M.Memory.DeclareRam(0x30000000, kPageSize);
  EXPECT_EQ(*At<uint8_t>(0x30000FFF), 0) << "a revoked page comes back empty";
}

TEST_F(PhysicalMemory, StrayAccess_Faults) {
  M.Memory.DeclareRam(0x30000000, kPageSize);
  for (uint32_t Address : {0x00000000u, 0x2FFFFFFFu, 0x30001000u, 0xFFFFFFFFu}) {
    EXPECT_DEATH(*AddressToPointer<volatile UINT8>(Address) = 1, "") << std::hex << Address;
  }
  // A word read that starts on the last byte of the space runs off its end.
  M.Memory.DeclareRam(0xFFFFF000, kPageSize);
  EXPECT_DEATH((void)*reinterpret_cast<volatile uint16_t *>(AddressToPointer<UINT8>(0xFFFFFFFF)), "");
}

TEST_F(PhysicalMemory, PointerToAddress_IsTheInverseInsideTheWindowOnly) {
  for (uint32_t Address : {0x0u, 0x7A000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(PointerToAddress(AddressToPointer<VOID>(Address)), Address);
  }
  int HostVariable = 0;
  EXPECT_DEATH(PointerToAddress(&HostVariable), "not in physical memory");
}

TEST_F(PhysicalMemory, HostCopies_RefuseRangesThatAreNotAllRam) {
  M.Memory.DeclareRam(0x30000000, kPageSize);
  std::vector<uint8_t> Bytes = {1, 2, 3, 4};
  M.Memory.Write(0x30000FFC, Bytes);
  EXPECT_EQ(M.Memory.Read(0x30000FFC, 4), Bytes);
  EXPECT_DEATH(M.Memory.Write(0x30000FFD, Bytes), "host write outside RAM");
  EXPECT_DEATH(M.Memory.Read(0x30000FFD, 4), "host read outside RAM");
}

}  // namespace

namespace {

using host::PhysicalArc;
using host::PhysicalRange;

struct ArcCase {
  const char *Name;
  std::vector<PhysicalRange> Ranges;
  PhysicalArc Expected;
};

// The arc leaves out the largest unused gap of the ring and always holds
// page 0, so that a run past 0xFFFFFFFF meets page 0 rather than the end of
// the mapping.
TEST(PhysicalArc, HoldsPageZeroAndEveryRangeLeavingOutTheLargestGap) {
  const ArcCase Cases[] = {
      {"default machine: RAM below 2 GB and areas at 0xFEF00000",
       {{0xFEF00000, 0x10000}, {0x100000, 0x40000}, {0xFEF20000, 0x40000}, {0x200000, 0x7FE00000}},
       {0xFEF00000, 0x01100000 + 0x80000000}},
      {"RAM high up: the gap above the HOB area is left out",
       {{0xFEF00000, 0x10000}, {0x100000, 0x40000}, {0xEEEFF000, 0x10000000}},
       {0xEEEFF000, 0x11101000 + 0x140000}},
      {"ranges low only: the arc ends at their last page",
       {{0x30000010, 0x10}},
       {0, 0x30001000}},
      {"a range ending at 4 GB: nothing above it to leave out",
       {{0xFFFFF000, 0x1000}, {0x200000, 0x1000}},
       {0xFFFFF000, 0x1000 + 0x201000}},
      {"the whole ring", {{0, 1ull << 32}}, {0, 1ull << 32}},
  };
  for (const ArcCase &C : Cases) {
    PhysicalArc Arc = host::ArcHolding(C.Ranges);
    EXPECT_EQ(Arc.Base, C.Expected.Base) << C.Name;
    EXPECT_EQ(Arc.Length, C.Expected.Length) << C.Name;
  }
}

host::MachineConfig HighMemory() {
  host::MachineConfig Config;
  Config.Core.MemoryBase = 0xEEEFF000;
  Config.Core.MemoryTop = 0xFEEFF000;
  return Config;
}

// RAM next to 4 GB: a word read from the last byte runs on to page 0 (never
// RAM) and faults; an address in the gap the machine leaves out has no
// pointer at all.
TEST(PhysicalMemoryArc, RunPastTheTopFaultsOnPageZeroAndTheGapIsUnmapped) {
  host::Machine M(HighMemory());
  M.Memory.DeclareRam(0xFFFFF000, kPageSize);
  EXPECT_DEATH((void)*reinterpret_cast<volatile uint16_t *>(AddressToPointer<UINT8>(0xFFFFFFFF)), "");
  if (host::kMapsWholeRing) return;  // the gap is mapped, inaccessible (below)
  EXPECT_EQ(M.Memory.Pointer(0xFFFFFFFF) + 1, M.Memory.Pointer(0)) << "the arc goes on through 4 GB";
  EXPECT_FALSE(M.Memory.IsMapped(0x80000000));
  EXPECT_DEATH((void)AddressToPointer<UINT8>(0x80000000), "outside the ranges this machine maps");
  EXPECT_DEATH(M.Memory.DeclareRam(0x80000000, kPageSize), "outside the ranges this machine maps");
}

// A 64-bit process maps the whole ring: every address that is not RAM,
// the gap between the machine's ranges included, faults rather than
// reaching host memory.
TEST(PhysicalMemoryRing, EveryAddressThatIsNotRamFaults) {
  if (!host::kMapsWholeRing) GTEST_SKIP() << "an i386 process maps only an arc of the ring";
  host::Machine M;
  for (uint32_t Address : {0x80000000u, 0xC0000000u, 0xFEEFFFFFu, 0xFEF10000u, 0xFEF60000u, 0xFFFFFFFFu}) {
    EXPECT_TRUE(M.Memory.IsMapped(Address)) << std::hex << Address;
    EXPECT_FALSE(M.Memory.IsRam(Address, 1)) << std::hex << Address;
    EXPECT_DEATH((void)*AddressToPointer<volatile UINT8>(Address), "") << std::hex << Address;
  }
  // RAM beyond the default ranges can be declared anywhere in the ring.
  M.Memory.DeclareRam(0xC0000000, kPageSize);
  *AddressToPointer<UINT8>(0xC0000FFF) = 0xA5;
  EXPECT_EQ(M.Memory.Read(0xC0000FFF, 1), std::vector<uint8_t>{0xA5});
}

// The space on either side of what the machine maps is inaccessible for
// the guard's whole size (4 GiB in a 64-bit process, where any 32-bit
// offset from a pointer into the ring stays in it; 64 KiB in an arc), so
// an overrun past the ends meets no host data.
TEST(PhysicalMemoryRing, GuardsFaultForTheirWholeSize) {
  EXPECT_GE(host::kGuardSize, 0x10000u);
  for (const host::MachineConfig &Config : {host::MachineConfig{}, HighMemory()}) {
    host::Machine M(Config);
    std::byte *First = M.Memory.Pointer(M.Memory.Mapped().Base);
    std::byte *End = First + M.Memory.Mapped().Length;
    for (std::byte *Stray : {First - 1, First - host::kGuardSize, End, End + host::kGuardSize - 1}) {
      EXPECT_FALSE(M.Memory.Contains(Stray));
      EXPECT_DEATH((void)*reinterpret_cast<volatile uint8_t *>(Stray), "");
    }
  }
}

// Page 0 is never RAM: a run past 4 GB wraps to it and must fault, so
// neither the memory, nor a buffer placed by the core, nor a core area
// configured there may make it RAM.
TEST(PhysicalMemoryRing, PageZeroIsNeverRam) {
  {
    host::Machine M;
    EXPECT_DEATH(M.Memory.DeclareRam(0, kPageSize), "page 0 is never RAM");
    EXPECT_DEATH(M.Memory.DeclareRam(0xFFF, 2), "page 0 is never RAM");
    EXPECT_DEATH(M.Core.PlaceBuffer(0x10, 0u), "page 0 is never RAM");
    EXPECT_DEATH(M.Core.PlaceBuffer(0x10, 0xFF0u), "page 0 is never RAM");
    M.Memory.DeclareRam(kPageSize, kPageSize);  // the page after it is as any other
    EXPECT_FALSE(M.Memory.IsRam(0, 1));
  }
  host::MachineConfig AtZero;
  AtZero.Core.HobAreaBase = 0;
  EXPECT_DEATH(host::Machine{AtZero}, "an area lies on page 0, which is never RAM");
}

// The address space is reserved once and lent to each machine in turn, and
// what one machine wrote is gone for the next.
TEST(PhysicalMemoryArc, NextMachineGetsTheSameSpaceEmpty) {
  std::byte *First = nullptr;
  {
    host::Machine M;
    M.Memory.DeclareRam(0x30000000, kPageSize);
    *AddressToPointer<UINT8>(0x30000000) = 0xA5;
    First = M.Memory.Pointer(0x30000000);
  }
  host::Machine M;
  EXPECT_EQ(M.Memory.Pointer(0x30000000), First);
  EXPECT_FALSE(M.Memory.IsRam(0x30000000, 1));
  M.Memory.DeclareRam(0x30000000, kPageSize);
  EXPECT_EQ(*AddressToPointer<UINT8>(0x30000000), 0);
}

}  // namespace
