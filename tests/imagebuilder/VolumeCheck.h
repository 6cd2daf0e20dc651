// SPDX-License-Identifier: BSD-2-Clause-Patent
// Holds what UEFIExtract found against the image builder's map: every volume
// and every FFS file the builder placed is reported at its offset with its
// size and GUID, nothing else is reported as a file, every checksum verdict
// reads "valid", and the tool printed no message beyond the benign ones.
#pragma once

#include <string>
#include <vector>

#include "ImageMap.h"
#include "UefiExtract.h"

// The disagreements, one line each; empty when there are none.
std::vector<std::string> CheckVolumes(const uefiextract::Result &Found,
                                      const std::vector<imagebuilder::PlacedVolume> &Volumes);
