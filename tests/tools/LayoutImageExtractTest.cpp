// SPDX-License-Identifier: BSD-2-Clause-Patent
// The layout image that `convert` writes, as an independent parser sees
// it: every firmware volume and file of it with valid checksums, the
// header-block file included, whose data the conversion fills in.
#include "ModuleRecords.h"
#include "ToolTest.h"
#include "imagebuilder/UefiExtract.h"

namespace tooltest {
namespace {

TEST_F(ToolTest, Convert_LayoutImageChecksumsStayValid) {
  for (uint32_t Seed : {0u, 2u}) {
    SCOPED_TRACE(Seed);
    ib::SampleImage Sample = Seed == 0 ? ib::DefaultSampleImage() : ib::SeededSampleImage(Seed);
    std::string Image = WriteImage("image.bin", Sample.Description);
    ASSERT_EQ(Run({"convert", Image, "-o", PathOf("l.cap")}).Status, 0);
    std::vector<uint8_t> Capsule = ReadFile(PathOf("l.cap"));
    std::span<const uint8_t> Layout = std::span<const uint8_t>(Capsule).subspan(0x20, LAYOUT_IMAGE_SIZE);
    uefiextract::Result Found = uefiextract::Run(Layout);
    ASSERT_EQ(Found.Failure, "");
    for (const std::string &Message : Found.Messages) {
      EXPECT_EQ(Message.find("checksum"), std::string::npos) << Message;
    }
    size_t Checked = 0;
    for (const uefiextract::ItemInfo &Item : Found.Items) {
      for (const auto &[Key, Value] : Item.Fields) {
        if (Key.find("checksum") == std::string::npos && Key.find("Checksum") == std::string::npos) continue;
        Checked++;
        EXPECT_EQ(Value.find("invalid"), std::string::npos) << Item.Path << ": " << Key << ": " << Value;
      }
    }
    EXPECT_GT(Checked, 0u);
    bool HeaderBlockFile = false;
    for (const uefiextract::ReportRow &Row : Found.Rows)
      HeaderBlockFile = HeaderBlockFile || Row.Name == "414D94AD-998D-47D2-BFCD-4E882241DE32";
    EXPECT_TRUE(HeaderBlockFile);
  }
}

}  // namespace
}  // namespace tooltest
