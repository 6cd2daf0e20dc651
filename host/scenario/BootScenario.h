// SPDX-License-Identifier: BSD-2-Clause-Patent
// A flash-update boot on the host machine as a PI platform runs it: the
// CMOS marker set, the platform's boot-mode module installing the Master
// Boot Mode PPI (which is the relocation trigger), the PEIM dispatched in
// place, permanent memory installed, the capsule placed and described by a
// capsule HOB, the PEIM dispatched again from memory (intake's relocation
// runs as it registers, the PPI being there already), and other modules
// creating the image-address HOB and installing the fix-up trigger, and
// the Master Boot Mode PPI again if asked. Returns what the HOB list, the
// boot mode and memory hold at the end of PEI.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "Machine.h"
#include "ModuleRecords.h"

namespace host {

// A PPI another module installs during the boot: the Master Boot Mode PPI
// once more (the platform's boot-mode module has installed it before the
// PEIM's first call), or the fix-up trigger.
enum class Trigger { MasterBootMode, Fixup };

// One capsule as the PEI core describes it: its bytes, where they are placed
// (default: where the core picks), and the Length of its capsule HOB
// (default: the number of bytes). Borrowed, when not empty, is placed
// instead of Bytes: bytes the caller keeps alive through the boot, so that
// a large capsule is not copied once more on its way into the machine.
struct PlacedCapsule {
  std::vector<uint8_t> Bytes;
  std::optional<uint32_t> Address;
  std::optional<uint64_t> HobLength;
  std::span<const uint8_t> Borrowed = {};

  std::span<const uint8_t> Placed() const {
    return Borrowed.empty() ? std::span<const uint8_t>(Bytes) : Borrowed;
  }
};

struct BootOptions {
  // Capsule HOBs in list order; empty for a boot without a capsule.
  std::vector<PlacedCapsule> Capsules;
  // Sets the CMOS marker to the first capsule's address (or a nonzero
  // address when there is none).
  bool CmosMarker = true;
  // The image-address HOB another module creates, holding this address;
  // absent when not given. Its data is ImageAddressHobLength bytes; the core
  // rounds HOB lengths to 8, so only 0 gives data shorter than the address.
  std::optional<uint64_t> ImageAddress = 0xFEFF0000;
  uint32_t ImageAddressHobLength = 8;
  // PPIs installed, in order, once memory is installed and the capsule
  // described, before the PEIM's second call (before the capsule is
  // processed); and after that call.
  std::vector<Trigger> BeforeSecondCall;
  std::vector<Trigger> AfterSecondCall = {Trigger::Fixup};
  bool FullFlashImagePpi = false;
  uint32_t BiosRegionRegister = 0x0FFF0000;
  // Runs before the first dispatch: fault injection, extra HOBs, anything.
  std::function<void(Machine &)> Prepare;
};

struct CapsuleHobState {
  uint64_t BaseAddress = 0;
  uint64_t Length = 0;
};

struct BootResult {
  EFI_BOOT_MODE BootMode = 0;
  std::vector<UPDATE_STATE> UpdateStates;  // every record, in list order
  std::vector<CapsuleHobState> CapsuleHobs;
  std::vector<uint32_t> CapsuleAddresses;  // where each capsule was placed
  std::optional<uint64_t> ImageAddressBefore;
  std::optional<uint64_t> ImageAddressAfter;
  // Every component table published, each as its entries.
  std::vector<std::vector<COMPONENT_ENTRY>> ComponentTables;
  bool PostMemoryPassSignalled = false;
};

// Runs the boot with the PEIM whose entry point is Entry on a machine that
// has seen nothing yet.
BootResult RunFlashUpdateBoot(Machine &M, const BootOptions &Options, EFI_PEIM_ENTRY_POINT2 Entry);

// The bytes that a capsule HOB describes at the end of PEI: where they lie
// in the machine's memory (valid while it lives), or copied out.
std::span<const uint8_t> CapsuleView(const Machine &M, const CapsuleHobState &Hob);
std::vector<uint8_t> CapsuleBytes(const Machine &M, const CapsuleHobState &Hob);

}  // namespace host
