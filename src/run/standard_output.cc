#include "run/standard_output.h"

#include "platform/exit_codes.h"
#include "platform/process_exit.h"

namespace tk {

int PrintToStandardOutput(std::string_view text) {
  platform::WriteStandardOutput(text);
  const bool flushed = platform::FlushStandardOutput();
  // A reader that took what it wanted and went (| head) is no failure.
  return flushed && !platform::OutputFailed() ? platform::kExitDone : platform::kExitOutputFailed;
}

}  // namespace tk
