#include "platform/new_name_case.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tk::platform {
namespace {

TEST(NewNameCaseTest, TheSettingIsUpperOrLowerInAnyCaseAndNothingElse) {
  struct Case {
    std::optional<std::string> setting;
    NewNameCase expected;
    const char* error;  // nullptr when the value is understood
  };
  const Case cases[] = {
      {std::nullopt, NewNameCase::kUpper, nullptr},
      {"", NewNameCase::kUpper, nullptr},  // systemd's "NAME=" line
      {"upper", NewNameCase::kUpper, nullptr},
      {"UPPER", NewNameCase::kUpper, nullptr},
      {"lower", NewNameCase::kLower, nullptr},
      {"Lower", NewNameCase::kLower, nullptr},
      {"lowercase", NewNameCase::kUpper, "'lowercase' is neither upper nor lower"},
      {" lower", NewNameCase::kUpper, "' lower' is neither upper nor lower"},
      {"0", NewNameCase::kUpper, "'0' is neither upper nor lower"},
  };
  for (const Case& c : cases) {
    const std::string shown = c.setting.value_or("<unset>");
    NewNameCaseSetting parsed = ParseNewNameCase(c.setting);
    EXPECT_EQ(parsed.ok(), c.error == nullptr) << shown;
    EXPECT_EQ(parsed.error, c.error ? c.error : "") << shown;
    if (parsed.ok()) {
      EXPECT_EQ(parsed.letter_case, c.expected) << shown;
    }
  }
}

TEST(NewNameCaseTest, OnlyAsciiLettersChangeCase) {
  // Code page 437 letters such as 0x84 (a umlaut) have no host case to take.
  EXPECT_EQ(NewHostName("MsgInfo.Bbs", NewNameCase::kLower), "msginfo.bbs");
  EXPECT_EQ(NewHostName("MsgInfo.Bbs", NewNameCase::kUpper), "MSGINFO.BBS");
  EXPECT_EQ(NewHostName("K\x84SE_1.$$$", NewNameCase::kLower), "k\x84se_1.$$$");
  EXPECT_EQ(NewHostName("k\x84se_1.$$$", NewNameCase::kUpper), "K\x84SE_1.$$$");
}

}  // namespace
}  // namespace tk::platform
