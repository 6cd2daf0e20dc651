// SPDX-License-Identifier: BSD-2-Clause-Patent
// The human report of one boot partition: its tables in walk order, each
// entry with what the walk makes of it, and the directories' entries.
#include <iomanip>

#include "Columns.h"
#include "ComponentName.h"
#include "HexFormat.h"
#include "PartitionFormat.h"
#include "PartitionWalk.h"
#include "Report.h"

namespace capsuleprep {
namespace {

constexpr int kWhatColumn = 47;  // where the "what" column starts

std::string Entries(uint64_t Count) { return std::to_string(Count) + (Count == 1 ? " entry" : " entries"); }

std::string ChainText(const TableView &Table, const EntryView &Entry) {
  if (!Entry.LastChain)
    return "chained table " + Hex(Entry.TargetFlashOffset, 6) + ", replaced by a later type-5 entry";
  if (Entry.TargetFlashOffset == Table.FlashOffset)
    return "chained table: this table itself, the walk ends here";
  return "chained table " + Hex(Entry.TargetFlashOffset, 6) + ", walked next";
}

std::string DirectoryText(const DirectoryView &D) {
  std::string At = Hex(D.FlashOffset, 6);
  switch (D.State) {
    case DirectoryState::Valid: {
      std::string Text = "component partition, directory " + At + ": " + Entries(D.EntryCount);
      if (D.Entries.size() < D.EntryCount) Text += " (first " + std::to_string(D.Entries.size()) + " listed)";
      return Text;
    }
    case DirectoryState::OutsideImage:
      return "component partition, directory " + At + " lies outside the image: no entries";
    case DirectoryState::BadSignature:
      return "component partition, no \"$CPD\" at " + At + " (" + Hex(D.Signature, 8) + "): no entries";
    case DirectoryState::EntriesOutsideImage:
      return "component partition, directory " + At + ": its " + std::to_string(D.EntryCount) +
             " entries run past the image: none taken";
  }
  return {};
}

std::string WhatText(const TableView &Table, const EntryView &Entry) {
  switch (Entry.Kind) {
    case EntryKind::ChainedTable:
      return ChainText(Table, Entry);
    case EntryKind::ExtendedObb:
      return "extended OBB partition: \"ExtOBB\" at " + Hex(Entry.TargetFlashOffset, 6);
    case EntryKind::ComponentPartition:
      if (Entry.Type == PARTITION_TYPE_COMPONENTS && (Entry.Flags & PARTITION_FLAG_EXTENDED) != 0) {
        return DirectoryText(*Entry.Directory) + "; the extended flag means nothing on type 4";
      }
      return DirectoryText(*Entry.Directory);
    case EntryKind::Skipped:
      break;
  }
  return "skipped: type " + std::to_string(Entry.Type) + " is not walked";
}

void WriteDirectoryEntries(std::ostream &Out, const DirectoryView &Directory) {
  for (const DirectoryEntryView &E : Directory.Entries) {
    Out << std::string(kWhatColumn + 2, ' ') << Cell(NameForTerminal(E.Name), 14) << "flash "
        << Cell(Hex(E.FlashOffset, 6), 10) << "length " << Hex(E.Length, 6) << '\n';
  }
}

void WriteEntries(std::ostream &Out, const TableView &Table) {
  Out << "      #  type  flags   offset      size        what\n";
  for (size_t Index = 0; Index < Table.Entries.size(); Index++) {
    const EntryView &E = Table.Entries[Index];
    Out << "    " << std::right << std::setw(3) << Index << "  " << std::left << std::setw(6) << E.Type
        << std::setw(8) << Hex(E.Flags, 4) << std::setw(12) << Hex(E.Offset, 8) << std::setw(12)
        << Hex(E.Size, 8) << WhatText(Table, E) << '\n';
    if (E.Directory) WriteDirectoryEntries(Out, *E.Directory);
  }
  if (Table.EntriesCutShort) {
    Out << "      entry " << Table.Entries.size()
        << " runs past the image: the rest of the table is not read\n";
  }
}

std::string TableText(const TableView &Table, bool Chained) {
  std::string At = "Table " + Hex(Table.FlashOffset, 6) + (Chained ? " (chained)" : "") + ": ";
  switch (Table.State) {
    case TableState::Walked:
      return At + Entries(Table.EntryCount);
    case TableState::OutsideImage:
      return At + "lies outside the image; the walk ends";
    case TableState::BadSignature:
      return At + "bad signature " + Hex(Table.Signature, 8) + " (not 0x000055AA); the walk ends";
    case TableState::Empty:
      return At + "0 entries; the walk ends";
    case TableState::AlreadyWalked:
      return At + "already walked, the chain loops; the walk ends";
    case TableState::ChainLimit:
      return At + "not walked: " + std::to_string(MAX_CHAINED_TABLES) +
             " tables walked already; the walk ends";
  }
  return At;
}

}  // namespace

void WriteBootPartitionText(std::ostream &Out, const BootPartitionView &Partition) {
  Out << "Boot partition " << Partition.Index << " at " << Hex(Partition.FlashOffset, 6) << '\n';
  for (size_t Index = 0; Index < Partition.Tables.size(); Index++) {
    const TableView &Table = Partition.Tables[Index];
    Out << "  " << TableText(Table, Index > 0) << '\n';
    if (Table.State == TableState::Walked) WriteEntries(Out, Table);
  }
  Out << "  yields " << Entries(Partition.Yield) << " of the component table";
  if (Partition.Index == 1) {
    Out << "; end offset "
        << (Partition.EndOffset ? Hex(*Partition.EndOffset, 6) + " (the last component partition walked)"
                                : std::string("none (0 is used)"));
  }
  Out << '\n';
}

}  // namespace capsuleprep
