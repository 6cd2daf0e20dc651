// `capsuleprep convert IMAGE -o FILE [--json] [platform options]`: runs the
// module's conversion of the image on the host machine into a prepared
// layout capsule and writes that capsule, the header and the combined body,
// which the module accepts in place on a later boot. A conversion that fails
// prints its report with the failing step, exits 1 and writes nothing.
#include <memory>
#include <sstream>

#include "Commands.h"
#include "Conversion.h"
#include "LayoutCapsule.h"
#include "OutputFile.h"
#include "ReportConvert.h"
#include "ToolError.h"

namespace capsuleprep {
namespace {

struct ConvertOptions {
  std::string Image;
  std::string Output;
  bool Json = false;
  PlatformOptions Platform;
};

void RunConvert(const ConvertOptions &Options, std::ostream &Out) {
  CheckOutputFile(Options.Output, {Options.Image});
  Conversion C = ConvertImage(ReadImageFile(Options.Image), Options.Platform);
  bool Failed = EFI_ERROR(C.Result.Status);
  if (!Failed) WriteOutputFile(Options.Output, C.Result.Capsule, {Options.Image});
  std::ostringstream Report;
  if (Options.Json) {
    Report << ConvertJson(C, Failed ? std::string() : Options.Output).dump(2) << '\n';
  } else {
    WriteConvertText(Report, C, Failed ? std::string() : Options.Output);
  }
  if (Failed) {
    throw FailedRun(Options.Image + ": conversion failed at " + ConversionFailure(C) + "; nothing written",
                    Report.str());
  }
  Out << Report.str();
}

}  // namespace

Command AddConvertCommand(CLI::App &Tool) {
  auto Options = std::make_shared<ConvertOptions>();
  CLI::App *Parser = Tool.add_subcommand("convert", "Convert a flash image into a layout capsule");
  Parser->footer(
      "The layout capsule written: an EFI_CAPSULE_HEADER of 0x20 bytes (CapsuleGuid\n"
      "LayoutCapsuleGuid 4A3CA68B-7723-48FB-803D-578CC1FEC44D, HeaderSize 0x20, Flags\n"
      "0x00050000 = PERSIST_ACROSS_RESET | INITIATE_RESET, CapsuleImageSize 0x1680020),\n"
      "then the combined body: the 0x680000-byte layout image, then the 16 MB image.\n"
      "A failed conversion names its step (table build, IBB lookup, ROM layout search,\n"
      "layout assembly) and status, exits 1 and writes nothing.\n");
  Parser->add_option("IMAGE", Options->Image, "The 16 MB flash image")->required()->type_name("");
  Parser->add_option("-o,--output", Options->Output, "The layout capsule to write")
      ->required()
      ->type_name("FILE");
  Parser->add_flag("--json", Options->Json,
                   "Print JSON: the keys of inspect, status (the 32-bit EFI\n"
                   "status, 0 on success) and status_name, failed_step,\n"
                   "steps, header_block, capsule, output");
  AddPlatformOptions(*Parser, Options->Platform);
  return {Parser, [Options](std::ostream &Out) { RunConvert(*Options, Out); }};
}

}  // namespace capsuleprep
