// SPDX-License-Identifier: BSD-2-Clause-Patent
// stage-images: writes the flash images of the target stage that the
// conversion fails on, each at a step of its own, from the image builder's
// sample (the variants the tool's tests use): a directory that states more
// entries than a component table holds (the table build), no "IBB" component (the IBB
// lookup), no ROM layout file (the ROM layout search), an area whose size
// does not match its component (the layout assembly).
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "ImageVariants.h"

namespace {

void Write(const std::filesystem::path &Path, const imagebuilder::FlashImageDescription &Description) {
  std::vector<uint8_t> Bytes = imagebuilder::BuildFlashImage(Description).Bytes;
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  if (!Out.flush()) throw std::runtime_error(Path.string() + ": cannot write");
}

}  // namespace

int main(int argc, char **argv) {
  // The parser's own set-up throws too (out of memory): one line, as any failure.
  try {
    CLI::App App("Write the flash images the target stage's failing conversions boot");
    std::string Directory;
    App.add_option("--directory", Directory, "Where to write them")->required();
    CLI11_PARSE(App, argc, argv);
    const imagebuilder::SampleImage &Sample = imagebuilder::DefaultSampleImage();
    std::filesystem::path Out(Directory);
    Write(Out / "too-many-components.bin", tooltest::WithDirectoryCount(Sample, "NvStorage", 100000));
    Write(Out / "no-ibb.bin", tooltest::WithoutIbb(Sample));
    Write(Out / "no-rom-layout.bin", tooltest::WithoutRomLayout(Sample));
    // The first area's search stops at "IBBR", before "ExtOBB": its size no
    // longer matches.
    Write(Out / "area-size-mismatch.bin", tooltest::WithRomAreas(Sample, [](auto &Areas) {
            std::swap(Areas.front(), tooltest::AreaAt(Areas, 0xFFEAB000));
            Areas.front().Size += 0x1000;
          }));
  } catch (const std::exception &Error) {
    std::cerr << "stage-images: " << Error.what() << '\n';
    return 1;
  }
  return 0;
}
