#include "run/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/exit_codes.h"
#include "platform/process_exit.h"

namespace tk {

int PrintToStandardOutput(std::string_view text) {
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  written = std::fflush(stdout) == 0 && written;
  if (written) return platform::kExitDone;
  platform::ReportOutputFailure(errno != 0 ? std::strerror(errno) : "write failed");
  return platform::kExitOutputFailed;
}

}  // namespace tk
