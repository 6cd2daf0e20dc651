// SPDX-License-Identifier: BSD-2-Clause-Patent
// Building and publishing the component table, and looking up "IBB" in it.
#include "ComponentTable.h"

#include "BiosRegion.h"
#include "ComponentNames.h"
#include "Guids.h"
#include "ImageBounds.h"
#include "PartitionWalk.h"
#include "HobLib.h"

EFI_STATUS BuildComponentTable(UINT32 ImageStart, UINT32 ImageBase, BOOLEAN FixedLayout, COMPONENT_TABLE **Table) {
  UINT32 SecondOffset = FixedLayout ? FIXED_SECOND_BOOT_PARTITION : GetBootPartitionOffset();
  // Added in 64 bits: two saturated counts cannot wrap past the limit.
  UINT64 Count = static_cast<UINT64>(CountComponents(ImageStart, ImageBase + SecondOffset)) +
                 CountComponents(ImageStart, ImageBase);
  if (Count > MAX_COMPONENT_ENTRIES) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 Entries = static_cast<UINT32>(Count);
  COMPONENT_TABLE *NewTable = static_cast<COMPONENT_TABLE *>(
      BuildGuidHob(&ComponentTableHobGuid, sizeof(COMPONENT_TABLE) + Entries * sizeof(COMPONENT_ENTRY)));
  if (NewTable == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  NewTable->Count = Entries;
  UINT32 EndOffset = 0;
  CollectBootPartitions(ImageStart, ImageBase, FixedLayout, NewTable, &EndOffset);
  AdjustExtendedObb(NewTable, EndOffset, FixedLayout);
  *Table = NewTable;
  return EFI_SUCCESS;
}

EFI_STATUS FindIbb(CONST COMPONENT_TABLE *Table, UINT32 ImageStart, UINT32 *Address, UINT32 *Size) {
  CONST COMPONENT_ENTRY *Entries = ComponentEntries(Table);
  for (UINT32 Index = 0; Index < Table->Count; Index++) {
    if (CompareNames(Entries[Index].Name, "IBB") != 0) {
      continue;
    }
    UINT32 IbbAddress = Entries[Index].FlashOffset + ImageStart;
    if (IbbAddress == 0 || !RangeInImage(ImageStart, IbbAddress, Entries[Index].Size)) {
      return EFI_NOT_FOUND;
    }
    *Address = IbbAddress;
    *Size = Entries[Index].Size;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
