#include "tools/tlkutil/settings_text.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "platform/cp437.h"
#include "platform/dos_text.h"
#include "tools/tlkutil/display_text.h"

namespace tk::tlkutil {

namespace {

constexpr int64_t kLevelMax = 65535;
constexpr int64_t kSigned16Max = 32767;
// The boards a Hudson message base keeps counts for.
constexpr int64_t kFirstBoard = 1;
constexpr int64_t kLastBoard = 200;
// A year beyond four digits is no date a sysop means, and the run compares
// the stored year with today's.
constexpr int64_t kLastRunYearMax = 9999;

using Problem = std::string;  // empty: accepted

// One key of the text: how its value is written and read back.
struct Field {
  // Must equal a name in Sections(): the writer prints fields by section, and the reader refuses
  // headings that are not listed there.
  std::string_view section;
  std::string_view key;
  // Returns the value alone; FormatSettingsText adds the key in front and the note behind.
  std::function<std::string(const SettingsRecord&)> format;
  // Receives everything behind the equals sign, a trailing comment included. Each parser here
  // checks the whole value before it stores anything, so a refused value leaves the record as it
  // was.
  std::function<Problem(std::string_view, SettingsRecord&)> parse;
  std::string_view note;  // written as a comment behind the value
};

struct Section {
  std::string_view name;
  std::vector<std::string_view> comments;
};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && platform::IsBlankOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && platform::IsBlankOrTab(text.back())) text.remove_suffix(1);
  return text;
}

// A value without quotes may carry a "#" comment behind it.
std::string_view WithoutComment(std::string_view value) {
  // "on   # off: ARJ" becomes "on"; without a "#" find() returns npos and the whole value is kept.
  // Quoted texts do not pass through here, because a "#" may be part of them.
  return Trim(value.substr(0, value.find('#')));
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  // Eighteen characters, a minus sign included, always fit an int64_t. Longer input is refused
  // even when it consists of leading zeros.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end must be compared too:
  // "12x" would otherwise pass as 12. It takes a leading minus but no plus.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Blanks, tabs and commas in any mixture count as one separator, so "10, 20,,30" gives three
// parts. An omitted number therefore shows up as too few parts, not as an empty one.
std::vector<std::string_view> SplitNumbers(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (platform::IsBlankOrTab(text[i]) || text[i] == ',')) ++i;
    size_t start = i;
    while (i < text.size() && !platform::IsBlankOrTab(text[i]) && text[i] != ',') ++i;
    if (i > start) parts.push_back(text.substr(start, i - start));
  }
  return parts;
}

// Reads a whole number of [minimum, maximum]; `what` names it in problems.
Problem ReadNumber(std::string_view text, std::string_view what, int64_t minimum, int64_t maximum,
                   int64_t& value) {
  std::optional<int64_t> number = ParseInteger(text);
  std::string name(what);
  if (!number) return name + " '" + std::string(text) + "' is not a whole number";
  if (*number > maximum || *number < minimum) {
    return name + " " + std::to_string(*number) + " is outside " + std::to_string(minimum) +
           " to " + std::to_string(maximum);
  }
  value = *number;
  return {};
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

// The words a sysop writes for a switch, in any letter case.
std::optional<bool> SwitchWord(std::string_view word) {
  std::string upper = platform::UpperCaseAscii(word);
  if (upper == "ON" || upper == "YES" || upper == "TRUE") return true;
  if (upper == "OFF" || upper == "NO" || upper == "FALSE") return false;
  return std::nullopt;
}

Field SwitchField(std::string_view section, std::string_view key, bool SettingsRecord::*member,
                  std::string_view note = {}) {
  return {section, key,
          [member](const SettingsRecord& r) { return OnOff(r.*member); },
          [member](std::string_view value, SettingsRecord& r) -> Problem {
            std::string_view word = WithoutComment(value);
            std::optional<bool> on = SwitchWord(word);
            if (!on) return "'" + std::string(word) + "' is not on or off (nor yes/no, true/false)";
            r.*member = *on;
            return {};
          },
          note};
}

Field TextField(std::string_view section, std::string_view key,
                std::string SettingsRecord::*member, std::string_view note = {}) {
  return {section, key,
          [member](const SettingsRecord& r) { return QuotedSettingsText(r.*member); },
          [member](std::string_view value, SettingsRecord& r) -> Problem {
            ParsedText text = ParseSettingsText(value);
            if (!text.ok) return text.problem;
            // Counts the converted code page 437 bytes, not the UTF-8 bytes that were typed: an
            // "é" takes two bytes in the file but counts as one here.
            if (text.cp437.size() > platform::kMaxText) {
              return "the text is " + std::to_string(text.cp437.size()) +
                     " characters long; at most 255 fit";
            }
            r.*member = text.cp437;
            return {};
          },
          note};
}

// Text that already fills the width is returned whole, so a wide number shifts its row instead of
// losing digits.
std::string PadLeft(std::string text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

Field SlotField(std::string_view section, std::string_view key, LevelTable SettingsRecord::*table,
                size_t slot, bool has_threshold) {
  return {section, key,
          [=](const SettingsRecord& r) {
            const LevelSlot& s = (r.*table)[slot];
            // A from-level is a level: shown 0-65535 although stored signed.
            std::string row = PadLeft(std::to_string(static_cast<uint16_t>(s.from_level)), 6) +
                              PadLeft(std::to_string(s.to_level), 7);
            if (has_threshold) row += PadLeft(std::to_string(s.threshold), 11);
            return row;
          },
          [=](std::string_view value, SettingsRecord& r) -> Problem {
            std::vector<std::string_view> parts = SplitNumbers(WithoutComment(value));
            size_t wanted = has_threshold ? 3 : 2;
            if (parts.size() != wanted) {
              return has_threshold ? "expected three numbers: from-level, to-level, threshold"
                                   : "expected two numbers: from-level, to-level";
            }
            int64_t from = 0;
            int64_t to = 0;
            int64_t threshold = 0;
            // Levels are 0-65535 as the BBS shows them; a negative one would
            // be stored as its 16 bits (-1 as 65535) without a word. The
            // run reads a threshold as signed 16 bits, so one above 32767
            // would be met by everybody.
            Problem problem = ReadNumber(parts[0], "from-level", 0, kLevelMax, from);
            if (problem.empty()) problem = ReadNumber(parts[1], "to-level", 0, kLevelMax, to);
            if (problem.empty() && has_threshold) {
              problem = ReadNumber(parts[2], "threshold", 0, kSigned16Max, threshold);
            }
            if (!problem.empty()) return problem;
            LevelSlot& s = (r.*table)[slot];
            s.from_level = static_cast<int16_t>(static_cast<uint16_t>(from & 0xFFFF));
            s.to_level = static_cast<uint16_t>(to);
            if (has_threshold) s.threshold = static_cast<int16_t>(threshold);
            return {};
          },
          {}};
}

std::string TwoDigits(uint16_t value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

std::string DateText(const SettingsRecord& r) {
  std::string year = std::to_string(r.last_run_year);
  // Year 0 is written as "0000", which gives the empty date the same form as any other; a
  // five-digit year is printed in full.
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return year + "-" + TwoDigits(r.last_run_month) + "-" + TwoDigits(r.last_run_day);
}

Problem ParseDate(std::string_view value, SettingsRecord& r) {
  std::string_view text = WithoutComment(value);
  size_t first = text.find('-');
  size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (second == std::string_view::npos) {
    return "'" + std::string(text) + "' is not a date of the form YYYY-MM-DD";
  }
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  Problem problem = ReadNumber(text.substr(0, first), "year", 0, kLastRunYearMax, year);
  if (problem.empty()) {
    problem = ReadNumber(text.substr(first + 1, second - first - 1), "month", 0, 12, month);
  }
  if (problem.empty()) problem = ReadNumber(text.substr(second + 1), "day", 0, 31, day);
  if (!problem.empty()) return problem;
  r.last_run_year = static_cast<uint16_t>(year);
  r.last_run_month = static_cast<uint16_t>(month);
  r.last_run_day = static_cast<uint16_t>(day);
  return {};
}

// The point is written even when it is 0, as in "2:240/5.0".
std::string AddressText(const SettingsRecord& r) {
  return std::to_string(r.netmail_zone) + ":" + std::to_string(r.netmail_net) + "/" +
         std::to_string(r.netmail_node) + "." + std::to_string(r.netmail_point);
}

Problem ParseAddress(std::string_view value, SettingsRecord& r) {
  std::string_view text = WithoutComment(value);
  size_t colon = text.find(':');
  size_t slash = text.find('/');
  // The order matters as well as the presence: with the slash before the colon the length computed
  // for the net would wrap around.
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) {
    return "'" + std::string(text) + "' is not an address of the form zone:net/node.point";
  }
  // Searched from the slash on, so a dot further left stays in the zone or net and is refused
  // there as no whole number.
  size_t dot = text.find('.', slash);
  // In "2:240/5.1" the slash is at 5 and the dot at 7, so the node has 7 - 5 - 1 = 1 character.
  // Without a dot the node takes the rest of the text.
  std::string_view node_text = text.substr(slash + 1, dot == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : dot - slash - 1);
  int64_t zone = 0;
  int64_t net = 0;
  int64_t node = 0;
  int64_t point = 0;
  Problem problem = ReadNumber(text.substr(0, colon), "zone", 0, 65535, zone);
  if (problem.empty()) {
    problem = ReadNumber(text.substr(colon + 1, slash - colon - 1), "net", 0, 65535, net);
  }
  if (problem.empty()) problem = ReadNumber(node_text, "node", 0, 65535, node);
  // The point may be left out. It then counts as 0 and also replaces a point stored earlier, since
  // all four parts are written together below.
  if (problem.empty() && dot != std::string_view::npos) {
    problem = ReadNumber(text.substr(dot + 1), "point", 0, 65535, point);
  }
  if (!problem.empty()) return problem;
  r.netmail_zone = static_cast<uint16_t>(zone);
  r.netmail_net = static_cast<uint16_t>(net);
  r.netmail_node = static_cast<uint16_t>(node);
  r.netmail_point = static_cast<uint16_t>(point);
  return {};
}

Problem ParseBoard(std::string_view value, SettingsRecord& r) {
  int64_t board = 0;
  Problem problem = ReadNumber(WithoutComment(value), "board", kFirstBoard, kLastBoard, board);
  if (problem.empty()) r.message_board = static_cast<uint8_t>(board);
  return problem;
}

const std::vector<Section>& Sections() {
  static const std::vector<Section> sections = {
      {"checks",
       {"Which checks the nightly run makes for every user with a level above 0."}},
      {"upload_table",
       {"A user at level FROM whose kilobytes uploaded reach THRESHOLD moves to level TO.",
        "Slots are tried in order, each against the level the slots before left.",
        "Levels are 0-65535, thresholds 0-32767; a FROM above 32767 never matches.",
        "      from     to  threshold"}},
      {"message_table",
       {"A user at level FROM who has written THRESHOLD messages moves to level TO.",
        "      from     to  threshold"}},
      {"call_table",
       {"A user at level FROM who has called THRESHOLD times moves to level TO.",
        "      from     to  threshold"}},
      {"expiry_table",
       {"A user at level FROM whose subscription has ended moves to level TO.",
        "      from     to"}},
      {"notices",
       {"Board (1-200) of the personal messages; templates Uploads.N, messages.N, Calls.N,",
        "Hello.N, expired.N, birthday.N and Netmail.msg are read from the template",
        "directory, which ends in a backslash (or is empty for the working directory)."}},
      {"netmail",
       {"A stored netmail (*.MSG) to the sysop for each new user."}},
      {"log", {"The activity log."}},
      {"backup",
       {"Backup of USERS.BBS and USERSXI.BBS at the end of a run; the directory ends",
        "in a backslash."}},
      {"last_run",
       {"Date of the last complete run; 0000-00-00 (or a part of 0) counts as yesterday."}},
  };
  return sections;
}

// Makes the fields slot1 to slot5 for table indexes 0 to 4, so the number in the key is one above
// the index.
std::vector<Field> TableFields(std::string_view section, LevelTable SettingsRecord::*table,
                               bool has_threshold) {
  static constexpr std::string_view kSlotKeys[] = {"slot1", "slot2", "slot3", "slot4", "slot5"};
  std::vector<Field> fields;
  for (size_t slot = 0; slot < 5; ++slot) {
    fields.push_back(SlotField(section, kSlotKeys[slot], table, slot, has_threshold));
  }
  return fields;
}

// Built on the first call and kept unchanged from then on, which FindField depends on because it
// returns pointers into the vector. Within a section, fields are printed in the order they have
// here.
const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = [] {
    using R = SettingsRecord;
    std::vector<Field> all = {
        SwitchField("checks", "new_users", &R::check_new_users),
        SwitchField("checks", "subscription_expiry", &R::check_expiry),
        SwitchField("checks", "birthdays", &R::check_birthdays),
        SwitchField("checks", "upload_rules", &R::check_uploads),
        SwitchField("checks", "message_rules", &R::check_messages),
        SwitchField("checks", "call_rules", &R::check_calls),
        SwitchField("checks", "purge_deleted", &R::purge_deleted_users),
    };
    for (auto& f : TableFields("upload_table", &R::upload_table, true)) all.push_back(f);
    for (auto& f : TableFields("message_table", &R::message_table, true)) all.push_back(f);
    for (auto& f : TableFields("call_table", &R::call_table, true)) all.push_back(f);
    // The expiry table has no threshold column, so its rows take two numbers.
    for (auto& f : TableFields("expiry_table", &R::expiry_table, false)) all.push_back(f);
    std::vector<Field> rest = {
        {"notices", "board", [](const R& r) { return std::to_string(r.message_board); },
         ParseBoard, {}},
        TextField("notices", "template_directory", &R::template_directory),
        SwitchField("netmail", "send_for_new_users", &R::send_new_user_netmail),
        TextField("netmail", "to_name", &R::netmail_to_name, "at most 35 characters are used"),
        {"netmail", "address", AddressText, ParseAddress, "zone:net/node.point"},
        TextField("netmail", "directory", &R::netmail_directory),
        TextField("log", "path", &R::log_path),
        SwitchField("backup", "enabled", &R::back_up_user_base),
        SwitchField("backup", "use_pkzip", &R::archive_with_pkzip, "off: ARJ"),
        SwitchField("backup", "name_by_day_of_year", &R::name_backup_by_day_of_year,
                    "off: by day of the week"),
        TextField("backup", "directory", &R::backup_directory),
        {"last_run", "date", DateText, ParseDate, "YYYY-MM-DD"},
    };
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  }();
  return fields;
}

// Section and key are compared exactly, upper and lower case included. The same key may occur in
// several sections, as "directory" does in netmail and backup, so both are needed.
const Field* FindField(std::string_view section, std::string_view key) {
  for (const Field& field : Fields()) {
    if (field.section == section && field.key == key) return &field;
  }
  return nullptr;
}

bool KnownSection(std::string_view name) {
  for (const Section& section : Sections()) {
    if (section.name == name) return true;
  }
  return false;
}

// Empty lines are returned too, because the caller counts lines for its messages. The views point
// into the given text, which must outlive them; a line feed at the very end does not add another
// line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Needed before the prefix is removed: without a line feed end is npos, end + 1 wraps to 0,
    // nothing would be removed and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

// Besides headings and key lines, everything written is blank or starts with "#", so
// ApplySettingsText can read the result back without editing.
std::string FormatSettingsText(const SettingsRecord& record, std::string_view source) {
  std::string text;
  text += "# Tallykeeper settings from " + DisplayText(source) + "\n";
  text += "# Write them back with: tlkutil settings apply THIS-FILE [config.tlk]\n";
  text += "# Keys left out keep their stored value. Switches are on or off. Texts stand\n";
  text += "# between double quotes in UTF-8; \\xHH stands for the code page 437 byte HH.\n";
  for (const Section& section : Sections()) {
    text += "\n[" + std::string(section.name) + "]\n";
    for (std::string_view comment : section.comments) text += "# " + std::string(comment) + "\n";
    for (const Field& field : Fields()) {
      if (field.section != section.name) continue;
      std::string line = std::string(field.key) + " = " + field.format(record);
      if (!field.note.empty()) line += "   # " + std::string(field.note);
      text += line + "\n";
    }
  }
  return text;
}

std::string DescribeSettingsTextError(std::string_view text_name, const SettingsTextError& error) {
  // The field and the problem quote the text as written, which may hold
  // any byte.
  return platform::CaretControls(std::string(text_name) + " line " + std::to_string(error.line) +
                                 ": " + error.field + ": " + error.problem);
}

// Goes on after an error to find the remaining ones and changes the record as it goes. A caller
// that gets any errors back must therefore discard the record.
std::vector<SettingsTextError> ApplySettingsText(std::string_view text, SettingsRecord& record) {
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Some editors put these three bytes in front of UTF-8 text. Left in place, they would keep a
  // heading on the first line from being recognised by its "[".
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  std::vector<SettingsTextError> errors;
  std::string section;
  bool section_known = false;
  // Holds section and key together for the whole text, so a repeated key is also noticed when its
  // section is opened a second time.
  std::set<std::pair<std::string, std::string>> seen;
  int number = 0;
  for (std::string_view raw : SplitLines(text)) {
    // Counted before anything is skipped, so the numbers match those an editor shows, starting at
    // 1.
    ++number;
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      std::string_view after = close == std::string_view::npos ? "" : Trim(line.substr(close + 1));
      // Behind the closing bracket a comment is allowed, as in "[log] # file"; other text makes
      // the heading invalid.
      if (close == std::string_view::npos || (!after.empty() && after.front() != '#')) {
        errors.push_back({number, std::string(line), "a section heading is [name]"});
        // Keys below a broken heading must not be applied to the section before it.
        section_known = false;
        continue;
      }
      section = std::string(Trim(line.substr(1, close - 1)));
      section_known = KnownSection(section);
      if (!section_known) errors.push_back({number, "[" + section + "]", "unknown section"});
      continue;
    }
    size_t equals = line.find('=');
    // Without an equals sign substr() takes the whole line, so the error below can quote it. With
    // several, the first one splits the line and the others belong to the value.
    std::string key(Trim(line.substr(0, equals)));
    if (equals == std::string_view::npos) {
      errors.push_back({number, key, "expected key = value"});
      continue;
    }
    if (section.empty()) {
      errors.push_back({number, key, "key before the first [section]"});
      continue;
    }
    if (!section_known) continue;  // reported once, at the heading
    std::string field_name = "[" + section + "] " + key;
    const Field* field = FindField(section, key);
    if (field == nullptr) {
      errors.push_back({number, field_name, "unknown key"});
      continue;
    }
    // The pair is recorded before its value is parsed, so a second line for the same key is
    // refused even when the first one had a bad value.
    if (!seen.insert({section, key}).second) {
      errors.push_back({number, field_name, "given more than once"});
      continue;
    }
    Problem problem = field->parse(line.substr(equals + 1), record);
    if (!problem.empty()) errors.push_back({number, field_name, problem});
  }
  return errors;
}

bool JoinsNamesDirectly(std::string_view directory) {
  if (directory.empty()) return true;
  char last = directory.back();
  return last == '\\' || last == '/' || last == ':';
}

std::vector<std::string> SettingsWarnings(const SettingsRecord& record) {
  std::vector<std::string> warnings;
  auto check = [&](std::string_view key, const std::string& directory, std::string_view example,
                   std::string_view consequence) {
    if (JoinsNamesDirectly(directory)) return;
    warnings.push_back(std::string(key) + " " + QuotedSettingsText(directory) +
                       " does not end in \"\\\": tallykeeper " + std::string(consequence) + " " +
                       DisplayText(directory + std::string(example)));
  };
  check("[notices] template_directory", record.template_directory, "Hello.1",
        "would post no notices, looking for templates such as");
  check("[backup] directory", record.backup_directory, "u_backup.zip",
        "would name the archive");
  return warnings;
}

// Gives the values for a new file; whatever is not set here keeps the default of SettingsRecord,
// among it the level tables and the remaining switches.
SettingsRecord StartingSettings() {
  SettingsRecord record;
  record.check_new_users = true;
  record.check_birthdays = true;
  record.message_board = 1;
  record.netmail_to_name = "Sysop";
  record.netmail_directory = "NETMAIL";
  record.log_path = "TALLYKP.LOG";
  // The doubled backslash is one character in the stored text. The template and backup directories
  // need it at the end, as the section comments say.
  record.template_directory = "TXT\\";
  record.backup_directory = "BACKUP\\";
  record.archive_with_pkzip = true;
  return record;
}

}  // namespace tk::tlkutil
