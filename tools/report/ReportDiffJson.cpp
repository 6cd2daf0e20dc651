// SPDX-License-Identifier: BSD-2-Clause-Patent
// The JSON report of `diff`. Its keys:
//   equal                      the layout images and combined bodies are equal
//   old, new                   each conversion: image, status, status_name,
//                              failed_step, bios_region_register,
//                              full_flash_image_ppi, ext_obb_boundary,
//                              layout_image, combined_body (present or not)
//   rom_area_counts            how many areas are same, changed, moved,
//                              only_old, only_new
//   rom_areas                  each area: change, matched_by (guid, address),
//                              old and new (index, guid, address, offset,
//                              size), differing_bytes, first_offset and
//                              last_offset in the new layout image, sources
//                              (kind component, header_block or unwritten,
//                              name, bytes)
//   component_counts           same, changed, added, removed
//   components                 each component: name, change, moved,
//                              resized, differing_bytes, old and new
//                              (name, flash_offset, size, address)
//   header_block               same, old and new (status, status_name,
//                              fate, block_flash_offset, file_layout_offset)
//   findings_only_old, findings_only_new   as check lists them
//   layout_image, image, combined_body     equal, differing_bytes,
//                              first_offset, last_offset (null when equal or
//                              when one image has none)
#include <nlohmann/json.hpp>

#include "GuidText.h"
#include "JsonValue.h"
#include "Report.h"
#include "ReportDiff.h"
#include "StatusName.h"

namespace capsuleprep {
namespace {

using Json = nlohmann::ordered_json;

Json HeaderBlockJson(const ConversionFacts &F) {
  if (!F.HeaderBlockStatus) return nullptr;
  Json Block = {{"status", StatusCode32(*F.HeaderBlockStatus)}, {"status_name", StatusName(*F.HeaderBlockStatus)}};
  Block["fate"] = F.HeaderBlock ? Json(HeaderBlockFateName(F.HeaderBlock->Fate)) : Json(nullptr);
  Block["block_flash_offset"] = F.HeaderBlock ? Json(F.HeaderBlock->BlockFlashOffset) : Json(nullptr);
  Block["file_layout_offset"] = F.HeaderBlock ? OrNull(F.HeaderBlock->File) : Json(nullptr);
  return Block;
}

Json FactsJson(const ConversionFacts &F) {
  return {{"image", F.Path},
          {"status", StatusCode32(F.Status)},
          {"status_name", StatusName(F.Status)},
          {"failed_step", F.FailedStep ? Json(StepName(*F.FailedStep)) : Json(nullptr)},
          {"bios_region_register", F.Settings.BiosRegionRegister},
          {"full_flash_image_ppi", F.Settings.FullFlashImagePpi},
          {"ext_obb_boundary", OrNull(F.ExtObbBoundary)},
          {"layout_image", F.HasLayoutImage},
          {"combined_body", F.HasCombinedBody}};
}

Json DifferenceJson(const std::optional<ByteDifference> &D, bool Equal) {
  bool Differ = D && D->Count != 0;
  return {{"equal", Equal},
          {"differing_bytes", D ? Json(D->Count) : Json(nullptr)},
          {"first_offset", Differ ? Json(D->First) : Json(nullptr)},
          {"last_offset", Differ ? Json(D->Last) : Json(nullptr)}};
}

Json AreaJson(const std::optional<RomAreaRecord> &A, const std::optional<size_t> &Index) {
  if (!A) return nullptr;
  return {{"index", *Index}, {"guid", GuidText(A->Guid)}, {"address", A->Address},
          {"offset", A->Offset}, {"size", A->Size}};
}

const char *SourceKindName(SourceKind Kind) {
  switch (Kind) {
    case SourceKind::Component:
      return "component";
    case SourceKind::HeaderBlock:
      return "header_block";
    case SourceKind::Unwritten:
      return "unwritten";
  }
  return "";
}

Json AreasJson(const Comparison &C) {
  Json List = Json::array();
  for (const AreaComparison &A : C.Areas) {
    Json Entry = {{"change", AreaChangeName(A.Change)}};
    Entry["matched_by"] = !A.MatchedBy ? Json(nullptr) : Json(*A.MatchedBy == AreaMatch::Guid ? "guid" : "address");
    Entry["old"] = AreaJson(A.Old, A.OldIndex);
    Entry["new"] = AreaJson(A.New, A.NewIndex);
    bool Both = A.Old && A.New;
    Entry["differing_bytes"] = Both ? Json(A.Bytes.Count) : Json(nullptr);
    Entry["first_offset"] = A.Bytes.Count != 0 ? Json(A.Bytes.First) : Json(nullptr);
    Entry["last_offset"] = A.Bytes.Count != 0 ? Json(A.Bytes.Last) : Json(nullptr);
    Json Sources = Json::array();
    for (const ByteSource &S : A.Sources) {
      Sources.push_back({{"kind", SourceKindName(S.Kind)},
                         {"name", S.Kind == SourceKind::Component ? Json(NameForJson(S.Component)) : Json(nullptr)},
                         {"bytes", S.Count}});
    }
    Entry["sources"] = Sources;
    List.push_back(Entry);
  }
  return List;
}

const char *ComponentChangeName(const ComponentComparison &C) {
  if (!C.Old) return "added";
  if (!C.New) return "removed";
  return C.Same() ? "same" : "changed";
}

Json ComponentJson(const std::optional<PublishedComponent> &C) {
  return C ? ComponentsJson({*C}).at(0) : Json(nullptr);
}

Json ComponentsListJson(const Comparison &C) {
  Json List = Json::array();
  for (const ComponentComparison &E : C.Components) {
    const PublishedComponent &Either = E.New ? *E.New : *E.Old;
    bool Both = E.Old && E.New;
    List.push_back({{"name", NameForJson(Either.Name)},
                    {"change", ComponentChangeName(E)},
                    {"moved", E.Moved},
                    {"resized", E.Resized},
                    {"differing_bytes", Both ? Json(E.DifferingBytes) : Json(nullptr)},
                    {"old", ComponentJson(E.Old)},
                    {"new", ComponentJson(E.New)}});
  }
  return List;
}

Json AreaCounts(const Comparison &C) {
  Json Counts;
  for (AreaChange Change : {AreaChange::Same, AreaChange::Changed, AreaChange::Moved, AreaChange::OnlyOld,
                            AreaChange::OnlyNew}) {
    Counts[AreaChangeName(Change)] =
        std::count_if(C.Areas.begin(), C.Areas.end(), [&](const AreaComparison &A) { return A.Change == Change; });
  }
  return Counts;
}

Json ComponentCounts(const Comparison &C) {
  Json Counts = {{"same", 0}, {"changed", 0}, {"added", 0}, {"removed", 0}};
  for (const ComponentComparison &E : C.Components) {
    Json &Count = Counts[ComponentChangeName(E)];
    Count = Count.get<int>() + 1;
  }
  return Counts;
}

}  // namespace

Json DiffJson(const Comparison &C) {
  Json Report;
  Report["equal"] = C.Equal;
  Report["old"] = FactsJson(C.Old);
  Report["new"] = FactsJson(C.New);
  Report["rom_area_counts"] = AreaCounts(C);
  Report["rom_areas"] = AreasJson(C);
  Report["component_counts"] = ComponentCounts(C);
  Report["components"] = ComponentsListJson(C);
  Report["header_block"] = {{"same", C.HeaderBlockSame}, {"old", HeaderBlockJson(C.Old)}, {"new", HeaderBlockJson(C.New)}};
  Report["findings_only_old"] = FindingsJson(C.OnlyOld);
  Report["findings_only_new"] = FindingsJson(C.OnlyNew);
  Report["layout_image"] = DifferenceJson(C.LayoutImage, C.LayoutImageEqual);
  Report["image"] = DifferenceJson(C.Image, C.Image.Count == 0);
  Report["combined_body"] = DifferenceJson(C.CombinedBody, C.CombinedBodyEqual);
  return Report;
}

}  // namespace capsuleprep
