// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading the partition tables and component directories for display.
#include "PartitionView.h"

#include <algorithm>
#include <cstring>

#include "PartitionFormat.h"
#include "PartitionWalk.h"

namespace capsuleprep {
namespace {

std::optional<DirectoryView> ViewDirectory(ImageSpan Image, uint32_t FlashOffset) {
  DirectoryView View;
  View.FlashOffset = FlashOffset;
  auto Header = ReadRecord<COMPONENT_DIRECTORY_HEADER>(Image, FlashOffset);
  if (!Header) {
    View.State = DirectoryState::OutsideImage;
    return View;
  }
  View.Signature = Header->Signature;
  View.EntryCount = Header->EntryCount;
  if (Header->Signature != COMPONENT_DIRECTORY_SIGNATURE) {
    View.State = DirectoryState::BadSignature;
    return View;
  }
  uint64_t First = uint64_t{FlashOffset} + sizeof(COMPONENT_DIRECTORY_HEADER);
  uint64_t Room = (Image.size() - First) / sizeof(COMPONENT_DIRECTORY_ENTRY);
  if (Header->EntryCount > Room) {
    View.State = DirectoryState::EntriesOutsideImage;
    return View;
  }
  uint32_t Listed = std::min(Header->EntryCount, kListedDirectoryEntries);
  for (uint32_t Index = 0; Index < Listed; Index++) {
    auto Entry = ReadRecord<COMPONENT_DIRECTORY_ENTRY>(
        Image, First + uint64_t{Index} * sizeof(COMPONENT_DIRECTORY_ENTRY));
    DirectoryEntryView &Out = View.Entries.emplace_back();
    std::memcpy(Out.Name.data(), Entry->Name, Out.Name.size());
    Out.Offset = Entry->Offset;
    Out.Length = Entry->Length;
    Out.FlashOffset = FlashOffset + Entry->Offset;
  }
  return View;
}

EntryView ViewEntry(ImageSpan Image, uint32_t PartitionBase, uint32_t FlashOffset,
                    const PARTITION_ENTRY &Entry, BootPartitionView &Partition) {
  EntryView View;
  View.FlashOffset = FlashOffset;
  View.Type = Entry.Type;
  View.Flags = Entry.Flags;
  View.Offset = Entry.Offset;
  View.Size = Entry.Size;
  View.TargetFlashOffset = PartitionBase + Entry.Offset;
  if (Entry.Type == PARTITION_TYPE_CHAINED_TABLE) {
    View.Kind = EntryKind::ChainedTable;
  } else if (Entry.Type == PARTITION_TYPE_EXTENDABLE && (Entry.Flags & PARTITION_FLAG_EXTENDED) != 0) {
    View.Kind = EntryKind::ExtendedObb;
    Partition.Yield += 1;
  } else if (Entry.Type == PARTITION_TYPE_COMPONENTS || Entry.Type == PARTITION_TYPE_EXTENDABLE) {
    View.Kind = EntryKind::ComponentPartition;
    Partition.EndOffset = Entry.Offset + Entry.Size;
    View.Directory = ViewDirectory(Image, View.TargetFlashOffset);
    if (View.Directory->State == DirectoryState::Valid) Partition.Yield += View.Directory->EntryCount;
  }
  return View;
}

// The table's entries, in order, and the flash offset of the table to walk
// next (the table itself when it names none).
uint32_t ViewEntries(ImageSpan Image, uint32_t PartitionBase, TableView &Table,
                     BootPartitionView &Partition) {
  uint32_t Next = Table.FlashOffset;
  std::optional<size_t> LastChain;
  for (uint32_t Index = 0; Index < Table.EntryCount; Index++) {
    uint32_t At = Table.FlashOffset + sizeof(PARTITION_TABLE_HEADER) + Index * sizeof(PARTITION_ENTRY);
    auto Entry = ReadRecord<PARTITION_ENTRY>(Image, At);
    // An entry that leaves the image ends the table.
    if (!Entry) {
      Table.EntriesCutShort = true;
      break;
    }
    EntryView &View = Table.Entries.emplace_back(ViewEntry(Image, PartitionBase, At, *Entry, Partition));
    if (View.Kind == EntryKind::ChainedTable) {
      Next = View.TargetFlashOffset;
      LastChain = Table.Entries.size() - 1;
    }
  }
  if (LastChain) Table.Entries[*LastChain].LastChain = true;
  return Next;
}

TableView ReadTableHeader(ImageSpan Image, uint32_t FlashOffset) {
  TableView Table;
  Table.FlashOffset = FlashOffset;
  auto Header = ReadRecord<PARTITION_TABLE_HEADER>(Image, FlashOffset);
  if (!Header) {
    Table.State = TableState::OutsideImage;
    return Table;
  }
  Table.Signature = Header->Signature;
  Table.EntryCount = Header->EntryCount;
  if (Header->Signature != PARTITION_TABLE_SIGNATURE) {
    Table.State = TableState::BadSignature;
  } else if (Header->EntryCount == 0) {
    Table.State = TableState::Empty;
  }
  return Table;
}

TableView EndOfChain(uint32_t FlashOffset, TableState State) {
  TableView Table;
  Table.FlashOffset = FlashOffset;
  Table.State = State;
  return Table;
}

bool Walked(const BootPartitionView &Partition, uint32_t FlashOffset) {
  return std::any_of(Partition.Tables.begin(), Partition.Tables.end(),
                     [FlashOffset](const TableView &T) { return T.FlashOffset == FlashOffset; });
}

}  // namespace

BootPartitionView ViewBootPartition(ImageSpan Image, unsigned Index, uint32_t FlashOffset) {
  BootPartitionView Partition;
  Partition.Index = Index;
  Partition.FlashOffset = FlashOffset;
  uint32_t Current = FlashOffset;
  while (true) {
    if (Partition.Tables.size() == MAX_CHAINED_TABLES) {
      Partition.Tables.push_back(EndOfChain(Current, TableState::ChainLimit));
      return Partition;
    }
    if (Walked(Partition, Current)) {
      Partition.Tables.push_back(EndOfChain(Current, TableState::AlreadyWalked));
      return Partition;
    }
    TableView &Table = Partition.Tables.emplace_back(ReadTableHeader(Image, Current));
    if (Table.State != TableState::Walked) {
      return Partition;
    }
    uint32_t Next = ViewEntries(Image, FlashOffset, Table, Partition);
    if (Next == Current) {
      return Partition;
    }
    Current = Next;
  }
}

}  // namespace capsuleprep
