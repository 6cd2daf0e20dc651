// SPDX-License-Identifier: BSD-2-Clause-Patent
// The lower layer's header.
#pragma once
