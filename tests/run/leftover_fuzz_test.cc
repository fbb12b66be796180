// What an earlier run leaves for the next one (the commit record, the notice
// journal, the list of temporary files), damaged at random a bounded number
// of times: a damaged leftover may be refused, or be taken for what it was,
// but it never makes the run rename, delete or hold back anything that the
// leftover as written, or no leftover at all, would not.
//
// The damage is what a failing disk or a stray write does to a synced file:
// bytes flipped, changed, put in or taken out in the middle. A file cut
// short is what a kill or a power loss leaves while it is written, and the
// tests of each leftover cover that.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/settings_file.h"
#include "msgbase/msgid_counter.h"
#include "platform/process_exit.h"
#include "platform/temporary_files.h"
#include "run/notice_journal.h"
#include "run/user_base_commit.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "tools/bbs_fixture.h"

namespace tk {
namespace {

constexpr int kRounds = 2000;

// One random damage of `bytes`; its last byte stays, as a file cut short is
// not what is tried here.
std::string Damage(std::string bytes, std::mt19937& random) {
  if (bytes.empty()) return bytes;
  std::uniform_int_distribution<size_t> at(0, bytes.size() - 1);
  const size_t place = at(random);
  switch (random() % 4) {
    case 0:
      bytes[place] = static_cast<char>(bytes[place] ^ (1u << (random() % 8)));
      break;
    case 1:
      bytes[place] = static_cast<char>(random() % 256);
      break;
    case 2:
      bytes.insert(place, 1, static_cast<char>(random() % 256));
      break;
    default:
      // Taken out in the middle: what is left still ends as it did.
      bytes.erase(place, std::min<size_t>(1 + random() % 3, bytes.size() - 1 - place));
      break;
  }
  return bytes;
}

constexpr char kDir[] = "C:\\RA\\MSG";
constexpr char kLog[] = "C:\\TALLY.LOG";
constexpr char kSettings[] = "C:\\CONFIG.TLK";
constexpr char kRecord[] = "C:\\RA\\MSG\\TALLYKPR.CMT";

using Disk = std::map<std::string, std::string>;

// A commit cut off after its first rename: USERS.BBS is the new one, the
// side file's new copy still waits; MsgHdr.Bbs stands beside them.
Disk PendingCommit(testing::FakeFileSystem& fs, const std::string& record) {
  fs.AddDirectory(kDir);
  SettingsRecord settings;
  settings.last_run_year = 2024;
  settings.last_run_month = 3;
  settings.last_run_day = 1;
  fs.AddFile(kSettings, fixture::BuildSettingsFile(settings));
  fs.AddFile("C:\\RA\\MSG\\USERS.BBS", "new users");
  fs.AddFile("C:\\RA\\MSG\\USERSIDX.BBS", "old index");
  fs.AddFile("C:\\RA\\MSG\\USERSIDX.TLK", "new index");
  fs.AddFile("C:\\RA\\MSG\\MSGHDR.BBS", "headers");
  fs.AddFile("C:\\RA\\MSG\\TALLYKPR.JNL", "posted");
  if (!record.empty()) fs.AddFile(kRecord, record);
  return {};
}

Disk Contents(const testing::FakeFileSystem& fs) {
  Disk disk;
  for (const std::string& name : fs.List(kDir)) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    disk[upper] = fs.Contents(std::string(kDir) + "\\" + name);
  }
  disk["CONFIG.TLK"] = fs.Contents(kSettings);
  return disk;
}

// What recovery leaves of the pending commit with `record` there, and how
// it ended.
struct Outcome {
  Disk disk;
  EarlierRun found;
};

Outcome Recover(const std::string& record) {
  platform::ResetProcessStateForTesting();
  testing::FakeFileSystem fs;
  PendingCommit(fs, record);
  testing::FakeClock fake_clock;
  fake_clock.Set(2024, 3, 16, 2, 0, 0);
  RunClock clock(fake_clock);
  ActivityLog log(fs, clock);
  log.OpenActivityLog(kLog, kLog);
  SettingsRecord settings = *PeekSettings(fs);
  EarlyEnd damaged;
  EarlierRun found =
      RecoverEarlierRun({fs, log, settings, kDir, RecordDate{2024, 3, 16}}, &damaged);
  log.Close();
  Outcome outcome{Contents(fs), found};
  outcome.disk.erase("TALLY.LOG");
  platform::ResetProcessStateForTesting();
  return outcome;
}

TEST(LeftoverFuzzTest, ADamagedCommitRecordDoesNothingTheWholeOneOrNoneWouldNot) {
  CommitPlan plan;
  plan.files = {{"C:\\RA\\MSG\\users.tlk", "C:\\RA\\MSG\\users.bbs"},
                {"C:\\RA\\MSG\\usersidx.tlk", "C:\\RA\\MSG\\usersidx.bbs"}};
  plan.last_run_year = 2024;
  plan.last_run_month = 3;
  plan.last_run_day = 15;
  const std::string record = EncodeCommitRecord(plan);
  const Outcome whole = Recover(record);
  ASSERT_EQ(whole.found, EarlierRun::kRolledForward);
  const Outcome none = Recover("");
  ASSERT_EQ(none.found, EarlierRun::kNothingLeft);
  Outcome untouched{{}, EarlierRun::kRecordDamaged};
  {
    testing::FakeFileSystem fs;
    PendingCommit(fs, record);
    untouched.disk = Contents(fs);
  }
  std::mt19937 random(19);
  std::map<EarlierRun, int> seen;
  for (int round = 0; round < kRounds; ++round) {
    const std::string damaged = Damage(record, random);
    if (damaged == record) continue;
    SCOPED_TRACE(damaged);
    const Outcome got = Recover(damaged);
    ++seen[got.found];
    switch (got.found) {
      case EarlierRun::kRolledForward:
        EXPECT_EQ(got.disk, whole.disk);
        break;
      case EarlierRun::kNothingLeft:
        // Taken for a record cut while it was written, which nothing
        // follows: the new files would go although USERS.BBS is new.
        ADD_FAILURE() << "a damaged whole record was taken for a cut one";
        EXPECT_EQ(got.disk, none.disk);
        break;
      case EarlierRun::kRecordDamaged:
        untouched.disk[std::string("TALLYKPR.CMT")] = damaged;
        EXPECT_EQ(got.disk, untouched.disk);
        break;
    }
  }
  // Nearly all damage is caught by the check sum or the names.
  EXPECT_GT(seen[EarlierRun::kRecordDamaged], kRounds * 9 / 10)
      << seen[EarlierRun::kRolledForward] << " " << seen[EarlierRun::kNothingLeft];
}

TEST(LeftoverFuzzTest, ADamagedJournalHoldsBackNothingItsEntriesDoNotName) {
  const std::vector<JournalEntry> entries = {
      {3, "Hello", "Ann Lee"}, {3, "netmail", "Ann Lee"}, {7, "Uploads", "Bo Ray"},
      {12, "birthday", "Cy Dunn"}, {17, "Hello", "Di Fox"}};
  testing::FakeFileSystem fs;
  fs.AddDirectory(kDir);
  {
    NoticeJournal journal(fs, kDir);
    for (size_t i = 0; i < entries.size(); ++i) {
      journal.Add(entries[i]);
      if (i == 2) journal.AddMark({4, 9});
    }
  }
  const std::string written = fs.Contents("C:\\RA\\MSG\\TALLYKPR.JNL");
  // Entries one change away from those written, and those written.
  std::vector<JournalEntry> probes = entries;
  for (const JournalEntry& entry : entries) {
    probes.push_back({entry.record + 1, entry.kind, entry.name});
    probes.push_back({entry.record ^ 4, entry.kind, entry.name});
    probes.push_back({entry.record, entry.kind + "s", entry.name});
    probes.push_back({entry.record, entry.kind, entry.name.substr(1)});
    probes.push_back({entry.record, entry.kind, entry.name + " "});
  }
  const std::set<JournalEntry> named(entries.begin(), entries.end());
  std::mt19937 random(22);
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string damaged = Damage(written, random);
    SCOPED_TRACE(damaged);
    testing::FakeFileSystem disk;
    disk.AddDirectory(kDir);
    disk.AddFile("C:\\RA\\MSG\\TALLYKPR.JNL", damaged);
    NoticeJournal journal(disk, kDir);
    if (!journal.damage().empty()) {
      ++refused;
      continue;
    }
    for (const JournalEntry& probe : probes) {
      if (journal.Contains(probe)) {
        EXPECT_TRUE(named.contains(probe)) << probe.record << probe.kind << probe.name;
      }
    }
    // A mark believed is the mark written.
    if (journal.last_mark()) {
      EXPECT_EQ(*journal.last_mark(), (SentMark{4, 9}));
    }
  }
  EXPECT_GT(refused, kRounds / 2);
}

TEST(LeftoverFuzzTest, ADamagedListOfTemporaryFilesDeletesOnlyWhatItNamed) {
  const std::vector<std::string> temporaries = {"C:\\RA\\MSG\\USERS.WED", "C:\\TEMP\\TALLYKPR.SWP"};
  const std::vector<std::string> others = {"C:\\RA\\MSG\\USERS.BBS", "C:\\RA\\MSG\\MSGHDR.BBS",
                                           "C:\\RA\\MSG\\USERS.WEE", "C:\\TEMP\\TALLYKPR.SWQ"};
  std::string written;
  {
    platform::ResetProcessStateForTesting();
    testing::FakeFileSystem fs;
    fs.AddDirectory(kDir);
    fs.AddFile("C:\\RA\\MSG\\TALLYKPR.LCK", "");
    auto list = std::move(fs.Open("C:\\RA\\MSG\\TALLYKPR.LCK", platform::OpenAccess::kReadWrite).value);
    platform::TemporaryFiles noted(fs, list.get());
    for (const std::string& name : temporaries) ASSERT_TRUE(noted.Note(name));
    written = fs.Contents("C:\\RA\\MSG\\TALLYKPR.LCK");
    for (const std::string& name : temporaries) noted.Forget(name);
    platform::ResetProcessStateForTesting();
  }
  std::mt19937 random(2027);
  for (int round = 0; round < kRounds; ++round) {
    const std::string damaged = Damage(written, random);
    SCOPED_TRACE(damaged);
    platform::ResetProcessStateForTesting();
    testing::FakeFileSystem fs;
    fs.AddDirectory(kDir);
    fs.AddDirectory("C:\\TEMP");
    for (const std::string& name : temporaries) fs.AddFile(name, "temporary");
    for (const std::string& name : others) fs.AddFile(name, "keep");
    fs.AddFile("C:\\RA\\MSG\\TALLYKPR.LCK", damaged);
    auto list = std::move(fs.Open("C:\\RA\\MSG\\TALLYKPR.LCK", platform::OpenAccess::kReadWrite).value);
    {
      platform::TemporaryFiles leftovers(fs, list.get());
      platform::LeftoverReport report = leftovers.RemoveLeftovers();
      if (!report.damage.empty()) {
        EXPECT_TRUE(report.removed.empty());
        for (const std::string& name : temporaries) EXPECT_TRUE(fs.Exists(name)) << name;
      }
    }
    for (const std::string& name : others) EXPECT_EQ(fs.Contents(name), "keep") << name;
    platform::ResetProcessStateForTesting();
  }
}

TEST(LeftoverFuzzTest, ADamagedMsgIdStateGivesNoSerialItsLinesDoNotHold) {
  constexpr char kState[] = "C:\\RA\\MSG\\TALLYKPR.MID";
  testing::FakeClock clock;
  clock.Set(2024, 3, 15, 10, 0, 0);
  const uint32_t from_clock = *SecondsSince1970(clock.Now());
  std::string written;
  uint32_t last = 0;
  {
    platform::ResetProcessStateForTesting();
    testing::FakeFileSystem fs;
    fs.AddDirectory(kDir);
    RunClock run_clock(clock);
    ActivityLog log(fs, run_clock);
    // A serial far above the clock's, so that a believed line shows.
    clock.Set(2030, 1, 1, 0, 0, 0);
    MsgIdCounter counter(clock, fs, kState, log);
    counter.Advance();
    last = counter.Advance();
    written = fs.Contents(kState);
    clock.Set(2024, 3, 15, 10, 0, 0);
    platform::ResetProcessStateForTesting();
  }
  std::mt19937 random(1970);
  for (int round = 0; round < kRounds; ++round) {
    const std::string damaged = Damage(written, random);
    SCOPED_TRACE(damaged);
    platform::ResetProcessStateForTesting();
    testing::FakeFileSystem fs;
    fs.AddDirectory(kDir);
    fs.AddFile(kState, damaged);
    RunClock run_clock(clock);
    ActivityLog log(fs, run_clock);
    log.OpenActivityLog(kLog, kLog);
    MsgIdCounter counter(clock, fs, kState, log);
    const uint32_t serial = counter.Advance();
    // No damaged line passes for another serial: the serial follows the
    // newest line, or the one before it when the newest is damaged (which
    // gives the newest one's serial again: the older line cannot tell what
    // the newest held), or neither and the clock, with the "! " line.
    EXPECT_TRUE(serial == last + 1 || serial == last || serial == from_clock) << serial;
    if (serial == from_clock) {
      EXPECT_NE(fs.Contents(kLog).find("is damaged and not believed"), std::string::npos);
    }
    log.Close();
    platform::ResetProcessStateForTesting();
  }
}

}  // namespace
}  // namespace tk
