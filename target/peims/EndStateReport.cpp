// SPDX-License-Identifier: BSD-2-Clause-Patent
// Dispatched last: reports the end state of the boot on the debug port, one
// record a line, for the runner to compare with the host machine's, then
// ends the QEMU run. The records: the boot mode; every update-state record;
// every capsule HOB; the first image-address HOB; the first component
// table; the CRC-32 of the bytes the first capsule HOB describes; the time
// stamps of the helpers. First it takes the flash controller down, reporting
// its registers as the module left them. With SCENARIO_HOLD_AT_END it
// halts instead of ending QEMU, so that the runner can save guest memory.
#include "Guids.h"
#include "MachineAccess.h"
#include "FlashControllerStandIn.h"
#include "ModuleRecords.h"
#include "TargetScenario.h"

namespace {

// The CRC-32 of zlib (reflected polynomial 0xEDB88320), table built at
// compile time so that it is constant data.
struct CRC_TABLE {
  UINT32 Entry[256];
};

constexpr CRC_TABLE MakeCrcTable() {
  CRC_TABLE Table{};
  for (UINT32 I = 0; I < 256; I++) {
    UINT32 C = I;
    for (UINT32 Bit = 0; Bit < 8; Bit++) C = (C & 1) ? 0xEDB88320 ^ (C >> 1) : C >> 1;
    Table.Entry[I] = C;
  }
  return Table;
}

constexpr CRC_TABLE CrcTable = MakeCrcTable();

UINT32 Crc32(CONST UINT8 *Bytes, UINT32 Length) {
  UINT32 Crc = 0xFFFFFFFF;
  for (UINT32 I = 0; I < Length; I++) Crc = CrcTable.Entry[(Crc ^ Bytes[I]) & 0xFF] ^ (Crc >> 8);
  return ~Crc;
}

VOID Field(UINT64 Value) {
  DebugText(" ");
  DebugHex(Value);
}

// A component name as hex bytes up to its first NUL, so any byte survives.
VOID NameField(CONST CHAR8 *Name) {
  DebugText(" ");
  for (UINT32 I = 0; I < COMPONENT_NAME_LENGTH && Name[I] != 0; I++) {
    UINT8 B = static_cast<UINT8>(Name[I]);
    CHAR8 Digits[3] = {"0123456789abcdef"[B >> 4], "0123456789abcdef"[B & 0xF], 0};
    DebugText(Digits);
  }
  if (Name[0] == 0) DebugText("-");
}

VOID ReportComponents(CONST COMPONENT_TABLE *Table) {
  DebugText("components");
  Field(Table->Count);
  DebugNewLine();
  CONST COMPONENT_ENTRY *Entries = ComponentEntries(Table);
  for (UINT32 I = 0; I < Table->Count; I++) {
    DebugText("component");
    NameField(Entries[I].Name);
    Field(Entries[I].FlashOffset);
    Field(Entries[I].Size);
    Field(Entries[I].Address);
    DebugNewLine();
  }
}

VOID ReportHobs(CONST EFI_PEI_SERVICES **Services) {
  bool Digested = false, Table = false, Image = false;
  for (EFI_HOB_GENERIC_HEADER *Hob = FirstHob(Services); Hob != NULL; Hob = NextHob(Hob)) {
    if (CONST UPDATE_STATE *State = static_cast<CONST UPDATE_STATE *>(GuidHobData(Hob, &UpdateStateHobGuid))) {
      DebugText("update_state");
      UINT32 Values[] = {State->Phase, State->CapsuleImageSize, State->ImageBase, State->HeaderSize};
      for (UINT32 Value : Values) Field(Value);
      DebugNewLine();
    }
    if (CONST UINT64 *Address = static_cast<CONST UINT64 *>(GuidHobData(Hob, &ImageAddressHobGuid))) {
      if (!Image) {
        DebugText("image_address_hob");
        Field(*Address);
        DebugNewLine();
      }
      Image = true;
    }
    if (CONST COMPONENT_TABLE *Components = static_cast<CONST COMPONENT_TABLE *>(GuidHobData(Hob, &ComponentTableHobGuid))) {
      if (!Table) ReportComponents(Components);
      Table = true;
    }
    if (Hob->HobType == EFI_HOB_TYPE_UEFI_CAPSULE) {
      CONST EFI_HOB_UEFI_CAPSULE *Capsule = reinterpret_cast<CONST EFI_HOB_UEFI_CAPSULE *>(Hob);
      DebugText("capsule_hob");
      Field(Capsule->BaseAddress);
      Field(Capsule->Length);
      DebugNewLine();
      if (!Digested && Capsule->BaseAddress + Capsule->Length <= 0x100000000ULL) {
        DebugText("capsule_crc32");
        Field(Crc32(AddressToPointer<CONST UINT8>(static_cast<UINT32>(Capsule->BaseAddress)),
                    static_cast<UINT32>(Capsule->Length)));
        DebugNewLine();
      }
      Digested = true;
    }
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ModuleEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **Services) {
  (VOID) FileHandle;
  DebugText("capsuleprep-target: end state\n");
  TakeDownFlashController(Services);
  EFI_BOOT_MODE Mode = 0;
  (*Services)->GetBootMode(Services, &Mode);
  DebugText("boot_mode");
  Field(Mode);
  DebugNewLine();
  ReportHobs(Services);
  if (CONST TARGET_MARKS *Marks = static_cast<CONST TARGET_MARKS *>(FindGuidHob(Services, &TargetMarksHobGuid))) {
    for (UINT32 I = 0; I < TARGET_MARK_COUNT; I++) {
      DebugText("mark");
      Field(I);
      Field(Marks->Tsc[I]);
      DebugNewLine();
    }
  }
  DebugText("capsuleprep-target: done\n");
  CONST TARGET_SCENARIO *Block = Scenario();
  if (Block != NULL && (Block->Flags & SCENARIO_HOLD_AT_END)) {
    for (;;) __asm__ __volatile__("cli; hlt");
  }
  EndRun();
}
