// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bad input to the tool: each case exits non-zero with one line on stderr
// that names the fault, prints nothing else, and writes no file.
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "CapsuleBuilder.h"
#include "Guids.h"
#include "ModuleRecords.h"
#include "ToolTest.h"

namespace tooltest {
namespace {

using Arguments = std::vector<std::string>;

struct BadInputCase {
  const char *Name;
  // Makes the inputs in the scratch directory and returns the arguments.
  std::function<Arguments(ToolTest &Test)> Make;
  const char *Named;  // what the line must say
};

void PrintTo(const BadInputCase &Case, std::ostream *Out) { *Out << Case.Name; }

class BadInputTest : public ToolTest, public ::testing::WithParamInterface<BadInputCase> {
 protected:
  // Every file under the scratch directory, with its bytes.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Files() const {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> Result;
    for (const auto &Entry : fs::recursive_directory_iterator(Scratch)) {
      std::error_code NotAFile;  // a link loop among the inputs
      if (Entry.is_regular_file(NotAFile))
        Result.emplace_back(Entry.path().string(), ReadFile(Entry.path().string()));
    }
    std::sort(Result.begin(), Result.end());
    return Result;
  }
};

TEST_P(BadInputTest, BadInput_OneLineAndNoOutput) {
  const BadInputCase &Case = GetParam();
  Arguments Given = Case.Make(*this);
  auto Before = Files();

  ToolResult Result = Run(Given);
  EXPECT_NE(Result.Status, 0);
  EXPECT_EQ(Result.Out, "");
  EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
  EXPECT_TRUE(Result.Err.ends_with("\n")) << Result.Err;
  EXPECT_NE(Result.Err.find(Case.Named), std::string::npos) << Result.Err;
  EXPECT_EQ(Files(), Before);
}

std::vector<uint8_t> Erased(size_t Count) { return std::vector<uint8_t>(Count, 0xFF); }

// A capsule of the sample's flash image; a layout capsule's body begins with
// a layout image of zeros.
std::string SampleCapsule(ToolTest &T, ib::CapsuleDescription Description) {
  std::vector<uint8_t> Body = ib::BuildFlashImage(ib::DefaultSampleImage().Description).Bytes;
  bool Layout = std::memcmp(&Description.CapsuleGuid, &LayoutCapsuleGuid, sizeof(EFI_GUID)) == 0;
  if (Layout) Body.insert(Body.begin(), LAYOUT_IMAGE_SIZE, 0);
  return T.WriteFile("capsule.bin", ib::BuildCapsule(Description, Body));
}

constexpr EFI_GUID OtherGuid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadInputCase{"MissingFile",
                     [](ToolTest &T) {
                       return Arguments{"inspect", T.PathOf("none.bin")};
                     },
                     "none.bin: no such file"},
        BadInputCase{"Directory",
                     [](ToolTest &T) {
                       return Arguments{"inspect", T.PathOf("")};
                     },
                     "not a regular file"},
        BadInputCase{"EmptyFile",
                     [](ToolTest &T) {
                       return Arguments{"inspect", T.WriteFile("e.bin", {})};
                     },
                     "e.bin: not a 16 MB flash image: 0 bytes"},
        BadInputCase{"OneByteShort",
                     [](ToolTest &T) {
                       return Arguments{"inspect", T.WriteFile("short.bin", Erased(0xFFFFFF))};
                     },
                     "not a 16 MB flash image: 16777215 bytes"},
        BadInputCase{"OneByteLong",
                     [](ToolTest &T) {
                       return Arguments{"inspect", T.WriteFile("long.bin", Erased(0x1000001))};
                     },
                     "not a 16 MB flash image: 16777217 bytes"},
        BadInputCase{"InputLinkLoop",
                     [](ToolTest &T) {
                       fs::create_symlink("loop", T.PathOf("loop"));
                       return Arguments{"inspect", T.PathOf("loop")};
                     },
                     "loop: cannot read: Too many levels of symbolic links"},
        BadInputCase{"CapsuleLinkLoop",
                     [](ToolTest &T) {
                       fs::create_symlink("loop", T.PathOf("loop"));
                       return Arguments{"boot", "--capsule", T.PathOf("loop")};
                     },
                     "loop: cannot read: Too many levels of symbolic links"},
        BadInputCase{"RegisterNotANumber",
                     [](ToolTest &T) {
                       return Arguments{"inspect", T.WriteSample(), "--bios-region-register", "0x12G4"};
                     },
                     "--bios-region-register: '0x12G4' is not a 32-bit number"},
        BadInputCase{"RegisterTooWide",
                     [](ToolTest &T) {
                       return Arguments{"inspect", T.WriteSample(), "--bios-region-register", "4294967296"};
                     },
                     "'4294967296' is not a 32-bit number"},
        BadInputCase{"RegisterNegative",
                     [](ToolTest &T) {
                       return Arguments{"inspect", T.WriteSample(), "--bios-region-register=-1"};
                     },
                     "'-1' is not a 32-bit number"},
        BadInputCase{"BothPpiOptions",
                     [](ToolTest &T) {
                       return Arguments{"inspect", T.WriteSample(), "--full-flash-image-ppi",
                                        "--no-full-flash-image-ppi"};
                     },
                     "excludes"},
        BadInputCase{"SampleIntoMissingDirectory",
                     [](ToolTest &T) {
                       return Arguments{"sample", "-o", T.PathOf("no/s.bin")};
                     },
                     "no/s.bin: cannot write: directory"},
        // An existing output stays as it was when the command fails.
        BadInputCase{
            "SampleWithBadSeed",
            [](ToolTest &T) {
              return Arguments{"sample", "-o", T.WriteFile("old.bin", {'o', 'l', 'd'}), "--seed", "seven"};
            },
            "--seed: 'seven' is not a 32-bit number"},
        BadInputCase{"ConvertIntoMissingDirectory",
                     [](ToolTest &T) {
                       return Arguments{"convert", T.WriteSample(), "-o", T.PathOf("no/c.cap")};
                     },
                     "no/c.cap: cannot write: directory"},
        BadInputCase{"ConvertWithoutOutput",
                     [](ToolTest &T) {
                       return Arguments{"convert", T.WriteSample()};
                     },
                     "--output is required"},
        BadInputCase{"BootIntoMissingDirectory",
                     [](ToolTest &) {
                       return Arguments{"boot", "-o", "no/out.cap"};
                     },
                     "no/out.cap: cannot write: directory"},
        BadInputCase{"BootBothInputs",
                     [](ToolTest &T) {
                       std::string Image = T.WriteSample();
                       return Arguments{"boot", "--image", Image, "--capsule", Image};
                     },
                     "excludes"},
        BadInputCase{"BootTriggerOrderIsNoOption",
                     [](ToolTest &) {
                       return Arguments{"boot", "--trigger-order", "fixup-first"};
                     },
                     "--trigger-order"},
        BadInputCase{"BootCapsuleShorterThanItsHeader",
                     [](ToolTest &T) {
                       return Arguments{"boot", "--capsule", T.WriteFile("tiny.cap", Erased(27))};
                     },
                     "tiny.cap: not a capsule: 27 bytes"},
        BadInputCase{
            "BootCapsuleOfAnotherGuid",
            [](ToolTest &T) {
              return Arguments{"boot", "--capsule", SampleCapsule(T, {OtherGuid, 0x20, 0, std::nullopt})};
            },
            "CapsuleGuid 12345678-9ABC-DEF0-0102-030405060708 is neither"},
        BadInputCase{"BootCapsuleCutShort",
                     [](ToolTest &T) {
                       std::vector<uint8_t> Capsule = ib::BuildCapsule(LayoutCapsuleGuid, Erased(0x100000));
                       return Arguments{"boot", "--capsule", T.WriteFile("short.cap", Capsule)};
                     },
                     "short.cap: the flash image at 0x680020 runs past the capsule's 0x100020 bytes"},
        // The module refuses these; the line says which of its rules they break.
        BadInputCase{
            "BootLayoutCapsuleWithoutRoomForItsBody",
            [](ToolTest &T) {
              return Arguments{"boot", "--capsule", SampleCapsule(T, {LayoutCapsuleGuid, 0x20, 0, 0x100})};
            },
            "the module refuses the capsule: CapsuleImageSize 0x100 leaves no room for HeaderSize 0x20"},
        BadInputCase{
            "BootFlashImageCapsuleLongerThanItsBytes",
            [](ToolTest &T) {
              return Arguments{"boot", "--capsule",
                               SampleCapsule(T, {FlashImageCapsuleGuid, 0x20, 0, 0x2000000}), "-o",
                               T.PathOf("out.cap")};
            },
            "the module refuses the capsule: CapsuleImageSize 0x2000000 runs past the capsule's 0x1000020 "
            "bytes"},
        BadInputCase{"BootCapsuleThatIsAFlashImage",
                     [](ToolTest &T) {
                       return Arguments{"boot", "--capsule", T.WriteSample()};
                     },
                     "s.bin: CapsuleGuid"},
        BadInputCase{"OutputDash",
                     [](ToolTest &T) {
                       return Arguments{"convert", T.WriteSample(), "-o", "-"};
                     },
                     "-: cannot write: standard output carries the report"},
        BadInputCase{"OutputUnderARegularFile",
                     [](ToolTest &T) {
                       return Arguments{"map", T.WriteSample(), "-o", T.PathOf("s.bin") + "/map.svg"};
                     },
                     "s.bin is not a directory"},
        BadInputCase{"VersionWithMore",
                     [](ToolTest &) {
                       return Arguments{"--version", "extra"};
                     },
                     "--version takes nothing else; not expected: extra"},
        BadInputCase{"CommandVersionWithMore",
                     [](ToolTest &T) {
                       return Arguments{"sample", "--version", "-o", T.PathOf("s.bin")};
                     },
                     "--version takes nothing else; not expected: -o "},
        BadInputCase{"OutputToACommandThatWritesNone",
                     [](ToolTest &T) {
                       return Arguments{"inspect", T.WriteSample(), "-o", "x"};
                     },
                     "inspect: not expected: -o x (inspect writes no file: it has no -o)"},
        BadInputCase{"ArgumentsLeftOverInOrder",
                     [](ToolTest &T) {
                       return Arguments{"check", T.WriteSample(), "two", "three"};
                     },
                     "check: not expected: two three"},
        BadInputCase{"UnknownCommand",
                     [](ToolTest &) {
                       return Arguments{"flash", "s.bin"};
                     },
                     "unknown command 'flash'"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// A header shorter than EFI_CAPSULE_HEADER's 0x1C bytes is the module's
// refusal, named as such, not a question of the flash image it points at.
TEST_F(ToolTest, BadInput_CapsuleHeaderSizeBelowTheHeaderIsRefusedForIt) {
  for (uint32_t HeaderSize : {0x0u, 0x10u, 0x1Bu}) {
    SCOPED_TRACE(HeaderSize);
    std::string Capsule = SampleCapsule(*this, {FlashImageCapsuleGuid, HeaderSize, 0, std::nullopt});
    ToolResult Result = Run({"boot", "--capsule", Capsule, "-o", PathOf("out.cap")});
    EXPECT_EQ(Result.Status, 1);
    EXPECT_EQ(Result.Out, "");
    char Expected[96];
    std::snprintf(Expected, sizeof(Expected),
                  "the module refuses the capsule: HeaderSize 0x%X is smaller than the capsule header (0x1C)",
                  HeaderSize);
    EXPECT_NE(Result.Err.find(Expected), std::string::npos) << Result.Err;
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
    EXPECT_FALSE(fs::exists(PathOf("out.cap")));
  }
}

TEST_F(ToolTest, BadInput_UnreadableFileIsNamed) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  std::string Path = WriteFile("locked.bin", std::vector<uint8_t>(0x1000000, 0xFF));
  chmod(Path.c_str(), 0);
  ToolResult Result = Run({"inspect", Path});
  EXPECT_EQ(Result.Status, 1);
  EXPECT_NE(Result.Err.find("locked.bin: cannot open"), std::string::npos) << Result.Err;
}

}  // namespace
}  // namespace tooltest
