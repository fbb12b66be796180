#include "tools/tlkutil/user_listing.h"

#include <algorithm>
#include <sstream>

#include "tools/tlkutil/display_text.h"
#include "tools/tlkutil/text_formats.h"
#include "tools/tlkutil/tool_files.h"
#include "tools/tlkutil/user_base_file.h"
#include "tools/tlkutil/user_diff.h"
#include "users/record_date.h"

namespace tk::tlkutil {

namespace {

constexpr std::string_view kCommand = "users";
constexpr std::string_view kDefaultFile = "USERS.BBS";

constexpr std::string_view kUsage =
    "Usage: tlkutil users [USERS.BBS] [--csv|--json]\n"
    "       tlkutil users --diff OLD NEW [--json]\n"
    "\n"
    "Lists the users of a user base (USERS.BBS in the current directory unless a\n"
    "DOS path is given): number, name, security level, calls, kilobytes uploaded,\n"
    "messages, first call, birth date and subscription end, and whether the record\n"
    "is marked deleted. The table shows the dates as the BBS stores them\n"
    "(MM-DD-YY); CSV and JSON give them as ISO 8601 (YYYY-MM-DD, the century as\n"
    "tallykeeper reads it), empty or null for no date, and the stored text for one\n"
    "that is no day of the calendar.\n"
    "\n"
    "  --csv   comma-separated values with a heading line\n"
    "  --json  one JSON object: \"format\": 1 and \"users\", a list of objects\n"
    "  --diff  the users whose level, flags or other fields differ between two\n"
    "          copies of the user base (e.g. a backup and USERS.BBS after a run),\n"
    "          matched by name, each change as before -> after; with --json as\n"
    "          one JSON document (the members are listed in tlkutil(1))\n"
    "\n"
    "A file whose size is not a whole number of 1016-byte records, or whose\n"
    "records are no user records (a text length beyond its field), is refused.\n"
    "\n"
    "Exit codes: 0 done (--diff: the bases are the same), 1 --diff: the bases\n"
    "differ, 64 bad usage, 65 a file that is no user base (nothing listed), 66 a\n"
    "file that cannot be read.\n";

namespace layout = user_record_layout;

// The characters of a date field its length byte counts (at most eight).
std::string DateCharacters(const UserRecord::DateField& field) {
  // The length byte comes from the file and may be larger than the field, so it is capped at the
  // bytes that follow it: in a nine-byte field a length of 200 gives 8 characters, and 0 gives an
  // empty date.
  size_t length = std::min<size_t>(field[0], field.size() - 1);
  return std::string(field.begin() + 1, field.begin() + 1 + length);
}


const std::vector<std::string>& TableHeadings() {
  static const std::vector<std::string> headings = {
      "#", "Name", "Level", "Calls", "KB up", "Msgs", "First call", "Born", "Sub. ends",
      "Deleted"};
  return headings;
}
const std::vector<bool>& TableRightAligned() {
  static const std::vector<bool> right = {true,  false, true,  true,  true,
                                          true,  false, false, false, false};
  return right;
}

std::string JsonDate(const std::string& iso) { return iso.empty() ? "null" : JsonString(iso); }

// A refused file: nothing listed, the reason on the error stream.
int NotAUserBase(const ToolContext& context, const std::string& problem) {
  context.err << "tlkutil " << kCommand << ": " << problem << "\n";
  return kExitBadInput;
}

}  // namespace

std::string IsoRecordDate(const UserRecord::DateField& field, bool subscription, int today_year) {
  RecordDate date = ParseRecordDate(
      field, subscription ? CenturyWindow::kAroundToday : CenturyWindow::kNotAfterToday,
      today_year);
  if (IsCalendarDate(date)) return IsoDateText(date);
  if (date.Month == 0 || date.Day == 0) return {};
  return DisplayText(DateCharacters(field));
}

std::vector<std::string> UserListWriter::TableCells(const UserRecord& user,
                                                    uint64_t number) const {
  return {std::to_string(number),
          DisplayText(user.Name()),
          std::to_string(user.SecurityLevel()),
          std::to_string(user.Calls()),
          std::to_string(user.KilobytesUploaded()),
          std::to_string(user.MessagesPosted()),
          DisplayText(DateCharacters(user.FirstCallDate())),
          DisplayText(DateCharacters(user.BirthDate())),
          DisplayText(DateCharacters(user.SubscriptionEndDate())),
          user.IsDeleted() ? "yes" : ""};
}

void UserListWriter::Measure(const UserRecord& record, uint64_t number) {
  if (format_ != UserListFormat::kTable) return;
  if (widths_.empty()) {
    for (const std::string& heading : TableHeadings()) widths_.push_back(DisplayWidth(heading));
  }
  std::vector<std::string> cells = TableCells(record, number);
  for (size_t i = 0; i < cells.size(); ++i) widths_[i] = std::max(widths_[i], DisplayWidth(cells[i]));
}

void UserListWriter::Begin() {
  switch (format_) {
    case UserListFormat::kTable:
      if (widths_.empty()) {
        for (const std::string& heading : TableHeadings()) widths_.push_back(DisplayWidth(heading));
      }
      out_ << AlignedRow(TableHeadings(), widths_, TableRightAligned());
      break;
    case UserListFormat::kCsv:
      out_ << "number,name,level,calls,upload_kb,messages,first_call,birth_date,"
              "subscription_end,deleted\r\n";
      break;
    case UserListFormat::kJson:
      out_ << JsonDocumentStart() << ", \"users\": [";
      break;
  }
}

void UserListWriter::Write(const UserRecord& user, uint64_t number) {
  ++written_;
  switch (format_) {
    case UserListFormat::kTable:
      out_ << AlignedRow(TableCells(user, number), widths_, TableRightAligned());
      return;
    case UserListFormat::kCsv:
      out_ << number << "," << CsvField(DisplayText(user.Name())) << ","
           << user.SecurityLevel() << "," << user.Calls() << "," << user.KilobytesUploaded()
           << "," << user.MessagesPosted() << ","
           << CsvField(IsoRecordDate(user.FirstCallDate(), false, today_year_)) << ","
           << CsvField(IsoRecordDate(user.BirthDate(), false, today_year_)) << ","
           << CsvField(IsoRecordDate(user.SubscriptionEndDate(), true, today_year_)) << ","
           << (user.IsDeleted() ? "true" : "false") << "\r\n";
      return;
    case UserListFormat::kJson:
      out_ << (written_ == 1 ? "\n" : ",\n") << "  {\"number\": " << number
           << ", \"name\": " << JsonString(user.Name()) << ", \"level\": " << user.SecurityLevel()
           << ", \"calls\": " << user.Calls() << ", \"upload_kb\": " << user.KilobytesUploaded()
           << ", \"messages\": " << user.MessagesPosted()
           << ", \"first_call\": " << JsonDate(IsoRecordDate(user.FirstCallDate(), false, today_year_))
           << ", \"birth_date\": " << JsonDate(IsoRecordDate(user.BirthDate(), false, today_year_))
           << ", \"subscription_end\": "
           << JsonDate(IsoRecordDate(user.SubscriptionEndDate(), true, today_year_))
           << ", \"deleted\": " << (user.IsDeleted() ? "true" : "false") << "}";
      return;
  }
}

void UserListWriter::End() {
  if (format_ == UserListFormat::kJson) out_ << (written_ == 0 ? "]}\n" : "\n]}\n");
}

std::string FormatUserList(const std::vector<UserRecord>& users, UserListFormat format,
                           int today_year) {
  std::ostringstream text;
  UserListWriter writer(format, today_year, text);
  for (size_t i = 0; i < users.size(); ++i) writer.Measure(users[i], i + 1);
  writer.Begin();
  for (size_t i = 0; i < users.size(); ++i) writer.Write(users[i], i + 1);
  writer.End();
  return text.str();
}

int RunUsersCommand(const Arguments& arguments, const ToolContext& context) {
  if (WantsHelp(arguments)) {
    context.out << kUsage;
    return kExitOk;
  }
  UserListFormat format = UserListFormat::kTable;
  bool format_given = false;
  bool diff = false;
  std::vector<std::string> files;
  for (const std::string& word : arguments) {
    if (word == "--csv" || word == "--json") {
      if (format_given) return UsageError(context, kCommand, "give only one of --csv and --json");
      format = word == "--csv" ? UserListFormat::kCsv : UserListFormat::kJson;
      format_given = true;
    } else if (word == "--diff") {
      diff = true;
    } else if (word.starts_with("--")) {
      return UsageError(context, kCommand, "unknown option '" + word + "'");
    } else {
      files.push_back(word);
    }
  }
  if (diff) {
    if (format == UserListFormat::kCsv)
      return UsageError(context, kCommand, "--diff shows a table or JSON");
    if (files.size() != 2) return UsageError(context, kCommand, "--diff needs OLD and NEW");
    return RunUsersDiff(files[0], files[1], format == UserListFormat::kJson, context);
  }
  if (files.size() > 1) return UsageError(context, kCommand, "only one USERS.BBS may be given");
  std::string file = files.empty() ? std::string(kDefaultFile) : files[0];

  UserBaseReader::Opened opened = UserBaseReader::Open(context.files, file);
  if (!opened.reader) {
    return opened.not_a_user_base ? NotAUserBase(context, opened.problem)
                                  : InputError(context, kCommand, opened.problem, kExitCannotRead);
  }
  UserBaseReader& reader = *opened.reader;
  // First pass: every record is a user record (and the table's columns are
  // measured); only then is anything written.
  UserListWriter writer(format, context.clock.Now().year, context.out);
  UserRecord user;
  uint64_t number = 0;
  while (reader.Next(user)) {
    ++number;
    std::string reason = ImplausibleUserRecord(user);
    if (!reason.empty()) {
      return NotAUserBase(context, file + " is not a user base: record " +
                                       std::to_string(number) + " is no user record (" + reason +
                                       ")");
    }
    writer.Measure(user, number);
  }
  if (!reader.problem().empty() || !reader.Rewind()) {
    return InputError(context, kCommand, reader.problem(), kExitCannotRead);
  }
  writer.Begin();
  for (number = 1; reader.Next(user); ++number) writer.Write(user, number);
  if (!reader.problem().empty())
    return InputError(context, kCommand, reader.problem(), kExitCannotRead);
  writer.End();
  return kExitOk;
}

}  // namespace tk::tlkutil
