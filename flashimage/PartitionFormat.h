// SPDX-License-Identifier: BSD-2-Clause-Patent
// The on-flash formats of the boot partitions: partition tables and their
// entries, and the component directories that component partitions begin
// with. Read in place from the flash image, at any alignment.
#pragma once

#include "Base.h"

#pragma pack(push, 1)

constexpr UINT32 PARTITION_TABLE_SIGNATURE = 0x000055AA;

struct PARTITION_TABLE_HEADER {
  UINT32 Signature;
  UINT8 EntryCount;  // one byte: a table holds at most 255 entries
  UINT8 Reserved[19];
};
static_assert(sizeof(PARTITION_TABLE_HEADER) == 24, "partition table header is 24 bytes");

// Entry types: 4 and 6 are component partitions, 5 a chained table; type 6
// with the extended flag is the extended OBB partition.
constexpr UINT16 PARTITION_TYPE_COMPONENTS = 4;
constexpr UINT16 PARTITION_TYPE_CHAINED_TABLE = 5;
constexpr UINT16 PARTITION_TYPE_EXTENDABLE = 6;
constexpr UINT16 PARTITION_FLAG_EXTENDED = 0x0002;

struct PARTITION_ENTRY {
  UINT16 Type;
  UINT16 Flags;
  UINT32 Offset;  // relative to the boot partition's base, also in chained tables
  UINT32 Size;
};
static_assert(sizeof(PARTITION_ENTRY) == 12, "partition entry is 12 bytes");

constexpr UINT32 COMPONENT_DIRECTORY_SIGNATURE = 0x44504324;  // "$CPD"

struct COMPONENT_DIRECTORY_HEADER {
  UINT32 Signature;
  UINT32 EntryCount;
  UINT8 Reserved[8];
};
static_assert(sizeof(COMPONENT_DIRECTORY_HEADER) == 16, "component directory header is 16 bytes");

struct COMPONENT_DIRECTORY_ENTRY {
  CHAR8 Name[12];
  UINT32 Offset;  // relative to the directory, the start of its partition
  UINT32 Length;
  UINT8 Reserved[4];
};
static_assert(sizeof(COMPONENT_DIRECTORY_ENTRY) == 24, "component directory entry is 24 bytes");

#pragma pack(pop)
