// SPDX-License-Identifier: BSD-2-Clause-Patent
// `capsuleprep diff OLD NEW [--json] [platform options]`: converts both
// flash images on the host machine as `convert` does, writes nothing, and
// reports what an update from OLD to NEW changes: the ROM areas of the
// layout image, the component tables, the header block, each conversion's
// result and the findings only one has, and the combined bodies. Exit 0
// when the layout images and combined bodies are equal, 1 when they
// differ, 2 on bad input, as diff(1) has it.
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Commands.h"
#include "Comparison.h"
#include "Conversion.h"
#include "ReportDiff.h"

namespace capsuleprep {
namespace {

constexpr int kDiffer = 1;
constexpr int kDiffBadInput = 2;

struct DiffOptions {
  std::string Old;
  std::string New;
  bool Json = false;
  PlatformOptions Platform;
  bool Differ = false;  // what the run found
};

void RunDiff(DiffOptions &Options, std::ostream &Out) {
  // Both files are read before either is converted, so a bad one is named
  // at once.
  ImageFile OldImage = ReadImageFile(Options.Old);
  ImageFile NewImage = ReadImageFile(Options.New);
  Conversion Old = ConvertImage(std::move(OldImage), Options.Platform);
  Conversion New = ConvertImage(std::move(NewImage), Options.Platform);
  Comparison C = CompareConversions(Old, New);
  std::ostringstream Report;
  if (Options.Json) {
    Report << DiffJson(C).dump(2) << '\n';
  } else {
    WriteDiffText(Report, C);
  }
  Out << Report.str();
  Options.Differ = !C.Equal;
}

}  // namespace

Command AddDiffCommand(CLI::App &Tool) {
  auto Options = std::make_shared<DiffOptions>();
  CLI::App *Parser = Tool.add_subcommand(
      "diff", "Convert two flash images on the host machine, write nothing, and show what differs");
  Parser->footer(
      "Both images are converted as convert does, with the same platform options.\n"
      "ROM areas are matched by GUID, then by address, and each is the same, changed\n"
      "(how many bytes of the layout image differ, the first and last offset, and\n"
      "the components their new bytes come from), moved (its address, offset or\n"
      "size changed), or only in one image. Components are matched by name: added,\n"
      "removed, moved, resized, or with other bytes. Then the header block's place,\n"
      "each conversion's status and failed step, the findings only one image has,\n"
      "and whether the layout images, the flash images and the combined bodies\n"
      "(layout image and flash image, as the capsule carries them) are equal.\n"
      "Exit status: 0 when the layout images and combined bodies are equal, 1 when\n"
      "they differ, 2 on bad input (a missing or unreadable file, wrong size) or a\n"
      "bad command line, with one line on stderr; nothing is written.\n");
  Parser->add_option("OLD", Options->Old, "The 16 MB flash image updated from")->required()->type_name("");
  Parser->add_option("NEW", Options->New, "The 16 MB flash image updated to")->required()->type_name("");
  Parser->add_flag("--json", Options->Json,
                   "Print JSON: equal, old and new (image, status,\n"
                   "status_name, failed_step, bios_region_register,\n"
                   "full_flash_image_ppi, ext_obb_boundary, layout_image,\n"
                   "combined_body), rom_area_counts, rom_areas,\n"
                   "component_counts, components, header_block,\n"
                   "findings_only_old, findings_only_new, layout_image,\n"
                   "image, combined_body");
  AddPlatformOptions(*Parser, Options->Platform);
  Command C{Parser, [Options](std::ostream &Out, OutputFiles &) { RunDiff(*Options, Out); }};
  C.Outcome = [Options] { return Options->Differ ? kDiffer : 0; };
  C.BadInputStatus = kDiffBadInput;
  return C;
}

}  // namespace capsuleprep
