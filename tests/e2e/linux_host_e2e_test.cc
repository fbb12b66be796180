// The real programs on trees a Linux host makes of a BBS: files of twin
// names beside the BBS's own (editors and tossers that write lower-case
// names), files owned by the BBS's account while the job runs as root, an
// unreachable message base directory, stops while an open blocks, and what
// a rerun and an unposted notice tell the sysop.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "platform/exit_codes.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {
namespace {

using fixture::BbsTree;

constexpr char kToday[] = "2024-03-15 10:00:00";
constexpr char kLog[] = "RA/LOGS/TALLY.LOG";

RunOptions Options(const TempTree& tree, std::vector<std::string> arguments = {}) {
  RunOptions options = TallykeeperOptions(tree, std::move(arguments));
  PinClock(options, kToday);
  return options;
}

RunResult Doctor(const TempTree& tree) {
  return RunProgram(TlkutilBinary(), Options(tree, {"doctor"}));
}

// A file written under exactly this host name (TempTree::Path would take an
// existing file of another case for it).
std::string WriteExactly(const TempTree& tree, const std::string& directory,
                         const std::string& name, const std::string& bytes) {
  std::string path = tree.Path(directory) + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The tree without the files a refused run may still write: its log and the
// run lock.
std::map<std::string, std::string> Untouched(const TempTree& tree) {
  std::map<std::string, std::string> files = tree.Snapshot();
  for (auto it = files.begin(); it != files.end();) {
    std::string upper = it->first;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    bool own = upper == "RA/LOGS/TALLY.LOG" || upper == "RA/MSGBASE/TALLYKPR.LCK";
    it = own ? files.erase(it) : std::next(it);
  }
  return files;
}

// The ✗ lines of the doctor's report.
std::vector<std::string> FailedLines(const RunResult& doctor) {
  std::vector<std::string> failed;
  for (const std::string& line : Lines(doctor.out))
    if (line.starts_with("\u2717")) failed.push_back(line);
  return failed;
}

class LinuxHostE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FakeTimeLibrary().empty()) GTEST_SKIP() << "faketime (Debian package faketime) not installed";
  }
};

TEST_F(LinuxHostE2eTest, ADosNameThatMatchesTwoHostFilesStopsTheRunBeforeItChangesAnything) {
  struct Case {
    const char* what;
    const char* directory;
    const char* existing;  // the BBS's own file, as the tree spells it
    const char* twin;
    bool first_written;    // the existing file is made by the test too
    bool logged;           // the end reaches the log (config.tlk names it)
  };
  const Case cases[] = {
      {"user base", "RA/MSGBASE", "USERS.BBS", "users.bbs", false, true},
      {"Hudson file", "RA/MSGBASE", "MSGHDR.BBS", "msghdr.bbs", true, true},
      {"config.tlk", "WORK", "config.tlk", "CONFIG.TLK", false, false},
      {"template", "RA/TXT", "Hello.1", "HELLO.1", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.WriteBbs(fixture::DemoTree(2024, 3, 15));
    if (c.first_written) WriteExactly(tree, c.directory, c.existing, "");
    const std::string own = tree.Path(std::string(c.directory) + "/" + c.existing);
    const std::string twin = WriteExactly(tree, c.directory, c.twin, std::string(1016, 'x'));
    const std::map<std::string, std::string> before = Untouched(tree);

    for (bool dry_run : {true, false}) {
      RunResult run = RunTallykeeper(Options(tree, dry_run ? std::vector<std::string>{"--dry-run"}
                                                           : std::vector<std::string>{}));
      EXPECT_EQ(run.exit_code, platform::kExitConfiguration) << dry_run << run.Describe();
      // Standard error names both host files.
      EXPECT_NE(run.err.find(own), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(twin), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find(" in  "), std::string::npos) << run.err;
      EXPECT_EQ(Untouched(tree), before) << dry_run;
    }
    const std::string log = tree.ReadFile(kLog);
    if (c.logged) {
      EXPECT_NE(log.find("TLKP Two host files answer to the name "), std::string::npos) << log;
      EXPECT_NE(log.find(twin), std::string::npos) << log;
    }

    RunResult doctor = Doctor(tree);
    EXPECT_EQ(doctor.exit_code, 1) << doctor.Describe();
    std::vector<std::string> failed = FailedLines(doctor);
    EXPECT_TRUE(std::any_of(failed.begin(), failed.end(), [&](const std::string& line) {
      return line.find(own) != std::string::npos && line.find(twin) != std::string::npos;
    })) << doctor.out;
    // Where a crossed line foresees an early end, it is the night's.
    for (const std::string& line : failed) {
      if (size_t at = line.find("exit code "); at != std::string::npos) {
        EXPECT_EQ(line.substr(at + 10, 2), std::to_string(platform::kExitConfiguration)) << line;
      }
    }
  }
}

// Under cron or systemd standard error is what reaches the sysop: every
// notice the log records as not posted has its line there too, with the
// host path the run looked at.
TEST_F(LinuxHostE2eTest, ANoticeNotPostedHasItsLineOnStandardError) {
  struct Case {
    const char* what;
    void (*mistake)(BbsTree&);
    const char* err_start;
    const char* host_part;  // relative to the tree
  };
  const Case cases[] = {
      {"no template", [](BbsTree& t) { t.templates.erase("Hello.1"); },
       "tallykeeper: No template HELLO.1 in C:\\RA\\TXT\\ for Hana Reed, no message posted (",
       "RA/TXT/HELLO.1"},
      {"no netmail directory",
       [](BbsTree& t) {
         t.settings.send_new_user_netmail = true;
         t.settings.netmail_directory = "C:\\RA\\GONE";
       },
       "tallykeeper: No netmail directory C:\\RA\\GONE\\ for Hana Reed, no netmail sent (",
       "RA/GONE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    BbsTree bbs = fixture::DemoTree(2024, 3, 15);
    c.mistake(bbs);
    tree.WriteBbs(bbs);
    ::rmdir(tree.Path("RA/GONE").c_str());  // made by the fixture
    RunResult run = RunTallykeeper(Options(tree));
    EXPECT_EQ(run.exit_code, platform::kExitNoticesNotPosted) << run.Describe();
    std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.Describe();
    EXPECT_TRUE(lines[0].starts_with(c.err_start)) << lines[0];
    EXPECT_NE(lines[0].find(tree.root() + "/" + c.host_part), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "tallykeeper: Could not post 1 notice(s)");
    // Every "! " line of the log has its words on standard error.
    for (const std::string& line : Lines(tree.ReadFile(kLog))) {
      if (!line.starts_with("! ")) continue;
      std::string words = line.substr(line.find(" TLKP ") + 6);
      if (words.ends_with("\r")) words.pop_back();
      EXPECT_NE(run.err.find("tallykeeper: " + words), std::string::npos) << words;
    }
  }
}

// A message base directory the run cannot reach: no lock, so nothing is
// done, and the night, the dry run and the doctor all say why and where,
// with the same exit code.
TEST_F(LinuxHostE2eTest, AnUnreachableMessageBaseDirectoryEndsTheRunWithItsReasonEverywhere) {
  struct Case {
    const char* what;
    const char* message_base_dir;
    const char* reason;  // in the standard-error line
  };
  const Case cases[] = {
      {"unmapped drive", "E:\\MSG", "drive E: is not mapped"},
      {"missing directory", "C:\\NOWHERE", "no directory NOWHERE in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.WriteBbs(fixture::DemoTree(2024, 3, 15));
    fixture::ConfigRaFixture config;
    config.message_base_dir = c.message_base_dir;
    tree.WriteFile("RA/CONFIG.RA", fixture::BuildConfigRa(config));
    const auto before = tree.Snapshot();
    for (bool dry_run : {true, false}) {
      SCOPED_TRACE(dry_run ? "dry run" : "night");
      RunResult run = RunTallykeeper(Options(tree, dry_run ? std::vector<std::string>{"--dry-run"}
                                                           : std::vector<std::string>{}));
      EXPECT_EQ(run.exit_code, platform::kExitUserBaseMissing) << run.Describe();
      EXPECT_TRUE(run.err.starts_with(
          "tallykeeper: the message base directory of CONFIG.RA cannot be reached, nothing "
          "done: " + std::string(c.message_base_dir) + "\\tallykpr.lck"))
          << run.err;
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("Runtime error"), std::string::npos) << run.err;
    }
    const std::string log = tree.ReadFile(kLog);
    EXPECT_NE(log.find("TLKP The message base directory " + std::string(c.message_base_dir) +
                       " cannot be reached, nothing done ("),
              std::string::npos)
        << log;
    std::map<std::string, std::string> after = tree.Snapshot();
    after.erase("RA/LOGS/TALLY.LOG");
    std::map<std::string, std::string> expected = before;
    expected.erase("RA/LOGS/TALLY.LOG");
    EXPECT_EQ(after, expected);

    RunResult doctor = Doctor(tree);
    EXPECT_EQ(doctor.exit_code, 1) << doctor.Describe();
    std::vector<std::string> failed = FailedLines(doctor);
    EXPECT_TRUE(std::any_of(failed.begin(), failed.end(), [&](const std::string& line) {
      return line.find("run lock") != std::string::npos && line.find(c.reason) != std::string::npos &&
             line.find("exit code 66") != std::string::npos;
    })) << doctor.out;
  }
}

// A message base file that is a link to a missing file (a base moved away
// by hand, a link left by a tool): the name is there for a create and gone
// for an open. The night stops at once with the run-time error naming it,
// instead of asking for ever, and the dry run and the doctor foresee that.
TEST_F(LinuxHostE2eTest, AMessageBaseFileThatLinksToNothingStopsTheNightAsForeseen) {
  TempTree tree;
  tree.WriteBbs(fixture::DemoTree(2024, 3, 15));
  ASSERT_EQ(::symlink(tree.Path("NOWHERE/MSGHDR.BBS").c_str(),
                      (tree.Path("RA/MSGBASE") + "/MSGHDR.BBS").c_str()),
            0);
  constexpr int kFileExists = 80;  // the run-time error of the refused create
  std::vector<int> exit_codes;
  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "night");
    RunOptions options = Options(tree, dry_run ? std::vector<std::string>{"--dry-run"}
                                               : std::vector<std::string>{});
    options.timeout_seconds = 20;
    RunResult run = RunTallykeeper(options);
    EXPECT_EQ(run.exit_code, kFileExists) << run.Describe();
    EXPECT_NE(run.err.find("Runtime error 80 at creating C:\\RA\\MSGBASE\\"), std::string::npos)
        << run.err;
  }
  EXPECT_NE(tree.ReadFile(kLog).find("TLKP Runtime error 80 at creating"), std::string::npos)
      << tree.ReadFile(kLog);

  RunResult doctor = Doctor(tree);
  EXPECT_EQ(doctor.exit_code, 1) << doctor.Describe();
  std::vector<std::string> failed = FailedLines(doctor);
  EXPECT_TRUE(std::any_of(failed.begin(), failed.end(), [](const std::string& line) {
    return line.find("exit code 80") != std::string::npos;
  })) << doctor.out;
}

// As the BBS's account sees it, run by hand: the message base directory is
// not writable for the run, so the run lock cannot be made. The night and
// the dry run end alike, the log and standard error say why.
TEST_F(LinuxHostE2eTest, AMessageBaseDirectoryTheRunMayNotWriteEndsItWithExitCode78) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as nobody";
  const std::string runuser = FindOnPath("runuser");
  if (runuser.empty()) GTEST_SKIP() << "runuser not installed";
  TempTree tree;
  tree.WriteBbs(fixture::DemoTree(2024, 3, 15));
  ShareForReading(tree, {"", "RA", "RA/MSGBASE", "RA/TXT", "WORK"});
  // What the run itself must write stays open to it.
  ::chmod(tree.Path("WORK/config.tlk").c_str(), 0666);
  ::chmod(tree.Path("RA/LOGS").c_str(), 0777);
  const std::string program = CopyTallykeeperInto(tree);
  const auto before = tree.Snapshot();

  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "night");
    RunOptions options = TallykeeperOptions(tree);
    options.arguments = {"-u", "nobody", "--", program};
    if (dry_run) options.arguments.push_back("--dry-run");
    RunResult run = RunProgram(runuser, options);
    EXPECT_EQ(run.exit_code, platform::kExitConfiguration) << run.Describe();
    EXPECT_TRUE(run.err.starts_with("tallykeeper: the run lock beside USERS.BBS cannot be opened "
                                    "or created, nothing done: C:\\RA\\MSGBASE\\tallykpr.lck -> "))
        << run.err;
    EXPECT_NE(run.err.find("its directory " + tree.Path("RA/MSGBASE") + " is read-only for uid"),
              std::string::npos)
        << run.err;
  }
  EXPECT_NE(tree.ReadFile(kLog).find("TLKP The run lock C:\\RA\\MSGBASE\\tallykpr.lck cannot be "
                                     "opened, nothing done ("),
            std::string::npos);
  std::map<std::string, std::string> after = tree.Snapshot();
  std::map<std::string, std::string> expected = before;
  after.erase("RA/LOGS/TALLY.LOG");
  expected.erase("RA/LOGS/TALLY.LOG");
  EXPECT_EQ(after, expected);
}

// A template that is a FIFO: read as it comes, as a template, when a writer
// feeds it; and a stop while the open waits for a writer that never comes
// ends the run within a second, as any stop does.
TEST_F(LinuxHostE2eTest, AFifoTemplateIsReadAsItComesAndAStopEndsAWaitForIt) {
  constexpr char kHello[] = "%SUBJECT Welcome\r\nHello %FIRSTNAME from the pipe.\r\n";
  for (bool fed : {true, false}) {
    SCOPED_TRACE(fed ? "fed" : "no writer");
    TempTree tree;
    BbsTree bbs = fixture::DemoTree(2024, 3, 15);
    bbs.templates.erase("Hello.1");
    tree.WriteBbs(bbs);
    const std::string fifo = tree.Path("RA/TXT") + "/HELLO.1";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string users_before = tree.ReadFile("RA/MSGBASE/USERS.BBS");
    std::thread writer;
    if (fed) {
      writer = std::thread([&] {
        // Without blocking, so a run that never opens it cannot hang the test.
        for (int attempt = 0; attempt < 3000; ++attempt) {
          int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            ssize_t put = ::write(fd, kHello, sizeof kHello - 1);
            (void)put;
            ::close(fd);
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
    }
    RunOptions options = Options(tree);
    if (!fed) options.terminate_after_ms = 500;
    options.timeout_seconds = 20;
    RunResult run = RunTallykeeper(options);
    if (writer.joinable()) writer.join();

    const std::string log = tree.ReadFile(kLog);
    if (fed) {
      EXPECT_EQ(run.exit_code, 0) << run.Describe();
      EXPECT_NE(log.find("TLKP Said hello to Hana Reed"), std::string::npos) << log;
      const std::string text = tree.ReadFile("RA/MSGBASE/MSGTXT.BBS");
      EXPECT_NE(text.find("Hello Hana from the pipe."), std::string::npos);
    } else {
      EXPECT_EQ(run.exit_code, platform::kExitStopped) << run.Describe();
      // Stopped 500 ms in; within a second of that, with room for a loaded
      // machine (a restarted open waited for the test's 20 s time-out).
      EXPECT_LT(run.seconds, 2.0) << run.Describe();
      EXPECT_NE(log.find("! "), std::string::npos) << log;
      EXPECT_NE(log.find("TLKP Stopped by Ctrl-C, SIGTERM or SIGHUP, the run ended early"),
                std::string::npos)
          << log;
      EXPECT_EQ(tree.ReadFile("RA/MSGBASE/USERS.BBS"), users_before);
    }
  }
}

// The job runs as root on a tree of the BBS's account: every file the
// night makes (a new message base, netmail, the log, the run lock, the
// archive the archiver made) takes the owner and group of its directory
// and the read/write bits of USERS.BBS, so the BBS and its tosser (which
// here keeps the netmail directory under an account of its own) can go on
// writing them; the files it replaces keep their own owner and mode.
TEST_F(LinuxHostE2eTest, AsRootTheFilesTheNightMakesBelongToTheOwnersOfTheirDirectories) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  if (!OnPath("zip")) GTEST_SKIP() << "zip (Debian package zip) not installed";
  constexpr uid_t kBbsUid = 65534;
  constexpr gid_t kBbsGid = 65534;
  TempTree tree;
  BbsTree bbs = fixture::DemoTree(2024, 3, 15);
  bbs.settings.send_new_user_netmail = true;
  bbs.settings.back_up_user_base = true;
  bbs.settings.archive_with_pkzip = true;
  tree.WriteBbs(bbs);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root()))
    ASSERT_EQ(::lchown(entry.path().c_str(), kBbsUid, kBbsGid), 0) << entry.path();
  ASSERT_EQ(::chmod(tree.Path("RA/MSGBASE/USERS.BBS").c_str(), 0660), 0);
  constexpr uid_t kMailerUid = 65533;
  ASSERT_EQ(::chown(tree.Path("RA/NETMAIL").c_str(), kMailerUid, kBbsGid), 0);
  ASSERT_EQ(::chmod(tree.Path("WORK/config.tlk").c_str(), 0640), 0);

  RunResult run = RunTallykeeper(Options(tree));
  ASSERT_EQ(run.exit_code, 0) << run.Describe();

  auto owner_and_mode = [&](const std::string& relative) {
    struct stat info {};
    if (::stat(tree.Path(relative).c_str(), &info) != 0) return std::string("missing");
    char text[64];
    std::snprintf(text, sizeof text, "%u:%u %04o", static_cast<unsigned>(info.st_uid),
                  static_cast<unsigned>(info.st_gid), static_cast<unsigned>(info.st_mode & 07777));
    return std::string(text);
  };
  std::vector<std::string> made = {"RA/MSGBASE/MSGINFO.BBS", "RA/MSGBASE/MSGIDX.BBS",
                                   "RA/MSGBASE/MSGTOIDX.BBS", "RA/MSGBASE/MSGHDR.BBS",
                                   "RA/MSGBASE/MSGTXT.BBS",   "RA/MSGBASE/TALLYKPR.LCK",
                                   "RA/LOGS/TALLY.LOG",       "RA/BACKUP/U_BACKUP.ZIP"};
  for (const std::string& relative : made) EXPECT_EQ(owner_and_mode(relative), "65534:65534 0660") << relative;
  std::vector<std::string> netmail = tree.List("RA/NETMAIL");
  ASSERT_FALSE(netmail.empty()) << "no netmail was written";
  for (const std::string& name : netmail)
    EXPECT_EQ(owner_and_mode("RA/NETMAIL/" + name), "65533:65534 0660") << name;
  // Replaced, they keep what they had.
  EXPECT_EQ(owner_and_mode("RA/MSGBASE/USERS.BBS"), "65534:65534 0660");
  EXPECT_EQ(owner_and_mode("WORK/config.tlk"), "65534:65534 0640");

  // The doctor says whose the files will be.
  RunResult doctor = Doctor(tree);
  std::vector<std::string> lines = Lines(doctor.out);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("\u2713 account") &&
           line.find("(nobody:nogroup for USERS.BBS's), mode 0660") != std::string::npos;
  })) << doctor.out;
}

// Run as root on the BBS's tree, links the BBS's account planted (the log
// to a file of root's, the archive to a name in root's directory) are not
// followed: the log goes to the fallback log, the archive is a backup not
// made, and root's files stay as they are.
TEST_F(LinuxHostE2eTest, AsRootLinksTheBbsAccountPlantedLeadNowhereElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  if (!OnPath("zip")) GTEST_SKIP() << "zip (Debian package zip) not installed";
  constexpr uid_t kBbs = 65534;
  TempTree tree;
  BbsTree bbs = fixture::DemoTree(2024, 3, 15);
  bbs.settings.back_up_user_base = true;
  bbs.settings.archive_with_pkzip = true;
  tree.WriteBbs(bbs);
  tree.MakeDirectories("ROOTS");
  tree.WriteFile("ROOTS/SECRET", "root's own");
  ASSERT_EQ(::chmod(tree.Path("ROOTS/SECRET").c_str(), 0600), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root())) {
    if (!entry.path().string().starts_with(tree.Path("ROOTS"))) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kBbs, kBbs), 0) << entry.path();
    }
  }
  std::filesystem::remove(tree.Path(kLog));
  const std::string log_link = tree.Path("RA/LOGS") + "/TALLY.LOG";
  const std::string archive_link = tree.Path("RA/BACKUP") + "/U_BACKUP.ZIP";
  ASSERT_EQ(::symlink(tree.Path("ROOTS/SECRET").c_str(), log_link.c_str()), 0);
  ASSERT_EQ(::symlink((tree.Path("ROOTS") + "/MADE").c_str(), archive_link.c_str()), 0);
  ASSERT_EQ(::lchown(log_link.c_str(), kBbs, kBbs), 0);
  ASSERT_EQ(::lchown(archive_link.c_str(), kBbs, kBbs), 0);

  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "night");
    RunResult run = RunTallykeeper(Options(tree, dry_run ? std::vector<std::string>{"--dry-run"}
                                                         : std::vector<std::string>{}));
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    EXPECT_NE(run.err.find("backup not made: the archive cannot be written: "), std::string::npos)
        << run.err;
  }
  EXPECT_EQ(tree.ReadFile("ROOTS/SECRET"), "root's own");
  EXPECT_FALSE(std::filesystem::exists(tree.Path("ROOTS") + "/MADE"));
  EXPECT_NE(tree.ReadFile("WORK/TLKP_ERROR.LOG").find("Could not create logfile"), std::string::npos);

  RunResult doctor = Doctor(tree);
  EXPECT_EQ(doctor.exit_code, 1) << doctor.Describe();
  std::vector<std::string> lines = Lines(doctor.out);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("\u26a0 log") && line.find("access denied") != std::string::npos;
  })) << doctor.out;
}

}  // namespace
}  // namespace tk::e2e
