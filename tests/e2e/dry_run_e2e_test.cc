// tallykeeper --dry-run on real BBS trees: the tree is left exactly as it
// was, and the report is held against what the real run then does to a copy
// of the same tree, item by item, read back with independent decoders (the
// Hudson and *.MSG readers of the tests, tlkutil for the users, a recording
// archiver on PATH for the backup).
//
// Every run has its clock pinned with libfaketime (the tests skip when
// faketime is not installed).

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/e2e_support.h"
#include "msgbase/stored_message_reader.h"
#include "support/hudson_reader.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {
namespace {

using fixture::BbsTree;
using nlohmann::json;

constexpr char kToday[] = "2024-03-15 10:00:00";

// The demo tree of the pinned day with every rule, every notice, the
// new-user netmail, the purge and the PKZIP backup on.
BbsTree EveryRuleTree() {
  BbsTree tree = fixture::DemoTree(2024, 3, 15);
  tree.settings.send_new_user_netmail = true;
  tree.settings.back_up_user_base = true;
  tree.settings.archive_with_pkzip = true;
  // Cora Finch reads language 2; with her message-table notice there, every
  // kind of notice is posted.
  tree.templates["messages.2"] =
      "%SUBJECT Thank you for writing\r\nHello %FIRSTNAME,\r\n\r\n"
      "after %MESSAGES messages your level is now %NEWLEVEL.\r\nThe sysop, %SYSOPNAME\r\n";
  return tree;
}

// Every file and directory under the root: for a file its size, its
// modification time and its bytes.
std::map<std::string, std::string> FullSnapshot(const TempTree& tree) {
  std::map<std::string, std::string> entries = tree.Snapshot();
  for (auto& [path, state] : entries)
    if (!path.ends_with("/")) state += "\n" + tree.ReadFile(path);
  return entries;
}

// The paths whose entry differs between two snapshots, each with how.
std::vector<std::string> Differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
  std::vector<std::string> differences;
  for (const auto& [path, state] : after) {
    auto it = before.find(path);
    if (it == before.end()) differences.push_back(path + " (new)");
    else if (it->second != state) differences.push_back(path + " (changed)");
  }
  for (const auto& [path, state] : before)
    if (!after.contains(path)) differences.push_back(path + " (gone)");
  return differences;
}

// `text` with every occurrence of `root` replaced by "<root>".
std::string Rooted(std::string text, const std::string& root) {
  for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
    text.replace(at, root.size(), "<root>");
  return text;
}

// A log line without its stamp's seconds, and a netmail text or date
// without the parts that follow the clock's second.
std::string WithoutSeconds(const std::string& text) {
  static const std::regex stamp(R"(\b(\d\d:\d\d):\d\d\b)");
  static const std::regex msgid("(\x01MSGID: \\S+ )[0-9a-fA-F]{8}");
  return std::regex_replace(std::regex_replace(text, stamp, "$1:ss"), msgid, "$1<serial>");
}

// A stand-in for PKZIP on PATH that writes down each call: a line per
// argument, then a line per argument after the archive that names a file,
// with its size, then "end"; and then packs the file with Info-ZIP, so that
// the real run finds its copy in the archive.
class RecordingArchiver {
 public:
  RecordingArchiver() {
    record_ = directory_.root() + "/calls.txt";
    directory_.WriteFile("pkzip",
                         "#!/bin/sh\n"
                         "{\n"
                         "  for a in \"$@\"; do echo \"argument $a\"; done\n"
                         "  for a in \"$@\"; do\n"
                         "    if [ \"$a\" != \"$1\" ] && [ -f \"$a\" ]; then\n"
                         "      echo \"file $a $(wc -c < \"$a\")\"\n"
                         "    fi\n"
                         "  done\n"
                         "  echo end\n"
                         "} >> '" + record_ + "'\n"
                         "PATH=/usr/local/bin:/usr/bin:/bin\n"
                         "exec zip -q -j -X \"$1\" \"$2\"\n");
    ::chmod(directory_.Path("pkzip").c_str(), 0755);
  }

  std::string program() const { return directory_.Path("pkzip"); }
  std::string path_variable() const {
    const char* path = std::getenv("PATH");
    return directory_.root() + ":" + (path ? path : "/usr/bin:/bin");
  }
  /// The calls so far as the report lists them, paths under `root` rooted.
  json Calls(const std::string& root) const {
    json calls = json::array();
    std::ifstream in(record_);
    json call = {{"arguments", json::array()}, {"files", json::array()}};
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("argument ")) {
        call["arguments"].push_back(Rooted(line.substr(9), root));
      } else if (line.starts_with("file ")) {
        const size_t blank = line.rfind(' ');
        call["files"].push_back({{"path", Rooted(line.substr(5, blank - 5), root)},
                                 {"size", std::stoull(line.substr(blank + 1))}});
      } else if (line == "end") {
        calls.push_back(call);
        call = {{"arguments", json::array()}, {"files", json::array()}};
      }
    }
    return calls;
  }

 private:
  TempTree directory_;
  std::string record_;
};

class DryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FakeTimeLibrary().empty()) GTEST_SKIP() << "faketime (Debian package faketime) not installed";
  }

  RunOptions Options(const TempTree& tree, std::vector<std::string> arguments = {}) const {
    RunOptions options = TallykeeperOptions(tree, std::move(arguments));
    PinClock(options, kToday);
    options.environment["PATH"] = archiver_.path_variable();
    return options;
  }

  // The whole BBS as the dry run sees it, and the copy the real run works on.
  TempTree tree_, copy_;
  RecordingArchiver archiver_;
};

// The users as tlkutil lists them, by record number.
json ListUsers(const std::string& users_bbs) {
  RunOptions options;
  options.arguments = {"users", users_bbs, "--json"};
  RunResult listed = RunProgram(TlkutilBinary(), options);
  EXPECT_EQ(listed.exit_code, 0) << listed.Describe();
  return json::parse(listed.out)["users"];
}

// A stored text with "\n" for each CR (a script's line ends).
std::string WithNewlines(std::string text) {
  std::replace(text.begin(), text.end(), '\r', '\n');
  return text;
}

// "YYYY-MM-DD" of a Hudson "MM-DD-YY" of this century.
std::string IsoOfPostingDate(const std::string& mm_dd_yy) {
  return "20" + mm_dd_yy.substr(6, 2) + "-" + mm_dd_yy.substr(0, 2) + "-" + mm_dd_yy.substr(3, 2);
}

// "YYYY-MM-DDTHH:MM:SS" of a *.MSG "DD Mon YY  HH:MM:SS" of this century.
std::string IsoOfStoredDateTime(const std::string& text) {
  static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const size_t month = kMonths.find(text.substr(3, 3)) / 3 + 1;
  return "20" + text.substr(7, 2) + "-" + (month < 10 ? "0" : "") + std::to_string(month) + "-" +
         text.substr(0, 2) + "T" + text.substr(11, 8);
}

// The field changes between two listings of the same users (purged ones
// left out), in the report's terms: number before the run, name, field,
// before, after.
using FieldChange = std::tuple<int, std::string, std::string, json, json>;
std::set<FieldChange> ListedChanges(const json& before, const json& after) {
  // Both give numbers as numbers and dates in ISO 8601 (null for none).
  struct Field {
    const char* listed;
    const char* reported;
  };
  const Field fields[] = {{"level", "security level"},
                          {"calls", "calls"},
                          {"upload_kb", "kilobytes uploaded"},
                          {"messages", "messages posted"},
                          {"first_call", "first call"},
                          {"birth_date", "birth date"},
                          {"subscription_end", "subscription end"}};
  std::set<FieldChange> changes;
  size_t next = 0;
  for (const json& user : before) {
    if (next >= after.size() || after[next]["name"] != user["name"]) continue;  // purged
    const json& now = after[next++];
    for (const Field& field : fields) {
      if (user[field.listed] == now[field.listed]) continue;
      changes.insert({user["number"].get<int>(), user["name"].get<std::string>(), field.reported,
                      user[field.listed], now[field.listed]});
    }
  }
  return changes;
}

// The lines of a DOS text file, without their CR.
std::vector<std::string> DosLines(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

TEST_F(DryRunTest, TheTreeStaysAsItWasAndTheReportIsWhatTheRealRunThenDoes) {
  const BbsTree bbs = EveryRuleTree();
  tree_.WriteBbs(bbs);
  copy_.WriteBbs(bbs);
  const auto tree_before = FullSnapshot(tree_);
  const auto copy_before = FullSnapshot(copy_);
  const json users_before = ListUsers(copy_.Path("RA/MSGBASE/USERS.BBS"));

  RunResult dry = RunTallykeeper(Options(tree_, {"--dry-run", "--json"}));
  ASSERT_EQ(dry.exit_code, 0) << dry.Describe();
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(Differences(tree_before, FullSnapshot(tree_)), std::vector<std::string>{});
  EXPECT_EQ(archiver_.Calls(tree_.root()), json::array()) << "the dry run started the archiver";
  ASSERT_TRUE(json::accept(dry.out)) << dry.out;
  const json report = json::parse(dry.out);

  RunResult dry_text = RunTallykeeper(Options(tree_, {"--dry-run"}));
  EXPECT_EQ(Differences(tree_before, FullSnapshot(tree_)), std::vector<std::string>{});

  RunResult real = RunTallykeeper(Options(copy_));
  ASSERT_EQ(real.exit_code, 0) << real.Describe();
  EXPECT_EQ(report["exit_code"], real.exit_code);
  EXPECT_EQ(dry_text.exit_code, real.exit_code);
  // The text report follows the screen the real run shows.
  EXPECT_TRUE(dry_text.out.starts_with(real.out + "Dry run: nothing on the disk was changed"))
      << dry_text.out << "\n---\n" << real.out;
  EXPECT_EQ(report["locked_by_others"], json::array());

  // Users: the purged ones by number and name, each changed field as
  // tlkutil sees it, and no user whose record stays the same.
  const json users_after = ListUsers(copy_.Path("RA/MSGBASE/USERS.BBS"));
  json purged = json::array();
  {
    size_t next = 0;
    for (const json& user : users_before) {
      if (next < users_after.size() && users_after[next]["name"] == user["name"]) ++next;
      else purged.push_back({{"number", user["number"]}, {"name", user["name"]}});
    }
  }
  ASSERT_FALSE(purged.empty());
  EXPECT_EQ(report["users_purged"], purged);
  std::set<FieldChange> reported;
  for (const json& change : report["user_changes"])
    reported.insert({change["number"].get<int>(), change["name"].get<std::string>(),
                     change["field"].get<std::string>(), change["before"], change["after"]});
  const std::set<FieldChange> listed = ListedChanges(users_before, users_after);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(reported, listed);

  // The rule of each change is the one the real run's log names for that user.
  const std::vector<std::string> log = DosLines(copy_.ReadFile("RA/LOGS/TALLY.LOG"));
  for (const json& change : report["user_changes"]) {
    const std::string name = change["name"];
    const std::string rule = change["rule"];
    auto line = std::find_if(log.begin(), log.end(), [&](const std::string& l) {
      return l.find(" Upgraded " + name + " to level") != std::string::npos ||
             l.ends_with(" Downgraded after expiry Sub.date: " + name);
    });
    ASSERT_NE(line, log.end()) << name;
    if (line->find(" Upgraded ") != std::string::npos) {
      const std::string reason = line->substr(line->rfind(" ("));
      const std::string table = reason.ends_with(" Kb Uploaded)")    ? "kilobytes uploaded"
                                : reason.ends_with(" Msgs written)") ? "messages written"
                                : reason.ends_with(" Calls)")        ? "calls"
                                                                     : "an unknown table";
      EXPECT_EQ(rule, "upgrade by " + table + reason) << *line;
    } else {
      EXPECT_EQ(rule, "downgrade after the subscription ended");
    }
  }

  // Messages: every header field and the whole text, as the base holds them.
  const testing::HudsonBase base =
      testing::DecodeHudsonBase(testing::HudsonFilesFromHost(copy_.Path("RA/MSGBASE")));
  ASSERT_TRUE(base.Sound()) << base.Problems();
  ASSERT_EQ(report["messages"].size(), base.messages.size());
  ASSERT_GE(base.messages.size(), 6u);  // one of each kind of notice
  for (size_t i = 0; i < base.messages.size(); ++i) {
    const testing::HudsonMessage& posted = base.messages[i];
    const json& shown = report["messages"][i];
    EXPECT_EQ(shown["number"], posted.number);
    EXPECT_EQ(shown["board"], posted.board);
    EXPECT_EQ(shown["from"], posted.from);
    EXPECT_EQ(shown["to"], posted.to);
    EXPECT_EQ(shown["subject"], posted.subject);
    EXPECT_EQ(shown["date"], IsoOfPostingDate(posted.date));
    EXPECT_EQ(shown["time"], posted.time);
    EXPECT_EQ(shown["text"], WithNewlines(posted.Text()));
  }

  // Netmail: the files by name, their addresses and whole bodies.
  const std::vector<std::string> netmail_files = copy_.List("RA/NETMAIL");
  ASSERT_EQ(report["netmail"].size(), netmail_files.size());
  ASSERT_FALSE(netmail_files.empty());
  for (const json& shown : report["netmail"]) {
    const std::string file = shown["file"];
    const std::string leaf = file.substr(file.rfind('\\') + 1);
    ASSERT_NE(std::find(netmail_files.begin(), netmail_files.end(), leaf), netmail_files.end())
        << leaf;
    const testing::DecodedStoredMessage written =
        testing::DecodeStoredMessage(copy_.ReadFile("RA/NETMAIL/" + leaf));
    ASSERT_TRUE(written.ok) << leaf;
    EXPECT_EQ(shown["from"], written.from_name);
    EXPECT_EQ(shown["to"], written.to_name);
    EXPECT_EQ(shown["subject"], written.subject);
    EXPECT_EQ(WithoutSeconds(shown["date_time"]),
              WithoutSeconds(IsoOfStoredDateTime(written.date_time)));
    auto address = [](int zone, int net, int node, int point) {
      return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node) + "." +
             std::to_string(point);
    };
    EXPECT_EQ(shown["to_address"],
              address(written.dest_zone, written.dest_net, written.dest_node, written.dest_point));
    EXPECT_EQ(shown["from_address"],
              address(written.orig_zone, written.orig_net, written.orig_node, written.orig_point));
    EXPECT_EQ(WithoutSeconds(shown["text"]), WithoutSeconds(WithNewlines(written.body)));
  }

  // The backup: the archiver the real run started, with the same command
  // line and the same files at the same sizes.
  const json archived = archiver_.Calls(copy_.root());
  ASSERT_EQ(archived.size(), 2u);
  json backup = json::array();
  for (const json& call : report["backup"]) {
    EXPECT_EQ(call["program"], archiver_.program());
    json arguments = json::array();
    for (size_t i = 1; i < call["arguments"].size(); ++i)
      arguments.push_back(Rooted(call["arguments"][i], tree_.root()));
    json files = json::array();
    for (const json& file : call["files"])
      files.push_back({{"path", Rooted(file["path"], tree_.root())}, {"size", file["size"]}});
    backup.push_back({{"arguments", arguments}, {"files", files}});
  }
  EXPECT_EQ(backup, archived);

  // The log lines, apart from the seconds of their stamps.
  ASSERT_EQ(report["log"].size(), 1u);
  EXPECT_EQ(report["log"][0]["file"], "C:\\RA\\LOGS\\TALLY.LOG");
  std::vector<std::string> reported_log, written_log;
  for (const json& line : report["log"][0]["lines"]) reported_log.push_back(WithoutSeconds(line));
  for (const std::string& line : log) written_log.push_back(WithoutSeconds(line));
  EXPECT_EQ(reported_log, written_log);

  // The files: the same ones created, changed and deleted, at the same sizes,
  // but for the archive, which only the archiver writes: the dry run starts
  // none, and names it without a size. Each DOS name is spelled as the file
  // is named on the disk.
  const auto copy_after = FullSnapshot(copy_);
  std::set<std::string> real_files, reported_files;
  for (const auto& [path, state] : copy_after) {
    if (path.ends_with("/")) continue;
    auto was = copy_before.find(path);
    if (was != copy_before.end() && was->second == state) continue;
    struct stat info {};
    ::stat(copy_.Path(path).c_str(), &info);
    real_files.insert(path + (was == copy_before.end() ? " created " : " changed ") +
                      (path == "RA/BACKUP/U_BACKUP.ZIP" ? "null" : std::to_string(info.st_size)));
  }
  for (const auto& [path, state] : copy_before)
    if (!path.ends_with("/") && !copy_after.contains(path)) real_files.insert(path + " deleted 0");
  for (const json& file : report["files"]) {
    const std::string host_path = Rooted(file["host_path"], tree_.root()).substr(7);
    reported_files.insert(host_path + " " + file["change"].get<std::string>() + " " +
                          file["size"].dump());
    const std::string dos_name = file["file"];
    EXPECT_EQ(dos_name.substr(dos_name.find_last_of("\\:") + 1),
              host_path.substr(host_path.rfind('/') + 1));
  }
  EXPECT_TRUE(reported_files.contains("RA/BACKUP/U_BACKUP.ZIP created null"));
  EXPECT_EQ(reported_files, real_files);
}

// The report quotes the archiver's command as the night's log does: a night
// whose archiver fails logs it in its "! " line.
TEST_F(DryRunTest, TheArchiverCommandIsTheOneTheNightLogs) {
  TempTree programs;
  programs.WriteFile("pkzip", "#!/bin/sh\nexit 3\n");
  ::chmod(programs.Path("pkzip").c_str(), 0755);
  const BbsTree bbs = EveryRuleTree();
  tree_.WriteBbs(bbs);
  copy_.WriteBbs(bbs);
  RunOptions dry_options = Options(tree_, {"--dry-run", "--json"});
  RunOptions night_options = Options(copy_);
  dry_options.environment["PATH"] = night_options.environment["PATH"] =
      programs.root() + ":/usr/bin:/bin";

  RunResult dry = RunTallykeeper(dry_options);
  RunResult night = RunTallykeeper(night_options);

  ASSERT_EQ(night.exit_code, 1) << night.Describe();
  ASSERT_TRUE(json::accept(dry.out)) << dry.out;
  const json report = json::parse(dry.out);
  ASSERT_FALSE(report["backup"].empty());
  const std::string command = report["backup"][0]["command"];
  EXPECT_EQ(command, "pkzip C:\\RA\\BACKUP\\u_backup.zip C:\\RA\\MSGBASE\\users.fri > NUL");
  const std::vector<std::string> log = DosLines(copy_.ReadFile("RA/LOGS/TALLY.LOG"));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
    return line.starts_with("! ") && line.find("'" + command + "'") != std::string::npos;
  })) << copy_.ReadFile("RA/LOGS/TALLY.LOG");
}

// Users of one name each carry their own rule, found by their place in the
// base, not by the name: a hundred users called UPLOADER, the first of whom
// no rule changes, and one of them raised by two tables.
TEST_F(DryRunTest, UsersOfOneNameEachCarryTheirOwnRule) {
  BbsTree bbs;
  bbs.settings = fixture::FixtureSettings(2024, 3, 8);
  bbs.settings.check_uploads = true;
  bbs.settings.check_calls = true;
  bbs.settings.upload_table[0] = {10, 20, 1000};
  bbs.settings.call_table[0] = {20, 30, 100};
  bbs.users.push_back({.name = "UPLOADER", .upload_kb = 10});
  for (int i = 1; i < 100; ++i)
    bbs.users.push_back({.name = "UPLOADER", .calls = i == 50 ? 500 : 0, .upload_kb = 1500});
  bbs.templates = {{"Uploads.1", "%SUBJECT More room\r\nThank you.\r\n"},
                   {"Calls.1", "%SUBJECT Thanks for calling\r\nThank you.\r\n"}};
  tree_.WriteBbs(bbs);

  RunResult dry = RunTallykeeper(Options(tree_, {"--dry-run", "--json"}));

  ASSERT_EQ(dry.exit_code, 0) << dry.Describe();
  const json report = json::parse(dry.out);
  std::map<int, std::string> rules;
  for (const json& change : report["user_changes"]) {
    EXPECT_EQ(change["field"], "security level");
    rules[change["number"].get<int>()] = change["rule"];
  }
  ASSERT_EQ(rules.size(), 99u);
  EXPECT_FALSE(rules.contains(1));
  for (int number = 2; number <= 100; ++number) {
    const std::string upload = "upgrade by kilobytes uploaded (1500 Kb Uploaded)";
    EXPECT_EQ(rules[number], number == 51 ? upload + "; upgrade by calls (500 Calls)" : upload)
        << "record " << number;
  }
}

// How a run may end. Which code each end has is the real run's business
// (its own tests hold it); here the dry run must end with the same one and
// say the same on standard error.
struct Ending {
  const char* name;
  /// Shapes the tree (and the options) before both runs; what it returns
  /// lives until both have ended.
  std::function<std::shared_ptr<void>(TempTree&, RunOptions&)> prepare;
  bool reported;  ///< whether the dry run gets as far as its report
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class DryRunEndingTest : public DryRunTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(DryRunEndingTest, EndsWithTheRealRunsExitCodeAndChangesNothing) {
  const Ending& ending = GetParam();
  const BbsTree bbs = EveryRuleTree();
  tree_.WriteBbs(bbs);
  copy_.WriteBbs(bbs);
  RunOptions dry_options = Options(tree_, {"--dry-run", "--json"});
  RunOptions real_options = Options(copy_);
  const std::shared_ptr<void> dry_state = ending.prepare(tree_, dry_options);
  const auto before = FullSnapshot(tree_);

  RunResult dry = RunTallykeeper(dry_options);
  EXPECT_EQ(Differences(before, FullSnapshot(tree_)), std::vector<std::string>{});
  RunResult real;
  {
    const std::shared_ptr<void> real_state = ending.prepare(copy_, real_options);
    real = RunTallykeeper(real_options);
  }
  ASSERT_GE(real.exit_code, 0) << real.Describe();
  EXPECT_EQ(dry.exit_code, real.exit_code) << dry.Describe() << "\n---\n" << real.Describe();
  EXPECT_EQ(Rooted(dry.err, tree_.root()), Rooted(real.err, copy_.root()));
  if (ending.reported) {
    ASSERT_TRUE(json::accept(dry.out)) << dry.out;
    const json report = json::parse(dry.out);
    EXPECT_EQ(report["exit_code"], real.exit_code);
    // The same lines ("! " ones included) as the real run leaves in its log.
    std::vector<std::string> reported_log, written_log;
    for (const json& log : report["log"])
      for (const json& line : log["lines"])
        reported_log.push_back(Rooted(WithoutSeconds(line), tree_.root()));
    for (const std::string& line : DosLines(copy_.ReadFile("RA/LOGS/TALLY.LOG")))
      written_log.push_back(Rooted(WithoutSeconds(line), copy_.root()));
    EXPECT_EQ(reported_log, written_log);
  } else {
    EXPECT_EQ(dry.out, "");
  }
}

std::shared_ptr<void> Nothing() { return nullptr; }

INSTANTIATE_TEST_SUITE_P(
    Ends, DryRunEndingTest,
    ::testing::Values(
        Ending{"NormalNight", [](TempTree&, RunOptions&) { return Nothing(); }, true},
        Ending{"ConfigRaMissing",
               [](TempTree& tree, RunOptions&) {
                 std::remove(tree.Path("RA/CONFIG.RA").c_str());
                 return Nothing();
               },
               true},
        Ending{"SettingsMalformed",
               [](TempTree& tree, RunOptions&) {
                 tree.WriteFile("WORK/config.tlk", std::string(1000, '\0'));
                 return Nothing();
               },
               true},
        Ending{"UserBaseMissing",
               [](TempTree& tree, RunOptions&) {
                 std::remove(tree.Path("RA/MSGBASE/USERS.BBS").c_str());
                 return Nothing();
               },
               true},
        Ending{"UserBaseCutShort",
               [](TempTree& tree, RunOptions&) {
                 tree.WriteFile("RA/MSGBASE/USERS.BBS",
                                tree.ReadFile("RA/MSGBASE/USERS.BBS").substr(0, 1016 + 500));
                 return Nothing();
               },
               true},
        Ending{"UserBaseReadOnly",
               [](TempTree& tree, RunOptions&) {
                 ::chmod(tree.Path("RA/MSGBASE/USERS.BBS").c_str(), 0444);
                 return Nothing();
               },
               true},
        Ending{"AnotherRunWorking",
               [](TempTree& tree, RunOptions&) -> std::shared_ptr<void> {
                 if (!tree.Exists("RA/MSGBASE/TALLYKPR.LCK"))
                   tree.WriteFile("RA/MSGBASE/TALLYKPR.LCK", "");
                 auto holder = std::make_shared<LockHolder>(tree.Path("RA/MSGBASE/TALLYKPR.LCK"), 0, 1);
                 EXPECT_TRUE(holder->held());
                 return holder;
               },
               true},
        Ending{"DriveMapMalformed",
               [](TempTree& tree, RunOptions& options) {
                 options.environment["TALLYKEEPER_DRIVES"] = "C=" + tree.root() + ";Q";
                 return Nothing();
               },
               false}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

TEST_F(DryRunTest, ABaseLockedByAnotherNodeIsNotWaitedForAndTheReportSaysSo) {
  tree_.WriteBbs(EveryRuleTree());
  // The base must exist for the other node to lock it: an empty one, whole.
  tree_.WriteFile("RA/MSGBASE/MSGINFO.BBS", std::string(406, '\0'));
  for (const char* name : {"MSGIDX.BBS", "MSGHDR.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"})
    tree_.WriteFile(std::string("RA/MSGBASE/") + name, "");
  LockHolder other_node(tree_.Path("RA/MSGBASE/MSGINFO.BBS"), 407, 1);
  ASSERT_TRUE(other_node.held());
  const auto before = FullSnapshot(tree_);

  RunResult dry = RunTallykeeper(Options(tree_, {"--dry-run"}));

  // A real run waits about fifteen seconds here, then gives up: try again
  // later (exit 75).
  EXPECT_EQ(dry.exit_code, 75) << dry.Describe();
  EXPECT_LT(dry.seconds, 5.0) << dry.Describe();
  EXPECT_EQ(Differences(before, FullSnapshot(tree_)), std::vector<std::string>{});
  const std::vector<std::string> out = Lines(dry.out);
  EXPECT_NE(std::find(out.begin(), out.end(), "Unable to lock message base!"), out.end()) << dry.out;
  EXPECT_NE(dry.out.find("Locked by another program: C:\\RA\\MSGBASE\\MSGINFO.BBS "),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("(1 byte at 407). The dry run did not wait for it; a real run would "
                         "have waited "),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("Exit code of the run: 75\n"), std::string::npos);
  // Standard error has the real run's line, which claims no wait.
  EXPECT_EQ(dry.err, "tallykeeper: message base locked: C:\\RA\\MSGBASE\\MsgInfo.Bbs -> " +
                         tree_.Path("RA/MSGBASE/MSGINFO.BBS") +
                         " is locked by another program (a BBS node or mail tosser), and a run "
                         "gives up on a lock it cannot have within 15 seconds; try again later\n");
}

// A stop (Ctrl-C, SIGTERM) ends the dry run as it ends the real one, at a
// record boundary with 255, and the report tells what was done up to there.
TEST_F(DryRunTest, AStopEndsWith255AndReportsTheNightUpToThere) {
  // Big enough that the pass is still running when the signal comes.
  constexpr size_t kUsers = 20000;
  BbsTree bbs;
  bbs.settings = fixture::FixtureSettings(2024, 3, 8);
  bbs.settings.check_uploads = true;
  bbs.settings.upload_table[0] = {10, 20, 1000};
  for (size_t i = 0; i < kUsers; ++i)
    bbs.users.push_back({.name = "Uploader " + std::to_string(i), .upload_kb = 1500});
  bbs.templates = {{"Uploads.1", "%SUBJECT More room for you\r\nThank you, %USERNAME.\r\n"}};
  tree_.WriteBbs(bbs);
  const auto before = FullSnapshot(tree_);
  RunOptions options = Options(tree_, {"--dry-run", "--json"});
  options.terminate_after_ms = 100;

  RunResult dry = RunTallykeeper(options);

  ASSERT_NE(dry.exit_code, 0) << "the pass ended before the signal came; give it more users";
  EXPECT_EQ(dry.exit_code, 255) << dry.err;
  EXPECT_EQ(Differences(before, FullSnapshot(tree_)), std::vector<std::string>{});
  ASSERT_TRUE(json::accept(dry.out)) << dry.out.substr(0, 2000);
  const json report = json::parse(dry.out);
  EXPECT_EQ(report["exit_code"], 255);
  // The user base is not replaced, so no user changes; the notices posted
  // before the stop are in the base, and the log ends telling the stop.
  EXPECT_EQ(report["user_changes"], json::array());
  EXPECT_LT(report["messages"].size(), kUsers);
  const json& lines = report["log"][0]["lines"];
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].get<std::string>().find(
                " TLKP Stopped by Ctrl-C, SIGTERM or SIGHUP, the run ended early"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.back().get<std::string>().find(" TLKP Quorvane Tallykeeper finished"),
            std::string::npos)
      << lines;
}

}  // namespace
}  // namespace tk::e2e
