// SPDX-License-Identifier: BSD-2-Clause-Patent
// Not part of the module: an object that the module-object check must reject,
// because it carries writable static data (initialised, zeroed, and in a
// section of its own).
#include "Base.h"

UINT32 Counter = 1;
UINT32 ZeroedCounter;
__attribute__((section(".scratch"))) UINT32 ScratchCounter = 2;

UINT32 NextCount() { return ++Counter + ++ZeroedCounter + ++ScratchCounter; }
