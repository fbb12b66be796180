// Checks stored netmail from the writer against a real FidoNet tosser: Debian's
// crashmail scans the netmail directory, exports the messages into a packet and
// marks them sent. Skipped when crashmail is not installed.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "messages/new_user_netmail.h"
#include "msgbase/stored_message_reader.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "platform/drive_map.h"
#include "platform/host_directory.h"
#include "platform/host_file_system.h"
#include "tools/bbs_fixture.h"

namespace tk {
namespace {

namespace fs = std::filesystem;

std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteHostFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool HaveCrashmail() { return std::system("command -v crashmail >/dev/null 2>&1") == 0; }

UserRecord UserNamed(const std::string& name) {
  UserRecord user;
  user.bytes()[user_record_layout::kName] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), user.bytes().begin() + user_record_layout::kName + 1);
  return user;
}

// Two new users' netmails as the program writes them, taken off the fake disk.
// 1.MSG is there already: tossers keep their high-water mark in it and do
// not export it, so the netmails become 2.MSG and 3.MSG.
std::vector<std::string> TwoNetmails(uint16_t point) {
  testing::FakeFileSystem disk;
  disk.AddFile("C:\\NETMAIL\\1.MSG", std::string(190, '\0') + '\0');
  disk.AddFile("C:\\RA\\TXT\\Netmail.msg", "New user: %USERNAME\r\nfrom %LOCATION\r\n");
  testing::FakeClock clock;
  clock.Set(1996, 2, 3, 9, 5, 7);
  RunClock run_clock{clock};
  ActivityLog log{disk, run_clock};
  SettingsRecord settings;
  settings.send_new_user_netmail = true;
  settings.netmail_directory = "NETMAIL";
  settings.template_directory = "C:\\RA\\TXT\\";
  settings.netmail_to_name = "Arne Sysop";
  settings.netmail_zone = 2;
  settings.netmail_net = 280;
  settings.netmail_node = 5;
  settings.netmail_point = point;
  BbsSetup setup;
  setup.drive_prefix = "C:";
  PassContext context;
  NewUserNetmail netmail{disk, clock, run_clock, log, settings, setup};
  netmail.SendNewUserNetmail(UserNamed("JOHN DOE"), context);
  netmail.SendNewUserNetmail(UserNamed("MARY ROE"), context);
  return {disk.Contents("C:\\NETMAIL\\2.MSG"), disk.Contents("C:\\NETMAIL\\3.MSG")};
}

class CrashmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveCrashmail()) GTEST_SKIP() << "crashmail (Debian package crashmail) not installed";
    std::random_device random;
    root_ = fs::temp_directory_path() / ("tk_crashmail_" + std::to_string(random()));
    for (const char* dir : {"in", "out", "tmp", "pkt", "netmail"})
      fs::create_directories(root_ / dir);
    WritePrefs(root_ / "netmail");
  }

  // The tosser's settings, with its netmail area in `netmail`. The tosser's
  // own address differs from the sysop's, so it routes the netmail on to
  // 2:280/5 instead of keeping it as mail for itself.
  void WritePrefs(const fs::path& netmail) {
    std::string r = root_.string();
    WriteHostFile(root_ / "crashmail.prefs",
                  "SYSOP \"Tosser\"\n"
                  "LOGFILE \"" + r + "/crashmail.log\"\n"
                  "LOGLEVEL 6\n"
                  "STATSFILE \"" + r + "/crashmail.stats\"\n"
                  "INBOUND \"" + r + "/in\"\n"
                  "OUTBOUND \"" + r + "/out\"\n"
                  "TEMPDIR \"" + r + "/tmp\"\n"
                  "CREATEPKTDIR \"" + r + "/tmp\"\n"
                  "PACKETDIR \"" + r + "/pkt\"\n"
                  "AKA 2:280/99\n"
                  "DOMAIN FidoNet\n"
                  "NETMAIL \"NETMAIL\" 2:280/99 MSG \"" + netmail.string() + "\"\n"
                  "NODE 2:280/5 \"\" \"\"\n"
                  "ROUTE \"2:*/*.*\" \"2:280/5\" 2:280/99\n");
  }

  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Runs "crashmail SCAN"; the value is its log.
  std::string Scan() {
    std::string command = "crashmail SETTINGS '" + (root_ / "crashmail.prefs").string() +
                          "' SCAN >'" + (root_ / "output.txt").string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadHostFile(root_ / "output.txt");
    return ReadHostFile(root_ / "crashmail.log");
  }

  std::string Packet() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(root_ / "out"))
      all += ReadHostFile(entry.path());
    return all;
  }

  fs::path root_;
};

TEST_F(CrashmailTest, ExportsBothNetmailsWithEveryFieldAsWritten) {
  std::vector<std::string> files = TwoNetmails(0);
  // crashmail on Linux only looks at lower-case *.msg names.
  WriteHostFile(root_ / "netmail" / "2.msg", files[0]);
  WriteHostFile(root_ / "netmail" / "3.msg", files[1]);

  std::string log = Scan();

  EXPECT_NE(log.find("Exporting message #2 from \"TallyKp\" to \"Arne Sysop\" at 2:280/5\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Exporting message #3 from \"TallyKp\" to \"Arne Sysop\" at 2:280/5\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("2 messages exported"), std::string::npos) << log;

  std::string packet = Packet();
  for (const std::string& file : files) {
    auto message = testing::DecodeStoredMessage(file);
    ASSERT_TRUE(message.ok);
    // A packed message carries the date, names and subject zero-terminated,
    // then the body exactly as stored.
    std::string packed = message.date_time + '\0' + message.to_name + '\0' + message.from_name +
                         '\0' + message.subject + '\0' + message.body;
    EXPECT_NE(packet.find(packed), std::string::npos) << message.subject;
  }
  EXPECT_NE(packet.find("\x01MSGID: 2:280/5 31132543\r"), std::string::npos);
  EXPECT_NE(packet.find("\x01MSGID: 2:280/5 31132544\r"), std::string::npos);

  // The tosser marks each exported message sent (0x0008) in place, so it
  // found the attribute word where the header puts it.
  for (const char* name : {"2.msg", "3.msg"}) {
    auto after = testing::DecodeStoredMessage(ReadHostFile(root_ / "netmail" / name));
    EXPECT_EQ(after.attributes, 0x0181 | 0x0008) << name;
  }
}

TEST_F(CrashmailTest, ReadsThePointOfTheTOPTLine) {
  std::vector<std::string> files = TwoNetmails(5);
  WriteHostFile(root_ / "netmail" / "2.msg", files[0]);

  std::string log = Scan();

  EXPECT_NE(log.find("Exporting message #2 from \"TallyKp\" to \"Arne Sysop\" at 2:280/5.5\n"),
            std::string::npos) << log;
  EXPECT_NE(Packet().find("\x01TOPT 5\r"), std::string::npos);
}

// The names in the tree under `root` (relative paths) that hold an upper-case
// letter.
std::vector<std::string> UpperCaseNames(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
      found.push_back(fs::relative(entry.path(), root).string());
  }
  return found;
}

// The whole way on the host: a BBS whose files all have lower-case names (as
// an emulator that writes lower-case names leaves them; made here through the
// same name rule) and a run with TALLYKEEPER_NEW_NAMES=lower. Every file the
// run makes is lower case too, so the Linux-native tosser exports the
// netmails of an empty netmail directory where the run left them.
TEST_F(CrashmailTest, ExportsTheNetmailsOfALowerCaseRunWhereTheyLie) {
  if (testing::FakeTimeLibrary().empty()) GTEST_SKIP() << "faketime not installed";
  e2e::TempTree tree;
  fixture::BbsTree bbs;
  bbs.settings = fixture::FixtureSettings(2024, 3, 8);
  bbs.settings.check_new_users = true;
  bbs.settings.send_new_user_netmail = true;
  bbs.settings.back_up_user_base = true;
  bbs.settings.archive_with_pkzip = true;
  bbs.users = {
      {.name = "Nina Vos", .first_call = "03-13-24", .location = "Gouda"},
      {.name = "Omar Kay", .first_call = "03-14-24", .location = "Luxor"},
  };
  bbs.templates = {{"Netmail.msg", "New user %USERNAME from %LOCATION.\r\n"},
                   {"Hello.1", "%SUBJECT Welcome\r\nHello %FIRSTNAME.\r\n"}};
  platform::DriveMapParse drives = platform::DriveMap::Parse("C=" + tree.root());
  ASSERT_TRUE(drives.ok());
  drives.map.LocateWorkingDirectory(tree.root());
  platform::HostFileSystem lower_case(drives.map, platform::NewNameCase::kLower);
  ASSERT_EQ(fixture::WriteBbsTree(lower_case, bbs,
                                  [&lower_case](std::string_view directory) {
                                    return platform::MakeDirectory(lower_case, directory);
                                  }),
            platform::DosError::kNone);
  ASSERT_EQ(UpperCaseNames(tree.root()), std::vector<std::string>{});

  e2e::RunOptions options = e2e::TallykeeperOptions(tree);
  options.environment["TALLYKEEPER_NEW_NAMES"] = "lower";
  options.environment["PATH"] = e2e::ScriptsDirectory() + ":/usr/bin:/bin";
  e2e::PinClock(options, "2024-03-15 10:00:00");
  e2e::RunResult run = e2e::RunTallykeeper(options);
  ASSERT_EQ(run.exit_code, 0) << run.Describe();

  // The base, the netmails, the log and the archive are new; so are the
  // backup copies, gone again. Nothing anywhere has an upper-case name.
  EXPECT_EQ(tree.List("ra/msgbase"),
            (std::vector<std::string>{"msghdr.bbs", "msgidx.bbs", "msginfo.bbs", "msgtoidx.bbs",
                                      "msgtxt.bbs", "tallykpr.lck", "tallykpr.mid", "users.bbs",
                                      "usersxi.bbs"}));
  EXPECT_EQ(tree.List("ra/netmail"), (std::vector<std::string>{"2.msg", "3.msg"}));
  EXPECT_EQ(tree.List("ra/logs"), std::vector<std::string>{"tally.log"});
  if (!e2e::FindOnPath("zip").empty()) {
    EXPECT_EQ(tree.List("ra/backup"), std::vector<std::string>{"u_backup.zip"});
  }
  EXPECT_EQ(UpperCaseNames(tree.root()), std::vector<std::string>{});

  WritePrefs(tree.Path("ra/netmail"));
  std::string log = Scan();
  EXPECT_NE(log.find("Exporting message #2 from \"TallyKp\" to \"Sysop Tallyman\""),
            std::string::npos) << log;
  EXPECT_NE(log.find("Exporting message #3 from \"TallyKp\" to \"Sysop Tallyman\""),
            std::string::npos) << log;
  EXPECT_NE(log.find("2 messages exported"), std::string::npos) << log;
}

}  // namespace
}  // namespace tk
