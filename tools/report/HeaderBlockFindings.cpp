// SPDX-License-Identifier: BSD-2-Clause-Patent
// The header block's warnings: a conversion that succeeds without placing
// it, and a header-block file whose data checksum the placed block leaves
// stale. The checksum is worked out on the plan's model of the layout image
// with the block placed, as the PI file format defines it: with
// FFS_ATTRIB_CHECKSUM, the file's data bytes and IntegrityCheck.File sum to
// 0 in 8 bits.
#include <nlohmann/json.hpp>
#include <numeric>

#include "FindingsParts.h"
#include "HexFormat.h"
#include "ModuleRecords.h"
#include "PiFirmware.h"
#include "Report.h"

namespace capsuleprep {
namespace {

constexpr uint32_t kFileChecksumOffset = 0x11;
constexpr uint32_t kFileAttributesOffset = 0x13;
constexpr uint32_t kFileSizeOffset = 0x14;
constexpr uint32_t kFileHeaderSize = 24;

Finding Warning(std::string Code, nlohmann::ordered_json Numbers, std::string Text) {
  return {Severity::Warning, std::move(Code), std::move(Numbers), std::move(Text), {}};
}

void AddStaleChecksum(const Inspection &Found, std::vector<Finding> &Findings) {
  const HeaderBlockPlan &H = *Found.HeaderBlock;
  std::vector<uint8_t> Layout = ModelLayoutImage(*Found.Plan, Found.Image.View());
  uint32_t File = *H.File;
  std::copy_n(Found.Image.Bytes.begin() + H.BlockFlashOffset, HEADER_BLOCK_SIZE,
              Layout.begin() + File + HEADER_BLOCK_DATA_OFFSET);
  uint8_t Attributes = Layout[File + kFileAttributesOffset];
  if ((Attributes & FFS_ATTRIB_CHECKSUM) == 0) return;
  uint32_t Size = Layout[File + kFileSizeOffset] | Layout[File + kFileSizeOffset + 1] << 8 |
                  Layout[File + kFileSizeOffset + 2] << 16;
  if (Size < kFileHeaderSize || uint64_t{File} + Size > Layout.size())
    return;  // not a file the checksum covers
  auto Data = Layout.begin() + File + kFileHeaderSize;
  uint8_t Sum = std::accumulate(Data, Data + (Size - kFileHeaderSize), uint8_t{0},
                                [](uint8_t A, uint8_t B) { return static_cast<uint8_t>(A + B); });
  uint8_t Stored = Layout[File + kFileChecksumOffset];
  if (static_cast<uint8_t>(Sum + Stored) == 0) return;
  Findings.push_back(Warning(
      "stale_ffs_checksum",
      {{"file_layout_offset", File},
       {"attributes", Attributes},
       {"stored_checksum", Stored},
       {"expected_checksum", static_cast<uint8_t>(-Sum)}},
      "the header-block file at layout " + Hex(File, 6) +
          " has FFS_ATTRIB_CHECKSUM: with the header block placed, its data checksum " + Hex(Stored, 2) +
          " no longer matches (it would be " + Hex(static_cast<uint8_t>(-Sum), 2) + ")"));
}

}  // namespace

void AddHeaderBlockFindings(const Inspection &Found, std::vector<Finding> &Findings) {
  if (!Found.Plan || !Found.HeaderBlock) return;
  const HeaderBlockPlan &H = *Found.HeaderBlock;
  if (H.Fate == HeaderBlockFate::Placed) {
    AddStaleChecksum(Found, Findings);
    return;
  }
  Findings.push_back(Warning(
      "header_block_not_placed",
      {{"fate", HeaderBlockFateName(H.Fate)}, {"block_flash_offset", H.BlockFlashOffset}},
      "the header block (flash " + Hex(H.BlockFlashOffset, 6) +
          ") is not placed: " + HeaderBlockFateName(H.Fate) + "; the conversion succeeds without it"));
}

}  // namespace capsuleprep
