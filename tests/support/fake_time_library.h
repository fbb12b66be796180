#pragma once

#include <unistd.h>

#include <string>

namespace tk::testing {

/// The host's libfaketime, or empty when faketime is not installed. Tests
/// preload it into the program they run rather than going through the
/// faketime wrapper, whose semaphores, left behind by earlier runs, can
/// make it refuse to start.
inline std::string FakeTimeLibrary() {
  for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                                "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                                "/usr/lib/faketime/libfaketime.so.1",
                                "/usr/local/lib/faketime/libfaketime.so.1"}) {
    if (::access(candidate, R_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace tk::testing
