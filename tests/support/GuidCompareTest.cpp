// SPDX-License-Identifier: BSD-2-Clause-Patent
// GuidEquals: every byte counts, and GUIDs at any byte offset compare.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "GuidCompare.h"

namespace {

constexpr EFI_GUID Reference = {0x802B07EE, 0x5421, 0x40B6, {0xA8, 0x30, 0x96, 0xBF, 0xDE, 0xF6, 0x18, 0xB3}};

TEST(GuidCompare, GuidEquals_FalseWhenAnyOneByteDiffers) {
  EFI_GUID Copy = Reference;
  EXPECT_TRUE(GuidEquals(&Copy, &Reference));
  EXPECT_TRUE(GuidEquals(&Reference, &Reference));
  for (size_t Byte = 0; Byte < sizeof(EFI_GUID); Byte++) {
    for (uint8_t Bit : {0x01, 0x80}) {
      EFI_GUID Changed = Reference;
      reinterpret_cast<uint8_t *>(&Changed)[Byte] ^= Bit;
      EXPECT_FALSE(GuidEquals(&Changed, &Reference)) << "byte " << Byte;
      EXPECT_FALSE(GuidEquals(&Reference, &Changed)) << "byte " << Byte;
    }
  }
}

TEST(GuidCompare, GuidEquals_AtAnyByteOffset) {
  // GUIDs inside HOBs and images sit wherever the data puts them.
  alignas(16) uint8_t Bytes[2][40] = {};
  for (size_t Left = 0; Left < 4; Left++) {
    for (size_t Right = 0; Right < 4; Right++) {
      std::memcpy(&Bytes[0][Left + 1], &Reference, sizeof(EFI_GUID));
      std::memcpy(&Bytes[1][Right + 1], &Reference, sizeof(EFI_GUID));
      const auto *A = reinterpret_cast<const EFI_GUID *>(&Bytes[0][Left + 1]);
      const auto *B = reinterpret_cast<const EFI_GUID *>(&Bytes[1][Right + 1]);
      EXPECT_TRUE(GuidEquals(A, B)) << Left + 1 << ", " << Right + 1;
      Bytes[1][Right + 16] ^= 1;  // the last byte
      EXPECT_FALSE(GuidEquals(A, B)) << Left + 1 << ", " << Right + 1;
    }
  }
}

}  // namespace
