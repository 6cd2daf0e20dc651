// SPDX-License-Identifier: BSD-2-Clause-Patent
// The lower layer breaking both rules of the layer check: it includes a
// header of the layer above and one of no layer at all.
#include "Lower.h"

#include "Foreign.h"
#include "Shared.h"
#include "Upper.h"
