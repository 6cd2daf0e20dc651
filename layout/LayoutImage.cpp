// SPDX-License-Identifier: BSD-2-Clause-Patent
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
// Planning an area works out its copies and checks each one's bounds;
// making them only copies. Checking the whole assembly is planning every
// area, so it tells the assembly's status before anything is written.
#include "LayoutImage.h"

#include "AddressRange.h"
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

// Where the bytes split off the IBB and the IBBL go: the first area, in
// record order, that lies at this address (all 64 bits) or carries
// IbbTailAreaGuid or IbblHeadAreaGuid, whichever of the two it matches.
constexpr UINT64 IbbTailAreaAddress = 0xFFF57000;
constexpr UINT64 IbblHeadAreaAddress = 0xFFFFD000;

VOID Fail(LAYOUT_AREA_PLAN *Plan, EFI_STATUS Status) {
  if (!EFI_ERROR(Plan->Status)) {
    Plan->Status = Status;
  }
}

CONST ROM_AREA *AreaAt(CONST LAYOUT_WALK *Walk, UINT32 Index) {
  return AddressToPointer<CONST ROM_AREA>(Walk->Areas + Index * sizeof(ROM_AREA));
}

// A u32 of the image, or FALSE when it does not lie in the image.
BOOLEAN ReadImage32(CONST LAYOUT_WALK *Walk, UINT32 Address, UINT32 *Value) {
  if (!RangeInImage(Walk->Image, Address, sizeof(UINT32))) {
    return FALSE;
  }
  *Value = ReadUnaligned32(AddressToPointer<CONST VOID>(Address));
  return TRUE;
}

// The FvLength halves of a firmware volume at Volume, when the volume
// header's bytes from FvLength to the signature lie in the image and carry
// the signature; otherwise FALSE and nothing written.
BOOLEAN ReadVolumeLength(CONST LAYOUT_WALK *Walk, UINT32 Volume, UINT32 *Length, UINT32 *LengthHigh) {
  CONST UINT32 HeaderPart = FvSignatureOffset + sizeof(UINT32) - FvLengthOffset;
  if (!RangeInImage(Walk->Image, Volume + FvLengthOffset, HeaderPart)) {
    return FALSE;
  }
  CONST UINT8 *Header = AddressToPointer<CONST UINT8>(Volume);
  if (ReadUnaligned32(Header + FvSignatureOffset) != EFI_FVH_SIGNATURE) {
    return FALSE;
  }
  *Length = ReadUnaligned32(Header + FvLengthOffset);
  *LengthHigh = ReadUnaligned32(Header + FvLengthHighOffset);
  return TRUE;
}

// Records a copy of Length image bytes from Source to the layout image at
// Offset, with its fate; a copy that is not made is the area's fault.
VOID AddCopy(LAYOUT_AREA_PLAN *Plan, UINT8 Kind, UINT64 Offset, UINT32 Source, UINT32 Length, UINT8 Fate) {
  if (Fate != LayoutCopyMade) {
    Fail(Plan, LayoutCopyFateStatus(Fate));
  }
  Plan->Copies[Plan->CopyCount++] = {Offset, Source, Length, Kind, Fate};
}

// Plans a copy of Length image bytes from Source to the layout image at
// Offset, made only when both ranges lie where they must.
VOID PlanCopy(CONST LAYOUT_WALK *Walk, LAYOUT_AREA_PLAN *Plan, UINT8 Kind, UINT64 Offset, UINT32 Source,
              UINT32 Length) {
  if (Length == 0) {
    return;
  }
  UINT8 Fate = LayoutCopyMade;
  if (!RangeInImage(Walk->Image, Source, Length)) {
    Fate = LayoutCopyOutsideImage;
  } else if (Length > LAYOUT_IMAGE_SIZE || Offset > LAYOUT_IMAGE_SIZE - Length) {
    Fate = LayoutCopyOutsideLayoutImage;
  }
  AddCopy(Plan, Kind, Offset, Source, Length, Fate);
}

// The entry whose 12 name bytes equal Name, noting on the way the first
// "ExtOBB" entry, if none is known yet.
CONST COMPONENT_ENTRY *FindComponent(LAYOUT_WALK *Walk, CONST CHAR8 *Name) {
  CONST COMPONENT_ENTRY *Entries = ComponentEntries(Walk->Table);
  for (UINT32 Index = 0; Index < Walk->Table->Count; Index++) {
    if (Walk->KnownExtendedObb == NULL && CompareNames(Entries[Index].Name, "ExtOBB") == 0) {
      Walk->KnownExtendedObb = &Entries[Index];
    }
    if (CompareBytes(Name, Entries[Index].Name, COMPONENT_NAME_LENGTH) == 0) {
      return &Entries[Index];
    }
  }
  return NULL;
}

// Plans the split-off bytes of Kind into the first area at Address (high
// half 0) or carrying Guid; without one, a copy of any bytes has no target.
VOID PlanTargetCopy(CONST LAYOUT_WALK *Walk, LAYOUT_AREA_PLAN *Plan, UINT8 Kind, UINT64 Address,
                    CONST EFI_GUID *Guid, UINT32 Source, UINT32 Length) {
  Plan->Split = Kind;
  for (UINT32 Index = 0; Index < Walk->AreaCount; Index++) {
    CONST ROM_AREA *Area = AreaAt(Walk, Index);
    if (Area->Address == Address || GuidEquals(&Area->Guid, Guid)) {
      Plan->Target = Area;
      Plan->TargetByAddress = Area->Address == Address ? TRUE : FALSE;
      PlanCopy(Walk, Plan, Kind, Area->Offset, Source, Length);
      return;
    }
  }
  if (Length != 0) {
    AddCopy(Plan, Kind, 0, Source, Length, LayoutCopyNoTargetArea);
  }
}

// The IBB's first volume goes to the area; the bytes after it to the IBB
// tail area. FALSE when the volume is longer than the IBB.
BOOLEAN SplitIbb(CONST LAYOUT_WALK *Walk, LAYOUT_AREA_PLAN *Plan) {
  UINT32 Size = Plan->Entry->Size;
  UINT32 High = 0;
  if (!ReadVolumeLength(Walk, Plan->Source, &Plan->Length, &High)) {
    return TRUE;  // not split: the area takes the whole IBB
  }
  Plan->Split = LayoutCopyIbbTail;
  if (Plan->Length > Size) {
    Plan->Outcome = LayoutAreaIbbTooLong;
    Fail(Plan, LayoutAreaOutcomeStatus(LayoutAreaIbbTooLong));
    return FALSE;
  }
  PlanTargetCopy(Walk, Plan, LayoutCopyIbbTail, IbbTailAreaAddress, &IbbTailAreaGuid,
                 Plan->Source + Plan->Length, Size - Plan->Length);
  return TRUE;
}

// When the IBBL's first volume is followed by a 4 KB volume, that volume goes
// to the area and the bytes that end where it begins to the IBBL head area.
// The first volume's FvLength is read without testing its signature.
VOID SplitIbbl(CONST LAYOUT_WALK *Walk, LAYOUT_AREA_PLAN *Plan) {
  UINT32 FirstLength = 0;
  UINT32 SecondLength = 0;
  UINT32 SecondHigh = 0;
  if (!ReadImage32(Walk, Plan->Source + FvLengthOffset, &FirstLength)) {
    return;
  }
  UINT32 Second = Plan->Source + FirstLength;
  if (!ReadVolumeLength(Walk, Second, &SecondLength, &SecondHigh) || SecondLength != IbblVolumeLength ||
      SecondHigh != 0) {
    return;
  }
  Plan->Source = Second;
  Plan->Length = IbblVolumeLength;
  UINT32 HeadLength = Plan->Entry->Size - IbblVolumeLength;
  PlanTargetCopy(Walk, Plan, LayoutCopyIbblHead, IbblHeadAreaAddress, &IbblHeadAreaGuid, Second - HeadLength,
                 HeadLength);
}

// The area's own copy; the ExtOBB component follows when the lengths differ.
VOID PlanAreaCopy(CONST LAYOUT_WALK *Walk, LAYOUT_AREA_PLAN *Plan, UINT8 Kind) {
  CONST ROM_AREA *Area = Plan->Area;
  CONST COMPONENT_ENTRY *ExtendedObb = Plan->KnownExtendedObb;
  BOOLEAN Mismatch = Area->Size != Plan->Length ? TRUE : FALSE;
  if (Mismatch && ExtendedObb == NULL) {
    Plan->Outcome = LayoutAreaLengthMismatch;
    Fail(Plan, LayoutAreaOutcomeStatus(LayoutAreaLengthMismatch));
    return;
  }
  PlanCopy(Walk, Plan, Kind, Area->Offset, Plan->Source, Plan->Length);
  if (Mismatch && ExtendedObb != NULL) {  // known, as tested above
    PlanCopy(Walk, Plan, LayoutCopyExtendedObb, static_cast<UINT64>(Area->Offset) + Plan->Length,
             Walk->Image + ExtendedObb->FlashOffset, ExtendedObb->Size);
  }
}

// Plans every area in record order, making each one's copies when MakeCopies.
// More areas than a ROM layout holds are refused before any is planned:
// each area's plan looks through all areas for its target. So the work is
// bounded whatever the image says: 255 areas, each searching the table (at
// most MAX_COMPONENT_ENTRIES entries) and the areas once, and making at most
// two copies' worth of the layout image (a split-off part, and its own bytes
// with the ExtOBB behind them), 255 x 2 x 0x680000 bytes in all.
// The records, the image and (when copies are made) the layout image must
// end within 4 GB, and the layout image must not overlap the image, whose
// bytes the copies read.
EFI_STATUS WalkLayoutImage(LAYOUT_WALK *Walk, BOOLEAN MakeCopies, UINT32 LayoutImage) {
  if (Walk->AreaCount > ROM_LAYOUT_MAX_AREAS || !RangeWithin4G(Walk->Areas, Walk->AreaCount * sizeof(ROM_AREA)) ||
      !RangeWithin4G(Walk->Image, FLASH_IMAGE_SIZE)) {
    return EFI_INVALID_PARAMETER;
  }
  if (MakeCopies && (!RangeWithin4G(LayoutImage, LAYOUT_IMAGE_SIZE) ||
                     RangesMeet(LayoutImage, LAYOUT_IMAGE_SIZE, Walk->Image, FLASH_IMAGE_SIZE))) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT32 Index = 0; Index < Walk->AreaCount; Index++) {
    LAYOUT_AREA_PLAN Plan;
    PlanLayoutArea(Walk, Index, &Plan);
    if (!EFI_ERROR(Status)) {
      Status = Plan.Status;
    }
    if (MakeCopies) {
      MakeLayoutArea(&Plan, LayoutImage);
    }
  }
  return Status;
}

}  // namespace

VOID PlanLayoutArea(LAYOUT_WALK *Walk, UINT32 Index, LAYOUT_AREA_PLAN *Plan) {
  ZeroBytes(Plan, sizeof(*Plan));
  Plan->Area = AreaAt(Walk, Index);
  NameArea(Plan->Area, Plan->Name, &Plan->SecondHalf);
  Plan->Entry = FindComponent(Walk, Plan->Name);
  Plan->KnownExtendedObb = Walk->KnownExtendedObb;
  CONST COMPONENT_ENTRY *Entry = Plan->Entry;
  if (Entry == NULL) {
    Plan->Outcome = LayoutAreaNoComponent;
    return;
  }
  Plan->Source = Walk->Image + Entry->FlashOffset;
  Plan->Length = Entry->Size;
  UINT8 Kind = LayoutCopyPlain;
  if (CompareNames(Entry->Name, "NvStorage") == 0) {
    Kind = LayoutCopyNvStorageHalf;
    Plan->Length = Entry->Size >> 1;
    if (Plan->SecondHalf) {
      Plan->Source += NvStorageSecondHalf;
    }
  } else if (CompareNames(Entry->Name, "IBB") == 0) {
    if (!SplitIbb(Walk, Plan)) {
      return;
    }
  } else if (CompareNames(Entry->Name, "IBBL") == 0) {
    SplitIbbl(Walk, Plan);
  }
  PlanAreaCopy(Walk, Plan, Kind);
}

VOID MakeLayoutArea(CONST LAYOUT_AREA_PLAN *Plan, UINT32 LayoutImage) {
  for (UINT32 Index = 0; Index < Plan->CopyCount; Index++) {
    CONST LAYOUT_COPY *Copy = &Plan->Copies[Index];
    if (Copy->Fate == LayoutCopyMade) {
      CopyBytes(AddressToPointer<VOID>(LayoutImage + static_cast<UINT32>(Copy->Offset)),
                AddressToPointer<CONST VOID>(Copy->Source), Copy->Length);
    }
  }
}

EFI_STATUS CheckLayoutImage(UINT32 Image, CONST COMPONENT_TABLE *Table, UINT32 Areas, UINT32 AreaCount) {
  LAYOUT_WALK Walk = {Image, Table, Areas, AreaCount, NULL};
  return WalkLayoutImage(&Walk, FALSE, 0);
}

EFI_STATUS AssembleLayoutImage(UINT32 Image, CONST COMPONENT_TABLE *Table, UINT32 Areas, UINT32 AreaCount,
                               UINT32 LayoutImage) {
  LAYOUT_WALK Walk = {Image, Table, Areas, AreaCount, NULL};
  return WalkLayoutImage(&Walk, TRUE, LayoutImage);
}
