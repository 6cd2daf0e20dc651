// SPDX-License-Identifier: BSD-2-Clause-Patent
// `capsuleprep boot [[--image] IMAGE | --capsule FILE] [-o FILE] [--json]
// [platform options] [--memory-top ADDRESS]`: runs a whole flash-update boot of a capsule on the
// host machine, as a PI platform runs it, with the module's entry point and
// shows what happened; -o writes the capsule as
// the capsule HOB describes it at the end of PEI. Without an input it boots
// a flash-image capsule of the built-in sample.
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Boot.h"
#include "Commands.h"
#include "Conversion.h"
#include "NumberArgument.h"
#include "ImageBuilder.h"
#include "MemoryTop.h"
#include "OutputFile.h"
#include "ReportTarget.h"
#include "TargetCompare.h"
#include "TargetFiles.h"
#include "TargetRun.h"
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
  bool NoCmosMarker = false;
  std::string ControllerCommand;  // empty: not given
  std::string Target;             // "ovmf", or empty for the host machine alone
  unsigned TargetTimeout = 120;
  PlatformOptions Platform;
  std::string MemoryTop;  // empty: the default
};

CapsuleFile Input(const BootOptions &Options) {
  if (!Options.Capsule.empty()) return ReadCapsuleFile(Options.Capsule);
  if (!Options.Image.empty()) return WrapFlashImage(ReadImageFile(Options.Image));
  ImageFile Sample{"the built-in sample",
                   imagebuilder::BuildFlashImage(imagebuilder::DefaultSampleImage().Description).Bytes};
  return WrapFlashImage(Sample);
}

// The same boot in the real core: its end state held against the host
// machine's, then shown in the host's place. Its destructor is the JSON
// library's, which may allocate the stack it walks a deep value with: no
// exception of ours can escape it.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct RealCoreRun {
  TargetEnd End;
  std::vector<TargetDifference> Differences;
  nlohmann::ordered_json HostEnd;
};

RealCoreRun RunOnRealCore(Boot &B, const TargetFiles &Files, const BootSettings &Settings, unsigned Timeout) {
  RealCoreRun Real;
  Real.End = RunOnTarget(Files, B.Input, B.Found.Settings, Settings, std::chrono::seconds(Timeout));
  Real.Differences = CompareEndStates(B.Run, Real.End);
  Real.HostEnd = EndStateJson(B);
  B.Run.End = Real.End.End;
  B.Run.Components = Real.End.Components;
  B.Run.Controller = Real.End.Controller;
  B.Run.EndCapsule = Real.End.EndCapsule;
  B.Run.Where = "OVMF IA32's PEI core under qemu-system-i386";
  JudgeBoot(B, false);
  return Real;
}

void RunBootCommand(const BootOptions &Options, std::ostream &Out, OutputFiles &Outputs) {
  std::vector<std::string> Inputs;
  for (const std::string &Given : {Options.Image, Options.Capsule}) {
    if (!Given.empty()) Inputs.push_back(Given);
  }
  if (!Options.Output.empty()) CheckOutputFile(Options.Output, Inputs);
  BootSettings Settings{!Options.NoCmosMarker,
                       static_cast<uint16_t>(ParseU32(Options.ControllerCommand).value_or(0)),
                       ParseU32(Options.MemoryTop)};
  std::optional<TargetFiles> Files;
  if (!Options.Target.empty()) Files = FindTargetFiles();
  Boot B = BootCapsule(Input(Options), Options.Platform, Settings);
  std::optional<RealCoreRun> Real;
  if (Files) Real = RunOnRealCore(B, *Files, Settings, Options.TargetTimeout);
  bool Differs = Real && !Real->Differences.empty();
  bool Failed = B.Refusal || EFI_ERROR(B.Status);
  std::string Written = Failed || Differs ? std::string() : Options.Output;
  if (!Written.empty()) Outputs.Stage(Written, B.Run.EndCapsule, Inputs);
  std::ostringstream Report;
  if (Options.Json) {
    nlohmann::ordered_json Json = BootJson(B, Written);
    if (Real) Json["target"] = TargetJson(Real->HostEnd, EndStateJson(B), Real->Differences, Real->End.Seconds);
    Report << Json.dump(2) << '\n';
  } else {
    WriteBootText(Report, B, Written);
    if (Real) WriteTargetText(Report, Real->Differences, Real->End.Seconds);
  }
  if (Differs) {
    throw FailedRun(B.Input.Path + ": the real core differs from the host machine in " +
                        DifferingFields(Real->Differences) + "; nothing written",
                    Report.str());
  }
  if (B.Refusal) {
    throw FailedRun(B.Input.Path + ": the module refuses the capsule: " + *B.Refusal + "; nothing written",
                    Options.Json || Real ? Report.str() : std::string());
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
      Parser->add_option("IMAGE,--image", Options->Image,
                         "Boot a flash-image capsule around this 16 MB image (given\n"
                         "alone, or after --image)")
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
                   "boot_mode, update_state, capsule_hob, image_address_hob,\n"
                   "memory_top");
  AddPlatformOptions(*Parser, Options->Platform);
  Parser->add_flag("--no-cmos-marker", Options->NoCmosMarker,
                   "Boot without the CMOS capsule marker: a normal boot, in which\n"
                   "the capsule HOB is there but nothing sets BOOT_ON_FLASH_UPDATE")
      ->group("Platform");
  Parser
      ->add_option("--flash-controller-command", Options->ControllerCommand,
                   "The flash controller's PCI command register as the module\n"
                   "finds it, 0x-hex or decimal (default 0x0000: memory space\n"
                   "off); written as a PCI function takes it (bits it does not\n"
                   "implement read 0); reported with the status at the end")
      ->check(CLI::Validator(
          [](std::string &Text) {
            std::optional<uint32_t> Value = ParseU32(Text);
            return Value && *Value <= 0xFFFF ? std::string() : "not a 16-bit number: " + Text;
          },
          ""))
      ->type_name("VALUE")
      ->group("Platform");
  CLI::Option *MemoryTop = AddMemoryTopOption(*Parser, Options->MemoryTop);
  Parser
      ->add_option("--target", Options->Target,
                   "Boot the same capsule in a real PI PEI core as well: ovmf runs\n"
                   "the shipped PE32 in OVMF IA32 under qemu-system-i386 and\n"
                   "reports the real core's end state, then whether it agrees\n"
                   "with the host machine (exit 1 when it does not). Needs\n"
                   "qemu-system-i386, /usr/share/OVMF/OVMF32_VARS_4M.fd and the\n"
                   "firmware image the build makes (CAPSULEPREP_TARGET_DIR, else\n"
                   "share/capsuleprep/ovmf or target/ovmf beside the program)")
      ->check(CLI::IsMember({"ovmf"}))
      ->type_name("PLATFORM")
      ->excludes(MemoryTop);  // the real core's memory is the emulator's
  Parser->add_option("--target-timeout", Options->TargetTimeout, "Seconds the QEMU run may take")
      ->check(CLI::Range(1u, 3600u))
      ->capture_default_str()
      ->type_name("SECONDS");
  return {Parser, [Options](std::ostream &Out, OutputFiles &Outputs) { RunBootCommand(*Options, Out, Outputs); }};
}

}  // namespace capsuleprep
