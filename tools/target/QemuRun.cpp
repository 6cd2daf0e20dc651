// SPDX-License-Identifier: BSD-2-Clause-Patent
// The QEMU process of a target run and its private directory.
#include "QemuRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ToolError.h"

extern char **environ;

namespace capsuleprep {
namespace {

namespace fs = std::filesystem;

sigset_t HeldSignals() {
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, SIGINT);
  sigaddset(&Set, SIGTERM);
  sigaddset(&Set, SIGHUP);
  sigaddset(&Set, SIGPIPE);  // a monitor write after QEMU ended fails as EPIPE instead
  return Set;
}

constexpr const char *kOutputLog = "qemu.log";

std::string ReadText(const fs::path &File) {
  std::ifstream In(File, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// The last line QEMU wrote on its own output or error, for a failure's line.
std::string LastLine(const fs::path &File) {
  std::istringstream Lines(ReadText(File));
  std::string Last;
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.find_first_not_of(" \t\r") != std::string::npos && Line.rfind("(qemu)", 0) != 0) Last = Line;
  }
  return Last.empty() ? "" : ": " + Last;
}

}  // namespace

TemporaryDirectory::TemporaryDirectory() {
  std::string Pattern = (fs::temp_directory_path() / "capsuleprep-target-XXXXXX").string();
  if (mkdtemp(Pattern.data()) == nullptr) {
    throw ToolError("--target ovmf: cannot make a temporary directory: " + std::string(std::strerror(errno)));
  }
  Where = Pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code Ignored;
  fs::remove_all(Where, Ignored);
}

QemuRun::QemuRun(const fs::path &Qemu, const std::vector<std::string> &Arguments, const fs::path &Directory,
                 std::chrono::seconds Limit)
    : Deadline(std::chrono::steady_clock::now() + Limit), Timeout(Limit), Work(Directory) {
  sigset_t Held = HeldSignals();
  sigprocmask(SIG_BLOCK, &Held, nullptr);
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0) {
    Release();
    throw ToolError("--target ovmf: cannot make a pipe");
  }
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addchdir_np(&Actions, Directory.c_str());
  posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
  posix_spawn_file_actions_addopen(&Actions, 1, kOutputLog, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  sigset_t None;
  sigemptyset(&None);
  posix_spawnattr_setsigmask(&Attributes, &None);
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> Words = {Qemu.string()};
  Words.insert(Words.end(), Arguments.begin(), Arguments.end());
  std::vector<char *> Argv;
  for (std::string &Word : Words) Argv.push_back(Word.data());
  Argv.push_back(nullptr);
  int Error = posix_spawn(&Process, Qemu.c_str(), &Actions, &Attributes, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attributes);
  close(Pipe[0]);
  Monitor = Pipe[1];
  if (Error != 0) {
    Process = -1;
    close(Monitor);
    Release();
    throw ToolError("--target ovmf: cannot start " + Qemu.string() + ": " + std::strerror(Error));
  }
}

QemuRun::~QemuRun() {
  if (Monitor >= 0) close(Monitor);
  if (Process > 0) {
    kill(Process, SIGKILL);
    waitpid(Process, nullptr, 0);
  }
  Release();
}

void QemuRun::Release() {
  sigset_t Held = HeldSignals();
  timespec Now = {0, 0};
  siginfo_t Info;
  while (sigtimedwait(&Held, &Info, &Now) > 0) {
  }
  sigprocmask(SIG_UNBLOCK, &Held, nullptr);
}

void QemuRun::Pause(const char *Waiting) {
  if (std::chrono::steady_clock::now() > Deadline) {
    throw ToolError(std::string("--target ovmf: QEMU did not ") + Waiting + " within " +
                    std::to_string(Timeout.count()) + " s; stopped it");
  }
  sigset_t Held = HeldSignals();
  timespec Step = {0, 20'000'000};
  siginfo_t Info;
  int Signal = sigtimedwait(&Held, &Info, &Step);
  if (Signal > 0) {
    throw ToolError(std::string("--target ovmf: interrupted by ") + strsignal(Signal));
  }
}

std::string QemuRun::WaitForLine(const std::string &DebugLog, const std::string &Marker) {
  for (;;) {
    std::string Text = ReadText(Work / DebugLog);
    if (Text.find(Marker + "\n") != std::string::npos) return Text;
    int Status = 0;
    if (waitpid(Process, &Status, WNOHANG) == Process) {
      Process = -1;
      throw ToolError("--target ovmf: QEMU ended (status " +
                      std::to_string(WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status)) +
                      ") before the end-state report" + LastLine(Work / kOutputLog));
    }
    Pause("reach the end of PEI");
  }
}

void QemuRun::Send(const std::string &Command) {
  for (size_t Done = 0; Done < Command.size();) {
    ssize_t Written = write(Monitor, Command.data() + Done, Command.size() - Done);
    if (Written <= 0) throw ToolError("--target ovmf: QEMU's monitor does not take commands");
    Done += static_cast<size_t>(Written);
  }
}

void QemuRun::WaitForExit() {
  for (;;) {
    int Status = 0;
    if (waitpid(Process, &Status, WNOHANG) == Process) {
      Process = -1;
      return;
    }
    Pause("end");
  }
}

void QemuRun::SaveMemoryAndQuit(uint64_t Address, uint64_t Length, const std::string &File) {
  std::ostringstream Command;
  Command << "pmemsave 0x" << std::hex << Address << " 0x" << Length << " " << File << "\nquit\n";
  Send(Command.str());
  WaitForExit();
}

void QemuRun::Quit() {
  Send("quit\n");
  WaitForExit();
}

}  // namespace capsuleprep
