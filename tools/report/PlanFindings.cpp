// SPDX-License-Identifier: BSD-2-Clause-Patent
// The ROM layout's and the area plan's findings, read off the plan's
// records: the layout as a whole, each area's range, and each copy against
// the area it is for and against the copies made after it.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "ComponentName.h"
#include "FindingsParts.h"
#include "HexFormat.h"
#include "ModuleRecords.h"
#include "Report.h"
#include "StatusName.h"

namespace capsuleprep {
namespace {

using Json = nlohmann::ordered_json;

constexpr uint32_t kAreaRecordSize = sizeof(ROM_AREA);
constexpr uint32_t kMostAreas = 255;  // the firmware's own loops over areas count in 8 bits

Finding Problem(std::string Code, Json Numbers, std::string Text, std::vector<size_t> Areas = {}) {
  return {Severity::Problem, std::move(Code), std::move(Numbers), std::move(Text), std::move(Areas)};
}

uint64_t AreaEnd(const RomAreaRecord &A) { return uint64_t{A.Offset} + A.Size; }

std::string LayoutRange(uint64_t From, uint64_t To) { return Hex(From, 6) + ".." + Hex(To - 1, 6); }

void AddImplausible(const RomLayoutSearch &L, const RomLayoutFileView &File, std::vector<Finding> &Findings) {
  auto Add = [&](const char *Reason, const std::string &Text) {
    Findings.push_back(Problem("implausible_rom_layout",
                               {{"reason", Reason},
                                {"entry_size", File.EntrySize},
                                {"entry_count", File.EntryCount},
                                {"area_count", L.AreaCount}},
                               "the ROM layout is implausible: " + Text));
  };
  if (File.EntrySize != kAreaRecordSize) {
    Add("entry_size", "EntrySize " + std::to_string(File.EntrySize) + ", where an area record is " +
                          std::to_string(kAreaRecordSize) + " bytes");
  }
  if (L.AreaCount != File.EntryCount) {
    Add("count_wraps", "EntryCount " + std::to_string(File.EntryCount) + " x EntrySize " +
                           std::to_string(File.EntrySize) + " wraps at 32 bits, leaving " +
                           std::to_string(L.AreaCount) + " areas");
  }
  if (L.AreaCount > kMostAreas) {
    Add("entry_count", std::to_string(L.AreaCount) + " areas, more than the " + std::to_string(kMostAreas) +
                           " a ROM layout holds");
  }
}

void AddOutside(const AreaPlan &P, std::vector<Finding> &Findings) {
  if (AreaEnd(P.Area) <= LAYOUT_IMAGE_SIZE) return;
  Findings.push_back(Problem("area_outside_layout_image",
                             {{"area", P.Index},
                              {"offset", P.Area.Offset},
                              {"size", P.Area.Size},
                              {"layout_image_size", LAYOUT_IMAGE_SIZE}},
                             AreaLabel(P) + ": its range " + LayoutRange(P.Area.Offset, AreaEnd(P.Area)) +
                                 " runs past the layout image's end " + Hex(LAYOUT_IMAGE_SIZE, 6),
                             {P.Index}));
}

// Each area that overlaps an area before it in offset order, once, with the
// area reaching furthest: a sweep, so that even a garbage layout of
// thousands of areas costs little and gives one line per area at most. An
// area whose range another area names exactly (the same bytes seen at two
// addresses) is not an overlap.
void AddOverlaps(const LayoutPlan &Plan, std::vector<Finding> &Findings) {
  std::vector<const AreaPlan *> Sorted;
  for (const AreaPlan &P : Plan.Areas) {
    if (P.Area.Size != 0) Sorted.push_back(&P);
  }
  std::stable_sort(Sorted.begin(), Sorted.end(),
                   [](const AreaPlan *A, const AreaPlan *B) { return A->Area.Offset < B->Area.Offset; });
  const AreaPlan *Furthest = nullptr;
  for (const AreaPlan *P : Sorted) {
    bool Same = Furthest && Furthest->Area.Offset == P->Area.Offset && Furthest->Area.Size == P->Area.Size;
    if (Furthest && !Same && AreaEnd(Furthest->Area) > P->Area.Offset) {
      uint64_t To = std::min(AreaEnd(Furthest->Area), AreaEnd(P->Area));
      Findings.push_back(Problem("areas_overlap",
                                 {{"area", P->Index},
                                  {"other_area", Furthest->Index},
                                  {"layout_offset", P->Area.Offset},
                                  {"length", To - P->Area.Offset}},
                                 AreaLabel(*P) + " overlaps " + AreaLabel(*Furthest) + " at layout " +
                                     LayoutRange(P->Area.Offset, To),
                                 {P->Index, Furthest->Index}));
    }
    if (!Furthest || AreaEnd(P->Area) > AreaEnd(Furthest->Area)) Furthest = P;
  }
}

// The areas whose ranges [From, To) touches, but Except.
std::vector<size_t> AreasIn(const LayoutPlan &Plan, uint64_t From, uint64_t To, size_t Except) {
  std::vector<size_t> Touched;
  for (const AreaPlan &P : Plan.Areas) {
    if (P.Index != Except && P.Area.Size != 0 && P.Area.Offset < To && From < AreaEnd(P.Area))
      Touched.push_back(P.Index);
  }
  return Touched;
}

std::string AreaList(const std::vector<size_t> &Areas) {
  std::string Text;
  for (size_t Area : Areas) Text += (Text.empty() ? "" : ", ") + std::to_string(Area);
  return Text;
}

// The copies for one area (its own and the ExtOBB append, or the IBB tail
// and IBBL head copies that go to a target area) against that area's end.
void AddCopyTooLong(const LayoutPlan &Plan, const AreaPlan &P, CopyKind Kind, size_t Into,
                    std::vector<Finding> &Findings) {
  const AreaPlan &Target = Plan.Areas[Into];
  uint64_t Start = Target.Area.Offset;
  uint64_t End = Start;
  for (const PlannedCopy &C : P.Copies) {
    bool Own = Kind == CopyKind::Area && (C.Kind == CopyKind::Area || C.Kind == CopyKind::ExtObbAppend);
    if (C.Fate == CopyFate::Made && (Own || C.Kind == Kind)) End = std::max(End, C.LayoutOffset + C.Length);
  }
  if (End <= AreaEnd(Target.Area)) return;
  std::vector<size_t> Over = AreasIn(Plan, AreaEnd(Target.Area), End, Into);
  const char *What = Kind == CopyKind::IbbTail    ? "the IBB tail"
                     : Kind == CopyKind::IbblHead ? "the IBBL head"
                                                  : "its copy";
  std::string Text = AreaLabel(P) + ": " + What + " of " + Hex(End - Start) + " bytes is longer than " +
                     (Into == P.Index ? "the area's " : AreaLabel(Target) + "'s ") + Hex(Target.Area.Size) +
                     " and runs to layout " + Hex(End - 1, 6);
  if (!Over.empty()) Text += ", over area(s) " + AreaList(Over);
  std::vector<size_t> Areas = {P.Index};
  if (Into != P.Index) Areas.push_back(Into);
  Areas.insert(Areas.end(), Over.begin(), Over.end());
  Findings.push_back(Problem("copy_longer_than_area",
                             {{"area", P.Index},
                              {"target_area", Into},
                              {"length", End - Start},
                              {"area_size", Target.Area.Size},
                              {"runs_over", Over}},
                             Text, Areas));
}

void AddOverwritten(const AreaPlan &P, std::vector<Finding> &Findings) {
  std::vector<size_t> By;
  for (const PlannedCopy &C : P.Copies) {
    for (size_t Area : C.OverwrittenBy) {
      if (std::find(By.begin(), By.end(), Area) == By.end()) By.push_back(Area);
    }
  }
  if (By.empty()) return;
  std::sort(By.begin(), By.end());
  std::vector<size_t> Areas = {P.Index};
  Areas.insert(Areas.end(), By.begin(), By.end());
  Findings.push_back(Problem(
      "area_overwritten", {{"area", P.Index}, {"overwritten_by", By}},
      AreaLabel(P) + ": its bytes are partly overwritten by the later copies of area(s) " + AreaList(By),
      Areas));
}

// The plan's own reasons for an assembly error, with their numbers.
void AddPlanProblems(const Inspection &Found, const AreaPlan &P, std::vector<Finding> &Findings) {
  for (AreaProblem Reason : P.Problems) {
    Json Numbers = {{"area", P.Index}, {"status", StatusCode32(ProblemStatus(Reason))}};
    if (P.Component) Numbers["component"] = NameForJson((*Found.Run.Components)[*P.Component].Name);
    Numbers["area_size"] = P.Area.Size;
    Numbers["taken_length"] = P.TakenLength;
    if (P.IbbVolumeLength) Numbers["ibb_volume_length"] = *P.IbbVolumeLength;
    std::string Text = AreaLabel(P) + ": " + StatusName(ProblemStatus(Reason)) + ": ";
    switch (Reason) {
      case AreaProblem::LengthMismatch:
        Text += "its " + Hex(P.Area.Size) + " bytes differ from the " + Hex(P.TakenLength) +
                " taken, and no \"ExtOBB\" entry is known yet";
        break;
      case AreaProblem::TargetMissing:
        Text +=
            "the bytes split off its component need an IBB tail or IBBL head area, and the layout has none";
        break;
      case AreaProblem::CopyRefused:
        Text += "a copy would read outside the image or write past the layout image's end";
        break;
      case AreaProblem::IbbVolumeTooLong:
        Text += "the IBB's first volume is longer than the IBB";
        break;
    }
    Findings.push_back(Problem(AreaProblemName(Reason), std::move(Numbers), Text, {P.Index}));
  }
}

}  // namespace

std::string AreaLabel(const AreaPlan &P) {
  std::string Name = P.NameSource == AreaNameSource::None ? "no name" : "\"" + NameForTerminal(P.Name) + "\"";
  return "area " + std::to_string(P.Index) + " (" + Name + " at " + Hex(P.Area.Address, 8) + ")";
}

void AddRomLayoutFindings(const Inspection &Found, std::vector<Finding> &Findings) {
  const RomLayoutSearch &L = Found.Layout;
  if (RefusedForAreaCount(L)) AddImplausible(L, *L.Refused, Findings);  // the conversion refused it for that
  if (!L.File) return;
  if (L.AreaCount == 0) {
    Findings.push_back(
        Problem("empty_rom_layout", {{"entry_size", L.File->EntrySize}, {"entry_count", L.File->EntryCount}},
                "the ROM layout has no areas: the layout image gets nothing but the header block"));
  }
  AddImplausible(L, *L.File, Findings);
}

void AddAreaFindings(const Inspection &Found, std::vector<Finding> &Findings) {
  if (!Found.Plan) return;
  const LayoutPlan &Plan = *Found.Plan;
  for (const AreaPlan &P : Plan.Areas) AddOutside(P, Findings);
  AddOverlaps(Plan, Findings);
  for (const AreaPlan &P : Plan.Areas) {
    AddPlanProblems(Found, P, Findings);
    if (!P.Component) continue;
    AddCopyTooLong(Plan, P, CopyKind::Area, P.Index, Findings);
    for (const PlannedCopy &C : P.Copies) {
      if (C.TargetArea && (C.Kind == CopyKind::IbbTail || C.Kind == CopyKind::IbblHead))
        AddCopyTooLong(Plan, P, C.Kind, *C.TargetArea, Findings);
    }
    AddOverwritten(P, Findings);
  }
}

}  // namespace capsuleprep
