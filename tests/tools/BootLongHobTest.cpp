// SPDX-License-Identifier: BSD-2-Clause-Patent
// `boot --capsule` of a flash-image capsule file with bytes after its
// CapsuleImageSize, which the capsule HOB's Length (the file's size) then
// counts: the boot ends as that of the capsule without them, the capsule
// HOB describing the copy's CapsuleImageSize + 0x680000 bytes, and the
// capsule written is the same.
#include "CapsuleBuilder.h"
#include "Guids.h"
#include "ModuleRecords.h"
#include "ToolTest.h"

namespace tooltest {
namespace {

using nlohmann::json;

TEST_F(ToolTest, Boot_CapsuleWithBytesAfterItsImageSizeEndsAsWithout) {
  std::vector<uint8_t> Capsule = ib::BuildCapsule(FlashImageCapsuleGuid, ReadFile(WriteSample()));
  WriteFile("plain.cap", Capsule);
  ToolResult Plain = Run({"boot", "--capsule", PathOf("plain.cap"), "-o", PathOf("plain.out"), "--json"});
  ASSERT_EQ(Plain.Status, 0) << Plain.Err;

  // 4065 bytes more put the old HOB one byte past the copy's pages.
  for (uint32_t Extra : {4065u, 0x10000u}) {
    SCOPED_TRACE(Extra);
    std::vector<uint8_t> Longer = Capsule;
    Longer.resize(Capsule.size() + Extra, 0xA5);
    WriteFile("longer.cap", Longer);
    ToolResult Boot = Run({"boot", "--capsule", PathOf("longer.cap"), "-o", PathOf("longer.out"), "--json"});
    ASSERT_EQ(Boot.Status, 0) << Boot.Err;
    EXPECT_EQ(Boot.Err, "");
    json Report = json::parse(Boot.Out);
    EXPECT_EQ(Report.at("status"), 0);
    EXPECT_EQ(Report.at("capsule_hob").at("length"), FlashCapsuleSize + LAYOUT_IMAGE_SIZE);
    json Before = json::parse(Plain.Out);
    for (const char *Key : {"update_state", "capsule_hob", "image_address_hob", "components", "boot_mode"}) {
      EXPECT_EQ(Report.at(Key), Before.at(Key)) << Key;
    }
    EXPECT_TRUE(ReadFile(PathOf("longer.out")) == ReadFile(PathOf("plain.out")));

    ToolResult Text = Run({"boot", "--capsule", PathOf("longer.cap")});
    EXPECT_EQ(Text.Status, 0) << Text.Err;
    EXPECT_EQ(Text.Err, "");
  }
}

}  // namespace
}  // namespace tooltest
