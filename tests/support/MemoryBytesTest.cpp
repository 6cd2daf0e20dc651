// SPDX-License-Identifier: BSD-2-Clause-Patent
// CopyBytes, ZeroBytes, CompareBytes and RangesOverlap: results against a
// reference move, the exact extent of what is read and written (checked
// with guard pages), and range tests near the ends of the address space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>
#include <numeric>
#include <vector>

#include "ForwardCopy.h"
#include "GuardedBytes.h"
#include "MemoryBytes.h"

namespace {

std::vector<uint8_t> Pattern(size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Index] = static_cast<uint8_t>(Index * 37 + 11);
  }
  return Bytes;
}

void *AtAddress(uintptr_t Address) { return reinterpret_cast<void *>(Address); }

TEST(MemoryBytes, CopyBytes_MatchesAReferenceMoveForEveryOverlap) {
  // Every start alignment, destinations from 9 below to 9 above the source
  // (both directions and both kinds of overlap), lengths through the byte
  // tails and long enough for whatever unrolled loop the compiler makes.
  constexpr size_t Margin = 16;
  std::vector<uint32_t> Lengths(20);
  std::iota(Lengths.begin(), Lengths.end(), 0u);
  Lengths.insert(Lengths.end(), {63, 64, 257, 1027});
  for (uint32_t Length : Lengths) {
    for (size_t SourceOffset = Margin; SourceOffset < Margin + 4; SourceOffset++) {
      for (int Shift = -9; Shift <= 9; Shift++) {
        std::vector<uint8_t> Actual = Pattern(Length + 2 * Margin + 4);
        std::vector<uint8_t> Expected = Actual;
        size_t DestinationOffset = SourceOffset + Shift;
        std::memmove(&Expected[DestinationOffset], &Expected[SourceOffset], Length);
        void *Result = CopyBytes(&Actual[DestinationOffset], &Actual[SourceOffset], Length);
        ASSERT_EQ(Result, &Actual[DestinationOffset]);
        ASSERT_EQ(Actual, Expected) << "length " << Length << ", source offset " << SourceOffset << ", shift "
                                    << Shift;
      }
    }
  }
}

TEST(MemoryBytes, CopyBytes_OneByteUpIsABackwardMoveAndOneByteDownForward) {
  // The worked case: 8 bytes moved one up come out as through a separate buffer.
  uint8_t Bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  CopyBytes(Bytes + 1, Bytes, 8);
  EXPECT_EQ(std::vector<uint8_t>(std::begin(Bytes), std::end(Bytes)),
            (std::vector<uint8_t>{1, 1, 2, 3, 4, 5, 6, 7, 8, 10}));
  uint8_t Down[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  CopyBytes(Down, Down + 1, 8);
  EXPECT_EQ(std::vector<uint8_t>(std::begin(Down), std::end(Down)),
            (std::vector<uint8_t>{2, 3, 4, 5, 6, 7, 8, 9, 9, 10}));
}

TEST(MemoryBytes, CopyBytes_LengthZeroOrSameAddressTouchesNothing) {
  GuardedBytes Memory(16);
  std::memset(Memory.Bytes(), 0x5A, 16);
  Memory.ReadOnly();
  // Any write would fault: the buffer is read-only, and End() is not mapped.
  EXPECT_EQ(CopyBytes(Memory.Bytes(), Memory.Bytes(), 16), Memory.Bytes());
  EXPECT_EQ(CopyBytes(Memory.Bytes(), Memory.Bytes() + 3, 0), Memory.Bytes());
  EXPECT_EQ(CopyBytes(Memory.End(), Memory.Bytes(), 0), Memory.End());
  EXPECT_EQ(CopyBytes(Memory.Bytes(), Memory.End(), 0), Memory.Bytes());
}

TEST(MemoryBytes, CopyBytes_StaysInsideBuffersThatEndAtAGuardPage) {
  for (uint32_t Length = 1; Length <= 13; Length++) {
    GuardedBytes Source(Length), Destination(Length), Shared(Length + 1);
    std::vector<uint8_t> Bytes = Pattern(Length + 1);
    std::memcpy(Source.Bytes(), Bytes.data(), Length);
    CopyBytes(Destination.Bytes(), Source.Bytes(), Length);
    EXPECT_EQ(std::memcmp(Destination.Bytes(), Bytes.data(), Length), 0) << Length;

    // One byte up within one buffer, the destination ending at the guard: backward.
    std::memcpy(Shared.Bytes(), Bytes.data(), Length + 1);
    CopyBytes(Shared.Bytes() + 1, Shared.Bytes(), Length);
    EXPECT_EQ(Shared.Bytes()[0], Bytes[0]);
    EXPECT_EQ(std::memcmp(Shared.Bytes() + 1, Bytes.data(), Length), 0) << Length;

    // One byte down, the source ending at the guard: forward.
    std::memcpy(Shared.Bytes(), Bytes.data(), Length + 1);
    CopyBytes(Shared.Bytes(), Shared.Bytes() + 1, Length);
    EXPECT_EQ(std::memcmp(Shared.Bytes(), Bytes.data() + 1, Length), 0) << Length;
  }
}

TEST(MemoryBytes, CopyBytes_CopiesALayoutImageBetweenUnalignedBuffers) {
  constexpr uint32_t Length = 0x680000 + 3;
  std::vector<uint8_t> Source = Pattern(Length + 1);
  std::vector<uint8_t> Destination(Length + 3, 0xEE);
  CopyBytes(&Destination[2], &Source[1], Length);
  EXPECT_EQ(Destination[0], 0xEE);
  EXPECT_EQ(Destination[1], 0xEE);
  EXPECT_EQ(std::memcmp(&Destination[2], &Source[1], Length), 0);
}

// Both forward copies, whichever CopyBytes uses in this build: every
// length up to a few units past 16 at every alignment of either end, a
// destination below the source inside it, buffers ending at a guard page,
// and a layout image's length.
TEST(MemoryBytes, ForwardCopies_EachMatchesAReferenceMove) {
  struct Variant {
    const char *Name;
    void (*Copy)(UINT8 *, const UINT8 *, UINT32);
  };
  const Variant Variants[] = {{"unit loop", CopyForwardByUnits}, {"string instructions", CopyForwardByStrings}};
  for (const Variant &V : Variants) {
    for (uint32_t Length = 0; Length <= 27; Length++) {
      for (uint32_t From = 0; From < 4; From++) {
        for (uint32_t To = 0; To < 4; To++) {
          std::vector<uint8_t> Source = Pattern(Length + 8);
          std::vector<uint8_t> Actual(Length + 8, 0xEE);
          std::vector<uint8_t> Expected = Actual;
          std::memmove(&Expected[To], &Source[From], Length);
          V.Copy(&Actual[To], &Source[From], Length);
          ASSERT_EQ(Actual, Expected) << V.Name << ", length " << Length << ", from +" << From << " to +" << To;
        }
      }
      // Down by 1 to 5 bytes within one buffer.
      for (uint32_t Down = 1; Down <= 5; Down++) {
        std::vector<uint8_t> Actual = Pattern(Length + Down);
        std::vector<uint8_t> Expected = Actual;
        std::memmove(Expected.data(), Expected.data() + Down, Length);
        V.Copy(Actual.data(), Actual.data() + Down, Length);
        ASSERT_EQ(Actual, Expected) << V.Name << ", length " << Length << ", down " << Down;
      }
      // Against guard pages: a copy that reads or writes one byte too many faults.
      // An empty pattern has no data pointer, which memcpy and memcmp may not take.
      GuardedBytes Source(Length), Destination(Length);
      std::vector<uint8_t> Bytes = Pattern(Length);
      if (Length != 0) std::memcpy(Source.Bytes(), Bytes.data(), Length);
      V.Copy(Destination.Bytes(), Source.Bytes(), Length);
      if (Length != 0) {
        EXPECT_EQ(std::memcmp(Destination.Bytes(), Bytes.data(), Length), 0) << V.Name << ", guarded, " << Length;
      }
    }
    constexpr uint32_t Large = 0x680000 + 3;
    std::vector<uint8_t> Source = Pattern(Large + 1);
    std::vector<uint8_t> Destination(Large + 3, 0xEE);
    V.Copy(&Destination[2], &Source[1], Large);
    EXPECT_EQ(Destination[1], 0xEE) << V.Name;
    EXPECT_EQ(std::memcmp(&Destination[2], &Source[1], Large), 0) << V.Name;
    EXPECT_EQ(Destination[Large + 2], 0xEE) << V.Name;
  }
}

TEST(MemoryBytes, ZeroBytes_ClearsExactlyTheRange) {
  for (uint32_t Length : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u, 1027u}) {
    for (size_t Offset = 4; Offset < 8; Offset++) {
      std::vector<uint8_t> Actual(Length + 12, 0xA5);
      std::vector<uint8_t> Expected = Actual;
      std::fill_n(Expected.begin() + Offset, Length, 0);
      ASSERT_EQ(ZeroBytes(&Actual[Offset], Length), &Actual[Offset]);
      ASSERT_EQ(Actual, Expected) << "length " << Length << ", offset " << Offset;
    }
    // The tail ends against a guard page.
    GuardedBytes Memory(Length);
    std::memset(Memory.Bytes(), 0xA5, Length);
    ZeroBytes(Memory.Bytes(), Length);
    EXPECT_EQ(std::count(Memory.Bytes(), Memory.End(), 0), static_cast<std::ptrdiff_t>(Length));
  }
}

TEST(MemoryBytes, CompareBytes_IsTheFirstDifferenceAsUnsignedBytes) {
  struct Case {
    std::vector<uint8_t> A, B;
    uint32_t Length;
    int32_t Result;
  };
  const Case Cases[] = {
      {{'I', 'B', 'B'}, {'I', 'B', 'B'}, 3, 0},
      {{0x80}, {0x7F}, 1, 1},  // 128 - 127, not -128 - 127
      {{0x00}, {0xFF}, 1, -255},
      {{0xFF}, {0x00}, 1, 255},
      {{1, 2, 3}, {1, 5, 0}, 3, -3},  // the first difference decides
      {{1, 2, 3}, {1, 2, 4}, 2, 0},   // a difference past Length is not seen
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 12, 2},
      {{1}, {2}, 0, 0},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(CompareBytes(C.A.data(), C.B.data(), C.Length), C.Result) << "length " << C.Length;
  }
}

TEST(MemoryBytes, CompareBytes_ReadsNoFurtherThanTheFirstDifference) {
  GuardedBytes A(4), B(4);
  std::memcpy(A.Bytes(), "ROML", 4);
  std::memcpy(B.Bytes(), "ROMX", 4);
  EXPECT_EQ(CompareBytes(A.Bytes(), B.Bytes(), 12), 'L' - 'X');
}

TEST(MemoryBytes, RangesOverlap_AgainstTheTwelveByteField) {
  struct Case {
    int64_t SourceFromDestination;  // source start minus destination start
    uint32_t SourceLength;
    bool Overlap;
  };
  const Case Cases[] = {
      {0, 1, true},     {0, 0, true},      {11, 1, true},      {11, 0, true},  {12, 1, false},
      {12, 100, false}, {-1, 1, false},    {-1, 2, true},      {-7, 7, false}, {-7, 8, true},
      {-4, 7, true},    {-100, 101, true}, {-100, 100, false},
  };
  uint8_t Bytes[256];
  uint8_t *Destination = Bytes + 128;
  for (const Case &C : Cases) {
    EXPECT_EQ(RangesOverlap(Destination + C.SourceFromDestination, Destination, C.SourceLength), C.Overlap)
        << "source at destination " << std::showpos << C.SourceFromDestination << ", length "
        << std::noshowpos << C.SourceLength;
  }
}

TEST(MemoryBytes, RangesOverlap_NoEndWrapsAtTheTopOfTheAddressSpace) {
  // Addresses only, never dereferenced: ranges that end on the last byte of
  // the address space, where "start + length" would wrap to zero.
  constexpr uintptr_t Top = UINTPTR_MAX;
  constexpr uintptr_t FlashAtTop = Top - 0xFFFFFF;  // 16 MB ending on the last byte
  EXPECT_FALSE(RangesOverlap(AtAddress(FlashAtTop), AtAddress(0x10), 0x1000000));
  EXPECT_TRUE(RangesOverlap(AtAddress(FlashAtTop), AtAddress(Top - 11), 0x1000000));
  // A source of 0xFFFFFFFF bytes from 0x10 ends at 0x10000000E. In a 64-bit
  // space that is far below the destination's last 12 bytes; in a 32-bit
  // one (the module's own width) those bytes lie between 0x10 and the top,
  // inside the source.
  EXPECT_EQ(RangesOverlap(AtAddress(0x10), AtAddress(Top - 11), 0xFFFFFFFF), sizeof(void *) == 4);
  EXPECT_TRUE(RangesOverlap(AtAddress(Top - 3), AtAddress(Top - 11), 4));
  EXPECT_TRUE(RangesOverlap(AtAddress(Top - 13), AtAddress(Top - 11), 3));
  EXPECT_FALSE(RangesOverlap(AtAddress(Top - 13), AtAddress(Top - 11), 2));
}

}  // namespace
