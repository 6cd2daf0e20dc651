// SPDX-License-Identifier: BSD-2-Clause-Patent
// Output files wait for the report: a command whose report standard output
// does not take writes no file and replaces none; the bytes wait in a file
// with no name (a run killed then leaves nothing), and are put in place
// whole, under any name the file system takes.
#include <sys/stat.h>

#include <cerrno>
#include <streambuf>

#include "OutputFile.h"
#include "ToolError.h"
#include "ToolTest.h"

namespace tooltest {
namespace {

using Arguments = std::vector<std::string>;

std::vector<std::string> Entries(const fs::path &Directory) {
  std::vector<std::string> Names;
  for (const auto &Entry : fs::directory_iterator(Directory)) Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

TEST_F(ToolTest, Staging_AReportNotTakenWritesAndReplacesNothing) {
  std::string Image = WriteSample();
  std::string Old = WriteFile("old.out", {'o', 'l', 'd'});
  for (const std::string &Output : {PathOf("new.out"), Old}) {
    for (const Arguments &Given :
         {Arguments{"sample", "-o", Output}, Arguments{"convert", Image, "-o", Output},
          Arguments{"boot", "--image", Image, "-o", Output}, Arguments{"map", Image, "-o", Output}}) {
      SCOPED_TRACE(Given[0] + " -o " + Output);
      ToolResult Result = RunIntoFullOutput(Given);
      EXPECT_EQ(Result.Status, 1);
      EXPECT_EQ(Result.Err, "capsuleprep: error: cannot write the report to standard output: " +
                               std::string(std::strerror(ENOSPC)) + "\n");
      EXPECT_EQ(Entries(Scratch), (std::vector<std::string>{"old.out", "s.bin"}));
      EXPECT_EQ(ReadFile(Old), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
  }
}

// Until it is put in place the output has no name in its directory, so a
// run killed meanwhile leaves nothing; one never put in place goes too.
TEST_F(ToolTest, Staging_AnOutputHasNoNameUntilPutInPlace) {
  std::vector<uint8_t> Bytes(0x10000, 0x5A);
  {
    capsuleprep::OutputFiles Files;
    Files.Stage(PathOf("a.bin"), Bytes);
    Files.Stage(PathOf("b.bin"), Bytes);
    EXPECT_EQ(Entries(Scratch), std::vector<std::string>{});
  }
  EXPECT_EQ(Entries(Scratch), std::vector<std::string>{});
  capsuleprep::OutputFiles Files;
  Files.Stage(PathOf("a.bin"), Bytes);
  Files.PutInPlace();
  EXPECT_EQ(Entries(Scratch), std::vector<std::string>{"a.bin"});
  EXPECT_EQ(ReadFile(PathOf("a.bin")), Bytes);
}

// Both kinds of waiting file, onto a new name and onto an old file: the old
// file is replaced by a rename (a hard link to it keeps the old bytes), it
// keeps its permission bits, a new one gets 0666 less the umask, and no
// temporary name is left.
TEST_F(ToolTest, Staging_PutInPlaceWholeByRename) {
  for (capsuleprep::TemporaryKind Kind : {capsuleprep::TemporaryKind::Unnamed, capsuleprep::TemporaryKind::Named}) {
    SCOPED_TRACE(static_cast<int>(Kind));
    fs::remove_all(Scratch);
    fs::create_directories(Scratch);
    std::string Old = WriteFile("old.bin", {'o', 'l', 'd'});
    chmod(Old.c_str(), 0640);
    fs::create_hard_link(Old, PathOf("kept.bin"));
    std::vector<uint8_t> Bytes(0x20000, 0xA5);
    capsuleprep::OutputFiles Files;
    Files.Stage(Old, Bytes, {}, Kind);
    Files.Stage(PathOf("new.bin"), Bytes, {}, Kind);
    Files.PutInPlace();
    EXPECT_EQ(Entries(Scratch), (std::vector<std::string>{"kept.bin", "new.bin", "old.bin"}));
    EXPECT_EQ(ReadFile(Old), Bytes);
    EXPECT_EQ(ReadFile(PathOf("new.bin")), Bytes);
    EXPECT_EQ(ReadFile(PathOf("kept.bin")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    struct stat Info {};
    ASSERT_EQ(stat(Old.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0640u);
    mode_t Mask = umask(0);
    umask(Mask);
    ASSERT_EQ(stat(PathOf("new.bin").c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0666u & ~Mask);
  }
}

// What appears at the name between staging and putting in place is judged
// again: a directory there is not replaced.
TEST_F(ToolTest, Staging_CheckedAgainWhenPutInPlace) {
  capsuleprep::OutputFiles Files;
  Files.Stage(PathOf("out.bin"), std::vector<uint8_t>(16, 1));
  fs::create_directory(PathOf("out.bin"));
  EXPECT_THROW(Files.PutInPlace(), capsuleprep::ToolError);
  EXPECT_TRUE(fs::is_directory(PathOf("out.bin")));
  EXPECT_EQ(Entries(Scratch), std::vector<std::string>{"out.bin"});
}

// Every name the file system takes, up to its 255 bytes, is an output name:
// the waiting file's name does not grow from it.
TEST_F(ToolTest, Staging_LongestNamesAreOutputNames) {
  for (size_t Length : {249u, 250u, 255u}) {
    SCOPED_TRACE(Length);
    std::string Name = PathOf(std::string(Length, 'n'));
    for (const Arguments &Given : {Arguments{"sample", "-o", Name}, Arguments{"sample", "-o", Name}}) {
      ToolResult Result = Run(Given);
      EXPECT_EQ(Result.Status, 0) << Result.Err;
    }
    EXPECT_EQ(fs::file_size(Name), 0x1000000u);
    fs::remove(Name);
  }
  EXPECT_EQ(Entries(Scratch), std::vector<std::string>{});
}

}  // namespace
}  // namespace tooltest
