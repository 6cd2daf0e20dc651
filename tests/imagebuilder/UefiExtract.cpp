// SPDX-License-Identifier: BSD-2-Clause-Patent
// Running UEFIExtract in a temporary directory and reading its outputs.
#include "UefiExtract.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace uefiextract {
namespace {

namespace fs = std::filesystem;

// A directory of its own under the system's temporary directory, removed
// with everything in it when the object goes.
class TempDirectory {
 public:
  TempDirectory() {
    std::string Template = (fs::temp_directory_path() / "uefiextract-XXXXXX").string();
    if (mkdtemp(Template.data()) != nullptr) Path = Template;
  }
  ~TempDirectory() {
    std::error_code Ignored;
    if (!Path.empty()) fs::remove_all(Path, Ignored);
  }
  TempDirectory(const TempDirectory &) = delete;
  TempDirectory &operator=(const TempDirectory &) = delete;
  fs::path Path;
};

std::string Trim(const std::string &Text) {
  size_t Begin = Text.find_first_not_of(" \t\r");
  size_t End = Text.find_last_not_of(" \t\r");
  return Begin == std::string::npos ? std::string() : Text.substr(Begin, End - Begin + 1);
}

std::vector<std::string> Lines(const fs::path &File) {
  std::ifstream In(File);
  std::vector<std::string> Out;
  for (std::string Line; std::getline(In, Line);)
    if (!Trim(Line).empty()) Out.push_back(Trim(Line));
  return Out;
}

std::vector<std::string> SplitColumns(const std::string &Line) {
  std::vector<std::string> Columns;
  std::stringstream In(Line);
  for (std::string Column; std::getline(In, Column, '|');) Columns.push_back(Trim(Column));
  return Columns;
}

// Rows after the heading; the name column loses the dashes that show depth.
std::vector<ReportRow> ReadReport(const fs::path &File) {
  std::vector<ReportRow> Rows;
  std::vector<std::string> All = Lines(File);
  for (size_t I = 1; I < All.size(); ++I) {
    std::vector<std::string> Columns = SplitColumns(All[I]);
    if (Columns.size() < 6) continue;
    size_t NameStart = Columns[5].find_first_not_of("- ");
    std::string Name = NameStart == std::string::npos ? std::string() : Columns[5].substr(NameStart);
    std::string After = Columns.size() > 6 ? Columns[6] : std::string();
    Rows.push_back({Columns[0], Columns[1], std::stoull(Columns[2], nullptr, 16),
                    std::stoull(Columns[3], nullptr, 16), Name, After});
  }
  return Rows;
}

std::vector<ItemInfo> ReadInfos(const fs::path &Dump) {
  std::vector<ItemInfo> Items;
  if (!fs::exists(Dump)) return Items;
  for (const fs::directory_entry &Entry : fs::recursive_directory_iterator(Dump)) {
    if (Entry.path().filename() != "info.txt") continue;
    ItemInfo Item{Entry.path().string(), {}};
    for (const std::string &Line : Lines(Entry.path())) {
      size_t Colon = Line.find(": ");
      if (Colon != std::string::npos) Item.Fields.emplace(Line.substr(0, Colon), Line.substr(Colon + 2));
    }
    Items.push_back(std::move(Item));
  }
  return Items;
}

std::string Quoted(const fs::path &Path) { return "'" + Path.string() + "'"; }

}  // namespace

std::optional<uint64_t> ItemInfo::Base() const {
  auto Found = Fields.find("Base");
  if (Found == Fields.end()) return std::nullopt;
  return std::stoull(Found->second, nullptr, 16);
}

std::optional<std::string> FindTool() {
  const char *Path = std::getenv("PATH");
  std::stringstream In(Path ? Path : "");
  for (std::string Directory; std::getline(In, Directory, ':');) {
    fs::path Candidate = fs::path(Directory) / "UEFIExtract";
    if (!Directory.empty() && access(Candidate.c_str(), X_OK) == 0) return Candidate.string();
  }
  return std::nullopt;
}

Result Run(std::span<const uint8_t> Bytes) {
  Result Out;
  std::optional<std::string> Tool = FindTool();
  if (!Tool)
    return {"UEFIExtract is not on PATH: `make test` installs it (Debian package uefitool-cli)", {}, {}, {}};
  TempDirectory Directory;
  if (Directory.Path.empty()) return {"cannot make a temporary directory", {}, {}, {}};
  fs::path Image = Directory.Path / "image.bin";
  std::ofstream(Image, std::ios::binary)
      .write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  std::string Command =
      "cd " + Quoted(Directory.Path) + " && " + Quoted(*Tool) + " image.bin all > messages.txt 2>&1";
  if (std::system(Command.c_str()) == -1) return {"cannot run " + *Tool, {}, {}, {}};
  Out.Messages = Lines(Directory.Path / "messages.txt");
  Out.Rows = ReadReport(Directory.Path / "image.bin.report.txt");
  Out.Items = ReadInfos(Directory.Path / "image.bin.dump");
  if (Out.Rows.empty()) Out.Failure = "UEFIExtract wrote no report";
  return Out;
}

}  // namespace uefiextract
