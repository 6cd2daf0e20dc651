// SPDX-License-Identifier: BSD-2-Clause-Patent
// The services the helper PEIMs share: scenario block, TSC, HOBs, marks,
// debug port and the end of the run.
#include "TargetScenario.h"

#include "MachineAccess.h"

namespace {

constexpr UINT16 DebugPort = 0x402;
constexpr UINT16 DebugExitPort = 0xF4;
constexpr UINT8 DebugExitValue = 0x10;

bool SameGuid(CONST EFI_GUID &A, CONST EFI_GUID &B) {
  CONST UINT8 *X = reinterpret_cast<CONST UINT8 *>(&A);
  CONST UINT8 *Y = reinterpret_cast<CONST UINT8 *>(&B);
  for (UINT32 I = 0; I < sizeof(EFI_GUID); I++) {
    if (X[I] != Y[I]) return false;
  }
  return true;
}

}  // namespace

CONST TARGET_SCENARIO *Scenario() {
  CONST TARGET_SCENARIO *Block = AddressToPointer<CONST TARGET_SCENARIO>(TARGET_SCENARIO_ADDRESS);
  return Block->Signature == TARGET_SCENARIO_SIGNATURE ? Block : NULL;
}

UINT64 ReadTsc() {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<UINT64>(High) << 32) | Low;
}

EFI_HOB_GENERIC_HEADER *FirstHob(CONST EFI_PEI_SERVICES **Services) {
  VOID *List = NULL;
  if (EFI_ERROR((*Services)->GetHobList(Services, &List)) || List == NULL) return NULL;
  EFI_HOB_GENERIC_HEADER *Hob = static_cast<EFI_HOB_GENERIC_HEADER *>(List);
  return Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST ? NULL : Hob;
}

EFI_HOB_GENERIC_HEADER *NextHob(EFI_HOB_GENERIC_HEADER *Hob) {
  if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) return NULL;
  Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<UINT8 *>(Hob) + Hob->HobLength);
  return Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST ? NULL : Hob;
}

VOID *GuidHobData(EFI_HOB_GENERIC_HEADER *Hob, CONST EFI_GUID *Guid) {
  EFI_HOB_GUID_TYPE *GuidHob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Hob);
  if (Hob->HobType != EFI_HOB_TYPE_GUID_EXTENSION || !SameGuid(GuidHob->Name, *Guid)) return NULL;
  return GuidHob + 1;
}

VOID *FindGuidHob(CONST EFI_PEI_SERVICES **Services, CONST EFI_GUID *Guid) {
  for (EFI_HOB_GENERIC_HEADER *Hob = FirstHob(Services); Hob != NULL; Hob = NextHob(Hob)) {
    VOID *Data = GuidHobData(Hob, Guid);
    if (Data != NULL) return Data;
  }
  return NULL;
}

VOID *CreateHob(CONST EFI_PEI_SERVICES **Services, UINT16 Type, UINT16 Length) {
  VOID *Hob = NULL;
  return EFI_ERROR((*Services)->CreateHob(Services, Type, Length, &Hob)) ? NULL : Hob;
}

VOID *CreateGuidHob(CONST EFI_PEI_SERVICES **Services, CONST EFI_GUID *Guid, UINT16 DataLength) {
  EFI_HOB_GUID_TYPE *Hob = static_cast<EFI_HOB_GUID_TYPE *>(
      CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + DataLength)));
  if (Hob == NULL) return NULL;
  Hob->Name = *Guid;
  UINT8 *Data = reinterpret_cast<UINT8 *>(Hob + 1);
  for (UINT16 I = 0; I < DataLength; I++) Data[I] = 0;
  return Data;
}

VOID SetMark(CONST EFI_PEI_SERVICES **Services, TARGET_MARK Mark) {
  UINT64 Now = ReadTsc();
  TARGET_MARKS *Marks = static_cast<TARGET_MARKS *>(FindGuidHob(Services, &TargetMarksHobGuid));
  if (Marks != NULL) Marks->Tsc[Mark] = Now;
}

VOID DebugText(CONST CHAR8 *Text) {
  for (; *Text != 0; Text++) IoWrite8(DebugPort, static_cast<UINT8>(*Text));
}

VOID DebugHex(UINT64 Value) {
  CHAR8 Digits[19];
  UINT32 At = sizeof(Digits) - 1;
  Digits[At] = 0;
  do {
    Digits[--At] = "0123456789abcdef"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  Digits[--At] = 'x';
  Digits[--At] = '0';
  DebugText(&Digits[At]);
}

VOID DebugNewLine() { DebugText("\n"); }

VOID EndRun() {
  IoWrite8(DebugExitPort, DebugExitValue);
  for (;;) __asm__ __volatile__("cli; hlt");
}

namespace {

constexpr UINT16 PciAddressPort = 0xCF8;
constexpr UINT16 PciDataPort = 0xCFC;

UINT32 PciAddress(UINT8 Device, UINT8 Function, UINT8 Offset) {
  return 0x80000000u | (static_cast<UINT32>(Device) << 11) | (static_cast<UINT32>(Function) << 8) | (Offset & 0xFCu);
}

VOID OutDword(UINT16 Port, UINT32 Value) { __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }

UINT32 InDword(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

}  // namespace

UINT32 PciRead32(UINT8 Device, UINT8 Function, UINT8 Offset) {
  OutDword(PciAddressPort, PciAddress(Device, Function, Offset));
  return InDword(PciDataPort);
}

VOID PciWrite32(UINT8 Device, UINT8 Function, UINT8 Offset, UINT32 Value) {
  OutDword(PciAddressPort, PciAddress(Device, Function, Offset));
  OutDword(PciDataPort, Value);
}
