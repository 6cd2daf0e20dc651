// SPDX-License-Identifier: BSD-2-Clause-Patent
// The header-block file's search: the first position of the layout image,
// one byte apart, that holds HeaderBlockFileGuid. A name placed anywhere
// covers 16 consecutive bytes, so exactly one of them ends a span of 16
// positions (the bytes at 15, 31, 47, ...), and which places of the name
// that byte may be follows from its value. The search reads only those
// sample bytes and tests only the positions a sample's value allows,
// lowest first: at most two a span, as no byte occurs thrice in the name.
// It uses no vector registers and runs the same in every build. Positions
// near the end read on into the combined body's flash image, which follows
// the layout image.
#pragma once

#include "Guids.h"
#include "ModuleRecords.h"
#include "UnalignedAccess.h"

constexpr UINT32 HEADER_BLOCK_SPAN = sizeof(EFI_GUID);  // positions ruled out by one sample
constexpr UINT32 HEADER_BLOCK_SAMPLE = HEADER_BLOCK_SPAN - 1;  // the sample's offset in its span
constexpr UINT32 HEADER_BLOCK_SPANS_A_PASS = 4;

static_assert(LAYOUT_IMAGE_SIZE % (HEADER_BLOCK_SPAN * HEADER_BLOCK_SPANS_A_PASS) == 0,
              "the layout image is whole passes");

// The name as it lies in memory: its bytes, and the four dwords that a
// position holding it reads.
struct HEADER_BLOCK_NAME_BYTES {
  UINT8 Of[sizeof(EFI_GUID)];
};
struct HEADER_BLOCK_NAME_DWORDS {
  UINT32 Of[sizeof(EFI_GUID) / sizeof(UINT32)];
};

inline constexpr HEADER_BLOCK_NAME_DWORDS HeaderBlockNameDwords =
    __builtin_bit_cast(HEADER_BLOCK_NAME_DWORDS, HeaderBlockFileGuid);

// For each byte value, bit k set for each place k of the name that holds
// that value.
struct HEADER_BLOCK_PLACES {
  UINT16 Of[256];
};

constexpr HEADER_BLOCK_PLACES HeaderBlockPlacesOf(CONST EFI_GUID &Name) {
  CONST HEADER_BLOCK_NAME_BYTES Bytes = __builtin_bit_cast(HEADER_BLOCK_NAME_BYTES, Name);
  HEADER_BLOCK_PLACES Places = {};
  for (UINT32 Place = 0; Place < sizeof(EFI_GUID); Place++) {
    Places.Of[Bytes.Of[Place]] = static_cast<UINT16>(Places.Of[Bytes.Of[Place]] | (1U << Place));
  }
  return Places;
}

inline constexpr HEADER_BLOCK_PLACES HeaderBlockPlaces = HeaderBlockPlacesOf(HeaderBlockFileGuid);

constexpr BOOLEAN NoByteThriceIn(CONST HEADER_BLOCK_PLACES &Places) {
  for (UINT32 Value = 0; Value < 256; Value++) {
    if (__builtin_popcount(Places.Of[Value]) > 2) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(NoByteThriceIn(HeaderBlockPlaces), "at most two positions tested a span");

// The name's four dwords compared in line: a position a sample lets
// through costs a few compares, not a call.
inline BOOLEAN IsHeaderBlockFileAt(CONST UINT8 *Position) {
  return ReadUnaligned32(Position) == HeaderBlockNameDwords.Of[0] &&
         ReadUnaligned32(Position + 4) == HeaderBlockNameDwords.Of[1] &&
         ReadUnaligned32(Position + 8) == HeaderBlockNameDwords.Of[2] &&
         ReadUnaligned32(Position + 12) == HeaderBlockNameDwords.Of[3];
}

// The first position of the span at Span that holds the file, given the
// places its sample may be in a name, or HEADER_BLOCK_SPAN. The highest
// place is the lowest position.
inline UINT32 HeaderBlockFileInSpan(CONST UINT8 *Span, UINT32 Places) {
  while (Places != 0) {
    UINT32 Place = 31 - static_cast<UINT32>(__builtin_clz(Places));
    Places &= ~(1U << Place);
    UINT32 Position = HEADER_BLOCK_SAMPLE - Place;
    if (IsHeaderBlockFileAt(Span + Position)) {
      return Position;
    }
  }
  return HEADER_BLOCK_SPAN;
}

// The offset of the first position that holds the file, or
// LAYOUT_IMAGE_SIZE when none does. Four spans are sampled together, so
// that a pass makes one test for all four.
inline UINT32 FindHeaderBlockFile(CONST UINT8 *Layout) {
  CONST UINT32 PassSize = HEADER_BLOCK_SPAN * HEADER_BLOCK_SPANS_A_PASS;
  for (UINT32 Pass = 0; Pass < LAYOUT_IMAGE_SIZE; Pass += PassSize) {
    CONST UINT8 *Samples = Layout + Pass + HEADER_BLOCK_SAMPLE;
    UINT32 Places[HEADER_BLOCK_SPANS_A_PASS];
    UINT32 AnyPlaces = 0;
    for (UINT32 Span = 0; Span < HEADER_BLOCK_SPANS_A_PASS; Span++) {
      Places[Span] = HeaderBlockPlaces.Of[Samples[Span * HEADER_BLOCK_SPAN]];
      AnyPlaces |= Places[Span];
    }
    if (AnyPlaces == 0) {
      continue;
    }
    for (UINT32 Span = 0; Span < HEADER_BLOCK_SPANS_A_PASS; Span++) {
      UINT32 Start = Pass + Span * HEADER_BLOCK_SPAN;
      UINT32 Position = HeaderBlockFileInSpan(Layout + Start, Places[Span]);
      if (Position < HEADER_BLOCK_SPAN) {
        return Start + Position;
      }
    }
  }
  return LAYOUT_IMAGE_SIZE;
}
