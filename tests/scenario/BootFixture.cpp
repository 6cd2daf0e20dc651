// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot scenarios' fixture: the sample built once, calls in words, and the
// end state of a boot held against a test's expectation.
#include "BootFixture.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "CapsuleBuilder.h"
#include "CapsuleRelocation.h"
#include "Guids.h"
#include "ImageAddressFixup.h"
#include "ModuleEntry.h"

namespace scenario {
namespace {

// Lower case and without leading zeros. The descriptions below are compared as text with literals
// such as 0x80000020, so a change of format here would break those comparisons.
std::string Hex(uint64_t Value) {
  std::ostringstream Out;
  Out << "0x" << std::hex << Value;
  return Out.str();
}

// A status outside the table is shown as its number, so two unlisted errors still compare as
// different.
std::string StatusName(EFI_STATUS Status) {
  struct Named {
    EFI_STATUS Status;
    const char *Name;
  };
  static constexpr Named Names[] = {{EFI_SUCCESS, "SUCCESS"},
                                    {EFI_INVALID_PARAMETER, "INVALID_PARAMETER"},
                                    {EFI_OUT_OF_RESOURCES, "OUT_OF_RESOURCES"},
                                    {EFI_NOT_FOUND, "NOT_FOUND"},
                                    {EFI_ALREADY_STARTED, "ALREADY_STARTED"}};
  for (const Named &N : Names) {
    if (N.Status == Status) return N.Name;
  }
  return Hex(Status);
}

// GUIDs outside the table share one text, so a comparison of descriptions cannot tell two of them
// apart. Add a GUID here before a test relies on it.
std::string GuidName(const EFI_GUID &Guid) {
  struct Named {
    const EFI_GUID *Guid;
    const char *Name;
  };
  static const Named Names[] = {{&PostMemoryPassPpiGuid, "PostMemoryPass"},
                                {&RelocationTriggerPpiGuid, "RelocationTrigger"},
                                {&FixupTriggerPpiGuid, "FixupTrigger"},
                                {&FullFlashImagePpiGuid, "FullFlashImage"}};
  for (const Named &N : Names) {
    if (*N.Guid == Guid) return N.Name;
  }
  return "other GUID";
}

// The arguments of these three services are left out of the call text, so a call list does not
// check them. The notify descriptors registered are compared on their own in ExpectEnd.
bool ArgumentsShown(host::Service S) {
  return S != host::Service::InstallPpi && S != host::Service::NotifyPpi && S != host::Service::RegisterForShadow;
}

// Identifies the callback by its function pointer. The text must keep the same form as the
// literals of the overload below, since ExpectEnd compares the two.
std::string Describe(const EFI_PEI_NOTIFY_DESCRIPTOR &Descriptor) {
  std::string Callee = Descriptor.Notify == RelocateCapsuleNotify     ? "RelocateCapsuleNotify"
                       : Descriptor.Notify == FixupImageAddressNotify ? "FixupImageAddressNotify"
                                                                      : "another callback";
  return Hex(Descriptor.Flags) + " " + GuidName(*Descriptor.Guid) + " " + Callee;
}

// Written out in full instead of being built from a descriptor, so that the expected flags, GUID
// and callback do not depend on what the module registered.
std::string Describe(Callback C) {
  return C == Callback::Relocation ? "0x80000020 RelocationTrigger RelocateCapsuleNotify"
                                   : "0x80000020 FixupTrigger FixupImageAddressNotify";
}

// "" when equal; otherwise the first differing offset and the bytes there.
std::string Difference(const uint8_t *Expected, const uint8_t *Actual, size_t Length) {
  // Equal ranges return here, so the mismatch below is sure to lie inside the range and both bytes
  // can be read at its offset.
  if (std::memcmp(Expected, Actual, Length) == 0) return "";
  size_t At = static_cast<size_t>(std::mismatch(Expected, Expected + Length, Actual).first - Expected);
  return "first difference at " + Hex(At) + ": expected " + Hex(Expected[At]) + ", found " + Hex(Actual[At]);
}

// Copies the bytes instead of casting the pointer, so Offset need not be aligned. The caller must
// see to it that four bytes are there.
uint32_t Read32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  uint32_t Value = 0;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(Value));
  return Value;
}

// Whether the module's runtime pages, as the core's memory-allocation HOB
// records them, are exactly what holds Length bytes at Base.
bool RuntimePagesAt(const host::Machine &M, uint64_t Base, uint64_t Length) {
  // Rounds up to whole pages: with 4 KB pages, 0x680001 bytes become 0x681000, while 0x680000
  // stays as it is.
  uint64_t PageLength = (Length + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE * EFI_PAGE_SIZE;
  for (uint32_t Address : M.Core.Hobs()) {
    const auto *Hob = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION *>(M.Memory.Pointer(Address));
    if (Hob->Header.HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION &&
        Hob->AllocDescriptor.MemoryBaseAddress == Base) {
      // The first allocation HOB at this base decides; a wrong length or memory type there is not
      // made good by a later HOB.
      return Hob->AllocDescriptor.MemoryLength == PageLength &&
             Hob->AllocDescriptor.MemoryType == EfiRuntimeServicesData;
    }
  }
  return false;
}

// Whether the layout image at Layout holds the sample's 4 KB header block,
// which the conversion places into it.
bool HoldsHeaderBlock(const uint8_t *Layout) {
  // The block may lie at any offset of the layout image. The search returns the end of the range
  // when it finds nothing, hence the comparison with that end.
  const uint8_t *Block = SampleImage().Bytes.data() + *SampleImage().Map.HeaderBlock;
  return std::search(Layout, Layout + LAYOUT_IMAGE_SIZE, Block, Block + ib::HeaderBlockLength) !=
         Layout + LAYOUT_IMAGE_SIZE;
}

// "" when the HOB describes a relocated copy of Placed of that form (in the
// module's runtime pages, 0x680000 bytes longer); otherwise what differs.
std::string CopyDifference(const host::Machine &M, const host::CapsuleHobState &Hob,
                           const std::vector<uint8_t> &Placed, Form Kind) {
  // In a UEFI capsule header the header size is at offset 16, behind the GUID, and the capsule
  // image size at offset 24.
  uint32_t Header = Read32(Placed, 16);
  uint64_t Length = Placed.size() + LAYOUT_IMAGE_SIZE;
  // The order matters: the base must fit in 32 bits before it is cast, and the whole range must be
  // RAM before any of the copy is read through a pointer.
  if (Hob.Length != Length || Hob.BaseAddress > UINT32_MAX ||
      !M.Memory.IsRam(static_cast<uint32_t>(Hob.BaseAddress), Length)) {
    return "the HOB describes " + Hex(Hob.Length) + " bytes at " + Hex(Hob.BaseAddress);
  }
  // The pages are sized by the image size in the capsule's header, while the HOB length above goes
  // by the number of bytes placed. The two differ when a test places a capsule whose header states
  // another size.
  if (!RuntimePagesAt(M, Hob.BaseAddress, static_cast<uint64_t>(Read32(Placed, 24)) + LAYOUT_IMAGE_SIZE)) {
    return "the copy at " + Hex(Hob.BaseAddress) + " is not the module's runtime pages";
  }
  const auto *Copy = reinterpret_cast<const uint8_t *>(M.Memory.Pointer(static_cast<uint32_t>(Hob.BaseAddress)));
  if (Kind == Form::Unconverted) {
    // An unconverted copy is the capsule byte for byte from its start, with the additional
    // 0x680000 bytes behind it still zero.
    static const std::vector<uint8_t> Unwritten(LAYOUT_IMAGE_SIZE, 0);
    std::string Capsule = Difference(Placed.data(), Copy, Placed.size());
    return Capsule.empty() ? Difference(Unwritten.data(), Copy + Placed.size(), LAYOUT_IMAGE_SIZE)
                           : "the capsule's copy: " + Capsule;
  }
  // In a converted copy the header stays in front, the layout image follows it, and the flash
  // image moves up by the layout image's length: the capsule's byte at Header + 0x10 is looked for
  // at Header + 0x680010.
  if (std::string Diff = Difference(Placed.data(), Copy, Header); !Diff.empty()) return "the header: " + Diff;
  if (std::string Diff = Difference(Placed.data() + Header, Copy + Header + LAYOUT_IMAGE_SIZE, FLASH_IMAGE_SIZE);
      !Diff.empty()) {
    return "the flash image after the layout image: " + Diff;
  }
  return HoldsHeaderBlock(Copy + Header) ? "" : "the layout image does not hold the image's header block";
}

// Works on its own copy, so the capsule in the boot options keeps its bytes. Without a size the
// result equals what was placed.
std::vector<uint8_t> Patched(const host::PlacedCapsule &Capsule, std::optional<uint32_t> HeaderImageSize) {
  std::vector<uint8_t> Placed = Capsule.Bytes;
  if (HeaderImageSize) {
    std::memcpy(Placed.data() + 24, &*HeaderImageSize, sizeof(uint32_t));
  }
  return Placed;
}

// Checks the incoming capsule first, whatever its expected form: apart from an expected new image
// size in its header, the boot must leave it unchanged. Then it checks what the HOB describes.
void ExpectCapsule(const host::Machine &M, const host::PlacedCapsule &Capsule, uint32_t Address,
                   const host::CapsuleHobState &Hob, const CapsuleEnd &Expected) {
  std::vector<uint8_t> Placed = Patched(Capsule, Expected.HeaderImageSize);
  const auto *Incoming = reinterpret_cast<const uint8_t *>(M.Memory.Pointer(Address));
  EXPECT_EQ(Difference(Placed.data(), Incoming, Placed.size()), "") << "the capsule placed at " << Hex(Address);
  // A test may give the HOB a length other than the capsule's own; this is the length a HOB left
  // alone must still have.
  uint64_t Length = Capsule.HobLength.value_or(Capsule.Bytes.size());
  if (Expected.Kind == Form::AsPlaced) {
    EXPECT_EQ(Hob.BaseAddress, Address);
    EXPECT_EQ(Hob.Length, Length);
    return;
  }
  EXPECT_NE(Hob.BaseAddress, Address) << "the capsule HOB still describes the capsule placed";
  EXPECT_LE(Hob.BaseAddress, UINT32_MAX);
  // Compares with the bytes as given, not with Placed, so an image size expected in the incoming
  // header is not expected in the copy.
  EXPECT_EQ(CopyDifference(M, Hob, Capsule.Bytes, Expected.Kind), "");
}

}  // namespace

// This and the two functions below each build their value on first use and keep it for the whole
// run. Each calls the one it builds on, so the order in which tests ask for them does not matter.
// The tests share these objects and get them as const.
const ib::SampleImage &Sample() {
  static const ib::SampleImage Value = ib::DefaultSampleImage();
  return Value;
}

const ib::BuiltImage &SampleImage() {
  static const ib::BuiltImage Value = ib::BuildFlashImage(Sample().Description);
  return Value;
}

const std::vector<uint8_t> &SampleFlashCapsule() {
  static const std::vector<uint8_t> Value = ib::BuildCapsule(FlashImageCapsuleGuid, SampleImage().Bytes);
  return Value;
}

// Gives the entries in the order in which the published table must list them, since tables are
// compared entry by entry. Image is the address at which the flash image starts in memory; only
// the two entries in the extended partition carry an address, the others have 0.
std::vector<Entry> SampleComponentTable(uint32_t Image) {
  const ib::ImageMap &Map = SampleImage().Map;
  // The lookup result is used unchecked, so the sample must have each named component in the
  // partition asked for.
  auto Named = [&](const char *Name, unsigned Partition) -> Entry {
    const ib::PlacedComponent *C = Map.Component(Name, Partition);
    return {Name, C->FlashOffset, C->Length, 0};
  };
  auto Extended = std::find_if(Map.Partitions.begin(), Map.Partitions.end(), [](const ib::PlacedPartition &P) {
    return P.Type == ib::ExtendedPartitionType && (P.Flags & ib::ExtendedObbFlag) != 0;
  });
  // The second boot partition walks its OBB partition last (in its chained
  // table): where that ends is the extended OBB boundary. The OBB crosses
  // it, and its rest and the FVROMHOLE beyond lie in the extended partition.
  const ib::PlacedPartition &Last = Map.Partitions.back();
  uint32_t Boundary = Last.FlashOffset + Last.Size;
  Entry Obb = Named("OBB", 1);
  Entry Hole = Named("FVROMHOLE", 1);
  // Splits the OBB at the boundary. If it starts 0x3000 before the boundary and is 0x5000 long,
  // the OBB entry keeps 0x3000 bytes and ExtOBB gets the other 0x2000 at the start of the extended
  // partition. A hole that starts 0x2000 past the boundary then lands 0x2000 into that partition,
  // right behind ExtOBB.
  uint32_t Head = Boundary - Obb.FlashOffset;
  uint32_t HoleOffset = Extended->FlashOffset + (Hole.FlashOffset - Boundary);
  return {Named("IBBL", 0),
          Named("IBB", 0),
          Named("IBBR", 0),
          Named("FSPS", 0),
          {"ExtOBB", Extended->FlashOffset, Obb.Size - Head, Image + Extended->FlashOffset},
          {"FVROMHOLE", HoleOffset, Hole.Size, Image + HoleOffset},
          Named("NvStorage", 1),
          {"OBB", Obb.FlashOffset, Head, 0}};
}

// The region register must come from the same sample as the capsules' image, since it describes
// where the BIOS region lies in it. The options returned can still be changed by a test before it
// boots.
host::BootOptions SampleBoot(std::vector<host::PlacedCapsule> Capsules) {
  host::BootOptions Options;
  Options.Capsules = std::move(Capsules);
  Options.BiosRegionRegister = Sample().BiosRegionRegister;
  Options.FullFlashImagePpi = true;
  return Options;
}

// Without a HOB length of its own, the capsule is expected to be described by the number of its
// bytes.
host::PlacedCapsule FlashCapsule(uint32_t Address) { return {SampleFlashCapsule(), Address, std::nullopt}; }

// Gives the service, the GUID if there is one, the arguments if they are shown, then " = " and the
// status. Answered relies on that last part.
std::string Describe(const host::ServiceCall &Call) {
  std::string Text = host::ServiceName(Call.Which);
  if (Call.Guid) Text += " " + GuidName(*Call.Guid);
  if (ArgumentsShown(Call.Which)) {
    for (uint64_t Argument : Call.Arguments) Text += " " + Hex(Argument);
  }
  return Text + " = " + StatusName(Call.Result);
}

// Fetches of the HOB list are left out, so the number of lookups the module makes does not affect
// a comparison. The remaining calls keep their order.
std::vector<std::string> ServiceCalls(const host::Machine &M) {
  std::vector<std::string> Calls;
  for (const host::ServiceCall &Call : M.Core.Calls()) {
    if (Call.Which != host::Service::GetHobList) Calls.push_back(Describe(Call));
  }
  return Calls;
}

// Turns an expected call into the same call with another result: "LocatePpi FullFlashImage =
// SUCCESS" with NOT_FOUND becomes "LocatePpi FullFlashImage = NOT_FOUND". The text must contain "=
// "; the last one is taken.
std::string Answered(std::string Call, const std::string &Status) {
  return Call.replace(Call.rfind("= ") + 2, std::string::npos, Status);
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> Parts) {
  std::vector<std::string> All;
  for (const std::vector<std::string> &Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
  return All;
}

namespace calls {
// Computed from the structure, because its size depends on the pointer size of the build.
const std::string PoolForDescriptor = "AllocatePool " + Hex(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR)) + " = SUCCESS";

std::vector<std::string> InPlace() { return {CreateRecord, ShadowRegistered, SetFlashUpdate}; }
std::vector<std::string> Relocation() { return {PagesForCopy, LocateFullFlash, CreateTable}; }
// The relocation's calls stand between its own notification and the descriptor for the fixup. A
// test in which the relocation goes differently passes another list and keeps the calls around it.
std::vector<std::string> FromMemory(const std::vector<std::string> &RelocationCalls) {
  return Join({{CreateRecord, ShadowStarted, InstallSignal, PoolForDescriptor, NotifyRelocation},
               RelocationCalls,
               {PoolForDescriptor, NotifyFixup}});
}
std::vector<std::string> Fixup() { return {GetMode}; }
}  // namespace calls

// Both records are expected, in this order: the one filled in after memory is there, then the one
// still in its created phase with all its values 0.
std::vector<UPDATE_STATE> FlashCapsuleRecords(uint32_t ImageBase) {
  return {{UPDATE_PHASE_POST_MEMORY, FlashCapsuleSize, ImageBase, HeaderSize}, {UPDATE_PHASE_CREATED, 0, 0, 0}};
}

// Boot mode and signal keep the defaults of ExpectedEnd. The image address and the component table
// must use the same base, one header past CapsuleAddress; a test that expects another address has
// to change both, and the record's ImageBase with them.
ExpectedEnd NormalBootEnd() {
  ExpectedEnd End;
  End.Records = FlashCapsuleRecords(CapsuleAddress);
  End.Capsules = {{Form::Converted}};
  End.ImageAddress = CapsuleAddress + HeaderSize;
  End.Tables = {SampleComponentTable(CapsuleAddress + HeaderSize)};
  End.Notifications = {Callback::Relocation, Callback::Fixup};
  End.Calls = Join({calls::InPlace(), calls::FromMemory(), calls::Fixup()});
  return End;
}

// Finds out the form instead of checking an expected one, and reports no test failure. There is no
// form if the incoming capsule has changed in any byte, its header's image size included, or if
// the HOB fits none of the three.
std::optional<Form> CapsuleFormAtEnd(const host::Machine &M, const host::PlacedCapsule &Capsule, uint32_t Address,
                                     const host::CapsuleHobState &Hob) {
  const std::vector<uint8_t> &Placed = Capsule.Bytes;
  uint64_t Length = Capsule.HobLength.value_or(Placed.size());
  if (!Difference(Placed.data(), reinterpret_cast<const uint8_t *>(M.Memory.Pointer(Address)), Placed.size()).empty()) {
    return std::nullopt;
  }
  if (Hob.BaseAddress == Address && Hob.Length == Length) {
    return Form::AsPlaced;
  }
  for (Form Kind : {Form::Converted, Form::Unconverted}) {
    if (CopyDifference(M, Hob, Placed, Kind).empty()) {
      return Kind;
    }
  }
  return std::nullopt;
}

std::vector<uint8_t> HobListBytes(const host::Machine &M) {
  uint32_t Last = M.Core.Hobs().back();
  // The last HOB's length leads to the end-of-list HOB, which is a bare generic header; adding one
  // header's size takes it into the bytes as well. The list must hold at least one HOB.
  uint32_t End = Last + reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(M.Memory.Pointer(Last))->HobLength;
  return M.Memory.Read(M.Core.HobListAddress(), End + sizeof(EFI_HOB_GENERIC_HEADER) - M.Core.HobListAddress());
}

std::vector<std::vector<Entry>> TablesOf(const host::BootResult &Result) {
  std::vector<std::vector<Entry>> Tables;
  for (const std::vector<COMPONENT_ENTRY> &Table : Result.ComponentTables) {
    std::vector<Entry> &Values = Tables.emplace_back();
    for (const COMPONENT_ENTRY &E : Table) {
      // The length is bounded because a name that fills its whole field has no terminating zero.
      Values.push_back({std::string(E.Name, strnlen(E.Name, sizeof(E.Name))), E.FlashOffset, E.Size, E.Address});
    }
  }
  return Tables;
}

// Holds every part of the end state against the expectation. The checks are non-fatal except for
// the two on capsule counts, so one run shows all the differences. Those two must come before the
// loop, which indexes by these counts.
void ExpectEnd(const host::Machine &M, const host::BootOptions &Options, const host::BootResult &Result,
               const ExpectedEnd &Expected) {
  EXPECT_EQ(Result.BootMode, Expected.BootMode);
  EXPECT_EQ(Result.UpdateStates, Expected.Records);
  EXPECT_EQ(Result.ImageAddressAfter, Expected.ImageAddress);
  EXPECT_EQ(TablesOf(Result), Expected.Tables);
  EXPECT_EQ(Result.PostMemoryPassSignalled, Expected.Signalled);
  std::vector<std::string> Registered, ExpectedRegistered;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor : M.Core.Notifications()) Registered.push_back(Describe(*Descriptor));
  for (Callback C : Expected.Notifications) ExpectedRegistered.push_back(Describe(C));
  EXPECT_EQ(Registered, ExpectedRegistered);
  EXPECT_EQ(ServiceCalls(M), Expected.Calls);
  // The capsules placed come last among the capsule HOBs: a test's own HOBs
  // are made before.
  ASSERT_EQ(Expected.Capsules.size(), Options.Capsules.size());
  ASSERT_GE(Result.CapsuleHobs.size(), Options.Capsules.size());
  // With three capsule HOBs and two capsules placed, First is 1, so capsule 0 belongs to HOB 1.
  // The check above keeps this unsigned subtraction from wrapping.
  size_t First = Result.CapsuleHobs.size() - Options.Capsules.size();
  for (size_t Index = 0; Index < Options.Capsules.size(); Index++) {
    SCOPED_TRACE("capsule " + std::to_string(Index));
    ExpectCapsule(M, Options.Capsules[Index], Result.CapsuleAddresses[Index], Result.CapsuleHobs[First + Index],
                  Expected.Capsules[Index]);
  }
}

// Keeps options and result in the fixture, so that a test can hand them to ExpectEnd after the
// boot. The reference returned is to that member, and the next Boot overwrites it.
const host::BootResult &BootTest::Boot(host::BootOptions BootOptions) {
  Options = std::move(BootOptions);
  Result = host::RunFlashUpdateBoot(M, Options, ModuleEntry);
  return Result;
}

}  // namespace scenario

// Defined in the global namespace beside the type, where argument-dependent lookup finds it when
// vectors of records are compared. A field added to UPDATE_STATE must be added here too, or
// differences in it go unnoticed.
bool operator==(const UPDATE_STATE &A, const UPDATE_STATE &B) {
  return A.Phase == B.Phase && A.CapsuleImageSize == B.CapsuleImageSize && A.ImageBase == B.ImageBase &&
         A.HeaderSize == B.HeaderSize;
}

// GoogleTest finds this by its name and prints a record's fields in a failure message; without it
// the message would show only raw bytes.
void PrintTo(const UPDATE_STATE &State, std::ostream *Out) {
  *Out << std::hex << "{Phase " << State.Phase << ", CapsuleImageSize 0x" << State.CapsuleImageSize
       << ", ImageBase 0x" << State.ImageBase << ", HeaderSize 0x" << State.HeaderSize << "}";
}
