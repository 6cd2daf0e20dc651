// SPDX-License-Identifier: BSD-2-Clause-Patent
// Running a flash-update boot on the host machine, and reading back its end
// state.
#include "BootScenario.h"

#include <cstring>
#include <stdexcept>

#include "Guids.h"

namespace host {
namespace {

constexpr uint8_t CapsulePendingFlag = 0xDD;
constexpr uint32_t MarkerWithoutCapsule = 0x10000000;

void PlaceCapsules(Machine &M, const BootOptions &Options, BootResult &Result) {
  for (const PlacedCapsule &Capsule : Options.Capsules) {
    uint32_t Address = M.Core.PlaceBuffer(Capsule.Placed(), Capsule.Address);
    M.Core.AddCapsuleHob(Address, Capsule.HobLength.value_or(Capsule.Placed().size()));
    Result.CapsuleAddresses.push_back(Address);
  }
}

void AddImageAddressHob(Machine &M, const BootOptions &Options) {
  if (!Options.ImageAddress) {
    return;
  }
  std::vector<uint8_t> Data(Options.ImageAddressHobLength, 0);
  std::memcpy(Data.data(), &*Options.ImageAddress, std::min<size_t>(Data.size(), sizeof(uint64_t)));
  M.Core.AddGuidHob(ImageAddressHobGuid, Data);
}

std::optional<uint64_t> ImageAddress(const Machine &M) {
  std::vector<std::span<uint8_t>> Hobs = M.Core.GuidHobData(ImageAddressHobGuid);
  if (Hobs.empty() || Hobs.front().size() < sizeof(uint64_t)) {
    return std::nullopt;
  }
  uint64_t Value = 0;
  std::memcpy(&Value, Hobs.front().data(), sizeof(Value));
  return Value;
}

void InstallTriggers(Machine &M, const std::vector<Trigger> &Triggers) {
  for (Trigger T : Triggers) {
    M.Core.InstallPpi(T == Trigger::MasterBootMode ? RelocationTriggerPpiGuid : FixupTriggerPpiGuid);
  }
}

void ReadEndState(const Machine &M, BootResult &Result) {
  Result.BootMode = M.Core.Phit().BootMode;
  for (std::span<uint8_t> Data : M.Core.GuidHobData(UpdateStateHobGuid)) {
    UPDATE_STATE State{};
    std::memcpy(&State, Data.data(), std::min(Data.size(), sizeof(State)));
    Result.UpdateStates.push_back(State);
  }
  for (uint32_t Address : M.Core.Hobs()) {
    const auto *Hob = reinterpret_cast<const EFI_HOB_UEFI_CAPSULE *>(M.Memory.Pointer(Address));
    if (Hob->Header.HobType == EFI_HOB_TYPE_UEFI_CAPSULE) {
      Result.CapsuleHobs.push_back({Hob->BaseAddress, Hob->Length});
    }
  }
  for (std::span<uint8_t> Data : M.Core.GuidHobData(ComponentTableHobGuid)) {
    uint32_t Count = 0;
    std::memcpy(&Count, Data.data(), sizeof(Count));
    std::vector<COMPONENT_ENTRY> Entries(std::min<size_t>(Count, (Data.size() - 4) / sizeof(COMPONENT_ENTRY)));
    if (!Entries.empty()) {
      std::memcpy(Entries.data(), Data.data() + 4, Entries.size() * sizeof(COMPONENT_ENTRY));
    }
    Result.ComponentTables.push_back(std::move(Entries));
  }
  Result.ImageAddressAfter = ImageAddress(M);
  Result.PostMemoryPassSignalled = M.Core.IsPpiInstalled(PostMemoryPassPpiGuid);
}

}  // namespace

BootResult RunFlashUpdateBoot(Machine &M, const BootOptions &Options, EFI_PEIM_ENTRY_POINT2 Entry) {
  BootResult Result;
  M.Spi.BiosRegion = Options.BiosRegionRegister;
  if (Options.Prepare) {
    Options.Prepare(M);
  }
  EFI_PEI_FILE_HANDLE Handle = M.Core.NewFileHandle();
  // The marker names the capsule before memory; the capsule itself appears
  // once the core has installed memory and described it.
  if (Options.CmosMarker) {
    uint32_t Marker = Options.Capsules.empty() ? MarkerWithoutCapsule
                                               : Options.Capsules.front().Address.value_or(MarkerWithoutCapsule);
    M.CmosRam.SetCapsuleMarker(Marker, CapsulePendingFlag);
  }
  // The platform's boot-mode module runs first: it has set the boot mode
  // (the PHIT's, from the core's configuration) and installs the Master Boot
  // Mode PPI, on which the PEIM depends.
  M.Core.InstallPpi(RelocationTriggerPpiGuid);
  M.Core.Dispatch(Entry, Handle);
  M.Core.InstallMemory();
  PlaceCapsules(M, Options, Result);
  AddImageAddressHob(M, Options);
  Result.ImageAddressBefore = ImageAddress(M);
  if (Options.FullFlashImagePpi) {
    M.Core.InstallPpi(FullFlashImagePpiGuid);
  }
  InstallTriggers(M, Options.BeforeSecondCall);
  M.Core.DispatchShadowed();
  InstallTriggers(M, Options.AfterSecondCall);
  ReadEndState(M, Result);
  return Result;
}

std::span<const uint8_t> CapsuleView(const Machine &M, const CapsuleHobState &Hob) {
  if (Hob.BaseAddress > UINT32_MAX || Hob.Length > UINT32_MAX - Hob.BaseAddress + 1 ||
      !M.Memory.IsRam(static_cast<uint32_t>(Hob.BaseAddress), Hob.Length)) {
    throw std::runtime_error("the capsule HOB describes memory that is not RAM");
  }
  const auto *First =
      reinterpret_cast<const uint8_t *>(M.Memory.Pointer(static_cast<uint32_t>(Hob.BaseAddress)));
  return {First, static_cast<size_t>(Hob.Length)};
}

std::vector<uint8_t> CapsuleBytes(const Machine &M, const CapsuleHobState &Hob) {
  std::span<const uint8_t> View = CapsuleView(M, Hob);
  return {View.begin(), View.end()};
}

}  // namespace host
