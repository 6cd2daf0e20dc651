// SPDX-License-Identifier: BSD-2-Clause-Patent
// Finding and creating the update-state record.
#include "UpdateState.h"

#include "Guids.h"
#include "HobLib.h"
#include "MemoryBytes.h"

UPDATE_STATE *GetUpdateState() {
  return static_cast<UPDATE_STATE *>(GetGuidHobData(&UpdateStateHobGuid, sizeof(UPDATE_STATE)));
}

UPDATE_STATE *CreateUpdateState() {
  UPDATE_STATE *State = static_cast<UPDATE_STATE *>(BuildGuidHob(&UpdateStateHobGuid, sizeof(UPDATE_STATE)));
  if (State == NULL) {
    return NULL;
  }
  // Cleared, so that no field holds an address that nothing recorded.
  ZeroBytes(State, sizeof(*State));
  State->Phase = UPDATE_PHASE_CREATED;
  return State;
}
