#pragma once

#include <optional>
#include <string>

namespace tk::platform {

/// Where the console goes.
enum class ScreenKind { kAnsi, kText, kNone };

/// What the host says about the output, as the screen device is chosen.
struct TerminalFacts {
  std::optional<std::string> screen_setting;  ///< TALLYKEEPER_SCREEN
  bool output_is_terminal = false;
  std::optional<std::string> no_color;  ///< NO_COLOR
  std::optional<std::string> term;      ///< TERM
  int columns = 0;                      ///< the terminal's size; 0 when not known
  int rows = 0;
};

struct ScreenChoice {
  ScreenKind kind = ScreenKind::kText;
  /// Whether the ANSI screen may use colours.
  bool colour = true;
  /// Set when TALLYKEEPER_SCREEN was not understood.
  std::string warning;
  /// Set when a terminal gets the text screen instead of the live one: why.
  std::string downgrade;
};

/// The columns and rows the live screen needs.
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

/// The console for the host's facts. A TALLYKEEPER_SCREEN value ("ansi",
/// "text" or "none", in any case) chooses the device, whatever the terminal.
/// Unset, empty or not understood (with a warning naming it): the text
/// screen when the output is not a terminal; on a terminal the text screen
/// too, with `downgrade` saying why, when TERM is "dumb" or the terminal is
/// known to be smaller than 80x25; else the live ANSI screen. A non-empty
/// NO_COLOR takes the colours off the ANSI screen, also when it is asked for.
ScreenChoice ChooseScreen(const TerminalFacts& facts);

}  // namespace tk::platform
