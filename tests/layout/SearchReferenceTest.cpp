// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's two searches over megabytes, the header-block file in the
// layout image and the ROM layout file in the IBB, rule out many positions
// at once. Each is compared here, position for position, with a
// plain scan that tests every candidate in order, over bytes chosen to trip
// a block test: names at the first and last candidates and across block
// boundaries, prefixes of the names that stop one byte short, overlapping
// starts, fields dense with the names' first bytes, and noise with names and
// prefixes planted at random. Every searched range ends against a guard
// page, so a search that read one byte further than it may would fault.
// Each case is searched by the module's entry; the ROM layout search also
// over each of its two sweeps, whichever the build chooses, so that every
// build holds both to the plain scan.
#include <cstring>
#include <optional>
#include <random>
#include <utility>

#include "BlockScan.h"
#include "Guids.h"
#include "HeaderBlock.h"
#include "HeaderBlockSearch.h"
#include "RomLayout.h"
#include "RomLayoutSearch.h"
#include "layout/LayoutTest.h"

namespace layouttest {
namespace {

using Pieces = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

std::vector<uint8_t> Prefix(std::vector<uint8_t> Bytes, size_t Length) {
  Bytes.resize(Length);
  return Bytes;
}

std::vector<uint8_t> Repeated(const std::vector<uint8_t> &Pattern, size_t Length) {
  std::vector<uint8_t> Bytes(Length);
  for (size_t I = 0; I < Length; I++) {
    Bytes[I] = Pattern[I % Pattern.size()];
  }
  return Bytes;
}

void Put(std::vector<uint8_t> &Bytes, const Pieces &Parts) {
  for (const auto &[Offset, Part] : Parts) {
    std::copy_n(Part.begin(), std::min(Part.size(), Bytes.size() - Offset), Bytes.begin() + Offset);
  }
}

// The header-block search as the firmware's rule states it: the first of
// the layout image's positions, one byte apart, whose 16 bytes are the
// file's name.
uint32_t ReferenceHeaderBlockFile(const std::vector<uint8_t> &Body) {
  for (uint32_t Position = 0; Position < LAYOUT_IMAGE_SIZE; Position++) {
    if (std::memcmp(Body.data() + Position, &HeaderBlockFileGuid, sizeof(EFI_GUID)) == 0) {
      return Position;
    }
  }
  return LAYOUT_IMAGE_SIZE;
}

// The ROM layout search as the rule states it: candidates from length - 0x3C
// down in steps of 4 while at least 1, the first passing the two GUIDs and
// the signature. Gives the candidate, or 0 when none passes.
uint32_t ReferenceRomLayoutFile(const std::vector<uint8_t> &Region) {
  if (Region.size() <= ROM_LAYOUT_RECORDS_OFFSET) {
    return 0;
  }
  for (int64_t Offset = static_cast<int64_t>(Region.size()) - ROM_LAYOUT_RECORDS_OFFSET; Offset >= 1; Offset -= 4) {
    const uint8_t *File = Region.data() + Offset;
    uint32_t Signature = 0;
    std::memcpy(&Signature, File + 0x2C, sizeof(Signature));
    if (std::memcmp(File, &RomLayoutFileGuid, sizeof(EFI_GUID)) == 0 &&
        std::memcmp(File + 0x1C, &RomLayoutSectionGuid, sizeof(EFI_GUID)) == 0 && Signature == ROM_LAYOUT_SIGNATURE) {
      return static_cast<uint32_t>(Offset);
    }
  }
  return 0;
}

class SearchReferenceTest : public LayoutTest {
 protected:
  // The layout image and the bytes after it that the tests of a file at its
  // last position read (its header up to the section's data), as the
  // combined body continues.
  static constexpr uint32_t BodyLength = LAYOUT_IMAGE_SIZE + HEADER_BLOCK_DATA_OFFSET - 1;

  void SetUp() override {
    PlaceImage(ib::FlashImageDescription{});
    Body = M.Core.PlaceBuffer(BodyLength);
  }

  void CheckHeaderBlockSearch(const std::string &What, const std::vector<uint8_t> &Bytes) {
    M.Memory.Write(Body, Bytes);
    HEADER_BLOCK_PLACE Place{};
    LocateHeaderBlock(ImageStart, Body, &Place);
    const uint32_t Expected = ReferenceHeaderBlockFile(Bytes);
    EXPECT_EQ(Place.FileOffset, Expected) << What;
  }

  // The region placed on its own, so that it ends against a guard page.
  void CheckRomLayoutSearch(const std::string &What, const std::vector<uint8_t> &Region) {
    uint32_t Start = M.Core.PlaceBuffer(Region);
    uint32_t Expected = ReferenceRomLayoutFile(Region);
    uint32_t Areas = 0;
    EFI_STATUS Status = FindRomLayout(Start, static_cast<uint32_t>(Region.size()), &Areas, nullptr, nullptr);
    if (Expected == 0) {
      EXPECT_EQ(Status, EFI_NOT_FOUND) << What;
    } else {
      EXPECT_EQ(Status, EFI_SUCCESS) << What;
      EXPECT_EQ(Areas, Start + Expected + ROM_LAYOUT_RECORDS_OFFSET) << What;
    }
    if (Region.size() > ROM_LAYOUT_RECORDS_OFFSET) {
      const auto *Bytes = reinterpret_cast<const uint8_t *>(M.Memory.Pointer(Start));
      const uint32_t First = static_cast<uint32_t>(Region.size()) - ROM_LAYOUT_RECORDS_OFFSET;
      EXPECT_EQ(FindRomLayoutFile<VECTOR_SWEEP>(Bytes, First), Expected) << What << ", vector sweep";
      EXPECT_EQ(FindRomLayoutFile<DWORD_SWEEP>(Bytes, First), Expected) << What << ", dword sweep";
    }
  }

  uint32_t Body = 0;
};

TEST_F(SearchReferenceTest, LocateHeaderBlock_FindsWhatAPlainScanFinds) {
  const std::vector<uint8_t> Name = GuidBytes(HeaderBlockFileGuid);
  const std::vector<uint8_t> Pair = Prefix(Name, 2);
  const uint32_t Last = LAYOUT_IMAGE_SIZE - 1;
  // The name's first dword at the two positions whose names the sample
  // byte 0x41 (twice in the name) may belong to.
  std::vector<uint8_t> SampleDense(HEADER_BLOCK_SPAN, 0xFF);
  std::copy_n(Name.begin(), 4, SampleDense.begin() + 2);
  std::copy_n(Name.begin(), 4, SampleDense.begin() + 12);
  std::vector<uint8_t> Straddling(SCAN_BLOCK_SIZE, 0);  // the first byte ends a block, the second begins the next
  Straddling[SCAN_BLOCK_SIZE - 1] = Pair[0];
  Straddling[0] = Pair[1];
  struct Case {
    const char *What;
    std::optional<uint8_t> Fill;  // noise without
    Pieces Parts;
  };
  const std::vector<Case> Cases = {
      {"noise alone", std::nullopt, {}},
      {"zeros alone", 0x00, {}},
      {"at the first position", std::nullopt, {{0, Name}}},
      {"at 1", std::nullopt, {{1, Name}}},
      {"the first two bytes across a block boundary", std::nullopt, {{63, Name}}},
      {"at the start of the second block", std::nullopt, {{64, Name}}},
      {"at 65", std::nullopt, {{65, Name}}},
      {"the last position wholly inside the layout image", std::nullopt, {{LAYOUT_IMAGE_SIZE - 16, Name}}},
      {"the last position: the name runs on past the layout image", std::nullopt, {{Last, Name}}},
      {"the last block's first position", std::nullopt, {{LAYOUT_IMAGE_SIZE - 64, Name}}},
      {"just past the layout image: never a position", std::nullopt, {{LAYOUT_IMAGE_SIZE, Prefix(Name, 15)}}},
      {"a prefix one byte short, then the name", std::nullopt, {{0x1000, Prefix(Name, 15)}, {0x2000, Name}}},
      {"the first two bytes across every block boundary, then the name", 0x00,
       {{0, Repeated(Straddling, LAYOUT_IMAGE_SIZE)}, {0x67F001, Name}}},
      {"the first two bytes everywhere, then the name", std::nullopt, {{0, Repeated(Pair, LAYOUT_IMAGE_SIZE)}, {0x5FFF3, Name}}},
      {"the first byte everywhere, the second nowhere, then the name", 0xAD, {{0x66FF7, Name}}},
      {"an overlapping start: the first byte twice", std::nullopt, {{0x3000, {0xAD}}, {0x3001, Name}}},
      {"the first two bytes twice before the name", std::nullopt, {{0x4000, Pair}, {0x4002, Name}}},
      {"of two names the first decides", std::nullopt, {{0x300, Name}, {0x200, Name}}},
      {"the last position with a prefix before it", std::nullopt, {{Last - 16, Prefix(Name, 15)}, {Last, Name}}},
      {"the first dword at both positions every sample allows, then the name", std::nullopt,
       {{0, Repeated(SampleDense, LAYOUT_IMAGE_SIZE)}, {0x456789, Name}}},
      {"the first dword at both positions every sample allows, the name at the second", 0xFF,
       {{0, Repeated(SampleDense, 0x1000)}, {0x100C, Name}}},
  };
  // A name at each of a span's 16 positions: its sample is then each of
  // the name's bytes in turn.
  for (uint32_t Position = 0x2000; Position < 0x2000 + HEADER_BLOCK_SPAN; Position++) {
    std::vector<uint8_t> Bytes = Noise(BodyLength, 37);
    Put(Bytes, {{Position, Name}});
    CheckHeaderBlockSearch("at " + std::to_string(Position), Bytes);
  }
  for (const Case &C : Cases) {
    std::vector<uint8_t> Bytes = C.Fill ? std::vector<uint8_t>(BodyLength, *C.Fill) : Noise(BodyLength, 31);
    Put(Bytes, C.Parts);
    CheckHeaderBlockSearch(C.What, Bytes);
  }
}

TEST_F(SearchReferenceTest, LocateHeaderBlock_FindsWhatAPlainScanFindsInPlantedNoise) {
  const std::vector<uint8_t> Name = GuidBytes(HeaderBlockFileGuid);
  std::mt19937 Random(17);
  for (uint32_t Trial = 0; Trial < 12; Trial++) {
    std::vector<uint8_t> Bytes = Noise(BodyLength, 100 + Trial);
    // Prefixes of every length, and in half the trials one whole name.
    for (uint32_t Plant = 0; Plant < 200; Plant++) {
      uint32_t Length = 1 + Random() % 15;
      Put(Bytes, {{Random() % BodyLength, Prefix(Name, Length)}});
    }
    if (Trial % 2 == 0) {
      Put(Bytes, {{Random() % LAYOUT_IMAGE_SIZE, Name}});
    }
    CheckHeaderBlockSearch("trial " + std::to_string(Trial), Bytes);
  }
}

// The ROM layout file without records.
std::vector<uint8_t> LayoutFile() { return FileBytes(ib::RomLayoutFile({})); }

TEST_F(SearchReferenceTest, FindRomLayout_FindsWhatAPlainScanFinds) {
  const std::vector<uint8_t> File = LayoutFile();
  const std::vector<uint8_t> Dword = Prefix(File, 4);
  std::vector<uint8_t> BadSignature = File;
  BadSignature[0x2C] ^= 1;
  std::vector<uint8_t> BadSection = File;
  BadSection[0x1C] ^= 1;
  struct Case {
    const char *What;
    uint32_t Length;
    std::optional<uint8_t> Fill;  // noise without
    Pieces Parts;
  };
  // First candidate: length - 0x3C; a block is 16 candidates, 64 bytes.
  const std::vector<Case> Cases = {
      {"noise alone", 0x10000, std::nullopt, {}},
      {"the first candidate", 0x10000, std::nullopt, {{0x10000 - 0x3C, File}}},
      {"the first candidate of the second block", 0x10000, std::nullopt, {{0x10000 - 0x3C - 64, File}}},
      {"the last candidate of the first block", 0x10000, std::nullopt, {{0x10000 - 0x3C - 60, File}}},
      {"the third candidate, alone in its four", 0x10000, 0xFF, {{0x10000 - 0x3C - 8, File}}},
      {"the fourth candidate, alone in its four", 0x10000, 0xFF, {{0x10000 - 0x3C - 12, File}}},
      {"the last candidate, 4", 0x1000, std::nullopt, {{4, File}}},
      {"the last candidate, 1", 0x1001, 0xFF, {{1, File}}},
      {"offset 0 is never a candidate", 0x1000, 0xFF, {{0, File}}},
      {"another residue is never a candidate", 0x1001, std::nullopt, {{0x800, File}}},
      {"fewer candidates than a block", 0x78, 0xFF, {{0x20, File}}},
      {"a block and one candidate, the one below the block", 0x80, 0xFF, {{4, File}}},
      // A first candidate of 61 to 64: one block holds every candidate, and
      // nothing lies below it.
      {"one block from 61, nothing in it", 0x3C + 61, std::nullopt, {}},
      {"one block from 62, nothing in it", 0x3C + 62, std::nullopt, {}},
      {"one block from 63, nothing in it", 0x3C + 63, 0xFF, {}},
      {"one block from 64, nothing in it", 0x3C + 64, 0xFF, {}},
      {"one block from 64, the file at its last candidate", 0x3C + 64, 0xFF, {{4, File}}},
      {"the only candidate, 1", 0x3D, 0xFF, {{1, File}}},
      {"the first dword at every candidate, the file low", 0x8000, std::nullopt,
       {{0, Repeated(Dword, 0x8000)}, {0x1004, File}}},
      {"the first dword at every candidate of another length, the file low", 0x8001, std::nullopt,
       {{1, Repeated(Dword, 0x8000)}, {0x101, File}}},
      {"the first dword at another residue everywhere", 0x8002, std::nullopt, {{1, Repeated(Dword, 0x8000)}}},
      {"a wrong signature above the file", 0x10000, std::nullopt, {{0x9000, BadSignature}, {0x2000, File}}},
      {"a wrong section GUID above the file", 0x10000, std::nullopt, {{0x9000, BadSection}, {0x2000, File}}},
      {"of two files the higher decides", 0x10000, std::nullopt, {{0x2000, File}, {0x9000, File}}},
  };
  for (const Case &C : Cases) {
    std::vector<uint8_t> Region = C.Fill ? std::vector<uint8_t>(C.Length, *C.Fill) : Noise(C.Length, 43);
    Put(Region, C.Parts);
    CheckRomLayoutSearch(C.What, Region);
  }
}

TEST_F(SearchReferenceTest, FindRomLayout_FindsWhatAPlainScanFindsInPlantedNoise) {
  const std::vector<uint8_t> File = LayoutFile();
  std::mt19937 Random(23);
  for (uint32_t Trial = 0; Trial < 40; Trial++) {
    uint32_t Length = ROM_LAYOUT_RECORDS_OFFSET + 1 + Random() % 0x4000;
    std::vector<uint8_t> Region = Noise(Length, 200 + Trial);
    // Prefixes of the file that stop short of its whole signature, at any
    // offset; sometimes whole files (without records, so never refused).
    for (uint32_t Plant = 0; Plant < 20; Plant++) {
      uint32_t Offset = Random() % Length;
      Put(Region, {{Offset, Prefix(File, 1 + Random() % 0x2F)}});
      if (Random() % 8 == 0 && Offset + File.size() <= Length) {
        Put(Region, {{Offset, File}});
      }
    }
    CheckRomLayoutSearch("trial " + std::to_string(Trial) + ", length " + std::to_string(Length), Region);
  }
}

}  // namespace
}  // namespace layouttest
