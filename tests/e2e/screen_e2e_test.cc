// The screen of a real run in a real terminal: tallykeeper runs in a tmux
// pane, and the pane's cells (characters and colours, read back with
// capture-pane -e -N) must show the banner band, the check list, the summary
// and the closing line where the program put them; in the terminal's own
// colours under NO_COLOR, and as text printed once, with a line saying why,
// for TERM=dumb and a pane smaller than the DOS screen. Skipped when tmux or
// faketime is missing.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {
namespace {

// One cell of the pane as capture-pane -e describes it.
struct Cell {
  std::string character;  // UTF-8
  int foreground = 39;    // SGR colour number, 39 = the terminal's default
  int background = 49;
  bool blink = false;
};

// Splits capture-pane -e output into rows of cells. tmux writes only the
// changes of the SGR state, and the state runs on from one row to the next.
std::vector<std::vector<Cell>> ParseCapture(const std::string& text) {
  std::vector<std::vector<Cell>> rows(1);
  Cell state;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = text.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      if (end == std::string::npos) break;
      if (text[end] == 'm') {
        std::vector<int> numbers{0};
        for (size_t j = i + 2; j < end; ++j) {
          if (text[j] == ';') {
            numbers.push_back(0);
          } else if (text[j] >= '0' && text[j] <= '9') {
            numbers.back() = numbers.back() * 10 + (text[j] - '0');
          }
        }
        for (int n : numbers) {
          if (n == 0) {
            state = Cell{};
          } else if (n == 5) {
            state.blink = true;
          } else if (n == 25) {
            state.blink = false;
          } else if ((n >= 30 && n <= 39) || (n >= 90 && n <= 97)) {
            state.foreground = n;
          } else if ((n >= 40 && n <= 49) || (n >= 100 && n <= 107)) {
            state.background = n;
          }
        }
      }
      i = end + 1;
      continue;
    }
    if (c == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    Cell cell = state;
    cell.character = text.substr(i, length);
    rows.back().push_back(cell);
    i += length;
  }
  return rows;
}

std::string RowText(const std::vector<Cell>& row) {
  std::string text;
  for (const Cell& cell : row) text += cell.character;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class TmuxScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = FindOnPath("tmux");
    if (tmux_.empty()) GTEST_SKIP() << "tmux (Debian package tmux) not installed";
    if (FakeTimeLibrary().empty()) GTEST_SKIP() << "faketime (Debian package faketime) not installed";
    socket_ = tree_.Path("tmux.socket");
  }

  void TearDown() override {
    if (!tmux_.empty()) Tmux({"kill-server"});
  }

  // Runs the demo night's tallykeeper /NB in a pane of `width` x `height`,
  // with `extra` (NAME=value) set in its environment, and returns the pane
  // as capture-pane gives it with `capture` once the pane's shell has
  // reported the exit status below the program's output.
  std::string RunInPane(int width, int height, const std::vector<std::string>& extra,
                        const std::vector<std::string>& capture) {
    fixture::BbsTree bbs = fixture::DemoTree(2024, 3, 15);
    bbs.settings.back_up_user_base = true;  // the blinking mark, but /NB: no archiver
    tree_.WriteBbs(bbs);
    RunOptions run = TallykeeperOptions(tree_, {"/NB"});
    if (!PinClock(run, "2024-03-15 10:00:00")) {
      ADD_FAILURE() << "cannot pin the clock";
      return {};
    }
    run.environment.erase("TALLYKEEPER_SCREEN");  // the terminal decides
    run.environment.erase("NO_COLOR");

    // The pane's shell runs the program with the sysop's environment, then
    // reports its exit status below the program's screen and keeps the pane.
    std::vector<std::string> session = {"new-session", "-d", "-x", std::to_string(width),
                                        "-y", std::to_string(height)};
    for (const auto& [name, value] : run.environment) {
      session.push_back("-e");
      session.push_back(name + "=" + value);
    }
    session.insert(session.end(),
                   {"--", "/bin/sh", "-c",
                    "cd \"$1\" && program=$2 && shift 2 && env \"$@\" \"$program\" /NB; "
                    "echo \"tallykeeper exit $?\"; exec sleep 60",
                    "sh", run.working_directory, TallykeeperBinary()});
    session.insert(session.end(), extra.begin(), extra.end());
    RunResult started = Tmux(session);
    if (started.exit_code != 0) {
      ADD_FAILURE() << started.Describe();
      return {};
    }
    std::vector<std::string> capture_command = {"capture-pane", "-p"};
    capture_command.insert(capture_command.end(), capture.begin(), capture.end());
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (text.find("tallykeeper exit") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      text = Tmux(capture_command).out;
    }
    return text;
  }

  RunResult Tmux(std::vector<std::string> arguments) const {
    RunOptions options;
    options.arguments = {"-S", socket_, "-f", "/dev/null"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = {{"TERM", "xterm-256color"}, {"HOME", tree_.root()}};
    options.timeout_seconds = 20;
    return RunProgram(tmux_, options);
  }

  std::string tmux_;
  std::string socket_;
  TempTree tree_;
};

// The final screen of the demo night with /NB, row by row.
const std::vector<std::string> kFinalScreen = {
    "────────────────────────────────────────────────────────────────────────────────",
    " ■ Quorvane Tallykeeper v1.05",
    " ■ Levels, greetings and birthdays for the users of your BBS",
    " ■ Nightly upkeep of the user base, run from your event batch",
    "────────────────────────────────────────────────────────────────────────────────",
    "",
    "■ Please wait while doing my stuff!",
    "",
    "√ Uploaders Checking    ──> Upgraded the level of 1 user(s).",
    "√ Writers Checking      ──> Upgraded the level of 1 user(s).",
    "√ Callers Checking      ──> Upgraded the level of 1 user(s).",
    "√ New User Checking     ──> Said hello to 1 user(s).",
    "√ Sub. date Checking    ──> Downgraded 1 user(s).",
    "√ Birthday Checking     ──> Said Happy Birthday to 1 user(s).",
    "√ Deleted Checking      ──> Deleted 2 user(s).",
    "√ Backing up Usersbase  ──> skipped (/NB)",
    "",
    "Tallykeeper at your service.... :-)",
};

TEST_F(TmuxScreenTest, TheRunDrawsBannerCheckListAndSummaryInColourAndShowsTheCursorAgain) {
  std::string capture = RunInPane(80, 25, {}, {"-e", "-N"});
  std::vector<std::vector<Cell>> rows = ParseCapture(capture);
  ASSERT_GE(rows.size(), 20u) << capture;
  EXPECT_EQ(RowText(rows[19]), "tallykeeper exit 0") << capture;
  for (size_t row = 0; row < kFinalScreen.size(); ++row)
    EXPECT_EQ(RowText(rows[row]), kFinalScreen[row]) << "row " << row + 1;
  EXPECT_EQ(RowText(rows[18]), "");

  // The band: blue on light grey, the rules of rows 1 and 5 across all
  // eighty columns. (tmux leaves out the cells behind the text of rows 2 to
  // 4, which the program clears in the band colours.)
  for (size_t row = 0; row < 5; ++row) {
    if (row == 0 || row == 4) {
      ASSERT_EQ(rows[row].size(), 80u) << "row " << row + 1;
    }
    for (size_t column = 0; column < rows[row].size(); ++column) {
      const Cell& cell = rows[row][column];
      EXPECT_EQ(cell.background, 47) << "row " << row + 1 << " column " << column + 1;
      if (cell.character != " ") {
        EXPECT_EQ(cell.foreground, 34) << "row " << row + 1 << " column " << column + 1;
      }
    }
  }
  // White on black below it; the backup mark of row 16 steady, as /NB
  // skipped it; the closing line in yellow.
  auto first_written = [&](size_t row) { return rows[row].empty() ? Cell{} : rows[row][0]; };
  EXPECT_EQ(first_written(6).foreground, 97);
  EXPECT_EQ(first_written(6).background, 40);
  for (size_t row = 8; row < 15; ++row) {
    EXPECT_EQ(first_written(row).foreground, 97) << "row " << row + 1;
    EXPECT_FALSE(first_written(row).blink) << "row " << row + 1;
  }
  EXPECT_EQ(first_written(15).character, "√");
  EXPECT_FALSE(first_written(15).blink);
  EXPECT_EQ(first_written(15).foreground, 97);
  ASSERT_GT(rows[15].size(), 1u);
  EXPECT_FALSE(rows[15][1].blink);
  EXPECT_EQ(first_written(17).foreground, 93);

  // Hidden while the program ran, the cursor is visible again after it.
  EXPECT_EQ(Tmux({"display-message", "-p", "#{cursor_flag}"}).out, "1\n");
}

TEST_F(TmuxScreenTest, UnderNoColorTheLiveScreenKeepsTheTerminalsOwnColours) {
  std::string capture = RunInPane(80, 25, {"NO_COLOR=1"}, {"-e", "-N"});
  std::vector<std::vector<Cell>> rows = ParseCapture(capture);
  ASSERT_GE(rows.size(), 20u) << capture;
  EXPECT_EQ(RowText(rows[19]), "tallykeeper exit 0") << capture;
  for (size_t row = 0; row < kFinalScreen.size(); ++row) {
    EXPECT_EQ(RowText(rows[row]), kFinalScreen[row]) << "row " << row + 1;
    for (size_t column = 0; column < rows[row].size(); ++column) {
      const Cell& cell = rows[row][column];
      EXPECT_EQ(cell.foreground, 39) << "row " << row + 1 << " column " << column + 1;
      EXPECT_EQ(cell.background, 49) << "row " << row + 1 << " column " << column + 1;
      EXPECT_FALSE(cell.blink) << "row " << row + 1 << " column " << column + 1;
    }
  }
}

// TERM=dumb in a full-size pane, and a pane too small for the DOS screen:
// one line on standard error says why, then the final screen follows once as
// text, every row whole and in order (-J joins the rows the pane wrapped).
TEST_F(TmuxScreenTest, ADumbOrSmallTerminalGetsTheTextScreenAndALineSayingWhy) {
  struct Case {
    int width;
    int height;
    std::vector<std::string> extra;
    std::string reason;
  };
  const Case cases[] = {
      {80, 25, {"TERM=dumb"}, "tallykeeper: TERM is dumb, so the screen is printed as text"},
      {60, 15, {}, "tallykeeper: the terminal is 60x15, smaller than the 80x25 screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::string capture = RunInPane(c.width, c.height, c.extra, {"-J", "-S", "-"});
    Tmux({"kill-server"});
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < capture.size()) {
      size_t end = capture.find('\n', start);
      if (end == std::string::npos) end = capture.size();
      std::string line = capture.substr(start, end - start);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(line);
      start = end + 1;
    }
    ASSERT_GE(lines.size(), kFinalScreen.size() + 2) << capture;
    EXPECT_EQ(lines[0].rfind(c.reason, 0), 0u) << capture;
    EXPECT_NE(lines[0].find("(TALLYKEEPER_SCREEN=ansi draws it live)"), std::string::npos)
        << capture;
    for (size_t row = 0; row < kFinalScreen.size(); ++row)
      EXPECT_EQ(lines[row + 1], kFinalScreen[row]) << "row " << row + 1 << "\n" << capture;
    EXPECT_EQ(lines[kFinalScreen.size() + 1], "tallykeeper exit 0") << capture;
  }
}

TEST_F(TmuxScreenTest, AfterCtrlCTheShellGoesOnBelowTheScreenInItsOwnColours) {
  // Enough users that the pass is still running when Ctrl-C comes.
  fixture::BbsTree bbs;
  bbs.settings = fixture::FixtureSettings(2024, 3, 8);
  bbs.settings.check_uploads = true;
  bbs.settings.upload_table[0] = {10, 20, 1000};
  for (size_t i = 0; i < 20000; ++i)
    bbs.users.push_back({.name = "Uploader " + std::to_string(i), .upload_kb = 1500});
  bbs.templates = {{"Uploads.1", "%SUBJECT More room for you\r\nThank you, %USERNAME.\r\n"}};
  tree_.WriteBbs(bbs);
  RunOptions run = TallykeeperOptions(tree_);
  ASSERT_TRUE(PinClock(run, "2024-03-15 10:00:00"));
  run.environment.erase("TALLYKEEPER_SCREEN");

  std::vector<std::string> session = {"new-session", "-d", "-x", "80", "-y", "25"};
  for (const auto& [name, value] : run.environment) {
    session.push_back("-e");
    session.push_back(name + "=" + value);
  }
  session.insert(session.end(),
                 {"--", "/bin/sh", "-c",
                  // The shell itself lives through the Ctrl-C, as an interactive one does.
                  "trap : INT; cd \"$1\" && \"$2\"; echo \"tallykeeper exit $?\"; exec sleep 60",
                  "sh",
                  run.working_directory, TallykeeperBinary()});
  ASSERT_EQ(Tmux(session).exit_code, 0);

  // Ctrl-C once the check list is on the screen.
  std::string capture;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (capture.find("Backing up Usersbase") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    capture = Tmux({"capture-pane", "-p"}).out;
  }
  ASSERT_NE(capture.find("Backing up Usersbase"), std::string::npos) << capture;
  ASSERT_EQ(Tmux({"send-keys", "C-c"}).exit_code, 0);
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (capture.find("tallykeeper exit") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    capture = Tmux({"capture-pane", "-p", "-e", "-N"}).out;
  }
  std::vector<std::vector<Cell>> rows = ParseCapture(capture);
  size_t exit_row = 0;
  for (size_t row = 0; row < rows.size(); ++row)
    if (RowText(rows[row]).starts_with("tallykeeper exit")) exit_row = row;
  ASSERT_GT(exit_row, 0u) << capture;
  ASSERT_EQ(RowText(rows[exit_row]), "tallykeeper exit 255") << capture;
  // The check list ends on row 16; the reason on standard error and then
  // the shell's line come right below all of it, not over it, and in the
  // terminal's own colours.
  EXPECT_EQ(RowText(rows[15]), "  Backing up Usersbase") << capture;
  EXPECT_EQ(RowText(rows[16]),
            "tallykeeper: stopped by Ctrl-C, SIGTERM or SIGHUP before the run was done")
      << capture;
  EXPECT_EQ(exit_row, 17u) << capture;
  for (const Cell& cell : rows[exit_row]) {
    EXPECT_EQ(cell.foreground, 39);
    EXPECT_EQ(cell.background, 49);
    EXPECT_FALSE(cell.blink);
  }
  EXPECT_EQ(Tmux({"display-message", "-p", "#{cursor_flag}"}).out, "1\n");
}

}  // namespace
}  // namespace tk::e2e
