#include "tools/bbs_fixture.h"

#include <algorithm>
#include <array>
#include <set>
#include <span>

#include "config/bbs_config.h"
#include "platform/byte_cursor.h"
#include "platform/crc32.h"
#include "users/record_date.h"

namespace tk::fixture {

namespace {

namespace user = user_record_layout;

// CONFIG.RA: the fixture fills the record with the pattern of record 0 and
// writes the three texts the program reads.
//
//   offset  size   field
//      995  1+255  MessageBaseDir
//     1258  1+115  SystemName (room up to SysopName)
//     1374  1+35   SysopName
constexpr size_t kConfigMessageBaseDir = 995;
constexpr size_t kConfigSystemName = 1258;
constexpr size_t kConfigSysopName = 1374;

// The largest text each USERS.BBS text field holds.
constexpr size_t kNameMax = 35;
constexpr size_t kLocationMax = 25;
constexpr size_t kLongTextMax = 50;
constexpr size_t kHandleMax = 35;
// The room up to the next field, less one for the length byte, so the longest comment ends right
// before the data phone.
constexpr size_t kCommentMax = user::kDataPhone - user::kComment - 1;
constexpr size_t kDataPhoneMax = 15;
constexpr size_t kVoicePhoneMax = user::kAttribute - user::kVoicePhone - 1;
constexpr size_t kDateChars = 8;

// The length is passed along with the pointer because records hold zero bytes, which would
// otherwise end the string early.
std::string AsString(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Offsets count from the start of the span, so the pattern begins anew in each record and depends
// on the record number alone.
void FillPattern(std::span<uint8_t> bytes, size_t record_index) {
  for (size_t offset = 0; offset < bytes.size(); ++offset)
    bytes[offset] = PatternByte(record_index, offset);
}

void WriteText(platform::ByteWriter& writer, size_t offset, std::string_view text,
               size_t max_chars) {
  writer.Seek(offset);
  writer.Text(text, max_chars);
}

// An unset date is what the BBS leaves: no characters, eight blanks.
void WriteDate(platform::ByteWriter& writer, size_t offset, std::string_view mm_dd_yy) {
  writer.Seek(offset);
  if (mm_dd_yy.empty()) {
    writer.U8(0);
    writer.Bytes(std::string(kDateChars, ' '));
    return;
  }
  writer.Text(mm_dd_yy, kDateChars);
}

// Changes a to z and leaves other bytes as they are, so the checksums made from the result do not
// depend on the locale.
std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// The directory part of a DOS file name, without its trailing "\".
std::string DirectoryOf(std::string_view dos_name) {
  size_t slash = dos_name.rfind('\\');
  if (slash == std::string_view::npos) return {};
  return std::string(dos_name.substr(0, slash));
}

// Takes off one "\" at most. The root "C:\" becomes "C:", and InDirectory puts the separator back
// when it joins a name.
std::string WithoutTrailingSlash(std::string_view directory) {
  if (!directory.empty() && directory.back() == '\\') directory.remove_suffix(1);
  return std::string(directory);
}

std::string InDirectory(std::string_view directory, std::string_view file_name) {
  return WithoutTrailingSlash(directory) + "\\" + std::string(file_name);
}

// Every directory on the way to `directory`: "C:\A\B" gives "C:\A", "C:\A\B".
void AddWithParents(std::string_view directory, std::vector<std::string>& out) {
  std::string path = WithoutTrailingSlash(directory);
  if (path.empty()) return;
  // Skips the drive and the root "\", which need no creating. For "C:\A\B" the search starts at 3,
  // finds the "\" at 4 and yields "C:\A"; the next search finds none and yields the whole path.
  size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  if (start < path.size() && path[start] == '\\') ++start;
  for (size_t slash = path.find('\\', start);; slash = path.find('\\', slash + 1)) {
    std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    // A prefix no longer than the start is just the drive or root. The duplicate check lets
    // several directories share parents, and it compares case, so two spellings of one directory
    // are both listed.
    if (prefix.size() > start && std::find(out.begin(), out.end(), prefix) == out.end())
      out.push_back(prefix);
    if (slash == std::string::npos) break;
  }
}

// The calendar date `days` days before `date`.
RecordDate DaysBefore(RecordDate date, int days) {
  // Steps back one day at a time. On passing the first of a month, the month and year must be
  // settled before the day, because the length of the new month depends on them. Seven days before
  // January 2, 1996 is December 26, 1995. A count of zero or less gives the date back unchanged.
  for (int i = 0; i < days; ++i) {
    if (--date.Day >= 1) continue;
    if (--date.Month < 1) {
      date.Month = 12;
      --date.Year;
    }
    date.Day = static_cast<int16_t>(DaysInMonth(date.Year, date.Month));
  }
  return date;
}

// "MM-DD-YY" of a date.
std::string DateText(const RecordDate& date) {
  // Keeps the last two digits and pads with a zero, so 3 gives "03".
  auto two = [](int n) {
    return std::string{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
  };
  return two(date.Month) + "-" + two(date.Day) + "-" + two(date.Year % 100);
}

}  // namespace

// The value moves by 11 per byte and by 37 per record, modulo 95. Neither step shares a factor
// with 95, so a shift of 1 to 94 bytes, or of as many records, changes each pattern byte. Record 0
// starts with 0xA0 and record 1 with 0xC5.
uint8_t PatternByte(size_t record_index, size_t offset) {
  // 0xA0-0xFE: never 0, never a digit or a letter, so a date or a length
  // byte made of it cannot pass for real data.
  return static_cast<uint8_t>(0xA0 + (record_index * 37 + offset * 11) % 0x5F);
}

std::string BuildConfigRa(const ConfigRaFixture& config) {
  std::array<uint8_t, kBbsConfigRecordSize> record{};
  // The pattern has to go in first, since filling it later would wipe out the texts.
  FillPattern(record, 0);
  platform::ByteWriter writer(record);
  WriteText(writer, kConfigMessageBaseDir, config.message_base_dir, kConfigMessageBaseDirMax);
  WriteText(writer, kConfigSystemName, config.system_name, kConfigSystemNameMax);
  WriteText(writer, kConfigSysopName, config.sysop_name, kConfigSysopNameMax);
  return AsString(record);
}

UserRecord BuildUserRecord(const UserFixture& fields, size_t record_index) {
  UserRecord record;
  FillPattern(record.bytes(), record_index);
  platform::ByteWriter writer(record.bytes());
  WriteText(writer, user::kName, fields.name, kNameMax);
  WriteText(writer, user::kLocation, fields.location, kLocationMax);
  WriteText(writer, user::kOrganisation, fields.organisation, kLongTextMax);
  WriteText(writer, user::kAddress1, fields.address1, kLongTextMax);
  WriteText(writer, user::kAddress2, fields.address2, kLongTextMax);
  WriteText(writer, user::kAddress3, fields.address3, kLongTextMax);
  WriteText(writer, user::kHandle, fields.handle, kHandleMax);
  WriteText(writer, user::kComment, fields.comment, kCommentMax);
  WriteText(writer, user::kDataPhone, fields.data_phone, kDataPhoneMax);
  WriteText(writer, user::kVoicePhone, fields.voice_phone, kVoicePhoneMax);

  uint8_t& attribute = record.bytes()[user::kAttribute];
  // Replaces bit 0 alone and keeps the pattern in the other seven bits: 0xA7 becomes 0xA6 for a
  // user who is not deleted.
  attribute = static_cast<uint8_t>((attribute & ~1u) | (fields.deleted ? 1u : 0u));

  // Each number gets its own seek, so the order of these writes need not follow the order of the
  // fields in the record.
  writer.Seek(user::kMessages);
  writer.U16(fields.messages);
  writer.Seek(user::kSecurity);
  writer.U16(fields.level);
  writer.Seek(user::kCalls);
  writer.I32(fields.calls);
  writer.Seek(user::kUploads);
  writer.I32(fields.uploads);
  writer.Seek(user::kUploadKb);
  writer.I32(fields.upload_kb);
  // An empty date is written too, as a zero length and blanks, so these three fields do not keep
  // the pattern.
  WriteDate(writer, user::kFirstCall, fields.first_call);
  WriteDate(writer, user::kBirthDate, fields.birth_date);
  WriteDate(writer, user::kSubscription, fields.subscription_end);
  writer.Seek(user::kLanguage);
  writer.U8(fields.language);
  return record;
}

std::string BuildUsersBbs(const std::vector<UserFixture>& users) {
  std::string bytes;
  bytes.reserve(users.size() * UserRecord::kSize);
  for (size_t i = 0; i < users.size(); ++i) bytes += AsString(BuildUserRecord(users[i], i).bytes());
  return bytes;
}

std::string BuildExpectedUsersBbs(const std::vector<UserFixture>& users,
                                  const std::vector<bool>& keep,
                                  const std::map<size_t, uint16_t>& levels) {
  std::string bytes;
  for (size_t i = 0; i < users.size(); ++i) {
    // Users past the end of the keep list stay, so an empty list keeps everyone.
    if (i < keep.size() && !keep[i]) continue;
    // The index is the place in the original list, not in the output. If user 0 is dropped, the
    // first record written still carries pattern 1, as a record moved up by the program would. The
    // levels are looked up by the same original index.
    UserRecord record = BuildUserRecord(users[i], i);
    if (auto level = levels.find(i); level != levels.end()) record.SetSecurityLevel(level->second);
    bytes += AsString(record.bytes());
  }
  return bytes;
}

std::string BuildUsersXiBbs(size_t user_count) {
  std::string bytes;
  std::array<uint8_t, kUsersXiRecordSize> record{};
  for (size_t i = 0; i < user_count; ++i) {
    // The offset of 1000 sets this file apart from USERS.BBS. As the pattern repeats every 95
    // records, record 0 here looks like pattern 50 and starts with 0xCD, where pattern 0 starts
    // with 0xA0.
    FillPattern(record, i + 1000);
    bytes += AsString(record);
  }
  return bytes;
}

std::string BuildUsersIdxBbs(const std::vector<UserFixture>& users) {
  std::string bytes;
  for (const UserFixture& user : users) {
    std::array<uint8_t, kUsersIdxRecordSize> record{};
    platform::ByteWriter writer(record);
    writer.U32(Crc32(UpperAscii(user.name)));
    writer.U32(Crc32(UpperAscii(user.handle)));
    bytes += AsString(record);
  }
  return bytes;
}

std::string BuildLastReadBbs(size_t user_count) {
  std::string bytes;
  std::array<uint8_t, kLastReadRecordSize> record{};
  for (size_t i = 0; i < user_count; ++i) {
    // A new writer per user starts again at the front of the shared buffer, and the 200 two-byte
    // pointers overwrite it in full. User 1 gets 1000 to 1199; user 66 wraps round and starts at
    // 464.
    platform::ByteWriter writer(record);
    for (size_t board = 0; board < kLastReadRecordSize / 2; ++board)
      writer.U16(static_cast<uint16_t>(i * 1000 + board));
    bytes += AsString(record);
  }
  return bytes;
}

uint32_t Crc32(std::string_view bytes) { return platform::Crc32(bytes); }

SettingsRecord FixtureSettings(uint16_t last_run_year, uint16_t last_run_month,
                               uint16_t last_run_day) {
  SettingsRecord settings;
  // The pattern must be in the raw bytes before the encoding at the end, which builds on them.
  FillPattern(settings.raw, 0);
  settings.message_board = 1;
  settings.last_run_year = last_run_year;
  settings.last_run_month = last_run_month;
  settings.last_run_day = last_run_day;
  settings.netmail_zone = 2;
  settings.netmail_net = 280;
  settings.netmail_node = 1;
  settings.netmail_to_name = "Sysop Tallyman";
  settings.netmail_directory = "C:\\RA\\NETMAIL";
  settings.log_path = "C:\\RA\\LOGS\\TALLY.LOG";
  // The closing "\" matters here, because WriteBbsTree puts template names straight behind this
  // text without adding a separator.
  settings.template_directory = "C:\\RA\\TXT\\";
  settings.backup_directory = "C:\\RA\\BACKUP\\";
  // Encoding writes the fields over the pattern; the result is the record
  // as the program will read it back.
  settings.raw = EncodeSettingsRecord(settings);
  return settings;
}

// Encodes the fields afresh, so a field changed after FixtureSettings reaches the file even if the
// raw bytes were not renewed.
std::string BuildSettingsFile(const SettingsRecord& settings) {
  return AsString(EncodeSettingsRecord(settings));
}

BbsTree DemoTree(uint16_t year, uint16_t month, uint16_t day) {
  BbsTree tree;
  tree.settings = FixtureSettings(1, 1, 1);
  SettingsRecord& s = tree.settings;
  RecordDate last_run = DaysBefore({static_cast<int16_t>(year), static_cast<int16_t>(month),
                                    static_cast<int16_t>(day)}, 7);
  s.last_run_year = static_cast<uint16_t>(last_run.Year);
  s.last_run_month = static_cast<uint16_t>(last_run.Month);
  s.last_run_day = static_cast<uint16_t>(last_run.Day);
  s.check_uploads = s.check_messages = s.check_calls = true;
  s.check_new_users = s.check_birthdays = s.check_expiry = true;
  s.purge_deleted_users = true;
  s.upload_table[0] = {10, 20, 1000};
  s.message_table[0] = {10, 30, 50};
  s.call_table[0] = {10, 15, 100};
  s.expiry_table[0] = {40, 10, 0};
  s.raw = EncodeSettingsRecord(s);

  const std::string joined_this_week =
      DateText(DaysBefore({static_cast<int16_t>(year), static_cast<int16_t>(month),
                           static_cast<int16_t>(day)}, 2));
  const std::string born_today = DateText({1970, static_cast<int16_t>(month),
                                           static_cast<int16_t>(day)});
  const std::string ended_last_year = DateText({static_cast<int16_t>(year - 1), 1, 1});

  tree.write_users_idx = true;
  tree.write_last_read = true;
  tree.users = {
      {.name = "Ada Quill", .level = 100, .messages = 812, .calls = 940, .upload_kb = 52000,
       .first_call = "03-14-91", .birth_date = "12-10-60", .handle = "Countess",
       .location = "London"},
      {.name = "Bram Oakes", .level = 10, .upload_kb = 1500, .first_call = "06-01-95",
       .birth_date = "07-04-70", .location = "Leeds"},
      {.name = "Cora Finch", .level = 10, .messages = 75, .first_call = "02-02-94",
       .birth_date = "01-30-72", .language = 2, .location = "Utrecht"},
      {.name = "Dev Marsh", .level = 10, .calls = 140, .first_call = "09-09-93",
       .birth_date = "05-05-65", .location = "Dublin"},
      {.name = "Eli Stone", .level = 40, .calls = 33, .first_call = "01-01-94",
       .birth_date = "11-11-69", .subscription_end = ended_last_year, .location = "Bristol"},
      {.name = "Fay Wren", .level = 10, .deleted = true, .calls = 2, .first_call = "05-05-95",
       .location = "Hull"},
      {.name = "Gus Pike", .level = 0, .calls = 9000, .upload_kb = 90000,
       .first_call = "04-04-92", .location = "Nowhere"},
      {.name = "Hana Reed", .level = 10, .calls = 4, .first_call = joined_this_week,
       .birth_date = "08-08-80", .language = 0, .location = "Osaka"},
      {.name = "Ivo Lark", .level = 20, .messages = 12, .calls = 60, .upload_kb = 300,
       .first_call = "10-10-93", .birth_date = born_today, .location = "Zagreb"},
      {.name = "Juno", .level = 10, .calls = 7, .first_call = "12-12-95",
       .birth_date = "03-03-75", .handle = "Juno", .location = "Rome"},
      {.name = "Kit Moss", .level = 10, .deleted = true, .first_call = "07-07-94",
       .location = "Cork"},
      {.name = "Lea Brook", .level = 30, .messages = 49, .calls = 99, .upload_kb = 999,
       .first_call = "08-08-92", .birth_date = "09-09-68", .location = "Ghent"},
  };

  const std::string tear = "\r\nThe sysop, %SYSOPNAME\r\n";
  tree.templates = {
      {"Uploads.1", "%SUBJECT Thank you for your uploads\r\nHello %FIRSTNAME,\r\n\r\n"
                    "your %UPLOADK Kb of uploads raised your level from %OLDLEVEL to "
                    "%NEWLEVEL." + tear},
      {"messages.1", "%SUBJECT Thank you for writing\r\nHello %FIRSTNAME,\r\n\r\n"
                     "after %MESSAGES messages your level is now %NEWLEVEL." + tear},
      // Cora Finch reads language 2: with her message-table notice there,
      // every notice of the night is posted and a run ends as done.
      {"messages.2", "%SUBJECT Thank you for writing\r\nHello %FIRSTNAME,\r\n\r\n"
                     "after %MESSAGES messages your level is now %NEWLEVEL." + tear},
      {"Calls.1", "%SUBJECT Thank you for calling\r\nHello %FIRSTNAME,\r\n\r\n"
                  "after %CALLS calls your level is now %NEWLEVEL." + tear},
      {"Hello.1", "%SUBJECT Welcome to %SYSTEMNAME\r\nHello %FIRSTNAME,\r\n\r\n"
                  "welcome to %SYSTEMNAME! Enjoy your stay." + tear},
      {"Hello.2", "%SUBJECT Welkom\r\nHallo %FIRSTNAME,\r\n\r\nwelkom op %SYSTEMNAME!" + tear},
      {"expired.1", "%SUBJECT Your subscription has ended\r\nHello %FIRSTNAME,\r\n\r\n"
                    "your level went from %OLDLEVEL to %NEWLEVEL." + tear},
      {"birthday.1", "%SUBJECT Happy birthday!\r\nHello %FIRSTNAME,\r\n\r\n"
                     "happy birthday: %AGE years today!" + tear},
      {"Netmail.msg", "A new user called %SYSTEMNAME: %USERNAME from %LOCATION.\r\n"},
  };
  return tree;
}

std::vector<std::string> TreeDirectories(const BbsTree& tree) {
  std::vector<std::string> directories;
  AddWithParents(tree.ra_dir, directories);
  AddWithParents(tree.work_dir, directories);
  AddWithParents(tree.config.message_base_dir, directories);
  AddWithParents(tree.settings.template_directory, directories);
  // The log setting names a file, so its directory is cut out first; a bare file name adds nothing
  // to the list.
  AddWithParents(DirectoryOf(tree.settings.log_path), directories);
  AddWithParents(tree.settings.backup_directory, directories);
  AddWithParents(tree.settings.netmail_directory, directories);
  return directories;
}

platform::DosError WriteWholeFile(platform::FileSystem& fs, std::string_view dos_name,
                                  std::string_view bytes) {
  auto created = fs.Create(dos_name);
  if (!created.ok()) return created.error;
  platform::File& file = *created.value;
  auto written = file.Write(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  // Closes before looking at the result of the write, so a failed write does not leave the file
  // open. A write error is then reported ahead of a close error.
  platform::DosError closed = file.Close();
  if (!written.ok()) return written.error;
  // A write can succeed and still store fewer bytes than asked; that carries no error code of its
  // own, so one is supplied.
  if (written.value != bytes.size()) return platform::DosError::kAccessDenied;
  return closed;
}

platform::DosError WriteBbsTree(platform::FileSystem& fs, const BbsTree& tree,
                                const MakeDirectory& make_directory) {
  // The callback must return kNone for a directory that already exists, or a second run into the
  // same tree would stop here.
  for (const std::string& directory : TreeDirectories(tree))
    if (auto error = make_directory(directory); error != platform::DosError::kNone) return error;

  struct Output {
    std::string name;
    std::string bytes;
  };
  // The contents are built before the first file is created, so the writing loop deals with
  // nothing but file errors.
  std::vector<Output> outputs;
  const std::string& base = tree.config.message_base_dir;
  outputs.push_back({InDirectory(tree.ra_dir, "CONFIG.RA"), BuildConfigRa(tree.config)});
  outputs.push_back({InDirectory(tree.work_dir, "config.tlk"), BuildSettingsFile(tree.settings)});
  if (tree.write_users_bbs)
    outputs.push_back({InDirectory(base, "USERS.BBS"), BuildUsersBbs(tree.users)});
  // The parallel files get one record per user in the same order, so record i in each belongs to
  // user i.
  if (tree.write_users_xi)
    outputs.push_back({InDirectory(base, "USERSXI.BBS"), BuildUsersXiBbs(tree.users.size())});
  if (tree.write_users_idx)
    outputs.push_back({InDirectory(base, "USERSIDX.BBS"), BuildUsersIdxBbs(tree.users)});
  if (tree.write_last_read)
    outputs.push_back({InDirectory(base, "LASTREAD.BBS"), BuildLastReadBbs(tree.users.size())});
  for (const auto& [name, text] : tree.templates)
    outputs.push_back({tree.settings.template_directory + name, text});

  // An error ends the loop without undoing anything: directories and files made before it stay in
  // place.
  for (const Output& output : outputs)
    if (auto error = WriteWholeFile(fs, output.name, output.bytes); error != platform::DosError::kNone)
      return error;
  return platform::DosError::kNone;
}

}  // namespace tk::fixture
