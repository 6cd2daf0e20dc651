// A 16 MB flash image read from a file and checked before anything looks
// inside it, and what its fixed positions say: the flash descriptor's
// signature at 0x10 and its BIOS region word at 0x44.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ImageBytes.h"

namespace capsuleprep {

constexpr uint32_t kFlashImageSize = 0x1000000;
constexpr uint32_t kDescriptorSignature = 0x0FF0A55A;
constexpr uint32_t kDescriptorSignatureOffset = 0x10;
constexpr uint32_t kDescriptorBiosRegionOffset = 0x44;

struct ImageFile {
  std::string Path;
  std::vector<uint8_t> Bytes;  // exactly kFlashImageSize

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
