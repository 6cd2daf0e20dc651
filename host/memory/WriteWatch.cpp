// SPDX-License-Identifier: BSD-2-Clause-Patent
// The write watches and the fault handler behind them. The handler runs in
// signal context: it reads the fixed table of watches and calls mprotect,
// nothing else.
#include "WriteWatch.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "PhysicalMemory.h"

namespace host {
namespace {

struct Watch {
  std::atomic<char *> Start{nullptr};
  size_t Length = 0;
  std::atomic<bool> Hit{false};
};

constexpr unsigned kWatches = 8;
Watch Watches[kWatches];
struct sigaction Previous;
bool Installed = false;

void PassOn(int Signal, siginfo_t *Info, void *Context) {
  if ((Previous.sa_flags & SA_SIGINFO) != 0 && Previous.sa_sigaction != nullptr) {
    Previous.sa_sigaction(Signal, Info, Context);
    return;
  }
  if (Previous.sa_handler != SIG_DFL && Previous.sa_handler != SIG_IGN) {
    Previous.sa_handler(Signal);
    return;
  }
  signal(Signal, SIG_DFL);
  raise(Signal);
}

void OnFault(int Signal, siginfo_t *Info, void *Context) {
  char *Address = static_cast<char *>(Info->si_addr);
  for (Watch &W : Watches) {
    char *Start = W.Start.load();
    if (Start != nullptr && Address >= Start && Address < Start + W.Length && !W.Hit.load()) {
      W.Hit.store(true);
      if (mprotect(Start, W.Length, PROT_READ | PROT_WRITE) == 0) {
        return;  // the write is retried and now succeeds
      }
    }
  }
  PassOn(Signal, Info, Context);
}

void InstallHandler() {
  if (Installed) {
    return;
  }
  struct sigaction Action = {};
  Action.sa_sigaction = OnFault;
  Action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&Action.sa_mask);
  if (sigaction(SIGSEGV, &Action, &Previous) != 0) {
    std::perror("write watch: cannot install the fault handler");
    std::abort();
  }
  Installed = true;
}

}  // namespace

WriteWatch::WriteWatch(PhysicalMemory &Memory, uint32_t Base, uint64_t Length) {
  if (Base % kPageSize != 0 || Length % kPageSize != 0 || Length == 0 || !Memory.IsRam(Base, Length)) {
    std::fprintf(stderr, "write watch: [0x%X, +0x%llX) is not page-aligned RAM\n", Base,
                 static_cast<unsigned long long>(Length));
    std::abort();
  }
  InstallHandler();
  for (Slot = 0; Slot < kWatches && Watches[Slot].Start.load() != nullptr; Slot++) {
  }
  if (Slot == kWatches) {
    std::fprintf(stderr, "write watch: too many watches\n");
    std::abort();
  }
  Watches[Slot].Length = Length;
  Watches[Slot].Start.store(reinterpret_cast<char *>(Memory.Pointer(Base)));
  Rearm();
}

WriteWatch::~WriteWatch() {
  Watch &W = Watches[Slot];
  mprotect(W.Start.load(), W.Length, PROT_READ | PROT_WRITE);
  W.Start.store(nullptr);
}

bool WriteWatch::Written() const { return Watches[Slot].Hit.load(); }

void WriteWatch::Rearm() {
  Watch &W = Watches[Slot];
  if (mprotect(W.Start.load(), W.Length, PROT_READ) != 0) {
    std::perror("write watch: cannot protect the range");
    std::abort();
  }
  W.Hit.store(false);
}

}  // namespace host
