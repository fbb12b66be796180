#pragma once

#include <optional>
#include <string>

#include "runner/run_status.h"

namespace tk {

/// Why a child's run failed, in words for the sysop ("exited with code 3",
/// "the program was not found on PATH", "could not be started: DOS error
/// 5, access denied"); nullopt for a child that ran and exited with 0.
std::optional<std::string> RunStatusFailure(RunStatus status);

}  // namespace tk
