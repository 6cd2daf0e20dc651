// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer harness: the layout image assembly and the check that runs the
// same walk without copies. On a machine built once lie the sample flash
// image (read-only), the sample's ROM area records in a read-only buffer
// that ends against a guard page, and the 0x680000-byte layout image with
// inaccessible pages on both sides. Each run patches the records, the
// component table (a copy of the sample's, exactly as long as its count)
// and the image, then checks and assembles.
//
// Input: one byte of choices (bit 0: the records read in place from the ROM
// layout file in the image instead of the buffer; bit 1: the table cut to
// the next byte's count), a record count u8, a count of record patches
// {record u8, offset u8, length u8, bytes}, a count of table patches
// {entry u8, field u8, value u32}, then image patches {anchor u8, delta u16,
// length u8, bytes}.
//
// Checks: the check pass writes nothing (it is given no layout image, so a
// write would fault) and returns what the assembly returns; the statuses are
// those the assembly names; nothing is written outside the layout image
// (guard pages), nor to the image, the records (read-only) or the table.
// And the answer is the plain reference's (tests/reference): the status, and
// the layout image holding exactly the copies the reference makes, over what
// it held before.
#include <algorithm>
#include <cstring>
#include <memory>

#include "ComponentTable.h"
#include "FuzzSupport.h"
#include "Guids.h"
#include "ImageMap.h"
#include "LayoutImage.h"
#include "RomLayout.h"
#include "reference/ConversionReference.h"

namespace {

using namespace fuzzsupport;

constexpr uint32_t RecordCapacity = 64;
constexpr uint32_t RecordsPage = 0x30000000;
constexpr uint32_t LayoutAt = 0x40000000;

struct Rig {
  host::Machine M;
  uint32_t Image = 0;
  uint32_t RecordsEnd = 0;
  uint32_t ImageRecords = 0;   // the ROM layout file's records in the image
  uint32_t ImageRecordCount = 0;
  std::vector<uint8_t> Table;  // COMPONENT_TABLE and its entries
  std::unique_ptr<host::MachineSnapshot> Snapshot;
  std::vector<uint8_t> Expected = std::vector<uint8_t>(LAYOUT_IMAGE_SIZE);  // what the layout image should hold

  Rig() {
    const ib::ImageMap &Map = DefaultSample().Image.Map;
    Image = M.Core.PlaceBuffer(DefaultSample().Image.Bytes);
    ImageRecords = Image + *Map.FileOffset(RomLayoutFileGuid) + ROM_LAYOUT_RECORDS_OFFSET;
    ROM_LAYOUT_HEADER Header;
    std::memcpy(&Header, M.Memory.Pointer(ImageRecords - sizeof(Header)), sizeof(Header));
    ImageRecordCount = Header.EntryCount;
    // The records buffer: the sample's records repeated, ending at a page end.
    std::vector<uint8_t> Records(RecordCapacity * sizeof(ROM_AREA));
    for (uint32_t Index = 0; Index < RecordCapacity; Index++) {
      std::memcpy(&Records[Index * sizeof(ROM_AREA)],
                  M.Memory.Pointer(ImageRecords + (Index % ImageRecordCount) * sizeof(ROM_AREA)), sizeof(ROM_AREA));
    }
    uint32_t RecordsAt = RecordsPage + 0x1000 - static_cast<uint32_t>(Records.size());
    M.Core.PlaceBuffer(Records, RecordsAt);
    RecordsEnd = RecordsPage + 0x1000;
    M.Core.PlaceBuffer(LAYOUT_IMAGE_SIZE, LayoutAt);
    std::memcpy(Expected.data(), M.Memory.Pointer(LayoutAt), LAYOUT_IMAGE_SIZE);
    // The sample's table, as the conversion builds it with the platform
    // flashing the whole part: the boot partitions placed by the BIOS
    // region (the controller's register reads as the sample's).
    M.Spi.BiosRegion = DefaultSample().Description.BiosRegionRegister;
    COMPONENT_TABLE *Built = nullptr;
    if (BuildComponentTable(Image, Image + Map.BootPartitions[0], FALSE, &Built) != EFI_SUCCESS || Built->Count == 0) {
      Fail("the sample has a component table");
    }
    const auto *Bytes = reinterpret_cast<const uint8_t *>(Built);
    Table.assign(Bytes, Bytes + sizeof(COMPONENT_TABLE) + Built->Count * sizeof(COMPONENT_ENTRY));
    M.Core.ClearCalls();
    Snapshot = std::make_unique<host::MachineSnapshot>(M);
    Snapshot->Keep(Image, FLASH_IMAGE_SIZE, true);
    Snapshot->Keep(RecordsAt, Records.size(), true);
  }
};

Rig &TheRig() {
  static Rig *Value = new Rig;
  return *Value;
}

// A table patch: one field of one entry, or its name taken from another
// entry or from the names the assembly looks for.
void PatchTable(std::vector<uint8_t> &Table, InputReader &Input) {
  uint32_t Count = 0;
  std::memcpy(&Count, Table.data(), 4);
  uint8_t Entry = Input.U8();
  uint8_t Field = Input.U8();
  uint32_t Value = Input.U32();
  if (Count == 0) return;
  auto *Entries = reinterpret_cast<COMPONENT_ENTRY *>(Table.data() + sizeof(COMPONENT_TABLE));
  COMPONENT_ENTRY &Target = Entries[Entry % Count];
  static const char *const Names[] = {"IBB", "IBBL", "IBBR", "OBB", "ExtOBB", "NvStorage", "FSPS", "FVROMHOLE"};
  switch (Field % 6) {
    case 0: Target.FlashOffset = Value; break;
    case 1: Target.Size = Value; break;
    case 2: Target.FlashOffset = FLASH_IMAGE_SIZE - (Value & 0xFFFF); break;
    case 3: Target.Size = Target.Size + static_cast<int16_t>(Value); break;
    case 4: std::memcpy(Target.Name, Entries[Value % Count].Name, COMPONENT_NAME_LENGTH); break;
    default:
      std::memset(Target.Name, 0, COMPONENT_NAME_LENGTH);
      std::memcpy(Target.Name, Names[Value % 8], std::strlen(Names[Value % 8]));
      break;
  }
}

// The reference's assembly of the same records, applied to the layout
// image as it was before the run (which R.Expected follows from run to run:
// nothing puts the layout image back), gives the layout image the module
// left, every byte of it.
void CheckWithReference(Rig &R, const std::vector<uint8_t> &TableBytes, uint32_t Areas, uint32_t Count,
                        EFI_STATUS Assembled) {
  const reference::ImageView Image{{reinterpret_cast<const uint8_t *>(R.M.Memory.Pointer(R.Image)), FLASH_IMAGE_SIZE},
                                   R.Image};
  uint32_t Entries = 0;
  std::memcpy(&Entries, TableBytes.data(), 4);
  const auto *TableEntries = reinterpret_cast<const COMPONENT_ENTRY *>(TableBytes.data() + sizeof(COMPONENT_TABLE));
  const std::vector<COMPONENT_ENTRY> Table(TableEntries, TableEntries + Entries);
  const auto *Read = reinterpret_cast<const ROM_AREA *>(R.M.Memory.Pointer(Areas));
  const std::vector<ROM_AREA> Records(Read, Read + Count);
  reference::Assembly Expected = reference::AssembleLayout(Image, Table, Records);
  Check(Assembled == Expected.Status, "the status is the reference's", Assembled);
  std::vector<uint8_t> &Layout = R.Expected;
  for (const reference::Copy &C : Expected.Made) {
    std::memmove(Layout.data() + C.Offset, Image.Bytes.data() + (C.Source - R.Image), C.Length);
  }
  const auto *Got = reinterpret_cast<const uint8_t *>(R.M.Memory.Pointer(LayoutAt));
  if (!reference::SameBytes(Layout, {Got, LAYOUT_IMAGE_SIZE})) {
    Fail("the layout image holds the reference's copies", std::mismatch(Layout.begin(), Layout.end(), Got).first - Layout.begin());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Rig &R = TheRig();
  InputReader Input(Data, Size);
  uint8_t Choices = Input.U8();
  // Exactly as long as its count, so that AddressSanitizer sees a read
  // past the last entry.
  uint32_t Entries = 0;
  std::memcpy(&Entries, R.Table.data(), 4);
  if ((Choices & 2) != 0) Entries = Input.U8() % (Entries + 1);
  std::vector<uint8_t> Table(R.Table.begin(), R.Table.begin() + sizeof(COMPONENT_TABLE) + Entries * sizeof(COMPONENT_ENTRY));
  std::memcpy(Table.data(), &Entries, 4);
  uint32_t Count = Input.U8();
  uint32_t Areas = 0;
  if ((Choices & 1) != 0) {
    Count = std::min(Count, R.ImageRecordCount);
    Areas = R.ImageRecords;
  } else {
    Count %= RecordCapacity + 1;
    Areas = R.RecordsEnd - Count * static_cast<uint32_t>(sizeof(ROM_AREA));
  }
  for (unsigned Patches = Input.U8() % 8; Patches > 0; Patches--) {
    uint32_t Record = Input.U8() % RecordCapacity;
    uint32_t Offset = Input.U8() % sizeof(ROM_AREA);
    std::span<const uint8_t> Bytes = Input.Bytes(Input.U8() % 16);
    uint32_t At = R.RecordsEnd - (Record + 1) * static_cast<uint32_t>(sizeof(ROM_AREA)) + Offset;
    R.Snapshot->Write(At, Bytes.first(std::min<size_t>(Bytes.size(), R.RecordsEnd - At)));
  }
  for (unsigned Patches = Input.U8() % 8; Patches > 0; Patches--) PatchTable(Table, Input);
  ApplyPatches(Input, DefaultSample().Anchors, FLASH_IMAGE_SIZE,
               [&](uint32_t Offset, std::span<const uint8_t> Bytes) { R.Snapshot->Write(R.Image + Offset, Bytes); });
  R.Snapshot->Seal();
  const std::vector<uint8_t> TableBefore = Table;
  const auto *TablePointer = reinterpret_cast<const COMPONENT_TABLE *>(Table.data());

  EFI_STATUS Checked = CheckLayoutImage(R.Image, TablePointer, Areas, Count);
  EFI_STATUS Assembled = AssembleLayoutImage(R.Image, TablePointer, Areas, Count, LayoutAt);

  Check(Assembled == EFI_SUCCESS || Assembled == EFI_NOT_FOUND || Assembled == EFI_ACCESS_DENIED,
        "the assembly answers one of its statuses", Assembled);
  Check(Checked == Assembled, "the check answers what the assembly answers", Checked);
  Check(Table == TableBefore, "the component table is never written");
  CheckWithReference(R, Table, Areas, Count, Assembled);
  R.Snapshot->Restore();
  return 0;
}
