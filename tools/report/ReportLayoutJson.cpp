// SPDX-License-Identifier: BSD-2-Clause-Patent
// The JSON of the ROM layout and the area plan. rom_areas holds the
// contract's keys (guid, address, offset, size, in record order) and beside
// them what the assembly does with the area: name, name_source, component,
// copies, problems, status, outcome, and as_planned once a layout image
// has been produced. rom_layout says where the layout was found, or why not,
// the status the assembly will return and what becomes of the header block.
#include <nlohmann/json.hpp>

#include "ComponentName.h"
#include "GuidText.h"
#include "JsonValue.h"
#include "Report.h"
#include "StatusName.h"

namespace capsuleprep {
namespace {

using Json = nlohmann::ordered_json;

const char *NameSourceName(AreaNameSource Source) {
  switch (Source) {
    case AreaNameSource::FixedMap:
      return "fixed_map";
    case AreaNameSource::NameTable:
      return "name_table";
    case AreaNameSource::None:
      break;
  }
  return "none";
}

const char *CopyKindName(CopyKind Kind) {
  switch (Kind) {
    case CopyKind::Area:
      return "area";
    case CopyKind::ExtObbAppend:
      return "ext_obb_append";
    case CopyKind::IbbTail:
      return "ibb_tail";
    case CopyKind::IbblHead:
      return "ibbl_head";
  }
  return "";
}

const char *FateName(CopyFate Fate) {
  switch (Fate) {
    case CopyFate::Made:
      return "made";
    case CopyFate::OutsideImage:
      return "refused_outside_image";
    case CopyFate::OutsideLayoutImage:
      return "refused_outside_layout_image";
  }
  return "";
}

Json CopyJson(const PlannedCopy &C) {
  return {{"kind", CopyKindName(C.Kind)},        {"layout_offset", C.LayoutOffset},
          {"flash_offset", C.FlashOffset},       {"length", C.Length},
          {"target_area", OrNull(C.TargetArea)}, {"fate", FateName(C.Fate)},
          {"overwritten_by", C.OverwrittenBy}};
}

void AddPlan(Json &Entry, const AreaPlan &P, const std::vector<PublishedComponent> &Components) {
  Entry["name"] = NameForJson(P.Name);
  Entry["name_source"] = NameSourceName(P.NameSource);
  Entry["second_half"] = P.SecondHalf;
  Entry["component"] = P.Component ? Json(NameForJson(Components[*P.Component].Name)) : Json(nullptr);
  Entry["component_index"] = OrNull(P.Component);
  Entry["ext_obb_entry"] = OrNull(P.KnownExtObb);
  Entry["ext_obb_noted_by"] = OrNull(P.ExtObbNotedBy);
  Entry["ibb_volume_length"] = OrNull(P.IbbVolumeLength);
  Entry["ibbl_volume_flash_offset"] = OrNull(P.IbblVolumeAt);
  Entry["taken_length"] = P.TakenLength;
  Json Copies = Json::array();
  for (const PlannedCopy &C : P.Copies) Copies.push_back(CopyJson(C));
  Entry["copies"] = Copies;
  Json Problems = Json::array();
  for (AreaProblem Problem : P.Problems) Problems.push_back(AreaProblemName(Problem));
  Entry["problems"] = Problems;
  Entry["status"] = StatusCode32(P.Status);
  Entry["status_name"] = StatusName(P.Status);
  Entry["outcome"] = AreaOutcomeName(P);
}

}  // namespace

const char *AreaProblemName(AreaProblem Problem) {
  switch (Problem) {
    case AreaProblem::LengthMismatch:
      return "length_mismatch";
    case AreaProblem::TargetMissing:
      return "target_missing";
    case AreaProblem::CopyRefused:
      return "copy_refused";
    case AreaProblem::IbbVolumeTooLong:
      return "ibb_volume_too_long";
  }
  return "";
}

const char *AreaOutcomeName(const AreaPlan &P) {
  if (!P.Problems.empty()) return AreaProblemName(P.Problems.front());
  return P.Component ? "copied" : "skipped";
}

Json RomAreasJson(const Inspection &Found, const PlanOutcome *Outcome) {
  Json Areas = Json::array();
  for (size_t Index = 0; Index < Found.Layout.Areas.size(); Index++) {
    const RomAreaRecord &A = Found.Layout.Areas[Index];
    Json Entry = {{"guid", GuidText(A.Guid)}, {"address", A.Address}, {"offset", A.Offset}, {"size", A.Size}};
    if (Found.Plan && Found.Run.Components) AddPlan(Entry, Found.Plan->Areas[Index], *Found.Run.Components);
    if (Outcome && Index < Outcome->AreaAsPlanned.size()) Entry["as_planned"] = Outcome->AreaAsPlanned[Index];
    Areas.push_back(Entry);
  }
  return Areas;
}

// Why the search found no layout, or did not run, as the text says it.
const char *RomLayoutReason(const Inspection &Found) {
  const RomLayoutSearch &L = Found.Layout;
  if (!L.Searched) return Found.Run.Components ? "no_ibb" : "no_component_table";
  if (L.File) return nullptr;
  if (L.Status == EFI_INVALID_PARAMETER) {
    if (L.IbbSize == 0) return "ibb_size_zero";
    if (!L.Refused) return "refused";
    if (RefusedForAreaCount(L)) return "too_many_areas";
    return L.Refused->EntrySize == 0 ? "entry_size_zero" : "records_past_ibb_end";
  }
  return L.Skipped ? "file_not_examined" : "no_file";
}

Json RomLayoutJson(const Inspection &Found) {
  const RomLayoutSearch &L = Found.Layout;
  const char *Reason = RomLayoutReason(Found);
  Json Layout = {{"searched", L.Searched}, {"reason", Reason ? Json(Reason) : Json(nullptr)}};
  if (!L.Searched) return Layout;
  Layout["ibb_flash_offset"] = L.IbbOffset;
  Layout["ibb_size"] = L.IbbSize;
  Layout["status"] = StatusCode32(L.Status);
  Layout["status_name"] = StatusName(L.Status);
  const std::optional<RomLayoutFileView> &File = L.File ? L.File : L.Refused ? L.Refused : L.Skipped;
  Layout["file_flash_offset"] = File ? Json(File->FlashOffset) : Json(nullptr);
  Layout["file_examined"] = !L.Skipped.has_value();
  if (File) {
    Layout["entry_size"] = File->EntrySize;
    Layout["entry_count"] = File->EntryCount;
  }
  if (L.File || RefusedForAreaCount(L)) {
    Layout["total_size"] = L.TotalSize;
    Layout["area_count"] = L.AreaCount;
  }
  if (Found.Plan) {
    Layout["assembly_status"] = StatusCode32(Found.Plan->Status);
    Layout["assembly_status_name"] = StatusName(Found.Plan->Status);
  }
  if (Found.HeaderBlock) {
    const HeaderBlockPlan &H = *Found.HeaderBlock;
    Layout["header_block"] = {{"fate", HeaderBlockFateName(H.Fate)},
                              {"block_flash_offset", H.BlockFlashOffset},
                              {"file_layout_offset", OrNull(H.File)}};
  }
  return Layout;
}

}  // namespace capsuleprep
