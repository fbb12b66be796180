// The real programs on trees a Linux host makes of a BBS: files of twin
// names beside the BBS's own (editors and tossers that write lower-case
// names), files owned by the BBS's account while the job runs as root, an
// unreachable message base directory, stops while an open blocks, and what
// a rerun and an unposted notice tell the sysop.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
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
    ASSERT_EQ(lines.size(), 1u) << run.Describe();
    EXPECT_TRUE(lines[0].starts_with(c.err_start)) << lines[0];
    EXPECT_NE(lines[0].find(tree.root() + "/" + c.host_part), std::string::npos) << lines[0];
    // The same words as the log's line.
    std::string words = lines[0].substr(std::string("tallykeeper: ").size());
    words = words.substr(0, words.find(" ("));
    EXPECT_NE(tree.ReadFile(kLog).find("TLKP " + words), std::string::npos) << words;
  }
}

}  // namespace
}  // namespace tk::e2e
