// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the fuzz harnesses share: reading a compact input, the invariant
// check that aborts so that libFuzzer reports the input, the builder's
// sample image with the places patches aim at, and the HOB list checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "Machine.h"
#include "MachineSnapshot.h"
#include "SampleImage.h"

namespace fuzzsupport {

namespace ib = imagebuilder;

// Reads the fuzzer's bytes front to back; past the end every read is 0.
class InputReader {
 public:
  InputReader(const uint8_t *Data, size_t Size) : Data(Data), Size(Size) {}
  bool Empty() const { return At >= Size; }
  size_t Left() const { return Empty() ? 0 : Size - At; }
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  // Up to Count bytes, fewer at the end of the input.
  std::span<const uint8_t> Bytes(size_t Count);

 private:
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
};

// Prints the invariant that failed and aborts.
[[noreturn]] void Fail(const char *Invariant, uint64_t Detail = 0);
inline void Check(bool Holds, const char *Invariant, uint64_t Detail = 0) {
  if (!Holds) Fail(Invariant, Detail);
}

// The default sample flash image, built once, with the flash offsets of
// what the builder placed: tables, directories, components, volumes and
// their files, the descriptor and the header block.
struct Sample {
  ib::SampleImage Description;
  ib::BuiltImage Image;
  std::vector<uint32_t> Anchors;
};
const Sample &DefaultSample();
// A sample built from other parameters, with its anchors.
Sample MakeSample(const ib::SampleParameters &Parameters);

// Applies patches {anchor index u8, delta u16, length u8, bytes} read from
// Input until it runs out: each writes its bytes at Anchors[index] + delta,
// clipped to Size, through Write(offset, bytes). MaxPatches bounds the count.
void ApplyPatches(InputReader &Input, std::span<const uint32_t> Anchors, uint32_t Size,
                  const std::function<void(uint32_t, std::span<const uint8_t>)> &Write, unsigned MaxPatches = 64);

// The HOBs from From up to the end HOB that the PHIT names, stepped over by
// HobLength: each at least 8 bytes and a multiple of 8 long, the last one
// ending exactly at the end HOB. Returns their addresses; aborts otherwise.
std::vector<uint32_t> CheckHobChain(const host::Machine &M, uint32_t From, const char *Invariant);

// Checks that the HOB area past the end HOB is as the snapshot found it.
void CheckHobAreaTail(const host::MachineSnapshot &Snapshot);

// The GUID HOBs of a name among Hobs, as addresses.
std::vector<uint32_t> GuidHobsNamed(const host::Machine &M, std::span<const uint32_t> Hobs, const EFI_GUID &Name);

}  // namespace fuzzsupport
