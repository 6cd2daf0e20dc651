// SPDX-License-Identifier: BSD-2-Clause-Patent
// The heaviest inputs that the worst-input benchmark converts, each held to
// what makes it heavy: the bytes its areas' plans copy, the size of its
// component table, what its conversion leaves. Each is converted step by
// step, so that the plans can be read between the search and the assembly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "BlockScan.h"
#include "ConvertFlashImage.h"
#include "Guids.h"
#include "HeaderBlock.h"
#include "HeaderBlockSearch.h"
#include "LayoutImage.h"
#include "WorstImages.h"
#include "layout/ConversionRig.h"
#include "layout/LayoutTest.h"

namespace layouttest {
namespace {

struct Converted {
  EFI_STATUS Status = EFI_SUCCESS;
  uint64_t PlannedBytes = 0;  // what the areas' plans copy, all areas
  CONVERSION Run{};
};

// Runs the steps up to the ROM layout search, adds up the copies the
// assembly will make, then runs the rest.
Converted ConvertStepwise(ConversionRig &R) {
  Converted C;
  C.Run.Image = R.Image;
  C.Run.Body = R.Body();
  for (UINT32 Step = ConversionStepComponentTable; Step <= ConversionStepRomLayoutSearch; Step++) {
    C.Status = RunConversionStep(&C.Run, Step);
    if (EFI_ERROR(C.Status)) return C;
  }
  LAYOUT_WALK Walk = {C.Run.Image, C.Run.Table, C.Run.Areas, C.Run.AreaCount, NULL};
  for (UINT32 Index = 0; Index < C.Run.AreaCount; Index++) {
    LAYOUT_AREA_PLAN Plan;
    PlanLayoutArea(&Walk, Index, &Plan);
    for (UINT32 Each = 0; Each < Plan.CopyCount; Each++) {
      if (Plan.Copies[Each].Fate == LayoutCopyMade) C.PlannedBytes += Plan.Copies[Each].Length;
    }
  }
  C.Status = RunConversionStep(&C.Run, ConversionStepAssembly);
  if (!EFI_ERROR(C.Status)) RunConversionStep(&C.Run, ConversionStepHeaderBlock);
  return C;
}

TEST(WorstInput, ObbCopies_EachOfTheirAreasGetsTheObbAndTheExtObb) {
  const ib::WorstImage W = ib::ObbCopiesImage();
  ConversionRig R(W.Image, W.FullFlashImagePpi);
  R.AllocateCapsule();
  ExpectedLayout Expected = ExpectLayout(R.Sample, R.Built, R.ScribbleBody());
  Converted C = ConvertStepwise(R);
  ASSERT_EQ(C.Status, EFI_SUCCESS);
  EXPECT_EQ(C.Run.AreaCount, 255u);
  EXPECT_GE(C.PlannedBytes, 245ull * 0x4AB000);
  EXPECT_EQ(R.ConvertedDifference(Expected), "");
}

// Every IBB area's copies land at offset 0: the tail first, then the first
// volume, which is what the layout image holds at the end.
TEST(WorstInput, SplitIbbCopies_ThirteenMegabytesPerArea) {
  const ib::WorstImage W = ib::SplitIbbCopiesImage();
  ConversionRig R(W.Image, W.FullFlashImagePpi);
  R.AllocateCapsule();
  const ib::PlacedComponent &Ibb = *R.Built.Map.Component("IBB", 0);
  ASSERT_EQ(Ibb.Length, 2 * LAYOUT_IMAGE_SIZE);
  Converted C = ConvertStepwise(R);
  ASSERT_EQ(C.Status, EFI_SUCCESS);
  EXPECT_EQ(C.Run.AreaCount, 255u);
  EXPECT_EQ(C.PlannedBytes, 254ull * 2 * LAYOUT_IMAGE_SIZE);
  // The search walked down from the IBB's end to the file near its start.
  EXPECT_LT(C.Run.Areas - R.Image, Ibb.FlashOffset + 0x1000);
  const auto First = R.Built.Bytes.begin() + Ibb.FlashOffset;
  const std::vector<uint8_t> Volume(First, First + LAYOUT_IMAGE_SIZE);
  EXPECT_EQ(Difference(Volume, R.M.Memory.Read(R.Body(), LAYOUT_IMAGE_SIZE)), "");
  EXPECT_EQ(Difference(R.Built.Bytes, R.M.Memory.Read(R.Body() + LAYOUT_IMAGE_SIZE, FLASH_IMAGE_SIZE)), "");
}

// The table is as large as its HOB may be, published sorted by flash offset;
// no area has a component, so the layout image keeps what it held.
TEST(WorstInput, LargestTable_IsSortedWholeAndSearchedByEveryArea) {
  const ib::WorstImage W = ib::LargestTableImage();
  ConversionRig R(W.Image, W.FullFlashImagePpi);
  R.AllocateCapsule();
  const std::vector<uint8_t> Before = R.ScribbleBody();
  Converted C = ConvertStepwise(R);
  ASSERT_EQ(C.Status, EFI_SUCCESS);
  EXPECT_EQ(C.Run.AreaCount, 255u);
  EXPECT_EQ(C.PlannedBytes, 0u);
  ASSERT_EQ(C.Run.Table->Count, ib::MaxComponents);
  const COMPONENT_ENTRY *Entries = ComponentEntries(C.Run.Table);
  EXPECT_TRUE(std::is_sorted(Entries, Entries + C.Run.Table->Count,
                             [](const COMPONENT_ENTRY &A, const COMPONENT_ENTRY &B) {
                               return A.FlashOffset < B.FlashOffset;
                             }));
  EXPECT_STREQ(Entries[C.Run.Table->Count - 1].Name, "ExtOBB");
  EXPECT_EQ(Difference(Before, R.M.Memory.Read(R.Body(), LAYOUT_IMAGE_SIZE)), "");
}

// The name-dense inputs: the conversion succeeds, and every block of the
// dense stretch that the ROM layout search sweeps may hold the name, by
// either sweep, so the search tests its candidates one by one there.
TEST(WorstInput, DenseRomLayoutName_EveryBlockOfTheDenseStretchMayHoldTheName) {
  const ib::WorstImage W = ib::DenseRomLayoutNameImage();
  ConversionRig R(W.Image, W.FullFlashImagePpi);
  R.AllocateCapsule();
  const ib::PlacedComponent &Ibb = *R.Built.Map.Component("IBB", 0);
  Converted C = ConvertStepwise(R);
  ASSERT_EQ(C.Status, EFI_SUCCESS);
  EXPECT_LT(C.Run.Areas - R.Image, Ibb.FlashOffset + 0x1000);
  const uint8_t *Region = R.Built.Bytes.data() + Ibb.FlashOffset;
  uint32_t Blocks = 0, Flagged = 0;
  for (uint32_t Offset = Ibb.Length - 0x3C; Offset - 60 >= LAYOUT_IMAGE_SIZE; Offset -= SCAN_BLOCK_SIZE, Blocks++) {
    const bool Vector = VECTOR_SWEEP::DwordsMayHold(Region + Offset - 60, RomLayoutFileGuid.Data1);
    const bool Dword = DWORD_SWEEP::DwordsMayHold(Region + Offset - 60, RomLayoutFileGuid.Data1);
    Flagged += Vector && Dword ? 1 : 0;
  }
  EXPECT_EQ(Blocks, LAYOUT_IMAGE_SIZE / SCAN_BLOCK_SIZE - 1);
  EXPECT_EQ(Flagged, Blocks);
}

// The header-block inputs convert without a header-block file. The first
// has the name's first two bytes every 64 bytes, as a search that tests the
// first bytes would meet them; the second is the sampled search's own
// worst: in every span of 16 positions of its stretch, the sample lets the
// search through to two positions, and each holds the name's first dword.
TEST(WorstInput, DenseHeaderBlockNames_ConvertWithoutAFile_TheSamplesLetTwoPositionsThroughEverySpan) {
  const std::pair<ib::WorstImage, bool> Inputs[] = {{ib::DenseHeaderBlockNameImage(), false},
                                                    {ib::DenseHeaderBlockSamplesImage(), true}};
  for (const auto &[W, Sampled] : Inputs) {
    ConversionRig R(W.Image, W.FullFlashImagePpi);
    R.AllocateCapsule();
    Converted C = ConvertStepwise(R);
    ASSERT_EQ(C.Status, EFI_SUCCESS) << W.Name;
    HEADER_BLOCK_PLACE Place{};
    LocateHeaderBlock(R.Image, R.Body(), &Place);
    EXPECT_EQ(Place.FileOffset, LAYOUT_IMAGE_SIZE) << W.Name;
    if (!Sampled) {
      continue;
    }
    const std::vector<uint8_t> Layout = R.M.Memory.Read(R.Body(), LAYOUT_IMAGE_SIZE + HEADER_BLOCK_SPAN);
    uint32_t Heavy = 0;
    for (uint32_t Span = 0; Span < LAYOUT_IMAGE_SIZE; Span += HEADER_BLOCK_SPAN) {
      uint32_t Places = HeaderBlockPlaces.Of[Layout[Span + HEADER_BLOCK_SAMPLE]];
      uint32_t Tested = 0;
      for (uint32_t Place = 0; Place < HEADER_BLOCK_SPAN; Place++) {
        uint32_t Dword = 0;
        std::memcpy(&Dword, &Layout[Span + HEADER_BLOCK_SAMPLE - Place], sizeof(Dword));
        Tested += (Places >> Place & 1) != 0 && Dword == HeaderBlockFileGuid.Data1 ? 1 : 0;
      }
      Heavy += Tested == 2 ? 1 : 0;
    }
    // All but the volume's header, the ROM layout file and the raw file's own headers.
    EXPECT_GE(Heavy, (LAYOUT_IMAGE_SIZE - 0x10000) / HEADER_BLOCK_SPAN - 1);
  }
}

}  // namespace
}  // namespace layouttest
