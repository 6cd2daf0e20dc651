// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bounds-checked reads of little-endian fields and packed on-flash records
// from an image held in host memory. A read that would leave the bytes
// gives nothing instead.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace capsuleprep {

using ImageSpan = std::span<const uint8_t>;

// The record of type T at Offset, or nothing when it does not lie wholly
// inside Bytes. The records are packed little-endian structs, as the host is.
template <typename T>
std::optional<T> ReadRecord(ImageSpan Bytes, uint64_t Offset) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (Offset > Bytes.size() || Bytes.size() - Offset < sizeof(T)) {
    return std::nullopt;
  }
  T Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return Value;
}

inline std::optional<uint32_t> ReadU32(ImageSpan Bytes, uint64_t Offset) {
  return ReadRecord<uint32_t>(Bytes, Offset);
}

}  // namespace capsuleprep
