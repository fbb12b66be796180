#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::preview {

// What a dry run found, one item at a time, so that a report on a base of
// any size is written as it is read and never held whole.

/// The end of the run and what it met that a real run would have waited for.
struct RunOutcome {
  int exit_code = 0;
  struct LockRefusal {
    std::string dos_name;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  std::vector<LockRefusal> lock_refusals;
  uint64_t skipped_wait_milliseconds = 0;
};

/// A record of USERS.BBS that the pass drops.
struct PurgedUser {
  uint32_t number = 0;  ///< 1 for the first record of the base before the run
  std::string name;
};

/// One field of one user that the run changes.
struct UserFieldChange {
  /// What the values are: a text as stored, a number, a date ("YYYY-MM-DD"
  /// when it is a calendar date, else as stored), or bytes in hex.
  enum class Value { kText, kNumber, kDate, kBytes };
  uint32_t number = 0;  ///< record number before the run, from 1
  std::string name;
  std::string field;
  std::string before;
  std::string after;
  std::string rule;  ///< the rule that fired, as the log names it
  Value value = Value::kText;
};

/// A message that would be posted to the Hudson base.
struct PostedMessage {
  std::string base_directory;
  uint16_t number = 0;
  uint8_t board = 0;
  std::string from;
  std::string to;
  std::string subject;
  std::string date;  ///< "MM-DD-YY"
  std::string time;  ///< "HH:MM"
  std::string iso_date;  ///< "YYYY-MM-DD"; empty when `date` is no date
  std::string text;  ///< as stored: lines end in CR
};

/// A netmail (*.MSG) that would be written.
struct WrittenNetmail {
  std::string file;  ///< its DOS name
  std::string from;
  std::string to;
  std::string subject;
  std::string date_time;
  /// "YYYY-MM-DDTHH:MM:SS"; empty when `date_time` is of another form.
  std::string iso_date_time;
  std::string from_address;  ///< "zone:net/node.point"
  std::string to_address;
  std::string text;  ///< the body as stored, control lines included
};

/// A child program the run would start.
struct ProgramCall {
  /// The command as the run's log quotes it ("pkzip C:\RA\BACKUP\u_backup.zip
  /// C:\RA\MSGBASE\USERS.FRI > NUL").
  std::string command;
  std::string program;  ///< host path
  std::vector<std::string> arguments;
  std::string output;  ///< where standard output goes, when redirected
  struct PackedFile {
    std::string host_path;
    uint64_t size = 0;
  };
  std::vector<PackedFile> files;  ///< files the arguments name that exist then
};

/// A file the run would create, change or delete.
struct FileChange {
  std::string dos_name;
  std::string host_path;
  std::string kind;  ///< "created", "changed" or "deleted"
  /// Its size after the run; none for a file a child program makes (the
  /// archive), whose size only that program knows.
  std::optional<uint64_t> size = 0;
};

enum class Section { kUsersPurged, kUsersChanged, kMessages, kNetmail, kBackup, kLogLines, kFiles };

/// Takes the report a piece at a time: the outcome first, then each
/// section's items between `BeginSection` and `EndSection`, then `Finish`.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  virtual void Outcome(const RunOutcome& outcome) = 0;
  /// `subject` names what the section is about where there is one (the log
  /// file for the log lines).
  virtual void BeginSection(Section section, std::string_view subject = {}) = 0;
  virtual void Item(const PurgedUser& item) = 0;
  virtual void Item(const UserFieldChange& item) = 0;
  virtual void Item(const PostedMessage& item) = 0;
  virtual void Item(const WrittenNetmail& item) = 0;
  virtual void Item(const ProgramCall& item) = 0;
  virtual void LogLine(std::string_view line) = 0;
  virtual void Item(const FileChange& item) = 0;
  virtual void EndSection() = 0;
  virtual void Finish() = 0;
};

/// Where a writer's text goes.
using TextSink = std::function<void(std::string_view)>;

/// The report for a person: headed sections, a table of changed users,
/// the full text of each message, the log lines as they would be appended.
/// Texts are shown as the BBS stores them (code page 437 as UTF-8).
std::unique_ptr<ReportWriter> MakeTextReportWriter(TextSink sink);
/// The same report as one JSON document (an object with "format": 1;
/// numbers as numbers, dates and times in ISO 8601, texts in UTF-8 with
/// "\n" line ends).
std::unique_ptr<ReportWriter> MakeJsonReportWriter(TextSink sink);

}  // namespace tk::preview
