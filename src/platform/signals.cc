#include "platform/signals.h"

#include <signal.h>

#include "platform/process_exit.h"

namespace tk::platform {
namespace {

// Only an atomic store: safe in a signal handler.
void OnStopSignal(int) { RequestStop(); }

enum class Restart { kNo, kYes };

void Handle(int signal_number, void (*handler)(int), Restart restart = Restart::kYes) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = restart == Restart::kYes ? SA_RESTART : 0;
  ::sigaction(signal_number, &action, nullptr);
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

void InstallSignalHandlers() {
  // Not restarted: a call that blocks (an open of a FIFO, a read on a
  // network mount) would otherwise keep the stop waiting for as long as it
  // blocks.
  Handle(SIGINT, OnStopSignal, Restart::kNo);
  Handle(SIGTERM, OnStopSignal, Restart::kNo);
  // A terminal that goes away (a dropped SSH session) must not end the run
  // half-way through the message base either.
  Handle(SIGHUP, OnStopSignal, Restart::kNo);
  Handle(SIGXFSZ, SIG_IGN);
  IgnoreClosedPipes();
}

static_assert(sizeof(sigset_t) <= sizeof(unsigned long long[16]));

StopSignalsHeld::StopSignalsHeld() {
  sigset_t stops = StopSignals();
  ::sigprocmask(SIG_BLOCK, &stops, reinterpret_cast<sigset_t*>(saved_));
}

StopSignalsHeld::~StopSignalsHeld() {
  ::sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr);
}

void IgnoreClosedPipes() {
  // The screen is only for looking at: a reader of standard output that
  // goes away makes those writes fail, never the run.
  Handle(SIGPIPE, SIG_IGN);
}

}  // namespace tk::platform
