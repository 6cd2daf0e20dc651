// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading what the ROM layout search found, and the tool's own look for the
// file when the module finds none or refuses it.
#include "RomLayoutRun.h"

#include <cstring>

#include "Guids.h"
#include "ModuleRecords.h"
#include "RomLayout.h"

namespace capsuleprep {
namespace {

constexpr uint32_t kSectionGuidOffset = 0x1C;
constexpr uint32_t kLayoutHeaderOffset = 0x2C;

bool GuidAt(ImageSpan Image, uint64_t Offset, const EFI_GUID &Guid) {
  std::optional<EFI_GUID> Found = ReadRecord<EFI_GUID>(Image, Offset);
  return Found && std::memcmp(&*Found, &Guid, sizeof(Guid)) == 0;
}

// The file's header as the module tests it: both GUIDs and "ROML".
std::optional<RomLayoutFileView> FileAt(ImageSpan Image, uint64_t Offset) {
  std::optional<ROM_LAYOUT_HEADER> Header =
      ReadRecord<ROM_LAYOUT_HEADER>(Image, Offset + kLayoutHeaderOffset);
  if (!Header || Header->Signature != ROM_LAYOUT_SIGNATURE || !GuidAt(Image, Offset, RomLayoutFileGuid) ||
      !GuidAt(Image, Offset + kSectionGuidOffset, RomLayoutSectionGuid)) {
    return std::nullopt;
  }
  return RomLayoutFileView{static_cast<uint32_t>(Offset), Header->EntrySize, Header->EntryCount};
}

// The first file at the positions the module examines: IBB offsets
// Size - 0x3C, Size - 0x40, ... down to 1.
std::optional<RomLayoutFileView> FirstExamined(ImageSpan Image, uint32_t Ibb, uint32_t Size) {
  if (Size <= ROM_LAYOUT_RECORDS_OFFSET) return std::nullopt;
  for (int64_t Offset = Size - ROM_LAYOUT_RECORDS_OFFSET; Offset >= 1; Offset -= 4) {
    if (auto File = FileAt(Image, uint64_t{Ibb} + Offset)) return File;
  }
  return std::nullopt;
}

// The highest file at any byte of the IBB, examined by the module or not.
std::optional<RomLayoutFileView> HighestAnywhere(ImageSpan Image, uint32_t Ibb, uint32_t Size) {
  if (Size < ROM_LAYOUT_RECORDS_OFFSET) return std::nullopt;
  for (int64_t Offset = Size - ROM_LAYOUT_RECORDS_OFFSET; Offset >= 0; Offset--) {
    if (auto File = FileAt(Image, uint64_t{Ibb} + Offset)) return File;
  }
  return std::nullopt;
}

std::vector<RomAreaRecord> ReadAreas(ImageSpan Image, uint32_t First, uint32_t Count) {
  std::vector<RomAreaRecord> Areas;
  for (uint32_t Index = 0; Index < Count; Index++) {
    std::optional<ROM_AREA> Area =
        ReadRecord<ROM_AREA>(Image, uint64_t{First} + uint64_t{Index} * sizeof(ROM_AREA));
    if (!Area) break;  // the module refuses records outside the IBB, so this does not happen
    Areas.push_back({Area->Guid, Area->Address, Area->Offset, Area->Size});
  }
  return Areas;
}

}  // namespace

RomLayoutSearch ReadRomLayoutSearch(ImageSpan Image, std::pair<uint32_t, uint32_t> Ibb, EFI_STATUS Status,
                                    uint32_t FirstArea, uint32_t TotalSize, uint32_t AreaCount) {
  RomLayoutSearch Search;
  Search.Searched = true;
  Search.IbbOffset = Ibb.first;
  Search.IbbSize = Ibb.second;
  Search.Status = Status;
  if (!EFI_ERROR(Status)) {
    Search.File = FileAt(Image, FirstArea - ROM_LAYOUT_RECORDS_OFFSET);
    Search.TotalSize = TotalSize;
    Search.AreaCount = AreaCount;
    Search.Areas = ReadAreas(Image, FirstArea, AreaCount);
  } else if (Status == EFI_INVALID_PARAMETER) {
    Search.Refused = FirstExamined(Image, Search.IbbOffset, Search.IbbSize);
    Search.TotalSize = TotalSize;  // 0 unless the layout was found and refused for its area count
    Search.AreaCount = AreaCount;
  } else if (Status == EFI_NOT_FOUND) {
    Search.Skipped = HighestAnywhere(Image, Search.IbbOffset, Search.IbbSize);
  }
  return Search;
}

bool RefusedForAreaCount(const RomLayoutSearch &L) {
  return !L.File && L.Refused && L.AreaCount > ROM_LAYOUT_MAX_AREAS;
}

}  // namespace capsuleprep
