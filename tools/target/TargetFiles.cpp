// SPDX-License-Identifier: BSD-2-Clause-Patent
// Finding the target run's files; each one missing is named with its remedy.
#include "TargetFiles.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "ToolError.h"

namespace capsuleprep {
namespace {

namespace fs = std::filesystem;

fs::path ProgramDirectory() {
  std::error_code Error;
  fs::path Program = fs::read_symlink("/proc/self/exe", Error);
  return Error ? fs::path() : Program.parent_path();
}

std::vector<fs::path> CandidateDirectories() {
  if (const char *Given = std::getenv("CAPSULEPREP_TARGET_DIR"); Given != nullptr && *Given != 0) {
    return {fs::path(Given)};
  }
  fs::path Program = ProgramDirectory();
  if (Program.empty()) return {};
  return {Program / ".." / "share" / "capsuleprep" / "ovmf", Program / ".." / "target" / "ovmf"};
}

fs::path FindCodeImage() {
  std::vector<fs::path> Directories = CandidateDirectories();
  std::ostringstream Looked;
  for (const fs::path &Directory : Directories) {
    fs::path Image = Directory / kTargetCodeImageName;
    if (fs::is_regular_file(Image)) return Image;
    Looked << (Looked.tellp() > 0 ? ", " : "") << Directory.lexically_normal().string();
  }
  throw ToolError(std::string("--target ovmf: no firmware image ") + kTargetCodeImageName + " in " +
                  Looked.str() +
                  " (build the ia32 preset, then the host preset, which makes it; or set CAPSULEPREP_TARGET_DIR)");
}

fs::path FindOnPath(const std::string &Program) {
  const char *Path = std::getenv("PATH");
  std::istringstream Directories(Path != nullptr ? Path : "/usr/bin:/bin");
  for (std::string Directory; std::getline(Directories, Directory, ':');) {
    fs::path Candidate = fs::path(Directory.empty() ? "." : Directory) / Program;
    if (access(Candidate.c_str(), X_OK) == 0) return Candidate;
  }
  return {};
}

}  // namespace

TargetFiles FindTargetFiles() {
  TargetFiles Files;
  Files.Qemu = FindOnPath("qemu-system-i386");
  if (Files.Qemu.empty()) {
    throw ToolError("--target ovmf: no qemu-system-i386 on PATH (install Debian's qemu-system-x86)");
  }
  Files.VarsTemplate = kOvmfVarsTemplate;
  if (!fs::is_regular_file(Files.VarsTemplate)) {
    throw ToolError(std::string("--target ovmf: no ") + kOvmfVarsTemplate + " (install Debian's ovmf-ia32)");
  }
  Files.CodeImage = FindCodeImage();
  return Files;
}

}  // namespace capsuleprep
