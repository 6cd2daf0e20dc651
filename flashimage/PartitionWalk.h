// SPDX-License-Identifier: BSD-2-Clause-Patent
// The walk over the partition tables of a boot partition: the counting pass
// that sizes the component table, the filling pass that writes it, and the
// walk of both boot partitions of one flash image.
//
// The walk is told where the 16 MB image starts. A table, entry or directory
// that would lie outside the image is treated as absent, the same way in
// both passes, so the filling pass writes exactly as many entries as the
// counting pass counts. A chain of tables ends when it comes back to a table
// already walked, or after MAX_CHAINED_TABLES tables.
#pragma once

#include "ModuleRecords.h"

constexpr UINT32 MAX_CHAINED_TABLES = 64;

// With FixedLayout set, the second boot partition lies this far into the
// image.
constexpr UINT32 FIXED_SECOND_BOOT_PARTITION = 0x400000;

// The number of component-table entries that the boot partition whose first
// table lies at PartitionBase yields, saturating at 0xFFFFFFFF. Only reads.
UINT32 CountComponents(UINT32 ImageStart, UINT32 PartitionBase);

// Writes the boot partition's entries into Table from slot *Index on,
// advancing *Index by one for each, and never past Table->Count. When
// EndOffset is given it receives Offset + Size of the last component
// partition walked (left as it was when there is none). Returns EFI_SUCCESS.
EFI_STATUS CollectComponents(UINT32 ImageStart, UINT32 PartitionBase, UINT32 FlashOffset, COMPONENT_TABLE *Table,
                             UINT32 *Index, UINT32 *EndOffset);

// Fills Table from both boot partitions of the image: the first at
// ImageBase, the second half the BIOS region further on (FixedLayout 0) or
// at ImageBase + 0x400000 (FixedLayout 1). EndOffset receives the second
// boot partition's end offset, when it reports one. Returns EFI_SUCCESS.
EFI_STATUS CollectBootPartitions(UINT32 ImageStart, UINT32 ImageBase, BOOLEAN FixedLayout, COMPONENT_TABLE *Table,
                                 UINT32 *EndOffset);
