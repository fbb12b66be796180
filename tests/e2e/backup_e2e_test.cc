// The backup of a real run: tallykeeper on a temporary BBS tree with the
// backup switched on packs the day's copies of USERS.BBS and USERSXI.BBS
// with the real archivers (Info-ZIP zip through the project's pkzip adapter,
// Debian's arj), and the archives are read back with unzip and arj.

#include <cstdlib>
#include <ostream>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/e2e_support.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {
namespace {

using fixture::BbsTree;
using fixture::UserFixture;

constexpr char kToday[] = "2024-03-15 10:00:00";  // a Friday, day 75 of a leap year

// The host path of `program` on this process's PATH; empty when missing.
std::string FindOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string directory(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (directory.empty()) continue;
    std::string candidate = directory + "/" + std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The project's scripts: $TK_SOURCE_DIR/scripts, else those of the source
// tree this test was built from.
std::string ScriptsDirectory() {
  const char* source = std::getenv("TK_SOURCE_DIR");
  return std::string(source ? source : TK_DEFAULT_SOURCE_DIR) + "/scripts";
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

struct BackupCase {
  const char* what;
  bool pkzip;
  bool by_day_of_year;
  std::string extension;
};

void PrintTo(const BackupCase& c, std::ostream* out) { *out << c.what; }

class BackupE2eTest : public ::testing::TestWithParam<BackupCase> {
 protected:
  void SetUp() override {
    const BackupCase& c = GetParam();
    for (const char* tool : c.pkzip ? std::vector<const char*>{"zip", "unzip"}
                                    : std::vector<const char*>{"arj"}) {
      if (FindOnPath(tool).empty())
        GTEST_SKIP() << tool << " not installed (scripts/install_packages.sh installs it)";
    }
    ASSERT_EQ(::access((ScriptsDirectory() + "/pkzip").c_str(), X_OK), 0)
        << "the pkzip adapter is missing from " << ScriptsDirectory();
    tree_settings_.settings.back_up_user_base = true;
    tree_settings_.settings.archive_with_pkzip = c.pkzip;
    tree_settings_.settings.name_backup_by_day_of_year = c.by_day_of_year;
    UserFixture ada;
    ada.name = "Ada Quill";
    UserFixture bram;
    bram.name = "Bram Oakes";
    tree_settings_.users = {ada, bram};
    tree_.WriteBbs(tree_settings_);
  }

  RunOptions Options() {
    RunOptions options = TallykeeperOptions(tree_);
    // The sysop's job puts the adapter on PATH; arj comes from the system.
    options.environment["PATH"] = ScriptsDirectory() + ":/usr/local/bin:/usr/bin:/bin";
    pinned_ = PinClock(options, kToday);
    return options;
  }

  // The extension the run used: the pinned day's, else today's in UTC.
  std::string Extension(std::time_t started) const {
    if (pinned_) return GetParam().extension;
    std::tm day{};
    ::gmtime_r(&started, &day);
    static const char* const kWeekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    return GetParam().by_day_of_year ? std::to_string(day.tm_yday + 1) : kWeekdays[day.tm_wday];
  }

  // The archive's entry names, read with the real lister.
  std::vector<std::string> Listing(const std::string& archive) {
    RunOptions options;
    options.arguments = GetParam().pkzip ? std::vector<std::string>{"-Z1", archive}
                                         : std::vector<std::string>{"l", archive};
    RunResult listed = RunProgram(FindOnPath(GetParam().pkzip ? "unzip" : "arj"), options);
    EXPECT_EQ(listed.exit_code, 0) << listed.Describe();
    std::vector<std::string> names;
    for (const std::string& line : Lines(listed.out)) {
      std::string name = line.substr(0, line.find(' '));
      if (name.starts_with("USERS")) names.push_back(name);
    }
    return names;
  }

  // Unpacks the archive into `directory` (relative to the tree) with the
  // real archiver.
  void Unpack(const std::string& archive, const std::string& directory) {
    tree_.MakeDirectories(directory);
    std::string target = tree_.Path(directory);
    RunOptions options;
    options.arguments = GetParam().pkzip
                            ? std::vector<std::string>{"-q", "-o", archive, "-d", target}
                            : std::vector<std::string>{"e", "-y", archive, target + "/"};
    RunResult unpacked = RunProgram(FindOnPath(GetParam().pkzip ? "unzip" : "arj"), options);
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.Describe();
  }

  TempTree tree_;
  BbsTree tree_settings_;
  bool pinned_ = false;
};

TEST_P(BackupE2eTest, TheArchiveHoldsBothCopiesAndTheCopiesAreGone) {
  const BackupCase& c = GetParam();
  std::vector<std::string> work_before = tree_.List("WORK");
  std::string users_xi = tree_.ReadFile("RA/MSGBASE/USERSXI.BBS");
  RunOptions options = Options();
  std::time_t started = std::time(nullptr);

  RunResult run = RunTallykeeper(options);

  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  std::string extension = Extension(started);
  if (!pinned_ && Extension(std::time(nullptr)) != extension)
    GTEST_SKIP() << "the day changed during the run";
  std::string users_copy = Upper("USERS." + extension);
  std::string users_xi_copy = Upper("USERSXI." + extension);

  // Both copies in the one archive of the backup directory.
  std::string archive = tree_.Path(c.pkzip ? "RA/BACKUP/u_backup.zip" : "RA/BACKUP/u_backup.arj");
  ASSERT_TRUE(tree_.Exists(c.pkzip ? "RA/BACKUP/u_backup.zip" : "RA/BACKUP/u_backup.arj"))
      << run.Describe();
  EXPECT_EQ(tree_.List("RA/BACKUP").size(), 1u);
  EXPECT_EQ(Listing(archive), (std::vector<std::string>{users_copy, users_xi_copy}));
  Unpack(archive, "UNPACKED");
  EXPECT_EQ(tree_.ReadFile("UNPACKED/" + users_copy), tree_.ReadFile("RA/MSGBASE/USERS.BBS"));
  EXPECT_EQ(tree_.ReadFile("UNPACKED/" + users_xi_copy), users_xi);
  EXPECT_FALSE(tree_.ReadFile("UNPACKED/" + users_copy).empty());

  // No copy and no swap file stay behind; the message base directory holds
  // no archive.
  for (const std::string& name : tree_.List("RA/MSGBASE")) {
    EXPECT_NE(Upper(name), users_copy);
    EXPECT_NE(Upper(name), users_xi_copy);
    EXPECT_EQ(Upper(name).find("U_BACKUP"), std::string::npos);
  }
  EXPECT_EQ(tree_.List("WORK"), work_before);

  // Row 16 of the final screen; the log line.
  std::vector<std::string> screen = Lines(run.out);
  ASSERT_GE(screen.size(), 16u) << run.Describe();
  EXPECT_EQ(screen[15], "\u221A Backing up Usersbase  \u2500\u2500> Done") << run.Describe();
  EXPECT_NE(tree_.ReadFile("RA/LOGS/TALLY.LOG").find(" TLKP Starting to backup your usersbase"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Archivers, BackupE2eTest,
    ::testing::Values(BackupCase{"PkzipByWeekday", true, false, "fri"},
                      BackupCase{"PkzipByDayOfYear", true, true, "75"},
                      BackupCase{"ArjByWeekday", false, false, "fri"},
                      BackupCase{"ArjByDayOfYear", false, true, "75"}),
    [](const ::testing::TestParamInfo<BackupCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tk::e2e
