// SPDX-License-Identifier: BSD-2-Clause-Patent
// The update-state record: the module's state that outlives a call, kept in
// the GUID HOB UpdateStateHobGuid. Every reader and writer takes the first
// such record in the HOB list.
#pragma once

#include "ModuleRecords.h"

// The first record, or null when the HOB list holds none; a record HOB too
// short to hold one is passed over.
UPDATE_STATE *GetUpdateState();

// Creates a new record, cleared, at Phase 0; null when the HOB cannot be
// created.
UPDATE_STATE *CreateUpdateState();
