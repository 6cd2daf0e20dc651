// SPDX-License-Identifier: BSD-2-Clause-Patent
// The reference conversion, step by step as the firmware's rules state
// them, with the limits the module keeps for data it does not trust: every
// read inside the image, every copy inside the layout image, loops bounded
// (64 chained tables, a table never walked twice, 255 areas, a HOB of at
// most 65511 data bytes), counts that saturate instead of wrapping. Sums of
// addresses are 32-bit and wrap where the rules say they do; bounds are
// compared in 64 bits.
#include "reference/ConversionReference.h"

#include <algorithm>
#include <cstring>

#include "Guids.h"

namespace reference {

// A plain loop, not memcmp: the fuzzers' runtime traces every memcmp call's
// bytes, which over megabytes costs more than the run being judged.
bool SameBytes(std::span<const uint8_t> A, std::span<const uint8_t> B) {
  if (A.size() != B.size()) return false;
  size_t K = 0;
  for (; K + 8 <= A.size(); K += 8) {
    uint64_t X = 0;
    uint64_t Y = 0;
    std::memcpy(&X, A.data() + K, 8);
    std::memcpy(&Y, B.data() + K, 8);
    if (X != Y) return false;
  }
  for (; K < A.size(); K++) {
    if (A[K] != B[K]) return false;
  }
  return true;
}

namespace {

constexpr uint64_t ImageSize = 0x1000000;
constexpr uint64_t LayoutSize = 0x680000;
constexpr uint32_t MaxTables = 64;
constexpr uint32_t MaxEntries = (65511 - 4) / 24;  // 2729
constexpr uint32_t MaxAreas = 255;
constexpr uint32_t FvSignature = 0x4856465F;  // "_FVH"

bool NameIs(const char *Field, const char *Name) {
  // A NUL-terminated comparison: the name and its terminator.
  return SameBytes({reinterpret_cast<const uint8_t *>(Field), std::strlen(Name) + 1},
                   {reinterpret_cast<const uint8_t *>(Name), std::strlen(Name) + 1});
}

bool GuidAt(std::span<const uint8_t> Bytes, uint64_t At, const EFI_GUID &Guid) {
  return At + 16 <= Bytes.size() && SameBytes(Bytes.subspan(At, 16), {reinterpret_cast<const uint8_t *>(&Guid), 16});
}

COMPONENT_ENTRY MakeEntry(const char *Name12, uint32_t FlashOffset, uint32_t Size, uint32_t Address) {
  COMPONENT_ENTRY E{};
  std::memcpy(E.Name, Name12, 12);
  E.FlashOffset = FlashOffset;
  E.Size = Size;
  E.Address = Address;
  return E;
}

// The walk of one boot partition. Collect false: only counts.
void Walk(const ImageView &Image, uint32_t Base, uint32_t FlashOffset, uint32_t *EndOffset, bool Collect,
          PartitionWalk &Out) {
  uint64_t Count = 0;
  std::vector<uint32_t> Walked;
  uint32_t Current = Base;
  while (Walked.size() < MaxTables) {
    if (!Image.Holds(Current, 24) || Image.U32(Current) != 0x000055AA) break;
    uint32_t N = Image.Byte(Current + 4);
    if (N == 0) break;
    if (std::find(Walked.begin(), Walked.end(), Current) != Walked.end()) break;
    Walked.push_back(Current);
    uint32_t Next = Current;
    for (uint32_t I = 0; I < N; I++) {
      uint32_t E = Current + 24 + 12 * I;
      if (!Image.Holds(E, 12)) break;
      uint16_t Type = Image.U16(E);
      uint16_t Flags = Image.U16(E + 2);
      uint32_t Offset = Image.U32(E + 4);
      uint32_t Size = Image.U32(E + 8);
      if (Type == 5) {
        Next = Base + Offset;
      } else if (Type == 6 && (Flags & 2) != 0) {
        Count = std::min<uint64_t>(Count + 1, 0xFFFFFFFF);
        char Name[12] = "ExtOBB";
        if (Collect) Out.Entries.push_back(MakeEntry(Name, FlashOffset + Offset, Size, Base + Offset));
      } else if (Type == 4 || Type == 6) {
        if (EndOffset != nullptr) *EndOffset = Offset + Size;
        uint32_t Directory = Base + Offset;
        if (!Image.Holds(Directory, 16) || Image.U32(Directory) != 0x44504324) continue;
        uint32_t Entries = Image.U32(Directory + 4);
        if (!Image.Holds(Directory, 16 + uint64_t{Entries} * 24)) continue;
        Count = std::min<uint64_t>(Count + Entries, 0xFFFFFFFF);
        for (uint32_t J = 0; Collect && J < Entries; J++) {
          uint32_t D = Directory + 16 + 24 * J;
          char Name[12];
          std::memcpy(Name, Image.Bytes.data() + (D - Image.Address), 12);
          Out.Entries.push_back(MakeEntry(Name, FlashOffset + Offset + Image.U32(D + 12), Image.U32(D + 16), 0));
        }
      }
    }
    if (Next == Current) break;
    Current = Next;
  }
  Out.Count = static_cast<uint32_t>(Count);
}

void AdjustExtendedObb(std::vector<COMPONENT_ENTRY> &Table, uint32_t EndOffset, bool FixedLayout,
                       uint32_t Register) {
  size_t X = Table.size();
  for (size_t K = 0; K < Table.size(); K++) {
    if (NameIs(Table[K].Name, "ExtOBB")) {
      X = K;
      break;
    }
  }
  if (X == Table.size()) return;
  uint32_t RegionBase = FixedLayout ? 0 : BiosRegionBase(Register);
  uint32_t RegionSize = FixedLayout ? 0x1000000 : BiosRegionLimit(Register) - RegionBase + 0x1000;
  uint32_t Boundary = RegionBase + (RegionSize >> 1) + EndOffset;
  for (COMPONENT_ENTRY &E : Table) {
    // Ends below the boundary, counted without wrapping.
    if (uint64_t{E.FlashOffset} + E.Size < Boundary) continue;
    if (RegionBase <= E.FlashOffset && E.FlashOffset < Boundary) {
      uint32_t Head = Boundary - E.FlashOffset;
      uint32_t Tail = E.Size - Head;
      E.Size = Head;
      Table[X].Size = Tail;
    }
    if (E.FlashOffset >= Boundary) {
      uint32_t Delta = E.FlashOffset - Boundary;
      E.FlashOffset = Table[X].FlashOffset + Delta;
      if (!FixedLayout) E.Address = Table[X].Address + Delta;
    }
  }
  for (size_t I = 0; I < Table.size(); I++) {
    for (size_t J = I + 1; J < Table.size(); J++) {
      if (Table[J].FlashOffset < Table[I].FlashOffset) std::swap(Table[I], Table[J]);
    }
  }
}

// The area's name from its address: the fixed map (whole 64 bits), then
// the name table (low 32 bits), else none.
void NameOf(const ROM_AREA &Area, char *Name, bool *SecondHalf) {
  struct Named {
    uint64_t Address;
    const char *Name;
    bool SecondHalf;
  };
  static const Named Fixed[] = {{0xFEF51000, "IBB", false},       {0xFF980000, "NvStorage", false},
                                {0xFF9A0000, "NvStorage", true},  {0xFFA00000, "OBB", false},
                                {0xFFEAB000, "IBBR", false},      {0xFFFBD000, "IBB", false},
                                {0xFFFFF000, "IBBL", false}};
  static const Named Table[] = {{0xFFF2B000, "FSPS", false}, {0xFF9D0000, "FVROMHOLE", false}};
  std::memset(Name, 0, 12);
  *SecondHalf = false;
  for (const Named &F : Fixed) {
    if (F.Address == Area.Address) {
      std::memcpy(Name, F.Name, std::strlen(F.Name));
      *SecondHalf = F.SecondHalf;
      return;
    }
  }
  for (const Named &T : Table) {
    if (T.Address == static_cast<uint32_t>(Area.Address)) {
      std::memcpy(Name, T.Name, std::strlen(T.Name));
      return;
    }
  }
}

struct AreaWork {
  const ImageView &Image;
  std::span<const ROM_AREA> Records;
  EFI_STATUS Status = EFI_SUCCESS;  // the area's first fault
  std::vector<Copy> Made;

  void Fault(EFI_STATUS S) {
    if (Status == EFI_SUCCESS) Status = S;
  }
  void Plan(uint64_t Offset, uint32_t Source, uint32_t Length) {
    if (Length == 0) return;
    if (!Image.Holds(Source, Length) || Offset + Length > LayoutSize) {
      Fault(EFI_ACCESS_DENIED);
      return;
    }
    Made.push_back({Offset, Source, Length});
  }
  // The split-off bytes into the first area at Address or carrying Guid.
  void PlanTarget(uint64_t Address, const EFI_GUID &Guid, uint32_t Source, uint32_t Length) {
    for (const ROM_AREA &A : Records) {
      if (A.Address == Address || SameBytes({reinterpret_cast<const uint8_t *>(&A.Guid), 16},
                                            {reinterpret_cast<const uint8_t *>(&Guid), 16})) {
        Plan(A.Offset, Source, Length);
        return;
      }
    }
    if (Length != 0) Fault(EFI_NOT_FOUND);
  }
  // A volume header's FvLength low half when the header's bytes from
  // FvLength to the signature lie in the image and carry the signature.
  std::optional<uint32_t> Volume(uint32_t At, uint32_t *High) const {
    if (!Image.Holds(At + 0x20, 12) || Image.U32(At + 0x28) != FvSignature) return std::nullopt;
    if (High != nullptr) *High = Image.U32(At + 0x24);
    return Image.U32(At + 0x20);
  }
};

}  // namespace

// Starts inside the image and ends within it, the image itself ending
// within 4 GB (one that would run past it is refused whole).
bool ImageView::Holds(uint32_t At, uint64_t Length) const {
  uint64_t End = uint64_t{Address} + ImageSize;
  return End <= 0x100000000 && At >= Address && At < End && At + Length <= End;
}
uint8_t ImageView::Byte(uint32_t At) const { return Bytes[At - Address]; }
uint16_t ImageView::U16(uint32_t At) const { return static_cast<uint16_t>(Byte(At) | Byte(At + 1) << 8); }
uint32_t ImageView::U32(uint32_t At) const { return U16(At) | uint32_t{U16(At + 2)} << 16; }

PartitionWalk WalkBootPartition(const ImageView &Image, uint32_t PartitionBase, uint32_t FlashOffset,
                                uint32_t *EndOffset) {
  PartitionWalk Out;
  Walk(Image, PartitionBase, FlashOffset, EndOffset, true, Out);
  return Out;
}

uint32_t CountBootPartition(const ImageView &Image, uint32_t PartitionBase) {
  PartitionWalk Out;
  Walk(Image, PartitionBase, 0, nullptr, false, Out);
  return Out.Count;
}

uint32_t BiosRegionBase(uint32_t Register) {
  uint32_t Field = Register & 0x7FFF;
  return Field == 0x7FFF ? 0 : Field << 12;
}
uint32_t BiosRegionLimit(uint32_t Register) {
  uint32_t Field = (Register >> 16) & 0x7FFF;
  return Field == 0x7FFF ? 0 : Field << 12;
}

std::optional<std::vector<COMPONENT_ENTRY>> ComponentTable(const ImageView &Image, uint32_t ImageBase,
                                                           bool FixedLayout, uint32_t Register) {
  uint32_t Base = BiosRegionBase(Register);
  uint32_t Second = FixedLayout ? 0x400000 : (BiosRegionLimit(Register) + 0x1000 - Base) >> 1;
  PartitionWalk First;
  PartitionWalk Later;
  Walk(Image, ImageBase, 0, nullptr, false, First);
  Walk(Image, ImageBase + Second, 0, nullptr, false, Later);
  if (uint64_t{First.Count} + Later.Count > MaxEntries) return std::nullopt;
  uint32_t FirstFlash = FixedLayout ? 0 : Base;
  uint32_t EndOffset = 0;
  PartitionWalk One = WalkBootPartition(Image, ImageBase, FirstFlash, nullptr);
  PartitionWalk Two = WalkBootPartition(Image, ImageBase + Second, FirstFlash + Second, &EndOffset);
  std::vector<COMPONENT_ENTRY> Table = One.Entries;
  Table.insert(Table.end(), Two.Entries.begin(), Two.Entries.end());
  AdjustExtendedObb(Table, EndOffset, FixedLayout, Register);
  return Table;
}

Assembly AssembleLayout(const ImageView &Image, const std::vector<COMPONENT_ENTRY> &Table,
                        std::span<const ROM_AREA> Records) {
  Assembly Out;
  if (Records.size() > MaxAreas) {
    Out.Status = EFI_INVALID_PARAMETER;
    return Out;
  }
  const COMPONENT_ENTRY *KnownExtendedObb = nullptr;
  for (const ROM_AREA &Area : Records) {
    char Name[12];
    bool SecondHalf = false;
    NameOf(Area, Name, &SecondHalf);
    const COMPONENT_ENTRY *Entry = nullptr;
    for (const COMPONENT_ENTRY &E : Table) {
      if (KnownExtendedObb == nullptr && NameIs(E.Name, "ExtOBB")) KnownExtendedObb = &E;
      if (SameBytes({reinterpret_cast<const uint8_t *>(Name), 12}, {reinterpret_cast<const uint8_t *>(E.Name), 12})) {
        Entry = &E;
        break;
      }
    }
    if (Entry == nullptr) continue;
    AreaWork W{Image, Records, EFI_SUCCESS, {}};
    uint32_t Source = Image.Address + Entry->FlashOffset;
    uint32_t Length = Entry->Size;
    bool Done = false;
    if (NameIs(Entry->Name, "NvStorage")) {
      Length = Entry->Size >> 1;
      if (SecondHalf) Source += 0x20000;
    } else if (NameIs(Entry->Name, "IBB")) {
      if (std::optional<uint32_t> Fv = W.Volume(Source, nullptr)) {
        Length = *Fv;
        if (Length > Entry->Size) {
          W.Fault(EFI_ACCESS_DENIED);  // a first volume longer than the IBB
          Done = true;
        } else {
          W.PlanTarget(0xFFF57000, IbbTailAreaGuid, Source + Length, Entry->Size - Length);
        }
      }
    } else if (NameIs(Entry->Name, "IBBL")) {
      if (Image.Holds(Source + 0x20, 4)) {
        uint32_t Second = Source + Image.U32(Source + 0x20);
        uint32_t High = 0;
        std::optional<uint32_t> Fv = W.Volume(Second, &High);
        if (Fv && *Fv == 0x1000 && High == 0) {
          Source = Second;
          Length = 0x1000;
          uint32_t Head = Entry->Size - 0x1000;
          W.PlanTarget(0xFFFFD000, IbblHeadAreaGuid, Second - Head, Head);
        }
      }
    }
    if (!Done) {
      if (Area.Size != Length && KnownExtendedObb == nullptr) {
        W.Fault(EFI_NOT_FOUND);
      } else {
        W.Plan(Area.Offset, Source, Length);
        if (Area.Size != Length) {
          W.Plan(uint64_t{Area.Offset} + Length, Image.Address + KnownExtendedObb->FlashOffset,
                 KnownExtendedObb->Size);
        }
      }
    }
    if (Out.Status == EFI_SUCCESS) Out.Status = W.Status;
    Out.Made.insert(Out.Made.end(), W.Made.begin(), W.Made.end());
  }
  return Out;
}

namespace {

// The body's bytes from the layout image's start: the layout image, then the
// flash image copied behind it.
uint8_t BodyByte(std::span<const uint8_t> Layout, const ImageView &Image, uint64_t At) {
  return At < LayoutSize ? Layout[At] : Image.Bytes[At - LayoutSize];
}

bool BodyGuid(std::span<const uint8_t> Layout, const ImageView &Image, uint64_t At, const EFI_GUID &Guid) {
  const auto *G = reinterpret_cast<const uint8_t *>(&Guid);
  for (uint64_t K = 0; K < 16; K++) {
    if (BodyByte(Layout, Image, At + K) != G[K]) return false;
  }
  return true;
}

// Places the header block; its status, and where it went.
EFI_STATUS PlaceHeaderBlock(const ImageView &Image, std::span<uint8_t> Layout, std::optional<uint32_t> *Data) {
  const uint8_t First = static_cast<uint8_t>(HeaderBlockFileGuid.Data1);
  uint64_t File = LayoutSize;
  for (uint64_t P = 0; P < LayoutSize; P++) {
    // Straight to the next position holding the name's first byte.
    const void *Next = std::memchr(Layout.data() + P, First, LayoutSize - P);
    if (Next == nullptr) break;
    P = static_cast<const uint8_t *>(Next) - Layout.data();
    if (BodyGuid(Layout, Image, P, HeaderBlockFileGuid)) {
      File = P;
      break;
    }
  }
  if (File == LayoutSize) return EFI_NOT_FOUND;
  if (BodyByte(Layout, Image, File + 0x1B) != 0x18) return EFI_NOT_FOUND;
  if (!BodyGuid(Layout, Image, File + 0x1C, HeaderBlockSectionGuid)) return EFI_NOT_FOUND;
  uint32_t End = 0x400000;
  if (Image.U32(Image.Address + 0x10) == 0x0FF0A55A) {
    uint32_t Word = Image.U32(Image.Address + 0x44);
    uint32_t Base = (Word & 0xFFFF) << 12;
    uint32_t Limit = (Word >> 16) << 12;
    End = Base + ((Limit - Base + 0x1000) >> 1);
  }
  uint32_t Block = Image.Address + End - 0x1000;
  if (!Image.Holds(Block, 0x1000)) return EFI_NOT_FOUND;
  if (File + 0x2C + 0x1000 > LayoutSize) return EFI_NOT_FOUND;
  if (!GuidAt(Image.Bytes, Block - Image.Address, LayoutCapsuleGuid)) return EFI_NOT_FOUND;
  std::memcpy(Layout.data() + File + 0x2C, Image.Bytes.data() + (Block - Image.Address), 0x1000);
  *Data = static_cast<uint32_t>(File + 0x2C);
  return EFI_SUCCESS;
}

// The ROM layout search over [Start, Start + Length) inside the image.
EFI_STATUS FindLayout(const ImageView &Image, Conversion &C) {
  uint32_t Start = C.IbbAddress;
  uint32_t Length = C.IbbSize;
  if (Start == 0 || Length == 0) return EFI_INVALID_PARAMETER;
  std::span<const uint8_t> Region = Image.Bytes.subspan(Start - Image.Address, Length);
  for (int64_t O = int64_t{Length} - 0x3C; O >= 1; O -= 4) {
    uint32_t Signature = 0;
    std::memcpy(&Signature, Region.data() + O + 0x2C, 4);
    if (!GuidAt(Region, O, RomLayoutFileGuid) || !GuidAt(Region, O + 0x1C, RomLayoutSectionGuid) ||
        Signature != 0x4C4D4F52) {
      continue;
    }
    uint32_t EntrySize = 0;
    uint32_t EntryCount = 0;
    std::memcpy(&EntrySize, Region.data() + O + 0x34, 4);
    std::memcpy(&EntryCount, Region.data() + O + 0x38, 4);
    // Records read in place at 40 bytes each must all lie in the region.
    if (EntrySize == 0 || uint64_t{EntryCount} * 40 > Length - uint64_t(O) - 0x3C) return EFI_INVALID_PARAMETER;
    C.EntrySize = EntrySize;
    C.TotalSize = EntryCount * EntrySize;
    C.Areas = Start + static_cast<uint32_t>(O) + 0x3C;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

Conversion Convert(const ImageView &Image, const Platform &P, std::span<uint8_t> LayoutImage) {
  Conversion C;
  auto Fail = [&](uint32_t Step, EFI_STATUS Status) {
    C.FailedStep = Step;
    C.Status = Status;
    return C;
  };
  C.FixedLayout = !P.FullFlashImagePpi;
  C.ImageBase = C.FixedLayout ? Image.Address : Image.Address + BiosRegionBase(P.BiosRegionRegister);
  std::optional<std::vector<COMPONENT_ENTRY>> Table =
      ComponentTable(Image, C.ImageBase, C.FixedLayout, P.BiosRegionRegister);
  if (!Table) return Fail(1, EFI_OUT_OF_RESOURCES);
  C.TablePublished = true;
  C.Table = *Table;
  const COMPONENT_ENTRY *Ibb = nullptr;
  for (const COMPONENT_ENTRY &E : C.Table) {
    if (NameIs(E.Name, "IBB")) {
      Ibb = &E;
      break;
    }
  }
  if (Ibb == nullptr) return Fail(2, EFI_NOT_FOUND);
  uint32_t IbbAddress = Image.Address + Ibb->FlashOffset;
  if (IbbAddress == 0 || !Image.Holds(IbbAddress, Ibb->Size)) return Fail(2, EFI_NOT_FOUND);
  C.IbbAddress = IbbAddress;
  C.IbbSize = Ibb->Size;
  if (EFI_STATUS Status = FindLayout(Image, C); Status != EFI_SUCCESS) return Fail(3, Status);
  C.AreaCount = C.TotalSize / C.EntrySize;
  if (C.AreaCount > MaxAreas) return Fail(3, EFI_INVALID_PARAMETER);
  std::vector<ROM_AREA> Records(C.AreaCount);
  if (!Records.empty()) {  // no copy into an empty vector's null data
    std::memcpy(Records.data(), Image.Bytes.data() + (C.Areas - Image.Address), Records.size() * sizeof(ROM_AREA));
  }
  C.Assembled = AssembleLayout(Image, C.Table, Records);
  if (C.Assembled.Status != EFI_SUCCESS) return Fail(4, C.Assembled.Status);
  for (const Copy &K : C.Assembled.Made) {
    std::memmove(LayoutImage.data() + K.Offset, Image.Bytes.data() + (K.Source - Image.Address), K.Length);
  }
  C.HeaderBlockStatus = PlaceHeaderBlock(Image, LayoutImage, &C.HeaderBlockData);
  return C;
}

std::string TableDifference(const std::vector<COMPONENT_ENTRY> &Expected, const COMPONENT_ENTRY *Got,
                            uint32_t GotCount) {
  if (Expected.size() != GotCount) {
    return "the table has " + std::to_string(GotCount) + " entries, the reference " +
           std::to_string(Expected.size());
  }
  for (uint32_t K = 0; K < GotCount; K++) {
    if (!SameBytes({reinterpret_cast<const uint8_t *>(&Expected[K]), sizeof(COMPONENT_ENTRY)},
                   {reinterpret_cast<const uint8_t *>(&Got[K]), sizeof(COMPONENT_ENTRY)})) {
      return "entry " + std::to_string(K) + " differs: flash offset " + std::to_string(Got[K].FlashOffset) +
             " size " + std::to_string(Got[K].Size) + ", the reference's " +
             std::to_string(Expected[K].FlashOffset) + " size " + std::to_string(Expected[K].Size);
    }
  }
  return "";
}

}  // namespace reference
