// SPDX-License-Identifier: BSD-2-Clause-Patent
// The module's published component table, read out of its HOB.
#include "ComponentTableRun.h"

#include <cstring>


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

}  // namespace capsuleprep
