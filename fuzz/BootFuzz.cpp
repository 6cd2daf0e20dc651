// SPDX-License-Identifier: BSD-2-Clause-Patent
// libFuzzer harness: a flash-update boot driven step by step on a machine
// built once, with the HOB list itself fuzzed. A flash-image capsule (the
// builder's sample image) and a layout capsule lie read-only in memory;
// each run patches their headers and the image, then plays a list of steps:
// capsule HOBs of any base inside them, any Length and header; update-state
// and image-address HOBs short, long and repeated; HOBs of odd lengths;
// memory-allocation HOBs; the module's dispatches (in place, from memory,
// and again); the trigger PPIs installed in any order and number. Then it
// checks what must hold and puts the machine back.
//
// Permanent memory is installed from the start: the in-place pass neither
// allocates nor reads the memory the PHIT describes, and uninstalling it
// after every run would cost what the run never touched.
//
// Input: a byte of choices (bit 0: the CMOS marker's flag from the next byte
// instead of 0xDD; bit 1: the BIOS region register from the next four
// bytes; bit 2: a service fails, {service u8, call u8} next), a count of
// header and image patches {target u8, offset u16, length u8, bytes}, then
// steps {kind u8, operands} until the input ends.
//
// Checks: the capsules are written only where intake may write (a layout
// capsule's CapsuleImageSize, through a HOB that does not cross 4 GB),
// nothing past the end HOB; a capsule HOB that crosses 4 GB never changes;
// the HOBs the module and the core appended are well formed; the HOBs other
// modules made change only in the fields the module owns there; a capsule
// HOB that changed describes RAM inside the copy's pages, the copy's
// CapsuleImageSize grown by 0x680000, and holds the capsule's header; the
// image address is rewritten only on a flash-update boot, to the image the
// record names; every component table is sized for its count.
//
// And every conversion the boot performs gives the plain reference's exact
// answer (tests/reference). The harness is linked with the relocation's call
// of ConvertFlashImage bound to CheckedConversion below, which notes what
// the reference needs as the module's driver starts (the capsule's body and
// the bytes its layout image holds, the image, the BIOS region register),
// runs the module's own driver, then reads from the core's record of the
// calls made what the driver saw of the platform (the FullFlashImage PPI
// found or not, the table's HOB given or refused), and holds the status,
// the component table published, the layout image and the flash image
// behind it against the reference's.
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "CapsuleBuilder.h"
#include "ComponentTable.h"
#include "ConvertFlashImage.h"
#include "FuzzSupport.h"
#include "Guids.h"
#include "ModuleEntry.h"
#include "ModuleRecords.h"
#include "PiFirmware.h"
#include "PiHob.h"
#include "reference/ConversionReference.h"

namespace {

using namespace fuzzsupport;

constexpr uint32_t FlashCapsuleAt = 0x20000000;
constexpr uint32_t LayoutCapsuleAt = 0x40000000;
constexpr uint32_t CapsuleHeaderSize = 0x20;
constexpr uint64_t CapsuleLengthOffset = offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize);
constexpr unsigned MaxSteps = 48;
constexpr uint32_t MaxHarnessHobBytes = 0x20000;  // of the 0x40000-byte HOB area

uint64_t PageRound(uint64_t Length) { return (Length + 0xFFF) & ~uint64_t{0xFFF}; }

// A capsule's bytes padded to whole pages, so that it ends against a guard
// page.
std::vector<uint8_t> Padded(std::vector<uint8_t> Bytes) {
  Bytes.resize(PageRound(Bytes.size() + 0x1000), 0);
  return Bytes;
}

// Whether [Base, Base + Length) reaches past 4 GB, without a sum that wraps.
bool CrossesTop(uint64_t Base, uint64_t Length) {
  constexpr uint64_t Top = uint64_t{1} << 32;
  return Base > Top || Length > Top - Base;
}

struct Region {
  uint32_t Base;
  uint32_t Length;
};

struct Rig {
  host::Machine M;
  Region Capsules[2];
  std::unique_ptr<host::MachineSnapshot> Snapshot;
  std::vector<uint8_t> Layout;   // a conversion's layout image, as the reference makes it
  std::vector<uint8_t> Scratch;  // the reference's, when it is not the answer

  Rig() {
    M.Core.InstallMemory();
    // The relocated copy's pages are dropped after every run and faulted in
    // again by the next: in huge pages that is a few faults, not thousands.
    const host::PeiCoreConfig &Config = M.Core.Config();
    madvise(M.Memory.Pointer(Config.MemoryBase), Config.MemoryTop - Config.MemoryBase, MADV_HUGEPAGE);
    const std::vector<uint8_t> &Image = DefaultSample().Image.Bytes;
    std::vector<uint8_t> Flash = Padded(ib::BuildCapsule(FlashImageCapsuleGuid, Image));
    std::vector<uint8_t> Combined(LAYOUT_IMAGE_SIZE, 0);
    Combined.insert(Combined.end(), Image.begin(), Image.end());
    std::vector<uint8_t> Layout = Padded(ib::BuildCapsule(LayoutCapsuleGuid, Combined));
    Capsules[0] = {M.Core.PlaceBuffer(Flash, FlashCapsuleAt), static_cast<uint32_t>(Flash.size())};
    Capsules[1] = {M.Core.PlaceBuffer(Layout, LayoutCapsuleAt), static_cast<uint32_t>(Layout.size())};
    Snapshot = std::make_unique<host::MachineSnapshot>(M);
    for (const Region &R : Capsules) Snapshot->Keep(R.Base, R.Length, true);
    // The relocated copy takes the same 22.5 MB run after run: kept
    // resident and cleared by writing, it costs no page faults.
    Snapshot->ReusePages();
  }
};

Rig &TheRig() {
  static Rig *Value = new Rig;
  return *Value;
}

// A HOB that the harness made, as other modules make them, with its bytes
// as made and the range of them the module may rewrite.
struct MadeHob {
  uint32_t Address;
  std::vector<uint8_t> Bytes;  // its whole footprint
  uint32_t Owned = 0;          // offset and length of what the module may write
  uint32_t OwnedLength = 0;
  bool Capsule = false;
};

struct Run {
  Run(Rig &Machine, InputReader &Reader) : R(Machine), Input(Reader) {}

  Rig &R;
  InputReader &Input;
  EFI_PEI_FILE_HANDLE Handle = nullptr;
  unsigned Dispatches = 0;
  uint32_t HobBytes = 0;
  std::vector<MadeHob> Made;
  // Capsule headers whose pages the module may write, with those pages'
  // bytes as the run left them before any step.
  struct OpenedHeader {
    uint32_t Base;
    uint32_t Page;
    std::vector<uint8_t> Bytes;
    bool Refused;  // its HOB's range crosses 4 GB
  };
  std::vector<OpenedHeader> OpenedHeaders;

  uint32_t HobEnd() const { return static_cast<uint32_t>(R.M.Core.Phit().EfiEndOfHobList); }

  void Remember(uint32_t Address, uint32_t Owned = 0, uint32_t OwnedLength = 0, bool Capsule = false) {
    uint32_t End = HobEnd();
    Made.push_back({Address, R.M.Memory.Read(Address, End - Address), Owned, OwnedLength, Capsule});
    HobBytes += End - Address;
  }

  bool Room(uint32_t Length) const { return HobBytes + Length + 8 <= MaxHarnessHobBytes; }

  // A capsule HOB at an offset into one of the capsules (or at its start),
  // with any Length: the capsule's own sizes, past them, past its RAM, up to
  // and across 4 GB, and with a BaseAddress whose high half is set. Only a
  // HOB that lies about RAM inside 4 GB while the header's CapsuleImageSize
  // also reaches past the capsule's RAM is kept to the capsule's RAM: a PEI
  // core describes memory that exists, and the module may read what such a
  // HOB and header both name.
  void CapsuleHob() {
    const Region &Target = R.Capsules[Input.U8() % 2];
    uint8_t Form = Input.U8();
    uint32_t Offset = (Form & 1) != 0 ? Input.U16() : 0;
    uint32_t Base = Target.Base + Offset;
    uint64_t Room = Target.Length - Offset;
    uint64_t Length = 0;
    uint32_t ImageSize = 0;
    std::memcpy(&ImageSize, R.M.Memory.Pointer(Base + static_cast<uint32_t>(CapsuleLengthOffset)), 4);
    uint64_t ToTop = (uint64_t{1} << 32) - Base;
    switch (Input.U8() % 8) {
      case 0: Length = ImageSize; break;
      case 1: Length = uint64_t{ImageSize} + Input.U16(); break;
      case 2: Length = Input.U32(); break;
      case 3: Length = Input.U64(); break;
      case 4: Length = ToTop; break;
      case 5: Length = ToTop + 1 + Input.U16(); break;
      case 6: Length = ~uint64_t{0} - Input.U16(); break;
      default: Length = Room; break;
    }
    uint64_t BaseAddress = (Form & 2) != 0 ? Base | (uint64_t{Input.U16()} << 32) : Base;
    if (BaseAddress == Base && Length <= ToTop && Length > Room && ImageSize > Room) Length = Room;
    if (!Room || !this->Room(sizeof(EFI_HOB_UEFI_CAPSULE))) return;
    uint32_t Hob = R.M.Core.AddCapsuleHob(BaseAddress, Length);
    Remember(Hob, offsetof(EFI_HOB_UEFI_CAPSULE, BaseAddress), 16, true);
    R.Snapshot->Open(Base, sizeof(EFI_CAPSULE_HEADER));
    uint32_t Page = Base & ~0xFFFu;
    uint32_t End = std::min<uint32_t>((Base + sizeof(EFI_CAPSULE_HEADER) + 0xFFF) & ~0xFFFu, Target.Base + Target.Length);
    OpenedHeaders.push_back({Base, Page, R.M.Memory.Read(Page, End - Page), CrossesTop(BaseAddress, Length)});
  }

  // A GUID HOB of exactly HobLength bytes (odd lengths too), its data from
  // the input; the module may rewrite the first Owns bytes of data when the
  // HOB holds them.
  void GuidHob(const EFI_GUID &Name, uint32_t Owns) {
    uint16_t Length = static_cast<uint16_t>(sizeof(EFI_HOB_GUID_TYPE) + Input.U8() % 40);
    if (!Room(Length)) return;
    uint32_t Hob = R.M.Core.AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, Length);
    std::memcpy(R.M.Memory.Pointer(Hob + offsetof(EFI_HOB_GUID_TYPE, Name)), &Name, sizeof(EFI_GUID));
    std::span<const uint8_t> Data = Input.Bytes(Length - sizeof(EFI_HOB_GUID_TYPE));
    if (!Data.empty()) std::memcpy(R.M.Memory.Pointer(Hob + sizeof(EFI_HOB_GUID_TYPE)), Data.data(), Data.size());
    bool Holds = Length >= sizeof(EFI_HOB_GUID_TYPE) + Owns;
    Remember(Hob, sizeof(EFI_HOB_GUID_TYPE), Holds ? Owns : 0);
  }

  void OddHob() {
    uint16_t Type = Input.U16();
    uint16_t Length = Input.U16() % 0x200;
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || !Room(Length)) return;
    Remember(R.M.Core.AppendHob(Type, Length));
  }

  void AllocationHob() {
    uint64_t Base = Input.U32();
    uint64_t Length = Input.U32();
    if (!Room(sizeof(EFI_HOB_MEMORY_ALLOCATION))) return;
    Remember(R.M.Core.AddMemoryAllocationHob(Base, Length, EfiBootServicesData));
  }

  void Dispatch() {
    if (Dispatches == 1) {
      R.M.Core.DispatchShadowed();
    } else {
      R.M.Core.Dispatch(ModuleEntry, Handle);
    }
    Dispatches++;
  }

  void Install() {
    static const EFI_GUID *const Guids[] = {&RelocationTriggerPpiGuid, &FixupTriggerPpiGuid, &FullFlashImagePpiGuid};
    R.M.Core.InstallPpi(*Guids[Input.U8() % 3]);
  }

  void Step() {
    switch (Input.U8() % 8) {
      case 0: CapsuleHob(); break;
      case 1: GuidHob(UpdateStateHobGuid, sizeof(UPDATE_STATE)); break;
      case 2: GuidHob(ImageAddressHobGuid, sizeof(UINT64)); break;
      case 3: OddHob(); break;
      case 4: AllocationHob(); break;
      case 5: Dispatch(); break;
      default: Install(); break;
    }
  }

  void Patch() {
    uint8_t Target = Input.U8();
    uint16_t Offset = Input.U16();
    std::span<const uint8_t> Bytes = Input.Bytes(Input.U8() % 32);
    const Region &Capsule = R.Capsules[Target & 1];
    uint32_t At = (Target & 2) != 0 ? CapsuleHeaderSize + DefaultSample().Anchors[(Target >> 2) % DefaultSample().Anchors.size()] + Offset
                                    : Offset % CapsuleHeaderSize;
    if ((Target & 1) != 0 && (Target & 2) != 0) At += LAYOUT_IMAGE_SIZE;
    if (At >= Capsule.Length) return;
    R.Snapshot->Write(Capsule.Base + At, Bytes.first(std::min<size_t>(Bytes.size(), Capsule.Length - At)));
  }
};

// The HOBs the module and the core appended, between the ones the harness
// made, chain exactly.
void CheckAppended(const Run &Boot) {
  const host::Machine &M = Boot.R.M;
  uint32_t Cursor = Boot.R.Snapshot->HobEnd();
  auto Segment = [&](uint32_t From, uint32_t To) {
    while (From < To) {
      const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(M.Memory.Pointer(From));
      Check(Header->HobLength >= 8 && Header->HobLength % 8 == 0 && Header->HobLength <= To - From,
            "the HOBs the module appends are well formed", From);
      From += Header->HobLength;
    }
  };
  for (const MadeHob &Hob : Boot.Made) {
    Segment(Cursor, Hob.Address);
    Cursor = Hob.Address + static_cast<uint32_t>(Hob.Bytes.size());
  }
  Segment(Cursor, Boot.HobEnd());
  const auto *Last = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(M.Memory.Pointer(Boot.HobEnd()));
  Check(Last->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST, "the list ends with the end HOB");
}

const UPDATE_STATE *FirstRecord(const host::Machine &M) {
  for (std::span<uint8_t> Data : M.Core.GuidHobData(UpdateStateHobGuid)) {
    if (Data.size() >= sizeof(UPDATE_STATE)) return reinterpret_cast<const UPDATE_STATE *>(Data.data());
  }
  return nullptr;
}

void CheckMadeHobs(const Run &Boot) {
  const host::Machine &M = Boot.R.M;
  unsigned Relocated = 0;
  for (const MadeHob &Hob : Boot.Made) {
    const uint8_t *Now = reinterpret_cast<const uint8_t *>(M.Memory.Pointer(Hob.Address));
    for (uint32_t Index = 0; Index < Hob.Bytes.size(); Index++) {
      bool Owned = Index >= Hob.Owned && Index < Hob.Owned + Hob.OwnedLength;
      Check(Owned || Now[Index] == Hob.Bytes[Index], "HOBs of other modules change only where the module owns them",
            Hob.Address + Index);
    }
    if (Hob.Capsule && std::memcmp(Now, Hob.Bytes.data(), Hob.Bytes.size()) != 0) {
      EFI_HOB_UEFI_CAPSULE Before;
      std::memcpy(&Before, Hob.Bytes.data(), sizeof(Before));
      Check(!CrossesTop(Before.BaseAddress, Before.Length), "a capsule HOB that crosses 4 GB is never relocated",
            Before.Length);
      const auto *After = reinterpret_cast<const EFI_HOB_UEFI_CAPSULE *>(Now);
      Relocated++;
      Check(After->BaseAddress <= UINT32_MAX && M.Memory.IsRam(static_cast<uint32_t>(After->BaseAddress), After->Length),
            "a relocated capsule HOB describes RAM", After->BaseAddress);
      const auto *Copy = reinterpret_cast<const EFI_CAPSULE_HEADER *>(M.Memory.Pointer(static_cast<uint32_t>(After->BaseAddress)));
      Check(After->Length == uint64_t{Copy->CapsuleImageSize} + LAYOUT_IMAGE_SIZE,
            "a relocated capsule HOB describes the capsule grown by the layout image", After->Length);
      auto Pages = Boot.R.Snapshot->PagesAllocatedAt(static_cast<uint32_t>(After->BaseAddress));
      Check(Pages && Pages->first == After->BaseAddress && After->Length <= Pages->second,
            "a relocated capsule HOB lies within the copy's pages", After->Length);
      Check(std::memcmp(M.Memory.Pointer(static_cast<uint32_t>(After->BaseAddress)),
                        M.Memory.Pointer(static_cast<uint32_t>(Before.BaseAddress)), sizeof(EFI_CAPSULE_HEADER)) == 0,
            "the copy holds the capsule's header");
    }
  }
  Check(Relocated <= 1, "at most one capsule is relocated", Relocated);
}

void CheckImageAddress(const Run &Boot) {
  const host::Machine &M = Boot.R.M;
  for (const MadeHob &Hob : Boot.Made) {
    if (Hob.Capsule || Hob.OwnedLength != sizeof(UINT64)) continue;
    uint64_t Before = 0;
    uint64_t After = 0;
    std::memcpy(&Before, Hob.Bytes.data() + Hob.Owned, 8);
    std::memcpy(&After, M.Memory.Pointer(Hob.Address + Hob.Owned), 8);
    if (Before == After) continue;
    const UPDATE_STATE *State = FirstRecord(M);
    Check(M.Core.Phit().BootMode == BOOT_ON_FLASH_UPDATE, "the image address changes only on a flash-update boot");
    Check(State != nullptr && State->ImageBase != 0 && After == static_cast<uint32_t>(State->ImageBase + State->HeaderSize),
          "the image address becomes the image the record names", After);
  }
}

void CheckCapsules(const Run &Boot) {
  const host::Machine &M = Boot.R.M;
  for (const Run::OpenedHeader &Opened : Boot.OpenedHeaders) {
    const uint8_t *Now = reinterpret_cast<const uint8_t *>(M.Memory.Pointer(Opened.Page));
    for (uint32_t Index = 0; Index < Opened.Bytes.size(); Index++) {
      uint32_t At = Opened.Page + Index;
      if (Now[Index] == Opened.Bytes[Index]) continue;
      // Only a layout capsule's CapsuleImageSize, which intake lowers.
      bool Allowed = false;
      for (const Run::OpenedHeader &Other : Boot.OpenedHeaders) {
        const auto *Header = reinterpret_cast<const EFI_CAPSULE_HEADER *>(M.Memory.Pointer(Other.Base));
        Allowed = Allowed || (!Other.Refused && At >= Other.Base + CapsuleLengthOffset && At < Other.Base + CapsuleLengthOffset + 4 &&
                              std::memcmp(&Header->CapsuleGuid, &LayoutCapsuleGuid, sizeof(EFI_GUID)) == 0);
      }
      Check(Allowed, "a capsule is written only where intake may write", At);
    }
  }
}

void CheckTables(const host::Machine &M) {
  for (std::span<uint8_t> Data : M.Core.GuidHobData(ComponentTableHobGuid)) {
    if (Data.size() < sizeof(COMPONENT_TABLE)) continue;
    uint32_t Count = 0;
    std::memcpy(&Count, Data.data(), 4);
    // Tables the harness itself made are never this long; the module's are
    // exactly their count's length, rounded to 8.
    if (Data.size() > 40) {
      Check(Data.size() == ((4 + uint64_t{Count} * 24 + 7) & ~7ull), "a table's HOB holds exactly Count entries",
            Data.size());
    }
  }
}

// Whether the driver may write the combined body at Body (in 64 bits) from
// the 16 MB image at Image: both end within 4 GB, and they lie apart, or the
// image is the body's own flash image (converted in place).
bool BodyFitsImage(uint64_t Body, uint32_t Image) {
  constexpr uint64_t Top = uint64_t{1} << 32;
  if (Body + COMBINED_BODY_SIZE > Top || uint64_t{Image} + FLASH_IMAGE_SIZE > Top) return false;
  return Body + LAYOUT_IMAGE_SIZE == Image || Body + COMBINED_BODY_SIZE <= Image ||
         uint64_t{Image} + FLASH_IMAGE_SIZE <= Body;
}

// What the driver saw of the platform, from the calls it made: the
// FullFlashImage PPI found by its first lookup, and a HOB refused to it.
struct PlatformSeen {
  bool Looked = false;
  bool FullFlashImagePpi = false;
  bool HobRefused = false;
};

PlatformSeen SeenFrom(const host::Machine &M, size_t FirstCall) {
  PlatformSeen Seen;
  const std::vector<host::ServiceCall> &Calls = M.Core.Calls();
  for (size_t Index = FirstCall; Index < Calls.size(); Index++) {
    const host::ServiceCall &Call = Calls[Index];
    if (Call.Which == host::Service::LocatePpi && !Seen.Looked && Call.Guid &&
        std::memcmp(&*Call.Guid, &FullFlashImagePpiGuid, sizeof(EFI_GUID)) == 0) {
      Seen.Looked = true;
      Seen.FullFlashImagePpi = !EFI_ERROR(Call.Result);
    }
    Seen.HobRefused = Seen.HobRefused || (Call.Which == host::Service::CreateHob && EFI_ERROR(Call.Result));
  }
  return Seen;
}

void CheckConversion(Rig &R, uint64_t Body, uint32_t Image, EFI_STATUS Status, size_t FirstCall,
                     uint32_t HobEndBefore) {
  host::Machine &M = R.M;
  std::vector<uint32_t> NewHobs = CheckHobChain(M, HobEndBefore, "the HOBs a conversion appends are well formed");
  std::vector<uint32_t> Tables = GuidHobsNamed(M, NewHobs, ComponentTableHobGuid);
  if (!BodyFitsImage(Body, Image)) {
    Check(Status == EFI_INVALID_PARAMETER, "a body that cannot be written from the image is refused", Status);
    Check(M.Core.Calls().size() == FirstCall && NewHobs.empty(), "a refused body is refused before anything runs");
    return;
  }
  Check(M.Memory.IsRam(Image, FLASH_IMAGE_SIZE), "the conversion is handed an image in RAM", Image);
  PlatformSeen Seen = SeenFrom(M, FirstCall);
  Check(Seen.Looked, "the conversion looks for the FullFlashImage PPI");
  const reference::ImageView View{{reinterpret_cast<const uint8_t *>(M.Memory.Pointer(Image)), FLASH_IMAGE_SIZE},
                                  Image};
  // With the table's HOB refused by the core, the table's step fails as
  // for a table too large, and the reference's layout image is not the
  // answer: it is made in a scratch copy.
  if (Seen.HobRefused) R.Scratch = R.Layout;
  reference::Conversion Expected = reference::Convert(View, {Seen.FullFlashImagePpi, M.Spi.BiosRegion},
                                                      Seen.HobRefused ? R.Scratch : R.Layout);
  if (Seen.HobRefused) {
    Check(Expected.TablePublished, "the table's HOB is asked for only when the table is built");
    Expected.Status = EFI_OUT_OF_RESOURCES;
    Expected.TablePublished = false;
  }
  Check(Status == Expected.Status, "a boot's conversion gives the reference's status", Status);
  Check(Tables.size() == (Expected.TablePublished ? 1u : 0u),
        "a boot's conversion publishes a table when the reference does", Tables.size());
  if (!Tables.empty()) {
    const auto *Table = reinterpret_cast<const COMPONENT_TABLE *>(M.Memory.Pointer(Tables[0]) + sizeof(EFI_HOB_GUID_TYPE));
    std::string Difference = reference::TableDifference(Expected.Table, ComponentEntries(Table), Table->Count);
    if (!Difference.empty()) std::fprintf(stderr, "%s\n", Difference.c_str());
    Check(Difference.empty(), "a boot's component table is the reference's");
  }
  const uint32_t Start = static_cast<uint32_t>(Body);
  std::span<const uint8_t> Written{reinterpret_cast<const uint8_t *>(M.Memory.Pointer(Start)), LAYOUT_IMAGE_SIZE};
  if (Status != EFI_SUCCESS) {
    // The reference leaves the layout image as it was when it fails.
    Check(reference::SameBytes(R.Layout, Written), "a failing conversion leaves the body's layout image as it was");
    return;
  }
  if (!reference::SameBytes(R.Layout, Written)) {
    Fail("a boot's layout image is the reference's",
         std::mismatch(R.Layout.begin(), R.Layout.end(), Written.begin()).first - R.Layout.begin());
  }
  if (Start + LAYOUT_IMAGE_SIZE != Image) {
    Check(reference::SameBytes(View.Bytes, {Written.data() + LAYOUT_IMAGE_SIZE, FLASH_IMAGE_SIZE}),
          "a boot's combined body ends with the flash image");
  }
}

// The module's driver as capsule relocation calls it, checked.
EFI_STATUS CheckedConversion(UINT32 Capsule, UINT32 Image, EFI_STATUS (*Driver)(UINT32, UINT32)) {
  Rig &R = TheRig();
  uint64_t Body = uint64_t{Capsule} + reinterpret_cast<const EFI_CAPSULE_HEADER *>(R.M.Memory.Pointer(Capsule))->HeaderSize;
  if (BodyFitsImage(Body, Image)) {
    const auto *Bytes = reinterpret_cast<const uint8_t *>(R.M.Memory.Pointer(static_cast<uint32_t>(Body)));
    R.Layout.assign(Bytes, Bytes + LAYOUT_IMAGE_SIZE);
  }
  size_t FirstCall = R.M.Core.Calls().size();
  uint32_t HobEndBefore = static_cast<uint32_t>(R.M.Core.Phit().EfiEndOfHobList);
  EFI_STATUS Status = Driver(Capsule, Image);
  CheckConversion(R, Body, Image, Status, FirstCall, HobEndBefore);
  return Status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Rig &R = TheRig();
  InputReader Input(Data, Size);
  Run Boot{R, Input};
  uint8_t Choices = Input.U8();
  uint8_t Flag = (Choices & 1) != 0 ? Input.U8() : 0xDD;
  R.M.Spi.BiosRegion = (Choices & 2) != 0 ? Input.U32() : DefaultSample().Description.BiosRegionRegister;
  if ((Choices & 4) != 0) {
    static const host::Service Services[] = {host::Service::CreateHob, host::Service::AllocatePages,
                                             host::Service::AllocatePool, host::Service::LocatePpi,
                                             host::Service::GetBootMode};
    host::Service Which = Services[Input.U8() % 5];
    R.M.Core.FailCall(Which, 1 + Input.U8() % 8);
  }
  for (unsigned Patches = Input.U8() % 8; Patches > 0; Patches--) Boot.Patch();
  R.M.CmosRam.SetCapsuleMarker(FlashCapsuleAt, Flag);
  Boot.Handle = R.M.Core.NewFileHandle();
  R.Snapshot->Seal();
  for (unsigned Steps = 0; Steps < MaxSteps && !Input.Empty(); Steps++) Boot.Step();

  CheckHobAreaTail(*R.Snapshot);
  CheckAppended(Boot);
  CheckMadeHobs(Boot);
  CheckImageAddress(Boot);
  CheckCapsules(Boot);
  CheckTables(R.M);
  R.Snapshot->Restore();
  return 0;
}

// The link binds the relocation's call of ConvertFlashImage (by its mangled
// name) to the first function here, and the second name to the module's
// own driver (fuzz/CMakeLists.txt).
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" EFI_STATUS __real__Z17ConvertFlashImagejj(UINT32 Capsule, UINT32 Image);
extern "C" EFI_STATUS __wrap__Z17ConvertFlashImagejj(UINT32 Capsule, UINT32 Image) {
  return CheckedConversion(Capsule, Image, __real__Z17ConvertFlashImagejj);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
