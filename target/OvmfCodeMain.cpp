// SPDX-License-Identifier: BSD-2-Clause-Patent
// ovmf-code: writes a copy of the platform's CODE image with FFS files put
// into its PEI volume, some right before a named file (which moves, with
// all after it, and is rebased), the others after the last file. Every
// inserted image is rebased to where it lies once the volume is loaded.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "CodeImage.h"
#include "FirmwareVolumeEdit.h"
#include "GuidParse.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error(Path + ": cannot read");
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}


}  // namespace

int main(int argc, char **argv) {
  // The parser's own set-up throws too (out of memory): one line, as any failure.
  try {
    CLI::App App("Put FFS files into the PEI volume of a CODE image");
    std::string Code, Output, Before;
    std::vector<std::string> BeforeFiles, Appended;
    uint32_t Base = 0x820000;
    App.add_option("--code", Code, "The CODE image")->required();
    App.add_option("-o,--output", Output, "The CODE image to write")->required();
    App.add_option("--before", Before, "The file (GUID) before which --insert files go");
    App.add_option("--insert", BeforeFiles, "FFS files to place before --before");
    App.add_option("--append", Appended, "FFS files to place after the last file");
    App.add_option("--volume-base", Base, "Where the PEI volume lies at run time")->capture_default_str();
    CLI11_PARSE(App, argc, argv);
    if (BeforeFiles.empty() != Before.empty()) throw std::runtime_error("--insert and --before go together");
    target::CodeImage Image = target::OpenCodeImage(ReadFile(Code));
    target::VolumeInsertion Insertion;
    Insertion.VolumeBase = Base;
    if (!Before.empty()) Insertion.Before = target::ParseGuid(Before);
    for (const std::string &Path : BeforeFiles) Insertion.BeforeFiles.push_back(ReadFile(Path));
    for (const std::string &Path : Appended) Insertion.AppendedFiles.push_back(ReadFile(Path));
    std::vector<uint8_t> Volume = target::InsertFiles(target::PeiVolume(Image), Insertion);
    std::vector<uint8_t> Out = target::PackCodeImage(Image, Volume);
    std::ofstream File(Output, std::ios::binary);
    File.write(reinterpret_cast<const char *>(Out.data()), static_cast<std::streamsize>(Out.size()));
    if (!File.flush()) throw std::runtime_error(Output + ": cannot write");
  } catch (const std::exception &Error) {
    std::cerr << "ovmf-code: " << Error.what() << '\n';
    return 1;
  }
  return 0;
}
