// The conversion's steps one by one on the host machine, in the driver's
// order and with the driver's arguments, stopping at the first that fails.
#include "BiosRegion.h"
#include "ComponentTable.h"
#include "ConversionMachine.h"
#include "ConversionRun.h"
#include "Guids.h"
#include "HeaderBlock.h"
#include "LayoutImage.h"
#include "MachineAccess.h"
#include "MemoryBytes.h"
#include "PeiServicesLib.h"
#include "RomLayout.h"

namespace capsuleprep {
namespace {

constexpr uint32_t kHeaderBlockSize = 0x1000;

class StepRunner {
 public:
  StepRunner(ConversionMachine &Machine, ConversionSteps &Result) : Machine(Machine), Result(Result) {}

  // The driver's steps up to the assembly, which writes the layout image
  // straight into the capsule's body as the driver's does (here also when
  // it fails, to show what it wrote); FALSE at the first that fails.
  bool Run() {
    VOID *Ppi = nullptr;
    BOOLEAN FixedLayout = EFI_ERROR(LocateFirstPpi(&FullFlashImagePpiGuid, NULL, &Ppi)) ? TRUE : FALSE;
    UINT32 ImageBase = FixedLayout ? Machine.Image : Machine.Image + GetBiosRegionBase();
    if (!Record(ConversionStep::TableBuild,
                BuildComponentTable(Machine.Image, ImageBase, FixedLayout, &Table)) ||
        !Record(ConversionStep::IbbLookup, FindIbb(Table, Machine.Image, &IbbAddress, &IbbSize)) ||
        !Record(ConversionStep::RomLayoutSearch,
                FindRomLayout(IbbAddress, IbbSize, &Areas, &EntrySize, &TotalSize))) {
      return false;
    }
    EFI_STATUS Assembly =
        AssembleLayoutImage(Machine.Image, Table, Areas, TotalSize / EntrySize, Machine.Body());
    Result.LayoutImage = Machine.M.Memory.Read(Machine.Body(), LAYOUT_IMAGE_SIZE);
    return Record(ConversionStep::LayoutAssembly, Assembly);
  }

  // The header block placed in the layout image the assembly wrote into the
  // body. The flash image's copy behind it is left out: the block is read
  // from the image where it lies, and nothing here reads the copy (16 MB
  // the tool need not hold).
  void PlaceHeaderBlock() {
    UINT32 Body = Machine.Body();
    Result.HeaderBlock = TransferHeaderBlock(Machine.Image, Body);
    Result.HeaderBlockFlashOffset = HeaderBlockEnd(Machine.Image) - kHeaderBlockSize;
    std::memcpy(Result.LayoutImage.data(), AddressToPointer<CONST VOID>(Body), LAYOUT_IMAGE_SIZE);
  }

 private:
  bool Record(ConversionStep Step, EFI_STATUS Status) {
    Result.Steps.push_back({Step, Status});
    if (!EFI_ERROR(Status)) return true;
    Result.Status = Status;
    Result.Failed = Step;
    return false;
  }

  ConversionMachine &Machine;
  ConversionSteps &Result;
  COMPONENT_TABLE *Table = nullptr;
  UINT32 IbbAddress = 0;
  UINT32 IbbSize = 0;
  UINT32 Areas = 0;
  UINT32 EntrySize = 0;
  UINT32 TotalSize = 0;
};

}  // namespace

const char *StepName(ConversionStep Step) {
  switch (Step) {
    case ConversionStep::TableBuild:
      return "table build";
    case ConversionStep::IbbLookup:
      return "IBB lookup";
    case ConversionStep::RomLayoutSearch:
      return "ROM layout search";
    case ConversionStep::LayoutAssembly:
      return "layout assembly";
  }
  return "";
}

ConversionSteps RunConversionSteps(ImageSpan Image, const Platform &Settings,
                                   std::optional<uint32_t> ImageAt) {
  ConversionMachine Machine(Image, Settings, ImageAt);
  ConversionSteps Result;
  StepRunner Runner(Machine, Result);
  if (Runner.Run()) Runner.PlaceHeaderBlock();
  return Result;
}

}  // namespace capsuleprep
