// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module on the host machine, once per image: the conversion
// scenario set up as relocation meets it, the module's driver run on it
// (RunConversion, which notes the step that fails and the header block's
// status, which the driver ignores), and what each step found rendered for
// the tool: the component table, the ROM layout search, the area plan from
// the module's planner and the header block's place.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "AreaPlan.h"
#include "ComponentTableRun.h"
#include "HeaderBlockPlan.h"
#include "ImageBytes.h"
#include "Platform.h"
#include "RomLayoutRun.h"

namespace capsuleprep {

struct ConversionResult {
  uint32_t ImageAddress = 0;
  uint32_t CapsuleAddress = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  std::optional<std::vector<PublishedComponent>> Components;  // the table the conversion published
  std::vector<uint8_t> Capsule;  // header and combined body; empty unless Status is EFI_SUCCESS and the run kept it
};

enum class ConversionStep { TableBuild, IbbLookup, RomLayoutSearch, LayoutAssembly };

// "table build", "IBB lookup", "ROM layout search", "layout assembly".
const char *StepName(ConversionStep Step);

struct StepResult {
  ConversionStep Step;
  EFI_STATUS Status;
};

struct ConversionSteps {
  std::vector<StepResult> Steps;    // those run, up to the first that failed
  EFI_STATUS Status = EFI_SUCCESS;  // the first failing step's, as the driver returns it
  std::optional<ConversionStep> Failed;
  // Once the assembly has run: the layout image as the assembly left it
  // and, when it succeeded, with the header block placed.
  std::vector<uint8_t> LayoutImage;
  std::optional<EFI_STATUS> HeaderBlock;  // TransferHeaderBlock's status
  uint32_t HeaderBlockFlashOffset = 0;    // where the block is read: the end HeaderBlockEnd gives - 0x1000
};

struct ModuleRun {
  ComponentTableRun Table;
  RomLayoutSearch Layout;  // Searched once the IBB was found
  // Present when the ROM layout was found in a published table's IBB.
  std::optional<LayoutPlan> Plan;
  // Present when the plan's assembly succeeds: what the conversion then
  // does with the header block.
  std::optional<HeaderBlockPlan> HeaderBlock;
  ConversionResult Result;
  ConversionSteps Steps;
};

// Whether a run reads the layout capsule out of the machine: only a command
// that writes it needs its 22 MB held.
enum class CapsuleCopy { Drop, Keep };

// The image goes at ImageAt, or where the core places buffers. Needs this
// thread to have no host::Machine alive.
ModuleRun RunModule(ImageSpan Image, const Platform &Settings, std::optional<uint32_t> ImageAt,
                    CapsuleCopy Copy = CapsuleCopy::Drop);

}  // namespace capsuleprep
