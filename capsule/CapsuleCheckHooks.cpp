// SPDX-License-Identifier: BSD-2-Clause-Patent
// The build-time list of capsule checks. This build carries none; intake
// walks the list all the same.
#include "CapsuleIntake.h"

CONST CAPSULE_CHECK_HOOK CapsuleCheckHooks[] = {NULL};
