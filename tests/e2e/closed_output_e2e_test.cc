// A reader of standard output that goes early (`| head`, a `less` that was
// quit) ends what is still to be printed, without a message: the dry run
// ends with the code its report tells, and the night does all its work and
// logs its end, as if the screen had been read to the last line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/hudson_reader.h"
#include "tools/bbs_fixture.h"
#include "users/user_record.h"

namespace tk::e2e {
namespace {

using fixture::BbsTree;

constexpr char kToday[] = "2024-03-15 10:00:00";
constexpr size_t kUsers = 300;

// Enough users with a notice each that the report and the live screen run
// far past what a pipe holds; language 2 has no template, so the night ends
// with 65 (notices not posted) rather than a 0 a lost code could pass for.
BbsTree ManyNoticesTree() {
  BbsTree tree;
  tree.settings = fixture::FixtureSettings(2024, 3, 8);
  tree.settings.check_uploads = true;
  tree.settings.upload_table[0] = {10, 20, 1000};
  for (size_t i = 0; i < kUsers; ++i)
    tree.users.push_back({.name = "Uploader " + std::to_string(i), .upload_kb = 1500});
  tree.users.push_back({.name = "Second Language", .upload_kb = 1500, .language = 2});
  tree.templates = {{"Uploads.1", "%SUBJECT More room for you\r\nThank you, %USERNAME.\r\n"}};
  return tree;
}

RunOptions Options(const TempTree& tree, std::vector<std::string> arguments) {
  RunOptions options = TallykeeperOptions(tree, std::move(arguments));
  PinClock(options, kToday);
  return options;
}

TEST(ClosedOutputTest, ADryRunReadThroughHeadEndsQuietlyWithTheReportsCode) {
  struct Case {
    std::vector<std::string> arguments;
    size_t taken;  ///< bytes the reader takes before it closes the pipe
  };
  const Case cases[] = {
      {{"--dry-run"}, 300},
      {{"--dry-run", "--json"}, 300},
      {{"--dry-run"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back() + " taking " + std::to_string(c.taken));
    TempTree tree;
    tree.WriteBbs(ManyNoticesTree());
    const RunResult whole = RunTallykeeper(Options(tree, c.arguments));
    ASSERT_EQ(whole.exit_code, 65) << whole.Describe();
    ASSERT_GT(whole.out.size(), c.taken + 4 * 4096) << "the report must outgrow the pipe";
    const auto before = tree.Snapshot();

    RunOptions options = Options(tree, c.arguments);
    options.output_taken = c.taken;
    const RunResult headed = RunTallykeeper(options);

    EXPECT_EQ(headed.exit_code, whole.exit_code) << headed.Describe();
    // Nothing about the closed pipe: only what the whole run said too (the
    // notice without a template).
    EXPECT_EQ(headed.err, whole.err) << headed.Describe();
    EXPECT_EQ(headed.out, whole.out.substr(0, c.taken));
    EXPECT_EQ(tree.Snapshot(), before);
  }
}

TEST(ClosedOutputTest, ANightWhoseOutputClosesMidRunDoesAllItsWork) {
  // The live screen is written all through the night, so the pipe closes
  // while the night is at work, not just before its final screen.
  for (std::string screen : {"ansi", "text"}) {
    SCOPED_TRACE(screen);
    TempTree tree;
    tree.WriteBbs(ManyNoticesTree());
    RunOptions options = Options(tree, {});
    options.environment["TALLYKEEPER_SCREEN"] = screen;
    options.output_taken = 100;

    const RunResult night = RunTallykeeper(options);

    EXPECT_EQ(night.exit_code, 65) << night.Describe();
    // Nothing about the closed pipe: the lines are the notice without a
    // template and the count of such notices.
    EXPECT_EQ(Lines(night.err).size(), 2u) << night.Describe();
    EXPECT_TRUE(night.err.starts_with("tallykeeper: No template ")) << night.Describe();
    EXPECT_EQ(night.out.size(), 100u);
    const std::string log = tree.ReadFile("RA/LOGS/TALLY.LOG");
    EXPECT_NE(log.find(" TLKP Quorvane Tallykeeper finished"), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot write"), std::string::npos) << log;
    // Every user's level went up, and every notice but the one without a
    // template is in the base.
    const std::string users = tree.ReadFile("RA/MSGBASE/USERS.BBS");
    ASSERT_EQ(users.size(), (kUsers + 1) * UserRecord::kSize);
    for (size_t i = 0; i < kUsers + 1; ++i) {
      const UserRecord user(std::span<const uint8_t, UserRecord::kSize>(
          reinterpret_cast<const uint8_t*>(users.data()) + i * UserRecord::kSize,
          UserRecord::kSize));
      EXPECT_EQ(user.SecurityLevel(), 20) << "record " << i + 1;
    }
    const testing::HudsonBase base =
        testing::DecodeHudsonBase(testing::HudsonFilesFromHost(tree.Path("RA/MSGBASE")));
    EXPECT_TRUE(base.Sound()) << base.Problems();
    EXPECT_EQ(base.messages.size(), kUsers);
  }
}

TEST(ClosedOutputTest, AListingOfTlkutilReadThroughHeadEndsQuietlyWithItsCode) {
  TempTree tree;
  tree.WriteBbs(ManyNoticesTree());
  const std::string users = tree.Path("RA/MSGBASE/USERS.BBS");
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
  };
  const Case cases[] = {
      {{"users", users}, 0},
      {{"users", users, "--json"}, 0},
      {{"--help"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    RunOptions options;
    options.arguments = c.arguments;
    const RunResult whole = RunProgram(TlkutilBinary(), options);
    options.output_taken = 0;
    const RunResult headed = RunProgram(TlkutilBinary(), options);
    EXPECT_EQ(whole.exit_code, c.exit_code) << whole.Describe();
    EXPECT_EQ(headed.exit_code, c.exit_code) << headed.Describe();
    EXPECT_EQ(headed.err, "") << headed.Describe();
  }
}

}  // namespace
}  // namespace tk::e2e
