/*
 * Pins down how a text chain stores a long text as pieces of at most 255 characters, where every
 * piece but the last is full. Fixed cases show where appended text is split, and a random run
 * compares the joined pieces with a plain string built alongside.
 */
#include "msgbase/text_chain.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tk {
namespace {

using Pieces = std::vector<std::string>;

std::string Chars(size_t count, char c) { return std::string(count, c); }

TEST(TextChainTest, AppendFillsTheLastPieceBeforeStartingANewOne) {
  struct Case {
    const char* what;
    std::string first;
    std::vector<std::string> appended;
    Pieces expected;
  };
  // Appending tops up the last piece first: 200 + 255 = 455 characters become 255 and 200. A new
  // piece starts only when characters are left over, so 100 + 155 = 255 stays one piece, and empty
  // text adds none even after a full piece.
  const Case cases[] = {
      {"empty start, then abc", "", {"abc"}, {"abc"}},
      {"200 then 255: 55 join, 200 start a piece",
       Chars(200, 'a'),
       {Chars(255, 'b')},
       {Chars(200, 'a') + Chars(55, 'b'), Chars(200, 'b')}},
      {"a full piece: the whole text starts a piece",
       Chars(255, 'a'),
       {"xyz"},
       {Chars(255, 'a'), "xyz"}},
      {"exactly filling leaves no empty piece behind",
       Chars(100, 'a'),
       {Chars(155, 'b')},
       {Chars(100, 'a') + Chars(155, 'b')}},
      {"empty text on a short piece", "abc", {""}, {"abc"}},
      {"empty text on a full piece", Chars(255, 'a'), {""}, {Chars(255, 'a')}},
      {"a line split at any character, CR included",
       Chars(254, 'a'),
       {"xy\r"},
       {Chars(254, 'a') + "x", "y\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextChain chain = TextChain::NewTextChain(c.first);
    for (const std::string& text : c.appended) chain.AppendText(text);
    EXPECT_EQ(chain.pieces(), c.expected);
  }
}

TEST(TextChainTest, TextsLongerThanAPieceAreCutAt255Characters) {
  // The limit applies to each text passed in: 45 of the 300 characters are dropped, not moved to a
  // second piece.
  TextChain chain = TextChain::NewTextChain(Chars(300, 'a'));
  EXPECT_EQ(chain.pieces(), Pieces{Chars(255, 'a')});
  chain.AppendText(Chars(300, 'b'));
  EXPECT_EQ(chain.pieces(), (Pieces{Chars(255, 'a'), Chars(255, 'b')}));
}

TEST(TextChainTest, EveryChainHasAPieceToAppendTo) {
  TextChain declared;
  EXPECT_EQ(declared.pieces(), Pieces{""});
  declared.AppendText("abc");
  EXPECT_EQ(declared.pieces(), Pieces{"abc"});

  TextChain taken = std::move(declared);
  // The move must leave one empty piece behind, as in a new chain, because appending relies on a
  // last piece being there.
  declared.AppendText("xyz");  // NOLINT(bugprone-use-after-move): the case under test
  EXPECT_EQ(declared.pieces(), Pieces{"xyz"});
  EXPECT_EQ(taken.pieces(), Pieces{"abc"});
}

TEST(TextChainTest, AnySequenceKeepsTheTextAndTheFullPieceInvariant) {
  // A fixed seed repeats the same sequence on every run, so a failure can be reproduced.
  std::mt19937 random(4711);
  // Lengths stay within 255, so nothing is cut and the expected text is the plain sum of the
  // parts.
  std::uniform_int_distribution<size_t> length(0, 255);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 50; ++round) {
    std::string first(length(random), '\0');
    for (char& c : first) c = static_cast<char>(byte(random));
    TextChain chain = TextChain::NewTextChain(first);
    std::string expected = first;
    for (int call = 0; call < 20; ++call) {
      std::string text(length(random), '\0');
      for (char& c : text) c = static_cast<char>(byte(random));
      chain.AppendText(text);
      expected += text;
    }
    ASSERT_EQ(chain.Joined(), expected);
    const Pieces& pieces = chain.pieces();
    ASSERT_FALSE(pieces.empty());
    for (size_t i = 0; i + 1 < pieces.size(); ++i) ASSERT_EQ(pieces[i].size(), 255u) << i;
    ASSERT_LE(pieces.back().size(), 255u);
    // Adding 254 rounds the division up: 255 characters need one piece, 256 need two. An empty
    // text would give 0, but a chain keeps one piece even then.
    ASSERT_EQ(pieces.size(), expected.empty() ? 1 : (expected.size() + 254) / 255);
  }
}

}  // namespace
}  // namespace tk
