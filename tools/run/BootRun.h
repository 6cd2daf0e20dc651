// SPDX-License-Identifier: BSD-2-Clause-Patent
// A flash-update boot of one capsule on the host machine, run by the
// module's entry point through the boot scenario: the CMOS marker naming
// the capsule, placed at kBootCapsuleAddress; the dispatch in place and
// from memory; another module's image-address HOB holding
// kImageAddressBefore; the Master Boot Mode PPI installed before the first
// call and the fix-up trigger after the second, as on a PI platform;
// the platform's BIOS region register and FullFlashImage PPI, and the top
// of the permanent memory the core installs. The machine
// stays with the run, so that the capsule it ends with is read where it
// lies rather than copied out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BootScenario.h"
#include "CapsuleFile.h"
#include "ComponentTableRun.h"
#include "Platform.h"

namespace capsuleprep {

constexpr uint32_t kBootCapsuleAddress = 0x20000000;
constexpr uint64_t kImageAddressBefore = 0xFEFF0000;

// How the boot goes beyond the platform: whether the OS-side update left
// the CMOS marker (without it the boot is a normal one: no
// BOOT_ON_FLASH_UPDATE, no fix-up), and the flash controller's command
// register as the module finds it.
struct BootSettings {
  bool CmosMarker = true;
  uint16_t ControllerCommand = 0x0000;
  // The top of the permanent memory the core installs (MemoryTop.h);
  // none: the machine's default.
  std::optional<uint32_t> MemoryTop;
};

// The flash controller's command and status registers at the end of PEI.
struct ControllerEnd {
  uint16_t Command = 0;
  uint16_t Status = 0;
  bool operator==(const ControllerEnd &) const = default;
};

struct BootRun {
  std::unique_ptr<host::Machine> Machine;  // the boot's, alive as long as the run
  host::BootResult End;
  std::string Where = "the host machine";  // where End comes from
  BootSettings Settings;
  uint16_t ControllerBefore = 0;  // the command register as the module finds it
  ControllerEnd Controller;
  uint32_t CapsuleAddress = 0;  // where the capsule was placed
  uint32_t ImageAddress = 0;    // the incoming flash image there
  // The bytes the first capsule HOB describes at the end of PEI, in the
  // machine's memory.
  std::span<const uint8_t> EndCapsule;
  std::optional<std::vector<PublishedComponent>> Components;  // the first table published
  // The module took the capsule: relocated a flash-image capsule, or
  // accepted a layout capsule in place (its table published, the record
  // naming its flash image).
  bool Taken = false;
  // A flash-image capsule's copy holds the combined body: its flash image
  // part equals the incoming image.
  bool Converted = false;
};

// Needs this thread to have no host::Machine alive, and none to be made
// while the run lives. The capsule's bytes are placed from Capsule, which
// must outlive the call. Throws ToolError when this process has no room
// for the machine's memory (an i386 process, for a high memory top).
BootRun RunBoot(const CapsuleFile &Capsule, const Platform &Settings, const BootSettings &Boot = {});

// Judges what the end state shows, from Run.End and Run.EndCapsule: Taken
// and Converted.
void JudgeEnd(const CapsuleFile &Capsule, BootRun &Run);

// Where the boot places the capsule's flash image.
uint32_t BootImageAddress(const CapsuleFile &Capsule);

}  // namespace capsuleprep
