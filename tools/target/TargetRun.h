// SPDX-License-Identifier: BSD-2-Clause-Patent
// A flash-update boot of one capsule in a real PI PEI core: the shipped
// PE32 in OVMF IA32 under qemu-system-i386 (TCG), between the helper PEIMs
// that play the platform as the host machine's boot does (the CMOS marker,
// the capsule HOB at 0x20000000, the image-address HOB of 0xFEFF0000, the
// flash controller with the platform's BIOS region register and command
// register, the FullFlashImage PPI, the fix-up trigger after the module).
// Returns the end state the report helper printed, and the capsule the
// first capsule HOB describes, saved from guest memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "BootRun.h"
#include "CapsuleFile.h"
#include "Platform.h"
#include "TargetFiles.h"

namespace capsuleprep {

struct TargetEnd {
  host::BootResult End;
  std::optional<std::vector<PublishedComponent>> Components;  // the first table published
  ControllerEnd Controller;
  std::vector<uint8_t> EndCapsule;  // empty when no capsule HOB lies below 4 GB
  double Seconds = 0;               // wall time of the QEMU run
};

TargetEnd RunOnTarget(const TargetFiles &Files, const CapsuleFile &Capsule, const Platform &Settings,
                      const BootSettings &Boot, std::chrono::seconds Timeout);

// The end state in the report helper's lines (exposed for tests).
TargetEnd ParseEndState(const std::string &Log);

}  // namespace capsuleprep
