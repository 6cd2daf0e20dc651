// Assembling the layout image. Each area is named from its address, its
// component looked up by that name, and the component's bytes (or a part of
// them) copied to the area's offset in the layout image:
// - "NvStorage": each of two areas takes half, the second half always read
//   0x20000 bytes into the component;
// - "IBB": the first firmware volume goes to the area, the rest to the IBB
//   tail area;
// - "IBBL": a trailing 4 KB volume goes to the area, what precedes it to the
//   IBBL head area;
// - an area whose size differs from the length taken gets the ExtOBB
//   component appended, when an ExtOBB entry is known by then.
// Every copy's bounds are checked before it is made; a pass that makes no
// copies runs the same checks, and so tells the status of the assembly
// before anything is written.
#include "LayoutImage.h"

#include "AreaNames.h"
#include "ComponentNames.h"
#include "GuidCompare.h"
#include "Guids.h"
#include "ImageBounds.h"
#include "MachineAccess.h"
#include "MemoryBytes.h"
#include "PiFirmware.h"
#include "UnalignedAccess.h"

namespace {

constexpr UINT32 FvLengthOffset = 0x20;  // low half of FvLength
constexpr UINT32 FvLengthHighOffset = 0x24;
constexpr UINT32 FvSignatureOffset = 0x28;
constexpr UINT32 NvStorageSecondHalf = 0x20000;
constexpr UINT32 IbblVolumeLength = 0x1000;
constexpr UINT64 IbbTailAreaAddress = 0xFFF57000;
constexpr UINT64 IbblHeadAreaAddress = 0xFFFFD000;

struct LAYOUT_ASSEMBLY {
  UINT32 Image;
  CONST COMPONENT_TABLE *Table;
  UINT32 Areas;
  UINT32 AreaCount;
  UINT32 LayoutImage;
  BOOLEAN MakeCopies;                       // FALSE in the pass that only checks
  CONST COMPONENT_ENTRY *KnownExtendedObb;  // as far as the searches have walked
  EFI_STATUS Status;
};

// Where one area's bytes come from.
struct AREA_SOURCE {
  UINT32 Source;
  UINT32 Length;
};

VOID Fail(LAYOUT_ASSEMBLY *Assembly, EFI_STATUS Status) {
  if (!EFI_ERROR(Assembly->Status)) {
    Assembly->Status = Status;
  }
}

CONST ROM_AREA *AreaAt(CONST LAYOUT_ASSEMBLY *Assembly, UINT32 Index) {
  return AddressToPointer<CONST ROM_AREA>(Assembly->Areas + Index * sizeof(ROM_AREA));
}

// A u32 of the image, or FALSE when it does not lie in the image.
BOOLEAN ReadImage32(CONST LAYOUT_ASSEMBLY *Assembly, UINT32 Address, UINT32 *Value) {
  if (!RangeInImage(Assembly->Image, Address, sizeof(UINT32))) {
    return FALSE;
  }
  *Value = ReadUnaligned32(AddressToPointer<CONST VOID>(Address));
  return TRUE;
}

BOOLEAN IsVolumeSignatureAt(CONST LAYOUT_ASSEMBLY *Assembly, UINT32 Volume) {
  UINT32 Signature = 0;
  return ReadImage32(Assembly, Volume + FvSignatureOffset, &Signature) && Signature == EFI_FVH_SIGNATURE;
}

// Copies Length image bytes from Source to the layout image at Offset, when
// both ranges lie where they must; otherwise the copy is not made.
VOID CopyToLayout(LAYOUT_ASSEMBLY *Assembly, UINT64 Offset, UINT32 Source, UINT32 Length) {
  if (Length == 0) {
    return;
  }
  if (!RangeInImage(Assembly->Image, Source, Length) || Length > LAYOUT_IMAGE_SIZE ||
      Offset > LAYOUT_IMAGE_SIZE - Length) {
    Fail(Assembly, EFI_ACCESS_DENIED);
    return;
  }
  if (Assembly->MakeCopies) {
    CopyBytes(AddressToPointer<VOID>(Assembly->LayoutImage + static_cast<UINT32>(Offset)),
              AddressToPointer<CONST VOID>(Source), Length);
  }
}

// The entry whose 12 name bytes equal Name, noting on the way the first
// "ExtOBB" entry, if none is known yet.
CONST COMPONENT_ENTRY *FindComponent(LAYOUT_ASSEMBLY *Assembly, CONST CHAR8 *Name) {
  CONST COMPONENT_ENTRY *Entries = ComponentEntries(Assembly->Table);
  for (UINT32 Index = 0; Index < Assembly->Table->Count; Index++) {
    if (Assembly->KnownExtendedObb == NULL && CompareNames(Entries[Index].Name, "ExtOBB") == 0) {
      Assembly->KnownExtendedObb = &Entries[Index];
    }
    if (CompareBytes(Name, Entries[Index].Name, COMPONENT_NAME_LENGTH) == 0) {
      return &Entries[Index];
    }
  }
  return NULL;
}

// The first area at Address (high half 0) or carrying Guid.
CONST ROM_AREA *FindTargetArea(CONST LAYOUT_ASSEMBLY *Assembly, UINT64 Address, CONST EFI_GUID *Guid) {
  for (UINT32 Index = 0; Index < Assembly->AreaCount; Index++) {
    CONST ROM_AREA *Area = AreaAt(Assembly, Index);
    if (Area->Address == Address || GuidEquals(&Area->Guid, Guid)) {
      return Area;
    }
  }
  return NULL;
}

// Copies Length bytes to the target area, which a copy of any bytes needs.
VOID CopyToTarget(LAYOUT_ASSEMBLY *Assembly, CONST ROM_AREA *Target, UINT32 Source, UINT32 Length) {
  if (Length == 0) {
    return;
  }
  if (Target == NULL) {
    Fail(Assembly, EFI_NOT_FOUND);
    return;
  }
  CopyToLayout(Assembly, Target->Offset, Source, Length);
}

// The IBB's first volume goes to the area; the bytes after it to the IBB
// tail area. FALSE when the volume is longer than the IBB.
BOOLEAN SplitIbb(LAYOUT_ASSEMBLY *Assembly, CONST COMPONENT_ENTRY *Entry, AREA_SOURCE *Bytes) {
  if (IsVolumeSignatureAt(Assembly, Bytes->Source)) {
    ReadImage32(Assembly, Bytes->Source + FvLengthOffset, &Bytes->Length);
  }
  if (Bytes->Length > Entry->Size) {
    Fail(Assembly, EFI_ACCESS_DENIED);
    return FALSE;
  }
  CONST ROM_AREA *Tail = FindTargetArea(Assembly, IbbTailAreaAddress, &IbbTailAreaGuid);
  CopyToTarget(Assembly, Tail, Bytes->Source + Bytes->Length, Entry->Size - Bytes->Length);
  return TRUE;
}

// When the IBBL's first volume is followed by a 4 KB volume, that volume goes
// to the area and the bytes that end where it begins to the IBBL head area.
VOID SplitIbbl(LAYOUT_ASSEMBLY *Assembly, CONST COMPONENT_ENTRY *Entry, AREA_SOURCE *Bytes) {
  UINT32 FirstLength = 0;
  UINT32 SecondLength = 0;
  UINT32 SecondHigh = 0;
  if (!ReadImage32(Assembly, Bytes->Source + FvLengthOffset, &FirstLength)) {
    return;
  }
  UINT32 Second = Bytes->Source + FirstLength;
  if (!IsVolumeSignatureAt(Assembly, Second) || !ReadImage32(Assembly, Second + FvLengthOffset, &SecondLength) ||
      !ReadImage32(Assembly, Second + FvLengthHighOffset, &SecondHigh) || SecondLength != IbblVolumeLength ||
      SecondHigh != 0) {
    return;
  }
  Bytes->Source = Second;
  Bytes->Length = IbblVolumeLength;
  UINT32 HeadLength = Entry->Size - IbblVolumeLength;
  CONST ROM_AREA *Head = FindTargetArea(Assembly, IbblHeadAreaAddress, &IbblHeadAreaGuid);
  CopyToTarget(Assembly, Head, Second - HeadLength, HeadLength);
}

// The area's own copy; the ExtOBB component follows when the lengths differ.
VOID CopyArea(LAYOUT_ASSEMBLY *Assembly, CONST ROM_AREA *Area, CONST AREA_SOURCE *Bytes) {
  if (Area->Size == Bytes->Length) {
    CopyToLayout(Assembly, Area->Offset, Bytes->Source, Bytes->Length);
    return;
  }
  CONST COMPONENT_ENTRY *ExtendedObb = Assembly->KnownExtendedObb;
  if (ExtendedObb == NULL) {
    Fail(Assembly, EFI_NOT_FOUND);
    return;
  }
  CopyToLayout(Assembly, Area->Offset, Bytes->Source, Bytes->Length);
  CopyToLayout(Assembly, static_cast<UINT64>(Area->Offset) + Bytes->Length,
               Assembly->Image + ExtendedObb->FlashOffset, ExtendedObb->Size);
}

VOID AssembleArea(LAYOUT_ASSEMBLY *Assembly, CONST ROM_AREA *Area) {
  CHAR8 Name[COMPONENT_NAME_LENGTH];
  BOOLEAN SecondHalf = FALSE;
  NameArea(Area, Name, &SecondHalf);
  CONST COMPONENT_ENTRY *Entry = FindComponent(Assembly, Name);
  if (Entry == NULL) {
    return;
  }
  AREA_SOURCE Bytes = {Assembly->Image + Entry->FlashOffset, Entry->Size};
  if (CompareNames(Entry->Name, "NvStorage") == 0) {
    Bytes.Length = Entry->Size >> 1;
    if (SecondHalf) {
      Bytes.Source += NvStorageSecondHalf;
    }
  } else if (CompareNames(Entry->Name, "IBB") == 0) {
    if (!SplitIbb(Assembly, Entry, &Bytes)) {
      return;
    }
  } else if (CompareNames(Entry->Name, "IBBL") == 0) {
    SplitIbbl(Assembly, Entry, &Bytes);
  }
  CopyArea(Assembly, Area, &Bytes);
}

EFI_STATUS RunAssembly(LAYOUT_ASSEMBLY *Assembly) {
  for (UINT32 Index = 0; Index < Assembly->AreaCount; Index++) {
    AssembleArea(Assembly, AreaAt(Assembly, Index));
  }
  return Assembly->Status;
}

}  // namespace

EFI_STATUS CheckLayoutImage(UINT32 Image, CONST COMPONENT_TABLE *Table, UINT32 Areas, UINT32 AreaCount) {
  LAYOUT_ASSEMBLY Assembly = {Image, Table, Areas, AreaCount, 0, FALSE, NULL, EFI_SUCCESS};
  return RunAssembly(&Assembly);
}

EFI_STATUS AssembleLayoutImage(UINT32 Image, CONST COMPONENT_TABLE *Table, UINT32 Areas, UINT32 AreaCount,
                               UINT32 LayoutImage) {
  LAYOUT_ASSEMBLY Assembly = {Image, Table, Areas, AreaCount, LayoutImage, TRUE, NULL, EFI_SUCCESS};
  return RunAssembly(&Assembly);
}
