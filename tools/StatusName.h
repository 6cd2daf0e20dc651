// EFI_STATUS values by their UEFI names, for the human report.
#pragma once

#include <string>

#include "Uefi.h"

namespace capsuleprep {

// "EFI_SUCCESS", "EFI_OUT_OF_RESOURCES", ...; other values in hex.
std::string StatusName(EFI_STATUS Status);

}  // namespace capsuleprep
