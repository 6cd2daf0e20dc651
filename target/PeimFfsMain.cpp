// SPDX-License-Identifier: BSD-2-Clause-Patent
// peim-ffs: packs a flat PE32 PEIM image as an FFS file (dependency
// expression, PE32, user-interface name) and, on request, writes the EDK2
// binary-module INF that takes the same image into a platform build, with
// the same dependency expression beside it as NAME.depex.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "ByteWriter.h"
#include "FirmwareVolume.h"
#include "FirmwareVolumeEdit.h"
#include "GuidParse.h"
#include "PeimFile.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error(Path + ": cannot read");
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string &Path, const std::string &Text) {
  std::ofstream Out(Path, std::ios::binary);
  Out << Text;
  if (!Out.flush()) throw std::runtime_error(Path + ": cannot write");
}


std::string FileName(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// A volume that holds the file alone, for a volume parser to check: erase
// polarity 1 and 128-byte alignment, as a PEI volume has them.
std::vector<uint8_t> VolumeOf(const std::vector<uint8_t> &File) {
  imagebuilder::FirmwareVolumeDescription Empty;
  Empty.Length = static_cast<uint32_t>((File.size() + 0x48 + 0x1000 + 0xFFF) & ~size_t{0xFFF});
  Empty.Attributes = 0x0007FEFF;
  target::VolumeInsertion Insertion;
  Insertion.AppendedFiles.push_back(File);
  return target::InsertFiles(imagebuilder::BuildFirmwareVolume(Empty).Bytes, Insertion);
}

// The binary module: the PE32 image for IA32 and the dependency expression
// that the FFS file carries, as a file beside it (DEPEX) that a platform
// build's PEI_DEPEX section takes as it is. A binary module's [Depex]
// section is not read by the build, so the expression is stated only here.
std::string BinaryModuleInf(const std::string &Name, const EFI_GUID &Guid, const std::string &Image,
                            const std::string &Depex, bool MasterBootMode, const std::string &Version) {
  std::string Inf =
      "## @file\n"
      "#  " + Name + ": prepares a pending flash-update capsule in PEI for the\n"
      "#  firmware's update flow. A binary PEIM for IA32; it runs in place\n"
      "#  before memory and again from memory.\n"
      "#\n"
      "#  Copyright (c) 2026 - 2027, The CapsulePrep developers. All rights reserved.<BR>\n"
      "#  SPDX-License-Identifier: BSD-2-Clause-Patent\n"
      "#\n"
      "##\n\n"
      "[Defines]\n"
      "  INF_VERSION                    = 0x00010005\n"
      "  BASE_NAME                      = " + Name + "\n"
      "  FILE_GUID                      = " + imagebuilder::FormatGuid(Guid) + "\n"
      "  MODULE_TYPE                    = PEIM\n"
      "  VERSION_STRING                 = " + Version + "\n\n"
      "[Binaries.IA32]\n"
      "  PE32|" + Image + "|*\n"
      "  # " + Depex + (MasterBootMode ? ": PUSH gEfiPeiMasterBootModePpiGuid, END\n" : ": TRUE, END\n") +
      "  PEI_DEPEX|" + Depex + "|*\n\n"
      "[Packages]\n"
      "  MdePkg/MdePkg.dec\n";
  if (MasterBootMode) Inf += "\n[Ppis]\n  gEfiPeiMasterBootModePpiGuid   ## CONSUMES\n";
  return Inf;
}

std::string DirectoryOf(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App("Pack a PE32 PEIM image as an FFS file, and write its EDK2 binary-module INF");
  std::string Image, Guid, Name, Depex = "master-boot-mode", Output, Inf, Volume, Version;
  App.add_option("--image", Image, "The flat PE32 image")->required();
  App.add_option("--guid", Guid, "The file's name (FILE_GUID), registry form")->required();
  App.add_option("--name", Name, "The user-interface name (BASE_NAME)")->required();
  App.add_option("--depex", Depex, "master-boot-mode (PUSH gEfiPeiMasterBootModePpiGuid, END) or true")
      ->check(CLI::IsMember({"master-boot-mode", "true"}));
  App.add_option("-o,--output", Output, "The FFS file to write")->required();
  CLI::Option *VersionString =
      App.add_option("--version-string", Version, "The INF's VERSION_STRING: the release's version");
  App.add_option("--inf", Inf, "Also write the binary-module INF here, and NAME.depex beside it (the image beside them)")
      ->needs(VersionString);
  App.add_option("--volume", Volume, "Also write a firmware volume holding the file alone (for checking)");
  CLI11_PARSE(App, argc, argv);
  try {
    bool MasterBootMode = Depex == "master-boot-mode";
    target::PeimFileDescription Peim{target::ParseGuid(Guid),
                                     MasterBootMode ? target::MasterBootModeDepex() : target::TrueDepex(),
                                     ReadFile(Image), Name};
    std::vector<uint8_t> File = target::BuildPeimFile(Peim);
    WriteFile(Output, std::string(File.begin(), File.end()));
    if (!Volume.empty()) {
      std::vector<uint8_t> Bytes = VolumeOf(File);
      WriteFile(Volume, std::string(Bytes.begin(), Bytes.end()));
    }
    if (!Inf.empty()) {
      std::string Depex = Name + ".depex";
      WriteFile(DirectoryOf(Inf) + Depex, std::string(Peim.Depex.begin(), Peim.Depex.end()));
      WriteFile(Inf, BinaryModuleInf(Name, Peim.Name, FileName(Image), Depex, MasterBootMode, Version));
    }
  } catch (const std::exception &Error) {
    std::cerr << "peim-ffs: " << Error.what() << '\n';
    return 1;
  }
  return 0;
}
