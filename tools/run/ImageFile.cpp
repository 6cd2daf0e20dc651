// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading and checking a flash image file.
#include "ImageFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "HexFormat.h"
#include "ToolError.h"

namespace capsuleprep {
namespace {

namespace fs = std::filesystem;

void CheckIsImageSized(const std::string &Path) {
  std::error_code Error;
  fs::file_status Status = fs::status(Path, Error);
  if (Status.type() == fs::file_type::not_found) {
    throw ToolError(Path + ": no such file");
  }
  // A link chain that does not end, a directory on the way that may not be
  // searched: not "no such file".
  if (Error) throw ToolError(Path + ": cannot read: " + Error.message());
  if (!fs::is_regular_file(Status)) {
    throw ToolError(Path + ": not a regular file");
  }
  uintmax_t Size = fs::file_size(Path, Error);
  if (Error) {
    throw ToolError(Path + ": cannot read its size: " + Error.message());
  }
  if (Size != FLASH_IMAGE_SIZE) {
    throw ToolError(Path + ": not a 16 MB flash image: " + std::to_string(Size) + " bytes (" + Hex(Size) +
                    "), expected " + Hex(FLASH_IMAGE_SIZE));
  }
}

}  // namespace

bool ImageFile::HasDescriptor() const {
  return ReadU32(View(), FLASH_DESCRIPTOR_SIGNATURE_OFFSET) == FLASH_DESCRIPTOR_SIGNATURE;
}

uint32_t ImageFile::DescriptorBiosRegionWord() const {
  return ReadU32(View(), FLASH_DESCRIPTOR_BIOS_REGION_OFFSET).value_or(0);
}

ImageFile ReadImageFile(const std::string &Path) {
  CheckIsImageSized(Path);
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw ToolError(Path + ": cannot open: " + std::strerror(errno));
  }
  ImageFile Image{Path, std::vector<uint8_t>(FLASH_IMAGE_SIZE)};
  In.read(reinterpret_cast<char *>(Image.Bytes.data()), FLASH_IMAGE_SIZE);
  // The size was checked first; a short read now means the file changed or
  // could not be read.
  if (In.gcount() != static_cast<std::streamsize>(FLASH_IMAGE_SIZE)) {
    throw ToolError(Path + ": could not read all 16 MB");
  }
  return Image;
}

}  // namespace capsuleprep
