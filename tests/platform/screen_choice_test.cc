#include "platform/screen_choice.h"

#include <string>

#include <gtest/gtest.h>

namespace tk::platform {
namespace {

std::string Describe(const TerminalFacts& f) {
  return "screen=" + f.screen_setting.value_or("<unset>") +
         " terminal=" + std::to_string(f.output_is_terminal) +
         " NO_COLOR=" + f.no_color.value_or("<unset>") + " TERM=" + f.term.value_or("<unset>") +
         " size=" + std::to_string(f.columns) + "x" + std::to_string(f.rows);
}

TEST(ChooseScreenTest, TheSettingWinsThenTheOutputTermAndSizeDecide) {
  struct Case {
    TerminalFacts facts;
    ScreenKind kind;
    bool colour;
    const char* downgrade;  // a part of the reason, or nullptr for none
    const char* warning;    // a part of the warning, or nullptr for none
  };
  const std::string xterm = "xterm-256color";
  const Case cases[] = {
      // Unset or empty: the kind of output decides.
      {{{}, true, {}, xterm, 80, 25}, ScreenKind::kAnsi, true, nullptr, nullptr},
      {{{}, false, {}, xterm, 0, 0}, ScreenKind::kText, true, nullptr, nullptr},
      {{"", true, {}, xterm, 132, 50}, ScreenKind::kAnsi, true, nullptr, nullptr},
      // A size the terminal does not report does not count against it.
      {{{}, true, {}, xterm, 0, 0}, ScreenKind::kAnsi, true, nullptr, nullptr},
      // NO_COLOR: set and not empty takes the colours off, empty does not.
      {{{}, true, "1", xterm, 80, 25}, ScreenKind::kAnsi, false, nullptr, nullptr},
      {{{}, true, "", xterm, 80, 25}, ScreenKind::kAnsi, true, nullptr, nullptr},
      {{"ansi", true, "yes", xterm, 80, 25}, ScreenKind::kAnsi, false, nullptr, nullptr},
      // TERM=dumb or too small a terminal: the text screen, saying why.
      {{{}, true, {}, "dumb", 80, 25}, ScreenKind::kText, true, "TERM is dumb", nullptr},
      {{{}, true, {}, xterm, 60, 15}, ScreenKind::kText, true, "60x15, smaller than the 80x25",
       nullptr},
      {{{}, true, {}, xterm, 79, 40}, ScreenKind::kText, true, "79x40", nullptr},
      {{{}, true, {}, xterm, 200, 24}, ScreenKind::kText, true, "200x24", nullptr},
      // Without a terminal there is nothing to explain.
      {{{}, false, {}, "dumb", 0, 0}, ScreenKind::kText, true, nullptr, nullptr},
      // The setting wins over TERM and the size, in any letter case.
      {{"ansi", false, {}, "dumb", 60, 15}, ScreenKind::kAnsi, true, nullptr, nullptr},
      {{"TEXT", true, {}, xterm, 80, 25}, ScreenKind::kText, true, nullptr, nullptr},
      {{"None", true, {}, xterm, 80, 25}, ScreenKind::kNone, true, nullptr, nullptr},
      // A value not understood is named and then treated as unset.
      {{"vga", true, {}, xterm, 80, 25}, ScreenKind::kAnsi, true, nullptr, "\"vga\""},
      {{"vga", false, {}, xterm, 0, 0}, ScreenKind::kText, true, nullptr, "using text"},
      {{"vga", true, {}, "dumb", 80, 25}, ScreenKind::kText, true, "TERM is dumb", "using text"},
  };
  for (const Case& c : cases) {
    ScreenChoice choice = ChooseScreen(c.facts);
    SCOPED_TRACE(Describe(c.facts));
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.colour, c.colour);
    if (c.downgrade == nullptr) {
      EXPECT_EQ(choice.downgrade, "");
    } else {
      EXPECT_NE(choice.downgrade.find(c.downgrade), std::string::npos) << choice.downgrade;
      EXPECT_NE(choice.downgrade.find("TALLYKEEPER_SCREEN=ansi"), std::string::npos)
          << choice.downgrade;
    }
    if (c.warning == nullptr) {
      EXPECT_EQ(choice.warning, "");
    } else {
      EXPECT_NE(choice.warning.find(c.warning), std::string::npos) << choice.warning;
    }
  }
}

}  // namespace
}  // namespace tk::platform
