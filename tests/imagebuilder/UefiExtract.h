// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs UEFIExtract (Debian's uefitool-cli), an independent parser of flash
// images and firmware volumes, on a byte buffer and reads back what it found:
// the rows of its report, the checksum verdicts in the info.txt of every item
// it dumps ("Header checksum: A1h, valid" / "..., invalid, should be A0h"),
// and the messages it prints, where it names parse and checksum errors.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace uefiextract {

// A row of <file>.report.txt: Type | Subtype | Base | Size | CRC32 | Name.
struct ReportRow {
  std::string Type;  // "Volume", "File", "Section", "Padding", ...
  std::string Subtype;
  uint64_t Base = 0;
  uint64_t Size = 0;
  std::string Name;  // a GUID in registry form for volumes and files
  std::string Text;  // a column after the name: a variable's own name
};

// The "Key: value" lines of one dumped item's info.txt.
struct ItemInfo {
  std::string Path;
  std::map<std::string, std::string> Fields;
  std::optional<uint64_t> Base() const;  // "Base: 48h"
};

struct Result {
  std::string Failure;  // set when the tool could not be run or gave no report
  std::vector<std::string> Messages;
  std::vector<ReportRow> Rows;
  std::vector<ItemInfo> Items;
};

// The tool on PATH, if any.
std::optional<std::string> FindTool();

// Writes Bytes to a fresh temporary directory, runs `UEFIExtract <file> all`
// there, reads what it wrote and removes the directory.
Result Run(std::span<const uint8_t> Bytes);

}  // namespace uefiextract
