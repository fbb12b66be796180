#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tk::platform {

/// The name that begins every diagnostic line ("tallykeeper"); set once at
/// start-up.
void SetDiagnosticProgramName(std::string_view name);

/// Writes one line "PROGRAM: TEXT" to standard error at once. This is what
/// reaches the sysop's mail under cron, so each early end and each failed
/// step says here what failed, where on the host, and why.
void Diagnose(std::string_view text);

/// Writes one whole line (ending in "\n") to standard error, or holds it
/// while the screen is drawn on the same terminal.
void WriteToStandardError(std::string_view line);

/// While the ANSI screen is drawn on the terminal that standard error also
/// goes to, a line written there would land in the middle of the screen:
/// lines are held from here on until ReleaseHeldDiagnostics, which the end
/// of the screen calls once the cursor stands below it.
void HoldDiagnostics();
void ReleaseHeldDiagnostics();

/// Tests: the lines go to `sink` (without the program name) instead of
/// standard error; nullptr writes to standard error again.
void CaptureDiagnosticsForTesting(std::vector<std::string>* sink);

}  // namespace tk::platform
