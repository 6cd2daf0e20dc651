// The application: its commands, parsing, and one-line error reports.
#include "Tool.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "Commands.h"
#include "ToolError.h"
#include "Version.h"

namespace capsuleprep {
namespace {

constexpr int kBadInput = 1;
constexpr int kBadCommandLine = 2;
constexpr int kInternalFailure = 3;

// A message on one line, whatever the library put in it.
std::string OneLine(std::string Message) {
  std::replace(Message.begin(), Message.end(), '\n', ' ');
  return Message;
}

void Configure(CLI::App &Tool) {
  Tool.require_subcommand(1);
  Tool.set_version_flag("--version", std::string("capsuleprep ") + kToolVersion, "Print the tool's version");
  Tool.footer(
      "Run 'capsuleprep COMMAND --help' for a command's options.\n"
      "Exit status: 0 done; 1 bad input or a failed conversion, named in one line on\n"
      "stderr, and no output file written; 2 bad command line; 3 internal failure.");
  Tool.failure_message([](const CLI::App *, const CLI::Error &Error) {
    return "capsuleprep: error: " + OneLine(Error.what()) + " (see --help)\n";
  });
}

// A first argument that names no command, which CLI11 would only report as
// a missing command.
void CheckCommandName(const CLI::App &Tool, const std::vector<std::string> &Arguments) {
  if (Arguments.empty() || Arguments[0].empty() || Arguments[0][0] == '-') return;
  for (const CLI::App *Sub : Tool.get_subcommands({})) {
    if (Sub->check_name(Arguments[0])) return;
  }
  throw CLI::ExtrasError("unknown command '" + Arguments[0] + "'", CLI::ExitCodes::ExtrasError);
}

// Flushes the report; a stream that took it only in part (a full disk, a
// closed pipe, /dev/full) is a failure of its own, named in one line.
bool Written(std::ostream &Out, std::ostream &Err, const std::string &Report = {}) {
  if (Out) errno = 0;  // else it still says why the stream failed
  Out << Report;
  Out.flush();
  if (Out) return true;
  Err << "capsuleprep: error: cannot write the report to standard output: "
      << (errno != 0 ? std::strerror(errno) : "write failed") << '\n';
  return false;
}

// The command whose subcommand was given.
const Command *Chosen(const std::vector<Command> &Commands) {
  for (const Command &C : Commands) {
    if (C.Parser->parsed()) return &C;
  }
  return nullptr;
}

}  // namespace

int RunTool(const std::vector<std::string> &Arguments, std::ostream &Out, std::ostream &Err) {
  CLI::App Tool(
      "capsuleprep: run the CapsulePrep PEI module on the host machine against a flash image and show "
      "what it does",
      "capsuleprep");
  Configure(Tool);
  std::vector<Command> Commands = {AddSampleCommand(Tool), AddInspectCommand(Tool), AddConvertCommand(Tool),
                                   AddBootCommand(Tool),   AddCheckCommand(Tool),   AddMapCommand(Tool)};

  // CLI11 takes its arguments last first.
  std::vector<std::string> Reversed(Arguments.rbegin(), Arguments.rend());
  try {
    CheckCommandName(Tool, Arguments);
    Tool.parse(Reversed);
  } catch (const CLI::ParseError &Error) {
    int Status = Tool.exit(Error, Out, Err);
    if (Status == 0) return Written(Out, Err) ? 0 : kBadInput;
    return kBadCommandLine;
  }
  try {
    // The report is built whole before it is written, so a failure prints
    // nothing but its one line.
    std::ostringstream Report;
    Chosen(Commands)->Run(Report);
    return Written(Out, Err, Report.str()) ? 0 : kBadInput;
  } catch (const FailedRun &Failure) {
    Out << Failure.Report() << std::flush;  // the line below says what failed
    Err << "capsuleprep: error: " << OneLine(Failure.what()) << '\n';
    return kBadInput;
  } catch (const ToolError &Error) {
    Err << "capsuleprep: error: " << OneLine(Error.what()) << '\n';
    return kBadInput;
  } catch (const std::exception &Error) {
    Err << "capsuleprep: internal failure: " << OneLine(Error.what()) << '\n';
    return kInternalFailure;
  }
}

}  // namespace capsuleprep
