// SPDX-License-Identifier: BSD-2-Clause-Patent
// Placing the header block: where the flash descriptor's BIOS region word
// puts it in the image, the first position of the layout image that carries
// the header-block file's GUID, the section tests, and blocks or section
// data that would not lie inside the image or the layout image, and the
// place and fate LocateHeaderBlock gives for them. The body is a whole
// combined body of noise; each case checks all of it.
#include "HeaderBlock.h"

#include <cstring>
#include <optional>
#include <utility>

#include "Guids.h"
#include "ImageBuilder.h"
#include "layout/LayoutTest.h"

namespace layouttest {
namespace {

const std::vector<uint8_t> HeaderFile = FileBytes(ib::HeaderBlockFile());
constexpr uint32_t SectionData = 0x2C;

class HeaderBlockTest : public LayoutTest {
 protected:
  void SetUp() override {
    PlaceImage(ib::FlashImageDescription{});
    Body = M.Core.PlaceBuffer(COMBINED_BODY_SIZE);
  }

  // Writes the image and a body of noise with these pieces, transfers, and
  // checks the status and the whole body: the block's bytes at DataAt, the
  // body as it was everywhere else.
  void Check(const std::string &What, const ib::FlashImageDescription &Image,
             const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &Pieces, std::optional<uint32_t> DataAt,
             std::optional<uint32_t> BlockAt, UINT32 Fate = HeaderBlockPlaced) {
    Built = ib::BuildFlashImage(Image);
    M.Memory.Write(ImageStart, Built.Bytes);
    std::vector<uint8_t> Before = BodyNoise;
    for (const auto &[Offset, Bytes] : Pieces) {
      std::copy(Bytes.begin(), Bytes.end(), Before.begin() + Offset);
    }
    M.Memory.Write(Body, Before);
    HEADER_BLOCK_PLACE Place{};
    EXPECT_EQ(LocateHeaderBlock(ImageStart, Body, &Place), Fate) << What;
    EXPECT_EQ(Place.Fate, Fate) << What;
    if (DataAt) {
      EXPECT_EQ(Place.FileOffset + HEADER_BLOCK_DATA_OFFSET, *DataAt) << What;
      EXPECT_EQ(Place.Block, ImageStart + *BlockAt) << What;
    }
    EXPECT_EQ(Difference(Before, View(Body, COMBINED_BODY_SIZE)), "") << What << ": located, nothing copied";
    EXPECT_EQ(TransferHeaderBlock(ImageStart, Body), DataAt ? EFI_SUCCESS : EFI_NOT_FOUND) << What;
    std::vector<uint8_t> Expected = Before;
    if (DataAt) {
      std::copy_n(Built.Bytes.begin() + *BlockAt, 0x1000, Expected.begin() + *DataAt);
    }
    EXPECT_EQ(Difference(Expected, View(Body, COMBINED_BODY_SIZE)), "") << What;
  }

  uint32_t Body = 0;
  const std::vector<uint8_t> BodyNoise = Noise(COMBINED_BODY_SIZE, 5);
};

ib::FlashImageDescription WithBlock(std::optional<ib::FlashDescriptorDescription> Descriptor, uint32_t BlockAt,
                                    std::vector<uint8_t> Block = ib::HeaderBlockBytes(7)) {
  ib::FlashImageDescription D;
  D.Descriptor = Descriptor;
  D.HeaderBlock = ib::HeaderBlockDescription{std::move(Block), BlockAt};
  return D;
}

ib::FlashDescriptorDescription Word(uint32_t BiosRegionWord, uint32_t Signature = ib::FlashDescriptorSignature) {
  return {Signature, BiosRegionWord};
}

// The block is read from the image argument: the flash image part of the
// body holds noise, so a block taken from there would not pass.
TEST_F(HeaderBlockTest, TransferHeaderBlock_PlaceByTheDescriptorsBiosRegionWord) {
  struct Case {
    const char *What;
    std::optional<ib::FlashDescriptorDescription> Descriptor;
    uint32_t BlockAt;
  };
  const std::vector<Case> Cases = {
      {"0x0FFF0000", Word(0x0FFF0000), 0x7FF000},
      {"0x0FFF0001", Word(0x0FFF0001), 0x7FF800},
      {"0x07FF0000", Word(0x07FF0000), 0x3FF000},
      {"0x0FFF0003", Word(0x0FFF0003), 0x800800},
      {"no descriptor", std::nullopt, 0x3FF000},
      {"a signature one off is no descriptor", Word(0x0FFF0000, ib::FlashDescriptorSignature + 1), 0x3FF000},
      {"an end at the image's end: its last 4 KB", Word(0x10000FFF), 0xFFF000},
  };
  const uint32_t Q = 0x52C123;
  for (const Case &C : Cases) {
    Check(C.What, WithBlock(C.Descriptor, C.BlockAt), {{Q, HeaderFile}}, Q + SectionData, C.BlockAt);
  }
}

TEST_F(HeaderBlockTest, TransferHeaderBlock_BlocksOutsideTheImageOrWithoutTheGuidAreNotCopied) {
  const uint32_t Q = 0x52C123;
  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> File = {{Q, HeaderFile}};
  // The image ends against a guard page, so a block read past it would fault.
  Check("word 0: end 0x800, the block would begin before the image", WithBlock(Word(0), 0x87F000), File,
        std::nullopt, std::nullopt, HeaderBlockOutsideImage);
  ib::FlashImageDescription Crossing = WithBlock(Word(0x10020FFF), 0x87F000);
  Crossing.Extra = {{0xFFF800, GuidBytes(LayoutCapsuleGuid)}};
  Check("an end 0x800 past the image: the block would cross its end", Crossing, File, std::nullopt, std::nullopt,
        HeaderBlockOutsideImage);
  Check("0xFFFF0000: an end far past the image", WithBlock(Word(0xFFFF0000), 0x87F000), File, std::nullopt,
        std::nullopt, HeaderBlockOutsideImage);
  Check("a block that does not begin with LayoutCapsuleGuid",
        WithBlock(Word(0x0FFF0100), 0x87F000, Altered(ib::HeaderBlockBytes(7), 3, 0x00)), File, std::nullopt,
        std::nullopt, HeaderBlockNoCapsuleGuid);
}

// The section's data must end within the layout image: a file whose 4 KB
// of data end exactly at its end takes the block, one a byte further on
// does not. And a body whose searched bytes would run past 4 GB is not
// searched at all (its wrapped addresses are page 0 on).
TEST_F(HeaderBlockTest, TransferHeaderBlock_SectionDataUpToTheLayoutImagesEnd) {
  const uint32_t Last = LAYOUT_IMAGE_SIZE - HEADER_BLOCK_SIZE - SectionData;
  Check("the data ending at the layout image's end", WithBlock(std::nullopt, 0x3FF000), {{Last, HeaderFile}},
        Last + SectionData, 0x3FF000);
  Check("the data a byte past it", WithBlock(std::nullopt, 0x3FF000), {{Last + 1, HeaderFile}}, std::nullopt,
        std::nullopt, HeaderBlockNoRoom);
  HEADER_BLOCK_PLACE Place{};
  EXPECT_EQ(LocateHeaderBlock(ImageStart, 0xFFFFF000, &Place), HeaderBlockNoFile);
  EXPECT_EQ(Place.FileOffset, LAYOUT_IMAGE_SIZE);
  EXPECT_EQ(TransferHeaderBlock(ImageStart, 0xFFFFF000), EFI_NOT_FOUND);
}

TEST_F(HeaderBlockTest, TransferHeaderBlock_TheFirstPositionWithTheFileGuidDecides) {
  const ib::FlashImageDescription Image = WithBlock(Word(0x0FFF0100), 0x87F000);
  const uint32_t End = LAYOUT_IMAGE_SIZE;
  struct Case {
    const char *What;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Pieces;
    std::optional<uint32_t> DataAt;
    UINT32 Fate = HeaderBlockPlaced;
  };
  const std::vector<uint8_t> NearMiss = {0xAD, 0x94, 0x4D, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<Case> Cases = {
      {"the GUID alone, no file header, before the real file: nothing copied",
       {{0x1000, GuidBytes(HeaderBlockFileGuid)}, {0x2000, HeaderFile}},
       std::nullopt,
       HeaderBlockBadSectionType},
      {"the GUID's first dword alone does not stop the search", {{0x1000, NearMiss}, {0x2000, HeaderFile}},
       0x2000 + SectionData},
      {"section Type 0x19", {{0x2000, Altered(HeaderFile, 0x1B, 0x19)}}, std::nullopt, HeaderBlockBadSectionType},
      {"a section GUID other than HeaderBlockSectionGuid",
       {{0x2000, Altered(HeaderFile, 0x2B, 0x00)}},
       std::nullopt,
       HeaderBlockBadSectionGuid},
      {"no file in the layout image; the flash image part of the body is not searched",
       {{End, HeaderFile}},
       std::nullopt,
       HeaderBlockNoFile},
      {"the last position whose section data fits: it ends at the layout image's end",
       {{End - 0x102C, HeaderFile}},
       End - 0x1000},
      {"one byte further: the data would run past the layout image",
       {{End - 0x102B, HeaderFile}},
       std::nullopt,
       HeaderBlockNoRoom},
  };
  for (const Case &C : Cases) {
    Check(C.What, Image, C.Pieces, C.DataAt, 0x87F000, C.Fate);
  }
}

}  // namespace
}  // namespace layouttest
