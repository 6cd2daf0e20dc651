// SPDX-License-Identifier: BSD-2-Clause-Patent
// `check` and the findings: a conversion that succeeds with no problem
// passes (exit 0, warnings shown); one whose copies run past their areas,
// whose areas overlap or lie outside the layout image, whose ROM layout is
// empty or implausible, or that fails, does not (exit 1, one line per
// problem on stdout, one line on stderr). The numbers the findings carry
// are worked out from the builder's description of the image.
#include <algorithm>

#include "ImageVariants.h"
#include "ModuleRecords.h"
#include "PiFirmware.h"
#include "ToolTest.h"

namespace tooltest {
namespace {

using nlohmann::json;

ToolResult Check(ToolTest &T, const ib::FlashImageDescription &Description, bool Json = false) {
  std::vector<std::string> Arguments = {"check", T.WriteImage("image.bin", Description)};
  if (Json) Arguments.push_back("--json");
  return T.Run(Arguments);
}

void ExpectFailedWithLines(const ToolResult &Result, size_t Problems) {
  EXPECT_EQ(Result.Status, 1);
  EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
  EXPECT_NE(Result.Err.find(std::to_string(Problems) + " problem"), std::string::npos) << Result.Err;
}

size_t ProblemLines(const std::string &Out) {
  size_t Lines = 0;
  for (size_t At = Out.find("problem: "); At != std::string::npos; At = Out.find("problem: ", At + 1))
    Lines++;
  return Lines;
}

TEST_F(ToolTest, Check_SamplesPassWithoutWarnings) {
  for (uint32_t Seed : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(Seed);
    ib::SampleImage Sample = Seed == 0 ? ib::DefaultSampleImage() : ib::SeededSampleImage(Seed);
    ToolResult Text = Check(*this, Sample.Description);
    EXPECT_EQ(Text.Status, 0) << Text.Out << Text.Err;
    EXPECT_EQ(Text.Err, "");
    EXPECT_NE(Text.Out.find("conversion EFI_SUCCESS, 0 problems, 0 warnings"), std::string::npos) << Text.Out;
    ToolResult Json = Check(*this, Sample.Description, true);
    EXPECT_EQ(Json.Status, 0);
    json Report = json::parse(Json.Out);
    EXPECT_EQ(Report.at("findings"), json::array());
    EXPECT_EQ(Report.at("passed"), true);
    EXPECT_EQ(Report.at("status"), 0);
  }
}

// The NvStorage directory entry says 0x1AF000: each of its two areas takes
// half of that and, as its size differs and an ExtOBB entry is known, the
// ExtOBB behind it, over the areas that follow. Of those, area 2 (the
// unnamed work space) gets no copy of its own, so it overwrites nothing.
TEST_F(ToolTest, Check_CopyLongerThanItsAreaIsAProblem) {
  ib::SampleImage Sample = ib::DefaultSampleImage();
  ib::SampleParameters P = ib::DefaultSampleParameters();
  ToolResult Result = Check(*this, WithComponentLength(Sample, "NvStorage", 0x1AF000), true);
  std::vector<json> Long = FindingsOf(Result, "copy_longer_than_area");
  ASSERT_EQ(Long.size(), 2u) << Result.Out;
  uint64_t Length = 0x1AF000 / 2 + (P.ObbSize - P.ObbHeadSize);  // the half, then ExtOBB: the OBB's tail
  for (size_t Area : {0u, 1u}) {
    SCOPED_TRACE(Area);
    const ib::RomAreaDescription &A = Sample.RomAreas[Area];
    std::vector<size_t> Over;
    for (size_t Index = 0; Index < Sample.RomAreas.size(); Index++) {
      const ib::RomAreaDescription &B = Sample.RomAreas[Index];
      if (Index != Area && B.Offset < A.Offset + Length && B.Offset + B.Size > A.Offset + A.Size)
        Over.push_back(Index);
    }
    EXPECT_EQ(Long[Area].at("area"), Area);
    EXPECT_EQ(Long[Area].at("length"), Length);
    EXPECT_EQ(Long[Area].at("area_size"), A.Size);
    EXPECT_EQ(Long[Area].at("runs_over"), json(Over));
  }
  EXPECT_EQ(Long[0].at("runs_over"), json({1, 2, 3, 4}));
  std::vector<json> Overwritten = FindingsOf(Result, "area_overwritten");
  ASSERT_EQ(Overwritten.size(), 2u);
  EXPECT_EQ(Overwritten[0].at("overwritten_by"), json({1, 3, 4}));
  EXPECT_EQ(Overwritten[1].at("overwritten_by"), json({3, 4}));
  EXPECT_EQ(json::parse(Result.Out).at("status"), 0);  // the module's conversion succeeds all the same
  ExpectFailedWithLines(Result, 4);

  ToolResult Text = Check(*this, WithComponentLength(Sample, "NvStorage", 0x1AF000));
  EXPECT_EQ(ProblemLines(Text.Out), 4u) << Text.Out;
  ExpectFailedWithLines(Text, 4);
}

struct LayoutCase {
  const char *Name;
  AreaEdit Edit;
  const char *Code;
  json Numbers;  // a subset of the finding
};

void PrintTo(const LayoutCase &Case, std::ostream *Out) { *Out << Case.Name; }

class LayoutProblemTest : public ToolTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutProblemTest, Check_LayoutProblem) {
  const LayoutCase &Case = GetParam();
  ToolResult Result = Check(*this, WithRomAreas(ib::DefaultSampleImage(), Case.Edit), true);
  std::vector<json> Found = FindingsOf(Result, Case.Code);
  ASSERT_EQ(Found.size(), 1u) << Result.Out;
  for (const auto &[Key, Value] : Case.Numbers.items()) EXPECT_EQ(Found[0].at(Key), Value) << Key;
  EXPECT_EQ(Found[0].at("severity"), "problem");
  EXPECT_EQ(Result.Status, 1);
}

// Area 2 (the unnamed work space at 0xFF9C0000, offset 0x40000, size
// 0x10000) moved.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutProblemTest,
    ::testing::Values(
        LayoutCase{"PartialOverlap",
                   [](auto &Areas) { AreaAt(Areas, 0xFF9C0000).Offset = 0x38000; },
                   "areas_overlap",
                   {{"area", 2}, {"other_area", 1}, {"layout_offset", 0x38000}, {"length", 0x8000}}},
        LayoutCase{"OutsideTheLayoutImage",
                   [](auto &Areas) { AreaAt(Areas, 0xFF9C0000).Offset = 0x678000; },
                   "area_outside_layout_image",
                   {{"area", 2}, {"offset", 0x678000}, {"size", 0x10000}, {"layout_image_size", 0x680000}}},
        LayoutCase{"OverwrittenByALaterArea",
                   [](auto &Areas) { AreaAt(Areas, 0xFF9A0000).Offset = 0x10000; },
                   "area_overwritten",
                   {{"area", 0}, {"overwritten_by", {1}}}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ToolTest, Check_EmptyOrImplausibleRomLayoutIsAProblem) {
  ib::SampleImage Sample = ib::DefaultSampleImage();
  ToolResult Empty = Check(*this, WithAreaCount(Sample, 0), true);
  ASSERT_EQ(FindingsOf(Empty, "empty_rom_layout").size(), 1u) << Empty.Out;
  EXPECT_EQ(FindingsOf(Empty, "empty_rom_layout")[0].at("entry_count"), 0);
  EXPECT_EQ(Empty.Status, 1);

  ToolResult Garbage = Check(*this, WithAreaCount(Sample, 989), true);
  std::vector<json> Implausible = FindingsOf(Garbage, "implausible_rom_layout");
  ASSERT_EQ(Implausible.size(), 1u) << Garbage.Out.substr(0, 2000);
  EXPECT_EQ(Implausible[0].at("reason"), "entry_count");
  EXPECT_EQ(Implausible[0].at("entry_count"), 989);
  EXPECT_EQ(Implausible[0].at("area_count"), 989);
  EXPECT_EQ(Garbage.Status, 1);
  // The conversion refuses a layout of more than 255 areas at its search.
  std::vector<json> Failed = FindingsOf(Garbage, "conversion_failed");
  ASSERT_EQ(Failed.size(), 1u) << Garbage.Out.substr(0, 2000);
  EXPECT_EQ(Failed[0].at("status"), 0x80000002);
  EXPECT_EQ(Failed[0].at("failed_step"), "ROM layout search");
  EXPECT_NE(Failed[0].at("message").get<std::string>().find("gives 989 areas, more than the 255 a ROM layout holds"),
            std::string::npos)
      << Failed[0].dump();
}

TEST_F(ToolTest, Check_FailedConversionIsAProblem) {
  ToolResult Result = Check(*this, WithoutIbb(ib::DefaultSampleImage()), true);
  std::vector<json> Failed = FindingsOf(Result, "conversion_failed");
  ASSERT_EQ(Failed.size(), 1u) << Result.Out;
  EXPECT_EQ(Failed[0].at("status"), 0x8000000E);
  EXPECT_EQ(Failed[0].at("failed_step"), "IBB lookup");
  ExpectFailedWithLines(Result, 1);
}

// A header-block file that keeps FFS_ATTRIB_CHECKSUM: the placed block
// leaves its data checksum stale, which is worth a warning and no more.
TEST_F(ToolTest, Check_StaleHeaderBlockChecksumIsAWarning) {
  ib::SampleParameters P = ib::DefaultSampleParameters();
  P.HeaderBlockFileAttributes = FFS_ATTRIB_CHECKSUM;
  ib::SampleImage Sample = ib::MakeSampleImage(P);
  ToolResult Text = Check(*this, Sample.Description);
  EXPECT_EQ(Text.Status, 0) << Text.Err;
  EXPECT_EQ(Text.Err, "");
  EXPECT_NE(Text.Out.find("warning: the header-block file at layout"), std::string::npos) << Text.Out;
  EXPECT_NE(Text.Out.find("0 problems, 1 warning"), std::string::npos) << Text.Out;
  ToolResult Json = Check(*this, Sample.Description, true);
  std::vector<json> Stale = FindingsOf(Json, "stale_ffs_checksum");
  ASSERT_EQ(Stale.size(), 1u);
  EXPECT_EQ(Stale[0].at("severity"), "warning");
  EXPECT_EQ(Stale[0].at("attributes").get<int>() & FFS_ATTRIB_CHECKSUM, FFS_ATTRIB_CHECKSUM);
  EXPECT_EQ(json::parse(Json.Out).at("passed"), true);
}

// inspect --json says what the text says: the table build's status, and
// why the ROM layout was not searched or not found.
TEST_F(ToolTest, Inspect_JsonHoldsTheStatusesTheTextShows) {
  ib::SampleImage Sample = ib::DefaultSampleImage();
  json Refused = InspectJson(WriteImage("refused.bin", WithDirectoryCount(Sample, "NvStorage", 100000)));
  EXPECT_EQ(Refused.at("component_table").at("status"), 0x80000009);
  EXPECT_EQ(Refused.at("component_table").at("status_name"), "EFI_OUT_OF_RESOURCES");
  EXPECT_EQ(Refused.at("component_table").at("published"), false);
  EXPECT_EQ(Refused.at("rom_layout").at("reason"), "no_component_table");

  // A partition table without entries where the first boot partition begins.
  ib::FlashImageDescription NoEntries;
  NoEntries.BootPartitions[0].Tables.push_back({});
  json Empty = InspectJson(WriteImage("empty.bin", NoEntries));
  EXPECT_EQ(Empty.at("components"), Refused.at("components"));  // both hold no entries
  EXPECT_EQ(Empty.at("component_table").at("status"), 0);
  EXPECT_EQ(Empty.at("component_table").at("published"), true);
  EXPECT_EQ(Empty.at("rom_layout").at("reason"), "no_ibb");

  json NoFile = InspectJson(WriteImage("nofile.bin", WithoutRomLayout(Sample)));
  EXPECT_EQ(NoFile.at("rom_layout").at("reason"), "no_file");

  json Long = InspectJson(WriteImage("long.bin", WithComponentLength(Sample, "NvStorage", 0x1AF000)));
  std::vector<std::string> Codes;
  for (const json &F : Long.at("findings")) Codes.push_back(F.at("code"));
  EXPECT_EQ(Codes, (std::vector<std::string>{"copy_longer_than_area", "area_overwritten",
                                             "copy_longer_than_area", "area_overwritten"}));
}

// With --json the answer is JSON whatever happens: an input the tool
// refuses is the one finding input_refused, passed false, and still one
// line on stderr.
TEST_F(ToolTest, Check_JsonAlsoForARefusedInput) {
  for (const std::string &Image : {PathOf("missing.bin"), WriteFile("short.bin", std::vector<uint8_t>(100))}) {
    SCOPED_TRACE(Image);
    ToolResult Result = Run({"check", Image, "--json"});
    EXPECT_EQ(Result.Status, 1);
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
    json Report = json::parse(Result.Out);
    EXPECT_EQ(Report["image"], Image);
    EXPECT_EQ(Report["passed"], false);
    EXPECT_EQ(Report["problem_count"], 1);
    ASSERT_EQ(Report["findings"].size(), 1u);
    EXPECT_EQ(Report["findings"][0]["code"], "input_refused");
    EXPECT_EQ("capsuleprep: error: " + Report["refused"].get<std::string>() + "\n", Result.Err);
  }
  // Without --json, the line alone.
  ToolResult Text = Run({"check", PathOf("missing.bin")});
  EXPECT_EQ(Text.Out, "");
}

}  // namespace
}  // namespace tooltest
