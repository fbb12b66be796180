#include "runner/environment_value.h"

#include <string>

#include <gtest/gtest.h>

#include "support/fake_environment.h"

namespace tk {
namespace {

TEST(GetEnvironmentValueTest, TakesTheFirstEntryOfTheUpperCaseNameCutTo31) {
  std::string long_name(40, 'N');
  testing::FakeEnvironment environment({
      "PATHX=wrong",
      "PATH=C:\\BIN;C:\\DOS",
      "PATH=second",
      "comspec=lower case entries are not the variable",
      std::string(31, 'N') + "=cut name",
      "EMPTY=",
      "LONG=" + std::string(300, 'v'),
  });
  struct Case {
    std::string name;
    std::string value;
  };
  const Case cases[] = {
      {"PATH", "C:\\BIN;C:\\DOS"},
      {"path", "C:\\BIN;C:\\DOS"},
      {"COMSPEC", ""},
      {long_name, "cut name"},
      {"EMPTY", ""},
      {"MISSING", ""},
      {"LONG", std::string(255, 'v')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetEnvironmentValue(environment, c.name), c.value);
  }
  // The whole value is found the same way, only never cut.
  EXPECT_EQ(GetWholeEnvironmentValue(environment, "long"), std::string(300, 'v'));
  EXPECT_EQ(GetWholeEnvironmentValue(environment, "path"), "C:\\BIN;C:\\DOS");
  EXPECT_EQ(GetWholeEnvironmentValue(environment, "MISSING"), "");
}

}  // namespace
}  // namespace tk
