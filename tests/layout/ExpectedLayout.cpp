// SPDX-License-Identifier: BSD-2-Clause-Patent
// The sample's layout image as its description and map say it must be.
#include "layout/ExpectedLayout.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "Guids.h"
#include "ModuleRecords.h"

namespace layouttest {
namespace {

namespace ib = imagebuilder;
using Bytes = std::vector<uint8_t>;

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// The bytes of the built image, read the way the platform reads them.
class SampleBytes {
 public:
  explicit SampleBytes(const ib::BuiltImage &Built) : Image(Built.Bytes), Map(Built.Map) {}

  Bytes Range(uint64_t Offset, uint64_t Length) const {
    if (Offset + Length > Image.size()) throw std::logic_error("range outside the sample");
    return Bytes(Image.begin() + Offset, Image.begin() + Offset + Length);
  }

  const ib::PlacedComponent &Component(const std::string &Name) const {
    for (unsigned Partition : {0u, 1u}) {
      if (const ib::PlacedComponent *Found = Map.Component(Name, Partition)) return *Found;
    }
    throw std::logic_error("the sample has no " + Name);
  }

  // A component's bytes: what its directory places past the end of its
  // partition lies at the same distance into the extended OBB partition.
  Bytes Of(const std::string &Name) const {
    const ib::PlacedComponent &C = Component(Name);
    uint64_t End = PartitionEnd(C), Extended = ExtendedPartition().FlashOffset;
    Bytes Out;
    for (uint64_t Offset = C.FlashOffset; Offset < uint64_t{C.FlashOffset} + C.Length;) {
      uint64_t Source = Offset < End ? Offset : Extended + (Offset - End);
      uint64_t Run = Offset < End ? std::min<uint64_t>(End, C.FlashOffset + C.Length) - Offset
                                  : C.FlashOffset + C.Length - Offset;
      Bytes Part = Range(Source, Run);
      Out.insert(Out.end(), Part.begin(), Part.end());
      Offset += Run;
    }
    return Out;
  }

  // The OBB area: the OBB, then the extended OBB partition's bytes that
  // follow what the OBB already takes from it.
  Bytes ObbArea(uint32_t Size) const {
    const ib::PlacedComponent &C = Component("OBB");
    Bytes Out = Of("OBB");
    uint64_t Taken = std::max<int64_t>(0, int64_t{C.FlashOffset} + C.Length - int64_t(PartitionEnd(C)));
    if (Out.size() < Size) {
      Bytes More = Range(ExtendedPartition().FlashOffset + Taken, Size - Out.size());
      Out.insert(Out.end(), More.begin(), More.end());
    }
    return Out;
  }

  // Half of a component, from Start bytes into it.
  Bytes Half(const std::string &Name, uint32_t Start) const {
    const ib::PlacedComponent &C = Component(Name);
    return Range(C.FlashOffset + Start, C.Length / 2);
  }

  // A component's volumes in flash order.
  std::vector<ib::PlacedVolume> Volumes(const std::string &Owner) const {
    std::vector<ib::PlacedVolume> Found;
    for (const ib::PlacedVolume &V : Map.Volumes) {
      if (V.Owner == Owner) Found.push_back(V);
    }
    std::sort(Found.begin(), Found.end(), [](auto &A, auto &B) { return A.FlashOffset < B.FlashOffset; });
    if (Found.empty()) throw std::logic_error("no volume of " + Owner);
    return Found;
  }

  // Bytes of a component before or from one of its volumes.
  Bytes Before(const std::string &Name, const ib::PlacedVolume &V) const {
    const ib::PlacedComponent &C = Component(Name);
    return Range(C.FlashOffset, V.FlashOffset - C.FlashOffset);
  }
  Bytes From(const std::string &Name, uint64_t Offset) const {
    const ib::PlacedComponent &C = Component(Name);
    return Range(Offset, C.FlashOffset + C.Length - Offset);
  }

 private:
  // The component partition that holds the component's directory: the last
  // one of its boot partition and type that begins at or before it.
  uint64_t PartitionEnd(const ib::PlacedComponent &C) const {
    const ib::PlacedPartition *Holder = nullptr;
    for (const ib::PlacedPartition &P : Map.Partitions) {
      if (P.BootPartition == C.BootPartition && P.Type == C.PartitionType && P.FlashOffset <= C.FlashOffset &&
          (Holder == nullptr || P.FlashOffset > Holder->FlashOffset))
        Holder = &P;
    }
    if (Holder == nullptr) throw std::logic_error("no partition holds " + C.Name);
    return uint64_t{Holder->FlashOffset} + Holder->Size;
  }

  const ib::PlacedPartition &ExtendedPartition() const {
    for (const ib::PlacedPartition &P : Map.Partitions) {
      if (P.Type == ib::ExtendedPartitionType && (P.Flags & ib::ExtendedObbFlag) != 0) return P;
    }
    throw std::logic_error("the sample has no extended OBB partition");
  }

  const Bytes &Image;
  const ib::ImageMap &Map;
};

// What one area of the platform's memory map receives; nothing for an area
// that neither names a component nor is the IBB tail or IBBL head.
std::optional<Bytes> AreaBytes(const SampleBytes &S, const ib::RomAreaDescription &A, bool ObbContinues) {
  switch (A.Address) {
    case 0xFF980000: return S.Half("NvStorage", 0);
    case 0xFF9A0000: return S.Half("NvStorage", 0x20000);
    case 0xFF9D0000: return S.Of("FVROMHOLE");
    case 0xFFA00000: return ObbContinues ? S.ObbArea(A.Size) : S.Of("OBB");
    case 0xFFEAB000: return S.Of("IBBR");
    case 0xFFF2B000: return S.Of("FSPS");
    case 0xFEF51000:
    case 0xFFFBD000: {
      const ib::PlacedVolume First = S.Volumes("IBB").front();
      return S.Range(First.FlashOffset, First.Length);
    }
    case 0xFFFFF000: {
      const ib::PlacedVolume Last = S.Volumes("IBBL").back();
      return S.Range(Last.FlashOffset, Last.Length);
    }
  }
  if (A.Address == 0xFFF57000 || SameGuid(A.Guid, IbbTailAreaGuid)) {
    const ib::PlacedVolume First = S.Volumes("IBB").front();
    return S.From("IBB", First.FlashOffset + First.Length);
  }
  if (A.Address == 0xFFFFD000 || SameGuid(A.Guid, IbblHeadAreaGuid)) {
    return S.Before("IBBL", S.Volumes("IBBL").back());
  }
  return std::nullopt;
}

}  // namespace

ExpectedLayout ExpectLayout(const ib::SampleImage &Sample, const ib::BuiltImage &Built,
                            std::span<const uint8_t> Before, bool ObbContinues) {
  SampleBytes S(Built);
  ExpectedLayout E;
  E.Assembled.assign(Before.begin(), Before.end());
  for (const ib::RomAreaDescription &A : Sample.RomAreas) {
    std::optional<Bytes> Content = AreaBytes(S, A, ObbContinues);
    if (!Content) continue;
    bool Short = !ObbContinues && A.Address == 0xFFA00000 && Content->size() < A.Size;
    if ((Content->size() != A.Size && !Short) || uint64_t{A.Offset} + A.Size > LAYOUT_IMAGE_SIZE)
      throw std::logic_error("the sample's area at " + std::to_string(A.Address) + " does not fit what it holds");
    std::copy(Content->begin(), Content->end(), E.Assembled.begin() + A.Offset);
  }
  // The header-block file lies in the IBBR, which its area holds whole.
  const ib::PlacedComponent &Ibbr = S.Component("IBBR");
  uint32_t File = Built.Map.FileOffset(HeaderBlockFileGuid).value();
  for (const ib::RomAreaDescription &A : Sample.RomAreas) {
    if (A.Address == 0xFFEAB000) E.HeaderBlockData = A.Offset + (File - Ibbr.FlashOffset) + 0x2C;
  }
  E.Layout = E.Assembled;
  const Bytes &Block = Sample.Description.HeaderBlock.value().Bytes;
  std::copy(Block.begin(), Block.end(), E.Layout.begin() + E.HeaderBlockData);
  return E;
}

}  // namespace layouttest
