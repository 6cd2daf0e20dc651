// SPDX-License-Identifier: BSD-2-Clause-Patent
// The top of the permanent memory that the boot's PEI core installs, a
// setting of the host machine:
//
//   --memory-top ADDRESS
//       default 0x80000000. Permanent memory runs from 0x00200000 up to it;
//       the core hands out pages top-down from it, so the relocated copy
//       lies just below. A multiple of 0x1000, high enough for the capsule
//       at 0x20000000 and (for a flash-image capsule) a copy above it, and at most 0xFEEFF000: a guard
//       page below the core's temporary RAM at 0xFEF00000.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "CapsuleFile.h"

// The command-line parser's types, named only: the files that add the
// options include the parser itself.
namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace capsuleprep {

// What the machine's configuration says unless the option is given.
uint32_t DefaultMemoryTop();
// The highest top the machine takes.
uint32_t HighestMemoryTop();

CLI::Option *AddMemoryTopOption(CLI::App &Command, std::string &Text);

// The top for a boot of Capsule (placed at kBootCapsuleAddress): the
// default when none is given, else the one given. Throws CommandLineError
// (a bad command line, exit 2), naming the
// option and the bound it breaks, for a top that is not a page boundary,
// leaves no room for the capsule and its relocated copy, or lies above
// HighestMemoryTop().
uint32_t ResolveMemoryTop(std::optional<uint32_t> Given, const CapsuleFile &Capsule);

}  // namespace capsuleprep
