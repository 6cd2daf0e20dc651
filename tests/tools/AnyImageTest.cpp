// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tool runs the module on every 16 MB input and shows what happened:
// an image unlike a flash image (erased flash, the sample whose descriptor
// lost its signature, whose tables then lie where the module does not
// look) is
// warned of, never refused; only what the module never sees (a file of
// the wrong size, an unreadable one) is.
#include <functional>

#include "ToolTest.h"

namespace tooltest {
namespace {

using Arguments = std::vector<std::string>;

struct UnlikeImage {
  const char *Name;
  std::function<std::vector<uint8_t>()> Bytes;
};

void PrintTo(const UnlikeImage &Case, std::ostream *Out) { *Out << Case.Name; }

class AnyImageTest : public ToolTest, public ::testing::WithParamInterface<UnlikeImage> {};

bool HasFinding(const nlohmann::json &Report, const std::string &Code, const std::string &Severity) {
  for (const nlohmann::json &F : Report["findings"]) {
    if (F["code"] == Code && F["severity"] == Severity) return true;
  }
  return false;
}

TEST_P(AnyImageTest, AnyImage_RunByTheModuleWithAWarning) {
  std::string Image = WriteFile("image.bin", GetParam().Bytes());

  nlohmann::json Inspected = InspectJson(Image);
  EXPECT_TRUE(HasFinding(Inspected, "unlike_flash_image", "warning")) << Inspected["findings"];
  EXPECT_TRUE(Inspected["component_table"].contains("status_name"));
  ToolResult Text = Run({"inspect", Image});
  EXPECT_EQ(Text.Status, 0) << Text.Err;
  EXPECT_NE(Text.Out.find("looks unlike a flash image"), std::string::npos);

  // The conversion the module makes of it fails: check and convert say so
  // with their reports, nothing is written.
  ToolResult Checked = Run({"check", Image, "--json"});
  EXPECT_EQ(Checked.Status, 1);
  nlohmann::json Check = nlohmann::json::parse(Checked.Out);
  EXPECT_TRUE(HasFinding(Check, "conversion_failed", "problem"));
  EXPECT_TRUE(HasFinding(Check, "unlike_flash_image", "warning"));
  ToolResult Converted = Run({"convert", Image, "-o", PathOf("l.cap")});
  EXPECT_EQ(Converted.Status, 1);
  EXPECT_NE(Converted.Err.find("conversion failed at"), std::string::npos) << Converted.Err;
  EXPECT_FALSE(fs::exists(PathOf("l.cap")));

  // The boot's verdict is the conversion's own, whatever its copy happens
  // to hold (an all-zero image beside zeroed pages looks converted).
  ToolResult Booted = Run({"boot", "--image", Image, "--json"});
  EXPECT_EQ(Booted.Status, 1);
  nlohmann::json Boot = nlohmann::json::parse(Booted.Out);
  EXPECT_TRUE(HasFinding(Boot, "unlike_flash_image", "warning"));
  EXPECT_EQ(Boot["status"], Check["status"]);
  EXPECT_NE(Boot["status"], 0);
  EXPECT_EQ(Boot["failed_step"], Check["failed_step"]);
  EXPECT_EQ(Boot["converted"], false);
  std::string Failed =
      "failed at the " + Check["failed_step"].get<std::string>() + ": " + Check["status_name"].get<std::string>();
  EXPECT_NE(Booted.Err.find(Failed), std::string::npos) << Booted.Err;
  EXPECT_NE(Converted.Err.find(Failed), std::string::npos) << Converted.Err;
  ToolResult BootText = Run({"boot", "--image", Image});
  EXPECT_EQ(BootText.Status, 1);
  EXPECT_EQ(BootText.Out.find("Conversion: EFI_SUCCESS"), std::string::npos) << BootText.Out;

  ToolResult Mapped = Run({"map", Image, "-o", PathOf("map.svg")});
  EXPECT_EQ(Mapped.Status, 0) << Mapped.Err;
  EXPECT_TRUE(fs::exists(PathOf("map.svg")));
}

INSTANTIATE_TEST_SUITE_P(Images, AnyImageTest,
                         ::testing::Values(UnlikeImage{"ErasedFlash",
                                                       [] { return std::vector<uint8_t>(0x1000000, 0xFF); }},
                                           UnlikeImage{"AllZero", [] { return std::vector<uint8_t>(0x1000000, 0); }},
                                           UnlikeImage{"SampleWithoutItsDescriptorSignature",
                                                       [] {
                                                         ib::FlashImageDescription D =
                                                             ib::DefaultSampleImage().Description;
                                                         D.Descriptor->Signature = 0;
                                                         return ib::BuildFlashImage(D).Bytes;
                                                       }}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A flash image with a descriptor, or with none and its tables where the
// module looks (a variant the image builder lays out at 0 and 0x400000),
// gets no warning.
TEST_F(ToolTest, AnyImage_AFlashImageIsNotWarnedOf) {
  ib::FlashImageDescription D = ib::DefaultSampleImage().Description;
  D.Descriptor.reset();
  for (const std::string &Image : {WriteSample(), WriteImage("nodesc.bin", D)}) {
    nlohmann::json Report = InspectJson(Image);
    EXPECT_FALSE(HasFinding(Report, "unlike_flash_image", "warning")) << Report["findings"];
  }
}

}  // namespace
}  // namespace tooltest
