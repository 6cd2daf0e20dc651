// SPDX-License-Identifier: BSD-2-Clause-Patent
// Running the boot and reading what it left.
#include "BootRun.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "HexFormat.h"

#include "ModuleEntry.h"
#include "ModuleRecords.h"
#include "ToolError.h"

namespace capsuleprep {
namespace {

host::BootOptions Options(const CapsuleFile &Capsule, const Platform &Settings, const BootSettings &Boot) {
  host::BootOptions O;
  O.CmosMarker = Boot.CmosMarker;
  O.Capsules.push_back({{}, kBootCapsuleAddress, std::nullopt, Capsule.Bytes});
  O.ImageAddress = kImageAddressBefore;
  O.FullFlashImagePpi = Settings.FullFlashImagePpi;
  O.BiosRegionRegister = Settings.BiosRegionRegister;
  return O;
}

std::vector<PublishedComponent> Published(const std::vector<COMPONENT_ENTRY> &Entries) {
  std::vector<PublishedComponent> Table;
  for (const COMPONENT_ENTRY &E : Entries) Table.push_back(FromEntry(E));
  return Table;
}

bool HoldsCombinedBody(const CapsuleFile &Capsule, std::span<const uint8_t> Copy) {
  uint64_t Image = uint64_t{Capsule.Header.HeaderSize} + LAYOUT_IMAGE_SIZE;
  if (Copy.size() < Image + FLASH_IMAGE_SIZE) return false;
  auto Incoming = Capsule.Bytes.begin() + static_cast<long>(Capsule.ImageOffset());
  return std::equal(Incoming, Incoming + FLASH_IMAGE_SIZE, Copy.begin() + static_cast<long>(Image));
}

std::unique_ptr<host::Machine> NewMachine(const BootSettings &Boot) {
  host::MachineConfig Config;
  if (Boot.MemoryTop) Config.Core.MemoryTop = *Boot.MemoryTop;
  try {
    return std::make_unique<host::Machine>(Config);
  } catch (const std::runtime_error &Error) {
    throw ToolError(std::string(Error.what()) + " (memory top " + Hex(Config.Core.MemoryTop, 8) + ")");
  }
}

}  // namespace

void JudgeEnd(const CapsuleFile &Capsule, BootRun &Run) {
  const host::BootResult &End = Run.End;
  if (Capsule.Form == CapsuleForm::Layout) {
    Run.Taken = Run.Components.has_value() && !End.UpdateStates.empty() &&
                End.UpdateStates.front().ImageBase == Run.CapsuleAddress + LAYOUT_IMAGE_SIZE;
    return;
  }
  Run.Taken = !End.CapsuleHobs.empty() && End.CapsuleHobs.front().BaseAddress != Run.CapsuleAddress;
  Run.Converted = Run.Taken && HoldsCombinedBody(Capsule, Run.EndCapsule);
}


uint32_t BootImageAddress(const CapsuleFile &Capsule) {
  return kBootCapsuleAddress + static_cast<uint32_t>(Capsule.ImageOffset());
}

BootRun RunBoot(const CapsuleFile &Capsule, const Platform &Settings, const BootSettings &Boot) {
  BootRun Run;
  Run.Settings = Boot;
  Run.Machine = NewMachine(Boot);
  const host::Machine &M = *Run.Machine;
  // The platform writes the command register as a PCI function takes it:
  // bits the function does not implement stay 0.
  Run.Machine->Spi.Write(host::SpiController::kConfigBase + 4, 2, Boot.ControllerCommand);
  Run.ControllerBefore = M.Spi.Command;
  Run.End = host::RunFlashUpdateBoot(*Run.Machine, Options(Capsule, Settings, Boot), ModuleEntry);
  Run.Controller = {M.Spi.Command, M.Spi.Status};
  Run.CapsuleAddress = Run.End.CapsuleAddresses.front();
  Run.ImageAddress = BootImageAddress(Capsule);
  if (!Run.End.CapsuleHobs.empty()) Run.EndCapsule = host::CapsuleView(M, Run.End.CapsuleHobs.front());
  if (!Run.End.ComponentTables.empty()) Run.Components = Published(Run.End.ComponentTables.front());
  JudgeEnd(Capsule, Run);
  return Run;
}

}  // namespace capsuleprep
