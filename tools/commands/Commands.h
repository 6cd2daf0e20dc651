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
  using RunFunction = std::function<void(std::ostream &Out, OutputFiles &Files)>;
  Command(CLI::App *Parser, RunFunction Run) : Parser(Parser), Run(std::move(Run)) {}

  CLI::App *Parser = nullptr;
  // Runs the command, writing its report to the stream given and staging
  // its output files in Files, which are put in place only once the report
  // has been taken; throws ToolError on bad input.
  RunFunction Run;
  // The exit status once Run has returned and the report was taken (diff:
  // 1 when the images differ); 0 when not given.
  std::function<int()> Outcome;
  // The exit status for bad input: 1, or 2 for diff, whose 1 means "differ".
  int BadInputStatus = 1;
};

Command AddSampleCommand(CLI::App &Tool);
Command AddInspectCommand(CLI::App &Tool);
Command AddConvertCommand(CLI::App &Tool);
Command AddBootCommand(CLI::App &Tool);
Command AddCheckCommand(CLI::App &Tool);
Command AddMapCommand(CLI::App &Tool);
Command AddDiffCommand(CLI::App &Tool);

}  // namespace capsuleprep
