// SPDX-License-Identifier: BSD-2-Clause-Patent
// Host address space for simulated physical memory, reserved once per
// process and lent to one machine at a time. A 32-bit process has little
// room for a machine's ranges (an i386 process under AddressSanitizer keeps
// less than 3 GB in one piece), and the room is there early in its life
// and fragmented later, so a reservation outlives the machine that asked
// for it: the next machine of the same or a smaller size gets it back,
// emptied and inaccessible, instead of asking the kernel again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

class AddressReservation {
 public:
  // At least Size bytes of inaccessible address space (a multiple of the
  // page size). Throws std::runtime_error when the process has no such
  // room, naming the size.
  explicit AddressReservation(uint64_t Size);
  // Gives the space back for the next machine, every page dropped and
  // inaccessible again.
  ~AddressReservation();
  AddressReservation(const AddressReservation &) = delete;
  AddressReservation &operator=(const AddressReservation &) = delete;

  std::byte *Start() const { return Base; }

 private:
  std::byte *Base = nullptr;
};

}  // namespace host
