// `tlkutil doctor` run as the nightly job would be, in the working directory
// of a demo BBS on the host disk: first as the demo is made, then with one
// thing broken at a time.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "config/settings_record.h"
#include "platform/exit_codes.h"
#include "run/user_base_commit.h"
#include "support/host_temp_directory.h"
#include "tools/tool_runner.h"

namespace tk::testing {
namespace {

using Environment = std::map<std::string, std::string>;

std::string Describe(const ProgramRun& run) {
  return "exit " + std::to_string(run.exit_code) + "\n--- out\n" + run.out + "--- err\n" + run.err;
}

// A demo BBS in `root` and the environment its nightly job runs with.
struct DemoBbs {
  std::string root;
  std::string work;
  Environment environment;
};

DemoBbs MakeDemo(const std::string& root) {
  ProgramRun made = RunProgram(e2e::TlkutilBinary(), {"demo", root}, "/");
  EXPECT_EQ(made.exit_code, 0) << Describe(made);
  return {root, root + "/WORK",
          {{"TALLYKEEPER_DRIVES", "C=" + root},
           {"RA", "C:\\RA"},
           {"PATH", e2e::ScriptsDirectory() + ":/usr/bin:/bin"}}};
}

ProgramRun Doctor(const DemoBbs& bbs) {
  return RunProgram(e2e::TlkutilBinary(), {"doctor"}, bbs.work, bbs.environment);
}

std::vector<std::string> MarkedLines(const std::string& out, const std::string& mark) {
  std::vector<std::string> lines;
  for (const std::string& line : e2e::Lines(out)) {
    if (line.starts_with(mark)) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> TreeListing(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    names.push_back(entry.path().string() + " " +
                    (entry.is_regular_file() ? std::to_string(entry.file_size()) : "dir"));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Holds an open-file-description lock of `length` bytes at `offset` of a
// file, as a node of the BBS (or another run) would, until it goes.
class HeldLock {
 public:
  HeldLock(const std::string& path, off_t offset, off_t length) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd_, 0) << path;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    EXPECT_EQ(::fcntl(fd_, F_OFD_SETLK, &lock), 0) << path;
  }
  ~HeldLock() { ::close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_ = -1;
};

TEST(DoctorBinaryTest, TheDemoPassesEveryCheckBeforeAndAfterItsNightAndIsLeftAsItWas) {
  HostTempDirectory dir;
  DemoBbs bbs = MakeDemo(dir.Path("demo"));
  std::vector<std::string> before = TreeListing(bbs.root);
  ProgramRun doctor = Doctor(bbs);
  EXPECT_EQ(doctor.exit_code, 0) << Describe(doctor);
  EXPECT_TRUE(MarkedLines(doctor.out, "\u2717").empty()) << doctor.out;
  EXPECT_EQ(doctor.err, "");
  EXPECT_EQ(TreeListing(bbs.root), before);
  // The three fields of CONFIG.RA, and a line for each template of each
  // language the demo's users have.
  for (const std::string& line : std::vector<std::string>{
       "\u2713   message base dir   \"C:\\RA\\MSGBASE\"",
        "\u2713   system name        \"The Quorvane Demo BBS\"",
        "\u2713   sysop name         \"Sysop Tallyman\"",
        "\u2713 config.tlk           CONFIG.TLK (" + bbs.work + "/CONFIG.TLK), readable and writable",
        "\u2713   template           C:\\RA\\TXT\\HELLO.2 (" + bbs.root + "/RA/TXT/HELLO.2)",
        "\u2713 archiver             PKZIP = " + e2e::ScriptsDirectory() + "/pkzip"}) {
    EXPECT_NE(doctor.out.find(line), std::string::npos) << line << "\n" << doctor.out;
  }
  EXPECT_NE(doctor.out.find("\nAll "), std::string::npos) << doctor.out;

  ProgramRun night = RunProgram(e2e::TallykeeperBinary(), {}, bbs.work, bbs.environment);
  ASSERT_EQ(night.exit_code, 0) << Describe(night);
  // Now the message base exists and its lock is tried for real.
  ProgramRun again = Doctor(bbs);
  EXPECT_EQ(again.exit_code, 0) << Describe(again);
  EXPECT_NE(again.out.find("\u2713 message base lock    byte 407 of C:\\RA\\MSGBASE\\MSGINFO.BBS"),
            std::string::npos)
      << again.out;

  // A run stopped in the middle of its replace: the next one finishes it,
  // which is no fault of the set-up; but the night logs a "! " line for it,
  // and the doctor says what the night will say.
  CommitPlan plan{{{"C:\\RA\\MSGBASE\\users.tlk", "C:\\RA\\MSGBASE\\users.bbs"}}, 2024, 1, 1};
  WriteHostFile(bbs.root + "/RA/MSGBASE/TALLYKPR.CMT", EncodeCommitRecord(plan));
  ProgramRun stopped = Doctor(bbs);
  EXPECT_EQ(stopped.exit_code, 1) << Describe(stopped);
  EXPECT_NE(stopped.out.find("\u2713 earlier run          C:\\RA\\MSGBASE\\TALLYKPR.CMT ("),
            std::string::npos)
      << stopped.out;
  EXPECT_NE(stopped.out.find(" TLKP Finished replacing the user base that an earlier run left half "
                             "done\n"),
            std::string::npos)
      << stopped.out;

  // A record that names a file of the message base is refused by both, in
  // the same words and before anything is renamed.
  plan.files.push_back({"C:\\RA\\MSGBASE\\MSGHDR.BBS", "C:\\RA\\MSGBASE\\USERS.BBS"});
  WriteHostFile(bbs.root + "/RA/MSGBASE/TALLYKPR.CMT", EncodeCommitRecord(plan));
  ProgramRun refused = Doctor(bbs);
  EXPECT_NE(refused.exit_code, 0) << Describe(refused);
  const std::string problem =
      "line 5 names C:\\RA\\MSGBASE\\MSGHDR.BBS, which no commit of the user base renames";
  EXPECT_NE(refused.out.find("\u2717 earlier run          C:\\RA\\MSGBASE\\TALLYKPR.CMT ("),
            std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find(problem), std::string::npos) << refused.out;
  ProgramRun night_refused = RunProgram(e2e::TallykeeperBinary(), {}, bbs.work, bbs.environment);
  EXPECT_EQ(night_refused.exit_code, platform::kExitLeftoverDamaged) << Describe(night_refused);
  EXPECT_NE(night_refused.err.find(problem), std::string::npos) << Describe(night_refused);
  EXPECT_TRUE(std::filesystem::exists(bbs.root + "/RA/MSGBASE/MSGHDR.BBS"));

  // A journal line whose check fails: both refuse it, and nothing is sent.
  std::filesystem::remove(bbs.root + "/RA/MSGBASE/TALLYKPR.CMT");
  WriteHostFile(bbs.root + "/RA/MSGBASE/TALLYKPR.JNL", "*D3327E50 3 Hello John Doe\r\n");
  ProgramRun journal = Doctor(bbs);
  EXPECT_NE(journal.exit_code, 0) << Describe(journal);
  EXPECT_NE(journal.out.find("TALLYKPR.JNL (" + bbs.root), std::string::npos) << journal.out;
  EXPECT_NE(journal.out.find("is damaged: line 1 does not match its check sum"), std::string::npos)
      << journal.out;
  const std::string headers = ReadHostFile(bbs.root + "/RA/MSGBASE/MSGHDR.BBS");
  ProgramRun journal_night = RunProgram(e2e::TallykeeperBinary(), {}, bbs.work, bbs.environment);
  EXPECT_EQ(journal_night.exit_code, platform::kExitLeftoverDamaged) << Describe(journal_night);
  EXPECT_NE(journal_night.err.find("Notice journal C:\\RA\\MSGBASE\\tallykpr.jnl -> "),
            std::string::npos)
      << Describe(journal_night);
  EXPECT_EQ(ReadHostFile(bbs.root + "/RA/MSGBASE/MSGHDR.BBS"), headers);
}

// The programs as built find the PKZIP adapter as installed ones do, after
// PATH: with a sysop's PATH that holds no scripts/ directory, the doctor
// names it and the night makes its archive.
TEST(DoctorBinaryTest, TheBuiltProgramsFindThePkzipAdapterAfterPath) {
  HostTempDirectory dir;
  DemoBbs bbs = MakeDemo(dir.Path("demo"));
  bbs.environment["PATH"] = "/usr/bin:/bin";
  ProgramRun doctor = Doctor(bbs);
  EXPECT_EQ(doctor.exit_code, 0) << Describe(doctor);
  bool named = false;
  for (const std::string& line : MarkedLines(doctor.out, "\u2713 archiver")) {
    named = line.find("/libexec/tallykeeper/pkzip (installed with tallykeeper, found after PATH)") !=
            std::string::npos;
  }
  EXPECT_TRUE(named) << doctor.out;

  ProgramRun night = RunProgram(e2e::TallykeeperBinary(), {}, bbs.work, bbs.environment);
  EXPECT_EQ(night.exit_code, 0) << Describe(night);
  EXPECT_TRUE(std::filesystem::is_regular_file(bbs.root + "/RA/BACKUP/U_BACKUP.ZIP"))
      << Describe(night);
}

TEST(DoctorBinaryTest, EachBrokenSetUpHasItsCrossedLineAndExitsWithOne) {
  struct Case {
    std::string what;
    std::function<void(DemoBbs&)> breakage;
    std::string line;  // the start of the crossed line, then a part of it
    std::string part;
  };
  auto settings_byte = [](DemoBbs& bbs, size_t offset, char value) {
    std::string path = bbs.work + "/CONFIG.TLK";
    std::string bytes = ReadHostFile(path);
    bytes[offset] = value;
    WriteHostFile(path, bytes);
  };
  auto apply = [](DemoBbs& bbs, const std::string& text) {
    WriteHostFile(bbs.work + "/edit.txt", text);
    ProgramRun applied = RunProgram(e2e::TlkutilBinary(), {"settings", "apply", "edit.txt"},
                                    bbs.work, bbs.environment);
    EXPECT_EQ(applied.exit_code, 0) << Describe(applied);
    std::filesystem::remove(bbs.work + "/edit.txt");
  };
  auto remove = [](const std::string& path) { std::filesystem::remove_all(path); };
  const std::vector<Case> cases = {
      {"malformed drive map", [](DemoBbs& b) { b.environment["TALLYKEEPER_DRIVES"] = "C=relative"; },
       "\u2717 drive map", "TALLYKEEPER_DRIVES: "},
      {"drive of a missing directory",
       [](DemoBbs& b) { b.environment["TALLYKEEPER_DRIVES"] += ";D=/nonexistent"; },
       "\u2717 drive map", "no such directory: D: = /nonexistent"},
      {"case of new names mistyped",
       [](DemoBbs& b) { b.environment["TALLYKEEPER_NEW_NAMES"] = "mixed"; },
       "\u2717 new names", "TALLYKEEPER_NEW_NAMES: 'mixed' is neither upper nor lower"},
      {"job directory missing",
       [](DemoBbs& b) { b.environment["TALLYKEEPER_WORKDIR"] = b.root + "/NOWHERE"; },
       "\u2717 working directory", "TALLYKEEPER_WORKDIR: cannot change to "},
      {"RA unset", [](DemoBbs& b) { b.environment.erase("RA"); }, "\u2717 RA", "RA is not set"},
      {"RA wrong", [](DemoBbs& b) { b.environment["RA"] = "C:\\BBS"; },
       "\u2717 CONFIG.RA", "C:\\BBS\\config.ra"},
      {"drive of RA unmapped", [](DemoBbs& b) { b.environment["RA"] = "E:\\RA"; },
       "\u2717 CONFIG.RA", "E:\\RA\\config.ra: drive E: is not mapped"},
      {"CONFIG.RA cut short",
       [](DemoBbs& b) { std::filesystem::resize_file(b.root + "/RA/CONFIG.RA", 6330); },
       "\u2717 CONFIG.RA",
       "6330 bytes, not a whole number of 6331-byte records; the night ends early with exit code 78"},
      {"no config.tlk here", [&](DemoBbs& b) { remove(b.work + "/CONFIG.TLK"); },
       "\u2717 config.tlk", "tlkutil settings init"},
      {"config.tlk read-only",
       [](DemoBbs& b) { ::chmod((b.work + "/CONFIG.TLK").c_str(), 0444); },
       "\u2717 config.tlk", "cannot be written (read-only (mode 0444)); the night ends early with exit code 78"},
      {"config.tlk torn",
       [](DemoBbs& b) { std::filesystem::resize_file(b.work + "/CONFIG.TLK", 1000); },
       "\u2717 config.tlk", "1000 bytes, not a whole number of 1417-byte records; the night ends early with exit code 78"},
      {"board 0", [&](DemoBbs& b) { settings_byte(b, settings_layout::kMessageBoard, 0); },
       "\u2717   message board", "0 is outside 1 to 200"},
      {"no user base", [&](DemoBbs& b) { remove(b.root + "/RA/MSGBASE/USERS.BBS"); },
       "\u2717 user base", "Could not access usersbase!!!"},
      {"user base cut short",
       [](DemoBbs& b) { std::filesystem::resize_file(b.root + "/RA/MSGBASE/USERS.BBS", 2032 + 7); },
       "\u2717 user base", "not a whole number of 1016-byte user records"},
      {"user base of text",
       [](DemoBbs& b) { WriteHostFile(b.root + "/RA/MSGBASE/USERS.BBS", std::string(2032, 'x')); },
       "\u2717 user base", "record 1 is no user record"},
      {"user base read-only",
       [](DemoBbs& b) { ::chmod((b.root + "/RA/MSGBASE/USERS.BBS").c_str(), 0444); },
       "\u2717 user base", "is read-only: the run cannot put the new one in its place"},
      {"index read-only with the purge on",
       [](DemoBbs& b) { ::chmod((b.root + "/RA/MSGBASE/USERSIDX.BBS").c_str(), 0444); },
       "\u2717   USERSIDX.BBS", "read-only: the run cannot put the new one in its place"},
      {"index of a torn size",
       [](DemoBbs& b) { std::filesystem::resize_file(b.root + "/RA/MSGBASE/USERSIDX.BBS", 12); },
       "\u2717   USERSIDX.BBS", "not a whole number of 8-byte records"},
      {"last-read pointers of other users",
       [](DemoBbs& b) { std::filesystem::resize_file(b.root + "/RA/MSGBASE/LASTREAD.BBS", 400); },
       "\u2717   LASTREAD.BBS", "1 record for 16 users"},
      // The night's own word, from its dry run.
      {"a template missing, as the dry run meets it",
       [&](DemoBbs& b) { remove(b.root + "/RA/TXT/CALLS.1"); },
       "\u2717   would log", "TLKP No template CALLS.1 in C:\\RA\\TXT\\ for "},
      {"commit record that cannot be read",
       [](DemoBbs& b) { std::filesystem::create_directory(b.root + "/RA/MSGBASE/TALLYKPR.CMT"); },
       "\u2717 earlier run", "cannot open C:\\RA\\MSGBASE\\tallykpr.cmt: access denied"},
      {"another run working", nullptr, "\u2717 run lock", "another tallykeeper run is working"},
      {"template directory without backslash",
       [&](DemoBbs& b) { apply(b, "[notices]\ntemplate_directory = \"C:\\RA\\TXT\"\n"); },
       "\u2717 template directory", "does not end in \"\\\""},
      {"template directory missing", [&](DemoBbs& b) { remove(b.root + "/RA/TXT"); },
       "\u2717 template directory", "there is no such directory"},
      {"no upload notice for language 1, which tonight's upload rule needs",
       [&](DemoBbs& b) { remove(b.root + "/RA/TXT/UPLOADS.1"); },
       "\u2717   template", "no notice (upload rules, language 1, 2 users tonight); the night ends with exit code 65"},
      {"no netmail template", [&](DemoBbs& b) { remove(b.root + "/RA/TXT/NETMAIL.MSG"); },
       "\u2717   template", "NETMAIL.MSG"},
      {"message base file read-only",
       [](DemoBbs& b) { WriteHostFile(b.root + "/RA/MSGBASE/MSGHDR.BBS", "");
                        ::chmod((b.root + "/RA/MSGBASE/MSGHDR.BBS").c_str(), 0444); },
       "\u2717 message base", "MSGHDR.BBS (access denied)"},
      {"message base locked by a node", nullptr, "\u2717 message base lock",
       "another program holds byte 407"},
      {"no netmail directory", [&](DemoBbs& b) { remove(b.root + "/RA/NETMAIL"); },
       "\u2717 netmail directory", "the new-user netmail is not written"},
      {"no backup directory", [&](DemoBbs& b) { remove(b.root + "/RA/BACKUP"); },
       "\u2717 backup directory", "no archive is made"},
      {"backup directory without backslash",
       [&](DemoBbs& b) { apply(b, "[backup]\ndirectory = \"C:\\RA\\BACKUP\"\n"); },
       "\u2717 backup directory", "C:\\RA\\BACKUPu_backup.zip"},
      {"ARJ chosen, PATH without it",
       [&](DemoBbs& b) { apply(b, "[backup]\nuse_pkzip = off\n");
                         b.environment["PATH"] = e2e::ScriptsDirectory(); },
       "\u2717 archiver", "ARJ is not found on PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostTempDirectory dir;
    DemoBbs bbs = MakeDemo(dir.Path("demo"));
    std::unique_ptr<HeldLock> held;
    if (c.what == "another run working") {
      held = std::make_unique<HeldLock>(bbs.root + "/RA/MSGBASE/TALLYKPR.LCK", 0, 1);
    } else if (c.what == "message base locked by a node") {
      WriteHostFile(bbs.root + "/RA/MSGBASE/MSGINFO.BBS", std::string(406, '\0'));
      held = std::make_unique<HeldLock>(bbs.root + "/RA/MSGBASE/MSGINFO.BBS", 407, 1);
    } else {
      c.breakage(bbs);
    }
    ProgramRun run = Doctor(bbs);
    EXPECT_EQ(run.exit_code, 1) << Describe(run);
    bool found = false;
    for (const std::string& line : MarkedLines(run.out, "\u2717")) {
      if (line.starts_with(c.line) && line.find(c.part) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << c.line << " ... " << c.part << "\n" << run.out;
    EXPECT_NE(run.out.find(" checks failed (\u2717)"), std::string::npos) << run.out;
  }
}

// What only a later night could meet is a warning: the next night runs
// through without it, so the doctor exits 0 and says what a later night
// may meet.
TEST(DoctorBinaryTest, WhatOnlyALaterNightMeetsIsAWarningAndTheExitCodeStaysZero) {
  struct Case {
    std::string what;
    std::function<void(DemoBbs&)> change;
    std::string line;  // the start of the warning line, then a part of it
    std::string part;
  };
  auto remove = [](const std::string& path) { std::filesystem::remove_all(path); };
  const std::vector<Case> cases = {
      // Nobody reading language 2 is new tonight.
      {"no greeting for language 2", [&](DemoBbs& b) { remove(b.root + "/RA/TXT/HELLO.2"); },
       "\u26A0   template",
       "C:\\RA\\TXT\\HELLO.2 (ROOT_HELLO_2) cannot be opened (new users, language 2, "
       "0 users tonight); no notice of the next night needs it"},
      {"no log directory", [&](DemoBbs& b) { remove(b.root + "/RA/LOGS"); },
       "\u26A0 log", "Tlkp_Error.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostTempDirectory dir;
    DemoBbs bbs = MakeDemo(dir.Path("demo"));
    c.change(bbs);
    ProgramRun run = Doctor(bbs);
    EXPECT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_EQ(MarkedLines(run.out, "\u2717"), std::vector<std::string>{}) << run.out;
    std::string part = c.part;
    if (size_t at = part.find("ROOT_HELLO_2"); at != std::string::npos)
      part.replace(at, std::string_view("ROOT_HELLO_2").size(), bbs.root + "/RA/TXT/HELLO.2");
    bool found = false;
    for (const std::string& line : MarkedLines(run.out, "\u26A0"))
      if (line.starts_with(c.line) && line.find(part) != std::string::npos) found = true;
    EXPECT_TRUE(found) << c.line << " ... " << part << "\n" << run.out;
    EXPECT_NE(run.out.find("tell what a later night could meet"), std::string::npos) << run.out;
  }
}

// A doctor line with the "DD-Mon HH:MM:SS" of a log line it quotes put
// aside.
std::string WithoutLogTime(const std::string& line) {
  static const std::regex kLogTime("[0-9]{2}-[A-Z][a-z]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(line, kLogTime, "DD-Mon HH:MM:SS");
}

// --json tells a script what the lines tell the sysop: the same checks in
// the same order with the same outcome and words, and the same exit code.
TEST(DoctorBinaryTest, TheJsonFormHasEveryLineOfTheTextAndItsExitCode) {
  struct Case {
    std::string what;
    std::function<void(DemoBbs&)> breakage;
  };
  const std::vector<Case> cases = {
      {"the demo as made", [](DemoBbs&) {}},
      {"a template missing",
       [](DemoBbs& b) { std::filesystem::remove(b.root + "/RA/TXT/Hello.1"); }},
      {"RA wrong", [](DemoBbs& b) { b.environment["RA"] = "C:\\BBS"; }},
      {"malformed drive map", [](DemoBbs& b) { b.environment["TALLYKEEPER_DRIVES"] = "C=relative"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostTempDirectory dir;
    DemoBbs bbs = MakeDemo(dir.Path("demo"));
    c.breakage(bbs);
    const ProgramRun text = Doctor(bbs);
    const ProgramRun json_run =
        RunProgram(e2e::TlkutilBinary(), {"doctor", "--json"}, bbs.work, bbs.environment);
    EXPECT_EQ(json_run.exit_code, text.exit_code) << Describe(json_run);
    ASSERT_TRUE(nlohmann::json::accept(json_run.out)) << Describe(json_run);
    const nlohmann::json document = nlohmann::json::parse(json_run.out);
    std::vector<std::string> lines;
    for (const char* mark : {"\u2713", "\u2717", "\u26A0"})
      for (const std::string& line : MarkedLines(text.out, mark)) lines.push_back(line);
    std::vector<std::string> in_order;
    for (const std::string& line : e2e::Lines(text.out))
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) in_order.push_back(line);
    ASSERT_EQ(document["checks"].size(), in_order.size()) << text.out << json_run.out;
    int failed = 0;
    for (size_t i = 0; i < in_order.size(); ++i) {
      const nlohmann::json& check = document["checks"][i];
      const std::string result = check["result"];
      const std::string mark = result == "passed" ? "\u2713" : result == "failed" ? "\u2717" : "\u26A0";
      if (result == "failed") ++failed;
      EXPECT_TRUE(in_order[i].starts_with(mark + " ")) << in_order[i] << " vs " << check;
      EXPECT_NE(in_order[i].find(check["check"].get<std::string>()), std::string::npos) << check;
      // The two runs may fall in different seconds: a would-log line's time
      // stamp is the one part they need not share.
      EXPECT_TRUE(WithoutLogTime(in_order[i]).ends_with(
          " " + WithoutLogTime(check["text"].get<std::string>())))
          << in_order[i];
    }
    EXPECT_EQ(document["failed"], failed);
    EXPECT_EQ(document["night_would_run"], text.exit_code == 0);
  }
}

}  // namespace
}  // namespace tk::testing
