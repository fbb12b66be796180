#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ansi_terminal_device.h"
#include "platform/host_platform.h"
#include "platform/key_reader.h"
#include "platform/no_screen_device.h"
#include "platform/screen_console.h"
#include "platform/text_dump_device.h"
#include "support/fake_clock.h"

namespace tk::platform {
namespace {

// Both ends of a pipe, closed when it goes.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseWriter();
    if (fds[0] >= 0) ::close(fds[0]);
  }
  int reader() const { return fds[0]; }
  int writer() const { return fds[1]; }
  void CloseWriter() {
    if (fds[1] >= 0) ::close(fds[1]);
    // Marks the end as closed, so the destructor doesn't close the number again after it may have
    // been given to another file.
    fds[1] = -1;
  }
  void Put(std::string_view bytes) const {
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  /// What is waiting in the pipe now, without waiting for more.
  std::string Drain() const {
    std::string text;
    char buffer[4096];
    pollfd watch{fds[0], POLLIN, 0};
    // The zero timeout makes poll return at once. POLLIN is checked as well because a closed
    // writer also wakes poll, with nothing to read.
    while (::poll(&watch, 1, 0) == 1 && (watch.revents & POLLIN) != 0) {
      ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }
  int fds[2] = {-1, -1};
};

TEST(AnsiRendererTest, AttributesInTheAnsiColourOrder) {
  struct Case {
    uint8_t attribute;
    const char* sgr;
  };
  // The low four bits are the text colour, the next three the background and the top bit blinking.
  // Blue and red trade places between the two orders: blue is 1 here but 4 in ANSI. So 0x1F has
  // text colour 15, sent as 97, and background 1, sent as 44.
  const Case cases[] = {
      {0x07, "\x1b[0;37;40m"},    // light grey on black
      {0x1F, "\x1b[0;97;44m"},    // white on blue
      {0x4E, "\x1b[0;93;41m"},    // yellow on red
      {0x71, "\x1b[0;34;47m"},    // blue on light grey
      {0x63, "\x1b[0;36;43m"},    // cyan on brown
      {0x8C, "\x1b[0;5;91;40m"},  // blinking light red
      {0x25, "\x1b[0;35;42m"},    // magenta on green
  };
  for (const Case& c : cases) EXPECT_EQ(AnsiAttribute(c.attribute), c.sgr) << int{c.attribute};
}

// The rows hold no attribute of their own, since grey on black is still in force from the row
// before.
std::string BlankRows(int from) {
  std::string rows;
  for (int row = from; row <= ScreenModel::kRows; ++row)
    rows += "\x1b[" + std::to_string(row) + ";1H\x1b[K";
  return rows;
}

TEST(AnsiRendererTest, AFirstScreenIsClearedAndDrawnRowByRow) {
  ScreenModel screen;
  screen.SetTextColour(15);
  screen.Write("Hi");
  // With no earlier screen to compare, the terminal's content is unknown and has to be cleared.
  // Grey on black comes back before the rest of the row is erased.
  EXPECT_EQ(EncodeScreenChanges(nullptr, screen),
            "\x1b[0m\x1b[H\x1b[2J"
            "\x1b[1;1H\x1b[0;97;40mHi\x1b[0;37;40m\x1b[K" +
                BlankRows(2) + "\x1b[1;3H");
}

TEST(AnsiRendererTest, LaterScreensSendOnlyWhatChanged) {
  ScreenModel before;
  before.Write("Hi");
  ScreenModel after = before;
  EXPECT_EQ(EncodeScreenChanges(&before, after), "");

  after.SetTextColour(12);
  after.SetBackground(1);
  after.Write("!");
  // Only the third cell differs, so "Hi" is not sent again; the cursor position follows last.
  EXPECT_EQ(EncodeScreenChanges(&before, after), "\x1b[1;3H\x1b[0;91;44m!\x1b[1;4H");

  ScreenModel erased = before;
  erased.MoveTo(2, 1);
  erased.ClearToEndOfLine();
  // The blank tail of the row goes out as one erase instead of 79 blanks.
  EXPECT_EQ(EncodeScreenChanges(&before, erased), "\x1b[1;2H\x1b[0;37;40m\x1b[K\x1b[1;2H");

  ScreenModel moved = before;
  moved.MoveTo(10, 5);
  // MoveTo takes the column first, the sequence has the row first.
  EXPECT_EQ(EncodeScreenChanges(&before, moved), "\x1b[5;10H");
}

TEST(AnsiRendererTest, WithoutColoursOnlyTheFirstResetAndNoChangeOfColourAlone) {
  ScreenModel before;
  before.SetTextColour(15);
  before.SetBackground(1);
  before.Write("Hi");
  EXPECT_EQ(EncodeScreenChanges(nullptr, before, false),
            "\x1b[0m\x1b[H\x1b[2J\x1b[1;1HHi\x1b[K" + BlankRows(2) + "\x1b[1;3H");

  ScreenModel recoloured;
  recoloured.SetTextColour(12);
  recoloured.Write("Hi");
  EXPECT_EQ(EncodeScreenChanges(&before, recoloured, false), "");

  ScreenModel changed = before;
  changed.SetTextColour(14);
  changed.SetBackground(4);
  changed.Write("!");
  EXPECT_EQ(EncodeScreenChanges(&before, changed, false), "\x1b[1;3H!\x1b[1;4H");
}

TEST(AnsiRendererTest, CellsBecomeUtf8AndNeverControlSequences) {
  ScreenModel screen;
  screen.Write("\x01\x1b\x08\xC4\xDB\x7F");
  std::string bytes = EncodeScreenChanges(nullptr, screen);
  EXPECT_NE(bytes.find("☺←◘─█⌂"), std::string::npos);
  // Every ESC in the output must open a sequence with "["; the 0x1B in a cell has to arrive as an
  // arrow, or it would act on the terminal.
  for (size_t at = bytes.find('\x1b'); at != std::string::npos; at = bytes.find('\x1b', at + 1))
    EXPECT_EQ(bytes.substr(at + 1, 1), "[") << "a bare ESC at " << at;
  EXPECT_EQ(bytes.find('\x08'), std::string::npos);
}

TEST(AnsiTerminalDeviceTest, SendsEachChangeTheCursorAndTheBell) {
  testing::FakeClock clock;
  Pipe out;
  Pipe in;
  AnsiTerminalDevice device(out.writer(), in.reader(), clock);
  ScreenModel screen;
  device.SetCursorVisible(false);
  EXPECT_EQ(out.Drain(), "\x1b[?25l");
  device.Show(screen);
  EXPECT_EQ(out.Drain().substr(0, 11), "\x1b[0m\x1b[H\x1b[2J");
  device.Show(screen);
  EXPECT_EQ(out.Drain(), "");
  screen.Write("A");
  device.Show(screen);
  EXPECT_EQ(out.Drain(), "\x1b[1;1H\x1b[0;37;40mA\x1b[1;2H");
  device.Sound(440, 100);
  EXPECT_EQ(out.Drain(), "\a");
  device.Silence(50);
  EXPECT_EQ(clock.delays, (std::vector<uint32_t>{100, 50}));
  screen.Write("B");
  device.Finish(screen);
  // The end puts the cursor below what was written, colours reset and shown.
  EXPECT_EQ(out.Drain(), "\x1b[1;2H\x1b[0;37;40mB\x1b[1;3H\x1b[0m\x1b[2;1H\x1b[?25h");
}

TEST(AnsiTerminalDeviceTest, TheEndLeavesTheCursorBelowEverythingOnTheScreen) {
  struct Case {
    const char* what;
    int last_row_written;  // 0: nothing
    int cursor_row;
    std::string ending;
  };
  const Case cases[] = {
      {"an empty screen", 0, 1, "\x1b[0m\x1b[1;1H\x1b[?25h"},
      {"the cursor in the middle of the text (a stop)", 18, 16, "\x1b[0m\x1b[19;1H\x1b[?25h"},
      {"the cursor already below the text", 18, 20, "\x1b[0m\x1b[20;1H\x1b[?25h"},
      {"text on the last row scrolls one line", 25, 3, "\x1b[0m\x1b[25;1H\r\n\x1b[?25h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeClock clock;
    Pipe out;
    Pipe in;
    AnsiTerminalDevice device(out.writer(), in.reader(), clock);
    ScreenModel screen;
    if (c.last_row_written > 0) {
      screen.MoveTo(1, c.last_row_written);
      screen.Write("x");
    }
    screen.MoveTo(5, c.cursor_row);
    device.Show(screen);
    out.Drain();
    device.Finish(screen);
    std::string sent = out.Drain();
    ASSERT_GE(sent.size(), c.ending.size());
    EXPECT_EQ(sent.substr(sent.size() - c.ending.size()), c.ending);
  }
}

TEST(TextDumpDeviceTest, WritesTheFinalScreenOnceAsText) {
  testing::FakeClock clock;
  Pipe out;
  Pipe in;
  TextDumpDevice device(out.writer(), in.reader(), clock);
  ScreenConsole console(device);
  console.HideCursor();
  console.SetTextColour(14);
  console.WriteLine("Tallykeeper \xCD\xCD");
  console.WriteLine();
  console.Write("  done   ");
  console.Tone(880, 30);
  console.Pause(20);
  EXPECT_EQ(out.Drain(), "");  // nothing while the program runs
  EXPECT_EQ(clock.delays, (std::vector<uint32_t>{30, 20}));
  console.Finish();
  // The final screen comes out as UTF-8, with blanks at line ends and the unused rows at the
  // bottom left out, while the empty line in between stays.
  EXPECT_EQ(out.Drain(), "Tallykeeper ══\n\n  done\n");
  console.Finish();
  EXPECT_EQ(out.Drain(), "");
}

TEST(NoScreenDeviceTest, ShowsNothingButKeepsTheDelays) {
  testing::FakeClock clock;
  Pipe in;
  // Without a writer the pipe is at its end, so the key read below returns instead of waiting.
  in.CloseWriter();
  NoScreenDevice device(in.reader(), clock);
  ScreenConsole console(device);
  console.WriteLine("hidden");
  console.Tone(440, 40);
  console.ReadKey();  // end of input is a key
  console.Finish();
  EXPECT_EQ(clock.delays, (std::vector<uint32_t>{40}));
}

TEST(KeyReaderTest, OneKeyIsOneByteAndEndOfInputCountsAsAKey) {
  Pipe keys;
  keys.Put("xy");
  ReadOneKey(keys.reader());
  // The second byte must stay in the pipe, for it belongs to whoever reads next.
  EXPECT_EQ(keys.Drain(), "y");  // only one byte taken

  keys.CloseWriter();
  ReadOneKey(keys.reader());  // end of input: returns at once

  int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ReadOneKey(null_input);
  ::close(null_input);

  ReadOneKey(1000);  // no such descriptor: nothing to wait for
}

TEST(KeyReaderTest, WaitsUntilAKeyArrives) {
  Pipe keys;
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    keys.Put("k");
  });
  const auto start = std::chrono::steady_clock::now();
  ReadOneKey(keys.reader());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
  typist.join();
}

// On a terminal the key comes without Enter and without echo, and the
// terminal's modes are back afterwards. Ends with 0 when all holds; a key
// read that waits for Enter is stopped by the alarm.
[[noreturn]] void ReadAKeyOnATerminal() {
  ::alarm(5);
  // The master end plays the keyboard and receives the echo. O_NOCTTY keeps the terminal from
  // becoming the process's controlling one.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  // Each failure has its own exit code, so the result tells which step went wrong.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::_Exit(2);
  int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (terminal < 0) std::_Exit(3);
  termios before {};
  ::tcgetattr(terminal, &before);
  // The key comes once the wait has begun, as a typed one does; the
  // terminal echoes what arrives while its echo is on.
  if (::fork() == 0) {
    ::usleep(100'000);
    ::_exit(::write(master, "a", 1) == 1 ? 0 : 1);
  }
  ReadOneKey(terminal);
  termios after {};
  ::tcgetattr(terminal, &after);
  // The local flags hold both line mode and echo, which are what a key read without Enter has to
  // switch off and restore.
  if (after.c_lflag != before.c_lflag) std::_Exit(5);
  // An echoed key would come back as input on the master, so silence for 100 ms is the proof.
  pollfd echo{master, POLLIN, 0};
  if (::poll(&echo, 1, 100) != 0) std::_Exit(6);  // the key was not echoed
  std::_Exit(0);
}

TEST(KeyReaderTest, OnATerminalTheKeyNeedsNoEnterAndIsNotEchoed) {
  // The child process keeps the alarm and the exit codes away from the test program itself.
  EXPECT_EXIT(ReadAKeyOnATerminal(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tk::platform
