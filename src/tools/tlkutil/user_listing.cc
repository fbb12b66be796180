/*
 * Lists the user records of a USERS.BBS file as a table, CSV or JSON. RunUsersCommand reads the
 * arguments, loads the whole file, cuts it into fixed-size records and prints what FormatUserList
 * returns. The three formatters take their text fields from RowOf and number users by position in
 * the file, from 1, with deleted records included. The columns are spelled out in each formatter,
 * so a new one has to be added to all three and to the usage text.
 */
#include "tools/tlkutil/user_listing.h"

#include <algorithm>
#include <span>

#include "tools/tlkutil/display_text.h"
#include "tools/tlkutil/text_formats.h"
#include "tools/tlkutil/tool_files.h"

namespace tk::tlkutil {

namespace {

constexpr std::string_view kCommand = "users";
constexpr std::string_view kDefaultFile = "USERS.BBS";

constexpr std::string_view kUsage =
    "Usage: tlkutil users [USERS.BBS] [--csv|--json]\n"
    "\n"
    "Lists the users of a user base (USERS.BBS in the current directory unless a\n"
    "DOS path is given): number, name, security level, calls, kilobytes uploaded,\n"
    "messages, first call, birth date and subscription end (MM-DD-YY as stored)\n"
    "and whether the record is marked deleted.\n"
    "\n"
    "  --csv   comma-separated values with a heading line\n"
    "  --json  a JSON array of objects\n"
    "\n"
    "Exit codes: 0 done, 2 bad usage or a file that cannot be read.\n";

// The characters of a date field its length byte counts (at most eight).
std::string DateCharacters(const UserRecord::DateField& field) {
  // The length byte comes from the file and may be larger than the field, so it is capped at the
  // bytes that follow it: in a nine-byte field a length of 200 gives 8 characters, and 0 gives an
  // empty date.
  size_t length = std::min<size_t>(field[0], field.size() - 1);
  return std::string(field.begin() + 1, field.begin() + 1 + length);
}

// The texts stay in the stored code page because the formatters differ: Json passes them raw to
// JsonString, which converts them, while Table and Csv pass them through DisplayText first.
struct UserRow {
  std::string name;  // code page 437
  std::string first_call, birth_date, subscription_end;
};

UserRow RowOf(const UserRecord& user) {
  return {user.Name(), DateCharacters(user.FirstCallDate()), DateCharacters(user.BirthDate()),
          DateCharacters(user.SubscriptionEndDate())};
}

std::string Table(const std::vector<UserRecord>& users) {
  std::vector<std::string> headings = {"#",    "Name",       "Level",      "Calls",
                                       "KB up", "Msgs",      "First call", "Born",
                                       "Sub. ends", "Deleted"};
  // One entry per heading, in the same order: the number, level, calls, kilobytes and messages are
  // right-aligned. The headings, these flags and the cells of each row must be changed together.
  std::vector<bool> right = {true, false, true, true, true, true, false, false, false, false};
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < users.size(); ++i) {
    const UserRecord& user = users[i];
    UserRow row = RowOf(user);
    // The number is the record's place in the file, so it stays the same whether or not users
    // before it are marked deleted.
    rows.push_back({std::to_string(i + 1), DisplayText(row.name),
                    std::to_string(user.SecurityLevel()), std::to_string(user.Calls()),
                    std::to_string(user.KilobytesUploaded()),
                    std::to_string(user.MessagesPosted()), DisplayText(row.first_call),
                    DisplayText(row.birth_date), DisplayText(row.subscription_end),
                    user.IsDeleted() ? "yes" : ""});
  }
  return AlignedTable(headings, right, rows);
}

// Lines end in CR LF as RFC 4180 has it. Only the name and the dates go through CsvField; the
// numbers and true/false cannot contain a character that needs quoting.
std::string Csv(const std::vector<UserRecord>& users) {
  std::string csv =
      "number,name,level,calls,upload_kb,messages,first_call,birth_date,subscription_end,"
      "deleted\r\n";
  for (size_t i = 0; i < users.size(); ++i) {
    const UserRecord& user = users[i];
    UserRow row = RowOf(user);
    csv += std::to_string(i + 1) + "," + CsvField(DisplayText(row.name)) + "," +
           std::to_string(user.SecurityLevel()) + "," + std::to_string(user.Calls()) + "," +
           std::to_string(user.KilobytesUploaded()) + "," +
           std::to_string(user.MessagesPosted()) + "," + CsvField(DisplayText(row.first_call)) +
           "," + CsvField(DisplayText(row.birth_date)) + "," +
           CsvField(DisplayText(row.subscription_end)) + "," +
           (user.IsDeleted() ? "true" : "false") + "\r\n";
  }
  return csv;
}

std::string Json(const std::vector<UserRecord>& users) {
  std::string json = "[";
  for (size_t i = 0; i < users.size(); ++i) {
    const UserRecord& user = users[i];
    UserRow row = RowOf(user);
    // The separator is written before each object, not after it, so no comma follows the last one,
    // which JSON would not allow.
    json += i == 0 ? "\n" : ",\n";
    json += "  {\"number\": " + std::to_string(i + 1) + ", \"name\": " + JsonString(row.name) +
            ", \"level\": " + std::to_string(user.SecurityLevel()) +
            ", \"calls\": " + std::to_string(user.Calls()) +
            ", \"upload_kb\": " + std::to_string(user.KilobytesUploaded()) +
            ", \"messages\": " + std::to_string(user.MessagesPosted()) +
            ", \"first_call\": " + JsonString(row.first_call) +
            ", \"birth_date\": " + JsonString(row.birth_date) +
            ", \"subscription_end\": " + JsonString(row.subscription_end) +
            ", \"deleted\": " + (user.IsDeleted() ? "true" : "false") + "}";
  }
  // With no users the brackets close on the same line as "[]"; otherwise the closing bracket gets
  // a line of its own.
  return json + (users.empty() ? "]\n" : "\n]\n");
}

}  // namespace

std::string FormatUserList(const std::vector<UserRecord>& users, UserListFormat format) {
  switch (format) {
    case UserListFormat::kTable: return Table(users);
    case UserListFormat::kCsv: return Csv(users);
    case UserListFormat::kJson: return Json(users);
  }
  // Reached only by a value outside the enumerators; each of the three formats returns above.
  return {};
}

int RunUsersCommand(const Arguments& arguments, const ToolContext& context) {
  // Help is looked for before the words are parsed, so it is shown even beside an unknown option,
  // and no file is opened.
  if (WantsHelp(arguments)) {
    context.out << kUsage;
    return kExitOk;
  }
  UserListFormat format = UserListFormat::kTable;
  bool format_given = false;
  std::string file;
  for (const std::string& word : arguments) {
    if (word == "--csv" || word == "--json") {
      // A second format word is refused even if it repeats the first, so "--csv --csv" is an error
      // too.
      if (format_given) return UsageError(context, kCommand, "give only one of --csv and --json");
      format = word == "--csv" ? UserListFormat::kCsv : UserListFormat::kJson;
      format_given = true;
    } else if (word.starts_with("--")) {
      return UsageError(context, kCommand, "unknown option '" + word + "'");
    } else if (file.empty()) {
      file = word;
    } else {
      return UsageError(context, kCommand, "only one USERS.BBS may be given");
    }
  }
  // Filled in after the loop, since a default set earlier would make the first file name look like
  // a second one.
  if (file.empty()) file = kDefaultFile;

  FileContents contents = ReadWholeFile(context.files, file);
  if (!contents.ok) return InputError(context, kCommand, contents.message);
  std::span<const uint8_t> bytes(contents.bytes);
  std::vector<UserRecord> users;
  // Runs only while a whole record is left. A file of 2500 bytes gives records at 0 and 1016 and
  // stops at 2032, as 3048 is past the end. An empty file gives no users and still ends with
  // kExitOk.
  for (size_t at = 0; at + UserRecord::kSize <= bytes.size(); at += UserRecord::kSize) {
    users.emplace_back(bytes.subspan(at).first<UserRecord::kSize>());
  }
  context.out << FormatUserList(users, format);
  // The listing goes out before this check, so the whole records are shown even when the file ends
  // in a partial one. In the 2500-byte case 468 bytes are left over; the complaint goes to the
  // error stream, and the exit code tells scripts that the input was bad.
  size_t extra = bytes.size() % UserRecord::kSize;
  if (extra != 0) {
    return InputError(context, kCommand,
                      file + " ends in " + std::to_string(extra) +
                          " bytes that are not a whole 1016-byte user record");
  }
  return kExitOk;
}

}  // namespace tk::tlkutil
