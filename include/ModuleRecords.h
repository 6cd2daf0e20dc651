// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's own records: the update-state record and the component table
// that it keeps in GUID HOBs, the ROM layout that it reads from the IBB, and
// the fixed sizes of the images it works on.
#pragma once

#include "Uefi.h"

constexpr UINT32 FLASH_IMAGE_SIZE = 0x1000000;   // the 16 MB flash image
constexpr UINT32 LAYOUT_IMAGE_SIZE = 0x680000;   // the layout image
constexpr UINT32 COMBINED_BODY_SIZE = LAYOUT_IMAGE_SIZE + FLASH_IMAGE_SIZE;
constexpr UINT32 COMPONENT_NAME_LENGTH = 12;

// Phases of the update-state record.
constexpr UINT32 UPDATE_PHASE_CREATED = 0;
constexpr UINT32 UPDATE_PHASE_PRE_MEMORY = 1;
constexpr UINT32 UPDATE_PHASE_POST_MEMORY = 2;

// Data of the GUID HOB UpdateStateHobGuid. ImageBase + HeaderSize is the
// incoming flash image.
struct UPDATE_STATE {
  UINT32 Phase;
  UINT32 CapsuleImageSize;
  UINT32 ImageBase;
  UINT32 HeaderSize;
};
static_assert(sizeof(UPDATE_STATE) == 16, "update-state record is 16 bytes");

#pragma pack(push, 1)

// One firmware component: its name as the flash spells it (a 12-character
// name has no terminator), where it lies in the image and, for the extended
// OBB partition and what is mapped into it, its address in memory.
struct COMPONENT_ENTRY {
  CHAR8 Name[COMPONENT_NAME_LENGTH];
  UINT32 FlashOffset;
  UINT32 Size;
  UINT32 Address;
};
static_assert(sizeof(COMPONENT_ENTRY) == 24, "component entry is 24 bytes");

// Data of the GUID HOB ComponentTableHobGuid: Count, then Count entries.
struct COMPONENT_TABLE {
  UINT32 Count;
};
static_assert(sizeof(COMPONENT_TABLE) == 4, "component table header is 4 bytes");

inline COMPONENT_ENTRY *ComponentEntries(COMPONENT_TABLE *Table) {
  return reinterpret_cast<COMPONENT_ENTRY *>(Table + 1);
}

inline CONST COMPONENT_ENTRY *ComponentEntries(CONST COMPONENT_TABLE *Table) {
  return reinterpret_cast<CONST COMPONENT_ENTRY *>(Table + 1);
}

constexpr UINT32 ROM_LAYOUT_SIGNATURE = 0x4C4D4F52;  // "ROML"
// The most areas a ROM layout holds: its format indexes them in 8 bits. A
// layout that gives more is refused as implausible, so that no image can
// make the assembly's per-area searches grow with the square of its count.
constexpr UINT32 ROM_LAYOUT_MAX_AREAS = 255;

// The ROM layout's header; the ROM_AREA records follow it without a gap.
struct ROM_LAYOUT_HEADER {
  UINT32 Signature;
  UINT32 Reserved;
  UINT32 EntrySize;
  UINT32 EntryCount;
};
static_assert(sizeof(ROM_LAYOUT_HEADER) == 16, "ROM layout header is 16 bytes");

// One area of the layout image, read in place from the flash image.
struct ROM_AREA {
  EFI_GUID Guid;
  UINT64 Address;
  UINT32 Offset;
  UINT32 Size;
  UINT8 Reserved[8];
};
static_assert(sizeof(ROM_AREA) == 40, "ROM area is 40 bytes");
static_assert(__builtin_offsetof(ROM_AREA, Address) == 16 && __builtin_offsetof(ROM_AREA, Offset) == 24 &&
                  __builtin_offsetof(ROM_AREA, Size) == 28,
              "ROM area layout");

#pragma pack(pop)
