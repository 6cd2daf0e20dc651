// SPDX-License-Identifier: BSD-2-Clause-Patent
// `capsuleprep inspect IMAGE [--json] [platform options]`: places the image
// in the host machine's memory, runs the module's component-table build and
// ROM layout search on it as the conversion does, and shows the partition
// walk, the table, the ROM layout and the area plan, without converting.
#include <memory>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "ImageFile.h"
#include "Inspection.h"
#include "Platform.h"
#include "Report.h"

namespace capsuleprep {
namespace {

struct InspectOptions {
  std::string Image;
  bool Json = false;
  PlatformOptions Platform;
};

void RunInspect(const InspectOptions &Options, std::ostream &Out) {
  Inspection Found = InspectImage(ReadImageFile(Options.Image), Options.Platform);
  if (Options.Json) {
    Out << InspectJson(Found).dump(2) << '\n';
  } else {
    WriteInspectText(Out, Found);
  }
}

}  // namespace

Command AddInspectCommand(CLI::App &Tool) {
  auto Options = std::make_shared<InspectOptions>();
  CLI::App *Parser = Tool.add_subcommand(
      "inspect",
      "Show the partition walk, the component table, the ROM layout and the area plan of a flash image");
  Parser->add_option("IMAGE", Options->Image, "The 16 MB flash image")->required()->type_name("");
  Parser->add_flag("--json", Options->Json,
                   "Print JSON: image_address, fixed_layout, bios_region_register,\n"
                   "components, rom_areas; the walk under boot_partitions,\n"
                   "component_table, rom_layout, findings");
  AddPlatformOptions(*Parser, Options->Platform);
  return {Parser, [Options](std::ostream &Out, OutputFiles &) { RunInspect(*Options, Out); }};
}

}  // namespace capsuleprep
