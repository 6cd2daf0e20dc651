// SPDX-License-Identifier: BSD-2-Clause-Patent
// The walk over a boot partition's tables. One walk serves both passes: with
// no table it only counts, with a table it also writes each entry it
// yields, so the two passes cannot disagree on what the image holds.
#include "PartitionWalk.h"

#include "BiosRegion.h"
#include "ComponentNames.h"
#include "ImageBounds.h"
#include "MachineAccess.h"
#include "MemoryBytes.h"
#include "PartitionFormat.h"

namespace {

struct PARTITION_WALK {
  UINT32 ImageStart;
  UINT32 PartitionBase;
  UINT32 FlashOffset;
  COMPONENT_TABLE *Table;  // null: count only
  UINT32 Index;            // the next slot; in a count, the entries so far
  UINT32 *EndOffset;       // null: not reported
};

// The slot the next entry goes to, or null when it is only counted. The
// count saturates, as a directory's does.
COMPONENT_ENTRY *NextSlot(PARTITION_WALK *Walk) {
  UINT32 Slot = Walk->Index;
  if (Slot != 0xFFFFFFFF) {
    Walk->Index++;
  }
  if (Walk->Table == NULL || Slot >= Walk->Table->Count) {
    return NULL;
  }
  COMPONENT_ENTRY *Entry = &ComponentEntries(Walk->Table)[Slot];
  ZeroBytes(Entry->Name, sizeof(Entry->Name));
  return Entry;
}

VOID YieldExtendedObb(PARTITION_WALK *Walk, CONST PARTITION_ENTRY *Partition) {
  COMPONENT_ENTRY *Entry = NextSlot(Walk);
  if (Entry == NULL) {
    return;
  }
  CopyName("ExtOBB", Entry->Name);
  Entry->FlashOffset = Walk->FlashOffset + Partition->Offset;
  Entry->Size = Partition->Size;
  Entry->Address = Walk->PartitionBase + Partition->Offset;
}

// A directory's entries count only when the directory lies in the image,
// carries "$CPD", and all of its entries fit in the image too.
CONST COMPONENT_DIRECTORY_HEADER *FindDirectory(CONST PARTITION_WALK *Walk, UINT32 Address) {
  UINT32 Room = RoomInImage(Walk->ImageStart, Address);
  if (Room < sizeof(COMPONENT_DIRECTORY_HEADER)) {
    return NULL;
  }
  CONST COMPONENT_DIRECTORY_HEADER *Directory = AddressToPointer<CONST COMPONENT_DIRECTORY_HEADER>(Address);
  if (Directory->Signature != COMPONENT_DIRECTORY_SIGNATURE) {
    return NULL;
  }
  UINT32 EntryRoom = (Room - sizeof(COMPONENT_DIRECTORY_HEADER)) / sizeof(COMPONENT_DIRECTORY_ENTRY);
  return Directory->EntryCount <= EntryRoom ? Directory : NULL;
}

VOID YieldDirectory(PARTITION_WALK *Walk, CONST PARTITION_ENTRY *Partition) {
  if (Walk->EndOffset != NULL) {
    *Walk->EndOffset = Partition->Offset + Partition->Size;
  }
  CONST COMPONENT_DIRECTORY_HEADER *Directory = FindDirectory(Walk, Walk->PartitionBase + Partition->Offset);
  if (Directory == NULL) {
    return;
  }
  CONST COMPONENT_DIRECTORY_ENTRY *Components = reinterpret_cast<CONST COMPONENT_DIRECTORY_ENTRY *>(Directory + 1);
  if (Walk->Table == NULL) {
    // Counting saturates, so that no image can make the count wrap to a
    // small number that a table would then be sized by.
    UINT32 Left = 0xFFFFFFFF - Walk->Index;
    Walk->Index += Directory->EntryCount <= Left ? Directory->EntryCount : Left;
    return;
  }
  for (UINT32 Component = 0; Component < Directory->EntryCount; Component++) {
    COMPONENT_ENTRY *Entry = NextSlot(Walk);
    if (Entry == NULL) {
      continue;
    }
    CopyBytes(Entry->Name, Components[Component].Name, sizeof(Entry->Name));
    Entry->FlashOffset = Walk->FlashOffset + Partition->Offset + Components[Component].Offset;
    Entry->Size = Components[Component].Length;
    Entry->Address = 0;
  }
}

// Walks one table's entries and returns the table to walk next: the target
// of its last type-5 entry, or the table itself when it names none.
UINT32 WalkTable(PARTITION_WALK *Walk, UINT32 TableAddress, UINT32 EntryCount) {
  UINT32 Next = TableAddress;
  UINT32 EntryAddress = TableAddress + sizeof(PARTITION_TABLE_HEADER);
  for (UINT32 Index = 0; Index < EntryCount; Index++, EntryAddress += sizeof(PARTITION_ENTRY)) {
    if (!RangeInImage(Walk->ImageStart, EntryAddress, sizeof(PARTITION_ENTRY))) {
      break;
    }
    CONST PARTITION_ENTRY *Partition = AddressToPointer<CONST PARTITION_ENTRY>(EntryAddress);
    if (Partition->Type == PARTITION_TYPE_CHAINED_TABLE) {
      Next = Walk->PartitionBase + Partition->Offset;
    } else if (Partition->Type == PARTITION_TYPE_EXTENDABLE && (Partition->Flags & PARTITION_FLAG_EXTENDED) != 0) {
      YieldExtendedObb(Walk, Partition);
    } else if (Partition->Type == PARTITION_TYPE_COMPONENTS || Partition->Type == PARTITION_TYPE_EXTENDABLE) {
      YieldDirectory(Walk, Partition);
    }
  }
  return Next;
}

// The number of entries of the table at Address, or 0 when there is no
// table there: outside the image, without the signature, or empty.
UINT32 TableEntryCount(CONST PARTITION_WALK *Walk, UINT32 Address) {
  if (!RangeInImage(Walk->ImageStart, Address, sizeof(PARTITION_TABLE_HEADER))) {
    return 0;
  }
  CONST PARTITION_TABLE_HEADER *Header = AddressToPointer<CONST PARTITION_TABLE_HEADER>(Address);
  return Header->Signature == PARTITION_TABLE_SIGNATURE ? Header->EntryCount : 0;
}

BOOLEAN AlreadyWalked(CONST UINT32 *Walked, UINT32 Count, UINT32 Address) {
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (Walked[Index] == Address) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID WalkBootPartition(PARTITION_WALK *Walk) {
  UINT32 Walked[MAX_CHAINED_TABLES];
  UINT32 Current = Walk->PartitionBase;
  for (UINT32 Tables = 0; Tables < MAX_CHAINED_TABLES; Tables++) {
    UINT32 EntryCount = TableEntryCount(Walk, Current);
    if (EntryCount == 0 || AlreadyWalked(Walked, Tables, Current)) {
      return;
    }
    Walked[Tables] = Current;
    UINT32 Next = WalkTable(Walk, Current, EntryCount);
    if (Next == Current) {
      return;
    }
    Current = Next;
  }
}

}  // namespace

UINT32 CountComponents(UINT32 ImageStart, UINT32 PartitionBase) {
  PARTITION_WALK Walk = {ImageStart, PartitionBase, 0, NULL, 0, NULL};
  WalkBootPartition(&Walk);
  return Walk.Index;
}

EFI_STATUS CollectComponents(UINT32 ImageStart, UINT32 PartitionBase, UINT32 FlashOffset, COMPONENT_TABLE *Table,
                             UINT32 *Index, UINT32 *EndOffset) {
  PARTITION_WALK Walk = {ImageStart, PartitionBase, FlashOffset, Table, *Index, EndOffset};
  WalkBootPartition(&Walk);
  *Index = Walk.Index;
  return EFI_SUCCESS;
}

EFI_STATUS CollectBootPartitions(UINT32 ImageStart, UINT32 ImageBase, BOOLEAN FixedLayout, COMPONENT_TABLE *Table,
                                 UINT32 *EndOffset) {
  UINT32 SecondOffset = FixedLayout ? FIXED_SECOND_BOOT_PARTITION : GetBootPartitionOffset();
  UINT32 FirstFlashOffset = 0;
  if (!FixedLayout) {
    UINT32 Saved = SaveFlashControllerCommandStatus();
    FirstFlashOffset = GetBiosRegionBase();
    RestoreFlashControllerCommandStatus(Saved);
  }
  UINT32 Index = 0;
  CollectComponents(ImageStart, ImageBase, FirstFlashOffset, Table, &Index, NULL);
  CollectComponents(ImageStart, ImageBase + SecondOffset, FirstFlashOffset + SecondOffset, Table, &Index,
                    EndOffset);
  return EFI_SUCCESS;
}
