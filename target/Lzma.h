// SPDX-License-Identifier: BSD-2-Clause-Patent
// LZMA in the "alone" format that a PI firmware build's LZMA-compressed
// GUID-defined sections hold: a 13-byte header (properties lc 3, lp 0, pb 2;
// the dictionary size; the uncompressed size), then the stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace target {

std::vector<uint8_t> LzmaDecompress(std::span<const uint8_t> Stream);

// Compressed with a 16 MiB dictionary; the header holds the real size, not
// the unknown-size marker, as the firmware's decompressor needs it.
std::vector<uint8_t> LzmaCompress(std::span<const uint8_t> Data);

}  // namespace target
