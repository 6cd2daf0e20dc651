// SPDX-License-Identifier: BSD-2-Clause-Patent
// One run of qemu-system-i386 for the target: a private temporary
// directory that goes with the run on every path, the QEMU process under a
// deadline (killed, never left behind), its debug console read as it
// grows, and guest memory saved through the QEMU monitor once the guest
// has reported and halted. SIGINT, SIGTERM and SIGHUP are held while the
// run lives; one that comes while QEMU runs ends the run as a failure, so
// that the directory is removed on that path too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace capsuleprep {

class TemporaryDirectory {
 public:
  TemporaryDirectory();  // under TMPDIR, mode 0700
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory &) = delete;
  TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
  const std::filesystem::path &Path() const { return Where; }

 private:
  std::filesystem::path Where;
};

class QemuRun {
 public:
  // Starts QEMU with Arguments (after the program) in Directory, where the
  // run's files are named relative to it; its monitor on a pipe, its own
  // output in Directory/qemu.log.
  QemuRun(const std::filesystem::path &Qemu, const std::vector<std::string> &Arguments,
          const std::filesystem::path &Directory, std::chrono::seconds Timeout);
  ~QemuRun();  // kills QEMU if it still runs
  QemuRun(const QemuRun &) = delete;
  QemuRun &operator=(const QemuRun &) = delete;

  // Waits until the file DebugLog holds a line Marker; returns the file's
  // text then. Throws ToolError when QEMU ends first, on the deadline, or on
  // a signal.
  std::string WaitForLine(const std::string &DebugLog, const std::string &Marker);
  // Saves Length bytes of guest memory at Address into File, then ends QEMU.
  void SaveMemoryAndQuit(uint64_t Address, uint64_t Length, const std::string &File);
  void Quit();

 private:
  void Send(const std::string &Command);
  void WaitForExit();
  // Sleeps a little; throws on the deadline or a held signal.
  void Pause(const char *Waiting);
  // Takes any held signal that came and stops holding them.
  void Release();

  pid_t Process = -1;
  int Monitor = -1;
  std::chrono::steady_clock::time_point Deadline;
  std::chrono::seconds Timeout;
  std::filesystem::path Work;
};

}  // namespace capsuleprep
