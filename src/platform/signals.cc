#include "platform/signals.h"

#include <signal.h>

#include "platform/process_exit.h"

namespace tk::platform {
namespace {

// Only an atomic store: safe in a signal handler.
void OnStopSignal(int) { RequestStop(); }

void Handle(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  Handle(SIGINT, OnStopSignal);
  Handle(SIGTERM, OnStopSignal);
  // A terminal that goes away (a dropped SSH session) must not end the run
  // half-way through the message base either.
  Handle(SIGHUP, OnStopSignal);
  Handle(SIGXFSZ, SIG_IGN);
  IgnoreClosedPipes();
}

void IgnoreClosedPipes() {
  // The screen is only for looking at: a reader of standard output that
  // goes away makes those writes fail, never the run.
  Handle(SIGPIPE, SIG_IGN);
}

}  // namespace tk::platform
