#include "tools/tlkutil/user_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/bbs_fixture.h"
#include "tools/tlkutil/tool_files.h"
#include "tools/tlkutil/user_listing.h"
#include "tools/tool_test_context.h"

namespace tk::tlkutil {

// Found by gtest next to UserChange, so a failed comparison shows the change.
void PrintTo(const UserChange& c, std::ostream* out) {
  *out << c.name << " / " << c.field << ": " << c.before << " -> " << c.after;
}

namespace {

using testing::ToolHarness;
namespace layout = user_record_layout;

class VectorRecords : public UserRecords {
 public:
  explicit VectorRecords(const std::vector<UserRecord>& users) : users_(users) {}
  uint64_t count() const override { return users_.size(); }
  bool Read(uint64_t index, UserRecord& record) override {
    record = users_.at(index);
    return true;
  }

 private:
  const std::vector<UserRecord>& users_;
};

std::vector<UserChange> Diff(const std::vector<UserRecord>& before,
                             const std::vector<UserRecord>& after) {
  VectorRecords old_users(before);
  VectorRecords new_users(after);
  auto any = [](const UserRecord&, uint64_t) { return true; };
  UserDiff diff;
  EXPECT_TRUE(diff.IndexOld(old_users, any));
  EXPECT_TRUE(diff.MatchNew(new_users, any));
  std::vector<UserChange> changes;
  EXPECT_TRUE(diff.ForEachChange([&](const UserChange& c) { changes.push_back(c); }));
  return changes;
}

UserRecord User(const fixture::UserFixture& fields, size_t index = 0) {
  return fixture::BuildUserRecord(fields, index);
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
  // Two names of the same hash (FNV-1a, 32 bits) are still two users.
  UserRecord first = User({.name = "User 881858", .level = 10}, 0);
  UserRecord second = User({.name = "User 1212884", .level = 20}, 1);
  UserRecord second_raised = User({.name = "User 1212884", .level = 21}, 1);
  EXPECT_EQ(Diff({first, second}, {second_raised, first}),
            (std::vector<UserChange>{{"User 1212884", "level", "20", "21"}}));
  EXPECT_EQ(Diff({first}, {second}),
            (std::vector<UserChange>{{"User 881858", "removed", "level 10", ""},
                                     {"User 1212884", "added", "", "level 20"}}));
  // A name given twice is matched in order.
  UserRecord twin1 = User({.name = "Sam Twin", .level = 1}, 0);
  UserRecord twin2 = User({.name = "Sam Twin", .level = 2}, 1);
  UserRecord twin2_raised = User({.name = "Sam Twin", .level = 3}, 1);
  EXPECT_EQ(Diff({twin1, twin2}, {twin1, twin2_raised}),
            (std::vector<UserChange>{{"Sam Twin", "level", "2", "3"}}));
}

// Users of one name are told apart by their records: a night removes and
// changes some of them and keeps the order of the rest.
TEST(UserDiffTest, UsersOfOneNameArePairedByTheirRecords) {
  std::vector<UserRecord> before;
  for (size_t i = 0; i < 6; ++i)
    before.push_back(User({.name = "UPLOADER", .level = static_cast<uint16_t>(10 + i)}, i));
  auto raised = [&](size_t i) {
    return User({.name = "UPLOADER", .level = 50}, i);
  };
  auto without = [&](std::vector<size_t> gone) {
    std::vector<UserRecord> users;
    for (size_t i = 0; i < before.size(); ++i)
      if (std::find(gone.begin(), gone.end(), i) == gone.end()) users.push_back(before[i]);
    return users;
  };
  auto level = [](const char* was) { return UserChange{"UPLOADER", "level", was, "50"}; };
  auto removed = [](const char* was) { return UserChange{"UPLOADER", "removed", was, ""}; };
  std::vector<UserRecord> one_raised = before;
  one_raised[2] = raised(2);
  std::vector<UserRecord> two_raised = before;
  two_raised[1] = raised(1);
  two_raised[4] = raised(4);
  std::vector<UserRecord> removed_and_raised = without({1});
  removed_and_raised[2] = raised(3);  // the old fourth, now third
  std::vector<UserRecord> raised_and_removed = without({4, 5});
  raised_and_removed[0] = raised(0);
  std::vector<UserRecord> reordered(before.rbegin(), before.rend());
  std::vector<UserRecord> with_newcomer = before;
  with_newcomer.push_back(User({.name = "UPLOADER", .level = 5}, 6));
  struct Case {
    std::string what;
    std::vector<UserRecord> after;
    std::vector<UserChange> changes;
  };
  const std::vector<Case> cases = {
      {"the same", before, {}},
      {"one raised", one_raised, {level("12")}},
      {"two raised", two_raised, {level("11"), level("14")}},
      {"the first removed", without({0}), {removed("level 10")}},
      {"two in the middle removed", without({2, 3}), {removed("level 12"), removed("level 13")}},
      {"one removed, a later one raised", removed_and_raised, {removed("level 11"), level("13")}},
      {"the first raised, the last two removed", raised_and_removed,
       {level("10"), removed("level 14"), removed("level 15")}},
      {"reordered", reordered, {}},
      {"one added", with_newcomer, {{"UPLOADER", "added", "", "level 5"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Diff(before, c.after), c.changes);
  }

  // Records the same byte for byte: one fewer is one removed, not changes.
  const std::vector<UserRecord> alike(4, User({.name = "UPLOADER", .level = 10}, 0));
  EXPECT_EQ(Diff(alike, {alike.begin() + 1, alike.end()}),
            (std::vector<UserChange>{removed("level 10")}));
}

// The bases are read at any place: a large base whose order is turned
// about, with twins and a few changes, gives the changes of the old order,
// whether the records are read in order or from here and there.
TEST(UserDiffTest, ALargeBaseInAnotherOrderGivesTheChangesInTheOldOrder) {
  // Each user is built once, at its place in the old base, so that the
  // bytes the fixture varies by place stay with the user.
  std::vector<fixture::UserFixture> fields;
  std::vector<UserRecord> before;
  for (size_t i = 0; i < 300; ++i) {
    fields.push_back({.name = i % 50 == 7 ? "Sam Twin" : "User " + std::to_string(i),
                      .level = static_cast<uint16_t>(i % 50 == 7 ? i : 10)});
    before.push_back(User(fields[i], i));
  }
  std::vector<UserRecord> after = before;
  fields[3].level = 99;  // User 3 raised
  after[3] = User(fields[3], 3);
  fields[57].level = 58;  // the second Sam Twin (old level 57) raised
  after[57] = User(fields[57], 57);
  after.erase(after.begin() + 200);  // User 200 gone
  after.push_back(User({.name = "Ivy Moss", .level = 10}, 300));
  std::reverse(after.begin(), after.end());
  // Twins are matched in order: keep theirs.
  std::vector<size_t> twins;
  for (size_t j = 0; j < after.size(); ++j)
    if (after[j].Name() == "Sam Twin") twins.push_back(j);
  for (size_t a = 0, b = twins.size() - 1; a < b; ++a, --b) std::swap(after[twins[a]], after[twins[b]]);

  EXPECT_EQ(Diff(before, after), (std::vector<UserChange>{{"User 3", "level", "10", "99"},
                                                          {"Sam Twin", "level", "57", "58"},
                                                          {"User 200", "removed", "level 10", ""},
                                                          {"Ivy Moss", "added", "", "level 10"}}));

  // The command reads the files at any place, a block at a time.
  auto file_of = [](const std::vector<UserRecord>& users) {
    std::string bytes;
    for (const UserRecord& user : users) bytes.append(user.bytes().begin(), user.bytes().end());
    return bytes;
  };
  ToolHarness h;
  h.fs.AddFile("C:\\OLD.BBS", file_of(before));
  h.fs.AddFile("C:\\NEW.BBS", file_of(after));
  ASSERT_EQ(RunUsersCommand({"--diff", "C:\\OLD.BBS", "C:\\NEW.BBS"}, h.context), kExitFindings)
      << h.err.str();
  EXPECT_EQ(h.out.str(),
            "Name      Field      Before     After\n"
            "User 3    level          10  →  99\n"
            "Sam Twin  level          57  →  58\n"
            "User 200  removed  level 10  →\n"
            "Ivy Moss  added              →  level 10\n"
            "2 user(s) changed, 1 removed, 1 added.\n");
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

// Users are counted by record: many users may share one name.
TEST(UserDiffTest, UsersOfOneNameAreCountedOneByOne) {
  std::vector<fixture::UserFixture> before(5, {.name = "UPLOADER", .level = 10});
  std::vector<fixture::UserFixture> after = before;
  after[1].level = 20;
  after[3].level = 20;
  ToolHarness h;
  h.fs.AddFile("C:\\OLD.BBS", fixture::BuildUsersBbs(before));
  h.fs.AddFile("C:\\NEW.BBS", fixture::BuildUsersBbs(after));
  ASSERT_EQ(RunUsersCommand({"--diff", "C:\\OLD.BBS", "C:\\NEW.BBS"}, h.context), kExitFindings)
      << h.err.str();
  EXPECT_EQ(h.out.str(),
            "Name      Field  Before     After\n"
            "UPLOADER  level      10  →  20\n"
            "UPLOADER  level      10  →  20\n"
            "2 user(s) changed, 0 removed, 0 added.\n");
  h.ClearOutput();
  ASSERT_EQ(RunUsersCommand({"--diff", "C:\\OLD.BBS", "C:\\NEW.BBS", "--json"}, h.context),
            kExitFindings);
  EXPECT_NE(h.out.str().find("\"users_changed\": 2,"), std::string::npos) << h.out.str();
}

// The same changes for a script: each value as its JSON type, and the
// document's counts; the exit codes are the table's.
TEST(UserDiffTest, TheJsonFormGivesEachValueItsTypeAndTheSameExitCodes) {
  struct Case {
    UserChange change;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{"Bo R\x94sti", "level", "20", "100"},
       R"({"after":100,"before":20,"field":"level","name":"Bo Rösti"})"},
      {{"A", "deleted", "no", "yes"}, R"({"after":true,"before":false,"field":"deleted","name":"A"})"},
      {{"A", "attributes", "0x00", "0x0A"},
       R"({"after":10,"before":0,"field":"attributes","name":"A"})"},
      {{"A", "first call", "(none)", "03-14-91"},
       R"({"after":"1991-03-14","before":null,"field":"first call","name":"A"})"},
      {{"A", "sub. ends", "12-31-24", "01-01-25"},
       R"({"after":"2025-01-01","before":"2024-12-31","field":"sub. ends","name":"A"})"},
      {{"A", "born", "13-45-70", "01-02-70"},
       R"({"after":"1970-01-02","before":"13-45-70","field":"born","name":"A"})"},
      {{"A", "other fields", "", "changed"},
       R"({"after":"changed","before":null,"field":"other fields","name":"A"})"},
      {{"A", "removed", "level 10, marked deleted", ""},
       R"({"after":null,"before":"level 10, marked deleted","field":"removed","name":"A"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(UserChangeJson(c.change, 2024), c.json) << c.change.field;

  ToolHarness h;
  h.fs.AddFile("C:\\OLD.BBS", fixture::BuildUsersBbs({{.name = "Ada Quill", .level = 10},
                                                      {.name = "Fay Wren", .deleted = true}}));
  h.fs.AddFile("C:\\NEW.BBS", fixture::BuildUsersBbs({{.name = "Ada Quill", .level = 20}}));
  ASSERT_EQ(RunUsersCommand({"--diff", "C:\\OLD.BBS", "C:\\NEW.BBS", "--json"}, h.context),
            kExitFindings)
      << h.err.str();
  EXPECT_EQ(h.out.str(),
            "{\"format\": 1, \"old\": \"C:\\\\OLD.BBS\", \"new\": \"C:\\\\NEW.BBS\", \"same\": false, "
            "\"users_changed\": 1, \"removed\": 1, \"added\": 0, \"changes\": [\n"
            "  {\"after\":20,\"before\":10,\"field\":\"level\",\"name\":\"Ada Quill\"},\n"
            "  {\"after\":null,\"before\":\"level 10, marked deleted\",\"field\":\"removed\","
            "\"name\":\"Fay Wren\"}\n"
            "]}\n");
  h.ClearOutput();
  ASSERT_EQ(RunUsersCommand({"--diff", "C:\\NEW.BBS", "C:\\NEW.BBS", "--json"}, h.context),
            kExitOk);
  EXPECT_NE(h.out.str().find("\"same\": true"), std::string::npos) << h.out.str();
  h.ClearOutput();
  h.fs.AddFile("C:\\TEXT.BBS", std::string(1016, 'A'));
  EXPECT_EQ(RunUsersCommand({"--diff", "C:\\OLD.BBS", "C:\\TEXT.BBS", "--json"}, h.context),
            kExitBadInput);
  EXPECT_EQ(h.out.str(), "");
}

}  // namespace
}  // namespace tk::tlkutil
