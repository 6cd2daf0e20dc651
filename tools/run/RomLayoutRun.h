// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's ROM layout search (FindRomLayout) in the IBB, as the
// conversion ran it, with the area records it handed out read from the
// image. When the search fails, the tool looks for the file itself to say
// why: a file that the module refused, or one at a position that the
// search never examines (offset 0, or another residue modulo 4 than the
// IBB's length - 0x3C).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ImageBytes.h"
#include "Uefi.h"

namespace capsuleprep {

// One ROM_AREA record as the image holds it.
struct RomAreaRecord {
  EFI_GUID Guid{};
  uint64_t Address = 0;
  uint32_t Offset = 0;  // in the layout image
  uint32_t Size = 0;
};

// A ROM layout file found by the tool's own reading.
struct RomLayoutFileView {
  uint32_t FlashOffset = 0;
  uint32_t EntrySize = 0;
  uint32_t EntryCount = 0;
};

struct RomLayoutSearch {
  bool Searched = false;  // false when there is no IBB to search
  uint32_t IbbOffset = 0;
  uint32_t IbbSize = 0;
  EFI_STATUS Status = EFI_NOT_FOUND;  // FindRomLayout's
  // On success: the file (from the module's record address), its stated
  // EntrySize and EntryCount, the module's total size and the conversion's
  // area count (total size / EntrySize), and that many records.
  std::optional<RomLayoutFileView> File;
  uint32_t TotalSize = 0;
  uint32_t AreaCount = 0;
  std::vector<RomAreaRecord> Areas;
  // On failure, what the tool found: the file the module refused (its
  // EntrySize is 0, its records run past the IBB's end, or it gives more
  // areas than a ROM layout holds: AreaCount then says how many), or a file
  // at a position the search skips.
  std::optional<RomLayoutFileView> Refused;
  std::optional<RomLayoutFileView> Skipped;
};

// What the search that ran over the IBB (Ibb: its flash offset and size)
// found: Status is FindRomLayout's; on success FirstArea is the flash
// offset of the first record and TotalSize and AreaCount what the
// conversion computed.
RomLayoutSearch ReadRomLayoutSearch(ImageSpan Image, std::pair<uint32_t, uint32_t> Ibb, EFI_STATUS Status,
                                    uint32_t FirstArea, uint32_t TotalSize, uint32_t AreaCount);

// Whether the conversion refused the layout it found for giving more areas
// than a ROM layout holds.
bool RefusedForAreaCount(const RomLayoutSearch &L);

}  // namespace capsuleprep
