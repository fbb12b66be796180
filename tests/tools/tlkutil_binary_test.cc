// The real tlkutil, and tallykeeper on the demo it makes, run in temporary
// directories on the host disk.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/exit_codes.h"
#include "config/settings_record.h"
#include "tools/bbs_fixture.h"
#include "support/host_temp_directory.h"
#include "tools/tool_runner.h"

namespace tk::testing {
namespace {

namespace layout = settings_layout;

// With the default empty map the tool runs without a drive map and relative paths start at
// `directory`. Tests of DOS paths pass TALLYKEEPER_DRIVES here.
ProgramRun Tlkutil(const std::vector<std::string>& arguments, const std::string& directory,
                   const std::map<std::string, std::string>& environment = {}) {
  return RunProgram(e2e::TlkutilBinary(), arguments, directory, environment);
}

// Goes into the failure messages of the exit code checks, so that the tool's own error output
// explains the code.
std::string Describe(const ProgramRun& run) {
  return "exit " + std::to_string(run.exit_code) + "\n--- out\n" + run.out + "--- err\n" + run.err;
}

// The directory iterator gives entries in no particular order, so they are sorted to compare with
// a fixed list. The sort is by byte value, which puts capitals first: "MixedCase" comes before
// "lower". Subdirectories are named but not entered.
std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Replaces the first match. A missing `from` fails the test here, as otherwise an edit that
// changed nothing would show up later as a puzzling mismatch. EXPECT is used because ASSERT needs
// a function that returns void.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(TlkutilBinaryTest, SettingsInitShowApplyKeepEveryByteTheToolDoesNotOwn) {
  HostTempDirectory dir;
  ProgramRun init = Tlkutil({"settings", "init"}, dir.root());
  ASSERT_EQ(init.exit_code, 0) << Describe(init);
  ASSERT_EQ(Names(dir.root()), std::vector<std::string>{"CONFIG.TLK"});
  std::string settings = ReadHostFile(dir.Path("CONFIG.TLK"));
  // Also guards the writes at fixed offsets below, since an unreadable file would come back as an
  // empty string.
  ASSERT_EQ(settings.size(), SettingsRecord::kSize);

  // What another setup program may have left: the unused byte, characters
  // behind a text's end, a switch stored as 0xFF.
  settings[layout::kUnused] = '\xA5';
  // Bytes 200 and 255 of these 256-byte fields count as junk only while the texts written by init
  // end before them. Inside a text they would be shown as characters.
  settings[layout::kNetmailToName + 200] = 'Z';
  settings[layout::kBackupDirectory + 255] = '\x01';
  settings[layout::kCheckBirthdays] = '\xFF';
  WriteHostFile(dir.Path("CONFIG.TLK"), settings);

  ProgramRun show = Tlkutil({"settings", "show"}, dir.root());
  ASSERT_EQ(show.exit_code, 0) << Describe(show);
  EXPECT_NE(show.out.find("birthdays = on"), std::string::npos) << show.out;
  // What show printed goes back unedited, so its standard output has to be a valid settings text
  // with nothing else mixed in.
  WriteHostFile(dir.Path("settings.txt"), show.out);
  ProgramRun same = Tlkutil({"settings", "apply", "settings.txt"}, dir.root());
  ASSERT_EQ(same.exit_code, 0) << Describe(same);
  // The switch must still be 0xFF: the text says on, the byte already means on, and so it is not
  // rewritten as 1.
  EXPECT_EQ(ReadHostFile(dir.Path("CONFIG.TLK")), settings);

  // One changed line changes its field's bytes and nothing else.
  WriteHostFile(dir.Path("settings.txt"),
                Replaced(Replaced(show.out, "board = 1\n", "board = 7\n"),
                         "upload_rules = off", "upload_rules = on"));
  // The name is given in lower case while the file on disk is CONFIG.TLK. It has to be found all
  // the same, and the listing at the end shows that no second file was made.
  ProgramRun edited = Tlkutil({"settings", "apply", "settings.txt", "config.tlk"}, dir.root());
  ASSERT_EQ(edited.exit_code, 0) << Describe(edited);
  std::string expected = settings;
  expected[layout::kMessageBoard] = 7;
  // A switch that really changes from off to on is written as 1, while the untouched birthdays
  // switch keeps its 0xFF.
  expected[layout::kCheckUploads] = 1;
  EXPECT_EQ(ReadHostFile(dir.Path("CONFIG.TLK")), expected);
  EXPECT_EQ(Names(dir.root()), (std::vector<std::string>{"CONFIG.TLK", "settings.txt"}));
}

TEST(TlkutilBinaryTest, ABadSettingsTextIsRefusedWithItsLineAndNothingIsWritten) {
  HostTempDirectory dir;
  ASSERT_EQ(Tlkutil({"settings", "init", "config.tlk"}, dir.root()).exit_code, 0);
  std::string before = ReadHostFile(dir.Path("CONFIG.TLK"));
  auto modified = std::filesystem::last_write_time(dir.Path("CONFIG.TLK"));
  WriteHostFile(dir.Path("edit.txt"),
                "[checks]\nbirthdays = off\n[upload_table]\nslot2 = 10 70000 5\n"
                "[log]\npath = \"" + std::string(300, 'L') + "\"\n[backup]\nkeep = 3\n");
  ProgramRun run = Tlkutil({"settings", "apply", "edit.txt"}, dir.root());
  EXPECT_EQ(run.exit_code, platform::kExitBadInput) << Describe(run);
  EXPECT_EQ(run.err,
            "tlkutil settings: edit.txt line 4: [upload_table] slot2: to-level 70000 is outside 0 "
            "to 65535\n"
            "tlkutil settings: edit.txt line 6: [log] path: the text is 300 characters long; at "
            "most 255 fit\n"
            "tlkutil settings: edit.txt line 8: [backup] keep: unknown key\n"
            "tlkutil settings: nothing written to config.tlk\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadHostFile(dir.Path("CONFIG.TLK")), before);
  EXPECT_EQ(std::filesystem::last_write_time(dir.Path("CONFIG.TLK")), modified);
  EXPECT_EQ(Names(dir.root()), (std::vector<std::string>{"CONFIG.TLK", "edit.txt"}));
}

// tlkutil names new files as tallykeeper does, so a config.tlk it makes for
// a lower-case BBS sits beside the BBS's own lower-case files.
TEST(TlkutilBinaryTest, NewFilesFollowTallykeeperNewNamesAndABadValueStops) {
  HostTempDirectory dir;
  ProgramRun lower = Tlkutil({"settings", "init"}, dir.root(), {{"TALLYKEEPER_NEW_NAMES", "lower"}});
  ASSERT_EQ(lower.exit_code, 0) << Describe(lower);
  EXPECT_EQ(Names(dir.root()), std::vector<std::string>{"config.tlk"});

  ProgramRun bad = Tlkutil({"settings", "init", "NEW.TLK"}, dir.root(),
                           {{"TALLYKEEPER_NEW_NAMES", "small"}});
  EXPECT_EQ(bad.exit_code, 64);
  EXPECT_EQ(bad.err, "tlkutil: TALLYKEEPER_NEW_NAMES: 'small' is neither upper nor lower\n");
  EXPECT_EQ(Names(dir.root()), std::vector<std::string>{"config.tlk"});
}

TEST(TlkutilBinaryTest, UsersAreListedAsATableCsvAndJson) {
  HostTempDirectory dir;
  WriteHostFile(dir.Path("RA/USERS.BBS"),
                fixture::BuildUsersBbs({
                    {.name = "Ada Quill", .level = 100, .messages = 812, .calls = 940,
                     .upload_kb = 52000, .first_call = "03-14-91", .birth_date = "12-10-60"},
                    {.name = "Fay Wren", .level = 10, .deleted = true, .calls = 2,
                     .first_call = "05-05-95"},
                }));
  // A DOS path through the drive map, names in any case.
  std::map<std::string, std::string> drives = {{"TALLYKEEPER_DRIVES", "C=" + dir.root()}};
  ProgramRun table = Tlkutil({"users", "c:\\ra\\users.bbs"}, dir.root(), drives);
  ASSERT_EQ(table.exit_code, 0) << Describe(table);
  EXPECT_EQ(table.out,
            "#  Name       Level  Calls  KB up  Msgs  First call  Born      Sub. ends  Deleted\n"
            "1  Ada Quill    100    940  52000   812  03-14-91    12-10-60\n"
            "2  Fay Wren      10      2      0     0  05-05-95                         yes\n");

  ProgramRun csv = Tlkutil({"users", "--csv", "RA/USERS.BBS"}, dir.root());
  ASSERT_EQ(csv.exit_code, 0) << Describe(csv);
  EXPECT_EQ(csv.out,
            "number,name,level,calls,upload_kb,messages,first_call,birth_date,subscription_end,"
            "deleted\r\n"
            "1,Ada Quill,100,940,52000,812,1991-03-14,1960-12-10,,false\r\n"
            "2,Fay Wren,10,2,0,0,1995-05-05,,,true\r\n");

  ProgramRun json = Tlkutil({"users", "RA/USERS.BBS", "--json"}, dir.root());
  ASSERT_EQ(json.exit_code, 0) << Describe(json);
  EXPECT_TRUE(json.out.starts_with(
      "{\"format\": 1, \"users\": [\n  {\"number\": 1, \"name\": \"Ada Quill\", \"level\": 100,"))
      << json.out;
  EXPECT_NE(json.out.find("{\"number\": 2, \"name\": \"Fay Wren\", \"level\": 10, \"calls\": 2, "
                          "\"upload_kb\": 0, \"messages\": 0, \"first_call\": \"1995-05-05\", "
                          "\"birth_date\": null, \"subscription_end\": null, \"deleted\": true}\n]}\n"),
            std::string::npos)
      << json.out;
}

TEST(TlkutilBinaryTest, BadUsageAndMissingFilesExitWithTwo) {
  HostTempDirectory dir;
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"frobnicate"}, platform::kExitUsage,
       "tlkutil: unknown command 'frobnicate'\nTry 'tlkutil --help'.\n"},
      {{"users", "NOPE.BBS"}, platform::kExitCannotRead,
       "tlkutil users: cannot open NOPE.BBS: file not found (DOS error 2)\n"},
      {{"msgbase", "nodir/x"}, platform::kExitCannotRead,
       "tlkutil msgbase: cannot find nodir/x: path not found (DOS error 3)\n"},
      {{"settings", "show", "nodir\\config.tlk"}, platform::kExitCannotRead,
       "tlkutil settings: cannot open nodir\\config.tlk: path not found (DOS error 3)\n"},
      {{"netmail", "nodir"}, platform::kExitCannotRead,
       "tlkutil netmail: cannot find nodir: file not found (DOS error 2)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    ProgramRun run = Tlkutil(c.arguments, dir.root());
    EXPECT_EQ(run.exit_code, c.exit_code) << Describe(run);
    if (c.err.empty()) {
      EXPECT_NE(run.err, "");
    } else {
      EXPECT_EQ(run.err, c.err);
    }
  }
  EXPECT_TRUE(Names(dir.root()).empty());

  ProgramRun bare = Tlkutil({}, dir.root());
  EXPECT_EQ(bare.exit_code, platform::kExitUsage);
  EXPECT_TRUE(bare.err.starts_with("Usage: tlkutil COMMAND")) << bare.err;
  for (std::string command : {"settings", "users", "msgbase", "netmail", "demo"}) {
    ProgramRun help = Tlkutil({command, "--help"}, dir.root());
    EXPECT_EQ(help.exit_code, 0) << command;
    EXPECT_TRUE(help.out.starts_with("Usage: tlkutil " + command)) << help.out;
  }
  EXPECT_TRUE(Names(dir.root()).empty());
}

TEST(TlkutilBinaryTest, OnATerminalTheListingIsAllThatIsWritten) {
  // tallykeeper redraws its DOS screen when it ends; tlkutil has none, so
  // nothing may be drawn over what it printed.
  if (!HostFileExists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is not installed";
  HostTempDirectory dir;
  WriteHostFile(dir.Path("USERS.BBS"), fixture::BuildUsersBbs({{.name = "Ada Quill"}}));
  // script runs the command on a pseudo-terminal, so tlkutil finds a terminal where the other
  // tests give it none. -q drops script's own messages, -e passes on the exit code of the command,
  // without which the check below would say nothing about tlkutil, and /dev/null takes the
  // recording.
  ProgramRun run = RunProgram("/usr/bin/script",
                              {"-qec", e2e::TlkutilBinary() + " users USERS.BBS", "/dev/null"},
                              dir.root());
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_NE(run.out.find("Ada Quill"), std::string::npos) << run.out;
  // 0x1B is the escape character that starts terminal control sequences, such as those that move
  // the cursor or clear the screen.
  EXPECT_EQ(run.out.find('\x1B'), std::string::npos) << run.out;
}

TEST(TlkutilBinaryTest, AMalformedDriveMapStopsBeforeAnythingElse) {
  HostTempDirectory dir;
  ProgramRun run = Tlkutil({"settings", "init"}, dir.root(), {{"TALLYKEEPER_DRIVES", "C=rel"}});
  // A bad drive map has an exit code of its own, apart from the 2 of bad usage. init would have
  // made a file, so the empty directory below shows that the map is read before the command runs.
  EXPECT_EQ(run.exit_code, 64);
  EXPECT_TRUE(run.err.starts_with("tlkutil: TALLYKEEPER_DRIVES: ")) << run.err;
  EXPECT_NE(run.err.find("C=rel"), std::string::npos) << run.err;
  EXPECT_TRUE(Names(dir.root()).empty());
}

TEST(TlkutilBinaryTest, TheDemoDirectoryKeepsTheSpellingItWasGiven) {
  struct Case {
    std::string argument;
    std::map<std::string, std::string> environment;
    std::string made;  // relative to the temporary directory
  };
  HostTempDirectory dir;
  std::filesystem::create_directory(dir.Path("Drive"));
  // The cases share one temporary directory but each makes a new directory in it, because demo
  // refuses one that is not empty.
  const std::vector<Case> cases = {
      {"MixedCase", {}, "MixedCase"},
      {"./lower/", {}, "lower"},
      {"D:\\Drive\\DemoOnD", {{"TALLYKEEPER_DRIVES", "D=" + dir.root()}}, "Drive/DemoOnD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    ProgramRun run = Tlkutil({"demo", c.argument}, dir.root(), c.environment);
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_TRUE(HostFileExists(dir.Path(c.made + "/RA/CONFIG.RA")));
    // The comma belongs to the match: it must follow the name directly, so "./lower/" has to be
    // reported without its "./" and its last slash.
    EXPECT_NE(run.out.find("Made a demo BBS in " + dir.Path(c.made) + ","), std::string::npos)
        << run.out;
  }
  EXPECT_EQ(Names(dir.root()), (std::vector<std::string>{"Drive", "MixedCase", "lower"}));
}

// Output sent to a full disk is lost: both programs say so on standard
// error and end non-zero, so a script's ">/dev/full" (or a full /var) is
// never taken for a good run. The night itself is done either way.
TEST(TlkutilBinaryTest, BothProgramsFailWhenStandardOutputCannotBeWritten) {
  HostTempDirectory dir;
  ProgramRun demo = Tlkutil({"demo", dir.Path("demo")}, dir.root());
  ASSERT_EQ(demo.exit_code, 0) << Describe(demo);
  const std::string root = dir.Path("demo");
  const std::string tallykeeper = "PATH=" + e2e::ScriptsDirectory() +
                                  ":$PATH TALLYKEEPER_SCREEN=text TALLYKEEPER_DRIVES='C=" +
                                  root + "' RA='C:\\RA' " + e2e::TallykeeperBinary();
  const std::string tlkutil = e2e::TlkutilBinary();
  struct Case {
    std::string command;  ///< run with its standard output on /dev/full
    int exit_code;
    std::string program;
  };
  const Case cases[] = {
      {tallykeeper + " --version", 74, "tallykeeper"},
      {tallykeeper + " --help", 74, "tallykeeper"},
      {"cd '" + root + "/WORK' && " + tallykeeper, 74, "tallykeeper"},
      {tlkutil + " --version", 74, "tlkutil"},
      {tlkutil + " settings show '" + root + "/WORK/CONFIG.TLK'", 74, "tlkutil"},
      {tlkutil + " users '" + root + "/RA/MSGBASE/USERS.BBS'", 74, "tlkutil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ProgramRun run = RunProgram("/bin/sh", {"-c", c.command + " > /dev/full"}, dir.root());
    EXPECT_EQ(run.exit_code, c.exit_code) << Describe(run);
    EXPECT_EQ(run.err, c.program + ": cannot write to standard output: No space left on device\n")
        << Describe(run);
  }
  // The night went through: the log ends as a good night's does.
  std::string log = ReadHostFile(root + "/RA/LOGS/TALLY.LOG");
  EXPECT_NE(log.find(" TLKP Quorvane Tallykeeper finished"), std::string::npos) << log;
  EXPECT_EQ(log.find("! "), std::string::npos) << log;
}

// The README's walk-through: make the demo, paste the command it prints,
// then look at what the run did.
TEST(TlkutilBinaryTest, TheDemoRunsUnderTallykeeperAndShowsTheNotices) {
  ASSERT_TRUE(HostFileExists(e2e::TallykeeperBinary())) << e2e::TallykeeperBinary();
  HostTempDirectory dir;
  ProgramRun demo = Tlkutil({"demo", dir.Path("demo1")}, dir.root());
  ASSERT_EQ(demo.exit_code, 0) << Describe(demo);
  // The directory the sysop named is used as he spelled it.
  EXPECT_EQ(Names(dir.root()), std::vector<std::string>{"demo1"});
  std::string root = dir.Path("demo1");

  // The dry run it shows first reports the night and leaves the demo as it
  // was, so the real run below still finds everything to do.
  const std::string dry_marker = "the safe first step on a real BBS):\n  ";
  size_t dry_at = demo.out.find(dry_marker);
  ASSERT_NE(dry_at, std::string::npos) << demo.out;
  dry_at += dry_marker.size();
  const std::string dry_command = demo.out.substr(dry_at, demo.out.find('\n', dry_at) - dry_at);
  ASSERT_TRUE(dry_command.ends_with(" --dry-run")) << dry_command;
  // As the demo says: the backup's PKZIP is the adapter of scripts/.
  const std::string on_path = "PATH=" + e2e::ScriptsDirectory() + ":$PATH; export PATH; ";
  ProgramRun dry = RunProgram("/bin/sh", {"-c", on_path + dry_command}, dir.root());
  ASSERT_EQ(dry.exit_code, 0) << Describe(dry);
  EXPECT_NE(dry.out.find("Dry run: nothing on the disk was changed"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("Hello Hana,"), std::string::npos) << dry.out;

  const std::string marker = "\nRun tallykeeper on it:\n  ";
  size_t at = demo.out.find(marker);
  ASSERT_NE(at, std::string::npos) << demo.out;
  at += marker.size();
  std::string command = demo.out.substr(at, demo.out.find('\n', at) - at);
  // The built tallykeeper, or the link to it beside the built tlkutil.
  EXPECT_EQ(std::filesystem::canonical(command.substr(command.rfind(' ') + 1)),
            std::filesystem::canonical(e2e::TallykeeperBinary()))
      << command;
  ProgramRun nightly = RunProgram("/bin/sh", {"-c", on_path + command}, dir.root());
  ASSERT_EQ(nightly.exit_code, 0) << Describe(nightly);
  EXPECT_NE(nightly.out.find("Said hello to 1 user(s)."), std::string::npos) << nightly.out;

  ProgramRun base = Tlkutil({"msgbase", root + "/RA/MSGBASE"}, dir.root());
  ASSERT_EQ(base.exit_code, 0) << Describe(base);
  for (const char* line : {"Bram Oakes  Thank you for your uploads", "Cora Finch  Bedankt voor",
                           "Dev Marsh   Thank you for calling", "Eli Stone   Your subscription",
                           "Hana Reed   Welcome to our BBS", "Ivo Lark    Happy birthday!",
                           "Ned Vale    Thank you for writing"}) {
    EXPECT_NE(base.out.find(line), std::string::npos) << line << "\n" << base.out;
  }
  EXPECT_EQ(base.out.find('%'), std::string::npos) << base.out;
  EXPECT_NE(base.out.find("The base is sound: 9 message records"), std::string::npos) << base.out;

  std::map<std::string, std::string> drives = {{"TALLYKEEPER_DRIVES", "C=" + root}};
  ProgramRun hello = Tlkutil({"msgbase", "C:\\RA\\MSGBASE", "--show", "5"}, dir.root(), drives);
  ASSERT_EQ(hello.exit_code, 0) << Describe(hello);
  EXPECT_NE(hello.out.find("To:      Hana Reed\nSubject: Welcome to our BBS\n"), std::string::npos)
      << hello.out;
  EXPECT_NE(hello.out.find("welcome to The Quorvane Demo BBS! Enjoy your stay."),
            std::string::npos)
      << hello.out;

  ProgramRun users = Tlkutil({"users", "--csv", "C:\\RA\\MSGBASE\\USERS.BBS"}, dir.root(), drives);
  ASSERT_EQ(users.exit_code, 0) << Describe(users);
  EXPECT_NE(users.out.find(",Bram Oakes,20,"), std::string::npos) << users.out;
  EXPECT_NE(users.out.find(",Eli Stone,10,"), std::string::npos);
  EXPECT_EQ(users.out.find("Fay Wren"), std::string::npos);  // purged

  ProgramRun netmail = Tlkutil({"netmail", "C:\\RA\\NETMAIL"}, dir.root(), drives);
  ASSERT_EQ(netmail.exit_code, 0) << Describe(netmail);
  EXPECT_TRUE(netmail.out.starts_with("2.MSG\n")) << netmail.out;
  EXPECT_NE(netmail.out.find("  Subject:    Hana Reed logged on to your BBS!\n"),
            std::string::npos);
  EXPECT_NE(netmail.out.find("    INTL "), std::string::npos);
  EXPECT_NE(netmail.out.find("    MSGID: "), std::string::npos);

  // The run rewrote config.tlk with today as the last run; it still reads.
  ProgramRun settings = Tlkutil({"settings", "show", root + "/WORK/config.tlk"}, dir.root());
  EXPECT_EQ(settings.exit_code, 0) << Describe(settings);

  // A text file cut short: the check says which message lost its text.
  std::string text_file = root + "/RA/MSGBASE/MSGTXT.BBS";
  std::string text = ReadHostFile(text_file);
  ASSERT_GE(text.size(), 256u);
  WriteHostFile(text_file, text.substr(0, text.size() - 256));
  ProgramRun damaged = Tlkutil({"msgbase", root + "/RA/MSGBASE"}, dir.root());
  EXPECT_EQ(damaged.exit_code, 1) << Describe(damaged);
  EXPECT_NE(damaged.out.find("The message base has 1 problem:\n  - message 9 (record 8) has text "
                             "blocks 8 to 9 (exclusive), but MsgTxt.Bbs holds 8 blocks\n"),
            std::string::npos)
      << damaged.out;

  // A second demo into the same, now full, directory is refused.
  ProgramRun again = Tlkutil({"demo", root}, dir.root());
  EXPECT_EQ(again.exit_code, platform::kExitCannotWrite);
  EXPECT_NE(again.err.find("is not empty"), std::string::npos) << again.err;
}

}  // namespace
}  // namespace tk::testing
