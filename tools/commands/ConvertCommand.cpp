// SPDX-License-Identifier: BSD-2-Clause-Patent
// `capsuleprep convert IMAGE -o FILE [--json] [platform options]`: runs the
// module's conversion of the image on the host machine into a prepared
// layout capsule and writes that capsule, the header and the combined body,
// which the module accepts in place on a later boot. A conversion that fails
// prints its report with the failing step, exits 1 and writes nothing; so
// does one that check would fail (a problem among the findings), unless
// --write-despite-problems asks for the capsule anyway.
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Commands.h"
#include "Conversion.h"
#include "Findings.h"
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
  bool DespiteProblems = false;
  PlatformOptions Platform;
};

// "check finds 2 problems (areas_overlap, ...)" when it does.
std::string ProblemsFound(const std::vector<Finding> &Findings) {
  std::string Codes;
  for (const Finding &F : Findings) {
    if (F.Level == Severity::Problem && Codes.find(F.Code) == std::string::npos)
      Codes += (Codes.empty() ? "" : ", ") + F.Code;
  }
  size_t Count = CountOf(Findings, Severity::Problem);
  return "check finds " + std::to_string(Count) + (Count == 1 ? " problem (" : " problems (") + Codes + ")";
}

void RunConvert(const ConvertOptions &Options, std::ostream &Out, OutputFiles &Files) {
  CheckOutputFile(Options.Output, {Options.Image});
  Conversion C = ConvertImage(ReadImageFile(Options.Image), Options.Platform);
  bool Failed = EFI_ERROR(C.Result.Status);
  std::vector<Finding> Findings = FindConversionFindings(C);
  bool Refused = !Failed && CountOf(Findings, Severity::Problem) != 0 && !Options.DespiteProblems;
  std::string Output = Failed || Refused ? std::string() : Options.Output;
  if (!Output.empty()) Files.Stage(Output, C.Result.Capsule, {Options.Image});
  std::ostringstream Report;
  if (Options.Json) {
    Report << ConvertJson(C, Output).dump(2) << '\n';
  } else {
    WriteConvertText(Report, C, Output);
  }
  if (Failed) {
    throw FailedRun(Options.Image + ": conversion failed at " + ConversionFailure(C) + "; nothing written",
                    Report.str());
  }
  if (Refused) {
    throw FailedRun(Options.Image + ": the conversion succeeds, but " + ProblemsFound(Findings) +
                        "; nothing written (--write-despite-problems writes the capsule anyway)",
                    Report.str());
  }
  Out << Report.str();
}

}  // namespace

Command AddConvertCommand(CLI::App &Tool) {
  auto Options = std::make_shared<ConvertOptions>();
  CLI::App *Parser = Tool.add_subcommand("convert", "Convert a flash image into a layout capsule");
  Parser->footer(
      "The layout capsule written: a 0x20-byte header, the 0x1C-byte EFI_CAPSULE_HEADER\n"
      "(CapsuleGuid LayoutCapsuleGuid 4A3CA68B-7723-48FB-803D-578CC1FEC44D, HeaderSize\n"
      "0x20, Flags 0x00050000 = PERSIST_ACROSS_RESET | INITIATE_RESET, CapsuleImageSize\n"
      "0x1680020) and 4 zero bytes; then the combined body: the 0x680000-byte layout\n"
      "image, then the 16 MB image.\n"
      "A failed conversion names its step (table build, IBB lookup, ROM layout search,\n"
      "layout assembly) and status, exits 1 and writes nothing. So does a conversion\n"
      "with a problem that check reports (an empty ROM layout, areas that overlap ...),\n"
      "unless --write-despite-problems is given.\n");
  Parser->add_option("IMAGE", Options->Image, "The 16 MB flash image")->required()->type_name("");
  Parser->add_option("-o,--output", Options->Output, "The layout capsule to write")
      ->required()
      ->type_name("FILE");
  Parser->add_flag("--json", Options->Json,
                   "Print JSON: the keys of inspect, status (the 32-bit EFI\n"
                   "status, 0 on success) and status_name, failed_step,\n"
                   "steps, header_block, capsule, output");
  Parser->add_flag("--write-despite-problems", Options->DespiteProblems,
                   "Write the capsule when the conversion succeeds though\n"
                   "check finds problems (still exit 0; the report lists them)");
  AddPlatformOptions(*Parser, Options->Platform);
  return {Parser, [Options](std::ostream &Out, OutputFiles &Files) { RunConvert(*Options, Out, Files); }};
}

}  // namespace capsuleprep
