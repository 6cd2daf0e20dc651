// SPDX-License-Identifier: BSD-2-Clause-Patent
// Not part of the module: an object that the module-object check must reject,
// because it needs a function that no module object defines.
#include "Base.h"

UINT32 ReadForeignCounter(UINT32 Index);

UINT32 ReadFirstForeignCounter() { return ReadForeignCounter(0) + 1; }
