// SPDX-License-Identifier: BSD-2-Clause-Patent
// The failures the tool reports as bad input: a message that names what is
// wrong, printed as a single line on stderr. A FailedRun is a command that
// ran the module and failed (a conversion that stopped at a step): its
// report is still printed on stdout before the line. A CommandLineError is
// an option given a value it cannot take, found only once the command knows
// its input (a memory top below the capsule's copy): a bad command line, as
// the parser's own refusals are.
#pragma once

#include <stdexcept>
#include <string>

namespace capsuleprep {

class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string &Message) : std::runtime_error(Message) {}
};

class CommandLineError : public ToolError {
 public:
  explicit CommandLineError(const std::string &Message) : ToolError(Message) {}
};

class FailedRun : public ToolError {
 public:
  FailedRun(const std::string &Message, std::string Report) : ToolError(Message), Text(std::move(Report)) {}
  const std::string &Report() const { return Text; }

 private:
  std::string Text;
};

}  // namespace capsuleprep
