/*
 * Checks how `ParseRedirections` takes "<", ">", ">>", ">&" and ">&>" off an argument text and
 * stores the file names and append marks in a `RedirectionSet`. The caller passes the position of
 * the first symbol; on failure the text stays as it was.
 */
#include "runner/redirections.h"

#include <string>

#include <gtest/gtest.h>

namespace tk {
namespace {

TEST(ParseRedirectionsTest, TakesEachStreamOffTheArgumentsWithItsAppendMark) {
  struct Case {
    std::string arguments;
    std::string command_text;
    RedirectionSet expected;
  };
  // The command text ends at the first symbol, so the blank before it remains. A name ends at a
  // blank, tab or comma, and what follows the last name is discarded.
  const Case cases[] = {
      {"a > NUL", "a ", {"", "NUL", "", false, false}},
      {"a >NUL", "a ", {"", "NUL", "", false, false}},
      {"a >> RUN.LOG", "a ", {"", "RUN.LOG", "", true, false}},
      {"a >& ERR.TXT", "a ", {"", "", "ERR.TXT", false, false}},
      {"a >&> ERR.TXT", "a ", {"", "", "ERR.TXT", false, true}},
      {"a < IN.TXT", "a ", {"IN.TXT", "", "", false, false}},
      {"x y < IN >> OUT >&> ERR", "x y ", {"IN", "OUT", "ERR", true, true}},
      {"a > C:\\OUT.TXT,dropped", "a ", {"", "C:\\OUT.TXT", "", false, false}},
      {"a > NUL words after the last name", "a ", {"", "NUL", "", false, false}},
      {"a >\tNUL\t", "a ", {"", "NUL", "", false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string arguments = c.arguments;
    RedirectionSet set;
    ASSERT_TRUE(ParseRedirections(arguments, c.arguments.find_first_of("<>"), &set));
    EXPECT_EQ(arguments, c.command_text);
    EXPECT_EQ(set.input, c.expected.input);
    EXPECT_EQ(set.output, c.expected.output);
    EXPECT_EQ(set.error, c.expected.error);
    EXPECT_EQ(set.output_append, c.expected.output_append);
    EXPECT_EQ(set.error_append, c.expected.error_append);
  }
}

TEST(ParseRedirectionsTest, AMissingNameOrAStreamRedirectedTwiceFails) {
  for (std::string arguments : {"a >", "a > ", "a > ;x", "a > NUL > X", "a > X >> Y",
                                "a >& E >&> F", "a < I < J", "a <> X"}) {
    SCOPED_TRACE(arguments);
    std::string kept = arguments;
    // These inputs fail before a result is needed, so the null set is accepted.
    EXPECT_FALSE(ParseRedirections(kept, arguments.find_first_of("<>"), nullptr));
    EXPECT_EQ(kept, arguments);
  }
  std::string no_symbol = "a b";
  // Position 1 holds a blank and position 3 is the end of the text; neither is a redirection
  // symbol.
  EXPECT_FALSE(ParseRedirections(no_symbol, 1, nullptr));
  EXPECT_FALSE(ParseRedirections(no_symbol, 3, nullptr));
  EXPECT_EQ(no_symbol, "a b");
}

}  // namespace
}  // namespace tk
