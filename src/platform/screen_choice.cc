#include "platform/screen_choice.h"

#include "platform/dos_text.h"

namespace tk::platform {

ScreenChoice ChooseScreen(const TerminalFacts& facts) {
  ScreenChoice choice;
  choice.colour = !facts.no_color || facts.no_color->empty();

  const std::string setting = facts.screen_setting.value_or(std::string());
  const std::string value = UpperCaseAscii(setting);
  if (value == "ANSI") {
    choice.kind = ScreenKind::kAnsi;
    return choice;
  }
  if (value == "TEXT") {
    choice.kind = ScreenKind::kText;
    return choice;
  }
  if (value == "NONE") {
    choice.kind = ScreenKind::kNone;
    return choice;
  }

  if (!facts.output_is_terminal) {
    choice.kind = ScreenKind::kText;
  } else if (facts.term && *facts.term == "dumb") {
    choice.kind = ScreenKind::kText;
    choice.downgrade = "TERM is dumb, so the screen is printed as text when the run ends";
  } else if (facts.columns > 0 && facts.rows > 0 &&
             (facts.columns < kScreenColumns || facts.rows < kScreenRows)) {
    choice.kind = ScreenKind::kText;
    choice.downgrade = "the terminal is " + std::to_string(facts.columns) + "x" +
                       std::to_string(facts.rows) + ", smaller than the " +
                       std::to_string(kScreenColumns) + "x" + std::to_string(kScreenRows) +
                       " screen, so the screen is printed as text when the run ends";
  } else {
    choice.kind = ScreenKind::kAnsi;
  }
  if (!choice.downgrade.empty()) choice.downgrade += " (TALLYKEEPER_SCREEN=ansi draws it live)";

  if (!setting.empty()) {
    choice.warning = "unknown value \"" + setting + "\" (expected ansi, text or none); using " +
                     (choice.kind == ScreenKind::kAnsi ? "ansi" : "text");
  }
  return choice;
}

}  // namespace tk::platform
