// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer harness: placing the header block. On a machine built once lie
// the sample flash image and a combined body (the 0x680000-byte layout
// image, zero but for the header-block file the run puts there, then the
// image's first page as a combined body continues), both read-only. Each
// run places the file, patches the body around it and the image around its
// descriptor and header block, works out from those bytes where the block
// must land, opens exactly those pages, and places the block.
//
// Input: one byte of choices (bits 0-3: the file near the end of the
// layout image, by the next u16, so that its data just fits or just does
// not; at the next u32 anywhere; nowhere; its name in the layout image's
// last 64 bytes by the next byte; otherwise at the next u16), the operand,
// then patches {target u8, delta u16, length u8, bytes}: target bit 0 picks
// the body (around the file, its section, the layout image's start and end)
// or the image (the descriptor, its BIOS region word, the header block,
// where a block may end).
//
// Checks: the search finds the first position of
// the layout image that holds the file's name; the status is EFI_SUCCESS
// exactly when the first position of the
// layout image holding the file's name carries the header-block section
// with room for 4 KB in the layout image, and the descriptor names a block
// inside the image that begins with the layout capsule's GUID; then the
// section's data is that block and every other byte of the pages opened is
// as before. Nothing else is written: the image and the rest of the body
// are read-only.
#include <sys/mman.h>

#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "Guids.h"
#include "HeaderBlock.h"
#include "HeaderBlockSearch.h"
#include "ImageMap.h"

namespace {

using namespace fuzzsupport;

constexpr uint32_t BodyAt = 0x40000000;
constexpr uint32_t BodyLength = LAYOUT_IMAGE_SIZE + 0x1000;
constexpr uint32_t SectionTypeOffset = 0x1B;
constexpr uint32_t SectionGuidOffset = 0x1C;
constexpr uint32_t SectionDataOffset = 0x2C;
constexpr uint32_t BlockSize = 0x1000;

struct Rig {
  host::Machine M;
  uint32_t Image = 0;
  std::vector<uint8_t> File;  // the header-block file's header and section header
  std::vector<uint32_t> ImageAnchors;
  std::unique_ptr<host::MachineSnapshot> Snapshot;

  Rig() {
    const ib::ImageMap &Map = DefaultSample().Image.Map;
    const std::vector<uint8_t> &Bytes = DefaultSample().Image.Bytes;
    Image = M.Core.PlaceBuffer(Bytes);
    uint32_t FileAt = *Map.FileOffset(HeaderBlockFileGuid);
    File.assign(Bytes.begin() + FileAt, Bytes.begin() + FileAt + SectionDataOffset);
    // Every search reads through megabytes of the body: in huge pages that
    // costs a few TLB misses, not thousands.
    madvise(M.Memory.Pointer(BodyAt), BodyLength, MADV_HUGEPAGE);
    std::vector<uint8_t> Body(BodyLength, 0);
    std::copy(Bytes.begin(), Bytes.begin() + 0x1000, Body.begin() + LAYOUT_IMAGE_SIZE);
    M.Core.PlaceBuffer(Body, BodyAt);
    ImageAnchors = {0, 0x10, 0x44, *Map.HeaderBlock, 0x3FF000, 0x7FF000};
    Snapshot = std::make_unique<host::MachineSnapshot>(M);
    Snapshot->Keep(Image, FLASH_IMAGE_SIZE, true);
    Snapshot->Keep(BodyAt, BodyLength, true);
  }

  const uint8_t *Body() const { return reinterpret_cast<const uint8_t *>(M.Memory.Pointer(BodyAt)); }
};

Rig &TheRig() {
  static Rig *Value = new Rig;
  return *Value;
}

// Where the block comes from and goes to, worked out from the bytes.
struct Placement {
  bool Placed = false;
  uint32_t Block = 0;       // flash offset
  uint32_t DataOffset = 0;  // in the layout image
};

// The first offset of the layout image where the file's name begins (it may
// reach into what follows), or LAYOUT_IMAGE_SIZE: its first byte found by
// memchr, which runs through the body's zeros at memory speed.
uint32_t FirstName(const uint8_t *Body) {
  const uint8_t First = static_cast<uint8_t>(HeaderBlockFileGuid.Data1);
  for (const uint8_t *At = Body; At < Body + LAYOUT_IMAGE_SIZE;) {
    const auto *Hit = static_cast<const uint8_t *>(std::memchr(At, First, Body + LAYOUT_IMAGE_SIZE - At));
    if (Hit == nullptr) break;
    if (std::memcmp(Hit, &HeaderBlockFileGuid, sizeof(EFI_GUID)) == 0) return static_cast<uint32_t>(Hit - Body);
    At = Hit + 1;
  }
  return LAYOUT_IMAGE_SIZE;
}

Placement Expect(const Rig &R) {
  Placement Result;
  const uint8_t *Body = R.Body();
  // A name that begins inside the layout image may reach into what follows.
  uint32_t File = FirstName(Body);
  if (File == LAYOUT_IMAGE_SIZE) return Result;
  if (Body[File + SectionTypeOffset] != EFI_SECTION_FREEFORM_SUBTYPE_GUID ||
      std::memcmp(Body + File + SectionGuidOffset, &HeaderBlockSectionGuid, sizeof(EFI_GUID)) != 0) {
    return Result;
  }
  const uint8_t *Image = reinterpret_cast<const uint8_t *>(R.M.Memory.Pointer(R.Image));
  uint32_t Signature = 0;
  uint32_t Word = 0;
  std::memcpy(&Signature, Image + 0x10, 4);
  std::memcpy(&Word, Image + 0x44, 4);
  uint64_t End = 0x400000;
  if (Signature == 0x0FF0A55A) {
    uint32_t Base = (Word & 0xFFFF) << 12;
    uint32_t Limit = (Word >> 16) << 12;
    End = static_cast<uint32_t>(Base + ((Limit - Base + 0x1000) >> 1));  // 32-bit sums, as the board computes them
  }
  uint32_t Block = static_cast<uint32_t>(End - BlockSize);
  uint32_t DataOffset = File + SectionDataOffset;
  if (Block > FLASH_IMAGE_SIZE - BlockSize || DataOffset > LAYOUT_IMAGE_SIZE - BlockSize ||
      std::memcmp(Image + Block, &LayoutCapsuleGuid, sizeof(EFI_GUID)) != 0) {
    return Result;
  }
  return {true, Block, DataOffset};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Rig &R = TheRig();
  InputReader Input(Data, Size);
  uint8_t Choices = Input.U8();
  // A search costs the bytes up to the file: most files lie near the
  // layout image's start, one run in four puts it near its end, anywhere,
  // or nowhere.
  uint64_t File = 0;
  switch (Choices & 15) {
    case 0: File = LAYOUT_IMAGE_SIZE - BlockSize - SectionDataOffset + 0x40 - Input.U16() % 0x80; break;
    case 1: File = Input.U32() % LAYOUT_IMAGE_SIZE; break;
    case 2: File = BodyLength; break;
    case 3: File = LAYOUT_IMAGE_SIZE - Input.U8() % 0x40; break;
    default: File = Input.U16(); break;
  }
  if (File < BodyLength) {
    R.Snapshot->Write(BodyAt + static_cast<uint32_t>(File),
                      std::span<const uint8_t>(R.File).first(std::min<size_t>(R.File.size(), BodyLength - File)));
  }
  uint64_t BodyAnchors[] = {File, File + SectionTypeOffset, 0, LAYOUT_IMAGE_SIZE - 0x100};
  for (unsigned Patch = 0; Patch < 16 && Input.Left() >= 4; Patch++) {
    uint8_t Target = Input.U8();
    uint64_t Offset = Input.U16();
    std::span<const uint8_t> Bytes = Input.Bytes(Input.U8() % 64);
    uint64_t Bound = (Target & 1) != 0 ? BodyLength : FLASH_IMAGE_SIZE;
    Offset += (Target & 1) != 0 ? BodyAnchors[(Target >> 1) % 4] : R.ImageAnchors[(Target >> 1) % R.ImageAnchors.size()];
    if (Offset >= Bound || Bytes.empty()) continue;
    Bytes = Bytes.first(std::min<uint64_t>(Bytes.size(), Bound - Offset));
    R.Snapshot->Write(((Target & 1) != 0 ? BodyAt : R.Image) + static_cast<uint32_t>(Offset), Bytes);
  }
  R.Snapshot->Seal();
  // The search finds the first name, as a position-by-position scan does.
  const uint32_t Name = FirstName(R.Body());
  Check(FindHeaderBlockFile(R.Body()) == Name, "the search finds the first name", Name);
  Placement Wanted = Expect(R);
  uint32_t DataAt = BodyAt + Wanted.DataOffset;
  uint32_t First = DataAt & ~0xFFFu;
  uint32_t Last = (DataAt + BlockSize + 0xFFF) & ~0xFFFu;
  std::vector<uint8_t> Pages;
  if (Wanted.Placed) {
    Pages = R.M.Memory.Read(First, Last - First);
    R.Snapshot->Open(DataAt, BlockSize);
  }

  EFI_STATUS Status = TransferHeaderBlock(R.Image, BodyAt);

  Check(Status == (Wanted.Placed ? EFI_SUCCESS : EFI_NOT_FOUND), "the block is placed exactly when it may be", Status);
  if (Wanted.Placed) {
    Check(std::memcmp(R.M.Memory.Pointer(DataAt), R.M.Memory.Pointer(R.Image + Wanted.Block), BlockSize) == 0,
          "the section's data is the header block");
    const uint8_t *Now = reinterpret_cast<const uint8_t *>(R.M.Memory.Pointer(First));
    Check(std::memcmp(Now, Pages.data(), DataAt - First) == 0 &&
              std::memcmp(Now + (DataAt + BlockSize - First), Pages.data() + (DataAt + BlockSize - First),
                          Last - DataAt - BlockSize) == 0,
          "nothing around the section's data is written");
  }
  R.Snapshot->Restore();
  return 0;
}
