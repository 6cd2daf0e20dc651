// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CODE image of the platform firmware the target stage boots: its first
// volume holds one firmware-volume-image file whose LZMA-compressed
// GUID-defined section unpacks into the volumes loaded into RAM at boot, the
// first of them the PEI volume. This opens the image down to that volume and
// packs a changed volume back: recompressed, with the section's and the
// file's sizes and checksums made right again.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace target {

struct CodeImage {
  std::vector<uint8_t> Bytes;
  uint32_t FileOffset = 0;       // the firmware-volume-image file in the first volume
  uint32_t SectionOffset = 0;    // its GUID-defined section
  uint32_t DataOffset = 0;       // of the LZMA stream, from the section
  std::vector<uint8_t> Unpacked;  // the sections the stream holds
  uint32_t PeiVolumeOffset = 0;  // in Unpacked
  uint32_t PeiVolumeLength = 0;
};

// Throws std::runtime_error on an image laid out otherwise.
CodeImage OpenCodeImage(std::vector<uint8_t> Bytes);

std::span<const uint8_t> PeiVolume(const CodeImage &Image);

// The image's bytes with PeiVolume replaced (same length).
std::vector<uint8_t> PackCodeImage(const CodeImage &Image, std::span<const uint8_t> NewPeiVolume);

}  // namespace target
