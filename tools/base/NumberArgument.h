// SPDX-License-Identifier: BSD-2-Clause-Patent
// 32-bit numbers given on the command line: hexadecimal with a 0x prefix, or
// decimal (leading zeros stay decimal, never octal).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The command-line parser's check of an argument, named only: the files that
// use it include the parser itself.
namespace CLI {
class Validator;
}  // namespace CLI

namespace capsuleprep {

// The value of Text, or nothing when it is not a whole 32-bit unsigned
// number in one of the two forms.
std::optional<uint32_t> ParseU32(std::string_view Text);

// A CLI11 validator that accepts what ParseU32 accepts.
CLI::Validator U32Argument();

}  // namespace capsuleprep
