// SPDX-License-Identifier: BSD-2-Clause-Patent
// `convert`: the layout capsule it writes holds the header it documents and
// the combined body that the module's own conversion gives on a machine of
// the test's own; a conversion that fails names its step and status, prints
// its report, exits 1 and writes nothing.
#include <algorithm>
#include <cstring>
#include <functional>

#include "ConversionScenario.h"
#include "ConvertFlashImage.h"
#include "Guids.h"
#include "ImageVariants.h"
#include "ToolTest.h"

namespace tooltest {
namespace {

using nlohmann::json;

constexpr uint32_t CapsuleSize = CapsuleHeaderSize + COMBINED_BODY_SIZE;

// The combined body that ConvertFlashImage writes for the image, on the
// sample's platform, into a capsule in pages another module allocated.
std::vector<uint8_t> ModuleBody(const ib::SampleImage &Sample) {
  host::ConversionScenario S(ib::BuildFlashImage(Sample.Description).Bytes,
                             {Sample.BiosRegionRegister, Sample.Description.Descriptor.has_value()});
  S.AllocateCapsule(CapsuleSize);
  EFI_CAPSULE_HEADER Header{LayoutCapsuleGuid, CapsuleHeaderSize, 0, CapsuleSize};
  S.WriteCapsule({reinterpret_cast<const uint8_t *>(&Header), sizeof(Header)});
  EXPECT_EQ(ConvertFlashImage(S.Capsule, S.Image), EFI_SUCCESS);
  return S.M.Memory.Read(S.Capsule + CapsuleHeaderSize, COMBINED_BODY_SIZE);
}

// Reads in the host's byte order, which matches the capsule's fields on a little-endian host.
// There is no bounds check, so the caller must first make sure that Offset + 4 lies within Bytes.
uint32_t U32At(const std::vector<uint8_t> &Bytes, size_t Offset) {
  uint32_t Value = 0;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(Value));
  return Value;
}

// The parameter is the sample's seed; nullopt stands for the default sample.
class ConvertSampleTest : public ToolTest, public ::testing::WithParamInterface<std::optional<uint32_t>> {};

TEST_P(ConvertSampleTest, Convert_WritesTheModulesLayoutCapsule) {
  std::optional<uint32_t> Seed = GetParam();
  ib::SampleImage Sample = Seed ? ib::SeededSampleImage(*Seed) : ib::DefaultSampleImage();
  std::string Image = WriteImage("image.bin", Sample.Description);
  ToolResult Result = Run({"convert", Image, "-o", PathOf("layout.cap"), "--json", "--bios-region-register",
                           std::to_string(Sample.BiosRegionRegister)});
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_EQ(Result.Err, "");
  json Report = json::parse(Result.Out);
  EXPECT_EQ(Report.at("status"), 0);
  EXPECT_EQ(Report.at("status_name"), "EFI_SUCCESS");
  EXPECT_EQ(Report.at("failed_step"), nullptr);
  EXPECT_EQ(Report.at("output"), PathOf("layout.cap"));

  std::vector<uint8_t> Capsule = ReadFile(PathOf("layout.cap"));
  ASSERT_EQ(Capsule.size(), CapsuleSize);
  EXPECT_EQ(std::memcmp(Capsule.data(), &LayoutCapsuleGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(U32At(Capsule, 16), CapsuleHeaderSize);
  EXPECT_EQ(U32At(Capsule, 20), 0x00050000u);  // PERSIST_ACROSS_RESET | INITIATE_RESET
  EXPECT_EQ(U32At(Capsule, 24), CapsuleSize);
  EXPECT_TRUE(
      std::all_of(Capsule.begin() + 28, Capsule.begin() + CapsuleHeaderSize, [](uint8_t B) { return B == 0; }));
  std::vector<uint8_t> Body(Capsule.begin() + CapsuleHeaderSize, Capsule.end());
  EXPECT_TRUE(Body == ModuleBody(Sample)) << "the body differs from the module's conversion";
  EXPECT_EQ(Report.at("header_block").at("placed"), true);
}

INSTANTIATE_TEST_SUITE_P(Samples, ConvertSampleTest, ::testing::Values(std::nullopt, 1u, 2u),
                         [](const auto &Info) {
                           return Info.param ? "Seed" + std::to_string(*Info.param) : std::string("Default");
                         });

// One way to break the default sample and what convert must then report. Image is a function, so
// the broken description is built when the test runs, not when the cases are registered. Status is
// the 32-bit form of an EFI error: the top bit plus the code, so 0x8000000E is error 14.
struct FailureCase {
  const char *Name;
  std::function<ib::FlashImageDescription(const ib::SampleImage &)> Image;
  const char *Step;
  uint32_t Status;
  const char *StatusName;
};

// googletest finds this by argument-dependent lookup. Without it a failing case would be shown as
// the raw bytes of the struct, pointers included.
void PrintTo(const FailureCase &Case, std::ostream *Out) { *Out << Case.Name; }

class ConvertFailureTest : public ToolTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConvertFailureTest, Convert_FailureNamesTheStepAndWritesNothing) {
  const FailureCase &Case = GetParam();
  std::string Image = WriteImage("broken.bin", Case.Image(ib::DefaultSampleImage()));
  // The output exists beforehand with known content, so a run that truncates or replaces it before
  // failing is caught. Both runs below aim at it, and it is read back after the second.
  std::string Output = WriteFile("old.cap", {'o', 'l', 'd'});

  ToolResult Human = Run({"convert", Image, "-o", Output});
  EXPECT_EQ(Human.Status, 1);
  EXPECT_EQ(std::count(Human.Err.begin(), Human.Err.end(), '\n'), 1) << Human.Err;
  EXPECT_NE(Human.Err.find(std::string("conversion failed at the ") + Case.Step + ": " + Case.StatusName),
            std::string::npos)
      << Human.Err;
  EXPECT_NE(Human.Out.find(std::string("Conversion: failed at the ") + Case.Step), std::string::npos)
      << Human.Out;

  ToolResult Machine = Run({"convert", Image, "-o", Output, "--json"});
  EXPECT_EQ(Machine.Status, 1);
  json Report = json::parse(Machine.Out);
  EXPECT_EQ(Report.at("status"), Case.Status);
  EXPECT_EQ(Report.at("status_name"), Case.StatusName);
  EXPECT_EQ(Report.at("failed_step"), Case.Step);
  EXPECT_EQ(Report.at("output"), nullptr);
  EXPECT_EQ(ReadFile(Output), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // Counts the entries of the scratch directory; a default-constructed iterator is the end. The
  // two are broken.bin and old.cap, so any further file made in this test breaks the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(Scratch), fs::directory_iterator()),
            2);  // no temporary left
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertFailureTest,
    ::testing::Values(FailureCase{"NoIbb", WithoutIbb, "IBB lookup", 0x8000000E, "EFI_NOT_FOUND"},
                      FailureCase{"NoRomLayout", WithoutRomLayout, "ROM layout search", 0x8000000E,
                                  "EFI_NOT_FOUND"},
                      FailureCase{"RomLayoutEntrySizeZero",
                                  [](const ib::SampleImage &S) {
                                    // The edit leaves the areas as they are; only the last
                                    // argument, 0, makes this layout differ from the sample's.
                                    return WithRomAreas(
                                        S, [](auto &) {}, 0);
                                  },
                                  "ROM layout search", 0x80000002, "EFI_INVALID_PARAMETER"},
                      FailureCase{"AreaSizeMismatch",
                                  [](const ib::SampleImage &S) {
                                    // The first area's search stops at "IBBR", before "ExtOBB".
                                    return WithRomAreas(S, [](auto &Areas) {
                                      // The swap must come first: after it front() is the area
                                      // that was found at 0xFFEAB000, and it is that one whose
                                      // size grows by 0x1000.
                                      std::swap(Areas.front(), AreaAt(Areas, 0xFFEAB000));
                                      Areas.front().Size += 0x1000;
                                    });
                                  },
                                  "layout assembly", 0x8000000E, "EFI_NOT_FOUND"},
                      FailureCase{"AreaPastTheLayoutImage",
                                  [](const ib::SampleImage &S) {
                                    // The sample's layout image is 0x680000 bytes, so offset
                                    // 0x670000 leaves 0x10000 bytes; an area larger than that ends
                                    // past the image.
                                    return WithRomAreas(
                                        S, [](auto &Areas) { AreaAt(Areas, 0xFFF2B000).Offset = 0x670000; });
                                  },
                                  "layout assembly", 0x8000000F, "EFI_ACCESS_DENIED"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// convert keeps check's verdict: a conversion that succeeds with a problem
// among its findings exits 1, writes nothing and replaces nothing, unless
// --write-despite-problems asks for the capsule; then it is written, exit 0,
// with the problems in the report.
struct ProblemCase {
  const char *Name;
  std::function<ib::FlashImageDescription(const ib::SampleImage &)> Make;
  // The finding's code, which convert's line on stderr must contain.
  const char *Code;
};

void PrintTo(const ProblemCase &Case, std::ostream *Out) { *Out << Case.Name; }

class ConvertProblemTest : public ToolTest, public ::testing::WithParamInterface<ProblemCase> {};

TEST_P(ConvertProblemTest, Convert_KeepsChecksVerdict) {
  const ProblemCase &Case = GetParam();
  std::string Image = WriteImage("problem.bin", Case.Make(ib::DefaultSampleImage()));
  // Shows that check itself rejects this image, so the refusals below are compared with a real
  // verdict.
  ToolResult Checked = Run({"check", Image});
  EXPECT_EQ(Checked.Status, 1);
  std::string Old = WriteFile("old.cap", {'o', 'l', 'd'});
  // One path doesn't exist yet and the other holds old content: the first shows that nothing is
  // created, the second that nothing is replaced.
  for (const std::string &Output : {PathOf("new.cap"), Old}) {
    ToolResult Result = Run({"convert", Image, "-o", Output, "--json"});
    EXPECT_EQ(Result.Status, 1);
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
    EXPECT_NE(Result.Err.find("the conversion succeeds, but check finds"), std::string::npos) << Result.Err;
    EXPECT_NE(Result.Err.find(Case.Code), std::string::npos) << Result.Err;
    EXPECT_NE(Result.Err.find("nothing written (--write-despite-problems"), std::string::npos) << Result.Err;
    json Report = json::parse(Result.Out);
    // This is the status of the module's conversion, which succeeds; the tool's exit status, 1
    // above, carries the verdict.
    EXPECT_EQ(Report["status"], 0);
    EXPECT_TRUE(Report["output"].is_null()) << Report["output"];
  }
  // Has to come before the forced run, which writes to this same path.
  EXPECT_FALSE(fs::exists(PathOf("new.cap")));
  EXPECT_EQ(ReadFile(Old), (std::vector<uint8_t>{'o', 'l', 'd'}));

  // Run without --json, so the problems are looked for in the text report.
  ToolResult Forced = Run({"convert", Image, "-o", PathOf("new.cap"), "--write-despite-problems"});
  EXPECT_EQ(Forced.Status, 0) << Forced.Err;
  EXPECT_EQ(Forced.Err, "");
  EXPECT_NE(Forced.Out.find("problem: "), std::string::npos);
  EXPECT_EQ(fs::file_size(PathOf("new.cap")), CapsuleSize);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertProblemTest,
                         ::testing::Values(ProblemCase{"EmptyRomLayout",
                                                       [](const ib::SampleImage &S) { return WithAreaCount(S, 0); },
                                                       "empty_rom_layout"},
                                           ProblemCase{"EveryAreaAtOffsetZero",
                                                       [](const ib::SampleImage &S) {
                                                         return WithRomAreas(S, [](auto &Areas) {
                                                           // With every offset 0, any two areas that aren't
                                                           // empty share the first byte of the layout image.
                                                           for (auto &Area : Areas) Area.Offset = 0;
                                                         });
                                                       },
                                                       "areas_overlap"}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A clean conversion is written as before, the option or not.
TEST_F(ToolTest, Convert_WithoutProblemsTheOptionChangesNothing) {
  std::string Image = WriteSample();
  ToolResult Plain = Run({"convert", Image, "-o", PathOf("a.cap")});
  ToolResult Forced = Run({"convert", Image, "-o", PathOf("b.cap"), "--write-despite-problems"});
  EXPECT_EQ(Plain.Status, 0) << Plain.Err;
  EXPECT_EQ(Forced.Status, 0) << Forced.Err;
  // Compares the whole files, header and body, which is why the two runs write to different paths.
  EXPECT_EQ(ReadFile(PathOf("a.cap")), ReadFile(PathOf("b.cap")));
}

}  // namespace
}  // namespace tooltest
