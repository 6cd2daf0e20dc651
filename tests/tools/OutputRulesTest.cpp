// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where the tool may write: a regular file or a new name only, a symbolic
// link written through to the file it names with the link kept, never a
// FIFO, socket, device or directory, never one of the command's inputs;
// and a report that standard output does not take is a failure. Devices
// are reached only through a link in the test's own directory to
// /dev/null, so a tool that replaced what it was given would replace the
// link, never the device.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <streambuf>

#include "ToolTest.h"

namespace tooltest {
namespace {

using Arguments = std::vector<std::string>;

struct stat StatOf(const std::string &Path, bool Follow = false) {
  struct stat Info {};
  EXPECT_EQ(Follow ? stat(Path.c_str(), &Info) : lstat(Path.c_str(), &Info), 0) << Path;
  return Info;
}

void MakeSocket(const std::string &Path) {
  int Socket = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(Socket, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  ASSERT_LT(Path.size(), sizeof(Address.sun_path));
  std::copy(Path.begin(), Path.end(), Address.sun_path);
  ASSERT_EQ(bind(Socket, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)), 0) << std::strerror(errno);
  close(Socket);
}

struct RefusedTarget {
  const char *Name;
  std::function<std::string(ToolTest &T)> Make;  // returns the output path
  mode_t Kind;                                   // what the path (links followed) must still be
  const char *Named;
};

void PrintTo(const RefusedTarget &Case, std::ostream *Out) { *Out << Case.Name; }

class RefusedOutputTest : public ToolTest, public ::testing::WithParamInterface<RefusedTarget> {};

// Every command that writes, onto each kind of target it must not replace.
TEST_P(RefusedOutputTest, Output_RefusedAndLeftAsItWas) {
  const RefusedTarget &Case = GetParam();
  std::string Image = WriteSample();
  std::string Target = Case.Make(*this);
  struct stat Before = StatOf(Target);
  for (const Arguments &Given :
       {Arguments{"sample", "-o", Target}, Arguments{"convert", Image, "-o", Target},
        Arguments{"boot", "--image", Image, "-o", Target}, Arguments{"map", Image, "-o", Target}}) {
    SCOPED_TRACE(Given[0]);
    ToolResult Result = Run(Given);
    EXPECT_EQ(Result.Status, 1);
    EXPECT_EQ(Result.Out, "");
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
    EXPECT_NE(Result.Err.find("cannot write"), std::string::npos) << Result.Err;
    EXPECT_NE(Result.Err.find(Case.Named), std::string::npos) << Result.Err;
    struct stat After = StatOf(Target);
    EXPECT_EQ(After.st_ino, Before.st_ino);
    EXPECT_EQ(After.st_mode, Before.st_mode);
    EXPECT_EQ(StatOf(Target, Case.Kind != S_IFLNK).st_mode & S_IFMT, Case.Kind);
  }
  EXPECT_TRUE(S_ISCHR(StatOf("/dev/null", true).st_mode));
  // No temporary file was left behind either.
  size_t Entries = 0;
  for ([[maybe_unused]] const auto &Entry : fs::directory_iterator(Scratch)) Entries++;
  EXPECT_EQ(Entries, 2u);  // the sample and the target
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RefusedOutputTest,
    ::testing::Values(RefusedTarget{"Fifo",
                                    [](ToolTest &T) {
                                      std::string Path = T.PathOf("fifo");
                                      EXPECT_EQ(mkfifo(Path.c_str(), 0600), 0);
                                      return Path;
                                    },
                                    S_IFIFO, "it is a FIFO"},
                      RefusedTarget{"Socket",
                                    [](ToolTest &T) {
                                      std::string Path = T.PathOf("sock");
                                      MakeSocket(Path);
                                      return Path;
                                    },
                                    S_IFSOCK, "it is a socket"},
                      RefusedTarget{"LinkToCharacterDevice",
                                    [](ToolTest &T) {
                                      std::string Path = T.PathOf("null");
                                      fs::create_symlink("/dev/null", Path);
                                      return Path;
                                    },
                                    S_IFCHR, "a link to /dev/null): cannot write: it is a character device"},
                      RefusedTarget{"Directory",
                                    [](ToolTest &T) {
                                      std::string Path = T.PathOf("dir");
                                      fs::create_directory(Path);
                                      return Path;
                                    },
                                    S_IFDIR, "it is a directory"},
                      RefusedTarget{"LinkLoop",
                                    [](ToolTest &T) {
                                      std::string Path = T.PathOf("loop");
                                      fs::create_symlink("loop", Path);
                                      return Path;
                                    },
                                    S_IFLNK, "too many levels of symbolic links"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// A link is written through: the file it names gets the bytes, the link
// stays a link, and a file so replaced keeps its permission bits.
TEST_F(ToolTest, Output_LinkWrittenThroughToItsFile) {
  std::string Real = WriteFile("real.svg", {'o', 'l', 'd'});
  chmod(Real.c_str(), 0640);
  fs::create_directory(PathOf("sub"));
  std::string Link = PathOf("sub/link.svg");
  fs::create_symlink("../real.svg", Link);
  ToolResult Result = Run({"sample", "-o", Link});
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_TRUE(fs::is_symlink(Link));
  EXPECT_EQ(fs::read_symlink(Link), "../real.svg");
  EXPECT_EQ(ReadFile(Real), ib::BuildFlashImage(ib::DefaultSampleImage().Description).Bytes);
  EXPECT_EQ(StatOf(Real).st_mode & 07777, 0640u);
  // A dangling link names the file to create.
  fs::create_symlink("made.bin", PathOf("dangling"));
  ASSERT_EQ(Run({"sample", "-o", PathOf("dangling")}).Status, 0);
  EXPECT_TRUE(fs::is_symlink(PathOf("dangling")));
  EXPECT_EQ(fs::file_size(PathOf("made.bin")), 0x1000000u);
}

// The input named as the output, as it is, through a link or a hard link.
TEST_F(ToolTest, Output_TheInputIsRefused) {
  std::string Image = WriteSample();
  ASSERT_EQ(Run({"convert", Image, "-o", PathOf("l.cap")}).Status, 0);
  fs::create_symlink("s.bin", PathOf("image-link"));
  fs::create_hard_link(Image, PathOf("image-hard"));
  std::vector<uint8_t> ImageBytes = ReadFile(Image);
  std::vector<uint8_t> CapsuleBytes = ReadFile(PathOf("l.cap"));
  for (const Arguments &Given :
       {Arguments{"convert", Image, "-o", Image}, Arguments{"convert", Image, "-o", PathOf("image-link")},
        Arguments{"convert", PathOf("image-link"), "-o", PathOf("image-hard")},
        Arguments{"boot", "--image", Image, "-o", Image}, Arguments{"map", Image, "-o", Image},
        Arguments{"boot", "--capsule", PathOf("l.cap"), "-o", PathOf("l.cap")}}) {
    SCOPED_TRACE(Given[0] + " -o " + Given.back());
    ToolResult Result = Run(Given);
    EXPECT_EQ(Result.Status, 1);
    EXPECT_EQ(Result.Out, "");
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
    EXPECT_NE(Result.Err.find("cannot write: it is the input"), std::string::npos) << Result.Err;
  }
  EXPECT_EQ(ReadFile(Image), ImageBytes);
  EXPECT_EQ(ReadFile(PathOf("l.cap")), CapsuleBytes);
  EXPECT_TRUE(fs::is_symlink(PathOf("image-link")));
}

TEST_F(ToolTest, Output_AReportStandardOutputDoesNotTakeFails) {
  std::string Image = WriteSample();
  for (const Arguments &Given : {Arguments{"inspect", Image, "--json"}, Arguments{"inspect", Image},
                                 Arguments{"check", Image}, Arguments{"--help"}, Arguments{"--version"}}) {
    SCOPED_TRACE(Given[0]);
    ToolResult Result = RunIntoFullOutput(Given);
    EXPECT_EQ(Result.Status, 1);
    EXPECT_EQ(Result.Err, "capsuleprep: error: cannot write the report to standard output: " +
                             std::string(std::strerror(ENOSPC)) + "\n");
  }
}

}  // namespace
}  // namespace tooltest
