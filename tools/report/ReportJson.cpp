// SPDX-License-Identifier: BSD-2-Clause-Patent
// The JSON report of `inspect`. The contract's keys come first, as named:
// image_address, fixed_layout (0 or 1, the module's byte),
// bios_region_register, components (name, flash_offset, size, address, in
// table order), rom_areas (guid, address, offset, size, in record order,
// with the area plan beside them). Extra keys follow: full_flash_image_ppi,
// image_base, rom_layout and boot_partitions (the walk as the tool reads
// it).
#include "ComponentName.h"
#include "Findings.h"
#include "Report.h"
#include "StatusName.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace capsuleprep {
namespace {

using Json = nlohmann::ordered_json;

const char *TableStateName(TableState State) {
  switch (State) {
    case TableState::Walked:
      return "walked";
    case TableState::OutsideImage:
      return "outside_image";
    case TableState::BadSignature:
      return "bad_signature";
    case TableState::Empty:
      return "empty";
    case TableState::AlreadyWalked:
      return "already_walked";
    case TableState::ChainLimit:
      return "chain_limit";
  }
  return "";
}

const char *DirectoryStateName(DirectoryState State) {
  switch (State) {
    case DirectoryState::Valid:
      return "valid";
    case DirectoryState::OutsideImage:
      return "outside_image";
    case DirectoryState::BadSignature:
      return "bad_signature";
    case DirectoryState::EntriesOutsideImage:
      return "entries_outside_image";
  }
  return "";
}

const char *EntryKindName(EntryKind Kind) {
  switch (Kind) {
    case EntryKind::ComponentPartition:
      return "component_partition";
    case EntryKind::ChainedTable:
      return "chained_table";
    case EntryKind::ExtendedObb:
      return "extended_obb";
    case EntryKind::Skipped:
      return "skipped";
  }
  return "";
}

Json DirectoryJson(const DirectoryView &D) {
  Json Entries = Json::array();
  for (const DirectoryEntryView &E : D.Entries) {
    Entries.push_back({{"name", NameForJson(E.Name)},
                       {"offset", E.Offset},
                       {"length", E.Length},
                       {"flash_offset", E.FlashOffset}});
  }
  return {{"flash_offset", D.FlashOffset},
          {"state", DirectoryStateName(D.State)},
          {"signature", D.Signature},
          {"entry_count", D.EntryCount},
          {"entries", Entries}};
}

// followed: the walk goes on at the entry's table, as the human report says
// "walked next"; a last type-5 entry that names its own table ends the walk.
Json EntryJson(const TableView &T, const EntryView &E) {
  Json Entry = {{"type", E.Type},
                {"flags", E.Flags},
                {"offset", E.Offset},
                {"size", E.Size},
                {"kind", EntryKindName(E.Kind)},
                {"target_flash_offset", E.TargetFlashOffset}};
  if (E.Kind == EntryKind::ChainedTable) Entry["followed"] = E.LastChain && E.TargetFlashOffset != T.FlashOffset;
  if (E.Directory) Entry["directory"] = DirectoryJson(*E.Directory);
  return Entry;
}

Json TableJson(const TableView &T) {
  Json Entries = Json::array();
  for (const EntryView &E : T.Entries) Entries.push_back(EntryJson(T, E));
  return {
      {"flash_offset", T.FlashOffset}, {"state", TableStateName(T.State)},       {"signature", T.Signature},
      {"entry_count", T.EntryCount},   {"entries_cut_short", T.EntriesCutShort}, {"entries", Entries}};
}

Json BootPartitionJson(const BootPartitionView &P) {
  Json Tables = Json::array();
  for (const TableView &T : P.Tables) Tables.push_back(TableJson(T));
  Json End = P.EndOffset ? Json(*P.EndOffset) : Json(nullptr);
  return {{"flash_offset", P.FlashOffset}, {"end_offset", End}, {"tables", Tables}};
}

}  // namespace

Json ComponentsJson(const std::vector<PublishedComponent> &Published) {
  Json Components = Json::array();
  for (const PublishedComponent &C : Published) {
    Components.push_back({{"name", NameForJson(C.Name)},
                          {"flash_offset", C.FlashOffset},
                          {"size", C.Size},
                          {"address", C.Address}});
  }
  return Components;
}

// The build as the text shows it: its status, whether it published a
// table, the entries the walk accounts for, the extended OBB boundary and
// where FindIbb found the IBB.
Json ComponentTableJson(const Inspection &Found) {
  const ComponentTableRun &Run = Found.Run;
  Json Table = {{"status", StatusCode32(Run.Status)},
                {"status_name", StatusName(Run.Status)},
                {"published", Run.Components.has_value()},
                {"entry_count", Run.Components ? Json(Run.Components->size()) : Json(nullptr)},
                {"walked_entries", Found.BootPartitions[0].Yield + Found.BootPartitions[1].Yield}};
  bool ExtObb =
      Run.Components && std::any_of(Run.Components->begin(), Run.Components->end(),
                                    [](const PublishedComponent &C) { return NameIs(C.Name, "ExtOBB"); });
  Table["ext_obb_boundary"] = ExtObb ? Json(ExtendedObbBoundary(Found)) : Json(nullptr);
  Table["ibb"] = Run.Ibb ? Json{{"flash_offset", Run.Ibb->first}, {"size", Run.Ibb->second}} : Json(nullptr);
  return Table;
}

Json InspectJson(const Inspection &Found, const PlanOutcome *Outcome) {
  const ComponentTableRun &Run = Found.Run;
  Json Report;
  Report["image_address"] = Run.ImageAddress;
  Report["fixed_layout"] = Run.FixedLayout ? 1 : 0;
  Report["bios_region_register"] = Run.BiosRegionRegister;
  Report["components"] = ComponentsJson(Run.Components.value_or(std::vector<PublishedComponent>{}));
  Report["rom_areas"] = RomAreasJson(Found, Outcome);
  Report["full_flash_image_ppi"] = Found.Settings.FullFlashImagePpi;
  Report["image_base"] = Run.ImageAddress + Run.BootPartitions[0];
  Report["rom_layout"] = RomLayoutJson(Found);
  Json Partitions = Json::array();
  for (const BootPartitionView &P : Found.BootPartitions) Partitions.push_back(BootPartitionJson(P));
  Report["boot_partitions"] = Partitions;
  Report["component_table"] = ComponentTableJson(Found);
  Report["findings"] = FindingsJson(FindInspectionFindings(Found));
  return Report;
}

}  // namespace capsuleprep
