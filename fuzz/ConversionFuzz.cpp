// libFuzzer harness: the whole conversion of a flash image that is the
// builder's sample with the fuzzer's input written over it, on a fresh host
// machine. The input is a list of patches, each aimed at a structure the
// image builder placed (a partition table, a directory, a component, a
// firmware volume or file, the descriptor, the header block), so that the
// mutations land where the module reads. A read or write outside the image,
// the scratch area, the capsule or a HOB faults on a guard page or under
// AddressSanitizer.
//
// Input: one byte of platform choices (bit 0: the FullFlashImage PPI, bit 1:
// take the BIOS region register from the next four bytes), then patches of
// {anchor index u8, delta u16, length u8, bytes}.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ConvertFlashImage.h"
#include "Guids.h"
#include "Machine.h"
#include "PiFirmware.h"
#include "SampleImage.h"

namespace {

namespace ib = imagebuilder;

constexpr uint32_t HeaderSize = 0x20;

struct Sample {
  std::vector<uint8_t> Bytes;
  std::vector<uint32_t> Anchors;  // flash offsets of what the builder placed
  uint32_t BiosRegionRegister = 0;
};

const Sample &TheSample() {
  static const Sample Value = [] {
    ib::SampleImage Description = ib::DefaultSampleImage();
    ib::BuiltImage Image = ib::BuildFlashImage(Description.Description);
    Sample Result{Image.Bytes, {0}, Description.BiosRegionRegister};
    for (const auto &Table : Image.Map.Tables) Result.Anchors.push_back(Table.FlashOffset);
    for (const auto &Directory : Image.Map.Directories) Result.Anchors.push_back(Directory.FlashOffset);
    for (const auto &Component : Image.Map.Components) Result.Anchors.push_back(Component.FlashOffset);
    for (const auto &Volume : Image.Map.Volumes) {
      Result.Anchors.push_back(Volume.FlashOffset);
      for (const auto &File : Volume.Files) Result.Anchors.push_back(Volume.FlashOffset + File.Offset);
    }
    if (Image.Map.HeaderBlock) Result.Anchors.push_back(*Image.Map.HeaderBlock);
    return Result;
  }();
  return Value;
}

// Applies the patches; returns the platform choices.
uint8_t ApplyPatches(const uint8_t *Data, size_t Size, std::vector<uint8_t> &Image, uint32_t &Register) {
  const Sample &Base = TheSample();
  size_t At = 0;
  uint8_t Choices = Size > 0 ? Data[At++] : 1;
  if ((Choices & 2) != 0 && Size >= At + 4) {
    std::memcpy(&Register, Data + At, 4);
    At += 4;
  }
  while (Size >= At + 4) {
    uint32_t Anchor = Base.Anchors[Data[At] % Base.Anchors.size()];
    uint32_t Offset = Anchor + (Data[At + 1] | (Data[At + 2] << 8));
    size_t Length = std::min<size_t>(Data[At + 3], Size - (At + 4));
    At += 4;
    for (size_t Byte = 0; Byte < Length && Offset + Byte < Image.size(); Byte++) {
      Image[Offset + Byte] = Data[At + Byte];
    }
    At += Length;
  }
  return Choices;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Image = TheSample().Bytes;
  uint32_t Register = TheSample().BiosRegionRegister;
  uint8_t Choices = ApplyPatches(Data, Size, Image, Register);

  host::Machine M;
  M.Core.InstallMemory();
  M.Spi.BiosRegion = Register;
  if ((Choices & 1) != 0) {
    M.Core.InstallPpi(FullFlashImagePpiGuid);
  }
  uint32_t ImageAddress = M.Core.PlaceBuffer(Image);
  uint32_t Pages = (HeaderSize + COMBINED_BODY_SIZE + 0xFFF) / 0x1000;
  uint32_t Capsule = M.Core.AllocatePages(EfiRuntimeServicesData, Pages);
  auto *Header = reinterpret_cast<EFI_CAPSULE_HEADER *>(M.Memory.Pointer(Capsule));
  Header->CapsuleGuid = LayoutCapsuleGuid;
  Header->HeaderSize = HeaderSize;
  Header->CapsuleImageSize = HeaderSize + COMBINED_BODY_SIZE;
  ConvertFlashImage(Capsule, ImageAddress);
  return 0;
}
