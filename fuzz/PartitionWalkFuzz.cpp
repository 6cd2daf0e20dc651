// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer harness: the partition walk and the component table. The
// sample flash image lies read-only in memory on a machine built once; each
// run patches it around the tables, directories and entries the builder
// placed, chooses the platform's layout and BIOS region register, builds
// the component table, checks what must hold and puts the machine back.
//
// Input: one byte of choices (bit 0: FixedLayout; bit 1: the BIOS region
// register from the next four bytes; bits 2-3: the first boot partition at
// the image, at the image plus the BIOS region base, or at the image plus
// the next four bytes), then patches {anchor u8, delta u16, length u8, bytes}.
//
// Checks: the image is never written (its pages are read-only) and nothing
// is written past the end HOB; the HOB list stays well formed; a success
// appends exactly the table's GUID HOB, sized for Count entries, every one
// of them filled, sorted by flash offset when it names "ExtOBB"; a failure
// is EFI_OUT_OF_RESOURCES, appends nothing and leaves *Table alone; the
// flash controller's command register is left as it was. And the answer is
// the plain reference's (tests/reference): the status, and the table entry
// by entry, in its order.
#include <cstdio>
#include <cstring>
#include <memory>

#include "BiosRegion.h"
#include "ComponentNames.h"
#include "ComponentTable.h"
#include "FuzzSupport.h"
#include "Guids.h"
#include "PartitionWalk.h"
#include "PiHob.h"
#include "reference/ConversionReference.h"

namespace {

using namespace fuzzsupport;

// What the free end of the HOB area holds before every run: an entry of the
// table that nobody filled still reads as this.
constexpr uint8_t Unwritten = 0xA5;

struct Rig {
  host::Machine M;
  uint32_t Image = 0;
  std::unique_ptr<host::MachineSnapshot> Snapshot;

  Rig() {
    M.Core.InstallMemory();
    Image = M.Core.PlaceBuffer(DefaultSample().Image.Bytes);
    uint32_t Free = M.Core.Phit().EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
    uint32_t AreaEnd = M.Core.Config().HobAreaBase + M.Core.Config().HobAreaSize;
    std::memset(M.Memory.Pointer(Free), Unwritten, AreaEnd - Free);
    Snapshot = std::make_unique<host::MachineSnapshot>(M);
    Snapshot->Keep(Image, FLASH_IMAGE_SIZE, true);
  }
};

Rig &TheRig() {
  static Rig *Value = new Rig;
  return *Value;
}

bool EntryUnwritten(const COMPONENT_ENTRY &Entry) {
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&Entry);
  for (size_t Index = 0; Index < sizeof(Entry); Index++) {
    if (Bytes[Index] != Unwritten) return false;
  }
  return true;
}

void CheckTable(Rig &R, const COMPONENT_TABLE *Table, std::span<const uint32_t> NewHobs) {
  Check(NewHobs.size() == 1, "a table built appends exactly one HOB", NewHobs.size());
  const auto *Hob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(R.M.Memory.Pointer(NewHobs[0]));
  Check(Hob->Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
            std::memcmp(&Hob->Name, &ComponentTableHobGuid, sizeof(EFI_GUID)) == 0,
        "the HOB appended is the component table's");
  Check(reinterpret_cast<const void *>(Hob + 1) == Table, "the table returned is the HOB's data");
  Check(Table->Count <= MAX_COMPONENT_ENTRIES, "the table's count is within the HOB limit", Table->Count);
  uint32_t Wanted = (sizeof(EFI_HOB_GUID_TYPE) + sizeof(COMPONENT_TABLE) + Table->Count * sizeof(COMPONENT_ENTRY) + 7) & ~7u;
  Check(Hob->Header.HobLength == Wanted, "the table's HOB holds exactly Count entries", Hob->Header.HobLength);
  const COMPONENT_ENTRY *Entries = ComponentEntries(Table);
  bool Extended = false;
  for (uint32_t Index = 0; Index < Table->Count; Index++) {
    Check(!EntryUnwritten(Entries[Index]), "every entry the count names is filled", Index);
    Extended = Extended || CompareNames(Entries[Index].Name, "ExtOBB") == 0;
  }
  for (uint32_t Index = 1; Extended && Index < Table->Count; Index++) {
    Check(Entries[Index - 1].FlashOffset <= Entries[Index].FlashOffset, "a table naming ExtOBB is sorted", Index);
  }
}

// Whether the table would hold more than 255 entries, counted as the build
// counts them.
bool TooLarge(uint32_t Image, uint32_t ImageBase, BOOLEAN FixedLayout) {
  uint32_t Second = FixedLayout ? FIXED_SECOND_BOOT_PARTITION : GetBootPartitionOffset();
  uint64_t Count = uint64_t{CountComponents(Image, ImageBase)} + CountComponents(Image, ImageBase + Second);
  return Count > 255;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Rig &R = TheRig();
  InputReader Input(Data, Size);
  uint8_t Choices = Input.U8();
  uint32_t Register = (Choices & 2) != 0 ? Input.U32() : DefaultSample().Description.BiosRegionRegister;
  uint32_t Shift = (Choices & 0xC) == 0xC ? Input.U32() : 0;
  ApplyPatches(Input, DefaultSample().Anchors, FLASH_IMAGE_SIZE,
               [&](uint32_t Offset, std::span<const uint8_t> Bytes) { R.Snapshot->Write(R.Image + Offset, Bytes); });
  R.Snapshot->Seal();
  R.M.Spi.BiosRegion = Register;
  uint16_t Command = R.M.Spi.Command;
  uint16_t Status = R.M.Spi.Status;

  BOOLEAN FixedLayout = (Choices & 1) != 0 ? TRUE : FALSE;
  uint32_t ImageBase = R.Image;
  if ((Choices & 0xC) == 0x4) {
    ImageBase += GetBiosRegionBase();
  } else if ((Choices & 0xC) == 0xC) {
    ImageBase += Shift;
  }
  if ((Choices & 0x10) == 0 && TooLarge(R.Image, ImageBase, FixedLayout)) {
    R.Snapshot->Restore();
    return -1;
  }
  COMPONENT_TABLE Sentinel{};
  COMPONENT_TABLE *Table = &Sentinel;
  EFI_STATUS Result = BuildComponentTable(R.Image, ImageBase, FixedLayout, &Table);

  CheckHobAreaTail(*R.Snapshot);
  std::vector<uint32_t> NewHobs = CheckHobChain(R.M, R.Snapshot->HobEnd(), "the HOBs appended are well formed");
  Check(R.M.Spi.Command == Command && R.M.Spi.Status == Status, "the controller's command register is restored");
  const reference::ImageView Image{{reinterpret_cast<const uint8_t *>(R.M.Memory.Pointer(R.Image)), FLASH_IMAGE_SIZE},
                                   R.Image};
  std::optional<std::vector<COMPONENT_ENTRY>> Expected =
      reference::ComponentTable(Image, ImageBase, FixedLayout, Register);
  Check(Expected.has_value() == (Result == EFI_SUCCESS), "the table is built when the reference builds it", Result);
  if (Result == EFI_SUCCESS) {
    CheckTable(R, Table, NewHobs);
    std::string Difference = reference::TableDifference(*Expected, ComponentEntries(Table), Table->Count);
    if (!Difference.empty()) std::fprintf(stderr, "%s\n", Difference.c_str());
    Check(Difference.empty(), "the component table is the reference's");
  } else {
    Check(Result == EFI_OUT_OF_RESOURCES, "a failing build says EFI_OUT_OF_RESOURCES", Result);
    Check(NewHobs.empty(), "a failing build appends no HOB", NewHobs.size());
    Check(Table == &Sentinel, "a failing build leaves *Table alone");
  }
  R.Snapshot->Restore();
  return 0;
}
