// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading capsule files, wrapping images, and the module's capsule rules
// told in words.
#include "CapsuleFile.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "CapsuleBuilder.h"
#include "GuidText.h"
#include "Guids.h"
#include "HexFormat.h"
#include "ModuleRecords.h"
#include "ToolError.h"

namespace capsuleprep {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMaxFlashCapsuleImageSize = 0xFF980000 - 1;  // + 0x680000 must stay within 32 bits

std::vector<uint8_t> ReadWhole(const std::string &Path) {
  std::error_code Error;
  fs::file_status Status = fs::status(Path, Error);
  if (Status.type() == fs::file_type::not_found) throw ToolError(Path + ": no such file");
  if (Error) throw ToolError(Path + ": cannot read: " + Error.message());  // a link loop, a locked directory
  if (!fs::is_regular_file(Status)) throw ToolError(Path + ": not a regular file");
  uintmax_t Size = fs::file_size(Path, Error);
  if (Error) throw ToolError(Path + ": cannot read its size: " + Error.message());
  if (Size < sizeof(EFI_CAPSULE_HEADER)) {
    throw ToolError(Path + ": not a capsule: " + std::to_string(Size) +
                    " bytes, shorter than a capsule header (" + Hex(sizeof(EFI_CAPSULE_HEADER)) + ")");
  }
  if (Size > kMaxCapsuleFileSize) {
    throw ToolError(Path + ": " + Hex(Size) + " bytes, more than the host machine places (" +
                    Hex(kMaxCapsuleFileSize) + ")");
  }
  std::ifstream In(Path, std::ios::binary);
  std::vector<uint8_t> Bytes(Size);
  In.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Size));
  if (!In || In.gcount() != static_cast<std::streamsize>(Size))
    throw ToolError(Path + ": cannot read it whole");
  return Bytes;
}

bool Is(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(A)) == 0; }

// A file of neither form that is exactly 16 MB is most likely a flash image
// given where a capsule was expected.
CapsuleForm FormOf(const std::string &Path, const EFI_CAPSULE_HEADER &Header, uint64_t Size) {
  if (Is(Header.CapsuleGuid, FlashImageCapsuleGuid)) return CapsuleForm::FlashImage;
  if (Is(Header.CapsuleGuid, LayoutCapsuleGuid)) return CapsuleForm::Layout;
  std::string Hint = Size == FLASH_IMAGE_SIZE
                         ? "; it is 16 MB, the size of a flash image: boot a flash image with --image"
                         : "";
  throw ToolError(Path + ": CapsuleGuid " + GuidText(Header.CapsuleGuid) +
                  " is neither a flash-image capsule (" + GuidText(FlashImageCapsuleGuid) +
                  ") nor a layout capsule (" + GuidText(LayoutCapsuleGuid) +
                  "): the module leaves it as it is" + Hint);
}

CapsuleFile Parse(std::string Path, std::vector<uint8_t> Bytes) {
  CapsuleFile Capsule;
  Capsule.Path = std::move(Path);
  Capsule.Bytes = std::move(Bytes);
  std::memcpy(&Capsule.Header, Capsule.Bytes.data(), sizeof(Capsule.Header));
  Capsule.Form = FormOf(Capsule.Path, Capsule.Header, Capsule.Bytes.size());
  if (Capsule.ImageOffset() + FLASH_IMAGE_SIZE > Capsule.Bytes.size()) {
    throw ToolError(Capsule.Path + ": the flash image at " + Hex(Capsule.ImageOffset()) +
                    " runs past the capsule's " + Hex(Capsule.Bytes.size()) + " bytes");
  }
  return Capsule;
}

}  // namespace

uint64_t CapsuleFile::ImageOffset() const {
  return uint64_t{Header.HeaderSize} + (Form == CapsuleForm::Layout ? LAYOUT_IMAGE_SIZE : 0);
}

ImageFile CapsuleFile::FlashImage() const {
  auto First = Bytes.begin() + static_cast<long>(ImageOffset());
  return {Path + " (its flash image at " + Hex(ImageOffset()) + ")",
          std::vector<uint8_t>(First, First + FLASH_IMAGE_SIZE)};
}

CapsuleFile ReadCapsuleFile(const std::string &Path) { return Parse(Path, ReadWhole(Path)); }

CapsuleFile WrapFlashImage(const ImageFile &Image) {
  return Parse(Image.Path + " (in a flash-image capsule)",
               imagebuilder::BuildCapsule(FlashImageCapsuleGuid, Image.Bytes));
}

std::optional<std::string> CapsuleRuleBroken(const CapsuleFile &Capsule) {
  const EFI_CAPSULE_HEADER &H = Capsule.Header;
  uint64_t Body = Capsule.Form == CapsuleForm::Layout ? COMBINED_BODY_SIZE : FLASH_IMAGE_SIZE;
  if (H.HeaderSize < sizeof(EFI_CAPSULE_HEADER)) {
    return "HeaderSize " + Hex(H.HeaderSize) + " is smaller than the capsule header (" + Hex(sizeof(H)) + ")";
  }
  if (H.CapsuleImageSize > Capsule.Bytes.size()) {
    return "CapsuleImageSize " + Hex(H.CapsuleImageSize) + " runs past the capsule's " +
           Hex(Capsule.Bytes.size()) + " bytes";
  }
  if (H.CapsuleImageSize < uint64_t{H.HeaderSize} + Body) {
    return "CapsuleImageSize " + Hex(H.CapsuleImageSize) + " leaves no room for HeaderSize " +
           Hex(H.HeaderSize) + " and the " + Hex(Body) + "-byte body";
  }
  if (Capsule.Form == CapsuleForm::FlashImage && H.CapsuleImageSize > kMaxFlashCapsuleImageSize) {
    return "CapsuleImageSize " + Hex(H.CapsuleImageSize) + " cannot grow by the layout image within 32 bits";
  }
  return std::nullopt;
}

}  // namespace capsuleprep
