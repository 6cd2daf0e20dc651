// SPDX-License-Identifier: BSD-2-Clause-Patent
// The program with its standard output as a shell may leave it: closed, a
// full device, a pipe whose reader has gone. Each is a failure of its own,
// one line on stderr and exit 1 (not a death by SIGPIPE), and the output
// file is neither written nor replaced.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "ToolTest.h"

namespace tooltest {
namespace {

struct ProgramResult {
  bool Exited = false;  // rather than killed by a signal
  int Status = -1;
  std::string Err;
  std::string Out;  // what a pipe took
};

enum class Stdout { Closed, FullDevice, ClosedPipe, Pipe, File };

struct StreamCase {
  const char *Name;
  Stdout Given;
  const char *Reason;  // strerror's words
};

void PrintTo(const StreamCase &Case, std::ostream *Out) { *Out << Case.Name; }

std::string ReadAll(int Descriptor) {
  std::string Text;
  char Buffer[4096];
  for (ssize_t Got; (Got = read(Descriptor, Buffer, sizeof(Buffer))) > 0;) Text.append(Buffer, Got);
  return Text;
}

// With Stdout::File, standard output is the regular file OutputFile, as a
// shell's `> OutputFile` leaves it.
ProgramResult RunProgram(const std::vector<std::string> &Arguments, Stdout Given,
                         const std::string &OutputFile = {}) {
  int Errors[2];
  int Output[2];
  EXPECT_EQ(pipe(Errors), 0);
  EXPECT_EQ(pipe(Output), 0);
  if (Given != Stdout::Pipe) close(Output[0]);  // the reader is gone before the program starts
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Errors[1], 2);
  switch (Given) {
    case Stdout::Closed:
      posix_spawn_file_actions_addclose(&Actions, 1);
      break;
    case Stdout::FullDevice:
      posix_spawn_file_actions_addopen(&Actions, 1, "/dev/full", O_WRONLY, 0);
      break;
    case Stdout::ClosedPipe:
    case Stdout::Pipe:
      posix_spawn_file_actions_adddup2(&Actions, Output[1], 1);
      break;
    case Stdout::File:
      posix_spawn_file_actions_addopen(&Actions, 1, OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
  }
  std::vector<std::string> Words = {CAPSULEPREP_PROGRAM};
  Words.insert(Words.end(), Arguments.begin(), Arguments.end());
  std::vector<char *> Argv;
  for (std::string &Word : Words) Argv.push_back(Word.data());
  Argv.push_back(nullptr);
  pid_t Child = -1;
  EXPECT_EQ(posix_spawn(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&Actions);
  close(Errors[1]);
  close(Output[1]);
  ProgramResult Result;
  Result.Err = ReadAll(Errors[0]);
  close(Errors[0]);
  if (Given == Stdout::Pipe) {
    Result.Out = ReadAll(Output[0]);
    close(Output[0]);
  }
  int Status = 0;
  EXPECT_EQ(waitpid(Child, &Status, 0), Child);
  Result.Exited = WIFEXITED(Status);
  Result.Status = Result.Exited ? WEXITSTATUS(Status) : -WTERMSIG(Status);
  return Result;
}

class ProgramStreamsTest : public ToolTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ProgramStreamsTest, Program_StdoutFailureWritesNoOutput) {
  const StreamCase &Case = GetParam();
  std::string Image = WriteSample();
  std::string Old = WriteFile("old.cap", {'o', 'l', 'd'});
  for (const std::vector<std::string> &Given :
       {std::vector<std::string>{"convert", Image, "-o", PathOf("new.cap")},
        std::vector<std::string>{"convert", Image, "-o", Old}, std::vector<std::string>{"inspect", Image},
        std::vector<std::string>{"sample", "-o", PathOf("new.bin")}}) {
    SCOPED_TRACE(Given[0] + " " + Given.back());
    ProgramResult Result = RunProgram(Given, Case.Given);
    EXPECT_TRUE(Result.Exited) << "killed by signal " << -Result.Status;
    EXPECT_EQ(Result.Status, 1);
    EXPECT_EQ(Result.Err,
              "capsuleprep: error: cannot write the report to standard output: " + std::string(Case.Reason) + "\n");
    EXPECT_FALSE(fs::exists(PathOf("new.cap")));
    EXPECT_FALSE(fs::exists(PathOf("new.bin")));
    EXPECT_EQ(ReadFile(Old), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
  size_t Entries = 0;
  for ([[maybe_unused]] const auto &Entry : fs::directory_iterator(Scratch)) Entries++;
  EXPECT_EQ(Entries, 2u);  // the sample and the old capsule
}

INSTANTIATE_TEST_SUITE_P(Streams, ProgramStreamsTest,
                         ::testing::Values(StreamCase{"Closed", Stdout::Closed, "Bad file descriptor"},
                                           StreamCase{"FullDevice", Stdout::FullDevice, "No space left on device"},
                                           StreamCase{"ClosedPipe", Stdout::ClosedPipe, "Broken pipe"}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// /dev/stdout names standard output's pipe through /proc, which names no
// path: it is refused as the pipe it is, named as given.
TEST_F(ToolTest, Program_OutputThroughDevStdoutIntoAPipeIsRefused) {
  ProgramResult Result = RunProgram({"sample", "-o", "/dev/stdout"}, Stdout::Pipe);
  EXPECT_TRUE(Result.Exited);
  EXPECT_EQ(Result.Status, 1);
  EXPECT_EQ(Result.Err, "capsuleprep: error: /dev/stdout: cannot write: it is a FIFO or pipe\n");
  EXPECT_EQ(Result.Out, "");
}

// An output that is the file standard output writes to (through
// /dev/stdout, or by its own name) is refused as -o - is: the report would
// be lost under the capsule, or tear it.
TEST_F(ToolTest, Program_OutputOntoTheFileStandardOutputWritesIsRefused) {
  std::string Image = WriteSample();
  std::string Report = PathOf("out.txt");
  for (const std::string &Output : {std::string("/dev/stdout"), Report}) {
    SCOPED_TRACE(Output);
    ProgramResult Result = RunProgram({"convert", Image, "-o", Output}, Stdout::File, Report);
    EXPECT_TRUE(Result.Exited);
    EXPECT_EQ(Result.Status, 1);
    EXPECT_NE(Result.Err.find("cannot write: it is standard output"), std::string::npos) << Result.Err;
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
    EXPECT_EQ(fs::file_size(Report), 0u);
  }
  // Another file beside it is written as ever.
  ProgramResult Beside = RunProgram({"convert", Image, "-o", PathOf("l.cap")}, Stdout::File, Report);
  EXPECT_EQ(Beside.Status, 0) << Beside.Err;
  EXPECT_TRUE(fs::exists(PathOf("l.cap")));
  EXPECT_GT(fs::file_size(Report), 0u);
}

// A run that fails with a report standard output does not take: the one
// line names both the failure and the lost report.
TEST_F(ToolTest, Program_AFailedRunsLostReportIsNamedToo) {
  std::string Image = WriteFile("zero.bin", std::vector<uint8_t>(0x1000000, 0));
  for (const std::vector<std::string> &Given :
       {std::vector<std::string>{"check", Image}, std::vector<std::string>{"convert", Image, "-o", PathOf("l.cap")}}) {
    SCOPED_TRACE(Given[0]);
    ProgramResult Result = RunProgram(Given, Stdout::FullDevice);
    EXPECT_EQ(Result.Status, 1);
    EXPECT_NE(Result.Err.find(Given[0] == "check" ? "1 problem" : "conversion failed at"), std::string::npos)
        << Result.Err;
    EXPECT_NE(Result.Err.find("; and cannot write the report to standard output: No space left on device"),
              std::string::npos)
        << Result.Err;
    EXPECT_EQ(std::count(Result.Err.begin(), Result.Err.end(), '\n'), 1) << Result.Err;
  }
}

}  // namespace
}  // namespace tooltest
