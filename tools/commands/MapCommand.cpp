// SPDX-License-Identifier: BSD-2-Clause-Patent
// `capsuleprep map IMAGE -o FILE [platform options]`: draws the flash
// image and the layout image its conversion assembles as one SVG picture
// (MapPicture.h), with the findings marked, and writes it under the rules
// of every output file.
#include <memory>

#include "Commands.h"
#include "Findings.h"
#include "ImageFile.h"
#include "Inspection.h"
#include "MapPicture.h"
#include "OutputFile.h"

namespace capsuleprep {
namespace {

struct MapOptions {
  std::string Image;
  std::string Output;
  PlatformOptions Platform;
};

void RunMap(const MapOptions &Options, std::ostream &Out, OutputFiles &Files) {
  CheckOutputFile(Options.Output, {Options.Image});
  Inspection Found = InspectImage(ReadImageFile(Options.Image), Options.Platform);
  std::vector<Finding> Findings = FindInspectionFindings(Found);
  std::string Picture = DrawMap(Found, Findings);
  Files.Stage(Options.Output,
                  std::span(reinterpret_cast<const uint8_t *>(Picture.data()), Picture.size()),
                  {Options.Image});
  Out << "wrote " << Options.Output << ": the map of " << Options.Image << " ("
      << (Found.Plan ? std::to_string(Found.Plan->Areas.size()) + " areas" : std::string("no area plan"))
      << ", " << CountOf(Findings, Severity::Problem) << " problem(s), "
      << CountOf(Findings, Severity::Warning) << " warning(s))\n";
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
      "marked red on their areas and listed below with the warnings.\n");
  Parser->add_option("IMAGE", Options->Image, "The 16 MB flash image")->required()->type_name("");
  Parser->add_option("-o,--output", Options->Output, "The SVG file to write")->required()->type_name("FILE");
  AddPlatformOptions(*Parser, Options->Platform);
  return {Parser, [Options](std::ostream &Out, OutputFiles &Files) { RunMap(*Options, Out, Files); }};
}

}  // namespace capsuleprep
