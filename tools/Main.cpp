// SPDX-License-Identifier: BSD-2-Clause-Patent
// The capsuleprep program: the tool's command line over stdout and stderr.
#include <iostream>
#include <string>
#include <vector>

#include "Tool.h"

int main(int argc, char **argv) {
  if (!capsuleprep::PrepareStandardStreams(std::cerr)) return 1;
  std::vector<std::string> Arguments(argv + 1, argv + argc);
  return capsuleprep::RunTool(Arguments, std::cout, std::cerr);
}
