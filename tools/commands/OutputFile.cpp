// SPDX-License-Identifier: BSD-2-Clause-Patent
// The checked, staged writes of output files: each written whole into an
// unnamed (or, failing that, short-named) temporary file in its target's
// directory, and given its name only when the command is done.
#include "OutputFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "ToolError.h"

namespace capsuleprep {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // as the kernel's own bound on a chain of links
constexpr const char *kTemporaryPrefix = ".capsuleprep-";

[[noreturn]] void Refuse(const std::string &Path, const std::string &Why) {
  throw ToolError(Path + ": cannot write: " + Why);
}

std::optional<struct stat> StatOf(const std::string &Path, bool FollowLinks) {
  struct stat Info {};
  int Result = FollowLinks ? stat(Path.c_str(), &Info) : lstat(Path.c_str(), &Info);
  if (Result != 0) return std::nullopt;
  return Info;
}

const char *KindOf(mode_t Mode) {
  if (S_ISDIR(Mode)) return "it is a directory";
  if (S_ISCHR(Mode)) return "it is a character device";
  if (S_ISBLK(Mode)) return "it is a block device";
  if (S_ISFIFO(Mode)) return "it is a FIFO or pipe";
  if (S_ISSOCK(Mode)) return "it is a socket";
  return "it is not a regular file";
}

// The file a chain of symbolic links ends at (Path itself when it is no
// link), which need not exist yet.
std::string FollowLinks(const std::string &Path) {
  fs::path Current = Path;
  for (int Step = 0; Step < kMaxLinks; Step++) {
    std::optional<struct stat> Info = StatOf(Current.string(), false);
    if (!Info || !S_ISLNK(Info->st_mode)) return Current.string();
    std::error_code Error;
    fs::path Target = fs::read_symlink(Current, Error);
    if (Error) Refuse(Path, "cannot read the symbolic link: " + Error.message());
    Current = Target.is_absolute() ? Target : Current.parent_path() / Target;
  }
  Refuse(Path, "too many levels of symbolic links");
}

// Whether a file is the one standard output writes to (`-o /dev/stdout`
// or `-o out.txt` with stdout redirected into out.txt): the capsule
// renamed onto it would lose the report, or the report would tear the file.
bool IsStandardOutput(const struct stat &File) {
  struct stat Out {};
  if (fstat(STDOUT_FILENO, &Out) != 0) return false;
  return Out.st_dev == File.st_dev && Out.st_ino == File.st_ino;
}

struct Target {
  std::string Name;            // the file to replace or create, links followed
  std::string Shown;           // how a message names it
  std::string Directory;       // the directory it is in
  std::optional<mode_t> Mode;  // its permission bits, when it exists
};

void CheckDirectory(const Target &T, const fs::path &Parent) {
  std::string Shown = Parent.empty() ? "." : Parent.string();
  std::optional<struct stat> Directory = StatOf(Shown, true);
  if (!Directory) {
    int Why = errno;
    if (Why == ENOENT) Refuse(T.Shown, "directory " + Shown + " does not exist");
    Refuse(T.Shown, "directory " + Shown + ": " + std::strerror(Why));
  }
  if (!S_ISDIR(Directory->st_mode)) Refuse(T.Shown, Shown + " is not a directory");
}

Target CheckedTarget(const std::string &Path, const std::vector<std::string> &Inputs) {
  if (Path.empty()) throw ToolError("output file name is empty");
  if (Path == "-") {
    Refuse(Path, "standard output carries the report; name a file (./- for a file named \"-\")");
  }
  Target T{FollowLinks(Path), "", "", std::nullopt};
  // What the kernel's own walk reaches is judged too: a link of /proc names
  // no path for a pipe or socket (/dev/stdout into a pipe), and the name is
  // then Path alone.
  std::optional<struct stat> Reached = StatOf(Path, true);
  bool Nameless = Reached && !StatOf(T.Name, false);
  T.Shown = T.Name == Path || Nameless ? Path : Path + " (a link to " + T.Name + ")";
  if (Reached && !S_ISREG(Reached->st_mode)) Refuse(T.Shown, KindOf(Reached->st_mode));
  if (Reached && IsStandardOutput(*Reached)) {
    Refuse(T.Shown, "it is standard output, which carries the report (as -o - would)");
  }
  fs::path Parent = fs::path(T.Name).parent_path();
  T.Directory = Parent.empty() ? "." : Parent.string();
  CheckDirectory(T, Parent);
  std::optional<struct stat> Existing = StatOf(T.Name, false);
  if (!Existing) return T;
  if (!S_ISREG(Existing->st_mode)) Refuse(T.Shown, KindOf(Existing->st_mode));
  for (const std::string &Input : Inputs) {
    std::optional<struct stat> In = StatOf(Input, true);
    if (In && In->st_dev == Existing->st_dev && In->st_ino == Existing->st_ino) {
      Refuse(T.Shown, "it is the input " + Input);
    }
  }
  T.Mode = Existing->st_mode & 07777;
  return T;
}

// The mode a new file gets: 0666 less the umask.
mode_t NewFileMode() {
  mode_t Mask = umask(0);
  umask(Mask);
  return 0666 & ~Mask;
}

// A name in Directory that nothing has: ".capsuleprep-" and six random
// letters, short whatever the target's name.
std::string ShortName(const std::string &Directory) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device Random;
  std::string Name = Directory + "/" + kTemporaryPrefix;
  for (int Letter = 0; Letter < 6; Letter++) Name += kLetters[Random() % (sizeof(kLetters) - 1)];
  return Name;
}

bool WriteAll(int Descriptor, std::span<const uint8_t> Bytes) {
  while (!Bytes.empty()) {
    ssize_t Written = write(Descriptor, Bytes.data(), Bytes.size());
    if (Written < 0 && errno == EINTR) continue;
    if (Written < 0) return false;
    if (Written == 0) {
      errno = ENOSPC;
      return false;
    }
    Bytes = Bytes.subspan(static_cast<size_t>(Written));
  }
  return true;
}

}  // namespace

// One output written whole, nameless (or under a short temporary name)
// until it is put in place; removed unless it was.
class StagedOutput {
 public:
  StagedOutput(std::string Path, std::vector<std::string> Inputs, TemporaryKind Kind)
      : Path(std::move(Path)), Inputs(std::move(Inputs)) {
    Target T = CheckedTarget(this->Path, this->Inputs);
    Directory = T.Directory;
    Mode = T.Mode.value_or(NewFileMode());
    if (Kind == TemporaryKind::Unnamed && access("/proc/self/fd", X_OK) == 0) OpenUnnamed();
    if (Descriptor < 0) OpenNamed();
  }
  ~StagedOutput() {
    if (Descriptor >= 0) close(Descriptor);
    if (!TemporaryName.empty() && !Placed) unlink(TemporaryName.c_str());
  }
  StagedOutput(const StagedOutput &) = delete;
  StagedOutput &operator=(const StagedOutput &) = delete;

  // The bytes, the mode, and the data on the disk before any name is given.
  void Write(std::span<const uint8_t> Bytes) {
    if (!WriteAll(Descriptor, Bytes) || fchmod(Descriptor, Mode) != 0 || fsync(Descriptor) != 0) {
      Refuse(Path, std::strerror(errno));
    }
  }

  // Checked again just before, so that what appeared at the name meanwhile
  // is not replaced either.
  void PutInPlace() {
    Target T = CheckedTarget(Path, Inputs);
    if (TemporaryName.empty() && !T.Mode) {
      if (LinkAt(T.Name) == 0) {
        Placed = true;
        return;
      }
      if (errno != EEXIST) Refuse(Path, std::strerror(errno));
      T = CheckedTarget(Path, Inputs);  // what appeared at the name meanwhile
    }
    if (TemporaryName.empty()) LinkUnderShortName();
    if (std::rename(TemporaryName.c_str(), T.Name.c_str()) != 0) Refuse(Path, std::strerror(errno));
    Placed = true;
  }

 private:
  void OpenUnnamed() {
    Descriptor = open(Directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, Mode);
    // File systems without unnamed files answer EOPNOTSUPP (older kernels
    // EISDIR or EINVAL): a named file then.
    if (Descriptor < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      Refuse(Path, std::strerror(errno));
    }
  }

  void OpenNamed() {
    TemporaryName = Directory + "/" + kTemporaryPrefix + "XXXXXX";
    Descriptor = mkostemp(TemporaryName.data(), O_CLOEXEC);
    if (Descriptor < 0) {
      TemporaryName.clear();
      Refuse(Path, std::strerror(errno));
    }
  }

  int LinkAt(const std::string &Name) const {
    std::string Self = "/proc/self/fd/" + std::to_string(Descriptor);
    return linkat(AT_FDCWD, Self.c_str(), AT_FDCWD, Name.c_str(), AT_SYMLINK_FOLLOW);
  }

  // An unnamed file cannot replace a name: it gets a short name of its own
  // in the same directory, which the rename then moves onto the target.
  void LinkUnderShortName() {
    for (int Attempt = 0; Attempt < 100; Attempt++) {
      std::string Name = ShortName(Directory);
      if (LinkAt(Name) == 0) {
        TemporaryName = Name;
        return;
      }
      if (errno != EEXIST) Refuse(Path, std::strerror(errno));
    }
    Refuse(Path, "no free temporary name in " + Directory);
  }

  std::string Path;
  std::vector<std::string> Inputs;
  std::string Directory;
  mode_t Mode = 0;
  int Descriptor = -1;
  std::string TemporaryName;  // a named temporary file, or the short name of a linked one
  bool Placed = false;
};

void CheckOutputFile(const std::string &Path, const std::vector<std::string> &Inputs) {
  CheckedTarget(Path, Inputs);
}

OutputFiles::OutputFiles() = default;
OutputFiles::~OutputFiles() = default;

void OutputFiles::Stage(const std::string &Path, std::span<const uint8_t> Bytes,
                        const std::vector<std::string> &Inputs, TemporaryKind Kind) {
  auto Output = std::make_unique<StagedOutput>(Path, Inputs, Kind);
  Output->Write(Bytes);
  Staged.push_back(std::move(Output));
}

void OutputFiles::PutInPlace() {
  for (std::unique_ptr<StagedOutput> &Output : Staged) Output->PutInPlace();
}

}  // namespace capsuleprep
