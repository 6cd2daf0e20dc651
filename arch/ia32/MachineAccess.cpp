// SPDX-License-Identifier: BSD-2-Clause-Patent
// The board's side of the machine seam: port I/O and SIDT in inline assembly,
// volatile register accesses, and identity between physical addresses and
// pointers (PEI runs with paging off or identity-mapped).
#include "MachineAccess.h"

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID IoWrite8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }

UINT16 MmioRead16(UINT32 Address) { return *reinterpret_cast<volatile UINT16 *>(static_cast<UINTN>(Address)); }

UINT32 MmioRead32(UINT32 Address) { return *reinterpret_cast<volatile UINT32 *>(static_cast<UINTN>(Address)); }

VOID MmioWrite16(UINT32 Address, UINT16 Value) {
  *reinterpret_cast<volatile UINT16 *>(static_cast<UINTN>(Address)) = Value;
}

VOID MmioWrite32(UINT32 Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32 *>(static_cast<UINTN>(Address)) = Value;
}

UINT32 ReadIdtrBase() {
#pragma pack(push, 1)
  struct {
    UINT16 Limit;
    UINT32 Base;
  } Idtr;
#pragma pack(pop)
  __asm__ __volatile__("sidt %0" : "=m"(Idtr));
  return Idtr.Base;
}

VOID *PhysicalAddressToPointer(UINT32 Address) { return reinterpret_cast<VOID *>(static_cast<UINTN>(Address)); }

UINT32 PointerToAddress(CONST VOID *Pointer) { return static_cast<UINT32>(reinterpret_cast<UINTN>(Pointer)); }
