// The module's conversion driver on the host machine.
#include "ConversionRun.h"

#include "ConversionMachine.h"
#include "ConvertFlashImage.h"

namespace capsuleprep {

ConversionResult RunConversion(ImageSpan Image, const Platform &Settings, std::optional<uint32_t> ImageAt) {
  ConversionMachine Machine(Image, Settings, ImageAt);
  ConversionResult Result;
  Result.ImageAddress = Machine.Image;
  Result.CapsuleAddress = Machine.Capsule;
  Result.Status = ConvertFlashImage(Machine.Capsule, Machine.Image);
  Result.Components = Machine.PublishedTable();
  if (!EFI_ERROR(Result.Status)) Result.Capsule = Machine.CapsuleBytes();
  return Result;
}

}  // namespace capsuleprep
