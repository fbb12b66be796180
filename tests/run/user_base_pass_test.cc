#include "run/user_base_pass.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/process_exit.h"
#include "run/user_base_commit.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "support/recording_console_device.h"
#include "tools/bbs_fixture.h"
#include "users/user_fixture.h"

namespace tk {
namespace {

using fixture::UserFixture;
using platform::DosError;
using testing::LogEventLines;

constexpr char kDir[] = "C:\\RA\\MSG";
// The pass writes some of these names in lower case, as its messages show. The fake disk finds a
// file whatever the case of its name, so the tests can use one spelling.
constexpr char kUsers[] = "C:\\RA\\MSG\\USERS.BBS";
constexpr char kTemp[] = "C:\\RA\\MSG\\USERS.TLK";
constexpr char kIdx[] = "C:\\RA\\MSG\\USERSIDX.BBS";
constexpr char kLastRead[] = "C:\\RA\\MSG\\LASTREAD.BBS";
constexpr char kLog[] = "C:\\LOG\\TALLY.LOG";

// Records every record the checks see and raises the level of the users
// named in `raise`, as a rule that fires would.
class FakeChecks : public UserChecks {
 public:
  struct Seen {
    std::string name;
    uint8_t language;
  };
  std::vector<Seen> seen;
  std::map<std::string, uint16_t> raise;

  void RunChecks(UserRecord& user, PassContext& context) override {
    seen.push_back({user.Name(), context.TemplateLanguage});
    if (auto it = raise.find(user.Name()); it != raise.end()) user.SetSecurityLevel(it->second);
  }
};

std::vector<std::string> SeenNames(const FakeChecks& checks) {
  std::vector<std::string> names;
  for (const auto& seen : checks.seen) names.push_back(seen.name);
  return names;
}

// Fields not set here keep the defaults of UserFixture.
UserFixture User(std::string name, uint16_t level, bool deleted = false) {
  UserFixture user;
  user.name = std::move(name);
  user.level = level;
  user.deleted = deleted;
  return user;
}

class UserBasePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetProcessStateForTesting();
    // The directory without its drive: the pass puts the drive of RA in front.
    setup.config.MessageBaseDir = "\\RA\\MSG";
    setup.drive_prefix = "C:";
    fs.AddDirectory(kDir);
    fs.AddDirectory("C:\\LOG");
    fake_clock.Set(1996, 2, 3, 9, 5, 7);
    log.OpenActivityLog(kLog, kLog);
    // Later lines that take no fresh snapshot keep the start line's time.
    fake_clock.Set(1996, 2, 3, 23, 59, 58);
  }
  void TearDown() override { platform::ResetProcessStateForTesting(); }

  void AddUsers(const std::vector<UserFixture>& list) {
    users = list;
    fs.AddFile(kUsers, fixture::BuildUsersBbs(users));
  }
  PassEnd Run() {
    return RunUserBasePass({fs, screen.console, log, clock, setup, settings, tally, context, checks});
  }
  std::vector<std::string> Events() { return LogEventLines(fs, kLog); }

  testing::FakeFileSystem fs;
  testing::FakeClock fake_clock;
  // Members are built in the order they are declared: the clock needs fake_clock, and the log
  // needs fs and the clock. Moving one of them up would hand over an object that doesn't exist
  // yet.
  RunClock clock{fake_clock};
  ActivityLog log{fs, clock};
  testing::TestConsole screen;
  BbsSetup setup;
  SettingsRecord settings;
  RunTally tally;
  PassContext context;
  FakeChecks checks;
  std::vector<UserFixture> users;
};

TEST_F(UserBasePassTest, PurgesDeletedCopiesLevelZeroAndChecksTheRestByteForByte) {
  settings.purge_deleted_users = true;
  // Covers each mix of deleted or not with level zero or not. Kit Moss is both deleted and at
  // level 0 and is still purged, so the purge is decided before the level.
  AddUsers({User("Ada Quill", 10), User("Bram Oakes", 10, true), User("Gus Pike", 0),
            User("Kit Moss", 0, true), User("Lea Brook", 30)});
  checks.raise = {{"Lea Brook", 40}};

  EXPECT_EQ(Run(), PassEnd::kReplaced);

  // The pair {4, 40} counts positions in the old file: Lea Brook is record 4 there, though only
  // the third survivor.
  EXPECT_EQ(fs.Contents(kUsers),
            fixture::BuildExpectedUsersBbs(users, {true, false, true, false, true}, {{4, 40}}));
  EXPECT_FALSE(fs.Exists(kTemp));
  EXPECT_EQ(SeenNames(checks), (std::vector<std::string>{"Ada Quill", "Lea Brook"}));
  // Counts every record read, including the purged ones and the one at level 0, although the
  // checks saw only two.
  EXPECT_EQ(tally.checkedCount, 5);
  EXPECT_EQ(tally.deletedCount, 2);
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "> 03-Feb 09:05:07 TLKP Quorvane Tallykeeper started",
                          "> 03-Feb 09:05:07 TLKP Deleted Bram Oakes",
                          "> 03-Feb 09:05:07 TLKP Deleted Kit Moss",
                      }));
  // The old user base is replaced in one step, never deleted first.
  for (const std::string& line : fs.journal()) EXPECT_NE(line, std::string("delete ") + kUsers);
  EXPECT_EQ(fs.open_files(), 1);  // the log
}

TEST_F(UserBasePassTest, WithThePurgeOffDeletedRecordsAreCheckedAndKept) {
  settings.purge_deleted_users = false;
  // Gus shows that level 0 keeps a record from the checks with the purge off too, while Ada,
  // deleted but at level 10, is checked and raised.
  AddUsers({User("Ada Quill", 10, true), User("Gus Pike", 0, true), User("Lea Brook", 30)});
  checks.raise = {{"Ada Quill", 20}};

  EXPECT_EQ(Run(), PassEnd::kReplaced);

  // An empty list of flags means that all records are kept.
  EXPECT_EQ(fs.Contents(kUsers), fixture::BuildExpectedUsersBbs(users, {}, {{0, 20}}));
  EXPECT_EQ(SeenNames(checks), (std::vector<std::string>{"Ada Quill", "Lea Brook"}));
  EXPECT_EQ(tally.checkedCount, 3);
  EXPECT_EQ(tally.deletedCount, 0);
}

TEST_F(UserBasePassTest, ManyRecordsCrossTheBufferBoundariesInOrder) {
  settings.purge_deleted_users = true;
  std::vector<UserFixture> many;
  std::vector<bool> keep;
  for (int i = 0; i < 300; ++i) {
    // Levels run through 0, 10, 20, 30 and 40. Records 3, 10, 17 and so on up to 297 are deleted,
    // which makes (297 - 3) / 7 + 1 = 43 of them, the count expected below.
    many.push_back(User("User " + std::to_string(i), static_cast<uint16_t>(i % 5 * 10), i % 7 == 3));
    keep.push_back(i % 7 != 3);
  }
  AddUsers(many);

  EXPECT_EQ(Run(), PassEnd::kReplaced);

  EXPECT_EQ(fs.Contents(kUsers), fixture::BuildExpectedUsersBbs(users, keep));
  EXPECT_EQ(tally.checkedCount, 300);
  EXPECT_EQ(tally.deletedCount, 43);
}

TEST_F(UserBasePassTest, TemplateLanguageComesFromEachRecord) {
  struct Case {
    std::string name;
    uint8_t language;
    uint8_t template_language;
  };
  const std::vector<Case> cases = {
      {"John Doe", 2, 2},     {"Juno", 0, 1},           {"Ann Marie Sun", 12, 12},
      {" Leading", 1, 1},     {"Two  Blanks", 255, 255},
  };
  std::vector<UserFixture> list;
  for (const Case& c : cases) {
    UserFixture user = User(c.name, 10);
    user.language = c.language;
    list.push_back(user);
  }
  AddUsers(list);

  Run();

  ASSERT_EQ(checks.seen.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(checks.seen[i].language, cases[i].template_language);
  }
}

TEST_F(UserBasePassTest, AnEmptyUserBaseGivesAnEmptyUserBase) {
  // No records still means a full pass: an empty temp file is made and replaces the old one, so
  // USERS.BBS exists afterwards.
  AddUsers({});
  EXPECT_EQ(Run(), PassEnd::kReplaced);
  EXPECT_TRUE(fs.Exists(kUsers));
  EXPECT_EQ(fs.Contents(kUsers), "");
  EXPECT_FALSE(fs.Exists(kTemp));
  EXPECT_EQ(tally.checkedCount, 0);
}

TEST_F(UserBasePassTest, TheUserBaseKeepsItsNameOnTheDisk) {
  // Stored in mixed case, which neither the pass nor kUsers uses. The replace has to keep the
  // spelling of the file already there.
  fs.AddFile("C:\\RA\\MSG\\Users.Bbs", fixture::BuildUsersBbs({User("Ada Quill", 10)}));
  EXPECT_EQ(Run(), PassEnd::kReplaced);
  EXPECT_EQ(fs.StoredName(kUsers), "Users.Bbs");
}

TEST_F(UserBasePassTest, AMissingUserBaseShowsItsScreenWaitsForAKeyAndCreatesNothing) {
  EXPECT_EQ(Run(), PassEnd::kUserBaseMissing);

  const platform::ScreenModel& s = screen.screen();
  EXPECT_EQ(s.RowText(2), " ■ Quorvane Tallykeeper v1.05");
  EXPECT_EQ(s.RowText(6), "");
  EXPECT_EQ(s.RowText(7), "Could not access usersbase!!!, (Doesn't exist)");
  EXPECT_EQ(s.RowText(8), "");
  EXPECT_EQ(s.RowText(9), "Press any key to continue");
  EXPECT_EQ(s.row(), 11);
  EXPECT_EQ(screen.device.keys_read, 1);
  EXPECT_FALSE(fs.Exists(kTemp));
  EXPECT_EQ(Events().back(),
            "! 03-Feb 09:05:07 TLKP !! Could not find UsersBase!!!! (C:\\RA\\MSG\\users.bbs -> "
            "/fake/C/RA/MSG/USERS.BBS: DOS error 2, file not found)");
}

// The row is where the cursor stood before the pass: that row stays blank, the message goes on the
// next one, and the cursor ends three rows down. From row 17 this gives the message on 18 and the
// cursor on 20.
void ExpectDiskFullScreenAndBeeps(const testing::TestConsole& screen, int row) {
  EXPECT_EQ(screen.screen().RowText(row), "");
  EXPECT_EQ(screen.screen().RowText(row + 1), "Error, the disk is full, aborting operation!");
  std::vector<std::string> beeps;
  for (int i = 0; i < 15; ++i) {
    beeps.push_back("220Hz/200ms");
    beeps.push_back("pause 100ms");
  }
  // Compares the whole list, so the 15 tones and pauses must be the only events of the device.
  EXPECT_EQ(screen.device.events, beeps);
  EXPECT_EQ(screen.screen().row(), row + 3);
}

TEST_F(UserBasePassTest, AWriteThatFailsPartWayTakesTheDiskFullPathAndKeepsTheUserBase) {
  AddUsers({User("Ada Quill", 10), User("Lea Brook", 30)});
  checks.raise = {{"Lea Brook", 40}};
  const std::string before = fs.Contents(kUsers);
  screen.console.GotoXY(1, 17);
  // Short, as a full disk makes it (a refused write is a run-time error).
  fs.ShortenNextWrite(std::string("write ") + kTemp, 100);

  EXPECT_EQ(Run(), PassEnd::kDiskFull);

  EXPECT_EQ(fs.Contents(kUsers), before);
  EXPECT_FALSE(fs.Exists(kTemp));
  // The records were checked (and their notices sent) before the write failed.
  EXPECT_EQ(checks.seen.size(), 2u);
  // A failure that stops the work on the user base has the "! " marker.
  EXPECT_TRUE(Events().back().starts_with(
      "! 03-Feb 09:05:07 TLKP Could not write temp file, disk full!! (C:\\RA\\MSG\\users.tlk -> "))
      << Events().back();
  ExpectDiskFullScreenAndBeeps(screen, 17);
}

// A full disk that meets the note of a new file in the run's list of
// temporaries, or the commit record after every new file is written, ends
// the pass as a full disk does at a new file: the old files stand, no new
// file, note or record is left, and the screen, the log and standard error
// name the file that could not be written. The messages sent stay in the
// journal, which the next run reads.
TEST_F(UserBasePassTest, AFullDiskAtANoteOrTheCommitRecordTakesTheDiskFullEnd) {
  constexpr char kList[] = "C:\\RA\\MSG\\TALLYKPR.LCK";
  constexpr char kJournal[] = "C:\\RA\\MSG\\TALLYKPR.JNL";
  const std::string list_where = "C:\\RA\\MSG\\TALLYKPR.LCK -> /fake/C/RA/MSG/TALLYKPR.LCK";
  struct Case {
    std::string file;         ///< the file whose write comes up short
    int short_write_number;   ///< which of its writes (1: the first)
    std::string where;        ///< how the lines name it
    std::string what;
  };
  const Case cases[] = {
      {kList, 1, list_where, "the list of temporary files"},
      // The note of the first side file, after users.tlk's.
      {kList, 2, list_where, "the list of temporary files"},
      {"C:\\RA\\MSG\\TALLYKPR.CMT", 1, "C:\\RA\\MSG\\tallykpr.cmt -> /fake/C/RA/MSG/TALLYKPR.CMT",
       "the commit record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " #" + std::to_string(c.short_write_number));
    platform::ResetProcessStateForTesting();
    testing::TestConsole shown;
    settings.purge_deleted_users = true;
    AddUsers({User("Ada Quill", 10), User("Bram Oakes", 10, true)});
    fs.AddFile(kIdx, fixture::BuildUsersIdxBbs(users));
    fs.AddFile(kList, "");
    fs.AddFile(kJournal, "sent tonight");
    const std::string users_before = fs.Contents(kUsers);
    const std::string idx_before = fs.Contents(kIdx);
    auto list = std::move(fs.Open(kList, platform::OpenAccess::kReadWrite).value);
    platform::TemporaryFiles temporaries(fs, list.get());
    int writes = 0;
    fs.ObserveWrites([&](const std::string& key, uint64_t, std::span<const uint8_t>) {
      if (key == c.file && ++writes == c.short_write_number)
        fs.ShortenNextWrite("write " + c.file, 3);
    });
    std::vector<std::string> diagnostics;
    platform::CaptureDiagnosticsForTesting(&diagnostics);
    shown.console.GotoXY(1, 17);

    EXPECT_EQ(RunUserBasePass({fs, shown.console, log, clock, setup, settings, tally, context,
                               checks, &temporaries}),
              PassEnd::kDiskFull);
    platform::CaptureDiagnosticsForTesting(nullptr);
    fs.ObserveWrites(nullptr);

    EXPECT_EQ(fs.List(kDir), (std::vector<std::string>{"TALLYKPR.JNL", "TALLYKPR.LCK",
                                                       "USERS.BBS", "USERSIDX.BBS"}));
    EXPECT_EQ(fs.Contents(kUsers), users_before);
    EXPECT_EQ(fs.Contents(kIdx), idx_before);
    EXPECT_EQ(fs.Contents(kJournal), "sent tonight");
    // The run's way out leaves nothing noted for the next run to look for.
    temporaries.RemoveAll();
    EXPECT_EQ(fs.Contents(kList), "");
    EXPECT_EQ(settings.last_run_day, 0);
    // The commit takes a fresh snapshot of the clock, so the stamp is
    // left out.
    const std::string last = Events().back();
    EXPECT_TRUE(last.starts_with("! 03-Feb ")) << last;
    EXPECT_TRUE(last.substr(18).starts_with("TLKP Could not write temp file, disk full!! (" +
                                            c.where + ", "))
        << last;
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_TRUE(diagnostics[0].starts_with("disk full: " + c.what + " " + c.where +
                                           " could not be written ("))
        << diagnostics[0];
    EXPECT_TRUE(diagnostics[0].ends_with("; USERS.BBS and config.tlk left as they were"))
        << diagnostics[0];
    ExpectDiskFullScreenAndBeeps(shown, 17);
  }
}

TEST_F(UserBasePassTest, TooLittleFreeSpaceStopsBeforeTheFirstRecord) {
  settings.purge_deleted_users = true;
  AddUsers({User("Ada Quill", 10), User("Bram Oakes", 10, true), User("Lea Brook", 30)});
  fs.AddFile(kIdx, fixture::BuildUsersIdxBbs(users));
  const std::string before = fs.Contents(kUsers);
  const std::string idx_before = fs.Contents(kIdx);
  // Room for the new USERS.BBS, not for the new index beside it.
  fs.SetFreeBytes(before.size() + idx_before.size() - 1);
  screen.console.GotoXY(1, 17);

  EXPECT_EQ(Run(), PassEnd::kDiskFull);

  EXPECT_TRUE(checks.seen.empty());
  EXPECT_EQ(tally.checkedCount, 0);
  EXPECT_EQ(fs.Contents(kUsers), before);
  EXPECT_EQ(fs.Contents(kIdx), idx_before);
  EXPECT_FALSE(fs.Exists(kTemp));
  EXPECT_FALSE(fs.Exists("C:\\RA\\MSG\\USERSIDX.TLK"));
  ExpectDiskFullScreenAndBeeps(screen, 17);
}

TEST_F(UserBasePassTest, ExactlyEnoughFreeSpaceIsEnough) {
  AddUsers({User("Ada Quill", 10), User("Lea Brook", 30)});
  fs.SetFreeBytes(fs.Contents(kUsers).size() + kCommitSpace);
  EXPECT_EQ(Run(), PassEnd::kReplaced);
}

struct ParallelCase {
  const char* what;
  bool purge;
  // One entry for each user, so its length is also the number of users.
  std::vector<bool> deleted;
  size_t idx_records;  // records in USERSIDX.BBS
  bool idx_rewritten;
  bool last_read_rewritten;
  bool mismatch_logged;
};

// Lets gtest name the case in a failure message by its text instead of its raw bytes.
void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.what; }

class ParallelFilesTest : public UserBasePassTest,
                          public ::testing::WithParamInterface<ParallelCase> {};

// The survivors' records of a parallel file, in order.
std::string Survivors(const std::string& bytes, size_t record_size, const std::vector<bool>& deleted) {
  std::string kept;
  for (size_t i = 0; i < deleted.size(); ++i)
    if (!deleted[i]) kept += bytes.substr(i * record_size, record_size);
  return kept;
}

// Nothing changed and nobody purged: USERS.BBS and its side files are not
// written, let alone replaced, and no commit record is needed for the
// date alone. A journal (messages went out without a record changing)
// takes the usual commit, so that it goes with the user base.
TEST_F(UserBasePassTest, AQuietNightLeavesTheUserBaseAloneAndStoresTheDate) {
  for (bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "with a journal" : "quiet");
    settings.purge_deleted_users = true;
    settings.last_run_year = 1996;
    settings.last_run_month = 1;
    settings.last_run_day = 1;
    AddUsers({User("Ada Quill", 10), User("Gus Pike", 0), User("Lea Brook", 30)});
    fs.AddFile(kIdx, fixture::BuildUsersIdxBbs(users));
    fs.AddFile(kLastRead, fixture::BuildLastReadBbs(users.size()));
    if (journal) fs.AddFile(std::string(kDir) + std::string(kNoticeJournalName), "");
    const std::string before = fs.Contents(kUsers);
    fs.ClearJournal();

    EXPECT_EQ(Run(), PassEnd::kReplaced);

    EXPECT_EQ(fs.Contents(kUsers), before);
    EXPECT_FALSE(fs.Exists(kTemp));
    EXPECT_EQ(tally.checkedCount, 3);
    EXPECT_EQ(settings.last_run_day, 3);
    std::vector<std::string> touched;
    for (const std::string& line : fs.journal()) {
      if (line.starts_with("write C:\\RA\\MSG\\") || line.starts_with("replace C:\\RA\\MSG\\") ||
          line.starts_with("create C:\\RA\\MSG\\TALLYKPR"))
        touched.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
    }
    if (journal) {
      EXPECT_NE(std::find(touched.begin(), touched.end(), "replace C:\\RA\\MSG\\USERS.TLK"),
                touched.end())
          << ::testing::PrintToString(touched);
    } else {
      EXPECT_EQ(touched, std::vector<std::string>{}) << ::testing::PrintToString(fs.journal());
    }
    fs.Delete(std::string(kDir) + std::string(kNoticeJournalName));
    tally = {};
  }
}

// The first change comes late: the records before it, more than one
// buffer of them, are copied into the new files as they were.
TEST_F(UserBasePassTest, RecordsBeforeTheFirstChangeAreCopiedAsTheyWere) {
  settings.purge_deleted_users = true;
  std::vector<UserFixture> list;
  for (int i = 0; i < 150; ++i) list.push_back(User("User " + std::to_string(i), 10, i == 140));
  AddUsers(list);
  const std::string last_read = fixture::BuildLastReadBbs(list.size());
  fs.AddFile(kLastRead, last_read);
  checks.raise = {{"User 100", 20}};

  EXPECT_EQ(Run(), PassEnd::kReplaced);

  std::vector<bool> kept(list.size(), true);
  kept[140] = false;
  std::vector<bool> gone(list.size(), false);
  gone[140] = true;
  EXPECT_EQ(fs.Contents(kUsers), fixture::BuildExpectedUsersBbs(users, kept, {{100, 20}}));
  EXPECT_EQ(fs.Contents(kLastRead), Survivors(last_read, 400, gone));
}

TEST_P(ParallelFilesTest, TheIndexAndLastReadPointersStayWithTheirUsers) {
  const ParallelCase& c = GetParam();
  settings.purge_deleted_users = c.purge;
  std::vector<UserFixture> list;
  for (size_t i = 0; i < c.deleted.size(); ++i)
    list.push_back(User("User " + std::to_string(i), 10, c.deleted[i]));
  AddUsers(list);
  // Takes the first idx_records users and fills up with "Extra" when the index is to be longer
  // than the user base: 3 users and 4 index records give one extra.
  std::vector<UserFixture> idx_users(list.begin(), list.begin() + static_cast<long>(std::min(c.idx_records, list.size())));
  while (idx_users.size() < c.idx_records) idx_users.push_back(User("Extra", 10));
  const std::string idx = fixture::BuildUsersIdxBbs(idx_users);
  // Always one record per user, so only the index can fail to match.
  const std::string last_read = fixture::BuildLastReadBbs(list.size());
  fs.AddFile(kIdx, idx);
  fs.AddFile(kLastRead, last_read);

  EXPECT_EQ(Run(), PassEnd::kReplaced);

  // With the purge off nobody is gone, whatever the deleted flags say.
  std::vector<bool> gone = c.purge ? c.deleted : std::vector<bool>(c.deleted.size(), false);
  // An index record has 8 bytes and a last-read record 400. A file that is not rewritten must
  // equal its old bytes in full.
  EXPECT_EQ(fs.Contents(kIdx), c.idx_rewritten ? Survivors(idx, 8, gone) : idx);
  EXPECT_EQ(fs.Contents(kLastRead), c.last_read_rewritten ? Survivors(last_read, 400, gone)
                                                          : last_read);
  EXPECT_FALSE(fs.Exists("C:\\RA\\MSG\\USERSIDX.TLK"));
  EXPECT_FALSE(fs.Exists("C:\\RA\\MSG\\LASTREAD.TLK"));
  // The time is 23:59:58, not that of the start line, so this line takes a fresh snapshot of the
  // clock.
  const std::string mismatch =
      "! 03-Feb 23:59:58 TLKP C:\\RA\\MSG\\usersidx.bbs does not match the user base, left "
      "unchanged";
  std::vector<std::string> events = Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), mismatch), c.mismatch_logged ? 1 : 0);
}

// Each parallel file is judged by itself: in the second case the index is left alone while the
// last-read file still loses its record. A mismatch is logged only when records were purged, for
// only then does the index fall out of step.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelFilesTest,
    ::testing::Values(
        ParallelCase{"matching files lose the purged records", true,
                     {false, true, false, true, false}, 5, true, true, false},
        ParallelCase{"an index of another size is left and named", true,
                     {false, true, false}, 4, false, true, true},
        ParallelCase{"nothing purged, nothing changes", true, {false, false}, 2, false, false,
                     false},
        ParallelCase{"nothing purged, a mismatch is not worth a line", true, {false, false}, 3,
                     false, false, false},
        ParallelCase{"purge off", false, {true, false}, 2, false, false, false}),
    [](const ::testing::TestParamInfo<ParallelCase>& info) {
      // Test names in gtest may hold only letters, digits and underscores, so the text in `what`
      // can't serve as one.
      return "Case" + std::to_string(info.index);
    });

// A side file that is there but cannot be opened now (too many open files,
// an I/O error, no access) would be left with records of purged users in
// it: nobody is purged that night, and deleted users get no notices either.
TEST_F(UserBasePassTest, AParallelFileThatCannotBeOpenedKeepsEveryRecordTonightAndSaysWhy) {
  for (DosError error : {DosError::kTooManyOpenFiles, DosError::kAccessDenied,
                         DosError::kGeneralFailure}) {
    SCOPED_TRACE(platform::DosErrorNumber(error));
    settings.purge_deleted_users = true;
    AddUsers({User("Ada Quill", 10), User("Bram Oakes", 10, true), User("Cy Dale", 10)});
    const std::string users_before = fs.Contents(kUsers);
    const std::string idx = fixture::BuildUsersIdxBbs(users);
    const std::string last_read = fixture::BuildLastReadBbs(3);
    fs.AddFile(kIdx, idx);
    fs.AddFile(kLastRead, last_read);
    fs.FailNext(std::string("open ") + kLastRead, error);
    checks.seen.clear();
    tally = RunTally{};

    EXPECT_EQ(Run(), PassEnd::kReplaced);

    EXPECT_EQ(fs.Contents(kUsers), users_before);
    EXPECT_EQ(fs.Contents(kIdx), idx);
    EXPECT_EQ(fs.Contents(kLastRead), last_read);
    EXPECT_FALSE(fs.Exists("C:\\RA\\MSG\\USERSIDX.TLK"));
    EXPECT_EQ(SeenNames(checks), (std::vector<std::string>{"Ada Quill", "Cy Dale"}));
    EXPECT_EQ(tally.deletedCount, 0);
    std::vector<std::string> events = Events();
    const std::string expected = "TLKP C:\\RA\\MSG\\lastread.bbs cannot be read (DOS error " +
                                 std::to_string(platform::DosErrorNumber(error)) +
                                 "), no user purged tonight";
    EXPECT_TRUE(events.back().starts_with("! ") && events.back().ends_with(expected))
        << ::testing::PrintToString(events);
  }
}

// The user files and config.tlk change as one unit: every new file on the
// disk first, then the commit record, then the renames, then the record
// goes. A run cut off anywhere after the record finishes the same steps.
TEST_F(UserBasePassTest, TheUserFilesAndTheSettingsAreReplacedAsOneUnit) {
  settings.purge_deleted_users = true;
  AddUsers({User("Ada Quill", 10), User("Bram Oakes", 10, true)});
  fs.AddFile(kIdx, fixture::BuildUsersIdxBbs(users));
  fs.AddFile(kLastRead, fixture::BuildLastReadBbs(2));
  fs.ClearJournal();

  EXPECT_EQ(Run(), PassEnd::kReplaced);

  std::vector<std::string> steps;
  for (const std::string& line : fs.journal())
    if (line.starts_with("replace ") || line.starts_with("sync") ||
        line.starts_with("create ") || line.starts_with("delete "))
      steps.push_back(line);
  EXPECT_EQ(steps, (std::vector<std::string>{
                       std::string("create ") + kTemp,
                       "create C:\\RA\\MSG\\USERSIDX.TLK",
                       "create C:\\RA\\MSG\\LASTREAD.TLK",
                       std::string("sync ") + kTemp,
                       "sync C:\\RA\\MSG\\USERSIDX.TLK",
                       "sync C:\\RA\\MSG\\LASTREAD.TLK",
                       "create C:\\RA\\MSG\\TALLYKPR.CMT",
                       "sync C:\\RA\\MSG\\TALLYKPR.CMT",
                       "sync-directory C:\\RA\\MSG",
                       std::string("replace ") + kTemp + " -> " + kUsers,
                       "replace C:\\RA\\MSG\\USERSIDX.TLK -> " + std::string(kIdx),
                       "replace C:\\RA\\MSG\\LASTREAD.TLK -> " + std::string(kLastRead),
                       "sync-directory C:\\RA\\MSG",
                       "create C:\\CONFIG.TL$",
                       "replace C:\\CONFIG.TL$ -> C:\\CONFIG.TLK",
                       "sync-directory C:",
                       "delete C:\\RA\\MSG\\TALLYKPR.JNL",
                       "delete C:\\RA\\MSG\\TALLYKPR.CMT",
                   }));
  EXPECT_FALSE(fs.Exists("C:\\RA\\MSG\\TALLYKPR.CMT"));
  EXPECT_EQ(settings.last_run_day, 3);
  EXPECT_EQ(fs.Contents("C:\\CONFIG.TLK").size(), SettingsRecord::kSize);
}

// Whatever the end of the pass must replace is checked before the first
// record, so no notice goes out for a night that cannot be stored.
TEST_F(UserBasePassTest, AUserBaseThatCannotBeReplacedStopsBeforeTheFirstRecord) {
  struct Case {
    const char* what;
    std::function<void(testing::FakeFileSystem&)> prepare;
    const char* problem;
    const char* on_host;  ///< what the log adds: the host file and why
  };
  const Case cases[] = {
      {"read-only user base",
       [](testing::FakeFileSystem& disk) {
         disk.AddFile(kUsers, disk.Contents(kUsers), platform::kAttrReadOnly);
       },
       "C:\\RA\\MSG\\users.bbs is read-only",
       "C:\\RA\\MSG\\users.bbs -> /fake/C/RA/MSG/USERS.BBS: DOS error 5, access denied"},
      {"read-only side file",
       [](testing::FakeFileSystem& disk) {
         disk.AddFile(kLastRead, fixture::BuildLastReadBbs(2), platform::kAttrReadOnly);
       },
       "C:\\RA\\MSG\\lastread.bbs is read-only",
       "C:\\RA\\MSG\\lastread.bbs -> /fake/C/RA/MSG/LASTREAD.BBS: DOS error 5, access denied"},
      {"directory refuses new files",
       [](testing::FakeFileSystem& disk) {
         disk.FailNext(std::string("create ") + kTemp, DosError::kAccessDenied);
       },
       "C:\\RA\\MSG\\users.tlk cannot be created (DOS error 5)",
       "C:\\RA\\MSG\\users.tlk -> /fake/C/RA/MSG/USERS.TLK: DOS error 5, access denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings.purge_deleted_users = true;
    AddUsers({User("Ada Quill", 10), User("Bram Oakes", 10, true)});
    fs.AddFile(kLastRead, fixture::BuildLastReadBbs(2));
    c.prepare(fs);
    const std::string users_before = fs.Contents(kUsers);
    checks.seen.clear();

    EXPECT_EQ(Run(), PassEnd::kCannotReplace);

    EXPECT_TRUE(checks.seen.empty());
    EXPECT_EQ(fs.Contents(kUsers), users_before);
    EXPECT_FALSE(fs.Exists(kTemp));
    EXPECT_FALSE(fs.Exists("C:\\RA\\MSG\\LASTREAD.TLK"));
    const std::string text = std::string("The user base cannot be replaced: ") + c.problem;
    EXPECT_TRUE(Events().back().ends_with(" TLKP " + text + " (" + c.on_host + ")"))
        << Events().back();
    std::string shown;
    // A long line wraps at column 80, as on the DOS screen.
    for (int row = 1; row <= 25; ++row) shown += screen.screen().RowText(row);
    EXPECT_NE(shown.find(text), std::string::npos) << shown;
    fs.AddFile(kUsers, users_before);
  }
}

using UserBasePassDeathTest = UserBasePassTest;

// A suite name ending in DeathTest makes gtest run these tests before the others. The statement in
// EXPECT_EXIT runs in a child process, so fs and tally in the test itself stay as they were set
// up.
TEST_F(UserBasePassDeathTest, AShortLastRecordStopsWithReadError100) {
  // One whole record and 5 bytes of a second, which can't be read as a record.
  fs.AddFile(kUsers, fixture::BuildUsersBbs({User("Ada Quill", 10)}) + "short");
  // The text is a regular expression inside a C++ string, so four backslashes stand for one in the
  // message.
  EXPECT_EXIT(Run(), ::testing::ExitedWithCode(100),
              "Runtime error 100 at reading C:\\\\RA\\\\MSG\\\\users\\.bbs\\.");
}

TEST_F(UserBasePassDeathTest, AFailedReplaceStopsWithItsErrorNumberAndKeepsTheUserBase) {
  AddUsers({User("Ada Quill", 10)});
  checks.raise = {{"Ada Quill", 20}};
  fs.FailNext(std::string("replace ") + kTemp, DosError::kAccessDenied);
  EXPECT_EXIT(Run(), ::testing::ExitedWithCode(5),
              "Runtime error 5 at replacing C:\\\\RA\\\\MSG\\\\users\\.bbs\\.");
}

// The new files go with a failure before the commit record is durable and
// stay with one after it, where the next run finishes the commit with them.
TEST_F(UserBasePassDeathTest, TheNewFilesGoUntilTheCommitRecordIsDurable) {
  struct Case {
    const char* failing;
    const char* left;  ///< the directory's names at the end, as stored
    DosError error = DosError::kAccessDenied;
    int exit_code = 5;
  };
  // A write of the record the host refuses is no full disk: it keeps the
  // run-time error of a failed write, as does a failed sync.
  const Case cases[] = {
      {"create C:\\RA\\MSG\\TALLYKPR.CMT", "USERS.BBS "},
      {"write C:\\RA\\MSG\\TALLYKPR.CMT", "USERS.BBS ", DosError::kGeneralFailure, 101},
      {"sync C:\\RA\\MSG\\TALLYKPR.CMT", "USERS.BBS ", DosError::kGeneralFailure, 31},
      {"sync-directory C:\\RA\\MSG", "USERS.BBS "},
      {"replace C:\\RA\\MSG\\USERS.TLK", "TALLYKPR.CMT USERS.BBS USERS.TLK "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    AddUsers({User("Ada Quill", 10)});
    checks.raise = {{"Ada Quill", 20}};
    EXPECT_EXIT(
        {
          fs.FailNext(c.failing, c.error);
          // Installed first, so it runs after the pass's own clearing up.
          platform::InstallExitProcedure([this] {
            std::string names;
            for (const std::string& name : fs.List(kDir)) names += name + " ";
            std::fprintf(stderr, "left [%s]\n", names.c_str());
          });
          Run();
        },
        ::testing::ExitedWithCode(c.exit_code), std::string("left \\[") + c.left + "\\]");
  }
}

// A write the host refuses is no full disk: the run stops with its error,
// and the new files go.
TEST_F(UserBasePassDeathTest, AWriteErrorOfANewFileStopsWithItsErrorAndLeavesNoNewFile) {
  const char* const failing[] = {"write C:\\RA\\MSG\\USERS.TLK",
                                 "write C:\\RA\\MSG\\USERSIDX.TLK"};
  for (const char* write : failing) {
    SCOPED_TRACE(write);
    settings.purge_deleted_users = true;
    AddUsers({User("Ada Quill", 10), User("Bo Lind", 10, true)});
    fs.AddFile(kIdx, fixture::BuildUsersIdxBbs(users));
    EXPECT_EXIT(
        {
          fs.FailNext(write, DosError::kGeneralFailure);
          platform::InstallExitProcedure([this] {
            std::string names;
            for (const std::string& name : fs.List(kDir)) names += name + " ";
            std::fprintf(stderr, "left [%s]\n", names.c_str());
          });
          Run();
        },
        ::testing::ExitedWithCode(31),
        std::string("Runtime error 31 at writing C:\\\\RA\\\\MSG\\\\") +
            (std::string(write).ends_with("USERS.TLK") ? "users" : "usersidx") +
            "\\.tlk\\.(.|\n)*left \\[USERS.BBS USERSIDX.BBS \\]");
  }
}

TEST_F(UserBasePassDeathTest, AStopRequestIsActedOnBeforeTheNextRecord) {
  AddUsers({User("Ada Quill", 10), User("Lea Brook", 30)});
  EXPECT_EXIT(
      {
        struct StopAfterFirst : UserChecks {
          void RunChecks(UserRecord&, PassContext&) override { platform::RequestStop(); }
        } stopper;
        RunUserBasePass({fs, screen.console, log, clock, setup, settings, tally, context, stopper});
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace tk
