// A flash-update boot on the host machine: the CMOS marker set, the PEIM
// dispatched in place, permanent memory installed, the capsule placed and
// described by a capsule HOB, the PEIM dispatched again from memory, and
// other modules creating the image-address HOB and installing the two
// trigger PPIs in a chosen order. Returns what the HOB list, the boot mode
// and memory hold at the end of PEI.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Machine.h"
#include "ModuleRecords.h"

namespace host {

enum class TriggerOrder { RelocationFirst, FixupFirst };

// One capsule as the PEI core describes it: its bytes, where they are placed
// (default: where the core picks), and the Length of its capsule HOB
// (default: the number of bytes).
struct PlacedCapsule {
  std::vector<uint8_t> Bytes;
  std::optional<uint32_t> Address;
  std::optional<uint64_t> HobLength;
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
  TriggerOrder Order = TriggerOrder::RelocationFirst;
  // How often each trigger PPI is installed.
  unsigned RelocationTriggers = 1;
  unsigned FixupTriggers = 1;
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

// The bytes that a capsule HOB describes at the end of PEI.
std::vector<uint8_t> CapsuleBytes(const Machine &M, const CapsuleHobState &Hob);

}  // namespace host
