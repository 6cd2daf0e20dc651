// SPDX-License-Identifier: BSD-2-Clause-Patent
// GUIDs as firmware engineers write them: the registry form
// 8-4-4-4-12 in upper-case hex, without braces.
#pragma once

#include <string>

#include "Uefi.h"

namespace capsuleprep {

// "05CA5023-9451-4D88-B86F-53EC2655E01D"
std::string GuidText(const EFI_GUID &Guid);

}  // namespace capsuleprep
