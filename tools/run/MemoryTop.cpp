// SPDX-License-Identifier: BSD-2-Clause-Patent
// The --memory-top option: its default, its bounds and their messages.
#include "MemoryTop.h"

#include <CLI/CLI.hpp>

#include "BootRun.h"
#include "HexFormat.h"
#include "ModuleRecords.h"
#include "NumberArgument.h"
#include "PeiCore.h"
#include "ToolError.h"

namespace capsuleprep {
namespace {

constexpr uint64_t kPage = host::kPageSize;

uint64_t PagesFor(uint64_t Bytes) { return (Bytes + kPage - 1) / kPage * kPage; }

// The capsule's pages and the guard after them, then for a flash-image
// capsule the relocated copy (the capsule grown by the layout image) and
// its guard.
uint64_t LowestMemoryTop(const CapsuleFile &Capsule) {
  uint64_t Size = Capsule.Bytes.size();
  uint64_t Copy = Capsule.Form == CapsuleForm::FlashImage ? PagesFor(Size + LAYOUT_IMAGE_SIZE) + kPage : 0;
  return kBootCapsuleAddress + PagesFor(Size) + kPage + Copy;
}

}  // namespace

uint32_t DefaultMemoryTop() { return host::PeiCoreConfig{}.MemoryTop; }

uint32_t HighestMemoryTop() { return host::PeiCoreConfig{}.TemporaryRamBase - host::kPageSize; }

CLI::Option *AddMemoryTopOption(CLI::App &Command, std::string &Text) {
  return Command
      .add_option("--memory-top", Text,
                  "The top of the permanent memory the PEI core installs,\n"
                  "0x-hex or decimal, a multiple of 0x1000 up to " + Hex(HighestMemoryTop(), 8) + ".\n"
                  "Memory runs from 0x00200000 up to it and pages are handed\n"
                  "out top-down, so the relocated copy lies just below it.\n"
                  "Default " + Hex(DefaultMemoryTop(), 8))
      ->check(U32Argument())
      ->type_name("ADDRESS")
      ->group("Platform");
}

uint32_t ResolveMemoryTop(std::optional<uint32_t> Given, const CapsuleFile &Capsule) {
  if (!Given) return DefaultMemoryTop();
  uint32_t Top = *Given;
  std::string Option = "--memory-top " + Hex(Top, 8);
  if (Top % kPage != 0) {
    throw CommandLineError(Option + ": not a multiple of 0x1000 (memory ends on a page boundary)");
  }
  if (Top > HighestMemoryTop()) {
    throw CommandLineError(Option + ": above " + Hex(HighestMemoryTop(), 8) +
                    ", the guard page below the PEI core's temporary RAM at " +
                    Hex(host::PeiCoreConfig{}.TemporaryRamBase, 8));
  }
  uint64_t Lowest = LowestMemoryTop(Capsule);
  if (Top < Lowest) {
    throw CommandLineError(Option + ": leaves no room for the capsule at " + Hex(kBootCapsuleAddress, 8) +
                    " and its relocated copy above it (the lowest top for this capsule is " + Hex(Lowest, 8) +
                    ")");
  }
  return Top;
}

}  // namespace capsuleprep
