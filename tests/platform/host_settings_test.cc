// The job's host settings as tallykeeper, tlkutil and the doctor all read
// them: one table of environments and what each gives.
#include "platform/host_settings.h"

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_environment.h"
#include "support/host_temp_directory.h"

namespace tk::platform {
namespace {

using tk::testing::FakeEnvironment;
using tk::testing::HostTempDirectory;

struct ExpectedProblem {
  std::string text;
  int exit_code;
};

TEST(HostSettingsTest, EachSettingGivesItsValueOrItsProblem) {
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    std::string c_root;  // C:'s host directory; empty when C: is not mapped
    std::string job_directory;
    NewNameCase new_names;
    std::vector<ExpectedProblem> problems;
  };
  const Case cases[] = {
      {"nothing set", {}, "", "", NewNameCase::kUpper, {}},
      {"systemd's empty lines",
       {"TALLYKEEPER_DRIVES=", "TALLYKEEPER_WORKDIR=", "TALLYKEEPER_NEW_NAMES="},
       "",
       "",
       NewNameCase::kUpper,
       {}},
      {"every setting good",
       {"TALLYKEEPER_DRIVES=c=/srv/bbs//;D=/srv/files;", "TALLYKEEPER_WORKDIR=/srv/bbs/RA",
        "TALLYKEEPER_NEW_NAMES=Lower"},
       "/srv/bbs",
       "/srv/bbs/RA",
       NewNameCase::kLower,
       {}},
      {"a drive map without '='",
       {"TALLYKEEPER_DRIVES=C"},
       "",
       "",
       NewNameCase::kUpper,
       {{"TALLYKEEPER_DRIVES: entry \"C\" has no \"=\" between drive letter and directory",
         kExitUsage}}},
      {"a relative drive directory beside a good case",
       {"TALLYKEEPER_DRIVES=C=/srv;D=relative", "TALLYKEEPER_NEW_NAMES=upper"},
       "",
       "",
       NewNameCase::kUpper,
       {{"TALLYKEEPER_DRIVES: entry \"D=relative\": directory \"relative\" is not an absolute path",
         kExitUsage}}},
      {"a case of new names not understood",
       {"TALLYKEEPER_DRIVES=C=/srv", "TALLYKEEPER_NEW_NAMES=mixed"},
       "/srv",
       "",
       NewNameCase::kUpper,
       {{"TALLYKEEPER_NEW_NAMES: 'mixed' is neither upper nor lower", kExitUsage}}},
      {"all three wrong: the drive map first; the job directory is not entered here",
       {"TALLYKEEPER_NEW_NAMES=small", "TALLYKEEPER_DRIVES=CC=/srv",
        "TALLYKEEPER_WORKDIR=/nowhere"},
       "",
       "/nowhere",
       NewNameCase::kUpper,
       {{"TALLYKEEPER_DRIVES: entry \"CC=/srv\": \"CC\" is not a drive letter", kExitUsage},
        {"TALLYKEEPER_NEW_NAMES: 'small' is neither upper nor lower", kExitUsage}}},
  };
  for (const Case& c : cases) {
    HostSettings settings = ParseHostSettings(FakeEnvironment(c.environment));
    EXPECT_EQ(settings.drives.HostRoot('C').value_or(""), c.c_root) << c.what;
    EXPECT_EQ(settings.drives.HostRoot('Z'), "/") << c.what;
    EXPECT_EQ(settings.job_directory, c.job_directory) << c.what;
    EXPECT_EQ(settings.new_names, c.new_names) << c.what;
    std::vector<ExpectedProblem> problems;
    for (const HostSettingProblem& problem : settings.problems)
      problems.push_back({problem.Text(), problem.exit_code});
    ASSERT_EQ(problems.size(), c.problems.size()) << c.what;
    for (size_t i = 0; i < problems.size(); ++i) {
      EXPECT_EQ(problems[i].text, c.problems[i].text) << c.what;
      EXPECT_EQ(problems[i].exit_code, c.problems[i].exit_code) << c.what;
    }
    EXPECT_EQ(settings.ok(), c.problems.empty()) << c.what;
  }
  HostSettings both = ParseHostSettings(
      FakeEnvironment({"TALLYKEEPER_DRIVES=C", "TALLYKEEPER_NEW_NAMES=small"}));
  ASSERT_NE(both.ProblemWith(kNewNamesSetting), nullptr);
  EXPECT_EQ(both.ProblemWith(kNewNamesSetting)->reason, "'small' is neither upper nor lower");
  EXPECT_EQ(both.ProblemWith(kJobDirectorySetting), nullptr);
  EXPECT_EQ(both.drives_text, "C");
}

// Each case moves the process, so the directory it started in is restored.
class EnterWorkingDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    started_in_ = cwd;
    tree_.MakeDirectory("c");
    tree_.MakeDirectory("c/RA");
    tree_.MakeDirectory("elsewhere");
    ASSERT_EQ(::chdir(tree_.Path("elsewhere").c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(started_in_.c_str()), 0); }

  HostSettings Settings(const std::string& job_directory) {
    return ParseHostSettings(FakeEnvironment(
        {"TALLYKEEPER_DRIVES=C=" + tree_.Path("c"), "TALLYKEEPER_WORKDIR=" + job_directory}));
  }
  static std::string Where(const HostSettings& settings) {
    char drive = settings.drives.current_drive();
    return std::string(1, drive) + ":" + settings.drives.CurrentDirectory(drive).value_or("?");
  }

  HostTempDirectory tree_;
  std::string started_in_;
};

TEST_F(EnterWorkingDirectoryTest, TheJobStandsInTheNamedDirectoryAToolCommandWhereItStarted) {
  HostSettings job = Settings(tree_.Path("c/RA"));
  EnterWorkingDirectory(job, JobDirectory::kEnter);
  EXPECT_TRUE(job.ok());
  EXPECT_EQ(Where(job), "C:\\RA\\");

  ASSERT_EQ(::chdir(tree_.Path("c").c_str()), 0);
  HostSettings command = Settings(tree_.Path("c/RA"));
  EnterWorkingDirectory(command, JobDirectory::kStay);
  EXPECT_TRUE(command.ok());
  EXPECT_EQ(Where(command), "C:\\");
}

TEST_F(EnterWorkingDirectoryTest, ADirectoryThatCannotBeEnteredIsAConfigurationProblem) {
  HostSettings settings = Settings(tree_.Path("missing"));
  EnterWorkingDirectory(settings, JobDirectory::kEnter);
  ASSERT_EQ(settings.problems.size(), 1u);
  EXPECT_EQ(settings.problems[0].Text(), "TALLYKEEPER_WORKDIR: cannot change to " +
                                             tree_.Path("missing") +
                                             ": No such file or directory");
  EXPECT_EQ(settings.problems[0].exit_code, kExitConfiguration);
  // Left where it was started: outside C:, so on Z:.
  EXPECT_EQ(settings.drives.current_drive(), 'Z');
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), tree_.Path("elsewhere"));
}

}  // namespace
}  // namespace tk::platform
