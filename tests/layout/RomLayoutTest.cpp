// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ROM layout locator: candidates from the region's end down in steps of
// 4 (offset 0 never), so only one residue modulo 4 is ever examined; the
// four tests at a candidate; what is handed out; and the layouts refused
// because their records would not lie inside the region.
#include "RomLayout.h"

#include <cstring>
#include <utility>

#include "Guids.h"
#include "layout/LayoutTest.h"

namespace layouttest {
namespace {

constexpr uint32_t Untouched = 0xA5A5A5A5;

// The ROM layout file of Count areas, as the builder writes it, with
// EntrySize and EntryCount as given (the records are Count × 40 bytes).
std::vector<uint8_t> LayoutFile(uint32_t Count, uint32_t EntrySize = 40,
                                std::optional<uint32_t> EntryCount = std::nullopt) {
  std::vector<ib::RomAreaDescription> Areas;
  for (uint32_t I = 0; I < Count; I++) {
    Areas.push_back(Area(0xFF980000 + I * 0x1000, I * 0x1000, 0x1000));
  }
  std::vector<uint8_t> File = FileBytes(ib::RomLayoutFile(Areas));
  std::memcpy(File.data() + 0x34, &EntrySize, 4);
  uint32_t Stated = EntryCount.value_or(Count);
  std::memcpy(File.data() + 0x38, &Stated, 4);
  return File;
}

struct RegionCase {
  const char *What;
  uint32_t Length;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Files;  // at offsets from the region's start
  EFI_STATUS Status;
  uint32_t AreasOffset = 0;  // from the region's start
  uint32_t EntrySize = 40;
  uint32_t TotalSize = 0;
  uint32_t After = 0;  // readable bytes after the region, which otherwise ends against a guard page
};

class RomLayoutTest : public LayoutTest {
 protected:
  uint32_t PlaceRegion(const RegionCase &C) {
    std::vector<uint8_t> Bytes(C.Length + C.After, 0xFF);
    for (const auto &[Offset, File] : C.Files) {
      std::copy(File.begin(), File.end(), Bytes.begin() + Offset);
    }
    return M.Core.PlaceBuffer(Bytes);
  }

  void Check(const RegionCase &C) {
    uint32_t Start = PlaceRegion(C);
    uint32_t Areas = Untouched, EntrySize = Untouched, TotalSize = Untouched;
    EXPECT_EQ(FindRomLayout(Start, C.Length, &Areas, &EntrySize, &TotalSize), C.Status) << C.What;
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Areas, Start + C.AreasOffset) << C.What;
      EXPECT_EQ(EntrySize, C.EntrySize) << C.What;
      EXPECT_EQ(TotalSize, C.TotalSize) << C.What;
    } else {
      EXPECT_EQ(Areas, Untouched) << C.What;
      EXPECT_EQ(EntrySize, Untouched) << C.What;
      EXPECT_EQ(TotalSize, Untouched) << C.What;
    }
  }
};

TEST_F(RomLayoutTest, FindRomLayout_SearchOrderAndResidue) {
  const std::vector<RegionCase> Cases = {
      {"0x1000 bytes, file at 0xFC4, the first candidate: records begin at the region's end",
       0x1000, {{0xFC4, LayoutFile(0)}}, EFI_SUCCESS, 0x1000, 40, 0},
      {"a file at offset 0 is never examined", 0x1000, {{0, LayoutFile(1)}}, EFI_NOT_FOUND},
      {"offset 4 is the last candidate", 0x1000, {{4, LayoutFile(1)}}, EFI_SUCCESS, 0x40, 40, 40},
      {"0x1002 bytes: files at 0xFC4 and 0x100 lie off the candidates", 0x1002,
       {{0xFC4, LayoutFile(0)}, {0x100, LayoutFile(1)}}, EFI_NOT_FOUND},
      {"0x1002 bytes: a file at 0xFC2 is found", 0x1002, {{0xFC2, LayoutFile(0)}}, EFI_SUCCESS, 0xFFE, 40, 0},
      {"0x1002 bytes: a file at 2, the last candidate, is found", 0x1002, {{2, LayoutFile(1)}}, EFI_SUCCESS,
       0x3E, 40, 40},
      {"0x3D bytes: offset 1 is the only candidate", 0x3D, {{1, LayoutFile(0)}}, EFI_SUCCESS, 0x3D, 40, 0},
      {"of two files the one nearer the end is taken", 0x1000,
       {{0x100, LayoutFile(3)}, {0x800, LayoutFile(12)}}, EFI_SUCCESS, 0x83C, 40, 480},
      {"both GUIDs right but no \"ROML\": passed over", 0x1000,
       {{0x100, LayoutFile(2)}, {0x800, Altered(LayoutFile(1), 0x2C, 'X')}}, EFI_SUCCESS, 0x13C, 40, 80},
      {"a wrong section GUID: passed over", 0x1000,
       {{0x100, LayoutFile(2)}, {0x800, Altered(LayoutFile(1), 0x2B, 0x00)}}, EFI_SUCCESS, 0x13C, 40, 80},
      {"the file GUID's first dword alone does not do", 0x1000,
       {{0x100, LayoutFile(2)}, {0x800, Altered(LayoutFile(1), 0x0F, 0x00)}}, EFI_SUCCESS, 0x13C, 40, 80},
      {"the section Type byte is not looked at", 0x1000, {{0x100, Altered(LayoutFile(2), 0x1B, 0x19)}},
       EFI_SUCCESS, 0x13C, 40, 80},
  };
  for (const RegionCase &C : Cases) {
    Check(C);
  }
}

TEST_F(RomLayoutTest, FindRomLayout_SizesHandedOutAndLayoutsRefused) {
  const std::vector<RegionCase> Cases = {
      {"EntrySize 40, EntryCount 12: total 480", 0x1000, {{0x100, LayoutFile(12)}}, EFI_SUCCESS, 0x13C, 40, 480},
      {"the total is the low 32 bits of EntryCount x EntrySize", 0x1000,
       {{0x100, LayoutFile(12, 0x60000000)}}, EFI_SUCCESS, 0x13C, 0x60000000, 0x80000000},
      {"records ending exactly at the region's end", 0x1000, {{0xE34, LayoutFile(10)}}, EFI_SUCCESS, 0xE70, 40,
       400},
      // Refused: the records are read in place at 40 bytes each and must lie
      // in the region, whatever EntrySize says.
      {"the last record running 4 bytes past the region's end", 0xFFC, {{0xE34, LayoutFile(10)}},
       EFI_INVALID_PARAMETER, 0, 40, 0, 4},
      {"a record beyond the region's end, from the first candidate", 0x1000, {{0xFC4, LayoutFile(1)}},
       EFI_INVALID_PARAMETER, 0, 40, 0, 40},
      {"EntryCount 0x08000000 at 40 bytes each", 0x1000, {{0x100, LayoutFile(1, 40, 0x08000000)}},
       EFI_INVALID_PARAMETER},
      {"EntryCount whose x 40 wraps to a small value", 0x1000, {{0x100, LayoutFile(1, 40, 0x0CCCCCCD)}},
       EFI_INVALID_PARAMETER},
      {"EntrySize 0", 0x1000, {{0x100, LayoutFile(2, 0)}}, EFI_INVALID_PARAMETER},
  };
  for (const RegionCase &C : Cases) {
    Check(C);
  }
}

TEST_F(RomLayoutTest, FindRomLayout_OutputsThatMayBeNullAndBadArguments) {
  uint32_t Start = PlaceRegion({"", 0x1000, {{0x100, LayoutFile(12)}}, EFI_SUCCESS});
  uint32_t Areas = Untouched;
  EXPECT_EQ(FindRomLayout(Start, 0x1000, &Areas, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Areas, Start + 0x13C);

  // Bad arguments and a region too short for any candidate read nothing:
  // the region lies where nothing is RAM, so a read would fault.
  const uint32_t Nowhere = 0xF0000000;
  ASSERT_FALSE(M.Memory.IsRam(Nowhere, 0x1000));
  struct Bad {
    uint32_t Start, Length;
    bool NullAreas;
    EFI_STATUS Status;
  };
  for (const Bad &B : {Bad{0, 0x1000, false, EFI_INVALID_PARAMETER}, Bad{Nowhere, 0, false, EFI_INVALID_PARAMETER},
                       Bad{Nowhere, 0x1000, true, EFI_INVALID_PARAMETER}, Bad{Nowhere, 0x3C, false, EFI_NOT_FOUND}}) {
    uint32_t Out = Untouched, EntrySize = Untouched, TotalSize = Untouched;
    EXPECT_EQ(FindRomLayout(B.Start, B.Length, B.NullAreas ? nullptr : &Out, &EntrySize, &TotalSize), B.Status)
        << "start 0x" << std::hex << B.Start << ", length 0x" << B.Length;
    EXPECT_EQ(Out, Untouched);
    EXPECT_EQ(EntrySize, Untouched);
    EXPECT_EQ(TotalSize, Untouched);
  }
}

// A region must end within 4 GB: one whose last byte is the address
// space's last byte is searched (its one record ending exactly there), one
// a byte longer would be read at its wrapped addresses and is refused.
TEST_F(RomLayoutTest, FindRomLayout_RegionsEndingAtOrPast4G) {
  constexpr uint32_t Top = 0xFFFFF000;
  std::vector<uint8_t> Bytes(0x1000, 0xFF);
  const std::vector<uint8_t> File = LayoutFile(1);
  std::copy(File.begin(), File.end(), Bytes.begin() + 0xF9C);
  M.Core.PlaceBuffer(Bytes, Top);
  uint32_t Areas = Untouched, EntrySize = Untouched, TotalSize = Untouched;
  ASSERT_EQ(FindRomLayout(Top, 0x1000, &Areas, &EntrySize, &TotalSize), EFI_SUCCESS);
  EXPECT_EQ(Areas, 0xFFFFFFD8u);
  EXPECT_EQ(TotalSize, 40u);
  Areas = EntrySize = TotalSize = Untouched;
  for (uint32_t Length : {0x1001u, 0x2000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(FindRomLayout(Top, Length, &Areas, &EntrySize, &TotalSize), EFI_INVALID_PARAMETER) << Length;
    EXPECT_EQ(Areas, Untouched);
    EXPECT_EQ(EntrySize, Untouched);
    EXPECT_EQ(TotalSize, Untouched);
  }
}

}  // namespace
}  // namespace layouttest
