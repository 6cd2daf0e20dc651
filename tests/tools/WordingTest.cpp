// SPDX-License-Identifier: BSD-2-Clause-Patent
// The reports use one word for one thing: boot partitions are numbered from
// 0 everywhere (inspect, the map, the JSON's list), a type-5 entry that
// names its own table ends the walk in both reports, and the capsule
// header is told as what it is (a 0x1C-byte EFI_CAPSULE_HEADER in a
// 0x20-byte HeaderSize) in the help and in the errors alike.
#include <fstream>

#include "ToolTest.h"

namespace tooltest {
namespace {

using nlohmann::json;

TEST_F(ToolTest, Words_BootPartitionsNumberedAlikeInEveryReport) {
  std::string Image = WriteSample();
  ToolResult Text = Run({"inspect", Image});
  ASSERT_EQ(Run({"map", Image, "-o", PathOf("map.svg")}).Status, 0);
  std::ifstream In(PathOf("map.svg"));
  std::string Svg((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  for (const char *Index : {"0", "1"}) {
    EXPECT_NE(Text.Out.find(std::string("Boot partition ") + Index + " at"), std::string::npos) << Index;
    EXPECT_NE(Svg.find(std::string(">boot partition ") + Index + "<"), std::string::npos) << Index;
  }
  EXPECT_EQ(Svg.find(">boot partition 2<"), std::string::npos);
}

// The sample's first table names itself in an entry a later one replaces;
// its chained table 0x100800 ends with an entry naming itself.
TEST_F(ToolTest, Words_ASelfChainEndsTheWalkInBothReports) {
  std::string Image = WriteSample();
  json Tables = InspectJson(Image)["boot_partitions"][0]["tables"];
  size_t SelfChains = 0;
  for (const json &Table : Tables) {
    for (const json &Entry : Table["entries"]) {
      if (Entry["kind"] != "chained_table") continue;
      bool Self = Entry["target_flash_offset"] == Table["flash_offset"];
      SelfChains += Self;
      if (Self) {
        EXPECT_EQ(Entry["followed"], false) << Entry;
      }
    }
  }
  EXPECT_EQ(SelfChains, 2u) << Tables;
  EXPECT_NE(Run({"inspect", Image}).Out.find("chained table: this table itself, the walk ends here"),
            std::string::npos);
}

TEST_F(ToolTest, Words_TheCapsuleHeaderToldAsItIs) {
  ToolResult Help = Run({"convert", "--help"});
  EXPECT_NE(Help.Out.find("a 0x20-byte header, the 0x1C-byte EFI_CAPSULE_HEADER"), std::string::npos) << Help.Out;
  EXPECT_EQ(Help.Out.find("EFI_CAPSULE_HEADER of 0x20"), std::string::npos);
  ASSERT_EQ(Run({"convert", WriteSample(), "-o", PathOf("l.cap")}).Status, 0);
  std::vector<uint8_t> Capsule = ReadFile(PathOf("l.cap"));
  EXPECT_EQ(Capsule[16], 0x20);  // HeaderSize
  EXPECT_EQ(std::vector<uint8_t>(Capsule.begin() + 0x1C, Capsule.begin() + 0x20), std::vector<uint8_t>(4, 0));
}

}  // namespace
}  // namespace tooltest
