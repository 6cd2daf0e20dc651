// The scratch area: FindScratchMemory's choice below the lowest memory
// allocation above 0x680000, used by the conversion only when it lies in
// the free memory of the PHIT HOB and overlaps neither the image nor the
// capsule being written; otherwise 0x680 pages of boot-services data are
// allocated, and without them the conversion fails and writes nothing.
#include "ScratchArea.h"

#include <gtest/gtest.h>

#include <functional>

#include "layout/ConversionRig.h"
#include "layout/LayoutTest.h"

namespace layouttest {
namespace {

TEST(ScratchArea, FindScratchMemory_BelowTheLowestAllocationAboveTheLayoutImageSize) {
  struct Case {
    std::vector<uint64_t> Bases;
    uint32_t Scratch;
  };
  const std::vector<Case> Cases = {
      {{0x7A000000, 0x79F00000, 0x500000, 0x100000000}, 0x79880000},
      {{0x680000}, 0},
      {{}, 0},
      {{0x680001}, 1},
      {{0xFFFFFFFF}, 0},
      {{0x1FFFFF000, 0xFFFFF000, 0xFFFFFFFF}, 0xFF97F000},
  };
  for (const Case &C : Cases) {
    host::Machine M;
    for (uint64_t Base : C.Bases) {
      M.Core.AddMemoryAllocationHob(Base, 0x1000, EfiBootServicesData);
    }
    EXPECT_EQ(FindScratchMemory(), C.Scratch) << ::testing::PrintToString(C.Bases);
  }
}

TEST(ScratchArea, Convert_ScratchBelowTheCapsuleAtTheWorkedAddresses) {
  ConversionRig R(ib::DefaultSampleImage(), true);
  R.PlaceCapsule(0x7A000000, 0x20);
  for (uint64_t Base : {0x7A000000ull, 0x79F00000ull, 0x500000ull, 0x100000000ull}) {
    R.M.Core.AddMemoryAllocationHob(Base, 0x10000, EfiBootServicesData);
  }
  ExpectedLayout Expected = ExpectLayout(R.Sample, R.Built, R.Scribble(0x79880000, LAYOUT_IMAGE_SIZE));
  ASSERT_EQ(R.Convert(), EFI_SUCCESS);
  EXPECT_TRUE(R.AllocatePagesCalls().empty());
  EXPECT_EQ(Difference(Expected.Assembled, R.M.Memory.Read(0x79880000, LAYOUT_IMAGE_SIZE)), "");
  // The layout image at 0x7A000020, the flash image from 0x7A680020 to
  // 0x7B68001F, and nothing after it.
  EXPECT_EQ(R.ConvertedDifference(Expected), "");
  EXPECT_EQ(Difference(R.Built.Bytes, R.M.Memory.Read(0x7A680020, FLASH_IMAGE_SIZE)), "");
  EXPECT_EQ(Difference(std::vector<uint8_t>(0xFE0, 0), R.M.Memory.Read(0x7B680020, 0xFE0)), "");
}

// Each scenario names an allocation whose 0x680000 bytes below must not be
// used; the conversion allocates its scratch area instead, whose pages
// start out zero.
struct Refused {
  const char *What;
  std::optional<uint32_t> ImageAt;
  std::optional<uint32_t> CapsuleAt;      // placed there, without a HOB; else allocated with one
  std::vector<uint64_t> Allocations;      // further memory-allocation HOBs
  std::optional<uint32_t> FreeMemoryTop = std::nullopt;  // the PHIT's, lowered
};

const std::vector<Refused> RefusedScratch = {
    {"crossing the free memory's bottom: below permanent memory, over the HOB list", 0x40000000, std::nullopt,
     {0x780000}},
    {"crossing the free memory's top", std::nullopt, 0x50000000, {0x48100000}, 0x48000000},
    {"over the flash image, in free memory", 0x40000000, std::nullopt, {0x40100000}},
    {"over the capsule's start", std::nullopt, 0x50000000, {0x50400000}},
    {"over the capsule's end", std::nullopt, 0x50000000, {0x51C00000}},
    {"a single allocation at exactly 0x680000", std::nullopt, 0x50000000, {0x680000}},
    {"no memory-allocation HOBs", std::nullopt, 0x50000000, {}},
};

void Prepare(ConversionRig &R, const Refused &C) {
  if (C.CapsuleAt) {
    R.PlaceCapsule(*C.CapsuleAt);
  } else {
    R.AllocateCapsule();
  }
  for (uint64_t Base : C.Allocations) {
    R.M.Core.AddMemoryAllocationHob(Base, 0x1000, EfiBootServicesData);
  }
  if (C.FreeMemoryTop) {
    R.M.Core.Phit().EfiFreeMemoryTop = *C.FreeMemoryTop;
  }
}

TEST(ScratchArea, Convert_ScratchNotFreeOrOverlappingIsAllocatedInstead) {
  for (const Refused &C : RefusedScratch) {
    ConversionRig R(ib::DefaultSampleImage(), true, C.ImageAt);
    Prepare(R, C);
    ExpectedLayout Expected = ExpectLayout(R.Sample, R.Built, std::vector<uint8_t>(LAYOUT_IMAGE_SIZE, 0));
    EXPECT_EQ(R.Convert(), EFI_SUCCESS) << C.What;
    EXPECT_EQ(R.AllocatePagesCalls(), (std::vector<std::vector<uint64_t>>{{EfiBootServicesData, 0x680}})) << C.What;
    EXPECT_EQ(Difference(Expected.Assembled, R.M.Memory.Read(R.LastAllocation(), LAYOUT_IMAGE_SIZE)), "")
        << C.What;
    EXPECT_EQ(R.ConvertedDifference(Expected), "") << C.What;
    EXPECT_EQ(Difference(R.Built.Bytes, R.M.Memory.Read(R.Image, FLASH_IMAGE_SIZE)), "") << C.What;
  }
}

TEST(ScratchArea, Convert_NoScratchAreaToBeHadFailsAndWritesNothing) {
  for (const Refused &C : RefusedScratch) {
    ConversionRig R(ib::DefaultSampleImage(), true, C.ImageAt);
    Prepare(R, C);
    R.M.Core.FailCall(host::Service::AllocatePages, 1);
    EXPECT_EQ(R.Convert(), EFI_OUT_OF_RESOURCES) << C.What;
    EXPECT_EQ(R.UntouchedDifference(), "") << C.What;
    EXPECT_TRUE(R.ComponentTablePublished()) << C.What;
  }
}

}  // namespace
}  // namespace layouttest
