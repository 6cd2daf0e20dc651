// The component-table build on the host machine.
#include "ComponentTableRun.h"

#include <cstring>

#include "BiosRegion.h"
#include "ComponentTable.h"
#include "Guids.h"
#include "Machine.h"
#include "PartitionWalk.h"
#include "PeiServicesLib.h"

namespace capsuleprep {

PublishedComponent FromEntry(const COMPONENT_ENTRY &Entry) {
  PublishedComponent C;
  std::memcpy(C.Name.data(), Entry.Name, C.Name.size());
  C.FlashOffset = Entry.FlashOffset;
  C.Size = Entry.Size;
  C.Address = Entry.Address;
  return C;
}

std::vector<PublishedComponent> ReadComponentTable(std::span<const uint8_t> Data) {
  std::vector<PublishedComponent> Components;
  COMPONENT_TABLE Header{};
  if (Data.size() < sizeof(Header)) return Components;
  std::memcpy(&Header, Data.data(), sizeof(Header));
  size_t Room = (Data.size() - sizeof(Header)) / sizeof(COMPONENT_ENTRY);
  for (size_t Index = 0; Index < Header.Count && Index < Room; Index++) {
    COMPONENT_ENTRY Entry;
    std::memcpy(&Entry, Data.data() + sizeof(Header) + Index * sizeof(Entry), sizeof(Entry));
    Components.push_back(FromEntry(Entry));
  }
  return Components;
}

namespace {

// Where the module places the boot partitions, from its own region reads.
void ReadPlacement(ComponentTableRun &Run, uint32_t ImageBase) {
  Run.BiosRegionBase = GetBiosRegionBase();
  Run.BiosRegionLimit = GetBiosRegionLimit();
  uint32_t Second = Run.FixedLayout ? FIXED_SECOND_BOOT_PARTITION : GetBootPartitionOffset();
  Run.BootPartitions[0] = ImageBase - Run.ImageAddress;
  Run.BootPartitions[1] = Run.BootPartitions[0] + Second;
}

void FindPublishedIbb(ComponentTableRun &Run, const COMPONENT_TABLE *Table) {
  UINT32 Address = 0;
  UINT32 Size = 0;
  if (!EFI_ERROR(FindIbb(Table, Run.ImageAddress, &Address, &Size))) {
    Run.Ibb = std::make_pair(Address - Run.ImageAddress, Size);
  }
}

}  // namespace

ComponentTableRun RunComponentTableBuild(ImageSpan Image, const Platform &Settings,
                                         std::optional<uint32_t> Address) {
  host::Machine M;
  M.Spi.BiosRegion = Settings.BiosRegionRegister;
  M.Core.InstallMemory();
  if (Settings.FullFlashImagePpi) {
    M.Core.InstallPpi(FullFlashImagePpiGuid);
  }
  ComponentTableRun Run;
  Run.BiosRegionRegister = Settings.BiosRegionRegister;
  Run.ImageAddress = M.Core.PlaceBuffer(Image, Address);

  // As the conversion decides it: FixedLayout exactly when the PPI is absent.
  VOID *Ppi = nullptr;
  Run.FixedLayout = EFI_ERROR(LocateFirstPpi(&FullFlashImagePpiGuid, NULL, &Ppi));
  UINT32 ImageBase = Run.FixedLayout ? Run.ImageAddress : Run.ImageAddress + GetBiosRegionBase();
  COMPONENT_TABLE *Table = nullptr;
  Run.Status = BuildComponentTable(Run.ImageAddress, ImageBase, Run.FixedLayout ? TRUE : FALSE, &Table);
  ReadPlacement(Run, ImageBase);

  std::vector<std::span<uint8_t>> Published = M.Core.GuidHobData(ComponentTableHobGuid);
  if (!Published.empty()) {
    Run.Components = ReadComponentTable(Published.front());
  }
  if (!EFI_ERROR(Run.Status) && Table != nullptr) {
    FindPublishedIbb(Run, Table);
  }
  return Run;
}

}  // namespace capsuleprep
