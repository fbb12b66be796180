#include "users/level_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "users/user_fixture.h"

namespace tk {
namespace {

using testing::LogEventLines;
using testing::UserBuilder;

constexpr const char* kLog = "C:\\TK\\TALLY.LOG";

// Builds a table from its first slots; callers must not give more than the table holds. Slots left
// at zero would not be idle: {0, 0, 0} matches level 0 and fires at value 0, so the rest get
// from-level -1.
LevelTable Table(std::initializer_list<LevelSlot> slots) {
  LevelTable table{};
  size_t i = 0;
  for (const LevelSlot& slot : slots) table[i++] = slot;
  // Unused slots point at a level no test uses.
  for (; i < table.size(); ++i) table[i] = {-1, 0, 0};
  return table;
}

// 40000 stored in a signed 16-bit field.
constexpr int16_t k40000 = static_cast<int16_t>(40000);

// One pass walks the slots once, each seeing the level the slot before it left. With value 250 and
// level 10, {10, 20, 100} gives 20 and {20, 30, 200} then gives 30; in the opposite order the 20
// slot has already been passed, so the level stops at 20.
TEST(ApplyLevelTableTest, SlotsChainInOrderAndComparisonsFollowTheStoredTypes) {
  struct Case {
    const char* what;
    LevelTable table;
    // No value means no threshold test, as for the expiry table, where a matching from-level is
    // enough.
    std::optional<int32_t> value;
    uint16_t level;
    uint16_t expected_level;
    bool expected_fired;
  };
  // From-level and threshold are signed 16-bit, the level and to-level unsigned. 40000 therefore
  // reads as -25536 in the first two: as a threshold, 0 already meets it, and as a from-level it
  // does not equal a user's level of 40000.
  const Case cases[] = {
      {"chain in slot order", Table({{10, 20, 100}, {20, 30, 200}}), 250, 10, 30, true},
      {"reverse order stops at the first step", Table({{20, 30, 200}, {10, 20, 100}}), 250, 10,
       20, true},
      {"below the threshold", Table({{10, 20, 100}}), 99, 10, 10, false},
      {"threshold reached exactly", Table({{10, 20, 100}}), 100, 10, 20, true},
      {"equal from and to fires", Table({{15, 15, 0}}), 0, 15, 15, true},
      {"flag stays when a later slot moves back", Table({{10, 20, 0}, {20, 10, 0}}), 5, 10, 10,
       true},
      {"threshold 40000 reads negative and is always met", Table({{10, 20, k40000}}), 0, 10, 20,
       true},
      {"from-level 40000 never matches level 40000", Table({{k40000, 50, 0}}), 5, 40000, 40000,
       false},
      {"to-level above 32767 is stored unsigned", Table({{10, 40000, 0}}), 5, 10, 40000, true},
      {"value above 32767 meets a threshold of 32767", Table({{10, 20, 32767}}), 40000, 10, 20,
       true},
      {"negative value misses threshold 0", Table({{10, 20, 0}}), -1, 10, 10, false},
      {"all-zero slot matches level 0", Table({{0, 0, 0}}), 0, 0, 0, true},
      {"expiry table has no threshold", Table({{10, 5, 30000}}), std::nullopt, 10, 5, true},
      {"no slot for this level", Table({{11, 20, 0}}), 5, 10, 10, false},
  };
  for (const Case& c : cases) {
    UserRecord user = UserBuilder("JOHN DOE", c.level);
    PassContext context;
    // A value no case uses, so the check below proves that OldLevel is written even when no slot
    // fires.
    context.OldLevel = 999;
    bool fired = ApplyLevelTable(c.table, c.value, user, context);
    EXPECT_EQ(fired, c.expected_fired) << c.what;
    EXPECT_EQ(user.SecurityLevel(), c.expected_level) << c.what;
    // OldLevel is signed, so a level of 40000 is expected back as -25536.
    EXPECT_EQ(context.OldLevel, static_cast<int16_t>(c.level)) << c.what;
  }
}

// What the rules asked of the message layer, and what they saw then.
struct SentNotice {
  std::string what;  // "upload", ..., "netmail"
  uint16_t level;
  int16_t old_level;
  int16_t birth_year;
  // How many of the six notice flags were set at once; the rules should raise one at a time.
  int flags_set;
  // Counts the log's start line too, so 1 means that no rule had logged anything yet.
  size_t log_lines_before;
};

class RecordingNotices : public NoticeSender {
 public:
  explicit RecordingNotices(testing::FakeFileSystem& fs) : fs_(fs) {}

  NoticeOutcome SendUserNotice(const UserRecord& user, const PassContext& context) override {
    std::string kind = KindOf(context);
    Record(kind, user, context);
    if (during_notice) during_notice();
    return OutcomeOf(kind);
  }
  NoticeOutcome SendNewUserNetmail(const UserRecord& user, const PassContext& context) override {
    Record("netmail", user, context);
    return OutcomeOf("netmail");
  }

  std::vector<SentNotice> sent;
  std::function<void()> during_notice;
  /// The kinds ("hello", "netmail", ...) that come back as not posted.
  std::set<std::string> not_posted;
  /// The kinds an earlier run sent, as the notice journal answers.
  std::set<std::string> sent_earlier;

 private:
  NoticeOutcome OutcomeOf(const std::string& kind) const {
    if (sent_earlier.contains(kind)) return NoticeOutcome::kSentEarlier;
    return not_posted.contains(kind) ? NoticeOutcome::kNotPosted : NoticeOutcome::kPosted;
  }
  static std::string KindOf(const PassContext& c) {
    if (c.BirthdayNotice) return "birthday";
    if (c.ExpiredNotice) return "expired";
    if (c.HelloNotice) return "hello";
    if (c.CallNotice) return "call";
    if (c.MessageNotice) return "message";
    if (c.UploadNotice) return "upload";
    return "none";
  }
  void Record(std::string what, const UserRecord& user, const PassContext& c) {
    int flags = c.UploadNotice + c.MessageNotice + c.CallNotice + c.HelloNotice +
                c.ExpiredNotice + c.BirthdayNotice;
    sent.push_back({std::move(what), user.SecurityLevel(), c.OldLevel, c.BirthYear, flags,
                    LogEventLines(fs_, kLog).size()});
  }
  testing::FakeFileSystem& fs_;
};

class LevelRulesTest : public ::testing::Test {
 protected:
  LevelRulesTest() {
    // The rules and the log read the snapshot in run_clock_, not the fake clock directly, so the
    // clock must be set and the snapshot taken before the log opens and stamps its start line.
    clock_.Set(2026, 3, 12, 23, 15, 0);
    run_clock_.TakeClockSnapshot();
    fs_.AddDirectory("C:\\TK");
    log_.OpenActivityLog(kLog, kLog);
    // Last run two days before today, which leaves 10 and 11 March as joining days that earn a
    // greeting.
    settings_.last_run_year = 2026;
    settings_.last_run_month = 3;
    settings_.last_run_day = 10;
    // Gives every table idle slots, so a test sees just the slots it puts in and a user at level 0
    // matches nothing by accident.
    settings_.upload_table = Table({});
    settings_.message_table = Table({});
    settings_.call_table = Table({});
    settings_.expiry_table = Table({});
  }

  // Moves the date but keeps the time at 23:15:00, which the expected log lines rely on. Setting
  // the clock without a new snapshot would leave the rules on the old date.
  void Today(uint16_t year, uint16_t month, uint16_t day) {
    clock_.Set(year, month, day, 23, 15, 0);
    run_clock_.TakeClockSnapshot();
  }
  void LastRun(uint16_t year, uint16_t month, uint16_t day) {
    settings_.last_run_year = year;
    settings_.last_run_month = month;
    settings_.last_run_day = day;
  }

  void Run(UserRecord& user) {
    rules_.RunChecks(user, context_);
  }
  UserRecord Run(const UserBuilder& builder) {
    UserRecord user = builder;
    Run(user);
    return user;
  }

  // Rule lines of the log, the start line left out.
  std::vector<std::string> RuleLines() {
    std::vector<std::string> lines = LogEventLines(fs_, kLog);
    // The constructor opened the log, so there is at least the start line to remove.
    lines.erase(lines.begin());
    return lines;
  }
  std::vector<std::string> SentKinds() {
    std::vector<std::string> kinds;
    for (const SentNotice& n : notices_.sent) kinds.push_back(n.what);
    return kinds;
  }

  // The order of these members matters: each is initialised from ones declared above it. Tests
  // change settings_ after rules_ is built and the rules follow, so settings_ has to be altered in
  // place and must outlive rules_.
  testing::FakeFileSystem fs_;
  testing::FakeClock clock_;
  RunClock run_clock_{clock_};
  ActivityLog log_{fs_, run_clock_};
  SettingsRecord settings_;
  RunTally tally_;
  PassContext context_;
  RecordingNotices notices_{fs_};
  LevelRules rules_{settings_, run_clock_, log_, tally_, notices_};
};

TEST_F(LevelRulesTest, UploadChainGivesOneNoticeOneCountAndOneLogLine) {
  settings_.check_uploads = true;
  settings_.upload_table = Table({{10, 20, 100}, {20, 30, 200}});
  // 250 Kb meets both thresholds, so the level goes from 10 through 20 to 30 in one run. The
  // notice waits for the end of the chain and shows 10 and 30, never the 20 in between.
  UserRecord user = Run(UserBuilder("JOHN DOE", 10).KilobytesUploaded(250));

  EXPECT_EQ(user.SecurityLevel(), 30);
  EXPECT_EQ(tally_.uploadRaisedCount, 1);
  // An assertion that stops the test, since the lines below index the first notice.
  ASSERT_EQ(notices_.sent.size(), 1u);
  EXPECT_EQ(notices_.sent[0].what, "upload");
  EXPECT_EQ(notices_.sent[0].level, 30);
  EXPECT_EQ(notices_.sent[0].old_level, 10);
  EXPECT_EQ(notices_.sent[0].flags_set, 1);
  EXPECT_EQ(notices_.sent[0].log_lines_before, 1u) << "the notice goes before its log line";
  EXPECT_EQ(RuleLines(), (std::vector<std::string>{
                             "> 12-Mar 23:15:00 TLKP Upgraded JOHN DOE to level 30 (250 Kb Uploaded)"}));
  EXPECT_FALSE(context_.UploadNotice);

  // The other order needs a second run for the second step.
  settings_.upload_table = Table({{20, 30, 200}, {10, 20, 100}});
  UserRecord again = UserBuilder("JOHN DOE", 10).KilobytesUploaded(250);
  // The first run skips the 20 slot at level 10 and then raises to 20. The second starts at 20,
  // finds that slot first and reaches 30.
  Run(again);
  EXPECT_EQ(again.SecurityLevel(), 20);
  Run(again);
  EXPECT_EQ(again.SecurityLevel(), 30);
  // One count per run that fires, not per slot: the chained run gave 1 and these two runs add 1
  // each.
  EXPECT_EQ(tally_.uploadRaisedCount, 3);
}

TEST_F(LevelRulesTest, MessageAndCallTablesLogTheirValues) {
  settings_.check_messages = true;
  settings_.check_calls = true;
  settings_.message_table = Table({{10, 15, 100}});
  // The message rule lifts ANN SMITH from 10 to 15 before the call table is read, so the first
  // slot matches her level and just the count of -3 holds it back. The second slot's from-level
  // reads as -25536 and fits neither user.
  settings_.call_table = Table({{15, 15, 0}, {k40000, 99, 0}});
  UserRecord user = Run(UserBuilder("ANN SMITH", 10).Messages(40000).Calls(-3));

  EXPECT_EQ(user.SecurityLevel(), 15) << "a negative call count misses threshold 0";
  EXPECT_EQ(RuleLines(), (std::vector<std::string>{
                             "> 12-Mar 23:15:00 TLKP Upgraded ANN SMITH to level 15 (40000 Msgs written)"}));

  // The message table has no slot for level 15, so the call rule alone acts. Firing counts as an
  // upgrade even with equal levels: it is tallied, announced and logged.
  UserRecord caller = Run(UserBuilder("BOB", 15).Calls(70000));
  EXPECT_EQ(caller.SecurityLevel(), 15) << "equal from and to levels keep the level";
  EXPECT_EQ(tally_.messageRaisedCount, 1);
  EXPECT_EQ(tally_.callRaisedCount, 1);
  EXPECT_EQ(RuleLines().back(), "> 12-Mar 23:15:00 TLKP Upgraded BOB to level 15 (70000 Calls)");
  EXPECT_EQ(SentKinds(), (std::vector<std::string>{"message", "call"}));
}

// The level is printed unsigned, kilobytes and calls signed, the message
// count unsigned: a field decoded with the wrong sign shows here.
TEST_F(LevelRulesTest, UpgradeLinesPrintEachNumberInItsOwnType) {
  struct Case {
    bool SettingsRecord::*check;
    LevelTable SettingsRecord::*table;
    UserBuilder user;
    const char* expected;
  };
  // Each value would print differently under the wrong sign or width: 65535 messages as -1 in a
  // signed 16-bit field, level 40000 as -25536. The threshold reads as -25536, which even -20000
  // calls meets.
  const Case cases[] = {
      {&SettingsRecord::check_uploads, &SettingsRecord::upload_table,
       UserBuilder("KB USER", 10).KilobytesUploaded(-5),
       "TLKP Upgraded KB USER to level 40000 (-5 Kb Uploaded)"},
      {&SettingsRecord::check_uploads, &SettingsRecord::upload_table,
       UserBuilder("BIG KB", 10).KilobytesUploaded(2147483647),
       "TLKP Upgraded BIG KB to level 40000 (2147483647 Kb Uploaded)"},
      {&SettingsRecord::check_messages, &SettingsRecord::message_table,
       UserBuilder("MSG USER", 10).Messages(65535),
       "TLKP Upgraded MSG USER to level 40000 (65535 Msgs written)"},
      {&SettingsRecord::check_calls, &SettingsRecord::call_table,
       UserBuilder("CALL USER", 10).Calls(-20000),
       "TLKP Upgraded CALL USER to level 40000 (-20000 Calls)"},
  };
  for (const Case& c : cases) {
    // Clears the switch and table of the case before, so that a single rule acts on each user.
    settings_ = SettingsRecord{};
    settings_.*c.check = true;
    // A threshold that reads as negative is met by any value.
    settings_.*c.table = Table({{10, 40000, k40000}});
    UserRecord user = Run(c.user);
    EXPECT_EQ(user.SecurityLevel(), 40000) << c.expected;
    EXPECT_EQ(RuleLines().back(), std::string("> 12-Mar 23:15:00 ") + c.expected);
  }
}

TEST_F(LevelRulesTest, ExpiryToZeroThenTheAllZeroUploadSlotFires) {
  Today(2026, 7, 5);
  settings_.check_expiry = true;
  settings_.check_uploads = true;
  // The slot's threshold is left out and so is 0; expiry does not look at it.
  settings_.expiry_table = Table({{10, 0}});
  // Expiry runs before uploads, so the upload table already sees level 0. With 0 Kb against
  // threshold 0 this slot fires and "raises" 0 to 0.
  settings_.upload_table[0] = {0, 0, 0};
  UserRecord user = Run(UserBuilder("JOHN DOE", 10).SubscriptionEnds("06-20-26"));

  EXPECT_EQ(user.SecurityLevel(), 0);
  EXPECT_EQ(tally_.downgradedCount, 1);
  EXPECT_EQ(tally_.uploadRaisedCount, 1);
  EXPECT_EQ(SentKinds(), (std::vector<std::string>{"expired", "upload"}));
  // OldLevel is taken again for each table: 10 before the expiry, then 0 before the upload rule.
  EXPECT_EQ(notices_.sent[0].old_level, 10);
  EXPECT_EQ(notices_.sent[1].old_level, 0);
  EXPECT_EQ(RuleLines(),
            (std::vector<std::string>{
                "> 05-Jul 23:15:00 TLKP Downgraded after expiry Sub.date: JOHN DOE",
                "> 05-Jul 23:15:00 TLKP Upgraded JOHN DOE to level 0 (0 Kb Uploaded)"}));
}

TEST_F(LevelRulesTest, ExpiryComparesWholeDatesInTheWindowAroundToday) {
  settings_.check_expiry = true;
  settings_.expiry_table = Table({{10, 5}});
  struct Case {
    const char* end;
    uint16_t year, month, day;
    bool expired;
  };
  // A subscription has expired once today reaches its end date. The two-digit year is placed
  // between 49 years back and 50 ahead: in 2026 that is 1977 to 2076, so 77 is long past while 76
  // is still to come. Blank or impossible dates do not expire, even where the year is past, as in
  // 02-30-20.
  const Case cases[] = {
      {"06-20-95", 1995, 7, 20, true},
      {"06-20-95", 1995, 7, 5, true},  // a later month, whatever the day
      {"06-20-95", 1995, 6, 20, true},  // the last day of the subscription
      {"06-20-95", 1995, 6, 19, false},
      {"06-20-95", 1994, 6, 25, false},
      {"12-31-25", 2026, 1, 1, true},
      {"01-15-27", 2026, 12, 31, false},
      {"12-31-80", 2026, 3, 12, true},   // 1980
      {"01-01-76", 2026, 3, 12, false},  // 2076, not 1976
      {"01-01-77", 2026, 3, 12, true},   // 1977
      {"        ", 2026, 3, 12, false},
      {"00-15-20", 2026, 3, 12, false},
      {"03-00-20", 2026, 3, 12, false},
      {"02-30-20", 2026, 3, 12, false},
      {"13-01-20", 2026, 3, 12, false},
  };
  for (const Case& c : cases) {
    Today(c.year, c.month, c.day);
    UserRecord user = Run(UserBuilder("JOHN DOE", 10).SubscriptionEnds(c.end));
    EXPECT_EQ(user.SecurityLevel(), c.expired ? 5 : 10)
        << c.end << " on " << c.year << "-" << c.month << "-" << c.day;
  }
  // Equals the number of cases above marked as expired; a case added there changes it.
  EXPECT_EQ(tally_.downgradedCount, 6);
}

TEST_F(LevelRulesTest, ExpiryWithoutAMatchingSlotSendsNothing) {
  settings_.check_expiry = true;
  settings_.expiry_table = Table({{20, 5}});
  UserRecord user = Run(UserBuilder("JOHN DOE", 10).SubscriptionEnds("01-01-20"));
  EXPECT_EQ(user.SecurityLevel(), 10);
  EXPECT_TRUE(notices_.sent.empty());
  EXPECT_TRUE(RuleLines().empty());
  // Shows that the expiry table was really consulted: OldLevel is set although no slot matched and
  // nothing was sent.
  EXPECT_EQ(context_.OldLevel, 10);
}

TEST_F(LevelRulesTest, NewUsersJoinedFromTheLastRunUntilYesterday) {
  settings_.check_new_users = true;
  struct Case {
    const char* joined;
    uint16_t last_year, last_month, last_day;
    uint16_t year, month, day;
    bool greeted;
  };
  const Case cases[] = {
      {"03-10-26", 2026, 3, 10, 2026, 3, 12, true},
      {"03-11-26", 2026, 3, 10, 2026, 3, 12, true},
      {"03-12-26", 2026, 3, 10, 2026, 3, 12, false},  // today
      {"03-09-26", 2026, 3, 10, 2026, 3, 12, false},  // before the last run
      {"01-31-26", 2026, 1, 31, 2026, 2, 1, true},    // the last day of a month
      {"12-31-25", 2025, 12, 30, 2026, 1, 2, true},
      {"01-01-26", 2025, 12, 30, 2026, 1, 2, true},
      {"03-11-25", 2026, 3, 10, 2026, 3, 12, false},  // a year before
      {"03-11-27", 2026, 3, 10, 2026, 3, 12, false},  // 1927
      {"02-30-26", 2026, 2, 1, 2026, 3, 12, false},   // no calendar date
      {"00-11-26", 2026, 1, 1, 2026, 3, 12, false},
      {"        ", 1900, 1, 1, 2026, 3, 12, false},
      {"02-29-24", 2024, 2, 28, 2024, 3, 1, true},
      // A last run above 32767 in its unsigned fields is after today, not
      // long before: nobody joined since.
      {"03-11-26", 40000, 1, 1, 2026, 3, 12, false},
      {"03-11-26", 2026, 65535, 1, 2026, 3, 12, false},
  };
  int greeted = 0;
  for (const Case& c : cases) {
    LastRun(c.last_year, c.last_month, c.last_day);
    Today(c.year, c.month, c.day);
    size_t before = notices_.sent.size();
    Run(UserBuilder("NEW USER", 10).FirstCall(c.joined));
    bool was_greeted = notices_.sent.size() > before;
    EXPECT_EQ(was_greeted, c.greeted) << c.joined << " on " << c.year << "-" << c.month << "-"
                                      << c.day;
    greeted += was_greeted;
  }
  EXPECT_EQ(tally_.greetedCount, greeted);
  EXPECT_EQ(RuleLines().size(), static_cast<size_t>(greeted));
  EXPECT_EQ(RuleLines().front(), "> 12-Mar 23:15:00 TLKP Said hello to NEW USER");
}

TEST_F(LevelRulesTest, BirthdaysOnlyOnANewDayAndOnTheDayOfBirth) {
  settings_.check_birthdays = true;
  struct Case {
    const char* born;
    uint16_t last_year, last_month, last_day;
    uint16_t year, month, day;
    bool congratulated;
    int16_t birth_year;
  };
  const Case cases[] = {
      {"03-12-70", 2026, 3, 10, 2026, 3, 12, true, 1970},
      {"03-12-70", 2026, 3, 12, 2026, 3, 12, false, 0},  // second run the same day
      {"02-01-70", 2026, 1, 31, 2026, 2, 1, true, 1970},  // a new month since the last run
      {"03-12-05", 2025, 3, 12, 2026, 3, 12, true, 2005},
      {"03-12-30", 2025, 3, 12, 2026, 3, 12, true, 1930},
      {"03-13-70", 2026, 3, 10, 2026, 3, 12, false, 0},
      {"04-12-70", 2026, 3, 10, 2026, 3, 12, false, 0},
      {"02-29-72", 2026, 2, 20, 2026, 2, 28, true, 1972},  // no 29 February this year
      {"02-29-72", 2024, 2, 20, 2024, 2, 28, false, 0},    // there is one
      {"02-29-72", 2024, 2, 20, 2024, 2, 29, true, 1972},
      {"02-28-72", 2026, 2, 20, 2026, 2, 28, true, 1972},
      {"02-29-73", 2026, 2, 20, 2026, 2, 28, false, 0},  // no calendar date
      {"00-12-70", 2026, 3, 10, 2026, 3, 12, false, 0},
      {"        ", 2026, 3, 10, 2026, 3, 12, false, 0},
      {"03-12-70", 2026, 3, 13, 2026, 3, 12, false, 0},  // clock before the last run
      {"03-12-70", 40000, 1, 1, 2026, 3, 12, false, 0},  // unsigned: far after today
      {"03-12-70", 2026, 65535, 1, 2026, 3, 12, false, 0},
  };
  int congratulated = 0;
  for (const Case& c : cases) {
    LastRun(c.last_year, c.last_month, c.last_day);
    Today(c.year, c.month, c.day);
    size_t before = notices_.sent.size();
    Run(UserBuilder("BIRTH DAY", 10).Born(c.born));
    bool sent = notices_.sent.size() > before;
    EXPECT_EQ(sent, c.congratulated) << c.born << " on " << c.year << "-" << c.month << "-"
                                     << c.day;
    if (sent) {
      EXPECT_EQ(notices_.sent.back().what, "birthday");
      EXPECT_EQ(notices_.sent.back().birth_year, c.birth_year) << c.born;
    }
    congratulated += sent;
  }
  EXPECT_EQ(tally_.birthdayCount, congratulated);
  EXPECT_EQ(RuleLines().front(), "> 12-Mar 23:15:00 TLKP Said Happy Birthday to BIRTH DAY");
}

TEST_F(LevelRulesTest, AllChecksOfOneUserInOrderWithNetmailAfterTheGreeting) {
  Today(2026, 3, 12);
  LastRun(2026, 3, 10);
  settings_.check_new_users = true;
  settings_.check_expiry = true;
  settings_.check_birthdays = true;
  settings_.check_uploads = true;
  settings_.check_messages = true;
  settings_.check_calls = true;
  // The tables are linked so that the final level proves the order of the checks: expiry takes 10
  // to 5, uploads 5 to 20, messages 20 to 25 and calls 25 to 30. Each value equals its threshold
  // or just meets it, and any other order would break the chain.
  settings_.expiry_table = Table({{10, 5}});
  settings_.upload_table = Table({{5, 20, 100}});
  settings_.message_table = Table({{20, 25, 1}});
  settings_.call_table = Table({{25, 30, 1}});
  UserRecord user = Run(UserBuilder("ALL IN", 10)
                            .FirstCall("03-11-26")
                            .SubscriptionEnds("03-11-26")
                            .Born("03-12-80")
                            .KilobytesUploaded(100)
                            .Messages(1)
                            .Calls(1));

  EXPECT_EQ(user.SecurityLevel(), 30);
  EXPECT_EQ(SentKinds(), (std::vector<std::string>{"hello", "netmail", "expired", "birthday",
                                                   "upload", "message", "call"}));
  // Each flag is cleared before the next check raises its own. The netmail also sees one flag,
  // since the greeting's is still up when it goes out.
  for (const SentNotice& n : notices_.sent) EXPECT_EQ(n.flags_set, 1) << n.what;
  // The netmail goes while the greeting is still being handled, before its log line.
  EXPECT_EQ(notices_.sent[1].log_lines_before, notices_.sent[0].log_lines_before);
  EXPECT_EQ(RuleLines(),
            (std::vector<std::string>{
                "> 12-Mar 23:15:00 TLKP Said hello to ALL IN",
                "> 12-Mar 23:15:00 TLKP Downgraded after expiry Sub.date: ALL IN",
                "> 12-Mar 23:15:00 TLKP Said Happy Birthday to ALL IN",
                "> 12-Mar 23:15:00 TLKP Upgraded ALL IN to level 20 (100 Kb Uploaded)",
                "> 12-Mar 23:15:00 TLKP Upgraded ALL IN to level 25 (1 Msgs written)",
                "> 12-Mar 23:15:00 TLKP Upgraded ALL IN to level 30 (1 Calls)"}));
  EXPECT_FALSE(context_.HelloNotice || context_.ExpiredNotice || context_.BirthdayNotice ||
               context_.UploadNotice || context_.MessageNotice || context_.CallNotice);
  EXPECT_EQ(tally_.greetedCount, 1);
  EXPECT_EQ(tally_.downgradedCount, 1);
  EXPECT_EQ(tally_.birthdayCount, 1);
  EXPECT_EQ(tally_.uploadRaisedCount, 1);
  EXPECT_EQ(tally_.messageRaisedCount, 1);
  EXPECT_EQ(tally_.callRaisedCount, 1);
}

TEST_F(LevelRulesTest, ANoticeNotPostedIsCountedAndNeverLoggedAsSent) {
  struct Case {
    const char* not_posted;
    std::vector<std::string> lines;
    int32_t not_posted_count;
  };
  const std::string hello = "> 12-Mar 23:15:00 TLKP Said hello to ALL IN";
  const std::string expired = "> 12-Mar 23:15:00 TLKP Downgraded after expiry Sub.date: ALL IN";
  const std::string birthday = "> 12-Mar 23:15:00 TLKP Said Happy Birthday to ALL IN";
  const std::string upload = "> 12-Mar 23:15:00 TLKP Upgraded ALL IN to level 20 (100 Kb Uploaded)";
  // A user every rule fires for: new, expired, born today and uploading.
  auto all_in = [] {
    return UserRecord(UserBuilder("ALL IN", 10)
                          .FirstCall("03-11-26")
                          .SubscriptionEnds("03-11-26")
                          .Born("03-12-80")
                          .KilobytesUploaded(100));
  };
  // The greeting and birthday lines report the message alone; a level
  // change took place whether or not its notice went out, so it is logged.
  const Case cases[] = {
      {"hello", {expired, birthday, upload}, 1},
      {"netmail", {hello, expired, birthday, upload}, 1},
      {"birthday", {hello, expired, upload}, 1},
      {"expired", {hello, expired, birthday, upload}, 1},
      {"upload", {hello, expired, birthday, upload}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.not_posted);
    RunTally tally;
    PassContext context;
    RecordingNotices notices{fs_};
    notices.not_posted = {c.not_posted};
    LevelRules rules{settings_, run_clock_, log_, tally, notices};
    size_t lines_before = LogEventLines(fs_, kLog).size();
    settings_.check_new_users = settings_.check_expiry = settings_.check_birthdays = true;
    settings_.check_uploads = true;
    settings_.expiry_table = Table({{10, 5}});
    settings_.upload_table = Table({{5, 20, 100}});
    UserRecord user = all_in();
    rules.RunChecks(user, context);

    std::vector<std::string> lines = LogEventLines(fs_, kLog);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(tally.notPostedCount, c.not_posted_count);
    // The counts stay what the rules did.
    EXPECT_EQ(tally.greetedCount, 1);
    EXPECT_EQ(tally.downgradedCount, 1);
    EXPECT_EQ(tally.birthdayCount, 1);
    EXPECT_EQ(tally.uploadRaisedCount, 1);
    EXPECT_EQ(user.SecurityLevel(), 20);
  }

  // Every notice of a user lost: each counts once.
  RunTally tally;
  PassContext context;
  RecordingNotices notices{fs_};
  notices.not_posted = {"hello", "netmail", "expired", "birthday", "upload"};
  LevelRules rules{settings_, run_clock_, log_, tally, notices};
  UserRecord user = all_in();
  rules.RunChecks(user, context);
  EXPECT_EQ(tally.notPostedCount, 5);
}

// A rerun after a stopped run: what that run sent is its own, so a greeting
// or birthday wish is neither logged nor counted again, while a level
// change, stored by this run, still is.
TEST_F(LevelRulesTest, ANoticeAnEarlierRunSentIsNotThisRunsToLogOrCount) {
  struct Case {
    std::set<std::string> sent_earlier;
    std::vector<std::string> lines;
    int32_t greeted, downgraded, birthdays, uploads;
  };
  const std::string hello = "> 12-Mar 23:15:00 TLKP Said hello to ALL IN";
  const std::string expired = "> 12-Mar 23:15:00 TLKP Downgraded after expiry Sub.date: ALL IN";
  const std::string birthday = "> 12-Mar 23:15:00 TLKP Said Happy Birthday to ALL IN";
  const std::string upload = "> 12-Mar 23:15:00 TLKP Upgraded ALL IN to level 20 (100 Kb Uploaded)";
  const Case cases[] = {
      {{"hello"}, {expired, birthday, upload}, 0, 1, 1, 1},
      {{"hello", "netmail"}, {expired, birthday, upload}, 0, 1, 1, 1},
      {{"netmail"}, {hello, expired, birthday, upload}, 1, 1, 1, 1},
      {{"birthday"}, {hello, expired, upload}, 1, 1, 0, 1},
      {{"expired", "upload"}, {hello, expired, birthday, upload}, 1, 1, 1, 1},
  };
  settings_.check_new_users = settings_.check_expiry = settings_.check_birthdays = true;
  settings_.check_uploads = true;
  settings_.expiry_table = Table({{10, 5}});
  settings_.upload_table = Table({{5, 20, 100}});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sent_earlier));
    RunTally tally;
    PassContext context;
    RecordingNotices notices{fs_};
    notices.sent_earlier = c.sent_earlier;
    LevelRules rules{settings_, run_clock_, log_, tally, notices};
    size_t lines_before = LogEventLines(fs_, kLog).size();
    UserRecord user(UserBuilder("ALL IN", 10)
                        .FirstCall("03-11-26")
                        .SubscriptionEnds("03-11-26")
                        .Born("03-12-80")
                        .KilobytesUploaded(100));
    rules.RunChecks(user, context);

    std::vector<std::string> lines = LogEventLines(fs_, kLog);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(tally.greetedCount, c.greeted);
    EXPECT_EQ(tally.downgradedCount, c.downgraded);
    EXPECT_EQ(tally.birthdayCount, c.birthdays);
    EXPECT_EQ(tally.uploadRaisedCount, c.uploads);
    EXPECT_EQ(tally.notPostedCount, 0);
    EXPECT_EQ(user.SecurityLevel(), 20);
  }
}

TEST_F(LevelRulesTest, GreetingAndBirthdayShowThisUsersLevelNotAnEarlierOne) {
  Today(2026, 3, 12);
  LastRun(2026, 3, 10);
  settings_.check_new_users = true;
  settings_.check_birthdays = true;
  settings_.check_uploads = true;
  settings_.upload_table = Table({{10, 20, 0}});
  Run(UserBuilder("FIRST ONE", 10).KilobytesUploaded(5));  // leaves OldLevel 10
  // Level 77 has no slot in the upload table, and the greeting comes before that table is read
  // anyway. Without a fresh OldLevel at the start of the user, the greeting would show the 10 left
  // by the first one.
  Run(UserBuilder("SECOND ONE", 77).FirstCall("03-11-26").Born("03-12-99"));

  EXPECT_EQ(SentKinds(), (std::vector<std::string>{"upload", "hello", "netmail", "birthday"}));
  EXPECT_EQ(notices_.sent[1].old_level, 77);
  EXPECT_EQ(notices_.sent[1].birth_year, 0) << "the birthday check has not run yet";
  EXPECT_EQ(notices_.sent[2].old_level, 77);
  EXPECT_EQ(notices_.sent[3].old_level, 77);
  EXPECT_EQ(notices_.sent[3].birth_year, 1999);
}

TEST_F(LevelRulesTest, EachLogLineTakesAFreshSnapshotAndLaterChecksSeeTheNewDate) {
  Today(2026, 3, 11);
  LastRun(2026, 3, 10);
  // Replaces the 23:15:00 that Today() set with the last second of the day; the snapshot has to be
  // taken again for the rules to see it.
  clock_.Set(2026, 3, 11, 23, 59, 59);
  run_clock_.TakeClockSnapshot();
  settings_.check_new_users = true;
  settings_.check_birthdays = true;
  // Midnight passes while the greeting is posted.
  notices_.during_notice = [this] {
    // Moves the clock without taking a snapshot. The greeting's log line takes it, and through
    // that the birthday check sees 12 March; on 11 March it would have found no birthday.
    clock_.Set(2026, 3, 12, 0, 0, 3);
    // Keeps the birthday notice from setting the clock again. It must stay the last statement,
    // because clearing the function destroys the lambda that is running.
    notices_.during_notice = nullptr;
  };
  Run(UserBuilder("NIGHT OWL", 10).FirstCall("03-10-26").Born("03-12-90"));

  EXPECT_EQ(RuleLines(), (std::vector<std::string>{
                             "> 12-Mar 00:00:03 TLKP Said hello to NIGHT OWL",
                             "> 12-Mar 00:00:03 TLKP Said Happy Birthday to NIGHT OWL"}));
}

TEST_F(LevelRulesTest, ChecksWhoseSwitchIsOffDoNothing) {
  settings_.upload_table = Table({{10, 20, 0}});
  settings_.expiry_table = Table({{10, 5}});
  // This user would trigger greeting, birthday, expiry and upload with the fixture's dates and
  // these tables, so silence can come just from the switches, which are off by default.
  UserRecord user = Run(UserBuilder("JOHN DOE", 10)
                            .FirstCall("03-11-26")
                            .Born("03-12-70")
                            .SubscriptionEnds("01-01-20")
                            .KilobytesUploaded(500));
  EXPECT_EQ(user.SecurityLevel(), 10);
  EXPECT_TRUE(notices_.sent.empty());
  EXPECT_TRUE(RuleLines().empty());
}

}  // namespace
}  // namespace tk
