// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer harness: the ROM layout search. A sample flash image lies
// read-only in memory on a machine built once: the default one but for the
// ROM layout file, last among the IBB's files, and a short IBB tail, so
// that a search of the IBB as it is costs what a board's does (down from
// the end to the file) rather than a walk over half the IBB; each run patches it around
// the ROM layout file and the IBB's ends, picks the region searched (the
// IBB, a part of it, or a small window around the file), searches it and
// checks the answer against a plain search of the same bytes.
//
// Input: one byte of choices (bits 0-2: the region from the IBB's start to
// the next u16 past the file; the same with its start moved up by a u16
// first; the IBB; the IBB's start and a u32 length below twice the IBB's,
// kept in the image; a window of u16 bytes before the file and u16 after
// it; bit 3: no EntrySize and TotalSize out-pointers), the operands, then
// patches {anchor u8, delta u16, length u8, bytes}.
//
// Checks: the image is never written (its pages are read-only); the search
// over either block sweep finds the same position; the status
// and the records found are those of the first position from the end, on
// the search's own steps, that holds the file's name, its section's GUID
// and "ROML"; a refused layout is EFI_INVALID_PARAMETER exactly when its
// EntrySize is 0 or its records would run past the region; the out-values
// are written on success only.
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "Guids.h"
#include "ImageMap.h"
#include "RomLayout.h"
#include "RomLayoutSearch.h"

namespace {

using namespace fuzzsupport;

constexpr uint32_t HeaderOffset = 0x2C;
constexpr uint32_t SectionGuidOffset = 0x1C;
constexpr uint32_t Untouched = 0xA5A5A5A5;

const Sample &LayoutLastSample() {
  static const Sample Value = [] {
    ib::SampleParameters Parameters = ib::DefaultSampleParameters();
    Parameters.IbbTailSize = 0x10000;
    Parameters.RomLayoutPosition = Parameters.IbbFileCount;
    return MakeSample(Parameters);
  }();
  return Value;
}

struct Rig {
  host::Machine M;
  uint32_t Image = 0;
  uint32_t IbbOffset = 0;
  uint32_t IbbLength = 0;
  uint32_t FileOffset = 0;
  std::vector<uint32_t> Anchors;
  std::unique_ptr<host::MachineSnapshot> Snapshot;

  Rig() {
    const ib::ImageMap &Map = LayoutLastSample().Image.Map;
    Image = M.Core.PlaceBuffer(LayoutLastSample().Image.Bytes);
    const ib::PlacedComponent *Ibb = Map.Component("IBB", 0);
    IbbOffset = Ibb->FlashOffset;
    IbbLength = Ibb->Length;
    FileOffset = *Map.FileOffset(RomLayoutFileGuid);
    Anchors = {FileOffset, FileOffset + HeaderOffset, IbbOffset, IbbOffset + IbbLength - 0x100, FileOffset - 0x1000};
    Snapshot = std::make_unique<host::MachineSnapshot>(M);
    Snapshot->Keep(Image, FLASH_IMAGE_SIZE, true);
  }
};

Rig &TheRig() {
  static Rig *Value = new Rig;
  return *Value;
}

struct Expected {
  EFI_STATUS Status = EFI_NOT_FOUND;
  uint32_t Offset = 0;
};

bool HoldsFile(const uint8_t *At) {
  uint32_t Signature = 0;
  std::memcpy(&Signature, At + HeaderOffset, 4);
  return std::memcmp(At, &RomLayoutFileGuid, sizeof(EFI_GUID)) == 0 &&
         std::memcmp(At + SectionGuidOffset, &RomLayoutSectionGuid, sizeof(EFI_GUID)) == 0 && Signature == ROM_LAYOUT_SIGNATURE;
}

// The last position in [1, Length - 0x3C] on the search's steps that holds
// the file, found by looking for the name's occurrences front to back.
Expected Search(const uint8_t *Region, uint32_t Length) {
  Expected Result;
  if (Length <= ROM_LAYOUT_RECORDS_OFFSET) return Result;
  uint32_t Highest = Length - ROM_LAYOUT_RECORDS_OFFSET;
  const uint8_t *End = Region + Highest + sizeof(EFI_GUID);
  bool Found = false;
  for (const uint8_t *At = Region + 1; At + sizeof(EFI_GUID) <= End;) {
    const void *Hit = memmem(At, End - At, &RomLayoutFileGuid, sizeof(EFI_GUID));
    if (Hit == nullptr) break;
    uint32_t Offset = static_cast<uint32_t>(static_cast<const uint8_t *>(Hit) - Region);
    if ((Highest - Offset) % 4 == 0 && HoldsFile(Region + Offset)) {
      Result.Offset = Offset;
      Found = true;
    }
    At = static_cast<const uint8_t *>(Hit) + 1;
  }
  if (!Found) return Result;
  ROM_LAYOUT_HEADER Header;
  std::memcpy(&Header, Region + Result.Offset + HeaderOffset, sizeof(Header));
  uint64_t Records = uint64_t{Header.EntryCount} * sizeof(ROM_AREA);
  bool Fits = Records <= uint64_t{Length} - Result.Offset - ROM_LAYOUT_RECORDS_OFFSET;
  Result.Status = Header.EntrySize != 0 && Fits ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  return Result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Rig &R = TheRig();
  InputReader Input(Data, Size);
  uint8_t Choices = Input.U8();
  uint64_t Start = R.IbbOffset;
  uint64_t Length = R.IbbLength;
  // The search costs what lies between the region's end and the file: most
  // regions end a little way past it, a few are the whole IBB or longer.
  switch (Choices & 7) {
    case 0: Length = R.FileOffset - Start + Input.U16(); break;
    case 1: {
      uint32_t Delta = std::min<uint32_t>(Input.U16(), R.FileOffset - R.IbbOffset);
      Start += Delta;
      Length = R.FileOffset - Start + Input.U16();
      break;
    }
    case 2: break;
    case 3: Length = std::min<uint64_t>(Input.U32() % (2 * uint64_t{R.IbbLength}), FLASH_IMAGE_SIZE - Start); break;
    default: {
      uint32_t Before = Input.U16();
      uint32_t After = Input.U16();
      Start = R.FileOffset - std::min(Before, R.FileOffset);
      Length = std::min<uint64_t>(R.FileOffset + uint64_t{After}, FLASH_IMAGE_SIZE) - Start;
      break;
    }
  }
  ApplyPatches(Input, R.Anchors, FLASH_IMAGE_SIZE,
               [&](uint32_t Offset, std::span<const uint8_t> Bytes) { R.Snapshot->Write(R.Image + Offset, Bytes); });
  R.Snapshot->Seal();

  const uint8_t *Region = reinterpret_cast<const uint8_t *>(R.M.Memory.Pointer(R.Image + static_cast<uint32_t>(Start)));
  bool Outs = (Choices & 8) == 0;
  UINT32 Areas = Untouched;
  UINT32 EntrySize = Untouched;
  UINT32 TotalSize = Untouched;
  EFI_STATUS Status = FindRomLayout(R.Image + static_cast<uint32_t>(Start), static_cast<uint32_t>(Length), &Areas,
                                    Outs ? &EntrySize : nullptr, Outs ? &TotalSize : nullptr);

  Expected Wanted = Length == 0 ? Expected{EFI_INVALID_PARAMETER, 0} : Search(Region, static_cast<uint32_t>(Length));
  // Both block sweeps find the same file, whichever the module's entry runs.
  if (Length > ROM_LAYOUT_RECORDS_OFFSET) {
    const uint32_t First = static_cast<uint32_t>(Length) - ROM_LAYOUT_RECORDS_OFFSET;
    Check(FindRomLayoutFile<VECTOR_SWEEP>(Region, First) == Wanted.Offset, "the vector sweep's search finds the file",
          Wanted.Offset);
    Check(FindRomLayoutFile<DWORD_SWEEP>(Region, First) == Wanted.Offset, "the dword sweep's search finds the file",
          Wanted.Offset);
  }
  Check(Status == Wanted.Status, "the search answers as the first position from the end that holds the file", Status);
  if (Status == EFI_SUCCESS) {
    ROM_LAYOUT_HEADER Header;
    std::memcpy(&Header, Region + Wanted.Offset + HeaderOffset, sizeof(Header));
    Check(Areas == R.Image + Start + Wanted.Offset + ROM_LAYOUT_RECORDS_OFFSET, "the records are the first file's",
          Areas);
    Check(!Outs || (EntrySize == Header.EntrySize && TotalSize == Header.EntryCount * Header.EntrySize),
          "the sizes are the layout header's", EntrySize);
  } else {
    Check(Areas == Untouched && EntrySize == Untouched && TotalSize == Untouched, "a failing search writes nothing");
  }
  R.Snapshot->Restore();
  return 0;
}
