// `capsuleprep boot [--image IMAGE | --capsule FILE] [-o FILE] [--json]
// [platform options]`: runs a whole flash-update boot of a capsule on the
// host machine, as a PI platform runs it, with the module's entry point and
// shows what happened; -o writes the capsule as
// the capsule HOB describes it at the end of PEI. Without an input it boots
// a flash-image capsule of the built-in sample.
#include <memory>
#include <sstream>

#include "Boot.h"
#include "Commands.h"
#include "Conversion.h"
#include "ImageBuilder.h"
#include "OutputFile.h"
#include "ReportBoot.h"
#include "SampleImage.h"
#include "ToolError.h"

namespace capsuleprep {
namespace {

struct BootOptions {
  std::string Image;
  std::string Capsule;
  std::string Output;
  bool Json = false;
  PlatformOptions Platform;
};

CapsuleFile Input(const BootOptions &Options) {
  if (!Options.Capsule.empty()) return ReadCapsuleFile(Options.Capsule);
  if (!Options.Image.empty()) return WrapFlashImage(ReadImageFile(Options.Image));
  ImageFile Sample{"the built-in sample",
                   imagebuilder::BuildFlashImage(imagebuilder::DefaultSampleImage().Description).Bytes};
  return WrapFlashImage(Sample);
}

void RunBootCommand(const BootOptions &Options, std::ostream &Out, OutputFiles &Files) {
  std::vector<std::string> Inputs;
  for (const std::string &Given : {Options.Image, Options.Capsule}) {
    if (!Given.empty()) Inputs.push_back(Given);
  }
  if (!Options.Output.empty()) CheckOutputFile(Options.Output, Inputs);
  Boot B = BootCapsule(Input(Options), Options.Platform);
  bool Failed = EFI_ERROR(B.Status);
  std::string Written = Failed ? std::string() : Options.Output;
  if (!Written.empty()) Files.Stage(Written, B.Run.EndCapsule, Inputs);
  std::ostringstream Report;
  if (Options.Json) {
    Report << BootJson(B, Written).dump(2) << '\n';
  } else {
    WriteBootText(Report, B, Written);
  }
  if (Failed) {
    throw FailedRun(B.Input.Path + ": the conversion in the boot failed at " +
                        ConversionFailure(B.Found, *B.Steps, B.Status) +
                        "; the relocated capsule holds no combined body; nothing written",
                    Report.str());
  }
  Out << Report.str();
}

}  // namespace

Command AddBootCommand(CLI::App &Tool) {
  auto Options = std::make_shared<BootOptions>();
  CLI::App *Parser =
      Tool.add_subcommand("boot", "Run a whole flash-update boot of a capsule on the host machine");
  Parser->footer(
      "The boot runs as on a PI platform: the boot-mode module installs the Master\n"
      "Boot Mode PPI (the relocation trigger) before the module's first call, so the\n"
      "relocation runs as capsule intake registers for it; the fix-up trigger comes\n"
      "after the module's second call. The capsule is placed at 0x20000000, the CMOS\n"
      "marker names it, and another module's image-address HOB holds 0xFEFF0000.\n"
      "Without --image or --capsule the built-in sample goes in a flash-image capsule.\n"
      "Platform defaults follow the capsule's flash image (at HeaderSize, or\n"
      "HeaderSize + 0x680000 in a layout capsule).\n"
      "status: for a flash-image capsule the conversion's EFI status (0 when the\n"
      "relocated copy holds the combined body; a failed conversion exits 1 and writes\n"
      "nothing); for a layout capsule intake's (0 once accepted in place). A capsule\n"
      "the module refuses exits 1 with one line on stderr.\n");
  CLI::Option *Image =
      Parser->add_option("--image", Options->Image, "Boot a flash-image capsule around this 16 MB image")
          ->type_name("IMAGE");
  Parser
      ->add_option("--capsule", Options->Capsule,
                   "Boot this capsule file as it is (e.g. one written by convert)")
      ->type_name("FILE")
      ->excludes(Image);
  Parser
      ->add_option("-o,--output", Options->Output,
                   "Write the capsule as the capsule HOB describes it at the end")
      ->type_name("FILE");
  Parser->add_flag("--json", Options->Json,
                   "Print JSON: the keys of inspect, status, status_name,\n"
                   "boot_mode, update_state, capsule_hob, image_address_hob");
  AddPlatformOptions(*Parser, Options->Platform);
  return {Parser, [Options](std::ostream &Out, OutputFiles &Files) { RunBootCommand(*Options, Out, Files); }};
}

}  // namespace capsuleprep
