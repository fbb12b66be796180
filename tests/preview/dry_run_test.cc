#include "preview/dry_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/fake_child_launcher.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "tools/bbs_fixture.h"

namespace tk::preview {
namespace {

constexpr char kUsersBbs[] = "C:\\RA\\MSGBASE\\USERS.BBS";
constexpr char kLog[] = "C:\\RA\\LOGS\\TALLY.LOG";

// Keeps each item of a report as one line of text.
class RecordingWriter : public ReportWriter {
 public:
  std::vector<std::string> lines;

  void Outcome(const RunOutcome& outcome) override {
    lines.push_back("exit " + std::to_string(outcome.exit_code));
  }
  void BeginSection(Section, std::string_view subject) override {
    if (!subject.empty()) lines.push_back("log " + std::string(subject));
  }
  void Item(const PurgedUser& item) override {
    lines.push_back("purged #" + std::to_string(item.number) + " " + item.name);
  }
  void Item(const UserFieldChange& item) override {
    lines.push_back("#" + std::to_string(item.number) + " " + item.name + ": " + item.field + " " +
                    item.before + " -> " + item.after + " (" + item.rule + ")");
  }
  void Item(const PostedMessage& item) override { lines.push_back("message to " + item.to); }
  void Item(const WrittenNetmail& item) override { lines.push_back("netmail " + item.file); }
  void Item(const ProgramCall& item) override { lines.push_back("call " + item.program); }
  void LogLine(std::string_view line) override { lines.push_back("| " + std::string(line)); }
  void Item(const FileChange& item) override {
    lines.push_back(item.kind + " " + item.dos_name);
  }
  void EndSection() override {}
  void Finish() override {}
};

std::string Record(const fixture::UserFixture& user, size_t index) {
  const UserRecord record = fixture::BuildUserRecord(user, index);
  return std::string(reinterpret_cast<const char*>(record.bytes().data()), record.bytes().size());
}

std::vector<std::string> After(const std::vector<std::string>& lines, const std::string& first,
                               size_t count) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == first) return {lines.begin() + i, lines.begin() + std::min(lines.size(), i + count)};
  return {};
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

void Write(platform::FileSystem& fs, std::string_view name, const std::string& bytes) {
  auto file = fs.Create(name);
  ASSERT_TRUE(file.ok()) << name;
  auto written = file.value->Write({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(written.ok() && written.value == bytes.size()) << name;
}

// The report is read back from what a run left in the overlay: here the
// "run" is a few writes made by hand, so each rule of the reading shows.
TEST(DryRunReport, PurgesFieldsAndRulesAreReadFromTheRecordsAndTheLog) {
  testing::FakeFileSystem disk;
  testing::FakeClock clock;
  testing::FakeChildLauncher launcher;
  const fixture::UserFixture ann{.name = "Ann"}, bob{.name = "Bob", .deleted = true},
      cid{.name = "Cid", .deleted = true}, dee{.name = "Dee", .level = 10},
      eve{.name = "Eve", .level = 30};
  disk.AddDirectory("C:\\RA\\LOGS");
  disk.AddFile(kUsersBbs, Record(ann, 0) + Record(bob, 1) + Record(cid, 2) + Record(dee, 3) +
                              Record(eve, 4));
  // The memory budget holds everything here; no scratch file is needed.
  DryRun dry(disk, clock, launcher, [] {
    return platform::DosResult<std::unique_ptr<platform::ScratchFile>>(
        platform::DosError::kAccessDenied);
  });

  // Bob is purged; Cid, marked deleted too, stays (his record is still at
  // its place); Dee is raised and a byte no field covers changes with her;
  // Eve is lowered and raised again in the same night; Ann stays as she was.
  std::string dee_after = Record(dee, 3);
  dee_after[450] = 20;
  dee_after[440] = 0x01;
  dee_after[441] = 0x02;
  std::string eve_after = Record(eve, 4);
  eve_after[450] = 25;
  Write(dry.files(), kUsersBbs, Record(ann, 0) + Record(cid, 2) + dee_after + eve_after);
  Write(dry.files(), kLog,
        "--- Log File Created by Quorvane Tallykeeper v1.05\r\n\r\n"
        "> 15-Mar 10:00:00 TLKP Quorvane Tallykeeper started\r\n"
        "> 15-Mar 10:00:00 TLKP Deleted Bob\r\n"
        "> 15-Mar 10:00:00 TLKP Upgraded Dee to level 20 (1500 Kb Uploaded)\r\n"
        "> 15-Mar 10:00:00 TLKP Downgraded after expiry Sub.date: Eve\r\n"
        "> 15-Mar 10:00:00 TLKP Upgraded Eve to level 25 (140 Calls)\r\n");

  RecordingWriter writer;
  dry.WriteReport(0, writer);

  EXPECT_EQ(After(writer.lines, "exit 0", 2),
            (std::vector<std::string>{"exit 0", "purged #2 Bob"}));
  EXPECT_EQ(After(writer.lines, "purged #2 Bob", 4),
            (std::vector<std::string>{
                "purged #2 Bob",
                "#4 Dee: security level 10 -> 20 (upgrade by kilobytes uploaded (1500 Kb Uploaded))",
                "#4 Dee: bytes 440-441 " + Hex(Record(dee, 3).substr(440, 2)) +
                    " -> 0102 (upgrade by kilobytes uploaded (1500 Kb Uploaded))",
                "#5 Eve: security level 30 -> 25 (downgrade after the subscription ended; "
                "upgrade by calls (140 Calls))"}));
  EXPECT_EQ(After(writer.lines, std::string("log ") + kLog, 3),
            (std::vector<std::string>{std::string("log ") + kLog,
                                      "| --- Log File Created by Quorvane Tallykeeper v1.05",
                                      "| "}));
  EXPECT_EQ(writer.lines.back(), std::string("changed ") + kUsersBbs);
  // Nothing reached the disk.
  for (const std::string& line : disk.journal()) {
    EXPECT_FALSE(line.starts_with("create")) << line;
    EXPECT_FALSE(line.starts_with("write")) << line;
  }
}

}  // namespace
}  // namespace tk::preview
