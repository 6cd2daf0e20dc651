// SPDX-License-Identifier: BSD-2-Clause-Patent
// The layout image assembly: the copies each kind of area receives, the
// ExtOBB append and the ExtOBB entry known only as far as the component
// searches have walked, the 12-byte name comparison, the two halves of the
// area address, and the copies refused because they would leave the image
// or the layout image. Each case checks the status and all 0x680000 bytes
// of the layout image, which starts out as noise; that the walk without
// copies, which the conversion makes before writing, gives the same status
// and writes nothing; and that the areas' plans name exactly the copies
// made, in order, and the same status.
#include "LayoutImage.h"

#include <cstring>

#include "Guids.h"
#include "layout/LayoutTest.h"
#include "reference/ConversionReference.h"

namespace layouttest {
namespace {

// Addresses of the platform's memory map and where they lie in the layout
// image, which maps 0xFF980000 up to 4 GB.
constexpr uint32_t NvStorage1 = 0xFF980000, NvStorage2 = 0xFF9A0000, WorkSpace = 0xFF9C0000;
// The cases below use these as both area addresses and, through OffsetOf, as places in the layout
// image. Several neighbours touch: the IBB tail at offset 0x5D7000 takes 0x66000 bytes and ends at
// 0x63D000, where the IBB's area begins.
constexpr uint32_t RomHole = 0xFF9D0000, Obb = 0xFFA00000, Ibbr = 0xFFEAB000, Fsps = 0xFFF2B000;
constexpr uint32_t IbbTail = 0xFFF57000, Ibb = 0xFFFBD000, IbblHead = 0xFFFFD000, Ibbl = 0xFFFFF000;

// The subtraction is done in 32 bits: 0xFFA00000 gives 0x80000 and 0xFFFFF000 gives 0x67F000, the
// last 4 KB of the layout image. An address below 0xFF980000 would wrap to a huge offset, so the
// case with the area at 0xFEF51000 spells out its Offset instead.
uint32_t OffsetOf(uint32_t Address) { return Address - 0xFF980000; }

// An area at its place in the layout image.
ib::RomAreaDescription InLayout(uint32_t Address, uint32_t Size, const EFI_GUID &Guid = {}) {
  // Address is 32 bits wide here, so areas with a high half in their address, such as 0x1FFF57000,
  // have to be built with Area directly. The same goes for an area whose Offset is not the one its
  // address implies.
  return Area(Address, OffsetOf(Address), Size, Guid);
}

// Noise everywhere, and the volumes the IBB and IBBL cases need:
//   0x100000  IBB: a 0x40000-byte volume, noise after it
//   0x300000  IBBL: a 0x2000-byte volume, then a 4 KB volume at 0x302000
//   0x310000  IBBL not split: two 0x2000-byte volumes
//   0x320000  IBBL without a first volume, but 0x3000 at +0x20 and a 4 KB
//             volume at 0x323000
//   0x330000  IBBL: a 0x2000-byte volume, then one whose FvLength is
//             0x1_00001000
ib::FlashImageDescription CopySources() {
  ib::FlashImageDescription D;
  // The noise spans the whole 16 MB image and the later pieces overlap it, so the list relies on
  // its order: a piece has to land on top of those before it. The patch at 0x320020 sets the low
  // four bytes of an FvLength field (offset 0x20 of a volume header) to 0x3000, and the one at
  // 0x332024 sets the high four bytes of another to 1.
  D.Extra = {{0, Noise(0x1000000, 1)},
             {0x100000, NoiseVolume(0x40000, 2)},
             {0x300000, NoiseVolume(0x2000, 3)},
             {0x302000, NoiseVolume(0x1000, 4)},
             {0x310000, NoiseVolume(0x2000, 5)},
             {0x312000, NoiseVolume(0x2000, 6)},
             {0x320020, std::vector<uint8_t>{0x00, 0x30, 0x00, 0x00}},
             {0x323000, NoiseVolume(0x1000, 7)},
             {0x330000, NoiseVolume(0x2000, 8)},
             {0x332000, NoiseVolume(0x1000, 9)},
             {0x332024, std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00}}};
  return D;
}

// One table and one list of areas, with the outcome expected of them. An error Status does not
// mean that Copies is empty: the remaining areas are still worked through after a fault.
struct Case {
  const char *What;
  // The order of the entries matters, because a component search goes from the first entry on and
  // stops at its match.
  std::vector<Entry> Table;
  std::vector<ib::RomAreaDescription> Areas;
  // The first error met over the areas in order, or EFI_SUCCESS.
  EFI_STATUS Status;
  // To is an offset into the layout image and From an offset into the flash image, so neither
  // depends on where the test memory places them.
  std::vector<Copy> Copies;  // in the order made; a later copy wins
};

class LayoutImageTest : public LayoutTest {
 protected:
  // The image is built once per test and stays the same for its cases. Check replaces the table,
  // the areas and the contents of the layout buffer for each case.
  void SetUp() override {
    PlaceImage(CopySources());
    LayoutImage = M.Core.PlaceBuffer(LAYOUT_IMAGE_SIZE);
  }

  // The copies the areas' plans make, in order, and the first area's fault.
  std::pair<std::vector<Copy>, EFI_STATUS> Planned(const COMPONENT_TABLE *Table, uint32_t Areas, uint32_t Count) {
    // One walk is shared by the planning calls of a case. It is the place where an ExtOBB entry
    // noted by one area's search can reach the plan of a later area, so a fresh walk per area
    // would change the results.
    LAYOUT_WALK Walk = {ImageStart, Table, Areas, Count, NULL};
    std::vector<Copy> Made;
    EFI_STATUS Status = EFI_SUCCESS;
    // The areas have to be planned from index 0 upwards, since a plan can depend on what the
    // searches for earlier areas walked past.
    for (uint32_t Index = 0; Index < Count; Index++) {
      // Plan is not initialised, so the Status, CopyCount and Copies read below are what
      // PlanLayoutArea stored for this index.
      LAYOUT_AREA_PLAN Plan;
      PlanLayoutArea(&Walk, Index, &Plan);
      // Once an error is held, later plans cannot replace it. EFI_NOT_FOUND followed by
      // EFI_ACCESS_DENIED therefore gives EFI_NOT_FOUND, the rule the assembly is held to as well.
      if (!EFI_ERROR(Status)) Status = Plan.Status;
      for (uint32_t Each = 0; Each < Plan.CopyCount; Each++) {
        const LAYOUT_COPY &P = Plan.Copies[Each];
        // This covers refused copies too: a plan must not list a copy of zero bytes, whatever its
        // fate.
        EXPECT_NE(P.Length, 0u);
        // A planned copy with another fate is left out, as the assembly must not carry it out.
        // Source is an address in the test memory, so taking off ImageStart gives the image offset
        // that the cases use. A copy that is made starts inside the 0x680000-byte layout image, so
        // its Offset fits 32 bits.
        if (P.Fate == LayoutCopyMade) Made.push_back({static_cast<uint32_t>(P.Offset), P.Source - ImageStart, P.Length});
      }
    }
    return {Made, Status};
  }

  void Check(const Case &C) {
    COMPONENT_TABLE *Table = TableOf(C.Table);
    uint32_t Areas = PlaceAreas(C.Areas);
    M.Memory.Write(LayoutImage, Before);
    const uint32_t Count = static_cast<uint32_t>(C.Areas.size());
    auto [Made, PlannedStatus] = Planned(Table, Areas, Count);
    EXPECT_EQ(PlannedStatus, C.Status) << C.What << ": the plans' status";
    ASSERT_EQ(Made.size(), C.Copies.size()) << C.What << ": the plans' copies";
    for (size_t Index = 0; Index < Made.size(); Index++) {
      EXPECT_EQ(Made[Index].To, C.Copies[Index].To) << C.What << ": copy " << Index;
      EXPECT_EQ(Made[Index].From, C.Copies[Index].From) << C.What << ": copy " << Index;
      EXPECT_EQ(Made[Index].Length, C.Copies[Index].Length) << C.What << ": copy " << Index;
    }
    EXPECT_EQ(CheckLayoutImage(ImageStart, Table, Areas, Count), C.Status) << C.What;
    EXPECT_EQ(Difference(Before, View(LayoutImage, LAYOUT_IMAGE_SIZE)), "") << C.What << ": the check wrote";
    EXPECT_EQ(AssembleLayoutImage(ImageStart, Table, Areas, Count, LayoutImage), C.Status) << C.What;
    std::vector<uint8_t> Expected = Before;
    for (const Copy &Made : C.Copies) {
      std::memcpy(Expected.data() + Made.To, Built.Bytes.data() + Made.From, Made.Length);
    }
    EXPECT_EQ(Difference(Expected, View(LayoutImage, LAYOUT_IMAGE_SIZE)), "") << C.What;
    CheckReference(C, Table, Areas);
  }

  // The plain reference gives the same status and the same copies.
  void CheckReference(const Case &C, const COMPONENT_TABLE *Table, uint32_t Areas) {
    const reference::ImageView Image{View(ImageStart, FLASH_IMAGE_SIZE), ImageStart};
    std::vector<COMPONENT_ENTRY> Entries(ComponentEntries(Table), ComponentEntries(Table) + Table->Count);
    std::vector<ROM_AREA> Records(C.Areas.size());
    if (!Records.empty())
      std::memcpy(Records.data(), M.Memory.Pointer(Areas), Records.size() * sizeof(ROM_AREA));
    reference::Assembly Expected = reference::AssembleLayout(Image, Entries, Records);
    EXPECT_EQ(Expected.Status, C.Status) << C.What << ": the reference's status";
    ASSERT_EQ(Expected.Made.size(), C.Copies.size()) << C.What << ": the reference's copies";
    for (size_t Index = 0; Index < C.Copies.size(); Index++) {
      const reference::Copy Wanted{C.Copies[Index].To, ImageStart + C.Copies[Index].From, C.Copies[Index].Length};
      EXPECT_EQ(Expected.Made[Index], Wanted) << C.What << ": the reference's copy " << Index;
    }
  }

  uint32_t LayoutImage = 0;
  // The number 77 differs from the 1 to 9 passed in CopySources, so that bytes left untouched can
  // be told from bytes copied out of the image.
  const std::vector<uint8_t> Before = Noise(LAYOUT_IMAGE_SIZE, 77);
};

// Built by count, because a string made from a literal of NULs would end at the first one and be
// empty. The 12 zero bytes equal the name an area has when its address stands for no component.
const std::string Unnamed(12, '\0');

// An area's address selects a component name, and the name decides the split: an IBB after its
// first volume, an IBBL before its 4 KB volume, NvStorage into halves, the others whole. Wherever
// an area receives bytes here, its Size equals their number, which keeps the ExtOBB append out of
// these cases.
TEST_F(LayoutImageTest, Assemble_CopiesOfEachKindOfArea) {
  // These components lie in plain noise, since copying them whole needs no volume header.
  const std::vector<Entry> Named = {{"OBB", 0x500000, 0x100000},
                                    {"IBBR", 0x800000, 0x10000},
                                    {"FSPS", 0x820000, 0x2C000},
                                    {"FVROMHOLE", 0x860000, 0x30000}};
  // The IBB at 0x100000 with Size 0xA6000 begins with a 0x40000-byte volume, so its tail is
  // 0xA6000 - 0x40000 = 0x66000 bytes from 0x140000. An IBBL's head has Size - 0x1000 bytes and
  // ends where the 4 KB volume starts: Size 0x3000 gives 0x2000 bytes from 0x300000, Size 0x4000
  // gives 0x3000 bytes from 0x2FF000. Tail and head come before the volume in the expected order.
  const std::vector<Case> Cases = {
      {"IBB with a volume: the bytes after it to the tail area (found by address), then the volume",
       {{"IBB", 0x100000, 0xA6000}},
       {InLayout(Ibb, 0x40000), InLayout(IbbTail, 0x66000)},
       EFI_SUCCESS,
       {{OffsetOf(IbbTail), 0x140000, 0x66000}, {OffsetOf(Ibb), 0x100000, 0x40000}}},
      {"the IBB tail area is the first record at 0xFFF57000 or with IbbTailAreaGuid",
       {{"IBB", 0x100000, 0xA6000}},
       {InLayout(Ibb, 0x40000), Area(0xFFF50000, 0x100000, 0x66000, IbbTailAreaGuid), InLayout(IbbTail, 0x66000)},
       EFI_SUCCESS,
       {{0x100000, 0x140000, 0x66000}, {OffsetOf(Ibb), 0x100000, 0x40000}}},
      {"the tail area's address is compared whole: 0x1FFF57000 is not it",
       {{"IBB", 0x100000, 0xA6000}},
       {InLayout(Ibb, 0x40000), Area(0x1FFF57000, 0x100000, 0x66000), InLayout(IbbTail, 0x66000)},
       EFI_SUCCESS,
       {{OffsetOf(IbbTail), 0x140000, 0x66000}, {OffsetOf(Ibb), 0x100000, 0x40000}}},
      {"two IBB areas (0xFEF51000 too): each gets the volume, the tail is written twice",
       {{"IBB", 0x100000, 0xA6000}},
       {InLayout(Ibb, 0x40000), Area(0xFEF51000, 0x600000, 0x40000), InLayout(IbbTail, 0x66000)},
       EFI_SUCCESS,
       {{OffsetOf(IbbTail), 0x140000, 0x66000},
        {OffsetOf(Ibb), 0x100000, 0x40000},
        {OffsetOf(IbbTail), 0x140000, 0x66000},
        {0x600000, 0x100000, 0x40000}}},
      {"IBB without a volume: all of it to the area, no tail area needed",
       {{"IBB", 0x200000, 0x20000}},
       {InLayout(Ibb, 0x20000)},
       EFI_SUCCESS,
       {{OffsetOf(Ibb), 0x200000, 0x20000}}},
      {"IBBL of a 0x2000 and a 4 KB volume: the first to the head area, the 4 KB volume to the area",
       {{"IBBL", 0x300000, 0x3000}},
       {InLayout(Ibbl, 0x1000), InLayout(IbblHead, 0x2000)},
       EFI_SUCCESS,
       {{OffsetOf(IbblHead), 0x300000, 0x2000}, {OffsetOf(Ibbl), 0x302000, 0x1000}}},
      {"IBBL of Size 0x4000, same volumes: the head is the 0x3000 bytes ending at the 4 KB volume",
       {{"IBBL", 0x300000, 0x4000}},
       {InLayout(Ibbl, 0x1000), Area(0xFFFFC000, 0x67C000, 0x3000, IbblHeadAreaGuid)},
       EFI_SUCCESS,
       {{0x67C000, 0x2FF000, 0x3000}, {OffsetOf(Ibbl), 0x302000, 0x1000}}},
      {"IBBL whose second volume is not 4 KB: not split",
       {{"IBBL", 0x310000, 0x4000}},
       {Area(Ibbl, 0x67C000, 0x4000), InLayout(IbblHead, 0x2000)},
       EFI_SUCCESS,
       {{0x67C000, 0x310000, 0x4000}}},
      {"IBBL whose second volume's FvLength has a high half: not split",
       {{"IBBL", 0x330000, 0x3000}},
       {Area(Ibbl, 0x67D000, 0x3000), InLayout(IbblHead, 0x2000)},
       EFI_SUCCESS,
       {{0x67D000, 0x330000, 0x3000}}},
      {"IBBL: the first FvLength is read without a volume header there",
       {{"IBBL", 0x320000, 0x4000}},
       {InLayout(Ibbl, 0x1000), Area(0xFFFFC000, 0x67C000, 0x3000, IbblHeadAreaGuid)},
       EFI_SUCCESS,
       {{0x67C000, 0x320000, 0x3000}, {OffsetOf(Ibbl), 0x323000, 0x1000}}},
      {"NvStorage of 0x40000: the halves from F and F + 0x20000",
       {{"NvStorage", 0x400000, 0x40000}},
       {InLayout(NvStorage1, 0x20000), InLayout(NvStorage2, 0x20000)},
       EFI_SUCCESS,
       {{0, 0x400000, 0x20000}, {0x20000, 0x420000, 0x20000}}},
      {"NvStorage of 0x30000: 0x18000 each, the second half still from F + 0x20000",
       {{"NvStorage", 0x400000, 0x30000}},
       {InLayout(NvStorage1, 0x18000), InLayout(NvStorage2, 0x18000)},
       EFI_SUCCESS,
       {{0, 0x400000, 0x18000}, {0x20000, 0x420000, 0x18000}}},
      {"OBB, IBBR, FSPS (name table), FVROMHOLE (name table): the whole component",
       Named,
       {InLayout(Obb, 0x100000), InLayout(Ibbr, 0x10000), InLayout(Fsps, 0x2C000), InLayout(RomHole, 0x30000)},
       EFI_SUCCESS,
       {{OffsetOf(Obb), 0x500000, 0x100000},
        {OffsetOf(Ibbr), 0x800000, 0x10000},
        {OffsetOf(Fsps), 0x820000, 0x2C000},
        {OffsetOf(RomHole), 0x860000, 0x30000}}},
      {"an area without a name, and one whose name no component has: nothing",
       {{"OBB", 0x500000, 0x100000}},
       {InLayout(WorkSpace, 0x10000), InLayout(Ibbr, 0x10000)},
       EFI_SUCCESS,
       {}},
      {"all 12 name bytes compare: \"OBB\" with a byte after its NUL is not OBB",
       {{std::string("OBB\0X", 5), 0x500000, 0x100000}},
       {InLayout(Obb, 0x100000)},
       EFI_SUCCESS,
       {}},
      {"a component named by 12 zero bytes fills every area without a name",
       {{Unnamed, 0x800000, 0x10000}},
       {InLayout(WorkSpace, 0x10000), Area(0x1FFA00000, 0x80000, 0x10000)},
       EFI_SUCCESS,
       {{OffsetOf(WorkSpace), 0x800000, 0x10000}, {0x80000, 0x800000, 0x10000}}},
      {"the fixed map compares all 64 bits (0x1FFA00000 is not OBB), the name table the low half "
       "(0x1FFF2B000 is FSPS)",
       Named,
       {Area(0x1FFA00000, OffsetOf(Obb), 0x100000), Area(0x1FFF2B000, OffsetOf(Fsps), 0x2C000)},
       EFI_SUCCESS,
       {{OffsetOf(Fsps), 0x820000, 0x2C000}}},
      {"no areas: nothing", Named, {}, EFI_SUCCESS, {}},
  };
  for (const Case &C : Cases) {
    Check(C);
  }
}

// An area whose Size differs from its component's asks for the ExtOBB bytes too. Whether they are
// known depends on both orders, that of the table entries and that of the areas, because a search
// notes ExtOBB only if it passes the entry before it stops.
TEST_F(LayoutImageTest, Assemble_ExtendedObbKnownAsFarAsTheSearchesWalked) {
  const Entry Obb100 = {"OBB", 0x500000, 0x100000};
  // It lies apart from the end of the OBB at 0x600000, so an append that simply read on past the
  // OBB would bring the wrong bytes and fail the comparison.
  const Entry Ext = {"ExtOBB", 0x700000, 0x80000};
  const Entry Ibbr10 = {"IBBR", 0x800000, 0x10000};
  // The OBB fills offsets 0x80000 to 0x17FFFF and the append follows from 0x180000 to 0x1FFFFF.
  // Together that is 0x180000 bytes, the Size of the area in most of these cases, but the append
  // has the entry's full 0x80000 bytes for the other sizes as well.
  const std::vector<Copy> Appended = {{OffsetOf(Obb), 0x500000, 0x100000}, {OffsetOf(Obb) + 0x100000, 0x700000, 0x80000}};
  // With the table {Obb100, Ext}, a lone OBB area stops at the first entry and ends in
  // EFI_NOT_FOUND. Putting an FVROMHOLE area in front, which matches no entry, makes a search run
  // to the table's end, and the same OBB area then gets both copies.
  const std::vector<Case> Cases = {
      {"a known ExtOBB: the component, then the ExtOBB bytes right behind it",
       {Ext, Obb100},
       {InLayout(Obb, 0x180000)},
       EFI_SUCCESS,
       Appended},
      {"the append is not measured against the area's Size",
       {Ext, Obb100},
       {InLayout(Obb, 0x100001)},
       EFI_SUCCESS,
       Appended},
      {"an area smaller than its component differs too: both copies run past it",
       {Ext, Obb100},
       {InLayout(Obb, 0x80000)},
       EFI_SUCCESS,
       Appended},
      {"an area smaller than its component, no ExtOBB: nothing",
       {Obb100},
       {InLayout(Obb, 0x80000)},
       EFI_NOT_FOUND,
       {}},
      {"no ExtOBB: the area gets nothing, EFI_NOT_FOUND, later areas still get theirs",
       {Obb100, Ibbr10},
       {InLayout(Obb, 0x180000), InLayout(Ibbr, 0x10000)},
       EFI_NOT_FOUND,
       {{OffsetOf(Ibbr), 0x800000, 0x10000}}},
      {"ExtOBB after the matching entry is not reached by that search",
       {Obb100, Ext},
       {InLayout(Obb, 0x180000)},
       EFI_NOT_FOUND,
       {}},
      {"an area that no entry matches searches the whole table and notes ExtOBB for later areas",
       {Obb100, Ext},
       {InLayout(RomHole, 0x30000), InLayout(Obb, 0x180000)},
       EFI_SUCCESS,
       Appended},
      {"ExtOBB before the matching entry is noted on the way",
       {Ibbr10, Ext, Obb100},
       {InLayout(Obb, 0x180000)},
       EFI_SUCCESS,
       Appended},
      {"an earlier area's search that walked past ExtOBB to its match noted it",
       {Obb100, Ext, Ibbr10},
       {InLayout(Ibbr, 0x10000), InLayout(Obb, 0x180000)},
       EFI_SUCCESS,
       {{OffsetOf(Ibbr), 0x800000, 0x10000}, Appended[0], Appended[1]}},
      {"of two ExtOBB entries, the first reached is kept",
       {Ext, {"ExtOBB", 0x780000, 0x10000}, Obb100},
       {InLayout(Obb, 0x180000)},
       EFI_SUCCESS,
       Appended},
      {"\"ExtOBB\" compares as a string: bytes after its NUL do not matter",
       {{std::string("ExtOBB\0zz", 9), 0x700000, 0x80000}, Obb100},
       {InLayout(Obb, 0x180000)},
       EFI_SUCCESS,
       Appended},
  };
  for (const Case &C : Cases) {
    Check(C);
  }
}

// Copies that would read outside the 16 MB image or write outside the
// 0x680000-byte layout image are not made; the first error is kept and
// the other areas are still processed. Image and layout image end against
// guard pages, so a copy that ran past either would fault.
// Bounds the assembly checks, each exactly at it and one byte past, and
// which status an area keeps when two of its copies fail: the first.
TEST_F(LayoutImageTest, Assemble_BoundaryPairsAndTheStatusAnAreaKeeps) {
  const std::vector<Case> Cases = {
      {"an IBB whose first volume is exactly the IBB: no tail, and no tail area needed",
       {{"IBB", 0x100000, 0x40000}},
       {InLayout(Ibb, 0x40000)},
       EFI_SUCCESS,
       {{OffsetOf(Ibb), 0x100000, 0x40000}}},
      {"an IBB one byte shorter than its first volume: nothing",
       {{"IBB", 0x100000, 0x3FFFF}},
       {InLayout(Ibb, 0x40000), InLayout(IbbTail, 0x66000)},
       EFI_ACCESS_DENIED,
       {}},
      {"an IBB tail ending exactly at the layout image's end",
       {{"IBB", 0x100000, 0xA6000}},
       {InLayout(Ibb, 0x40000), Area(IbbTail, LAYOUT_IMAGE_SIZE - 0x66000, 0x66000)},
       EFI_SUCCESS,
       {{LAYOUT_IMAGE_SIZE - 0x66000, 0x140000, 0x66000}, {OffsetOf(Ibb), 0x100000, 0x40000}}},
      {"an IBB tail one byte past the layout image's end",
       {{"IBB", 0x100000, 0xA6000}},
       {InLayout(Ibb, 0x40000), Area(IbbTail, LAYOUT_IMAGE_SIZE - 0x65FFF, 0x66000)},
       EFI_ACCESS_DENIED,
       {{OffsetOf(Ibb), 0x100000, 0x40000}}},
      {"an ExtOBB append ending exactly at the layout image's end",
       {{"ExtOBB", 0x700000, 0x80000}, {"OBB", 0x500000, 0x100000}},
       {Area(Obb, LAYOUT_IMAGE_SIZE - 0x180000, 0x180001)},
       EFI_SUCCESS,
       {{LAYOUT_IMAGE_SIZE - 0x180000, 0x500000, 0x100000}, {LAYOUT_IMAGE_SIZE - 0x80000, 0x700000, 0x80000}}},
      {"an ExtOBB append ending exactly at the image's end",
       {{"ExtOBB", 0xF80000, 0x80000}, {"OBB", 0x500000, 0x100000}},
       {InLayout(Obb, 0x180000)},
       EFI_SUCCESS,
       {{OffsetOf(Obb), 0x500000, 0x100000}, {OffsetOf(Obb) + 0x100000, 0xF80000, 0x80000}}},
      {"an ExtOBB append one byte past the image's end",
       {{"ExtOBB", 0xF80001, 0x80000}, {"OBB", 0x500000, 0x100000}},
       {InLayout(Obb, 0x180000)},
       EFI_ACCESS_DENIED,
       {{OffsetOf(Obb), 0x500000, 0x100000}}},
      {"one area, two faults: no tail area (EFI_NOT_FOUND), then its own copy past the end; the first stays",
       {{"IBB", 0x100000, 0xA6000}},
       {Area(Ibb, LAYOUT_IMAGE_SIZE - 0x3FFFF, 0x40000)},
       EFI_NOT_FOUND,
       {}},
      {"one area, two faults: its tail past the end (EFI_ACCESS_DENIED), then its own size differing",
       {{"IBB", 0x100000, 0xA6000}},
       {InLayout(Ibb, 0x40001), Area(IbbTail, 0x630000, 0x66000)},
       EFI_ACCESS_DENIED,
       {}},
  };
  for (const Case &C : Cases) {
    Check(C);
  }
}

// The layout image must end within 4 GB and lie apart from the image the
// copies read: one ending exactly at 4 GB is assembled; one running a byte
// past 4 GB, or overlapping the image by a byte, is refused before any copy (the check pass, which is given no
// layout image, still plans). Records must end within 4 GB too.
TEST_F(LayoutImageTest, Assemble_LayoutImageWithin4GAndApartFromTheImage) {
  COMPONENT_TABLE *Table = TableOf({{"OBB", 0x500000, 0x100000}});
  const uint32_t Areas = PlaceAreas({InLayout(Obb, 0x100000)});
  const uint32_t AtTop = 0x100000000 - LAYOUT_IMAGE_SIZE;
  M.Core.PlaceBuffer(LAYOUT_IMAGE_SIZE, AtTop);
  EXPECT_EQ(AssembleLayoutImage(ImageStart, Table, Areas, 1, AtTop), EFI_SUCCESS);
  EXPECT_EQ(Difference(std::span(Built.Bytes).subspan(0x500000, 0x100000), View(AtTop + OffsetOf(Obb), 0x100000)),
            "");
  for (uint32_t At : {AtTop + 1, ImageStart, ImageStart + 0xFFFFFF, ImageStart - LAYOUT_IMAGE_SIZE + 1, 0xFFFFF000u}) {
    EXPECT_EQ(AssembleLayoutImage(ImageStart, Table, Areas, 1, At), EFI_INVALID_PARAMETER) << std::hex << At;
  }
  EXPECT_EQ(Difference(Built.Bytes, View(ImageStart, FLASH_IMAGE_SIZE)), "") << "the image was written";
  EXPECT_EQ(CheckLayoutImage(ImageStart, Table, Areas, 1), EFI_SUCCESS);
  // Records running past 4 GB, and an image that would.
  EXPECT_EQ(CheckLayoutImage(ImageStart, Table, 0xFFFFFFE0, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AssembleLayoutImage(0xFF000001, Table, Areas, 1, LayoutImage), EFI_INVALID_PARAMETER);
}

// Copies that would read outside the 16 MB image or write outside the
// 0x680000-byte layout image are not made; the first error is kept and
// the other areas are still processed. Image and layout image end against
// guard pages, so a copy that ran past either would fault.
TEST_F(LayoutImageTest, Assemble_CopiesLeavingTheirBoundsAreRefused) {
  const Entry Ibbr10 = {"IBBR", 0x800000, 0x10000};
  // The bounds are tried from both sides. For the layout image, 0x670000 + 0x10000 is exactly
  // 0x680000 and is copied, while 0x678000 + 0x10000 is 0x688000 and is refused. For the image,
  // 0xFD4000 + 0x2C000 is exactly 0x1000000, and 0xFF8000 + 0x10000 is past it. The Offset
  // 0xFFFFF000 would give 0xF000 if added in 32 bits and so look as if it fitted.
  const std::vector<Case> Cases = {
      {"an area running past the layout image's end; the next area is still copied",
       {Ibbr10, {"FSPS", 0x820000, 0x2C000}},
       {Area(Ibbr, 0x678000, 0x10000), InLayout(Fsps, 0x2C000)},
       EFI_ACCESS_DENIED,
       {{OffsetOf(Fsps), 0x820000, 0x2C000}}},
      {"an area ending exactly at the layout image's end is copied",
       {Ibbr10},
       {Area(Ibbr, 0x670000, 0x10000)},
       EFI_SUCCESS,
       {{0x670000, 0x800000, 0x10000}}},
      {"an area Offset that wraps past 4 GB",
       {Ibbr10},
       {Area(Ibbr, 0xFFFFF000, 0x10000)},
       EFI_ACCESS_DENIED,
       {}},
      {"a component running past the image's end; one ending exactly there is copied",
       {{"IBBR", 0xFF8000, 0x10000}, {"FSPS", 0xFD4000, 0x2C000}},
       {InLayout(Ibbr, 0x10000), InLayout(Fsps, 0x2C000)},
       EFI_ACCESS_DENIED,
       {{OffsetOf(Fsps), 0xFD4000, 0x2C000}}},
      {"a FlashOffset that wraps to below the image",
       {{"IBBR", 0xFFFFF000, 0x1000}},
       {InLayout(Ibbr, 0x1000)},
       EFI_ACCESS_DENIED,
       {}},
      {"an IBB whose first volume is longer than the IBB: neither the tail nor the volume",
       {{"IBB", 0x100000, 0x20000}},
       {InLayout(Ibb, 0x40000), InLayout(IbbTail, 0x66000)},
       EFI_ACCESS_DENIED,
       {}},
      {"no IBB tail area for a tail: EFI_NOT_FOUND, the volume still goes to its area",
       {{"IBB", 0x100000, 0xA6000}},
       {InLayout(Ibb, 0x40000)},
       EFI_NOT_FOUND,
       {{OffsetOf(Ibb), 0x100000, 0x40000}}},
      {"no IBB tail area for a tail that would also read past the image: EFI_NOT_FOUND all the same",
       {{"IBB", 0x100000, 0xF80000}},
       {InLayout(Ibb, 0x40000)},
       EFI_NOT_FOUND,
       {{OffsetOf(Ibb), 0x100000, 0x40000}}},
      {"an IBB tail area too near the layout image's end",
       {{"IBB", 0x100000, 0xA6000}},
       {InLayout(Ibb, 0x40000), Area(IbbTail, 0x630000, 0x66000)},
       EFI_ACCESS_DENIED,
       {{OffsetOf(Ibb), 0x100000, 0x40000}}},
      {"no IBBL head area for a head: EFI_NOT_FOUND, the 4 KB volume still goes to its area",
       {{"IBBL", 0x300000, 0x3000}},
       {InLayout(Ibbl, 0x1000)},
       EFI_NOT_FOUND,
       {{OffsetOf(Ibbl), 0x302000, 0x1000}}},
      {"an IBBL smaller than its 4 KB volume: the head length would wrap",
       {{"IBBL", 0x300000, 0x800}},
       {InLayout(Ibbl, 0x1000), InLayout(IbblHead, 0x2000)},
       EFI_ACCESS_DENIED,
       {{OffsetOf(Ibbl), 0x302000, 0x1000}}},
      {"an ExtOBB append running past the layout image's end: the component is copied, the append not",
       {{"ExtOBB", 0x700000, 0x80000}, {"OBB", 0x500000, 0x100000}},
       {Area(Obb, 0x580000, 0x100001)},
       EFI_ACCESS_DENIED,
       {{0x580000, 0x500000, 0x100000}}},
      {"the first error is kept: EFI_NOT_FOUND before EFI_ACCESS_DENIED",
       {{"OBB", 0x500000, 0x100000}, Ibbr10},
       {InLayout(Obb, 0x180000), Area(Ibbr, 0x678000, 0x10000)},
       EFI_NOT_FOUND,
       {}},
      {"the first error is kept: EFI_ACCESS_DENIED before EFI_NOT_FOUND",
       {{"OBB", 0x500000, 0x100000}, Ibbr10},
       {Area(Ibbr, 0x678000, 0x10000), InLayout(Obb, 0x180000)},
       EFI_ACCESS_DENIED,
       {}},
  };
  for (const Case &C : Cases) {
    Check(C);
  }
}

// A ROM layout holds at most 255 areas. The check and the assembly take 255
// areas that each copy the OBB to the same place, and refuse a count above
// that before planning any area: nothing is written, and no record past
// the first 256 (which end against a guard page) is read.
TEST_F(LayoutImageTest, Assemble_MoreThan255AreasAreRefusedUnwritten) {
  // The single entry matches each area at once, so the outcome depends on the count alone.
  COMPONENT_TABLE *Table = TableOf({{"OBB", 0x500000, 0x100000}});
  const uint32_t Areas = PlaceAreas(std::vector<ib::RomAreaDescription>(256, InLayout(Obb, 0x100000)));
  // The areas repeat one copy to one place, so the layout image after 255 of them equals the noise
  // with that copy made once, at offset 0x80000.
  std::vector<uint8_t> Copied = Before;
  std::memcpy(Copied.data() + OffsetOf(Obb), Built.Bytes.data() + 0x500000, 0x100000);
  struct Counted {
    uint32_t Count;
    EFI_STATUS Status;
  };
  // 255 is the last count taken and 256 the first refused. The low 8 bits of 256 and the low 16
  // bits of 0x10000 are zero, so a count cut down to a narrower type would pass for an empty list
  // and wrongly succeed.
  for (const Counted &C : {Counted{255, EFI_SUCCESS}, Counted{256, EFI_INVALID_PARAMETER},
                           Counted{0x10000, EFI_INVALID_PARAMETER}, Counted{0xFFFFFFFF, EFI_INVALID_PARAMETER}}) {
    // Without this the OBB copied for the count of 255 would still be there when the refused
    // counts are compared with the untouched noise.
    M.Memory.Write(LayoutImage, Before);
    EXPECT_EQ(CheckLayoutImage(ImageStart, Table, Areas, C.Count), C.Status) << C.Count;
    EXPECT_EQ(AssembleLayoutImage(ImageStart, Table, Areas, C.Count, LayoutImage), C.Status) << C.Count;
    // The comparison comes after both calls, so for a refused count it shows that neither the
    // check nor the assembly wrote anything.
    EXPECT_EQ(Difference(C.Status == EFI_SUCCESS ? Copied : Before, View(LayoutImage, LAYOUT_IMAGE_SIZE)), "")
        << C.Count;
  }
}

}  // namespace
}  // namespace layouttest
