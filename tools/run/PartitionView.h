// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tool's own reading of a boot partition, for display: each partition
// table of the chain with its entries, and each component partition's
// directory with its entries, read from the image bytes with every read
// bounds-checked. It follows the walk's rules (chained-table offsets from
// the partition base, the last type-5 entry wins, the extended flag on type
// 6, a chain ends at a table already walked or after MAX_CHAINED_TABLES)
// and records what ended the walk or made a structure unusable, so a
// malformed image shows as such. It never runs the module's code: the
// component table shown beside it is the module's own.
//
// Flash offsets are 32-bit and wrap as the module's addresses do; a
// partition base's flash offset is also its position in the image.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ImageBytes.h"

namespace capsuleprep {

// At most this many entries of one directory are listed; the count says how
// many there are.
constexpr uint32_t kListedDirectoryEntries = 512;

struct DirectoryEntryView {
  std::array<char, 12> Name{};
  uint32_t Offset = 0;  // from the directory
  uint32_t Length = 0;
  uint32_t FlashOffset = 0;
};

enum class DirectoryState {
  Valid,
  OutsideImage,         // the 16-byte header does not fit in the image
  BadSignature,         // no "$CPD"
  EntriesOutsideImage,  // the count's entries run past the image: none taken
};

struct DirectoryView {
  uint32_t FlashOffset = 0;
  DirectoryState State = DirectoryState::Valid;
  uint32_t Signature = 0;
  uint32_t EntryCount = 0;
  std::vector<DirectoryEntryView> Entries;  // the first kListedDirectoryEntries
};

enum class EntryKind {
  ComponentPartition,  // type 4, or 6 without the extended flag
  ChainedTable,        // type 5
  ExtendedObb,         // type 6 with the extended flag
  Skipped,             // any other type
};

struct EntryView {
  uint32_t FlashOffset = 0;  // of the entry itself
  uint16_t Type = 0;
  uint16_t Flags = 0;
  uint32_t Offset = 0;  // from the partition base
  uint32_t Size = 0;
  EntryKind Kind = EntryKind::Skipped;
  uint32_t TargetFlashOffset = 0;  // partition base + Offset
  bool LastChain = false;          // the type-5 entry that the walk follows
  std::optional<DirectoryView> Directory;
};

enum class TableState {
  Walked,
  OutsideImage,   // the 24-byte header does not fit in the image
  BadSignature,   // not 0x000055AA
  Empty,          // EntryCount 0
  AlreadyWalked,  // the chain came back to it
  ChainLimit,     // MAX_CHAINED_TABLES tables walked before it
};

struct TableView {
  uint32_t FlashOffset = 0;
  TableState State = TableState::Walked;
  uint32_t Signature = 0;
  uint8_t EntryCount = 0;
  std::vector<EntryView> Entries;
  bool EntriesCutShort = false;  // an entry ran past the image; the rest unread
};

struct BootPartitionView {
  unsigned Index = 0;
  uint32_t FlashOffset = 0;
  // The tables in walk order; the last one may be where the walk ended
  // (State other than Walked).
  std::vector<TableView> Tables;
  // Offset + Size of the last component partition walked.
  std::optional<uint32_t> EndOffset;
  uint64_t Yield = 0;  // the component-table entries this walk accounts for
};

BootPartitionView ViewBootPartition(ImageSpan Image, unsigned Index, uint32_t FlashOffset);

}  // namespace capsuleprep
