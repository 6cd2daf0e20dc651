// SPDX-License-Identifier: BSD-2-Clause-Patent
// Running and judging one boot.
#include "Boot.h"

#include <stdexcept>

#include "MemoryTop.h"
#include "ModuleRecords.h"
#include "ToolError.h"

namespace capsuleprep {
namespace {

std::optional<std::string> Refusal(const Boot &B) {
  if (B.Run.Taken) return std::nullopt;
  return CapsuleRuleBroken(B.Input).value_or(
      B.Input.Form == CapsuleForm::Layout ? "it was not accepted in place" : "it was not relocated");
}

// A flash-image capsule's verdict is the module's own record of its
// steps: a copy whose bytes merely look like the combined body (an all-zero
// image beside zeroed pages) is no conversion when a step failed.
EFI_STATUS EndStatus(const Boot &B, bool HostMachine) {
  if (B.Input.Form == CapsuleForm::Layout) return EFI_SUCCESS;
  if (EFI_ERROR(B.Steps->Status)) return B.Steps->Status;
  if (B.Run.Converted || !HostMachine) return B.Steps->Status;
  throw std::runtime_error(
      "the boot left the capsule unconverted, though its conversion's steps all succeed");
}

// The layout image that the capsule ends with, if it ends with one.
std::span<const uint8_t> EndLayoutImage(const Boot &B) {
  bool HasOne = B.Input.Form == CapsuleForm::Layout || B.Run.Converted;
  uint64_t From = B.Input.Header.HeaderSize;
  if (!HasOne || B.Run.EndCapsule.size() < From + LAYOUT_IMAGE_SIZE) return {};
  return std::span<const uint8_t>(B.Run.EndCapsule).subspan(From, LAYOUT_IMAGE_SIZE);
}

}  // namespace

void JudgeBoot(Boot &B, bool HostMachine) {
  JudgeEnd(B.Input, B.Run);
  B.Outcome.reset();
  B.Refusal = Refusal(B);
  B.Status = B.Refusal ? EFI_SUCCESS : EndStatus(B, HostMachine);
  if (B.Input.Form == CapsuleForm::FlashImage && EFI_ERROR(B.Status)) B.Run.Converted = false;
  std::span<const uint8_t> Layout = EndLayoutImage(B);
  if (B.Found.Plan && !Layout.empty()) {
    B.Outcome = CheckPlan(*B.Found.Plan, B.Found.Image.View(), Layout,
                          B.Found.HeaderBlock ? &*B.Found.HeaderBlock : nullptr);
  }
}

Boot BootCapsule(CapsuleFile Capsule, const PlatformOptions &Options, const BootSettings &Settings) {
  Boot B;
  B.Input = std::move(Capsule);
  B.MemoryTop = ResolveMemoryTop(Settings.MemoryTop, B.Input);
  B.MemoryTopGiven = Settings.MemoryTop.has_value();
  B.Found = InspectImage(B.Input.FlashImage(), Options, BootImageAddress(B.Input));
  if (B.Input.Form == CapsuleForm::FlashImage) {
    B.Steps = std::move(B.Found.Steps);
    // The boot holds its own layout image against the plan; the steps' copy
    // would only be 6.5 MB more held through the boot.
    B.Steps->LayoutImage = std::vector<uint8_t>();
  }
  BootSettings Resolved = Settings;
  Resolved.MemoryTop = B.MemoryTop;
  B.Run = RunBoot(B.Input, B.Found.Settings, Resolved);
  JudgeBoot(B);
  return B;
}

}  // namespace capsuleprep
