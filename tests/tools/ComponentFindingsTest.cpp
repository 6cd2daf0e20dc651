// SPDX-License-Identifier: BSD-2-Clause-Patent
// A name the component table lists more than once: the same entry again
// (a directory walked twice) is a warning; two different entries of one
// name, of which the module takes the first without a word, a problem.
#include "../flashimage/FlashImageTest.h"
#include "ToolTest.h"

namespace tooltest {
namespace {

using flashtest::Chain;
using flashtest::Component;
using flashtest::Directory;
using flashtest::Table;
using nlohmann::json;

// Both boot partitions name one directory (the second's entry wraps round
// to the first's): IBBL, IBB and IBBR twice, the same entries.
TEST_F(ToolTest, Check_TheSameDirectoryWalkedTwiceIsAWarning) {
  ib::FlashImageDescription D;
  D.BootPartitions[0].Tables = {Table(0, {Directory(0x1000, 0x10000,
                                                    {Component("IBBL", 0x1000, 0x800), Component("IBB", 0x2000, 0x800),
                                                     Component("IBBR", 0x3000, 0x800)})})};
  ib::PartitionEntryDescription Again = Directory(0x1000u - 0x400000u, 0x10000, {});
  Again.Directory.reset();  // the entry only: the directory is the first partition's
  D.BootPartitions[1].Tables = {Table(0, {Again})};
  std::string Image = WriteImage("twice.bin", D);
  json Report = json::parse(Run({"check", Image, "--json"}).Out);
  std::vector<json> Repeated = FindingsOf(Report, "duplicate_component");
  ASSERT_EQ(Repeated.size(), 3u) << Report["findings"];
  const char *Names[] = {"IBBL", "IBB", "IBBR"};
  for (size_t Index = 0; Index < 3; Index++) {
    EXPECT_EQ(Repeated[Index].at("severity"), "warning");
    EXPECT_EQ(Repeated[Index].at("name"), Names[Index]);
    EXPECT_EQ(Repeated[Index].at("entries"), json({Index, Index + 3}));
    EXPECT_EQ(Repeated[Index].at("repeated_entries"), json({Index + 3}));
  }
  EXPECT_TRUE(FindingsOf(Report, "conflicting_components").empty());
  ToolResult Text = Run({"check", Image});
  EXPECT_NE(Text.Out.find("warning: the component table lists \"IBB\" (entry 1 at 0x003000, 0x800 bytes) again at entry 4"),
            std::string::npos)
      << Text.Out;
}

// The sample whose second boot partition's last table chains back to the
// first partition's table: its directories are then read against the
// second partition's base, so NvStorage comes again, the same, and ExtOBB
// comes again, different: the module takes the first.
TEST_F(ToolTest, Check_AChainBackIntoTheFirstPartitionIsFound) {
  ib::SampleImage Sample = ib::DefaultSampleImage();
  std::array<uint32_t, 2> Bases = ib::BootPartitionOffsets(Sample.Description);
  Sample.Description.BootPartitions[1].Tables[1].Entries.push_back(Chain(Bases[0] - Bases[1]));
  ToolResult Result = Run({"check", WriteImage("looped.bin", Sample.Description), "--json"});
  EXPECT_EQ(Result.Status, 1);
  json Report = json::parse(Result.Out);
  std::vector<json> Repeated = FindingsOf(Report, "duplicate_component");
  ASSERT_EQ(Repeated.size(), 1u) << Report["findings"];
  EXPECT_EQ(Repeated[0].at("name"), "NvStorage");
  std::vector<json> Conflicts = FindingsOf(Report, "conflicting_components");
  ASSERT_EQ(Conflicts.size(), 1u) << Report["findings"];
  EXPECT_EQ(Conflicts[0].at("name"), "ExtOBB");
  EXPECT_EQ(Conflicts[0].at("severity"), "problem");
}

TEST_F(ToolTest, Check_TwoDifferentEntriesOfOneNameAreAProblem) {
  ib::FlashImageDescription D;
  D.BootPartitions[0].Tables = {Table(0, {Directory(0x1000, 0x10000,
                                                    {Component("IBB", 0x1000, 0x800), Component("FSPS", 0x2000, 0x800),
                                                     Component("IBB", 0x3000, 0x1000)})})};
  ToolResult Result = Run({"check", WriteImage("two.bin", D), "--json"});
  EXPECT_EQ(Result.Status, 1);
  std::vector<json> Conflicts = FindingsOf(json::parse(Result.Out), "conflicting_components");
  ASSERT_EQ(Conflicts.size(), 1u) << Result.Out;
  EXPECT_EQ(Conflicts[0].at("severity"), "problem");
  EXPECT_EQ(Conflicts[0].at("name"), "IBB");
  EXPECT_EQ(Conflicts[0].at("entries"), json({0, 2}));
  EXPECT_EQ(Conflicts[0].at("ignored_entries"), json({2}));
  EXPECT_NE(Conflicts[0].at("message").get<std::string>().find("takes entry 0 at 0x002000, 0x800 bytes, and ignores entry 2 at 0x004000, 0x1000 bytes"), std::string::npos)
      << Conflicts[0];
}

}  // namespace
}  // namespace tooltest
