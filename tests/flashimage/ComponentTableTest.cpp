// SPDX-License-Identifier: BSD-2-Clause-Patent
// The component table: the extended OBB adjustment and the sort, the "IBB"
// lookup, and the whole build, published as a HOB, from builder images.
#include <gmock/gmock.h>

#include "ComponentTable.h"
#include "FlashImageTest.h"
#include "Guids.h"
#include "HobLib.h"

namespace flashtest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class ComponentTableTest : public FlashImageTest {
 protected:
  COMPONENT_TABLE *TableOf(const std::vector<Entry> &Values) {
    COMPONENT_TABLE *Table = NewTable(static_cast<uint32_t>(Values.size()));
    for (size_t Index = 0; Index < Values.size(); Index++) {
      COMPONENT_ENTRY &E = ComponentEntries(Table)[Index];
      std::memset(E.Name, 0, sizeof(E.Name));
      std::memcpy(E.Name, Values[Index].Name.data(), std::min<size_t>(Values[Index].Name.size(), 12));
      E.FlashOffset = Values[Index].FlashOffset;
      E.Size = Values[Index].Size;
      E.Address = Values[Index].Address;
    }
    return Table;
  }

  // The arguments of the one CreateHob call made so far.
  std::vector<uint64_t> CreateHobArguments() {
    std::vector<uint64_t> Found;
    for (const host::ServiceCall &Call : M.Core.Calls()) {
      if (Call.Which == host::Service::CreateHob) {
        EXPECT_TRUE(Found.empty()) << "more than one CreateHob call";
        Found = Call.Arguments;
      }
    }
    return Found;
  }
};

constexpr uint32_t A = 0x20300000;  // the extended OBB partition's address in memory

TEST_F(ComponentTableTest, AdjustExtendedObb_MapsWhatLiesBeyondTheBoundary) {
  // FixedLayout set and end offset 0x200000: the boundary is 0xA00000. With
  // the controller's region at 0..16 MB the boundary is the same, and the
  // moved entry's Address follows the extended OBB partition as well.
  for (BOOLEAN Fixed : {TRUE, FALSE}) {
    M.Spi.BiosRegion = 0x0FFF0000;
    COMPONENT_TABLE *Table = TableOf({{"ExtOBB", 0x300000, 0x100000, A},
                                      {"CROSSES", 0x9FF000, 0x3000, 0},
                                      {"BELOW", 0x9FE000, 0x1000, 0},
                                      {"BEYOND", 0xA00500, 0x800, 0}});
    EXPECT_EQ(AdjustExtendedObb(Table, 0x200000, Fixed), EFI_SUCCESS);
    EXPECT_THAT(Entries(Table), ElementsAre(Entry{"ExtOBB", 0x300000, 0x2000, A},
                                            Entry{"BEYOND", 0x300500, 0x800, Fixed ? 0u : A + 0x500},
                                            Entry{"BELOW", 0x9FE000, 0x1000, 0}, Entry{"CROSSES", 0x9FF000, 0x1000, 0}))
        << "FixedLayout " << int(Fixed);
  }
}

TEST_F(ComponentTableTest, AdjustExtendedObb_Cases) {
  struct Case {
    const char *What;
    std::vector<Entry> Table;
    uint32_t EndOffset;
    EFI_STATUS Status;
    std::vector<Entry> Result;
  };
  std::vector<Case> Cases = {
      {"an entry ending exactly at the boundary keeps its size; ExtOBB gets none",
       {{"ExtOBB", 0x300000, 0x100000, A}, {"IBB", 0x9FF000, 0x1000, 0}},
       0x200000,
       EFI_SUCCESS,
       {{"ExtOBB", 0x300000, 0, A}, {"IBB", 0x9FF000, 0x1000, 0}}},
      {"no ExtOBB: neither adjusted nor sorted",
       {{"OBB", 0xB00000, 0x1000, 0}, {"IBB", 0x100000, 0x1000, 0}},
       0,
       EFI_NOT_FOUND,
       {{"OBB", 0xB00000, 0x1000, 0}, {"IBB", 0x100000, 0x1000, 0}}},
      {"empty table", {}, 0, EFI_NOT_FOUND, {}},
      {"equal offsets: the exchange sort is not stable",
       {{"P", 5, 1, 0}, {"Q", 5, 1, 0}, {"R", 3, 1, 0}, {"ExtOBB", 0x100, 0, A}},
       0,
       EFI_SUCCESS,
       {{"R", 3, 1, 0}, {"Q", 5, 1, 0}, {"P", 5, 1, 0}, {"ExtOBB", 0x100, 0, A}}},
      {"equal offsets alone are never exchanged: the firmware expects them in walk order",
       {{"P", 5, 1, 0}, {"Q", 5, 2, 0}, {"S", 5, 3, 0}, {"ExtOBB", 0x100, 0, A}},
       0,
       EFI_SUCCESS,
       {{"P", 5, 1, 0}, {"Q", 5, 2, 0}, {"S", 5, 3, 0}, {"ExtOBB", 0x100, 0, A}}},
      {"a second ExtOBB is adjusted like any entry",
       {{"OBB", 0x900000, 0x1000, 0}, {"ExtOBB", 0x300000, 0x100000, A}, {"ExtOBB", 0x801000, 0x10, 0}},
       0,
       EFI_SUCCESS,
       {{"ExtOBB", 0x300000, 0x100000, A}, {"ExtOBB", 0x301000, 0x10, 0}, {"OBB", 0x400000, 0x1000, 0}}},
      {"ExtOBB itself beyond the boundary moves by its own distance",
       {{"ExtOBB", 0x900000, 0x100000, A}},
       0,
       EFI_SUCCESS,
       {{"ExtOBB", 0xA00000, 0x100000, A}}},
      {"a size that wraps past 4 GB does not pass for one ending below the boundary",
       {{"ExtOBB", 0x300000, 0x100000, A}, {"WRAPS", 0x7FF000, 0xFFFFF000, 0}},
       0,
       EFI_SUCCESS,
       {{"ExtOBB", 0x300000, 0xFFFFE000, A}, {"WRAPS", 0x7FF000, 0x1000, 0}}},
  };
  for (const Case &C : Cases) {
    COMPONENT_TABLE *Table = TableOf(C.Table);
    EXPECT_EQ(AdjustExtendedObb(Table, C.EndOffset, TRUE), C.Status) << C.What;
    EXPECT_THAT(Entries(Table), ElementsAreArray(C.Result)) << C.What;
  }
}

TEST_F(ComponentTableTest, FindIbb_FirstIbbInsideTheImage) {
  struct Case {
    const char *What;
    std::vector<Entry> Table;
    uint32_t ImageStart;
    EFI_STATUS Status;
    uint32_t Address;
    uint32_t Size;
  };
  std::vector<Case> Cases = {
      {"the first of two", {{"IBBL", 0x1000, 0x10, 0}, {"IBB", 0x2000, 0x20, 0}, {"IBB", 0x100, 0x30, 0}},
       0x20000000, EFI_SUCCESS, 0x20002000, 0x20},
      {"IBBL is not IBB", {{"IBBL", 0x1000, 0x10, 0}, {"IBBR", 0x2000, 0x10, 0}}, 0x20000000, EFI_NOT_FOUND, 0, 0},
      {"empty table", {}, 0x20000000, EFI_NOT_FOUND, 0, 0},
      {"an address of 0", {{"IBB", 0x100000, 0x20, 0}}, 0xFFF00000, EFI_NOT_FOUND, 0, 0},
      {"ending at the image's end", {{"IBB", 0xFFF000, 0x1000, 0}}, 0x20000000, EFI_SUCCESS, 0x20FFF000, 0x1000},
      {"running past the image", {{"IBB", 0xFFF000, 0x1001, 0}}, 0x20000000, EFI_NOT_FOUND, 0, 0},
      {"starting past the image", {{"IBB", 0x1000000, 0, 0}}, 0x20000000, EFI_NOT_FOUND, 0, 0},
      {"a size that wraps", {{"IBB", 0x1000, 0xFFFFF000, 0}}, 0x20000000, EFI_NOT_FOUND, 0, 0},
  };
  for (const Case &C : Cases) {
    uint32_t Address = 0, Size = 0;
    EXPECT_EQ(FindIbb(TableOf(C.Table), C.ImageStart, &Address, &Size), C.Status) << C.What;
    EXPECT_EQ(Address, C.Address) << C.What;
    EXPECT_EQ(Size, C.Size) << C.What;
  }
}

// --- The whole build -----------------------------------------------------

// Two boot partitions. The first's table names the extended OBB partition,
// which lies between them; the second's directory lists components past the
// end of its last component partition, which really lie in the extended OBB
// partition, and one that crosses that end.
ib::FlashImageDescription ImageWithExtendedObb() {
  ib::FlashImageDescription D;
  D.Descriptor = ib::FlashDescriptorDescription{};  // BIOS region 0x100000..16 MB
  D.BootPartitions[0].Tables = {Table(0, {Directory(0x1000, 0x40000, {Component("IBBL", 0x1000, 0x4000),
                                                                      Component("IBB", 0x8000, 0x20000)}),
                                          ExtendedObb(0x600000, 0x100000)})};
  D.BootPartitions[1].Tables = {Table(0, {Directory(0x1000, 0x100000, {Component("OBB", 0x1000, 0xFE000),
                                                                       Component("IBBR", 0xFF000, 0x4000),
                                                                       Component("FSPS", 0x101000, 0x3000)})})};
  return D;
}

TEST_F(ComponentTableTest, BuildComponentTable_PublishesTheAdjustedSortedTable) {
  PlaceImage(ImageWithExtendedObb());
  M.Spi.BiosRegion = 0x0FFF0100;
  COMPONENT_TABLE *Table = nullptr;
  ASSERT_EQ(BuildComponentTable(ImageStart, PartitionBase(0), FALSE, &Table), EFI_SUCCESS);

  // The second boot partition lies at 0x880000 and its last component
  // partition ends 0x101000 further on: the boundary is 0x981000. IBBR
  // crosses it by 0x3000, FSPS lies 0x1000 beyond it.
  const uint32_t Ext = 0x100000 + 0x600000;
  const uint32_t ExtAddress = ImageStart + Ext;
  EXPECT_THAT(Entries(Table), ElementsAre(Entry{"IBBL", 0x102000, 0x4000, 0}, Entry{"IBB", 0x109000, 0x20000, 0},
                                          Entry{"ExtOBB", Ext, 0x3000, ExtAddress},
                                          Entry{"FSPS", Ext + 0x1000, 0x3000, ExtAddress + 0x1000},
                                          Entry{"OBB", 0x882000, 0xFE000, 0}, Entry{"IBBR", 0x980000, 0x1000, 0}));

  EXPECT_EQ(CreateHobArguments(), (std::vector<uint64_t>{EFI_HOB_TYPE_GUID_EXTENSION, 4 + 6 * 24 + 24}));
  EFI_HOB_GUID_TYPE *Hob = GetNextGuidHob(&ComponentTableHobGuid);
  ASSERT_NE(Hob, nullptr);
  EXPECT_EQ(GuidHobData(Hob), Table);
}

TEST_F(ComponentTableTest, BuildComponentTable_ImageWithoutTablesPublishesAnEmptyTable) {
  PlaceImage(ib::FlashImageDescription{});
  COMPONENT_TABLE *Table = nullptr;
  ASSERT_EQ(BuildComponentTable(ImageStart, ImageStart, TRUE, &Table), EFI_SUCCESS);
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Table->Count, 0u);
  EXPECT_EQ(CreateHobArguments(), (std::vector<uint64_t>{EFI_HOB_TYPE_GUID_EXTENSION, 28}));
  uint32_t Address = 1, Size = 2;
  EXPECT_EQ(FindIbb(Table, ImageStart, &Address, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Address, 1u);
}

TEST_F(ComponentTableTest, BuildComponentTable_FailingHobLeavesTheOutValue) {
  PlaceImage(ImageWithExtendedObb());
  M.Core.FailCall(host::Service::CreateHob, 1);
  COMPONENT_TABLE *Table = reinterpret_cast<COMPONENT_TABLE *>(0x1234);
  EXPECT_EQ(BuildComponentTable(ImageStart, ImageStart + 0x100000, TRUE, &Table), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Table, reinterpret_cast<COMPONENT_TABLE *>(0x1234));
  EXPECT_EQ(GetNextGuidHob(&ComponentTableHobGuid), nullptr);
}

TEST_F(ComponentTableTest, BuildComponentTable_TableTooLargeForAHobIsRefused) {
  // 2729 entries fill a HOB's 65511 data bytes as far as they go; one more
  // cannot be published.
  for (uint32_t Components : {2729u, 2730u}) {
    ib::FlashImageDescription D;
    std::vector<ib::ComponentDescription> Many;
    for (uint32_t Index = 0; Index < Components; Index++) {
      Many.push_back(Component("C" + std::to_string(Index), 0x20000 + Index, 1));
    }
    D.BootPartitions[0].Tables = {Table(0, {Directory(0x1000, 0x40000, Many)})};
    PlaceImage(D);
    M.Core.ClearCalls();
    COMPONENT_TABLE *Table = nullptr;
    EFI_STATUS Status = BuildComponentTable(ImageStart, ImageStart, TRUE, &Table);
    if (Components == 2729) {
      ASSERT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Table->Count, 2729u);
    } else {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(M.Core.CallCount(host::Service::CreateHob), 0u);
    }
  }
}

}  // namespace
}  // namespace flashtest
