// SPDX-License-Identifier: BSD-2-Clause-Patent
// The component table's findings: a name the table lists more than once.
// The module's searches by name take the first entry and never see the
// others, so two different entries of one name (two "IBB"s) mean the
// others are ignored without a word: a problem. The same entry listed again
// (a partition chain that loops back into a partition walked before) is
// harmless to the conversion but says the walk went astray: a warning.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "ComponentName.h"
#include "FindingsParts.h"
#include "HexFormat.h"

namespace capsuleprep {
namespace {

bool SameEntry(const PublishedComponent &A, const PublishedComponent &B) {
  return A.FlashOffset == B.FlashOffset && A.Size == B.Size && A.Address == B.Address;
}

std::string EntryText(const std::vector<PublishedComponent> &Table, size_t Entry) {
  const PublishedComponent &C = Table[Entry];
  return "entry " + std::to_string(Entry) + " at " + Hex(C.FlashOffset, 6) + ", " + Hex(C.Size) + " bytes";
}

void AddRepeated(const std::vector<PublishedComponent> &Table, const std::vector<size_t> &Entries,
                 std::vector<Finding> &Findings) {
  const PublishedComponent &First = Table[Entries.front()];
  std::vector<size_t> Different;
  std::vector<size_t> Same;
  for (size_t Index = 1; Index < Entries.size(); Index++) {
    (SameEntry(Table[Entries[Index]], First) ? Same : Different).push_back(Entries[Index]);
  }
  std::string Name = "\"" + NameForTerminal(First.Name) + "\"";
  nlohmann::ordered_json Numbers = {{"name", NameForJson(First.Name)}, {"entries", Entries}};
  if (!Different.empty()) {
    std::string Others;
    for (size_t Entry : Different) Others += (Others.empty() ? "" : ", ") + EntryText(Table, Entry);
    Numbers["ignored_entries"] = Different;
    Findings.push_back({Severity::Problem, "conflicting_components", Numbers,
                        "the component table lists " + Name + " " + std::to_string(Entries.size()) +
                            " times, not all alike: the module takes " + EntryText(Table, Entries.front()) +
                            ", and ignores " + Others,
                        {}});
  }
  if (!Same.empty()) {
    std::string Again;
    for (size_t Entry : Same) Again += (Again.empty() ? "" : ", ") + std::to_string(Entry);
    Numbers["repeated_entries"] = Same;
    Findings.push_back({Severity::Warning, "duplicate_component", Numbers,
                        "the component table lists " + Name + " (" + EntryText(Table, Entries.front()) +
                            ") again at entry " + Again + ": the walk came to the same directory again",
                        {}});
  }
}

}  // namespace

void AddComponentFindings(const Inspection &Found, std::vector<Finding> &Findings) {
  if (!Found.Run.Components) return;
  const std::vector<PublishedComponent> &Table = *Found.Run.Components;
  // Names as the module's lookups compare them: up to the first NUL.
  std::map<std::string, std::vector<size_t>> EntriesOf;
  std::vector<std::string> Order;
  for (size_t Entry = 0; Entry < Table.size(); Entry++) {
    const NameBytes &Bytes = Table[Entry].Name;
    std::string Name(Bytes.begin(), std::find(Bytes.begin(), Bytes.end(), '\0'));
    std::vector<size_t> &Entries = EntriesOf[Name];
    if (Entries.empty()) Order.push_back(Name);
    Entries.push_back(Entry);
  }
  for (const std::string &Name : Order) {
    if (EntriesOf[Name].size() > 1) AddRepeated(Table, EntriesOf[Name], Findings);
  }
}

}  // namespace capsuleprep
