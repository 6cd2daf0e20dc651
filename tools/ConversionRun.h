// The conversion on the host machine, twice over: once by the module's
// driver, ConvertFlashImage, whose capsule `convert` writes; and once step
// by step on a second machine set up the same way, calling the functions the
// driver calls in the driver's order, to name the step that fails (the
// driver returns only a status) and to see what the header block's
// placement returned (the driver ignores it).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ComponentTableRun.h"
#include "ImageBytes.h"
#include "Platform.h"

namespace capsuleprep {

struct ConversionResult {
  uint32_t ImageAddress = 0;
  uint32_t CapsuleAddress = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  std::optional<std::vector<PublishedComponent>> Components;  // the table the conversion published
  std::vector<uint8_t> Capsule;  // header and combined body; empty unless Status is EFI_SUCCESS
};

// Needs this thread to have no host::Machine alive.
ConversionResult RunConversion(ImageSpan Image, const Platform &Settings, std::optional<uint32_t> ImageAt);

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

// Needs this thread to have no host::Machine alive.
ConversionSteps RunConversionSteps(ImageSpan Image, const Platform &Settings,
                                   std::optional<uint32_t> ImageAt);

}  // namespace capsuleprep
