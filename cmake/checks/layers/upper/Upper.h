// SPDX-License-Identifier: BSD-2-Clause-Patent
// The upper layer: it may include the lower layer and the shared headers.
#pragma once

#include "Lower.h"
#include "Shared.h"
