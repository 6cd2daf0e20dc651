// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shared pieces of the fuzz harnesses.
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PiHob.h"

namespace fuzzsupport {

uint8_t InputReader::U8() { return At < Size ? Data[At++] : 0; }

uint16_t InputReader::U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }

uint32_t InputReader::U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }

uint64_t InputReader::U64() { return U32() | (static_cast<uint64_t>(U32()) << 32); }

std::span<const uint8_t> InputReader::Bytes(size_t Count) {
  size_t Taken = std::min(Count, Left());
  std::span<const uint8_t> Result(Data + At, Taken);
  At += Taken;
  return Result;
}

void Fail(const char *Invariant, uint64_t Detail) {
  std::fprintf(stderr, "invariant failed: %s (0x%llX)\n", Invariant, static_cast<unsigned long long>(Detail));
  std::abort();
}

const Sample &DefaultSample() {
  static const Sample Value = MakeSample(ib::DefaultSampleParameters());
  return Value;
}

Sample MakeSample(const ib::SampleParameters &Parameters) {
  Sample Result{ib::MakeSampleImage(Parameters), {}, {}};
  Result.Image = ib::BuildFlashImage(Result.Description.Description);
  const ib::ImageMap &Map = Result.Image.Map;
  std::vector<uint32_t> &Anchors = Result.Anchors;
  Anchors.push_back(0);  // the descriptor
  for (const auto &Table : Map.Tables) Anchors.push_back(Table.FlashOffset);
  for (const auto &Directory : Map.Directories) Anchors.push_back(Directory.FlashOffset);
  for (const auto &Component : Map.Components) Anchors.push_back(Component.FlashOffset);
  for (const auto &Partition : Map.Partitions) Anchors.push_back(Partition.FlashOffset);
  for (const auto &Volume : Map.Volumes) {
    Anchors.push_back(Volume.FlashOffset);
    for (const auto &File : Volume.Files) Anchors.push_back(Volume.FlashOffset + File.Offset);
  }
  if (Map.HeaderBlock) Anchors.push_back(*Map.HeaderBlock);
  return Result;
}

void ApplyPatches(InputReader &Input, std::span<const uint32_t> Anchors, uint32_t Size,
                  const std::function<void(uint32_t, std::span<const uint8_t>)> &Write, unsigned MaxPatches) {
  for (unsigned Patch = 0; Patch < MaxPatches && Input.Left() >= 4; Patch++) {
    uint64_t Offset = uint64_t{Anchors[Input.U8() % Anchors.size()]} + Input.U16();
    uint8_t Length = Input.U8();
    std::span<const uint8_t> Bytes = Input.Bytes(Length);
    if (Offset >= Size) {
      continue;
    }
    Write(static_cast<uint32_t>(Offset), Bytes.first(std::min<uint64_t>(Bytes.size(), Size - Offset)));
  }
}

std::vector<uint32_t> CheckHobChain(const host::Machine &M, uint32_t From, const char *Invariant) {
  const EFI_HOB_HANDOFF_INFO_TABLE &Phit = M.Core.Phit();
  uint64_t End = Phit.EfiEndOfHobList;
  std::vector<uint32_t> Hobs;
  uint64_t At = From;
  while (At < End) {
    const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(M.Memory.Pointer(static_cast<uint32_t>(At)));
    Check(Header->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER) && Header->HobLength % 8 == 0, Invariant, At);
    Check(Header->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST, Invariant, At);
    Hobs.push_back(static_cast<uint32_t>(At));
    At += Header->HobLength;
  }
  Check(At == End, Invariant, At);
  const auto *Last = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(M.Memory.Pointer(static_cast<uint32_t>(End)));
  Check(Last->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST && Last->HobLength == sizeof(EFI_HOB_GENERIC_HEADER), Invariant,
        End);
  return Hobs;
}

void CheckHobAreaTail(const host::MachineSnapshot &Snapshot) {
  std::optional<uint32_t> Change = Snapshot.HobAreaTailChange();
  Check(!Change, "nothing is written to the HOB area past the end HOB", Change.value_or(0));
}

std::vector<uint32_t> GuidHobsNamed(const host::Machine &M, std::span<const uint32_t> Hobs, const EFI_GUID &Name) {
  std::vector<uint32_t> Found;
  for (uint32_t Address : Hobs) {
    const auto *Hob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(M.Memory.Pointer(Address));
    if (Hob->Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && Hob->Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        std::memcmp(&Hob->Name, &Name, sizeof(EFI_GUID)) == 0) {
      Found.push_back(Address);
    }
  }
  return Found;
}

}  // namespace fuzzsupport
