// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer harness: the whole conversion of a flash image that is the
// builder's sample with the fuzzer's patches written over it, on a machine
// built once and put back after every run. The input is a list of patches,
// each aimed at a structure the image builder placed (a partition table, a
// directory, a component, a firmware volume or file, the descriptor, the
// header block), so that the mutations land where the module reads.
//
// Input: one byte of platform choices (bit 0: the FullFlashImage PPI, bit 1:
// take the BIOS region register from the next four bytes), then patches of
// {anchor index u8, delta u16, length u8, bytes}.
//
// The conversion runs its steps from a record, as ConvertFlashImage runs
// them once it has found the body apart from the image, so that what each
// step found can be held against the reference.
//
// Checks: neither the image (read-only pages) nor the capsule header is
// written, nor the HOB area past the end HOB; the HOBs appended are well
// formed, at most one component table among them, sized for its count; a
// failing conversion writes nothing into the capsule (its pages are watched
// for writes), and a successful one ends the body with the flash image.
// And the exact answer is the plain reference's (tests/reference): the
// status and the step that failed, the addressing, the component table
// entry by entry, the IBB, the ROM layout found and its area count, the
// header block's status, and every byte of the layout image in the body.
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ComponentTable.h"
#include "ConvertFlashImage.h"
#include "FuzzSupport.h"
#include "Guids.h"
#include "PiFirmware.h"
#include "PiHob.h"
#include "WriteWatch.h"
#include "reference/ConversionReference.h"

namespace {

using namespace fuzzsupport;

constexpr uint32_t HeaderSize = 0x20;

struct Rig {
  host::Machine M;
  uint32_t Image = 0;
  uint32_t Capsule = 0;
  std::unique_ptr<host::MachineSnapshot> Snapshot;
  std::unique_ptr<host::WriteWatch> CapsuleWrites;
  std::vector<uint8_t> Layout;  // what the body's layout image holds, kept by the reference

  Rig() {
    M.Core.InstallMemory();
    // The image and the capsule's pages in huge pages: each successful run
    // writes 22.5 MB and protects them again for the write watch, which
    // then costs a few page-table entries instead of thousands.
    const host::PeiCoreConfig &Config = M.Core.Config();
    madvise(M.Memory.Pointer(Config.MemoryBase), Config.MemoryTop - Config.MemoryBase, MADV_HUGEPAGE);
    Image = M.Core.PlaceBuffer(DefaultSample().Image.Bytes);
    // The capsule's pages, allocated as the relocation allocates them.
    uint32_t Pages = (HeaderSize + COMBINED_BODY_SIZE + 0xFFF) / 0x1000;
    Capsule = M.Core.AllocatePages(EfiRuntimeServicesData, Pages);
    EFI_CAPSULE_HEADER Header = {FlashImageCapsuleGuid, HeaderSize, CAPSULE_FLAGS_PERSIST_ACROSS_RESET,
                                 HeaderSize + FLASH_IMAGE_SIZE};
    std::memcpy(M.Memory.Pointer(Capsule), &Header, sizeof(Header));
    M.Core.ClearCalls();
    Snapshot = std::make_unique<host::MachineSnapshot>(M);
    Snapshot->Keep(Image, FLASH_IMAGE_SIZE, true);
    // The header shares its page with the body, which the conversion
    // writes: it is compared after each run instead.
    Snapshot->Keep(Capsule, HeaderSize, false);
    CapsuleWrites = std::make_unique<host::WriteWatch>(M.Memory, Capsule, uint64_t{Pages} * 0x1000);
    Layout.assign(Body(), Body() + LAYOUT_IMAGE_SIZE);
  }

  uint8_t *Body() const { return reinterpret_cast<uint8_t *>(M.Memory.Pointer(Capsule + HeaderSize)); }
};

Rig &TheRig() {
  static Rig *Value = new Rig;
  return *Value;
}

void CheckTables(const Rig &R, std::span<const uint32_t> NewHobs) {
  std::vector<uint32_t> Tables = GuidHobsNamed(R.M, NewHobs, ComponentTableHobGuid);
  Check(Tables.size() <= 1, "a conversion publishes at most one component table", Tables.size());
  for (uint32_t Hob : Tables) {
    const auto *Header = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(R.M.Memory.Pointer(Hob));
    const auto *Table = reinterpret_cast<const COMPONENT_TABLE *>(Header + 1);
    uint64_t Wanted = (sizeof(EFI_HOB_GUID_TYPE) + sizeof(COMPONENT_TABLE) + uint64_t{Table->Count} * 24 + 7) & ~7ull;
    Check(Header->Header.HobLength == Wanted, "the table's HOB holds exactly Count entries", Header->Header.HobLength);
  }
}

// Whether the body ends with the flash image, probed rather than compared
// whole (16 MB a run would cost more than the conversion's own reads): the
// first and last 64 KB, and 64 bytes at a varying place in every 4 KB page,
// which a copy that is short, shifted or from elsewhere cannot pass.
bool EndsWithImage(const Rig &R) {
  const uint8_t *Copy = R.Body() + LAYOUT_IMAGE_SIZE;
  const auto *Image = reinterpret_cast<const uint8_t *>(R.M.Memory.Pointer(R.Image));
  constexpr uint32_t Edge = 0x10000;
  if (std::memcmp(Copy, Image, Edge) != 0 || std::memcmp(Copy + FLASH_IMAGE_SIZE - Edge, Image + FLASH_IMAGE_SIZE - Edge, Edge) != 0) {
    return false;
  }
  for (uint32_t Page = Edge; Page < FLASH_IMAGE_SIZE - Edge; Page += 0x1000) {
    uint32_t At = Page + ((Page >> 12) * 0x140) % 0xFC0;
    if (std::memcmp(Copy + At, Image + At, 64) != 0) return false;
  }
  return true;
}

// The module's answer, step by step, against the reference's.
void CheckWithReference(Rig &R, const CONVERSION &Run, EFI_STATUS Status, std::span<const uint32_t> NewHobs,
                        const reference::Conversion &Expected) {
  Check(Status == Expected.Status, "the status is the reference's", Status);
  Check(Run.FailedStep == Expected.FailedStep, "the failed step is the reference's", Run.FailedStep);
  Check(Run.FixedLayout == Expected.FixedLayout && Run.ImageBase == Expected.ImageBase,
        "the addressing is the reference's", Run.ImageBase);
  bool Published = !GuidHobsNamed(R.M, NewHobs, ComponentTableHobGuid).empty();
  Check(Published == Expected.TablePublished, "a table is published when the reference publishes one");
  if (Published) {
    std::string Difference = reference::TableDifference(Expected.Table, ComponentEntries(Run.Table), Run.Table->Count);
    if (!Difference.empty()) std::fprintf(stderr, "%s\n", Difference.c_str());
    Check(Difference.empty(), "the component table is the reference's");
  }
  Check(Run.IbbAddress == Expected.IbbAddress && Run.IbbSize == Expected.IbbSize, "the IBB is the reference's",
        Run.IbbAddress);
  Check(Run.Areas == Expected.Areas && Run.EntrySize == Expected.EntrySize && Run.TotalSize == Expected.TotalSize,
        "the ROM layout found is the reference's", Run.Areas);
  Check(Run.AreaCount == Expected.AreaCount, "the area count is the reference's", Run.AreaCount);
  if (Status == EFI_SUCCESS) {
    Check(Run.HeaderBlockStatus == Expected.HeaderBlockStatus, "the header block's status is the reference's",
          Run.HeaderBlockStatus);
    const uint8_t *Body = R.Body();
    if (!reference::SameBytes(R.Layout, {Body, LAYOUT_IMAGE_SIZE})) {
      Fail("the layout image is the reference's", std::mismatch(R.Layout.begin(), R.Layout.end(), Body).first - R.Layout.begin());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Rig &R = TheRig();
  InputReader Input(Data, Size);
  uint8_t Choices = Input.Empty() ? 1 : Input.U8();
  uint32_t Register = (Choices & 2) != 0 ? Input.U32() : DefaultSample().Description.BiosRegionRegister;
  ApplyPatches(Input, DefaultSample().Anchors, FLASH_IMAGE_SIZE,
               [&](uint32_t Offset, std::span<const uint8_t> Bytes) { R.Snapshot->Write(R.Image + Offset, Bytes); });
  R.Snapshot->Seal();
  R.M.Spi.BiosRegion = Register;
  if ((Choices & 1) != 0) {
    R.M.Core.InstallPpi(FullFlashImagePpiGuid);
  }

  CONVERSION Run{};
  Run.Image = R.Image;
  Run.Body = R.Capsule + HeaderSize;
  EFI_STATUS Status = RunConversion(&Run);

  CheckHobAreaTail(*R.Snapshot);
  std::vector<uint32_t> NewHobs = CheckHobChain(R.M, R.Snapshot->HobEnd(), "the HOBs appended are well formed");
  CheckTables(R, NewHobs);
  const reference::ImageView Image{{reinterpret_cast<const uint8_t *>(R.M.Memory.Pointer(R.Image)), FLASH_IMAGE_SIZE},
                                   R.Image};
  CheckWithReference(R, Run, Status, NewHobs, reference::Convert(Image, {(Choices & 1) != 0, Register}, R.Layout));
  Check(!R.Snapshot->FirstChange(R.Capsule, HeaderSize), "the capsule header is never written");
  if (Status == EFI_SUCCESS) {
    Check(EndsWithImage(R), "a converted body ends with the flash image");
    R.CapsuleWrites->Rearm();
  } else {
    Check(!R.CapsuleWrites->Written(), "a failing conversion leaves the capsule as it was", Status);
  }
  R.Snapshot->Restore();
  return 0;
}
