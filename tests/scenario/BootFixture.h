// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fixture of the boot scenarios: the sample image and its capsules built
// once per test program, the service calls of a boot in words, and the whole
// end state of a boot held against what a test expects: the update-state
// records, the boot mode, the capsule HOBs and the bytes they describe, the
// incoming capsules, the image-address HOB, the component tables, the signal
// PPI, the notifications registered and the calls made.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "BootScenario.h"
#include "SampleImage.h"
#include "flashimage/FlashImageTest.h"

namespace scenario {

namespace ib = imagebuilder;
using flashtest::Entry;

constexpr uint32_t CapsuleAddress = 0x20000000;  // where the tests place the first capsule
constexpr uint32_t HeaderSize = 0x20;
constexpr uint32_t FlashCapsuleSize = HeaderSize + FLASH_IMAGE_SIZE;
constexpr uint32_t CombinedCapsuleSize = HeaderSize + COMBINED_BODY_SIZE;
constexpr uint64_t ImageAddressBefore = 0xFEFF0000;  // what the other module's HOB holds

// The default sample image and its flash-image capsule (0x20-byte header),
// built once.
const ib::SampleImage &Sample();
const ib::BuiltImage &SampleImage();
const std::vector<uint8_t> &SampleFlashCapsule();

// The sample's component table for its flash image at Image, worked out from
// the builder's map of the image.
std::vector<Entry> SampleComponentTable(uint32_t Image);

// A boot of these capsules on the sample's platform: its BIOS region
// register and the FullFlashImage PPI that an image with a flash descriptor
// needs for its conversion.
host::BootOptions SampleBoot(std::vector<host::PlacedCapsule> Capsules);
host::PlacedCapsule FlashCapsule(uint32_t Address = CapsuleAddress);

// --- Service calls --------------------------------------------------------
// A call in words: the service, the GUID it was about, the arguments that
// are not pointers, and its status, e.g. "CreateHob 0x4 0x28 = SUCCESS".
std::string Describe(const host::ServiceCall &Call);
// Every recorded call but GetHobList, whose count says only how often the
// module walks the list.
std::vector<std::string> ServiceCalls(const host::Machine &M);
// The same call answered with another status.
std::string Answered(std::string Call, const std::string &Status);
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> Parts);

// The calls of a flash-update boot of the sample's flash-image capsule.
namespace calls {
inline const std::string CreateRecord = "CreateHob 0x4 0x28 = SUCCESS";
inline const std::string ShadowRegistered = "RegisterForShadow = SUCCESS";
inline const std::string ShadowStarted = "RegisterForShadow = ALREADY_STARTED";
inline const std::string SetFlashUpdate = "SetBootMode 0x12 = SUCCESS";
inline const std::string InstallSignal = "InstallPpi PostMemoryPass = SUCCESS";
extern const std::string PoolForDescriptor;  // one EFI_PEI_NOTIFY_DESCRIPTOR
inline const std::string NotifyRelocation = "NotifyPpi RelocationTrigger = SUCCESS";
inline const std::string NotifyFixup = "NotifyPpi FixupTrigger = SUCCESS";
inline const std::string PagesForCopy = "AllocatePages 0x6 0x1681 = SUCCESS";  // runtime data
inline const std::string LocateFullFlash = "LocatePpi FullFlashImage 0x0 = SUCCESS";
inline const std::string CreateTable = "CreateHob 0x4 0xdc = SUCCESS";  // 8 components
inline const std::string GetMode = "GetBootMode = SUCCESS";

std::vector<std::string> InPlace();     // the first call, before memory
std::vector<std::string> Relocation();  // relocation and the conversion
// The second call: intake registering relocation, which runs at once (the
// Master Boot Mode PPI is there already) with these calls, then the pass
// registering the fix-up.
std::vector<std::string> FromMemory(const std::vector<std::string> &RelocationCalls = Relocation());
std::vector<std::string> Fixup();
}  // namespace calls

// --- End state -------------------------------------------------------------
// What a capsule HOB describes at the end of PEI, against the capsule placed:
//   AsPlaced     the placed bytes and Length (HeaderImageSize aside);
//   Converted    a copy in the module's runtime pages, Length + 0x680000:
//                the header, the layout image (holding the image's header
//                block), the flash image;
//   Unconverted  such a copy holding the capsule and then unwritten bytes.
// The capsule placed is never written, but for HeaderImageSize.
enum class Form { AsPlaced, Converted, Unconverted };
struct CapsuleEnd {
  CapsuleEnd(Form K, std::optional<uint32_t> Size = std::nullopt) : Kind(K), HeaderImageSize(Size) {}
  Form Kind;
  std::optional<uint32_t> HeaderImageSize;  // the placed header's CapsuleImageSize at the end
};

enum class Callback { Relocation, Fixup };

struct ExpectedEnd {
  EFI_BOOT_MODE BootMode = BOOT_ON_FLASH_UPDATE;
  std::vector<UPDATE_STATE> Records;
  std::vector<CapsuleEnd> Capsules;  // one per capsule placed, in HOB order
  std::optional<uint64_t> ImageAddress = ImageAddressBefore;
  std::vector<std::vector<Entry>> Tables;
  bool Signalled = true;
  std::vector<Callback> Notifications;
  std::vector<std::string> Calls;
};

// The records of a boot whose intake saw the sample's flash-image capsule:
// the first at Phase 2 with ImageBase as given, the second as created.
std::vector<UPDATE_STATE> FlashCapsuleRecords(uint32_t ImageBase);
// The end state of the normal boot of FlashCapsule(): the relocation as
// intake registers it, the fix-up trigger after the second call.
ExpectedEnd NormalBootEnd();

// What became of a capsule placed at Address, as its capsule HOB describes
// it at the end; nullopt when that is none of the forms above, or when the
// capsule placed was written.
std::optional<Form> CapsuleFormAtEnd(const host::Machine &M, const host::PlacedCapsule &Capsule, uint32_t Address,
                                     const host::CapsuleHobState &Hob);
// Every byte of the HOB list, the end HOB included.
std::vector<uint8_t> HobListBytes(const host::Machine &M);
// The component tables published, as values.
std::vector<std::vector<Entry>> TablesOf(const host::BootResult &Result);

// Holds the boot's end state against Expected, every part of it.
void ExpectEnd(const host::Machine &M, const host::BootOptions &Options, const host::BootResult &Result,
               const ExpectedEnd &Expected);

class BootTest : public ::testing::Test {
 protected:
  const host::BootResult &Boot(host::BootOptions BootOptions);
  void ExpectEnd(const ExpectedEnd &Expected) { scenario::ExpectEnd(M, Options, Result, Expected); }

  host::Machine M;
  host::BootOptions Options;
  host::BootResult Result;
};

}  // namespace scenario

bool operator==(const UPDATE_STATE &A, const UPDATE_STATE &B);
void PrintTo(const UPDATE_STATE &State, std::ostream *Out);
