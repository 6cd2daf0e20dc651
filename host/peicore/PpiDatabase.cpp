// SPDX-License-Identifier: BSD-2-Clause-Patent
// Installing, locating and waiting for PPIs. The databases are walked by
// index, never by iterator, because a callback may install PPIs or register
// notifications while a walk is under way.
#include "PpiDatabase.h"

#include <cstring>

namespace host {
namespace {

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// The number of descriptors in a list, or 0 when one of them is not
// acceptable. Accepted describes one descriptor's flags and pointers.
template <typename Descriptor, typename Accept>
size_t ListLength(const Descriptor *List, Accept Accepted) {
  if (List == nullptr) {
    return 0;
  }
  for (size_t Count = 1;; Count++, List++) {
    if (!Accepted(*List)) {
      return 0;
    }
    if ((List->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return Count;
    }
  }
}

}  // namespace

EFI_STATUS PpiDatabase::Install(CONST EFI_PEI_PPI_DESCRIPTOR *List, CONST EFI_PEI_SERVICES **Services) {
  size_t Count = ListLength(List, [](const EFI_PEI_PPI_DESCRIPTOR &D) {
    return (D.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) != 0 && D.Guid != nullptr;
  });
  if (Count == 0) {
    return EFI_INVALID_PARAMETER;
  }
  size_t First = Installed.size();
  for (size_t Index = 0; Index < Count; Index++) {
    Installed.push_back(List + Index);
  }
  RunCallbacks(0, Notifies.size(), First, Installed.size(), Services);
  return EFI_SUCCESS;
}

EFI_STATUS PpiDatabase::Notify(CONST EFI_PEI_NOTIFY_DESCRIPTOR *List, CONST EFI_PEI_SERVICES **Services) {
  size_t Count = ListLength(List, [](const EFI_PEI_NOTIFY_DESCRIPTOR &D) {
    return (D.Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) != 0 && D.Guid != nullptr && D.Notify != nullptr;
  });
  if (Count == 0) {
    return EFI_INVALID_PARAMETER;
  }
  size_t First = Notifies.size();
  for (size_t Index = 0; Index < Count; Index++) {
    Notifies.push_back(List + Index);
  }
  RunCallbacks(First, Notifies.size(), 0, Installed.size(), Services);
  return EFI_SUCCESS;
}

EFI_STATUS PpiDatabase::Locate(CONST EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor,
                               VOID **Ppi) const {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Seen = 0;
  for (CONST EFI_PEI_PPI_DESCRIPTOR *Candidate : Installed) {
    if (!SameGuid(*Candidate->Guid, *Guid) || Seen++ != Instance) {
      continue;
    }
    if (Descriptor != nullptr) {
      *Descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(Candidate);
    }
    if (Ppi != nullptr) {
      *Ppi = Candidate->Ppi;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

bool PpiDatabase::IsInstalled(const EFI_GUID &Guid) const { return Locate(&Guid, 0, nullptr, nullptr) == EFI_SUCCESS; }

void PpiDatabase::RunCallbacks(size_t NotifyFirst, size_t NotifyLast, size_t PpiFirst, size_t PpiLast,
                               CONST EFI_PEI_SERVICES **Services) const {
  for (size_t N = NotifyFirst; N < NotifyLast; N++) {
    CONST EFI_PEI_NOTIFY_DESCRIPTOR *Notification = Notifies[N];
    if ((Notification->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) == 0) {
      continue;
    }
    for (size_t P = PpiFirst; P < PpiLast; P++) {
      CONST EFI_PEI_PPI_DESCRIPTOR *Ppi = Installed[P];
      if (SameGuid(*Notification->Guid, *Ppi->Guid)) {
        Notification->Notify(const_cast<EFI_PEI_SERVICES **>(Services),
                             const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(Notification), Ppi->Ppi);
      }
    }
  }
}

}  // namespace host
