// SPDX-License-Identifier: BSD-2-Clause-Patent
// What `inspect` shows: the human report names the components, and images
// whose walk meets malformed structures show each as what it is, in both
// reports, agreeing with the module's own count; names of any bytes stay
// safe in both.
#include "../flashimage/FlashImageTest.h"
#include "ToolTest.h"

namespace tooltest {
namespace {

using flashtest::Chain;
using flashtest::Component;
using flashtest::Directory;
using flashtest::Table;
using nlohmann::json;

// Images without a descriptor: boot partitions at 0 and 0x400000; the first
// always holds a good table, so the image is a flash image.
ib::FlashImageDescription FixedImage(std::vector<ib::PartitionTableDescription> FirstTables,
                                     std::vector<ib::PartitionTableDescription> SecondTables) {
  ib::FlashImageDescription D;
  D.BootPartitions[0].Tables = std::move(FirstTables);
  D.BootPartitions[1].Tables = std::move(SecondTables);
  return D;
}

ib::PartitionTableDescription GoodTable() {
  return Table(0, {Directory(0x1000, 0x10000, {Component("IBB", 0x1000, 0x800)})});
}

TEST_F(ToolTest, Inspect_HumanReportShowsTheWalkAndTheTable) {
  ToolResult Result = Run({"inspect", WriteSample()});
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_EQ(Result.Err, "");
  for (const char *Name : {"IBBL", "IBB", "IBBR", "FSPS", "ExtOBB", "FVROMHOLE", "NvStorage", "OBB"}) {
    EXPECT_NE(Result.Out.find(std::string(" ") + Name + " "), std::string::npos) << Name;
  }
  for (const char *Line :
       {"Boot partition 0 at 0x100000", "Boot partition 1 at 0x880000", "Table 0x100800 (chained): 3 entries",
        "skipped: type 3 is not walked", "Component table: 8 entries", "status: EFI_SUCCESS"}) {
    EXPECT_NE(Result.Out.find(Line), std::string::npos) << Line;
  }
  EXPECT_EQ(Result.Out.find("note:"), std::string::npos) << Result.Out;
}

struct MalformedCase {
  const char *Name;
  ib::FlashImageDescription Image;
  const char *Pointer;  // into inspect --json
  json Expected;
  const char *Shown;  // in the human report
};

void PrintTo(const MalformedCase &Case, std::ostream *Out) { *Out << Case.Name; }

class MalformedWalkTest : public ToolTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedWalkTest, Inspect_ShowsWhatEndedTheWalk) {
  const MalformedCase &Case = GetParam();
  std::string Image = WriteImage("image.bin", Case.Image);

  json Report = InspectJson(Image);
  EXPECT_EQ(Report.at(json::json_pointer(Case.Pointer)), Case.Expected) << Report.dump(1);
  ToolResult Text = Run({"inspect", Image});
  ASSERT_EQ(Text.Status, 0) << Text.Err;
  EXPECT_NE(Text.Out.find(Case.Shown), std::string::npos) << Text.Out;
  // The walk shown accounts for exactly the entries the module published.
  EXPECT_EQ(Text.Out.find("note:"), std::string::npos) << Text.Out;
}

ib::PartitionTableDescription EmptyTable() { return Table(0, {}); }

ib::PartitionTableDescription DirectoryCountPastImage() {
  ib::PartitionEntryDescription Partition = Directory(0xBFF000, 0x1000, {});
  Partition.Directory->EntryCount = 0x1000;  // 170 would fit before the end
  return Table(0, {Partition});
}

// More entries than a component table's HOB can hold.
ib::PartitionTableDescription TooManyComponents() {
  ib::PartitionEntryDescription Partition = Directory(0x1000, 0x1000, {});
  Partition.Directory->EntryCount = 0x10000;
  return Table(0, {Partition});
}

ib::PartitionTableDescription TableAtImageEnd() {
  // At 0xFFFFE0 the header fits, its first entry does not.
  return Table(0xBFFFE0, {Directory(0x1000, 0x1000, {}), Directory(0x2000, 0x1000, {})});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedWalkTest,
    ::testing::Values(
        MalformedCase{"ChainLoops", FixedImage({Table(0, {Chain(0x800)}), Table(0x800, {Chain(0)})}, {}),
                      "/boot_partitions/0/tables/2/state", "already_walked",
                      "already walked, the chain loops"},
        MalformedCase{"ErasedSecondPartition", FixedImage({GoodTable()}, {}),
                      "/boot_partitions/1/tables/0/state", "bad_signature",
                      "Table 0x400000: bad signature 0xFFFFFFFF"},
        MalformedCase{"EmptyTable", FixedImage({GoodTable()}, {EmptyTable()}),
                      "/boot_partitions/1/tables/0/state", "empty", "0 entries; the walk ends"},
        MalformedCase{"DirectoryOutsideImage",
                      FixedImage({GoodTable()},
                                 {Table(0, {{ib::ComponentPartitionType, 0, 0xC00000, 0x1000, {}, {}}})}),
                      "/boot_partitions/1/tables/0/entries/0/directory/state", "outside_image",
                      "directory 0x1000000 lies outside the image"},
        MalformedCase{"DirectoryCountPastImage", FixedImage({GoodTable()}, {DirectoryCountPastImage()}),
                      "/boot_partitions/1/tables/0/entries/0/directory/state", "entries_outside_image",
                      "its 4096 entries run past the image: none taken"},
        MalformedCase{"TableRunsPastImage",
                      FixedImage({GoodTable()}, {Table(0, {Chain(0xBFFFE0)}), TableAtImageEnd()}),
                      "/boot_partitions/1/tables/1/entries_cut_short", true,
                      "entry 0 runs past the image: the rest of the table is not read"},
        MalformedCase{"TooManyComponents", FixedImage({GoodTable()}, {TooManyComponents()}), "/components",
                      json::array(), "not published, BuildComponentTable returned EFI_OUT_OF_RESOURCES"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ToolTest, Inspect_NamesOfAnyBytesStaySafe) {
  // Twelve characters and no terminator, and bytes that are not UTF-8.
  std::string Raw = "\xC3(\xFF\x01";
  std::string Image = WriteImage(
      "image.bin",
      FixedImage(
          {Table(0, {Directory(0x1000, 0x10000,
                               {Component("ABCDEFGHIJKL", 0x1000, 0x10), Component(Raw, 0x2000, 0x10)})})},
          {}));

  json Report = InspectJson(Image);  // parsing checks that it is valid UTF-8
  EXPECT_EQ(Report.at("components").at(0).at("name"), "ABCDEFGHIJKL");
  EXPECT_EQ(Report.at("components").at(1).at("name"), "\u00C3(\u00FF\u0001");  // each byte as its code point
  ToolResult Text = Run({"inspect", Image});
  EXPECT_NE(Text.Out.find("ABCDEFGHIJKL"), std::string::npos);
  EXPECT_NE(Text.Out.find("\\xC3(\\xFF\\x01"), std::string::npos) << Text.Out;
}

}  // namespace
}  // namespace tooltest
