// SPDX-License-Identifier: BSD-2-Clause-Patent
// The seam between the module and the machine: the only way the module
// reaches I/O ports, memory-mapped registers, the IDT register and physical
// memory. arch/ia32 implements it for the board (inline assembly, identity
// addresses); host/ implements it over the simulated machine. The choice is
// made at link time.
#pragma once

#include "Base.h"

UINT8 IoRead8(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);

UINT16 MmioRead16(UINT32 Address);
UINT32 MmioRead32(UINT32 Address);
VOID MmioWrite16(UINT32 Address, UINT16 Value);
VOID MmioWrite32(UINT32 Address, UINT32 Value);

// The 32-bit linear base of the IDT, as SIDT stores it.
UINT32 ReadIdtrBase();

// The byte at a 32-bit physical address, and the physical address of a byte
// in physical memory.
VOID *PhysicalAddressToPointer(UINT32 Address);
UINT32 PointerToAddress(CONST VOID *Pointer);

template <typename T>
inline T *AddressToPointer(UINT32 Address) {
  return static_cast<T *>(PhysicalAddressToPointer(Address));
}
