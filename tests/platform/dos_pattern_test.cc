#include "platform/dos_pattern.h"

#include <gtest/gtest.h>

namespace tk::platform {
namespace {

TEST(DosPatternTest, MatchesAsADosDirectorySearchDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.MSG", "12.msg", true},
      {"*.MSG", "a.b.msg", true},  // host names may hold several dots
      {"*.MSG", "12.MSX", false},
      {"*.MSG", "12", false},
      {"*.*", "README", true},  // ".*" also takes names without an extension
      {"*.*", "users.bbs", true},
      {"FOO.*", "FOO", true},
      {"FOO.*", "FOOD", false},
      {"*", "anything.at.all", true},
      {"USERS.BBS", "users.bbs", true},  // case does not count
      {"USERS.BBS ", "USERS .BBS", true},  // nor blanks at the end of a part
      {"?.MSG", "1.MSG", true},
      {"?.MSG", "12.MSG", false},
      {"????.MSG", "12.MSG", true},  // closing "?" also stand for the padding
      {"FOO?????.TXT", "FOO.TXT", true},
      {"FOO??", "FOO", true},
      {"FOO??", "FOO.TXT", false},   // no extension asked for
      {"FO?.MSG", "FOX.MSG", true},
      {"F?O.MSG", "FO.MSG", false},  // a "?" inside a part is one character
      {"*.M?", "1.M", true},
      {"*.M?", "1.MSG", false},
      {"A*B*C", "AxxBxxBxxC", true},
      {"A*B*C", "AxxBxxCxxB", false},
      {"", "X", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosPatternMatches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

}  // namespace
}  // namespace tk::platform
