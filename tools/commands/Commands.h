// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tool's commands. Each adds its subcommand, with its options and help,
// to the application and hands back what runs it once the command line has
// been parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <ostream>

#include "OutputFile.h"

namespace capsuleprep {

struct Command {
  CLI::App *Parser = nullptr;
  // Runs the command, writing its report to the stream given and staging
  // its output files in Files, which are put in place only once the report
  // has been taken; throws ToolError on bad input.
  std::function<void(std::ostream &Out, OutputFiles &Files)> Run;
};

Command AddSampleCommand(CLI::App &Tool);
Command AddInspectCommand(CLI::App &Tool);
Command AddConvertCommand(CLI::App &Tool);
Command AddBootCommand(CLI::App &Tool);
Command AddCheckCommand(CLI::App &Tool);
Command AddMapCommand(CLI::App &Tool);

}  // namespace capsuleprep
