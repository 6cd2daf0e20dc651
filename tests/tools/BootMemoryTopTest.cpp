// SPDX-License-Identifier: BSD-2-Clause-Patent
// `boot --memory-top`: the top of the permanent memory the boot's PEI core
// installs, reported back as memory_top, the relocated copy in the highest
// pages below it; a top the machine cannot take is one line on stderr and
// nothing written.
#include "ToolTest.h"

namespace tooltest {
namespace {

using nlohmann::json;

constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kCopyPages = 0x1681;  // the sample's capsule grown by the layout image
// The capsule at 0x20000000 (0x1001 pages and a guard page), then the copy
// and its guard page.
constexpr uint32_t kLowestTop = 0x20000000 + 0x1002 * kPage + (kCopyPages + 1) * kPage;

struct TopCase {
  const char *Name;
  std::vector<std::string> Options;
  uint32_t Top;
};

TEST_F(ToolTest, Boot_MemoryTopPutsTheCopyBelowIt) {
  // The highest top first: its machine's address space is reserved while
  // the process is young and reused by the others (an i386 process under
  // AddressSanitizer has little more room in one piece than this top needs).
  const TopCase Cases[] = {{"above 2 GB", {"--memory-top", "0x9B000000"}, 0x9B000000},
                           {"default", {}, 0x80000000},
                           {"decimal", {"--memory-top", "2600468480"}, 0x9B000000},
                           {"lowest that holds the capsule and its copy", {"--memory-top", "0x22684000"}, kLowestTop}};
  for (const TopCase &C : Cases) {
    std::vector<std::string> Arguments = {"boot", "--json"};
    Arguments.insert(Arguments.end(), C.Options.begin(), C.Options.end());
    ToolResult Result = Run(Arguments);
    ASSERT_EQ(Result.Status, 0) << C.Name << ": " << Result.Err;
    json Report = json::parse(Result.Out);
    EXPECT_EQ(Report.at("memory_top"), C.Top) << C.Name;
    EXPECT_EQ(Report.at("status"), 0) << C.Name;
    EXPECT_TRUE(Report.at("converted").get<bool>()) << C.Name;
    EXPECT_EQ(Report.at("capsule_hob").at("base_address"), C.Top - (kCopyPages + 1) * kPage) << C.Name;
    EXPECT_EQ(Report.at("image_address_hob"), 0x20000020u) << C.Name;
  }
  ToolResult Text = Run({"boot", "--memory-top", "0x9B000000"});
  EXPECT_NE(Text.Out.find("memory top            0x9B000000 (given on the command line)"), std::string::npos)
      << Text.Out;
}

struct RefusedTop {
  const char *Given;
  const char *Says;
};

TEST_F(ToolTest, Boot_MemoryTopOutOfBoundsIsOneLineAndWritesNothing) {
  const RefusedTop Cases[] = {
      {"0xFEEFF001", "--memory-top 0xFEEFF001: not a multiple of 0x1000"},
      {"0xFEF00000", "--memory-top 0xFEF00000: above 0xFEEFF000, the guard page below the PEI core's temporary RAM"},
      {"0x22683000", "--memory-top 0x22683000: leaves no room for the capsule at 0x20000000 and its relocated "
                     "copy above it (the lowest top for this capsule is 0x22684000)"},
      {"0", "leaves no room for the capsule"},
      {"0x100000000", "is not a 32-bit number"},
  };
  for (const RefusedTop &C : Cases) {
    std::string Output = PathOf("out.cap");
    ToolResult Result = Run({"boot", "--memory-top", C.Given, "-o", Output});
    EXPECT_EQ(Result.Status, 2) << C.Given << ": a value the option cannot take, as the parser's refusals";
    EXPECT_EQ(Result.Out, "") << C.Given;
    EXPECT_NE(Result.Err.find(C.Says), std::string::npos) << Result.Err;
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
    EXPECT_FALSE(fs::exists(Output)) << C.Given;
  }
  // A real core's memory is the emulator's, not a host machine setting.
  ToolResult Target = Run({"boot", "--memory-top", "0x9B000000", "--target", "ovmf"});
  EXPECT_EQ(Target.Status, 2);
  EXPECT_EQ(Target.Err, "capsuleprep: error: --memory-top excludes --target (see --help)\n");
}

}  // namespace
}  // namespace tooltest

namespace tooltest {
namespace {

// With the top just below the core's temporary RAM, the machine maps its
// permanent memory from 0x00200000 up to there and the areas above: nearly
// the whole 4 GB. A 64-bit process has the room and boots; an i386 process
// has not, and says so in one line rather than booting a smaller machine.
TEST_F(ToolTest, Boot_MemoryTopBelowTemporaryRamNeedsA64BitProcess) {
  ToolResult Result = Run({"boot", "--json", "--memory-top", "0xFEEFF000"});
  if (sizeof(void *) == 8) {
    ASSERT_EQ(Result.Status, 0) << Result.Err;
    nlohmann::json Report = nlohmann::json::parse(Result.Out);
    EXPECT_EQ(Report.at("capsule_hob").at("base_address"), 0xFEEFF000u - (kCopyPages + 1) * kPage);
  } else {
    EXPECT_NE(Result.Status, 0);
    EXPECT_EQ(Result.Out, "");
    EXPECT_NE(Result.Err.find("cannot reserve"), std::string::npos) << Result.Err;
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
  }
}

}  // namespace
}  // namespace tooltest
