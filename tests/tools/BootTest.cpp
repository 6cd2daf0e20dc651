// SPDX-License-Identifier: BSD-2-Clause-Patent
// `boot`: a flash-update boot of the built-in sample, of an image, and of a
// layout capsule written by `convert`, each held against the contract's
// keys and the end state the road of such a boot leaves: the copy grown by
// the layout image, the record and the image-address HOB naming the
// incoming flash image, the capsule written as the capsule HOB describes
// it; the order of a PI platform, which the tool shows and offers no choice
// of; a conversion that fails exiting 1 with its step.
#include <cstring>

#include "CapsuleBuilder.h"
#include "Guids.h"
#include "ImageVariants.h"
#include "ModuleRecords.h"
#include "ToolTest.h"

namespace tooltest {
namespace {

using nlohmann::json;

constexpr uint64_t ImageAddressBefore = 0xFEFF0000;  // what the other module's HOB holds

json BootJson(const std::vector<std::string> &Options) {
  std::vector<std::string> Arguments = {"boot", "--json"};
  Arguments.insert(Arguments.end(), Options.begin(), Options.end());
  ToolResult Result = ToolTest::Run(Arguments);
  EXPECT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_EQ(Result.Err, "");
  return json::parse(Result.Out);
}

uint32_t CapsuleAddress(const json &Report) { return Report.at("capsule").at("address"); }

// The table with each nonzero address taken relative to the image, so that
// tables of one image placed at two addresses compare equal.
json Relative(const json &Report) {
  json Table = Report.at("components");
  uint32_t Image = Report.at("image_address");
  for (json &Entry : Table) {
    if (Entry.at("address") != 0) Entry["address"] = Entry.at("address").get<uint32_t>() - Image;
  }
  return Table;
}

void ExpectUnsigned(const json &Object, std::initializer_list<const char *> Keys) {
  for (const char *Key : Keys) EXPECT_TRUE(Object.at(Key).is_number_unsigned()) << Key;
}

TEST_F(ToolTest, Boot_SampleFollowsTheRoadOfAFlashUpdateBoot) {
  json Report = BootJson({});
  ExpectUnsigned(Report, {"image_address", "fixed_layout", "bios_region_register", "status", "boot_mode",
                          "image_address_hob"});
  EXPECT_TRUE(Report.at("components").is_array());
  EXPECT_FALSE(Report.at("rom_areas").empty());
  ExpectUnsigned(Report.at("update_state"), {"phase", "capsule_image_size", "image_base", "header_size"});
  ExpectUnsigned(Report.at("capsule_hob"), {"base_address", "length"});

  uint32_t Capsule = CapsuleAddress(Report);
  EXPECT_EQ(Report.at("status"), 0);
  EXPECT_EQ(Report.at("boot_mode"), 0x12);  // BOOT_ON_FLASH_UPDATE
  EXPECT_EQ(Report.at("update_state"), (json{{"phase", 2},
                                             {"capsule_image_size", FlashCapsuleSize},
                                             {"image_base", Capsule},
                                             {"header_size", CapsuleHeaderSize}}));
  EXPECT_NE(Report.at("capsule_hob").at("base_address"), Capsule);
  EXPECT_EQ(Report.at("capsule_hob").at("length"), FlashCapsuleSize + LAYOUT_IMAGE_SIZE);
  EXPECT_EQ(Report.at("image_address_hob_before"), ImageAddressBefore);
  EXPECT_EQ(Report.at("image_address_hob"), Capsule + CapsuleHeaderSize);
  EXPECT_EQ(Report.at("image_address"), Capsule + CapsuleHeaderSize);
  EXPECT_EQ(Relative(Report), Relative(InspectJson(WriteSample())));
  for (const json &Area : Report.at("rom_areas")) EXPECT_EQ(Area.at("as_planned"), true) << Area.at("guid");
}

TEST_F(ToolTest, Boot_WritesTheCapsuleTheHobDescribes) {
  std::string Sample = WriteSample();
  ASSERT_EQ(Run({"convert", Sample, "-o", PathOf("layout.cap")}).Status, 0);
  json Report = BootJson({"--image", Sample, "-o", PathOf("out.cap")});

  std::vector<uint8_t> Out = ReadFile(PathOf("out.cap"));
  std::vector<uint8_t> Layout = ReadFile(PathOf("layout.cap"));
  EXPECT_EQ(Out.size(), Report.at("capsule_hob").at("length"));
  // The incoming header as it came, then the combined body that convert writes.
  std::vector<uint8_t> Header =
      ib::BuildCapsule({FlashImageCapsuleGuid, CapsuleHeaderSize, 0x00050000, FlashCapsuleSize}, {});
  EXPECT_TRUE(std::equal(Header.begin(), Header.end(), Out.begin()));
  EXPECT_TRUE(std::equal(Out.begin() + CapsuleHeaderSize, Out.end(), Layout.begin() + CapsuleHeaderSize, Layout.end()));
  EXPECT_EQ(Report.at("output"), PathOf("out.cap"));
}

// The image may be given alone, as to the other commands: the same boot.
TEST_F(ToolTest, Boot_ImageGivenAloneIsTheImageOption) {
  std::string Sample = WriteSample();
  json Alone = BootJson({Sample, "-o", PathOf("alone.cap")});
  json Named = BootJson({"--image", Sample, "-o", PathOf("named.cap")});
  Alone.erase("output");
  Named.erase("output");
  EXPECT_EQ(Alone, Named);
  EXPECT_EQ(ReadFile(PathOf("alone.cap")), ReadFile(PathOf("named.cap")));
  EXPECT_NE(Run({"boot", Sample, "--capsule", Sample}).Status, 0);
}

TEST_F(ToolTest, Boot_ConvertOutputIsAcceptedInPlace) {
  std::string Sample = WriteSample();
  ToolResult Converted = Run({"convert", Sample, "-o", PathOf("layout.cap"), "--json"});
  ASSERT_EQ(Converted.Status, 0) << Converted.Err;
  json Report = BootJson({"--capsule", PathOf("layout.cap"), "-o", PathOf("out.cap")});

  uint32_t Capsule = CapsuleAddress(Report);
  std::vector<uint8_t> Layout = ReadFile(PathOf("layout.cap"));
  EXPECT_EQ(Report.at("status"), 0);
  EXPECT_EQ(Report.at("capsule").at("form"), "layout");
  EXPECT_EQ(Report.at("capsule_hob"), (json{{"base_address", Capsule}, {"length", Layout.size()}}));
  EXPECT_EQ(Report.at("update_state").at("image_base"), Capsule + LAYOUT_IMAGE_SIZE);
  EXPECT_EQ(Report.at("image_address_hob"), Capsule + LAYOUT_IMAGE_SIZE + CapsuleHeaderSize);
  EXPECT_EQ(Relative(Report), Relative(json::parse(Converted.Out)));
  for (const json &Area : Report.at("rom_areas")) EXPECT_EQ(Area.at("as_planned"), true) << Area.at("guid");
  // In place: only the header's CapsuleImageSize changes, to leave out the 16 MB image.
  uint32_t Reduced = static_cast<uint32_t>(Layout.size() - FLASH_IMAGE_SIZE);
  std::memcpy(Layout.data() + 24, &Reduced, sizeof(Reduced));
  EXPECT_TRUE(ReadFile(PathOf("out.cap")) == Layout);
}

// On a PI platform the relocation runs inside capsule intake, before any
// fix-up trigger: the fix-up always finds the image recorded. The report
// says so, and no order is left to choose (an option naming one is refused
// as bad input; a fix-up ahead of relocation is held by the boot scenarios,
// with the relocation trigger installed again).
TEST_F(ToolTest, Boot_RunsInTheOrderOfAPiPlatform) {
  json Report = BootJson({});
  EXPECT_FALSE(Report.contains("trigger_order"));
  EXPECT_EQ(Report.at("image_address_hob"), CapsuleAddress(Report) + CapsuleHeaderSize);
  ToolResult Text = Run({"boot"});
  ASSERT_EQ(Text.Status, 0) << Text.Err;
  EXPECT_NE(Text.Out.find("the Master Boot Mode PPI before the first call"), std::string::npos) << Text.Out;
}

TEST_F(ToolTest, Boot_FailedConversionNamesTheStepAndWritesNothing) {
  std::string Image = WriteImage("noibb.bin", WithoutIbb(ib::DefaultSampleImage()));
  ToolResult Result = Run({"boot", "--image", Image, "-o", PathOf("out.cap")});
  EXPECT_EQ(Result.Status, 1);
  EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
  EXPECT_NE(Result.Err.find("the conversion in the boot failed at the IBB lookup: EFI_NOT_FOUND"),
            std::string::npos)
      << Result.Err;
  EXPECT_NE(Result.Out.find("Status: EFI_NOT_FOUND"), std::string::npos) << Result.Out;
  EXPECT_FALSE(fs::exists(PathOf("out.cap")));
}

}  // namespace
}  // namespace tooltest

namespace tooltest {
namespace {

TEST_F(ToolTest, Boot_WithoutCmosMarkerRelocatesButLeavesTheBootNormal) {
  json Report = BootJson({"--no-cmos-marker"});
  EXPECT_EQ(Report.at("cmos_marker"), false);
  EXPECT_EQ(Report.at("boot_mode"), 0x00) << "nothing set BOOT_ON_FLASH_UPDATE";
  EXPECT_EQ(Report.at("image_address_hob"), ImageAddressBefore) << "the fix-up acts only on a flash-update boot";
  EXPECT_NE(Report.at("capsule_hob").at("base_address"), CapsuleAddress(Report));
  EXPECT_EQ(Report.at("converted"), true);
  ToolResult Text = Run({"boot", "--no-cmos-marker"});
  EXPECT_NE(Text.Out.find("no CMOS marker (a normal boot)"), std::string::npos) << Text.Out;
}

// The module sets memory space for its read and writes the command and
// status dword back: the command ends as it began, whatever it was.
TEST_F(ToolTest, Boot_FlashControllerCommandEndsAsItBegan) {
  for (const char *Command : {"0x0000", "0x0006", "0x0507", "4"}) {
    json Report = BootJson({"--flash-controller-command", Command});
    uint32_t Before = std::stoul(Command, nullptr, 0);
    EXPECT_EQ(Report.at("flash_controller"), (json{{"command_before", Before}, {"command", Before}, {"status", 0}}))
        << Command;
    EXPECT_EQ(Report.at("status"), 0) << Command;
  }
  json Report = BootJson({"--flash-controller-command", "0xFFFF"});
  EXPECT_EQ(Report.at("flash_controller").at("command_before"), 0x0507) << "as a PCI function keeps it";
  EXPECT_EQ(Report.at("flash_controller").at("command"), 0x0507);
  for (const char *Bad : {"0x10000", "-1", "six"}) {
    ToolResult Result = Run({"boot", "--flash-controller-command", Bad});
    EXPECT_EQ(Result.Status, 2) << Bad;
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
  }
}

// A capsule intake refuses: with --json the report of the end state (the
// capsule and its HOB as they came, no table, the image address
// untouched), status null, refused naming the rule; one line on stderr.
TEST_F(ToolTest, Boot_RefusedCapsuleReportsItsEndStateInJson) {
  std::vector<uint8_t> Image = ib::BuildFlashImage(ib::DefaultSampleImage().Description).Bytes;
  ib::CapsuleDescription Description;
  Description.CapsuleGuid = FlashImageCapsuleGuid;
  Description.CapsuleImageSize = FlashCapsuleSize + 0x1000;
  std::string Capsule = WriteFile("long.cap", ib::BuildCapsule(Description, Image));
  ToolResult Result = Run({"boot", "--capsule", Capsule, "--json", "-o", PathOf("out.cap")});
  EXPECT_EQ(Result.Status, 1);
  EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
  EXPECT_NE(Result.Err.find("the module refuses the capsule: CapsuleImageSize 0x1001020 runs past"),
            std::string::npos)
      << Result.Err;
  json Report = json::parse(Result.Out);
  EXPECT_EQ(Report.at("status"), nullptr);
  EXPECT_EQ(Report.at("status_name"), nullptr);
  EXPECT_NE(Report.at("refused").get<std::string>().find("runs past the capsule's 0x1000020 bytes"),
            std::string::npos);
  EXPECT_EQ(Report.at("capsule_hob"), (json{{"base_address", CapsuleAddress(Report)}, {"length", FlashCapsuleSize}}));
  EXPECT_EQ(Report.at("components"), json::array());
  EXPECT_EQ(Report.at("image_address_hob"), ImageAddressBefore);
  EXPECT_EQ(Report.at("converted"), false);
  EXPECT_FALSE(fs::exists(PathOf("out.cap")));
}

}  // namespace
}  // namespace tooltest
