// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SPI flash controller that the module reads at 0xE006A000, stood up in
// QEMU's q35 machine for the module's run. QEMU has no such controller, so
// a function with plain memory behind a 32-bit BAR stands in: the
// secondary VGA adapter that the runner places at bus 0, device 13,
// function 2 (its BAR0 is 16 MB of video RAM: what is written there reads
// back while memory decoding is on). OVMF puts the PCI Express
// configuration window (the MCH's PCIEXBAR) at 0xB0000000; moved to
// 0xE0000000, bus 0 device 13 function 2's configuration space lies at
// 0xE006A000, where the module looks for it, and every access the module
// makes is a real configuration cycle of that function.
#pragma once

#include "TargetScenario.h"

// Moves the configuration window to 0xE0000000 (saving where OVMF had it in
// a HOB), places BAR0, writes the scenario's BIOS region register value at
// BAR0 + 0x58 and leaves the command register as the scenario says.
VOID StandUpFlashController(CONST EFI_PEI_SERVICES **Services, CONST TARGET_SCENARIO *Block);

// Reports the controller's command and status registers as the module left
// them, and what a read at BAR0 + 0x58 returns with memory decoding off,
// then puts the configuration window back. Nothing when it was not moved.
VOID TakeDownFlashController(CONST EFI_PEI_SERVICES **Services);
