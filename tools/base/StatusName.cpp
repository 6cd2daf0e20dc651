// SPDX-License-Identifier: BSD-2-Clause-Patent
// Names of the statuses the module returns.
#include "StatusName.h"

#include "HexFormat.h"

namespace capsuleprep {

std::string StatusName(EFI_STATUS Status) {
  struct Known {
    EFI_STATUS Value;
    const char *Name;
  };
  static constexpr Known Names[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
  };
  for (const Known &Entry : Names) {
    if (Entry.Value == Status) return Entry.Name;
  }
  return Hex(StatusCode32(Status), 8);
}

uint32_t StatusCode32(EFI_STATUS Status) {
  uint32_t Code = static_cast<uint32_t>(Status & 0x7FFFFFFF);
  return EFI_ERROR(Status) ? Code | 0x80000000u : Code;
}

}  // namespace capsuleprep
