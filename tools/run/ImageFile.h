// SPDX-License-Identifier: BSD-2-Clause-Patent
// A 16 MB flash image read from a file and checked before anything looks
// inside it, and what its fixed positions say: the flash descriptor's
// signature and its BIOS region word, where the module reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FlashDescriptor.h"
#include "ImageBytes.h"
#include "ModuleRecords.h"

namespace capsuleprep {

struct ImageFile {
  std::string Path;
  std::vector<uint8_t> Bytes;  // exactly FLASH_IMAGE_SIZE

  ImageSpan View() const { return Bytes; }
  bool HasDescriptor() const;
  // The descriptor's BIOS region word: base in bits 15:0, limit in bits
  // 31:16, both in 4 KB units. Meaningful only with a descriptor.
  uint32_t DescriptorBiosRegionWord() const;
};

// Reads the file at Path. Throws ToolError, naming the path and the fault,
// when it is missing, not a regular file, unreadable, or not exactly
// 16 MB long.
ImageFile ReadImageFile(const std::string &Path);

}  // namespace capsuleprep
