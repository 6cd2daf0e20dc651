// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_STATUS values by their UEFI names, for the human report, and as the
// 32-bit code that the IA-32 module returns, for the JSON report.
#pragma once

#include <cstdint>
#include <string>

#include "Uefi.h"

namespace capsuleprep {

// "EFI_SUCCESS", "EFI_OUT_OF_RESOURCES", ...; other values in hex.
std::string StatusName(EFI_STATUS Status);

// The status as the IA-32 build returns it, where EFI_STATUS is 32 bits
// wide: the error bit moves from bit 63 of the host's status to bit 31, so
// EFI_NOT_FOUND is 0x8000000E.
uint32_t StatusCode32(EFI_STATUS Status);

}  // namespace capsuleprep
