// SPDX-License-Identifier: BSD-2-Clause-Patent
// `capsuleprep check IMAGE [--json] [platform options]`, for a firmware
// team's CI: runs the conversion on the host machine as `convert` does,
// writes nothing, and lists what is wrong with the result, one line per
// problem, and what is worth knowing, one line per warning. Exit 0 when the
// conversion succeeds with no problem (warnings or not), 1 otherwise.
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Commands.h"
#include "Conversion.h"
#include "Findings.h"
#include "Report.h"
#include "ReportConvert.h"
#include "StatusName.h"
#include "ToolError.h"

namespace capsuleprep {
namespace {

struct CheckOptions {
  std::string Image;
  bool Json = false;
  PlatformOptions Platform;
};

std::string Counted(size_t Count, const char *What) {
  return std::to_string(Count) + " " + What + (Count == 1 ? "" : "s");
}

nlohmann::ordered_json CheckJson(const Conversion &C, const std::vector<Finding> &Findings) {
  nlohmann::ordered_json Report = ConvertJson(C, std::string());
  Report["findings"] = FindingsJson(Findings);
  Report["problem_count"] = CountOf(Findings, Severity::Problem);
  Report["warning_count"] = CountOf(Findings, Severity::Warning);
  Report["passed"] = CountOf(Findings, Severity::Problem) == 0;
  return Report;
}

// With --json, an input the tool refuses still gives JSON: the reason as
// the one finding, input_refused, and passed false.
[[noreturn]] void RefuseAsJson(const CheckOptions &Options, const ToolError &Error) {
  nlohmann::ordered_json Report = {{"image", Options.Image}, {"refused", Error.what()}};
  Finding Refusal{Severity::Problem, "input_refused", nlohmann::ordered_json::object(), Error.what(), {}};
  Report["findings"] = FindingsJson({Refusal});
  Report["problem_count"] = 1;
  Report["warning_count"] = 0;
  Report["passed"] = false;
  throw FailedRun(Error.what(), Report.dump(2) + "\n");
}

Conversion Converted(const CheckOptions &Options) {
  try {
    return ConvertImage(ReadImageFile(Options.Image), Options.Platform);
  } catch (const ToolError &Error) {
    if (!Options.Json) throw;
    RefuseAsJson(Options, Error);
  }
}

void RunCheck(const CheckOptions &Options, std::ostream &Out) {
  Conversion C = Converted(Options);
  std::vector<Finding> Findings = FindConversionFindings(C);
  size_t Problems = CountOf(Findings, Severity::Problem);
  std::string Summary = Options.Image + ": conversion " + StatusName(C.Result.Status) + ", " +
                        Counted(Problems, "problem") + ", " +
                        Counted(CountOf(Findings, Severity::Warning), "warning");
  std::ostringstream Report;
  if (Options.Json) {
    Report << CheckJson(C, Findings).dump(2) << '\n';
  } else {
    WriteFindingsText(Report, Findings);
    Report << Summary << '\n';
  }
  if (Problems != 0) throw FailedRun(Summary, Report.str());
  Out << Report.str();
}

}  // namespace

Command AddCheckCommand(CLI::App &Tool) {
  auto Options = std::make_shared<CheckOptions>();
  CLI::App *Parser = Tool.add_subcommand(
      "check", "Convert a flash image on the host machine, write nothing, and list its problems");
  Parser->footer(
      "One line per problem (\"problem: ...\") and per warning (\"warning: ...\"), then a\n"
      "summary. Problems: a failed conversion, and in the area plan a copy longer than\n"
      "its area, areas that overlap or overwrite one another, an area outside the\n"
      "layout image, an empty or implausible ROM layout, and the plan's own reasons for\n"
      "an assembly error. Warnings: a header block not placed, or one that leaves the\n"
      "header-block file's FFS data checksum stale.\n"
      "Exit status: 0 when the conversion succeeds with no problem (warnings or not),\n"
      "1 otherwise, with one line on stderr.\n");
  Parser->add_option("IMAGE", Options->Image, "The 16 MB flash image")->required()->type_name("");
  Parser->add_flag("--json", Options->Json,
                   "Print JSON: the keys of convert, findings (severity, code,\n"
                   "its numbers, areas, message), problem_count,\n"
                   "warning_count, passed; for an input refused (wrong\n"
                   "size, unreadable) image, refused, the one finding\n"
                   "input_refused, problem_count 1, passed false");
  AddPlatformOptions(*Parser, Options->Platform);
  return {Parser, [Options](std::ostream &Out, OutputFiles &) { RunCheck(*Options, Out); }};
}

}  // namespace capsuleprep
