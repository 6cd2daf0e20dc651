// SPDX-License-Identifier: BSD-2-Clause-Patent
// A GUID read from its registry form (8-4-4-4-12 hex digits).
#pragma once

#include <string>

#include "Uefi.h"

namespace target {

// Throws std::runtime_error on text of another form.
EFI_GUID ParseGuid(const std::string &Text);

}  // namespace target
