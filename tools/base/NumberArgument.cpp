// SPDX-License-Identifier: BSD-2-Clause-Patent
// Parsing of numeric arguments.
#include "NumberArgument.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <string>

namespace capsuleprep {

std::optional<uint32_t> ParseU32(std::string_view Text) {
  int Base = 10;
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Text.remove_prefix(2);
    Base = 16;
  }
  // from_chars takes no sign or prefix of its own, so "-1", "+1" and
  // "0x0x1" fail here.
  uint32_t Value = 0;
  const char *End = Text.data() + Text.size();
  auto [Stop, Error] = std::from_chars(Text.data(), End, Value, Base);
  if (Text.empty() || Error != std::errc() || Stop != End) {
    return std::nullopt;
  }
  return Value;
}

CLI::Validator U32Argument() {
  return CLI::Validator(
      [](const std::string &Text) -> std::string {
        if (ParseU32(Text)) return {};
        return "'" + Text + "' is not a 32-bit number (0x-prefixed hex or decimal)";
      },
      "");
}

}  // namespace capsuleprep
