#include "runner/run_status_text.h"

namespace tk {

std::optional<std::string> RunStatusFailure(RunStatus status) {
  if (status == 0) return std::nullopt;
  const int high = status >> 8;
  const int low = status & 0xFF;
  // The runner's own values share their ranges with a child's end; each is
  // named as the more likely of the two.
  switch (status) {
    case run_status::kNoSwapSpace:
      return "no swap file could be set up (or the program was stopped by a signal)";
    case run_status::kNotFound: return "the program was not found on PATH";
    case run_status::kNoInterpreter: return "no command interpreter (COMSPEC) was found for it";
    case run_status::kSwapWriteFailed: return "the swap file could not be written";
    case run_status::kBadRedirection: return "its redirection is malformed";
    default: break;
  }
  if (high == 0) return "it exited with code " + std::to_string(low);
  if (high == 1) return "it was stopped by a signal";
  if (high == 2) return "its program path is not valid";
  if (high == 3)
    return "it could not be started: " +
           platform::DosErrorReport(static_cast<platform::DosError>(low));
  if (high == 6)
    return "its output file could not be opened: " +
           platform::DosErrorReport(static_cast<platform::DosError>(low));
  return "it failed with status " + std::to_string(status);
}

}  // namespace tk
