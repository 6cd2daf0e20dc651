// SPDX-License-Identifier: BSD-2-Clause-Patent
// A shared record header, which every layer may include.
#pragma once
