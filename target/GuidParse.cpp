// SPDX-License-Identifier: BSD-2-Clause-Patent
// Parsing a GUID's registry form.
#include "GuidParse.h"

#include <cstdio>
#include <stdexcept>

namespace target {

EFI_GUID ParseGuid(const std::string &Text) {
  unsigned P[11];
  int Used = 0;
  if (Text.size() != 36 ||
      std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%n", &P[0], &P[1], &P[2], &P[3], &P[4], &P[5],
                  &P[6], &P[7], &P[8], &P[9], &P[10], &Used) != 11 ||
      Used != 36)
    throw std::runtime_error("not a GUID in registry form: " + Text);
  EFI_GUID G{P[0], static_cast<UINT16>(P[1]), static_cast<UINT16>(P[2]), {}};
  for (unsigned I = 0; I < 8; ++I) G.Data4[I] = static_cast<UINT8>(P[3 + I]);
  return G;
}

}  // namespace target
