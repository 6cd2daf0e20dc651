// SPDX-License-Identifier: BSD-2-Clause-Patent
// Putting FFS files into an existing firmware volume without disturbing
// what executes in place there: files before the insertion point stay where
// they are, files after it move by a whole number of their largest
// alignment (at least 4 KiB) and their PE32 images are rebased by as much,
// as a volume build would have placed them. Every inserted PE32 image is
// rebased to the address where it lies once the volume is at VolumeBase.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Uefi.h"

namespace target {

struct VolumeFile {
  EFI_GUID Name{};
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  uint32_t Offset = 0;  // from the volume's first byte
  uint32_t Size = 0;
};

// The files of a volume, up to its free space. Throws on a volume that is
// not one (signature, header checksum, a file running past the end).
std::vector<VolumeFile> ListFiles(std::span<const uint8_t> Volume);

struct VolumeInsertion {
  uint32_t VolumeBase = 0;
  // Placed right before this file, which moves with everything after it.
  std::optional<EFI_GUID> Before;
  std::vector<std::vector<uint8_t>> BeforeFiles;
  // Placed after the last file.
  std::vector<std::vector<uint8_t>> AppendedFiles;
};

// The volume with the files inserted, of the same length. Throws when they
// do not fit, the named file is absent or a moved image cannot be rebased.
std::vector<uint8_t> InsertFiles(std::span<const uint8_t> Volume, const VolumeInsertion &Insertion);

}  // namespace target
