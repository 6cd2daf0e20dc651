// SPDX-License-Identifier: BSD-2-Clause-Patent
// An update capsule as `boot` hands it to the host machine: read from a
// file, or built around a flash image as a flash-image capsule. Its form
// comes from its CapsuleGuid, and the 16 MB flash image inside it lies at
// HeaderSize (flash-image capsule) or HeaderSize + 0x680000 (layout capsule).
//
// The tool reads the header only to find that image and, when the module
// refuses the capsule, to say which of the module's rules it breaks: the
// module holds the header against its capsule HOB, whose Length here is the
// file's size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "PiFirmware.h"

namespace capsuleprep {

enum class CapsuleForm { FlashImage, Layout };

struct CapsuleFile {
  std::string Path;  // or a description of where the capsule came from
  std::vector<uint8_t> Bytes;
  EFI_CAPSULE_HEADER Header{};
  CapsuleForm Form = CapsuleForm::FlashImage;

  uint64_t ImageOffset() const;
  // The flash image inside, named after the capsule.
  ImageFile FlashImage() const;
};

// Throws ToolError, naming the path and the fault, when the file is missing,
// not a regular file, unreadable, shorter than a capsule header, larger than
// the host machine can place (kMaxCapsuleFileSize), of neither capsule
// form, or too short to hold its flash image.
CapsuleFile ReadCapsuleFile(const std::string &Path);

// A flash-image capsule (FlashImageCapsuleGuid, HeaderSize 0x20, Flags
// 0x00050000) around the image.
CapsuleFile WrapFlashImage(const ImageFile &Image);

// Which of the module's capsule rules the header breaks, or nothing: a
// HeaderSize below the header's 0x1C bytes, a CapsuleImageSize beyond the
// capsule's bytes or without room for HeaderSize and the body (the 16 MB
// image, or the combined body), or a flash-image capsule too large to grow
// by the layout image within 32 bits.
std::optional<std::string> CapsuleRuleBroken(const CapsuleFile &Capsule);

constexpr uint64_t kMaxCapsuleFileSize = 0x10000000;

}  // namespace capsuleprep
