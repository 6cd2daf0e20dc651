// SPDX-License-Identifier: BSD-2-Clause-Patent
// The command line's own answers: --version, help that says each thing
// once, a flash image given where a capsule is expected pointed to
// --image, and a value given twice named as the user gave it.
#include "ToolTest.h"

namespace tooltest {
namespace {

size_t Occurrences(const std::string &Text, const std::string &Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) Count++;
  return Count;
}

// The commands the tool's help lists.
std::vector<std::string> CommandsOfHelp() {
  std::string Help = ToolTest::Run({"--help"}).Out;
  std::istringstream Lines(Help.substr(Help.find("Subcommands:")));
  std::vector<std::string> Commands;
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (Line.starts_with("  ") && Line[2] != ' ') Commands.push_back(Line.substr(2, Line.find(' ', 2) - 2));
  }
  return Commands;
}

TEST_F(ToolTest, CommandLine_VersionIsOneLine) {
  ToolResult Result = Run({"--version"});
  EXPECT_EQ(Result.Status, 0);
  EXPECT_TRUE(Result.Out.starts_with("capsuleprep ")) << Result.Out;
  EXPECT_EQ(std::count(Result.Out.begin(), Result.Out.end(), '\n'), 1) << Result.Out;
  EXPECT_EQ(Result.Err, "");
}

// Every command answers --version as the tool does, before asking for what
// it requires (sample's -o, an image).
TEST_F(ToolTest, CommandLine_EveryCommandAnswersVersion) {
  std::string Version = Run({"--version"}).Out;
  std::vector<std::string> Commands = CommandsOfHelp();
  ASSERT_GE(Commands.size(), 6u);
  for (const std::string &Command : Commands) {
    SCOPED_TRACE(Command);
    ToolResult Result = Run({Command, "--version"});
    EXPECT_EQ(Result.Status, 0);
    EXPECT_EQ(Result.Out, Version);
    EXPECT_EQ(Result.Err, "");
  }
}

// Each command that runs the module takes the platform options; their
// defaults are told once, beside the options.
TEST_F(ToolTest, CommandLine_HelpTellsThePlatformDefaultsOnce) {
  for (const char *Command : {"inspect", "convert", "boot", "check", "map"}) {
    SCOPED_TRACE(Command);
    ToolResult Result = Run({Command, "--help"});
    EXPECT_EQ(Result.Status, 0);
    EXPECT_EQ(Occurrences(Result.Out, "0x07FF0000"), 1u) << Result.Out;
    EXPECT_EQ(Occurrences(Result.Out, "0x0FF0A55A"), 1u) << Result.Out;
    EXPECT_EQ(Occurrences(Result.Out, "0x7FFE"), 1u) << Result.Out;
  }
  ToolResult Top = Run({"--help"});
  for (const char *Command : {"sample", "inspect", "convert", "boot", "check", "map"})
    EXPECT_NE(Top.Out.find(Command), std::string::npos) << Command;
}

TEST_F(ToolTest, CommandLine_FlashImageAsCapsuleSuggestsImage) {
  ToolResult Result = Run({"boot", "--capsule", WriteSample()});
  EXPECT_EQ(Result.Status, 1);
  EXPECT_NE(Result.Err.find("it is 16 MB, the size of a flash image: boot a flash image with --image"),
            std::string::npos)
      << Result.Err;
  // A capsule of another size gets no such hint.
  ToolResult Other = Run({"boot", "--capsule", WriteFile("other.cap", std::vector<uint8_t>(0x2000000, 0))});
  EXPECT_EQ(Other.Status, 1);
  EXPECT_EQ(Other.Err.find("--image"), std::string::npos) << Other.Err;
}

// A value given twice where the command takes one is said as the user gave
// it, not as the parser counts items; a bad command line, exit 2.
TEST_F(ToolTest, CommandLine_AValueGivenTwiceIsNamedAsGiven) {
  struct Twice {
    std::vector<std::string> Given;
    const char *Says;
  };
  const Twice Cases[] = {
      {{"boot", "A.bin", "--image", "B.bin"}, "boot: IMAGE or --image given 2 times (A.bin, B.bin); it takes one"},
      {{"boot", "--memory-top", "0x30000000", "--memory-top", "0x40000000"},
       "boot: --memory-top given 2 times (0x30000000, 0x40000000); it takes one"},
      {{"convert", "A.bin", "-o", "x.cap", "--output", "y.cap"}, "convert: --output given 2 times (x.cap, y.cap)"},
  };
  for (const Twice &C : Cases) {
    ToolResult Result = Run(C.Given);
    EXPECT_EQ(Result.Status, 2) << C.Says;
    EXPECT_EQ(Result.Out, "");
    EXPECT_NE(Result.Err.find(C.Says), std::string::npos) << Result.Err;
    EXPECT_EQ(Result.Err.find("required but received"), std::string::npos) << Result.Err;
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
  }
}

}  // namespace
}  // namespace tooltest
