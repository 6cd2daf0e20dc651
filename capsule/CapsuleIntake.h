// SPDX-License-Identifier: BSD-2-Clause-Patent
// Capsule intake: takes the capsule that the PEI core describes in the first
// capsule HOB. A layout capsule is accepted in place and its component table
// built at once; any other capsule gets the relocation callback registered.
#pragma once

#include "ModuleRecords.h"
#include "PiFirmware.h"

// A check that can stop intake: given the capsule header, an error status
// ends intake with that status.
typedef EFI_STATUS (*CAPSULE_CHECK_HOOK)(CONST EFI_CAPSULE_HEADER *Capsule);

// The build's checks, in order, ended by a null entry. Empty in the shipped
// build.
// A declaration only: the table is defined, constant, in one file.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
extern CONST CAPSULE_CHECK_HOOK CapsuleCheckHooks[];

// Intake with the build's checks. Returns:
// - EFI_NOT_FOUND when the HOB list holds no capsule HOB;
// - EFI_INVALID_PARAMETER for a capsule the module refuses: its HOB's Length
//   cannot hold its header or its range runs past 4 GB (nothing is read
//   then, and the record keeps its sizes), or (for a layout capsule) its sizes do not fit
//   the HOB's Length or leave no room for the combined body; nothing is
//   written to the capsule then;
// - the status of the first check that fails;
// - for a layout capsule, the status of BuildComponentTable;
// - otherwise EFI_SUCCESS.
EFI_STATUS ProcessCapsuleHob(UPDATE_STATE *State);

// The same, with the checks given (a list ended by a null entry).
EFI_STATUS ProcessCapsuleHobWithChecks(UPDATE_STATE *State, CONST CAPSULE_CHECK_HOOK *Checks);
