// SPDX-License-Identifier: BSD-2-Clause-Patent
// The application: its commands, parsing, and one-line error reports.
#include "Tool.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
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

// The answer to --version, given alone or to any command.
void AnswerVersion(CLI::App &App) {
  App.set_version_flag("--version", std::string("capsuleprep ") + kToolVersion, "Print the tool's version");
}

void Configure(CLI::App &Tool) {
  Tool.require_subcommand(1);
  AnswerVersion(Tool);
  Tool.footer(
      "Run 'capsuleprep COMMAND --help' for a command's options.\n"
      "Exit status: 0 done; 1 bad input, a failed conversion or a problem (check,\n"
      "convert), or a report standard output did not take, named in one line on\n"
      "stderr, and no output file written; 2 bad command line (an unknown option, or\n"
      "a value an option cannot take, --memory-top's bounds included); 3 internal\n"
      "failure.\n"
      "diff: 0 equal, 1 different, 2 bad input or command line, 3 internal failure.");
  Tool.failure_message([](const CLI::App *, const CLI::Error &Error) {
    return "capsuleprep: error: " + OneLine(Error.what()) + " (see --help)\n";
  });
}

bool NamesCommand(const CLI::App &Tool, const std::string &Argument) {
  for (const CLI::App *Sub : Tool.get_subcommands({})) {
    if (Sub->check_name(Argument)) return true;
  }
  return false;
}

// A first argument that names no command, which CLI11 would only report as
// a missing command.
void CheckCommandName(const CLI::App &Tool, const std::vector<std::string> &Arguments) {
  if (Arguments.empty() || Arguments[0].empty() || Arguments[0][0] == '-') return;
  if (NamesCommand(Tool, Arguments[0])) return;
  throw CLI::ExtrasError("unknown command '" + Arguments[0] + "'", CLI::ExitCodes::ExtrasError);
}

// --version prints the version and nothing else, so it takes nothing else
// but the command it follows.
void CheckVersionAlone(const CLI::App &Tool, const std::vector<std::string> &Arguments) {
  auto End = std::find(Arguments.begin(), Arguments.end(), "--");
  auto Version = std::find(Arguments.begin(), End, "--version");
  if (Version == End) return;
  std::string Rest;
  for (auto At = Arguments.begin(); At != Arguments.end(); ++At) {
    bool Command = At == Arguments.begin() && NamesCommand(Tool, *At);
    if (At != Version && !Command) Rest += " " + *At;
  }
  if (Rest.empty()) return;
  throw CLI::ExtrasError("--version takes nothing else; not expected:" + Rest, CLI::ExitCodes::ExtrasError);
}

// Arguments a command has no place for, in the order given (CLI11 would
// list some of them last first), with a word for an output option given
// to a command that writes no file.
void CheckNoneLeftOver(const CLI::App &Sub) {
  std::vector<std::string> Extra = Sub.remaining();
  if (Extra.empty()) return;
  std::string Text = Sub.get_name() + ": not expected:";
  bool Output = false;
  for (const std::string &Argument : Extra) {
    Text += " " + Argument;
    Output = Output || Argument == "-o" || Argument == "--output" || Argument.rfind("--output=", 0) == 0;
  }
  if (Output && Sub.get_option_no_throw("--output") == nullptr) {
    Text += " (" + Sub.get_name() + " writes no file: it has no -o)";
  }
  throw CLI::ExtrasError(Text, CLI::ExitCodes::ExtrasError);
}

// How a message names an option: its positional name and its long name
// ("IMAGE or --image"), as the command's usage shows them.
std::string OptionNames(const CLI::Option &Option) {
  std::string Names;
  if (!Option.get_positional()) return Option.get_name();
  Names = Option.get_name(true, false);
  for (const std::string &Long : Option.get_lnames()) Names += " or --" + Long;
  return Names;
}

// A value given more than once where one is taken (`boot A --image B`, a
// repeated --memory-top), said as the user gave it; CLI11 would report a
// count of items ("At Most 1 required but received 2").
std::optional<std::string> GivenMoreThanOnce(const CLI::App &Sub) {
  for (const CLI::Option *Option : Sub.get_options()) {
    size_t Most = static_cast<size_t>(std::max(Option->get_items_expected_max(), 1));
    if (Option->get_multi_option_policy() != CLI::MultiOptionPolicy::Throw || Option->count() <= Most) continue;
    const std::vector<std::string> &Given = Option->results();  // in the order given
    std::string Values;
    for (const std::string &Value : Given) Values += (Values.empty() ? "" : ", ") + Value;
    return Sub.get_name() + ": " + OptionNames(*Option) + " given " + std::to_string(Given.size()) + " times (" +
           Values + "); it takes one";
  }
  return std::nullopt;
}

constexpr const char *kCannotWriteReport = "capsuleprep: error: cannot write the report to standard output: ";

// Writes and flushes the report: empty when the stream took it whole, else
// why not (a full disk, a closed pipe, /dev/full).
std::string ReportLost(std::ostream &Out, const std::string &Report) {
  if (Out) errno = 0;  // else it still says why the stream failed
  Out << Report;
  Out.flush();
  if (Out) return {};
  return errno != 0 ? std::strerror(errno) : "write failed";
}

// Flushes the report; a stream that took it only in part is a failure of
// its own, named in one line.
bool Written(std::ostream &Out, std::ostream &Err, const std::string &Report = {}) {
  std::string Lost = ReportLost(Out, Report);
  if (Lost.empty()) return true;
  Err << kCannotWriteReport << Lost << '\n';
  return false;
}

// A run that failed: its report, then the one line, which also names the
// report when standard output did not take it.
void ReportFailedRun(const FailedRun &Failure, std::ostream &Out, std::ostream &Err) {
  std::string Lost = ReportLost(Out, Failure.Report());
  Err << "capsuleprep: error: " << OneLine(Failure.what());
  if (!Lost.empty()) Err << "; and cannot write the report to standard output: " << Lost;
  Err << '\n';
}

// The command whose subcommand was given.
const Command *Chosen(const std::vector<Command> &Commands) {
  for (const Command &C : Commands) {
    if (C.Parser->parsed()) return &C;
  }
  return nullptr;
}

// The report first, whole; then the output files, which a report that
// standard output did not take leaves unwritten.
int RunChosen(const Command &C, std::ostream &Out, std::ostream &Err) {
  std::ostringstream Report;
  OutputFiles Files;
  C.Run(Report, Files);
  if (!Written(Out, Err, Report.str())) return C.BadInputStatus;
  Files.PutInPlace();
  return C.Outcome ? C.Outcome() : 0;
}

}  // namespace

int RunTool(const std::vector<std::string> &Arguments, std::ostream &Out, std::ostream &Err) {
  CLI::App Tool(
      "capsuleprep: run the CapsulePrep PEI module on the host machine against a flash image and show "
      "what it does",
      "capsuleprep");
  Configure(Tool);
  std::vector<Command> Commands = {AddSampleCommand(Tool), AddInspectCommand(Tool), AddConvertCommand(Tool),
                                   AddBootCommand(Tool),   AddCheckCommand(Tool),   AddMapCommand(Tool),
                                   AddDiffCommand(Tool)};
  for (const Command &C : Commands) {
    C.Parser->allow_extras();  // CheckNoneLeftOver names them
    AnswerVersion(*C.Parser);
  }

  // CLI11 takes its arguments last first.
  std::vector<std::string> Reversed(Arguments.rbegin(), Arguments.rend());
  try {
    CheckCommandName(Tool, Arguments);
    CheckVersionAlone(Tool, Arguments);
    Tool.parse(Reversed);
    CheckNoneLeftOver(*Chosen(Commands)->Parser);
  } catch (const CLI::ArgumentMismatch &Error) {
    const Command *C = Chosen(Commands);
    std::optional<std::string> Repeated = C != nullptr ? GivenMoreThanOnce(*C->Parser) : std::nullopt;
    Tool.exit(Repeated ? CLI::ArgumentMismatch(*Repeated) : Error, Out, Err);
    return kBadCommandLine;
  } catch (const CLI::ParseError &Error) {
    int Status = Tool.exit(Error, Out, Err);
    if (Status == 0) return Written(Out, Err) ? 0 : kBadInput;
    return kBadCommandLine;
  }
  try {
    // The report is built whole before it is written, so a failure prints
    // nothing but its one line.
    return RunChosen(*Chosen(Commands), Out, Err);
  } catch (const FailedRun &Failure) {
    ReportFailedRun(Failure, Out, Err);
    return Chosen(Commands)->BadInputStatus;
  } catch (const CommandLineError &Error) {
    Err << "capsuleprep: error: " << OneLine(Error.what()) << " (see --help)\n";
    return kBadCommandLine;
  } catch (const ToolError &Error) {
    Err << "capsuleprep: error: " << OneLine(Error.what()) << '\n';
    return Chosen(Commands)->BadInputStatus;
  } catch (const std::exception &Error) {
    Err << "capsuleprep: internal failure: " << OneLine(Error.what()) << '\n';
    return kInternalFailure;
  }
}

bool PrepareStandardStreams(std::ostream &Err) {
  signal(SIGPIPE, SIG_IGN);
  bool OutputOpen = true;
  for (int Descriptor = 0; Descriptor <= 2; Descriptor++) {
    if (fcntl(Descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    if (Descriptor == 1) OutputOpen = false;
    // The lowest free descriptor: this one.
    if (open("/dev/null", O_RDWR) != Descriptor) return false;
  }
  if (!OutputOpen) Err << kCannotWriteReport << std::strerror(EBADF) << std::endl;
  return OutputOpen;
}

}  // namespace capsuleprep
