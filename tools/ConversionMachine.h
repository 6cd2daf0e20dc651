// A host machine set up for one conversion as relocation meets it on a
// board: permanent memory installed, the flash image placed, a prepared
// layout capsule in pages that another module allocated (with their
// memory-allocation HOB), and the platform: the SPI controller's BIOS region register, and the
// FullFlashImage PPI installed or not.
//
// The prepared capsule is what `convert` writes: an EFI_CAPSULE_HEADER of
// kLayoutCapsuleHeaderSize bytes (CapsuleGuid LayoutCapsuleGuid, HeaderSize
// 0x20, Flags 0x00050000 = PERSIST_ACROSS_RESET | INITIATE_RESET,
// CapsuleImageSize 0x20 + 0x1680000), then room for the combined body. The
// module never writes the header, only the body.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ComponentTableRun.h"
#include "ImageBytes.h"
#include "Machine.h"
#include "ModuleRecords.h"
#include "PiFirmware.h"
#include "Platform.h"

namespace capsuleprep {

constexpr uint32_t kLayoutCapsuleHeaderSize = 0x20;
constexpr uint32_t kLayoutCapsuleFlags = CAPSULE_FLAGS_PERSIST_ACROSS_RESET | CAPSULE_FLAGS_INITIATE_RESET;
constexpr uint32_t kLayoutCapsuleSize = kLayoutCapsuleHeaderSize + COMBINED_BODY_SIZE;

// The header of the layout capsule that `convert` prepares.
EFI_CAPSULE_HEADER LayoutCapsuleHeader();

class ConversionMachine {
 public:
  // The image goes at ImageAt, or where the core places buffers. Needs this
  // thread to have no other host::Machine alive.
  ConversionMachine(ImageSpan Image, const Platform &Settings, std::optional<uint32_t> ImageAt);

  uint32_t Body() const { return Capsule + kLayoutCapsuleHeaderSize; }
  // The capsule's kLayoutCapsuleSize bytes as they stand.
  std::vector<uint8_t> CapsuleBytes() const;
  // The first component table published, when there is one.
  std::optional<std::vector<PublishedComponent>> PublishedTable() const;

  host::Machine M;
  uint32_t Image = 0;
  uint32_t Capsule = 0;
};

}  // namespace capsuleprep
