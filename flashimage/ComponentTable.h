// SPDX-License-Identifier: BSD-2-Clause-Patent
// The component table of a flash image: built from both boot partitions,
// adjusted for the extended OBB partition, sorted by flash offset and
// published as the GUID HOB ComponentTableHobGuid; and the lookup of "IBB".
#pragma once

#include "ModuleRecords.h"
#include "PiHob.h"

// The most entries a component table can have: its HOB's data is limited to
// 65511 bytes.
constexpr UINT32 MAX_COMPONENT_ENTRIES = (MAX_GUID_HOB_DATA_LENGTH - sizeof(COMPONENT_TABLE)) /
                                         sizeof(COMPONENT_ENTRY);

// Builds and publishes the component table of the 16 MB image at ImageStart,
// whose first boot partition lies at ImageBase, and returns it in *Table.
// When the second boot partition reports no end offset, 0 is used: the
// extended OBB boundary is then where the second boot partition begins.
// Returns EFI_SUCCESS, or EFI_OUT_OF_RESOURCES when the HOB cannot be
// created or the table would not fit one (*Table is then not written).
EFI_STATUS BuildComponentTable(UINT32 ImageStart, UINT32 ImageBase, BOOLEAN FixedLayout, COMPONENT_TABLE **Table);

// The flash region that holds both boot partitions: the BIOS region as the
// controller reports it, or the whole 16 MB when FixedLayout is set.
struct BOOT_PARTITION_REGION {
  UINT32 Base;
  UINT32 Size;
};

// Reads the region from the controller, its command register saved and
// restored around the reads, unless FixedLayout is set.
BOOT_PARTITION_REGION BootPartitionRegion(BOOLEAN FixedLayout);

// Where the extended OBB partition begins in flash: where the second boot
// partition's last component partition ends, the middle of the region plus
// EndOffset. With FixedLayout set that is 0x800000 + EndOffset, although the
// second boot partition was walked at 0x400000.
inline UINT32 ExtendedObbBoundary(CONST BOOT_PARTITION_REGION *Region, UINT32 EndOffset) {
  return Region->Base + (Region->Size >> 1) + EndOffset;
}

// Maps the components that reach past the second boot partition's last
// component partition into the extended OBB partition, then sorts the table
// by flash offset. Returns EFI_NOT_FOUND, leaving the table as it is, when
// no entry is named "ExtOBB"; otherwise EFI_SUCCESS.
EFI_STATUS AdjustExtendedObb(COMPONENT_TABLE *Table, UINT32 EndOffset, BOOLEAN FixedLayout);

// The first entry named "IBB": its address in the image at ImageStart and
// its size. Returns EFI_NOT_FOUND, writing neither, when there is none, when
// its address comes to 0, or when it does not lie inside the image.
EFI_STATUS FindIbb(CONST COMPONENT_TABLE *Table, UINT32 ImageStart, UINT32 *Address, UINT32 *Size);
