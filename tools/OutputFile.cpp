// The temporary-file-and-rename write of output files.
#include "OutputFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ToolError.h"

namespace capsuleprep {
namespace {

namespace fs = std::filesystem;

void CheckDirectory(const std::string &Path) {
  if (Path.empty()) {
    throw ToolError("output file name is empty");
  }
  fs::path Parent = fs::path(Path).parent_path();
  std::error_code Error;
  if (!Parent.empty() && !fs::is_directory(Parent, Error)) {
    throw ToolError(Path + ": cannot write: directory " + Parent.string() + " does not exist");
  }
  if (fs::is_directory(Path, Error)) {
    throw ToolError(Path + ": cannot write: it is a directory");
  }
}

// A temporary file in the target's directory, removed on destruction unless
// it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string &Target) : Name(Target + ".XXXXXX") {
    Descriptor = mkstemp(Name.data());
    if (Descriptor < 0) {
      throw ToolError(Target + ": cannot write: " + std::strerror(errno));
    }
  }
  ~TemporaryFile() {
    if (Descriptor >= 0) close(Descriptor);
    if (!Renamed) unlink(Name.c_str());
  }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  // Writes everything and closes; false (with errno) on any failure.
  bool WriteAll(std::span<const uint8_t> Bytes) {
    while (!Bytes.empty()) {
      ssize_t Written = write(Descriptor, Bytes.data(), Bytes.size());
      if (Written < 0 && errno == EINTR) continue;
      if (Written <= 0) return false;
      Bytes = Bytes.subspan(static_cast<size_t>(Written));
    }
    // The file is created 0600 by mkstemp; give it the usual mode.
    mode_t Mask = umask(0);
    umask(Mask);
    fchmod(Descriptor, 0666 & ~Mask);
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

}  // namespace

void WriteOutputFile(const std::string &Path, std::span<const uint8_t> Bytes) {
  CheckDirectory(Path);
  TemporaryFile Temporary(Path);
  if (!Temporary.WriteAll(Bytes) || !Temporary.RenameTo(Path)) {
    throw ToolError(Path + ": cannot write: " + std::strerror(errno));
  }
}

}  // namespace capsuleprep
