// The checked temporary-file-and-rename write of output files.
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

#include "ToolError.h"

namespace capsuleprep {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // as the kernel's own bound on a chain of links

[[noreturn]] void Refuse(const std::string &Path, const std::string &Why) {
  throw ToolError(Path + ": cannot write: " + Why);
}

std::optional<struct stat> StatOf(const std::string &Path, bool FollowLinks) {
  struct stat Info {};
  int Result = FollowLinks ? stat(Path.c_str(), &Info) : lstat(Path.c_str(), &Info);
  if (Result != 0) return std::nullopt;
  return Info;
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

const char *KindOf(mode_t Mode) {
  if (S_ISDIR(Mode)) return "it is a directory";
  if (S_ISCHR(Mode)) return "it is a character device";
  if (S_ISBLK(Mode)) return "it is a block device";
  if (S_ISFIFO(Mode)) return "it is a FIFO";
  if (S_ISSOCK(Mode)) return "it is a socket";
  return "it is not a regular file";
}

struct Target {
  std::string Name;            // the file to replace or create, links followed
  std::optional<mode_t> Mode;  // its permission bits, when it exists
};

Target CheckedTarget(const std::string &Path, const std::vector<std::string> &Inputs) {
  if (Path.empty()) throw ToolError("output file name is empty");
  Target T{FollowLinks(Path), std::nullopt};
  std::string Shown = T.Name == Path ? Path : Path + " (a link to " + T.Name + ")";
  fs::path Parent = fs::path(T.Name).parent_path();
  std::optional<struct stat> Directory = StatOf(Parent.empty() ? "." : Parent.string(), true);
  if (!Directory || !S_ISDIR(Directory->st_mode)) {
    Refuse(Shown, "directory " + Parent.string() + " does not exist");
  }
  std::optional<struct stat> Existing = StatOf(T.Name, false);
  if (!Existing) return T;
  if (!S_ISREG(Existing->st_mode)) Refuse(Shown, KindOf(Existing->st_mode));
  for (const std::string &Input : Inputs) {
    std::optional<struct stat> In = StatOf(Input, true);
    if (In && In->st_dev == Existing->st_dev && In->st_ino == Existing->st_ino) {
      Refuse(Shown, "it is the input " + Input);
    }
  }
  T.Mode = Existing->st_mode & 07777;
  return T;
}

// A temporary file in the target's directory, removed on destruction unless
// it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string &Target) : Name(Target + ".XXXXXX") {
    Descriptor = mkstemp(Name.data());
    if (Descriptor < 0) Refuse(Target, std::strerror(errno));
  }
  ~TemporaryFile() {
    if (Descriptor >= 0) close(Descriptor);
    if (!Renamed) unlink(Name.c_str());
  }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  // Writes everything, sets the mode and closes; false (with errno) on any
  // failure.
  bool WriteAll(std::span<const uint8_t> Bytes, mode_t Mode) {
    while (!Bytes.empty()) {
      ssize_t Written = write(Descriptor, Bytes.data(), Bytes.size());
      if (Written < 0 && errno == EINTR) continue;
      if (Written <= 0) return false;
      Bytes = Bytes.subspan(static_cast<size_t>(Written));
    }
    if (fchmod(Descriptor, Mode) != 0) return false;
    int Closing = Descriptor;
    Descriptor = -1;
    return close(Closing) == 0;
  }
  bool RenameTo(const std::string &Target) {
    Renamed = std::rename(Name.c_str(), Target.c_str()) == 0;
    return Renamed;
  }

 private:
  std::string Name;
  int Descriptor = -1;
  bool Renamed = false;
};

// The mode a new file gets: 0666 less the umask (mkstemp makes it 0600).
mode_t NewFileMode() {
  mode_t Mask = umask(0);
  umask(Mask);
  return 0666 & ~Mask;
}

}  // namespace

void CheckOutputFile(const std::string &Path, const std::vector<std::string> &Inputs) {
  CheckedTarget(Path, Inputs);
}

void WriteOutputFile(const std::string &Path, std::span<const uint8_t> Bytes,
                     const std::vector<std::string> &Inputs) {
  Target T = CheckedTarget(Path, Inputs);
  TemporaryFile Temporary(T.Name);
  if (!Temporary.WriteAll(Bytes, T.Mode.value_or(NewFileMode()))) Refuse(Path, std::strerror(errno));
  // Checked again just before the rename, so that what appeared at the name
  // meanwhile is not replaced either.
  CheckedTarget(Path, Inputs);
  if (!Temporary.RenameTo(T.Name)) Refuse(Path, std::strerror(errno));
}

}  // namespace capsuleprep
