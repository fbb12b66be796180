#include "tools/tlkutil/user_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/bbs_fixture.h"
#include "tools/tlkutil/tool_files.h"
#include "tools/tlkutil/user_listing.h"
#include "tools/tool_test_context.h"

namespace tk::tlkutil {
namespace {

using testing::ToolHarness;
namespace layout = user_record_layout;

std::vector<UserChange> Diff(const std::vector<UserRecord>& before,
                             const std::vector<UserRecord>& after) {
  UserDiff diff;
  for (const UserRecord& user : before) diff.AddOld(user);
  for (const UserRecord& user : after) diff.AddNew(user);
  return diff.Changes();
}

UserRecord User(const fixture::UserFixture& fields, size_t index = 0) {
  return fixture::BuildUserRecord(fields, index);
}

void PrintTo(const UserChange& c, std::ostream* out) {
  *out << c.name << " / " << c.field << ": " << c.before << " -> " << c.after;
}

TEST(UserDiffTest, EachChangedFieldIsOneChangeBeforeAndAfter) {
  const fixture::UserFixture base = {.name = "Ada Quill", .level = 10, .messages = 5,
                                     .calls = 7, .uploads = 1, .upload_kb = 100,
                                     .first_call = "03-14-91", .birth_date = "12-10-60",
                                     .language = 1, .location = "Oslo"};
  struct Case {
    std::string what;
    fixture::UserFixture after;
    std::vector<UserChange> changes;
  };
  auto with = [&](auto change) {
    fixture::UserFixture f = base;
    change(f);
    return f;
  };
  const std::vector<Case> cases = {
      {"nothing", base, {}},
      {"level", with([](auto& f) { f.level = 20; }), {{"Ada Quill", "level", "10", "20"}}},
      {"deleted", with([](auto& f) { f.deleted = true; }), {{"Ada Quill", "deleted", "no", "yes"}}},
      {"calls and messages", with([](auto& f) { f.calls = 8; f.messages = 6; }),
       {{"Ada Quill", "calls", "7", "8"}, {"Ada Quill", "messages", "5", "6"}}},
      {"kilobytes", with([](auto& f) { f.upload_kb = -1; }),
       {{"Ada Quill", "KB uploaded", "100", "-1"}}},
      {"subscription", with([](auto& f) { f.subscription_end = "01-01-99"; }),
       {{"Ada Quill", "sub. ends", "(none)", "01-01-99"}}},
      {"language", with([](auto& f) { f.language = 2; }), {{"Ada Quill", "language", "1", "2"}}},
      {"another field", with([](auto& f) { f.location = "Bergen"; }),
       {{"Ada Quill", "other fields", "", "changed"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Diff({User(base)}, {User(c.after)}), c.changes);
  }

  // Attribute bits other than "deleted", which the BBS keeps for itself.
  UserRecord flagged = User(base);
  flagged.bytes()[layout::kAttribute] = static_cast<uint8_t>(
      (flagged.bytes()[layout::kAttribute] & 0x01) | 0x04);
  UserRecord plain = User(base);
  plain.bytes()[layout::kAttribute] &= 0x01;
  EXPECT_EQ(Diff({plain}, {flagged}),
            (std::vector<UserChange>{{"Ada Quill", "attributes", "0x00", "0x04"}}));
}

TEST(UserDiffTest, UsersAreMatchedByNameWhateverTheirPlace) {
  UserRecord ada = User({.name = "Ada Quill", .level = 10}, 0);
  UserRecord fay = User({.name = "Fay Wren", .level = 5, .deleted = true}, 1);
  UserRecord gus = User({.name = "Gus Hale", .level = 30}, 2);
  UserRecord new_ada = User({.name = "Ada Quill", .level = 20}, 0);
  UserRecord ivy = User({.name = "Ivy Moss", .level = 10}, 3);
  // Fay purged, Ada raised, Gus unchanged but now first, Ivy new.
  EXPECT_EQ(Diff({ada, fay, gus}, {gus, new_ada, ivy}),
            (std::vector<UserChange>{{"Ada Quill", "level", "10", "20"},
                                     {"Fay Wren", "removed", "level 5, marked deleted", ""},
                                     {"Ivy Moss", "added", "", "level 10"}}));
  // A name given twice is matched in order.
  UserRecord twin1 = User({.name = "Sam Twin", .level = 1}, 0);
  UserRecord twin2 = User({.name = "Sam Twin", .level = 2}, 1);
  UserRecord twin2_raised = User({.name = "Sam Twin", .level = 3}, 1);
  EXPECT_EQ(Diff({twin1, twin2}, {twin1, twin2_raised}),
            (std::vector<UserChange>{{"Sam Twin", "level", "2", "3"}}));
}

TEST(UserDiffTest, TheCommandPrintsATableOfTheChanges) {
  ToolHarness h;
  h.fs.AddFile("C:\\OLD.BBS", fixture::BuildUsersBbs({{.name = "Ada Quill", .level = 10},
                                                      {.name = "Bo R\x94sti", .level = 20},
                                                      {.name = "Fay Wren", .deleted = true}}));
  h.fs.AddFile("C:\\NEW.BBS", fixture::BuildUsersBbs({{.name = "Ada Quill", .level = 10},
                                                      {.name = "Bo R\x94sti", .level = 100}}));
  // As diff(1): 1 when the bases differ, 0 when they are the same.
  ASSERT_EQ(RunUsersCommand({"--diff", "C:\\OLD.BBS", "C:\\NEW.BBS"}, h.context), kExitFindings)
      << h.err.str();
  EXPECT_EQ(h.out.str(),
            "Name      Field                      Before     After\n"
            "Bo Rösti  level                          20  →  100\n"
            "Fay Wren  removed  level 10, marked deleted  →\n"
            "1 user(s) changed, 1 removed, 0 added.\n");

  h.ClearOutput();
  ASSERT_EQ(RunUsersCommand({"--diff", "C:\\NEW.BBS", "C:\\NEW.BBS"}, h.context), kExitOk);
  EXPECT_EQ(h.out.str(), "No user changed.\n");

  h.ClearOutput();
  h.fs.AddFile("C:\\TEXT.BBS", std::string(1016, 'A'));
  EXPECT_EQ(RunUsersCommand({"--diff", "C:\\OLD.BBS", "C:\\TEXT.BBS"}, h.context), kExitBadInput);
  EXPECT_EQ(h.out.str(), "");
  EXPECT_NE(h.err.str().find("C:\\TEXT.BBS is not a user base: record 1"), std::string::npos)
      << h.err.str();
}

}  // namespace
}  // namespace tk::tlkutil
