#include "preview/report_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace tk::preview {
namespace {

using nlohmann::json;

// One report with an item of every kind, texts as the BBS stores them:
// code page 437 ("M\x81ller" is "Müller"), CR line ends, a netmail control
// line, and a host path that is no UTF-8.
void WriteFullReport(ReportWriter& writer) {
  RunOutcome outcome;
  outcome.exit_code = 0;
  outcome.lock_refusals.push_back({"C:\\RA\\MSGBASE\\MSGINFO.BBS", 0, 1});
  outcome.skipped_wait_milliseconds = 30000;
  writer.Outcome(outcome);

  writer.BeginSection(Section::kUsersPurged);
  writer.Item(PurgedUser{7, "Old Caller"});
  writer.EndSection();

  writer.BeginSection(Section::kUsersChanged);
  writer.Item(UserFieldChange{3, "Hans M\x81ller", "security level", "10", "20",
                              "upgrade by calls (level 20)", UserFieldChange::Value::kNumber});
  writer.Item(UserFieldChange{9, "Ann Lee", "bytes 440-441", "0000", "0100",
                              "no log line names this user", UserFieldChange::Value::kBytes});
  writer.Item(UserFieldChange{11, "Bo Ek", "subscription end", "", "2027-12-31",
                              "no log line names this user", UserFieldChange::Value::kDate});
  writer.EndSection();

  writer.BeginSection(Section::kMessages);
  PostedMessage message;
  message.base_directory = "C:\\RA\\MSGBASE\\";
  message.number = 42;
  message.board = 5;
  message.from = "Sysop";
  message.to = "Hans M\x81ller";
  message.subject = "Your new level";
  message.date = "12-31-26";
  message.time = "03:00";
  message.iso_date = "2026-12-31";
  message.text = "Hello Hans,\rYou are now at level 20.\r";
  writer.Item(message);
  writer.EndSection();

  writer.BeginSection(Section::kNetmail);
  WrittenNetmail mail;
  mail.file = "C:\\FD\\NETMAIL\\12.MSG";
  mail.from = "Tallykeeper";
  mail.to = "Sysop";
  mail.subject = "New user";
  mail.date_time = "31 Dec 26  03:00:00";
  mail.iso_date_time = "2026-12-31T03:00:00";
  mail.from_address = "2:280/1.0";
  mail.to_address = "2:280/2.0";
  mail.text = "\x01MSGID: 2:280/1 12345678\r\nA new user called.\r";
  writer.Item(mail);
  writer.EndSection();

  writer.BeginSection(Section::kBackup);
  ProgramCall call;
  call.command = "pkzip C:\\RA\\USERS.ZIP C:\\RA\\USERS.BBS > NUL";
  call.program = "/usr/bin/zip";
  call.arguments = {"zip", "/srv/bbs/USERS.ZIP", "/srv/bbs/\xFFUSERS.BBS"};
  call.files.push_back({"/srv/bbs/\xFFUSERS.BBS", 2048});
  writer.Item(call);
  writer.EndSection();

  writer.BeginSection(Section::kLogLines, "C:\\RA\\RA.LOG");
  writer.LogLine("> 31-Dec-26 03:00 Tallykeeper started");
  writer.LogLine("> 31-Dec-26 03:00 Upgraded Hans M\x81ller to level 20");
  writer.EndSection();

  writer.BeginSection(Section::kFiles);
  writer.Item(FileChange{"C:\\RA\\USERS.BBS", "/srv/bbs/USERS.BBS", "changed", 2048});
  writer.Item(FileChange{"C:\\RA\\USERS.BAK", "/srv/bbs/USERS.BAK", "deleted", 0});
  writer.Item(FileChange{"C:\\RA\\USERS.ZIP", "/srv/bbs/USERS.ZIP", "created", std::nullopt});
  writer.EndSection();
  writer.Finish();
}

// A report in which nothing would happen.
void WriteEmptyReport(ReportWriter& writer) {
  writer.Outcome(RunOutcome{});
  for (Section section : {Section::kUsersPurged, Section::kUsersChanged, Section::kMessages,
                          Section::kNetmail, Section::kBackup, Section::kLogLines,
                          Section::kFiles}) {
    writer.BeginSection(section);
    writer.EndSection();
  }
  writer.Finish();
}

template <class MakeWriter, class Fill>
std::string Written(MakeWriter make, Fill fill) {
  std::string out;
  auto writer = make([&](std::string_view text) { out += text; });
  fill(*writer);
  return out;
}

// What a script relies on: the format's number, numbers as numbers, dates
// and times in ISO 8601, texts in UTF-8 with "\n" for each line end.
TEST(JsonReportWriter, FullReportIsOneDocumentWithEveryValueInUtf8) {
  const std::string text = Written(MakeJsonReportWriter, WriteFullReport);
  ASSERT_TRUE(json::accept(text)) << text;
  const json report = json::parse(text);

  EXPECT_EQ(report["format"], 1);
  EXPECT_EQ(report["dry_run"], true);
  EXPECT_EQ(report["exit_code"], 0);
  EXPECT_EQ(report["skipped_wait_milliseconds"], 30000);
  ASSERT_EQ(report["locked_by_others"].size(), 1u);
  EXPECT_EQ(report["locked_by_others"][0]["file"], "C:\\RA\\MSGBASE\\MSGINFO.BBS");
  EXPECT_EQ(report["locked_by_others"][0]["length"], 1);

  EXPECT_EQ(report["users_purged"], json::parse(R"([{"number":7,"name":"Old Caller"}])"));
  ASSERT_EQ(report["user_changes"].size(), 3u);
  EXPECT_EQ(report["user_changes"][0],
            json({{"number", 3},
                  {"name", "Hans Müller"},
                  {"field", "security level"},
                  {"before", 10},
                  {"after", 20},
                  {"rule", "upgrade by calls (level 20)"}}));
  EXPECT_EQ(report["user_changes"][1]["before"], "0000");
  EXPECT_EQ(report["user_changes"][2]["before"], nullptr);
  EXPECT_EQ(report["user_changes"][2]["after"], "2027-12-31");

  ASSERT_EQ(report["messages"].size(), 1u);
  const json& message = report["messages"][0];
  EXPECT_EQ(message["to"], "Hans Müller");
  EXPECT_EQ(message["board"], 5);
  EXPECT_EQ(message["number"], 42);
  EXPECT_EQ(message["text"], "Hello Hans,\nYou are now at level 20.\n");
  EXPECT_EQ(message["date"], "2026-12-31");
  EXPECT_EQ(message["time"], "03:00");

  ASSERT_EQ(report["netmail"].size(), 1u);
  EXPECT_EQ(report["netmail"][0]["to_address"], "2:280/2.0");
  EXPECT_EQ(report["netmail"][0]["text"], "\x01MSGID: 2:280/1 12345678\nA new user called.\n");
  EXPECT_EQ(report["netmail"][0]["date_time"], "2026-12-31T03:00:00");

  // A host path that is no UTF-8 is kept readable, not the end of the document.
  ASSERT_EQ(report["backup"].size(), 1u);
  EXPECT_EQ(report["backup"][0]["command"], "pkzip C:\\RA\\USERS.ZIP C:\\RA\\USERS.BBS > NUL");
  EXPECT_EQ(report["backup"][0]["program"], "/usr/bin/zip");
  EXPECT_EQ(report["backup"][0]["arguments"].size(), 3u);
  EXPECT_EQ(report["backup"][0]["files"][0]["size"], 2048);

  EXPECT_EQ(report["log"],
            json::parse(R"([{"file":"C:\\RA\\RA.LOG","lines":[
                "> 31-Dec-26 03:00 Tallykeeper started",
                "> 31-Dec-26 03:00 Upgraded Hans Müller to level 20"]}])"));

  ASSERT_EQ(report["files"].size(), 3u);
  EXPECT_EQ(report["files"][1]["change"], "deleted");
  EXPECT_EQ(report["files"][2]["size"], nullptr);
  EXPECT_EQ(text.back(), '\n');
}

TEST(JsonReportWriter, SectionsWithNothingAreEmptyLists) {
  const json report = json::parse(Written(MakeJsonReportWriter, WriteEmptyReport));
  for (const char* key : {"users_purged", "user_changes", "messages", "netmail", "backup", "log",
                          "files", "locked_by_others"}) {
    ASSERT_TRUE(report.contains(key)) << key;
    EXPECT_EQ(report[key], json::array()) << key;
  }
}

TEST(JsonReportWriter, EachLogFileIsAnEntryOfTheLogList) {
  const std::string text = Written(MakeJsonReportWriter, [](ReportWriter& writer) {
    writer.Outcome(RunOutcome{});
    writer.BeginSection(Section::kLogLines, "C:\\RA\\RA.LOG");
    writer.LogLine("one");
    writer.EndSection();
    writer.BeginSection(Section::kLogLines, "D:\\LOGS\\NIGHT.LOG");
    writer.EndSection();
    writer.BeginSection(Section::kFiles);
    writer.EndSection();
    writer.Finish();
  });
  const json report = json::parse(text);
  EXPECT_EQ(report["log"], json::parse(R"([{"file":"C:\\RA\\RA.LOG","lines":["one"]},
                                           {"file":"D:\\LOGS\\NIGHT.LOG","lines":[]}])"));
  EXPECT_EQ(report["files"], json::array());
}

// The lines of `text` that contain `needle`.
std::vector<std::string> LinesWith(const std::string& text, std::string_view needle) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) found.push_back(line);
    start = end + 1;
  }
  return found;
}

// Characters, not bytes, before `needle` in `line`.
size_t ColumnOf(const std::string& line, std::string_view needle) {
  const size_t at = line.find(needle);
  size_t column = 0;
  for (size_t i = 0; i < at; ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
  return column;
}

TEST(TextReportWriter, UserTableColumnsLineUpWithNamesOutsideAscii) {
  const std::string text = Written(MakeTextReportWriter, WriteFullReport);
  const auto header = LinesWith(text, "before -> after");
  const auto hans = LinesWith(text, "Hans Müller  ");
  const auto ann = LinesWith(text, "Ann Lee");
  ASSERT_EQ(header.size(), 1u);
  ASSERT_EQ(hans.size(), 1u);
  ASSERT_EQ(ann.size(), 1u);
  EXPECT_EQ(ColumnOf(hans[0], "security level"), ColumnOf(header[0], "field"));
  EXPECT_EQ(ColumnOf(hans[0], "10 -> 20"), ColumnOf(header[0], "before -> after"));
  EXPECT_EQ(ColumnOf(hans[0], "upgrade by calls"), ColumnOf(header[0], "rule"));
  EXPECT_EQ(ColumnOf(ann[0], "no log line"), ColumnOf(header[0], "rule"));
  EXPECT_NE(hans[0].find("#3"), std::string::npos);
}

TEST(TextReportWriter, MessagesShowHeadersAndEveryLineOfTheirText) {
  const std::string text = Written(MakeTextReportWriter, WriteFullReport);
  EXPECT_NE(text.find("  --- message 42, board 5 of the base in C:\\RA\\MSGBASE\\\n"
                      "  From:    Sysop\n"
                      "  To:      Hans Müller\n"
                      "  Subject: Your new level\n"
                      "  Date:    12-31-26 03:00\n"
                      "\n"
                      "    Hello Hans,\n"
                      "    You are now at level 20.\n"),
            std::string::npos)
      << text;
  // A control line is shown in caret form, not as a byte the terminal hides.
  EXPECT_NE(text.find("  To:      Sysop (2:280/2.0)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    ^AMSGID: 2:280/1 12345678\n    A new user called.\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x01'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(TextReportWriter, BackupLogAndFilesAreListed) {
  const std::string text = Written(MakeTextReportWriter, WriteFullReport);
  // The command as the night's log quotes it, then what the host is given.
  EXPECT_NE(text.find("  would run: pkzip C:\\RA\\USERS.ZIP C:\\RA\\USERS.BBS > NUL\n"
                      "    as: /usr/bin/zip /srv/bbs/USERS.ZIP /srv/bbs/"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("USERS.BBS (2048 bytes)\n"), std::string::npos);
  EXPECT_NE(text.find("Log lines that would be appended to C:\\RA\\RA.LOG:\n"
                      "  > 31-Dec-26 03:00 Tallykeeper started\n"
                      "  > 31-Dec-26 03:00 Upgraded Hans Müller to level 20\n"),
            std::string::npos);
  EXPECT_NE(text.find("  changed  C:\\RA\\USERS.BBS (2048 bytes)\n"), std::string::npos);
  EXPECT_NE(text.find("  deleted  C:\\RA\\USERS.BAK\n"), std::string::npos);
  // The archive is the archiver's to make; its size is not known before.
  EXPECT_NE(text.find("  created  C:\\RA\\USERS.ZIP (by the archiver)\n"), std::string::npos)
      << text;
}

// What a caller typed, and any other text of a file, with the control
// characters that would move, clear or retitle a terminal.
const std::string kTyped[] = {
    "\r", "\n", "\r\n", "\x01" "INTL 1:2/3 4:5/6", "\x1A", std::string(1, '\0'),
    "\x1B[2J", "\x1B]0;owned\x07", "\x7F",
};

// A report whose every text but the bodies holds `typed` between "A" and
// "B".
void WriteReportWithTexts(ReportWriter& writer, const std::string& typed) {
  const std::string t = "A" + typed + "B";
  RunOutcome outcome;
  outcome.lock_refusals.push_back({t, 0, 1});
  writer.Outcome(outcome);
  writer.BeginSection(Section::kUsersPurged);
  writer.Item(PurgedUser{7, t});
  writer.EndSection();
  writer.BeginSection(Section::kUsersChanged);
  writer.Item(UserFieldChange{3, t, "location", t, t, t});
  writer.EndSection();
  writer.BeginSection(Section::kMessages);
  PostedMessage message;
  message.base_directory = message.from = message.to = message.subject = t;
  message.date = "12-31-26";
  message.time = "03:00";
  // The bodies' own CR and LF end their lines; the run has blanked what a
  // caller typed before it reached them.
  message.text = "Hello,\r";
  writer.Item(message);
  writer.EndSection();
  writer.BeginSection(Section::kNetmail);
  WrittenNetmail mail;
  mail.file = mail.from = mail.to = mail.subject = mail.date_time = t;
  mail.text = "\x01MSGID: 2:280/1 1\r";
  writer.Item(mail);
  writer.EndSection();
  writer.BeginSection(Section::kBackup);
  ProgramCall call;
  call.command = call.program = t;
  call.arguments = {"zip", t};
  call.output = t;
  call.files.push_back({t, 1});
  writer.Item(call);
  writer.EndSection();
  writer.BeginSection(Section::kLogLines, t);
  writer.LogLine("> 31-Dec-26 03:00 Said hello to " + t);
  writer.EndSection();
  writer.BeginSection(Section::kFiles);
  writer.Item(FileChange{t, t, "changed", 1});
  writer.EndSection();
  writer.Finish();
}

size_t LineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(TextReportWriter, ControlCharactersOfAnyTextReachTheTerminalInCaretForm) {
  const std::string plain = Written(
      MakeTextReportWriter, [](ReportWriter& w) { WriteReportWithTexts(w, "x"); });
  for (const std::string& typed : kTyped) {
    SCOPED_TRACE(::testing::PrintToString(typed));
    const std::string text = Written(
        MakeTextReportWriter, [&](ReportWriter& w) { WriteReportWithTexts(w, typed); });
    EXPECT_EQ(LineCount(text), LineCount(plain)) << text;
    for (unsigned char c : text) {
      if (c == '\n') continue;
      ASSERT_FALSE(c < 0x20 || c == 0x7F) << "byte " << int(c) << " in\n" << text;
    }
  }
  const std::string shown = Written(MakeTextReportWriter, [](ReportWriter& w) {
    WriteReportWithTexts(w, "\r\n\x01\x1B[2J");
  });
  EXPECT_NE(shown.find("  To:      A^M^J^A^[[2JB\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  > 31-Dec-26 03:00 Said hello to A^M^J^A^[[2JB\n"), std::string::npos)
      << shown;
}

TEST(JsonReportWriter, ControlCharactersAreEscapedAsJsonDoesAndComeBackAsTheBytes) {
  for (const std::string& typed : kTyped) {
    SCOPED_TRACE(::testing::PrintToString(typed));
    const std::string text = Written(
        MakeJsonReportWriter, [&](ReportWriter& w) { WriteReportWithTexts(w, typed); });
    EXPECT_EQ(LineCount(text), 1u);
    for (unsigned char c : text.substr(0, text.size() - 1))
      ASSERT_FALSE(c < 0x20) << "byte " << int(c) << " in\n" << text;
    const json report = json::parse(text);
    const std::string t = "A" + typed + "B";
    EXPECT_EQ(report["users_purged"][0]["name"], t);
    EXPECT_EQ(report["user_changes"][0]["after"], t);
    EXPECT_EQ(report["messages"][0]["to"], t);
    EXPECT_EQ(report["netmail"][0]["subject"], t);
    EXPECT_EQ(report["log"][0]["lines"][0], "> 31-Dec-26 03:00 Said hello to " + t);
  }
}

TEST(TextReportWriter, LockHeldByAnotherIsNamedWithTheWaitNotTaken) {
  const std::string text = Written(MakeTextReportWriter, WriteFullReport);
  EXPECT_NE(text.find("Locked by another program: C:\\RA\\MSGBASE\\MSGINFO.BBS (1 byte at 0). "
                      "The dry run did not wait for it; a real run would have waited 30 seconds"),
            std::string::npos)
      << text;
}

TEST(TextReportWriter, SectionsWithNothingSaySo) {
  const std::string text = Written(MakeTextReportWriter, WriteEmptyReport);
  EXPECT_NE(text.find("Exit code of the run: 0\n"), std::string::npos);
  EXPECT_EQ(text.find("Locked by another program"), std::string::npos);
  EXPECT_NE(text.find("\nUsers purged:\n  none\n"), std::string::npos);
  EXPECT_NE(text.find("\nUsers changed:\n  none\n"), std::string::npos);
  EXPECT_NE(text.find("\nBackup:\n  none would be made\n"), std::string::npos);
  EXPECT_NE(text.find("\nLog lines that would be appended:\n  none\n"), std::string::npos);
}

}  // namespace
}  // namespace tk::preview
