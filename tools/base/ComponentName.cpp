// SPDX-License-Identifier: BSD-2-Clause-Patent
// Rendering of component names.
#include "ComponentName.h"

#include <cstdio>
#include <cstring>

namespace capsuleprep {
namespace {

std::string_view Stored(const NameBytes &Name) { return {Name.data(), strnlen(Name.data(), Name.size())}; }

}  // namespace

std::string NameForTerminal(const NameBytes &Name) {
  std::string Text;
  for (char C : Stored(Name)) {
    auto Byte = static_cast<unsigned char>(C);
    if (Byte >= 0x20 && Byte < 0x7F && Byte != '\\') {
      Text += C;
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\x%02X", Byte);
      Text += Escape;
    }
  }
  return Text;
}

std::string NameForJson(const NameBytes &Name) {
  std::string Text;
  for (char C : Stored(Name)) {
    auto Byte = static_cast<unsigned char>(C);
    if (Byte < 0x80) {
      Text += C;
    } else {
      Text += static_cast<char>(0xC0 | Byte >> 6);
      Text += static_cast<char>(0x80 | (Byte & 0x3F));
    }
  }
  return Text;
}

bool NameIs(const NameBytes &Name, const std::string &Text) { return Stored(Name) == Text; }

}  // namespace capsuleprep
