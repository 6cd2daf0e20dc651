// SPDX-License-Identifier: BSD-2-Clause-Patent
// Parsing a GUID's registry form.
#include "GuidParse.h"

#include <charconv>
#include <stdexcept>

namespace target {
namespace {

// The hex number of Text[At, At + Digits), every one of them a hex digit.
unsigned HexField(const std::string &Text, size_t At, size_t Digits) {
  unsigned Value = 0;
  const char *End = Text.data() + At + Digits;
  auto [Stop, Error] = std::from_chars(Text.data() + At, End, Value, 16);
  if (Error != std::errc() || Stop != End) throw std::runtime_error("not a GUID in registry form: " + Text);
  return Value;
}

}  // namespace

EFI_GUID ParseGuid(const std::string &Text) {
  // 8-4-4-4-12 hex digits; the last two groups are Data4's eight bytes.
  bool Dashes = Text.size() == 36 && Text[8] == '-' && Text[13] == '-' && Text[18] == '-' && Text[23] == '-';
  if (!Dashes) throw std::runtime_error("not a GUID in registry form: " + Text);
  EFI_GUID G{HexField(Text, 0, 8), static_cast<UINT16>(HexField(Text, 9, 4)),
             static_cast<UINT16>(HexField(Text, 14, 4)), {}};
  const size_t Data4At[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (unsigned I = 0; I < 8; ++I) G.Data4[I] = static_cast<UINT8>(HexField(Text, Data4At[I], 2));
  return G;
}

}  // namespace target
