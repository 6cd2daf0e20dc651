// SPDX-License-Identifier: BSD-2-Clause-Patent
// `capsuleprep map IMAGE -o FILE [platform options]`: draws the flash
// image and the layout image its conversion assembles as one SVG picture
// (MapPicture.h), with the findings marked, and writes it under the rules
// of every output file. `map --diff OLD NEW -o FILE` draws NEW's map with
// what differs from OLD marked, as diff finds it.
#include <memory>

#include "Commands.h"
#include "Comparison.h"
#include "Conversion.h"
#include "Findings.h"
#include "ImageFile.h"
#include "Inspection.h"
#include "MapPicture.h"
#include "OutputFile.h"
#include "ToolError.h"

namespace capsuleprep {
namespace {

struct MapOptions {
  std::string Image;
  std::vector<std::string> Diff;  // OLD NEW
  std::string Output;
  PlatformOptions Platform;
};

void WriteMap(const MapOptions &Options, const Inspection &Found, const Comparison *Changes,
              const std::vector<std::string> &Inputs, std::ostream &Out, OutputFiles &Files) {
  std::vector<Finding> Findings = FindInspectionFindings(Found);
  std::string Picture = DrawMap(Found, Findings, Changes);
  Files.Stage(Options.Output, std::span(reinterpret_cast<const uint8_t *>(Picture.data()), Picture.size()),
              Inputs);
  Out << "wrote " << Options.Output << ": the map of " << Found.Image.Path << " ("
      << (Found.Plan ? std::to_string(Found.Plan->Areas.size()) + " areas" : std::string("no area plan"))
      << ", " << CountOf(Findings, Severity::Problem) << " problem(s), "
      << CountOf(Findings, Severity::Warning) << " warning(s))";
  if (Changes) Out << ", what differs from " << Changes->Old.Path << " marked";
  Out << '\n';
}

void RunMap(const MapOptions &Options, std::ostream &Out, OutputFiles &Files) {
  if (Options.Image.empty() == Options.Diff.empty())
    throw CommandLineError("map: give either IMAGE or --diff OLD NEW");
  if (Options.Diff.empty()) {
    CheckOutputFile(Options.Output, {Options.Image});
    WriteMap(Options, InspectImage(ReadImageFile(Options.Image), Options.Platform), nullptr, {Options.Image}, Out,
             Files);
    return;
  }
  CheckOutputFile(Options.Output, Options.Diff);
  ImageFile OldImage = ReadImageFile(Options.Diff[0]);
  ImageFile NewImage = ReadImageFile(Options.Diff[1]);
  Conversion Old = ConvertImage(std::move(OldImage), Options.Platform);
  Conversion New = ConvertImage(std::move(NewImage), Options.Platform);
  Comparison Changes = CompareConversions(Old, New);
  WriteMap(Options, New.Found, &Changes, Options.Diff, Out, Files);
}

}  // namespace

Command AddMapCommand(CLI::App &Tool) {
  auto Options = std::make_shared<MapOptions>();
  CLI::App *Parser = Tool.add_subcommand(
      "map", "Draw the flash image and the layout image it converts to, as one SVG picture");
  Parser->footer(
      "Left, the flash image from offset 0 down to 16 MB: boot partitions and their\n"
      "tables, the flash descriptor, each component of the module's table in its own\n"
      "colour, the firmware volumes beside them. Right, the 0x680000-byte layout\n"
      "image: each area at its offset, filled with the colour of the component its\n"
      "bytes come from (NvStorage halves, IBB tail, IBBL head, ExtOBB append; grey: an\n"
      "area nothing is copied to), a line from each copy to its source. Problems are\n"
      "marked red on their areas and listed below with the warnings.\n"
      "With --diff OLD NEW, the map of NEW, with a magenta bar beside each area and\n"
      "each component that differs from OLD's, as diff reports them.\n");
  Parser->add_option("IMAGE", Options->Image, "The 16 MB flash image (or --diff)")->type_name("");
  Parser->add_option("--diff", Options->Diff, "Instead of IMAGE: draw NEW's map, marking what\ndiffers from OLD")
      ->expected(2)
      ->type_name("OLD NEW");
  Parser->add_option("-o,--output", Options->Output, "The SVG file to write")->required()->type_name("FILE");
  AddPlatformOptions(*Parser, Options->Platform);
  return {Parser, [Options](std::ostream &Out, OutputFiles &Files) { RunMap(*Options, Out, Files); }};
}

}  // namespace capsuleprep
