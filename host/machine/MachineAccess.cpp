// SPDX-License-Identifier: BSD-2-Clause-Patent
// The host's side of the machine seam: the module's port, register, IDT and
// address calls land on the machine that runs on this thread.
#include "MachineAccess.h"

#include "Machine.h"

UINT8 IoRead8(UINT16 Port) { return host::Machine::Current().IoRead8(Port); }

VOID IoWrite8(UINT16 Port, UINT8 Value) { host::Machine::Current().IoWrite8(Port, Value); }

UINT16 MmioRead16(UINT32 Address) { return static_cast<UINT16>(host::Machine::Current().MmioRead(Address, 2)); }

UINT32 MmioRead32(UINT32 Address) { return host::Machine::Current().MmioRead(Address, 4); }

VOID MmioWrite16(UINT32 Address, UINT16 Value) { host::Machine::Current().MmioWrite(Address, 2, Value); }

VOID MmioWrite32(UINT32 Address, UINT32 Value) { host::Machine::Current().MmioWrite(Address, 4, Value); }

UINT32 ReadIdtrBase() { return host::Machine::Current().Core.IdtBase(); }

VOID *PhysicalAddressToPointer(UINT32 Address) { return host::Machine::Current().Memory.Pointer(Address); }

UINT32 PointerToAddress(CONST VOID *Pointer) { return host::Machine::Current().Memory.AddressOf(Pointer); }
