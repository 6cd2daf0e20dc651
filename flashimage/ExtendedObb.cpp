// SPDX-License-Identifier: BSD-2-Clause-Patent
// Adjusting the component table for the extended OBB partition: what lies
// at or beyond the boundary where the second boot partition's last component
// partition ends is really in the extended OBB partition, and a component
// that crosses the boundary continues there. Then the table is sorted by
// flash offset with an exchange sort (not stable, as the firmware expects).
#include "BiosRegion.h"
#include "ComponentNames.h"
#include "ComponentTable.h"
#include "MemoryBytes.h"

namespace {

constexpr UINT32 FixedRegionSize = FLASH_IMAGE_SIZE;

COMPONENT_ENTRY *FindExtendedObb(COMPONENT_TABLE *Table) {
  COMPONENT_ENTRY *Entries = ComponentEntries(Table);
  for (UINT32 Index = 0; Index < Table->Count; Index++) {
    if (CompareNames(Entries[Index].Name, "ExtOBB") == 0) {
      return &Entries[Index];
    }
  }
  return NULL;
}

}  // namespace

BOOT_PARTITION_REGION BootPartitionRegion(BOOLEAN FixedLayout) {
  if (FixedLayout) {
    return {0, FixedRegionSize};
  }
  UINT32 Saved = SaveFlashControllerCommandStatus();
  UINT32 Base = GetBiosRegionBase();
  UINT32 Size = GetBiosRegionLimit() - Base + 0x1000;
  RestoreFlashControllerCommandStatus(Saved);
  return {Base, Size};
}

namespace {

VOID MapIntoExtendedObb(COMPONENT_ENTRY *Entry, COMPONENT_ENTRY *ExtendedObb, UINT32 Base, UINT32 Boundary,
                        BOOLEAN FixedLayout) {
  // The end is taken in 64 bits: a size that wraps past 4 GB must not pass
  // for a component that ends below the boundary.
  if (static_cast<UINT64>(Entry->FlashOffset) + Entry->Size < Boundary) {
    return;
  }
  if (Base <= Entry->FlashOffset && Entry->FlashOffset < Boundary) {
    UINT32 Head = Boundary - Entry->FlashOffset;
    UINT32 Tail = Entry->Size - Head;
    Entry->Size = Head;
    ExtendedObb->Size = Tail;
  }
  if (Entry->FlashOffset >= Boundary) {
    UINT32 Delta = Entry->FlashOffset - Boundary;
    Entry->FlashOffset = ExtendedObb->FlashOffset + Delta;
    if (!FixedLayout) {
      Entry->Address = ExtendedObb->Address + Delta;
    }
  }
}

// Quadratic, and bounded: the table holds at most MAX_COMPONENT_ENTRIES
// entries, so at most MAX_COMPONENT_ENTRIES x (MAX_COMPONENT_ENTRIES - 1) / 2
// comparisons.
VOID SortByFlashOffset(COMPONENT_TABLE *Table) {
  COMPONENT_ENTRY *Entries = ComponentEntries(Table);
  for (UINT32 I = 0; I < Table->Count; I++) {
    for (UINT32 J = I + 1; J < Table->Count; J++) {
      if (Entries[J].FlashOffset < Entries[I].FlashOffset) {
        COMPONENT_ENTRY Swap;
        CopyBytes(&Swap, &Entries[I], sizeof(Swap));
        CopyBytes(&Entries[I], &Entries[J], sizeof(Swap));
        CopyBytes(&Entries[J], &Swap, sizeof(Swap));
      }
    }
  }
}

}  // namespace

EFI_STATUS AdjustExtendedObb(COMPONENT_TABLE *Table, UINT32 EndOffset, BOOLEAN FixedLayout) {
  COMPONENT_ENTRY *ExtendedObb = FindExtendedObb(Table);
  if (ExtendedObb == NULL) {
    return EFI_NOT_FOUND;
  }
  BOOT_PARTITION_REGION Region = BootPartitionRegion(FixedLayout);
  UINT32 Boundary = ExtendedObbBoundary(&Region, EndOffset);
  COMPONENT_ENTRY *Entries = ComponentEntries(Table);
  for (UINT32 Index = 0; Index < Table->Count; Index++) {
    MapIntoExtendedObb(&Entries[Index], ExtendedObb, Region.Base, Boundary, FixedLayout);
  }
  SortByFlashOffset(Table);
  return EFI_SUCCESS;
}
