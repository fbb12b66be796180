#include "preview/dry_run.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "log/log_lines.h"
#include "msgbase/message_base.h"
#include "msgbase/message_base_reader.h"
#include "msgbase/stored_netmail.h"
#include "platform/dos_text.h"
#include "preview/line_reader.h"
#include "users/record_date.h"
#include "users/user_record.h"

namespace tk::preview {
namespace {

using platform::FileSystem;
using platform::OpenAccess;


std::string LeafOf(std::string_view name) {
  size_t slash = name.find_last_of("\\/:");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string DirectoryOf(std::string_view name) {
  size_t slash = name.find_last_of("\\/:");
  return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash + 1));
}

bool SameName(std::string_view a, std::string_view b) {
  return platform::UpperCaseAscii(a) == platform::UpperCaseAscii(b);
}

// Reads `count` bytes at `offset`; fewer at the end of the file.
std::string ReadAt(platform::File& file, uint64_t offset, size_t count) {
  std::string bytes(count, '\0');
  if (file.Seek(offset) != platform::DosError::kNone) return {};
  auto got = file.Read({reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
  bytes.resize(got.ok() ? got.value : 0);
  return bytes;
}

uint64_t SizeOn(FileSystem& fs, std::string_view dos_name) {
  auto file = fs.Open(dos_name, OpenAccess::kRead);
  if (!file.ok()) return 0;
  auto size = file.value->Size();
  return size.ok() ? size.value : 0;
}

// True when the run's file holds the same bytes as the disk's: a file the
// run rewrote as it was (a user base no rule changed) is no change.
bool SameBytes(FileSystem& disk, FileSystem& run, std::string_view dos_name, uint64_t size) {
  if (SizeOn(disk, dos_name) != size) return false;
  auto before = disk.Open(dos_name, OpenAccess::kRead);
  auto after = run.Open(dos_name, OpenAccess::kRead);
  if (!before.ok() || !after.ok()) return false;
  constexpr size_t kBlock = 256 * 1024;
  for (uint64_t at = 0; at < size; at += kBlock) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kBlock, size - at));
    const std::string old_bytes = ReadAt(*before.value, at, count);
    if (old_bytes.size() != count || old_bytes != ReadAt(*after.value, at, count)) return false;
  }
  return true;
}

// A log line that names the rule that changed a user, with the place of
// that rule in the order the pass runs them for one record (the expiry
// first, then the upload, message and call tables): one record logs each
// rule at most once, in that order.
struct RuleLine {
  std::string name;
  std::string rule;
  int order = 0;
};

std::optional<std::string> After(const std::string& line, std::string_view text) {
  size_t at = line.find(text);
  if (at == std::string::npos) return std::nullopt;
  return line.substr(at + text.size());
}

// The rule a log line names, in the log's own words, with the user it names.
std::optional<RuleLine> ReadRuleLine(const std::string& line) {
  if (auto name = After(line, log_lines::kUpgraded)) {
    size_t to = name->find(log_lines::kToLevel);
    if (to == std::string::npos) return std::nullopt;
    std::string rule = "upgrade";
    int order = 4;
    if (name->ends_with(log_lines::kKbUploaded)) rule = "upgrade by kilobytes uploaded", order = 1;
    else if (name->ends_with(log_lines::kMsgsWritten)) rule = "upgrade by messages written", order = 2;
    else if (name->ends_with(log_lines::kCalls)) rule = "upgrade by calls", order = 3;
    size_t paren = name->find(log_lines::kOpenParen, to);
    if (paren != std::string::npos)
      rule += " (" + name->substr(paren + log_lines::kOpenParen.size());
    return RuleLine{name->substr(0, to), rule, order};
  }
  if (auto expired = After(line, log_lines::kDowngradedAfterExpiry))
    return RuleLine{*expired, "downgrade after the subscription ended", 0};
  return std::nullopt;
}

// Where the lines a run appended to its log are.
struct AppendedLog {
  std::string dos_name;
  uint64_t from = 0, to = 0;
};

// The rule lines of the appended logs, taken in step with the users: the
// pass logs a user's rules while it is at that user's record, so walking the
// records in order, each record a rule changed takes the rule lines at the
// front that name it, as long as they follow the pass's order of rules. So
// users of one name (a hundred called UPLOADER) each take their own lines,
// by position, never each other's. Only the line ahead is held, whatever the
// size of the base.
class RuleCursor {
 public:
  RuleCursor(FileSystem& run, const std::vector<AppendedLog>& logs) : run_(run), logs_(logs) {
    Advance();
  }

  /// The rules the log names for the record at hand, "; "-joined; empty
  /// when the log names none.
  std::string TakeRulesFor(const std::string& name) {
    // The log holds the name with its control characters as blanks.
    const std::string logged = platform::BlankControlCharacters(name);
    std::string joined;
    int last_order = -1;
    while (ahead_ && ahead_->name == logged && ahead_->order > last_order) {
      joined += (joined.empty() ? "" : "; ") + ahead_->rule;
      last_order = ahead_->order;
      Advance();
    }
    return joined;
  }

 private:
  void Advance() {
    ahead_.reset();
    while (log_ < logs_.size()) {
      if (!reader_)
        reader_.emplace(run_, logs_[log_].dos_name, logs_[log_].from, logs_[log_].to);
      while (std::optional<std::string> line = reader_->Next()) {
        if ((ahead_ = ReadRuleLine(*line))) return;
      }
      reader_.reset();
      ++log_;
    }
  }

  FileSystem& run_;
  const std::vector<AppendedLog>& logs_;
  size_t log_ = 0;
  std::optional<LineReader> reader_;
  std::optional<RuleLine> ahead_;
};

// One field of the user record as the report shows it.
struct UserField {
  const char* name;
  size_t offset;
  size_t size;
  UserFieldChange::Value value;
  std::string (*show)(const UserRecord&, int today_year);
};

using Value = UserFieldChange::Value;

// A date as ISO 8601 when it is one, its century as the run reads it;
// else as stored.
std::string ShowDate(const UserRecord::DateField& date, CenturyWindow window, int today_year) {
  const std::string iso = IsoDateText(ParseRecordDate(date, window, today_year));
  if (!iso.empty()) return iso;
  const size_t length = std::min<size_t>(date[0], 8);
  return std::string(reinterpret_cast<const char*>(date.data()) + 1, length);
}

// Offsets from the record layout; the sizes are the whole fields, length
// byte included for texts and dates.
namespace layout = user_record_layout;
const UserField kUserFields[] = {
    {"name", layout::kName, 36, Value::kText, [](const UserRecord& u, int) { return u.Name(); }},
    {"location", layout::kLocation, 26, Value::kText, [](const UserRecord& u, int) { return u.Location(); }},
    {"organisation", layout::kOrganisation, 51, Value::kText, [](const UserRecord& u, int) { return u.Organisation(); }},
    {"address 1", layout::kAddress1, 51, Value::kText, [](const UserRecord& u, int) { return u.Address1(); }},
    {"address 2", layout::kAddress2, 51, Value::kText, [](const UserRecord& u, int) { return u.Address2(); }},
    {"address 3", layout::kAddress3, 51, Value::kText, [](const UserRecord& u, int) { return u.Address3(); }},
    {"handle", layout::kHandle, 36, Value::kText, [](const UserRecord& u, int) { return u.Handle(); }},
    {"comment", layout::kComment, 85, Value::kText, [](const UserRecord& u, int) { return u.Comment(); }},
    {"data phone", layout::kDataPhone, 16, Value::kText, [](const UserRecord& u, int) { return u.DataPhone(); }},
    {"voice phone", layout::kVoicePhone, 31, Value::kText, [](const UserRecord& u, int) { return u.VoicePhone(); }},
    {"attributes", layout::kAttribute, 1, Value::kNumber,
     [](const UserRecord& u, int) { return std::to_string(u.bytes()[user_record_layout::kAttribute]); }},
    {"messages posted", layout::kMessages, 2, Value::kNumber, [](const UserRecord& u, int) { return std::to_string(u.MessagesPosted()); }},
    {"security level", layout::kSecurity, 2, Value::kNumber, [](const UserRecord& u, int) { return std::to_string(u.SecurityLevel()); }},
    {"calls", layout::kCalls, 4, Value::kNumber, [](const UserRecord& u, int) { return std::to_string(u.Calls()); }},
    {"files uploaded", layout::kUploads, 4, Value::kNumber, [](const UserRecord& u, int) { return std::to_string(u.FilesUploaded()); }},
    {"kilobytes uploaded", layout::kUploadKb, 4, Value::kNumber,
     [](const UserRecord& u, int) { return std::to_string(u.KilobytesUploaded()); }},
    {"first call", layout::kFirstCall, 9, Value::kDate, [](const UserRecord& u, int year) {
       return ShowDate(u.FirstCallDate(), CenturyWindow::kNotAfterToday, year);
     }},
    {"birth date", layout::kBirthDate, 9, Value::kDate, [](const UserRecord& u, int year) {
       return ShowDate(u.BirthDate(), CenturyWindow::kNotAfterToday, year);
     }},
    {"subscription end", layout::kSubscription, 9, Value::kDate,
     [](const UserRecord& u, int year) {
       return ShowDate(u.SubscriptionEndDate(), CenturyWindow::kAroundToday, year);
     }},
    {"language", layout::kLanguage, 1, Value::kNumber, [](const UserRecord& u, int) { return std::to_string(u.Language()); }},
};

// A byte range of the record that no field above covers, shown as hex.
std::string HexBytes(const UserRecord& user, size_t from, size_t to) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = from; i < to; ++i) {
    hex += kDigits[user.bytes()[i] >> 4];
    hex += kDigits[user.bytes()[i] & 15];
  }
  return hex;
}

// Reads records of a user base a block at a time.
class RecordReader {
 public:
  RecordReader(FileSystem& fs, std::string_view dos_name) {
    auto opened = fs.Open(dos_name, OpenAccess::kRead);
    if (opened.ok()) file_ = std::move(opened.value);
  }
  std::optional<UserRecord> Next() {
    if (!file_) return std::nullopt;
    if (at_ == buffer_.size() / UserRecord::kSize) {
      buffer_.resize(UserRecord::kSize * 256);
      auto got = file_->Read(buffer_);
      const size_t whole = got.ok() ? got.value / UserRecord::kSize : 0;
      buffer_.resize(whole * UserRecord::kSize);
      at_ = 0;
      if (whole == 0) return std::nullopt;
    }
    std::span<const uint8_t, UserRecord::kSize> bytes(buffer_.data() + at_++ * UserRecord::kSize,
                                                      UserRecord::kSize);
    return UserRecord(bytes);
  }

 private:
  std::unique_ptr<platform::File> file_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
};

void ReportFieldChanges(uint32_t number, const UserRecord& before, const UserRecord& after,
                        std::string rule, int today_year, ReportWriter& writer) {
  if (std::equal(before.bytes().begin(), before.bytes().end(), after.bytes().begin())) return;
  if (rule.empty()) rule = "no log line names this user";
  std::vector<bool> covered(UserRecord::kSize, false);
  for (const UserField& field : kUserFields) {
    std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(field.offset), field.size, true);
    if (std::equal(before.bytes().begin() + field.offset,
                   before.bytes().begin() + field.offset + field.size,
                   after.bytes().begin() + field.offset))
      continue;
    writer.Item(UserFieldChange{number, before.Name(), field.name,
                                field.show(before, today_year), field.show(after, today_year),
                                rule, field.value});
  }
  // Bytes the program does not know are shown as runs of changed bytes.
  for (size_t i = 0; i < UserRecord::kSize;) {
    if (covered[i] || before.bytes()[i] == after.bytes()[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < UserRecord::kSize && !covered[end] && before.bytes()[end] != after.bytes()[end])
      ++end;
    writer.Item(UserFieldChange{number, before.Name(),
                                "bytes " + std::to_string(i) + "-" + std::to_string(end - 1),
                                HexBytes(before, i, end), HexBytes(after, i, end), rule,
                                Value::kBytes});
    i = end;
  }
}

// Purged records are those marked deleted that the new base no longer holds
// at their place; every other record pairs with the next one of the new base.
// Walked twice, purges first, so neither list is held whole.
template <class OnPurged, class OnPair>
void WalkUsers(FileSystem& disk, FileSystem& run, const std::string& dos_name,
               OnPurged on_purged, OnPair on_pair) {
  RecordReader before(disk, dos_name);
  RecordReader after(run, dos_name);
  std::optional<UserRecord> next_after = after.Next();
  uint32_t number = 0;
  while (std::optional<UserRecord> old = before.Next()) {
    ++number;
    const bool still_there = next_after && next_after->Name() == old->Name() &&
                             next_after->IsDeleted() == old->IsDeleted();
    if (old->IsDeleted() && !still_there) {
      on_purged(PurgedUser{number, old->Name()});
      continue;
    }
    if (!next_after) continue;
    on_pair(number, *old, *next_after);
    next_after = after.Next();
  }
}

void ReportUsers(FileSystem& disk, FileSystem& run, const std::string& dos_name,
                 const std::vector<AppendedLog>& logs, int today_year, ReportWriter& writer) {
  writer.BeginSection(Section::kUsersPurged);
  WalkUsers(disk, run, dos_name, [&](const PurgedUser& user) { writer.Item(user); },
            [](uint32_t, const UserRecord&, const UserRecord&) {});
  writer.EndSection();
  writer.BeginSection(Section::kUsersChanged);
  RuleCursor rules(run, logs);
  WalkUsers(disk, run, dos_name,
            [](const PurgedUser&) {},
            [&](uint32_t number, const UserRecord& before, const UserRecord& after) {
              // A purged record reaches no rule, and a record no rule
              // changed has no rule line: neither takes one.
              if (std::equal(before.bytes().begin(), before.bytes().end(), after.bytes().begin()))
                return;
              ReportFieldChanges(number, before, after, rules.TakeRulesFor(before.Name()),
                                 today_year, writer);
            });
  writer.EndSection();
}

// "YYYY-MM-DDTHH:MM:SS" of a *.MSG date text; empty for one of another form.
std::string IsoNetmailDateTime(std::string_view date_time, int today_year) {
  const std::optional<StoredMessageMoment> moment = ReadStoredMessageDateText(date_time);
  if (!moment) return {};
  return IsoDateTimeText(
      {WindowedYear(moment->yy, CenturyWindow::kAroundToday, today_year), moment->month,
       moment->day},
      moment->hour, moment->minute, moment->second);
}

void ReportMessages(FileSystem& disk, FileSystem& run, const std::string& directory,
                    int today_year, ReportWriter& writer) {
  using namespace hudson_layout;
  const std::string header_name = MessageBaseFileName(directory, kHudsonFileNames[2]);
  const uint64_t old_count = SizeOn(disk, header_name) / kHeaderRecordSize;
  auto headers = run.Open(header_name, OpenAccess::kRead);
  auto texts = run.Open(MessageBaseFileName(directory, kHudsonFileNames[4]), OpenAccess::kRead);
  if (!headers.ok()) return;
  for (uint64_t record = old_count;; ++record) {
    std::string bytes = ReadAt(*headers.value, record * kHeaderRecordSize, kHeaderRecordSize);
    if (bytes.size() < kHeaderRecordSize) break;
    MsgHdrRecord header(std::span<const uint8_t, kHeaderRecordSize>(
        reinterpret_cast<const uint8_t*>(bytes.data()), kHeaderRecordSize));
    PostedMessage message;
    message.base_directory = directory;
    message.number = header.MessageNumber();
    message.board = header.Board();
    message.from = header.Sender();
    message.to = header.Recipient();
    message.subject = header.Subject();
    message.date = header.PostingDate();
    message.time = header.PostingTime();
    message.iso_date = IsoDateOfText(message.date, CenturyWindow::kAroundToday, today_year);
    if (texts.ok()) {
      for (uint32_t block = 0; block < header.TextBlockCount(); ++block) {
        std::string piece = ReadAt(*texts.value,
                                   (uint64_t{header.FirstTextBlock()} + block) * kTextBlockSize,
                                   kTextBlockSize);
        if (piece.size() < kTextBlockSize) break;
        message.text += DecodeTextBlock(std::span<const uint8_t, kTextBlockSize>(
            reinterpret_cast<const uint8_t*>(piece.data()), kTextBlockSize));
      }
    }
    writer.Item(message);
  }
}

std::string Address(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node) + "." +
         std::to_string(point);
}

std::optional<WrittenNetmail> ReadNetmail(FileSystem& run, const std::string& dos_name,
                                          int today_year) {
  auto file = run.Open(dos_name, OpenAccess::kRead);
  if (!file.ok()) return std::nullopt;
  auto size = file.value->Size();
  std::string bytes = ReadAt(*file.value, 0, static_cast<size_t>(size.ok() ? size.value : 0));
  if (bytes.size() < StoredMessageHeader::kSize) return std::nullopt;
  StoredMessageHeader header = DecodeStoredMessageHeader(
      std::span<const uint8_t, StoredMessageHeader::kSize>(
          reinterpret_cast<const uint8_t*>(bytes.data()), StoredMessageHeader::kSize));
  WrittenNetmail mail;
  mail.file = dos_name;
  mail.from = header.from_name;
  mail.to = header.to_name;
  mail.subject = header.subject;
  mail.date_time = header.date_time;
  mail.iso_date_time = IsoNetmailDateTime(mail.date_time, today_year);
  mail.from_address =
      Address(header.orig_zone, header.orig_net, header.orig_node, header.orig_point);
  mail.to_address = Address(header.dest_zone, header.dest_net, header.dest_node, header.dest_point);
  std::string body = bytes.substr(StoredMessageHeader::kSize);
  mail.text = body.substr(0, body.find('\0'));
  return mail;
}

// The number of a *.MSG file's name; -1 for a name that is no number.
long MessageNumberOf(const std::string& dos_name) {
  const std::string leaf = LeafOf(dos_name);
  const std::string digits = leaf.substr(0, leaf.find('.'));
  long number = -1;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return -1;
  return number;
}

// The part a run appended to a file, when the file is its activity log:
// the appended part starts with one of the log's opening texts.
std::optional<AppendedLog> AppendedLogOf(FileSystem& disk, FileSystem& run,
                                         const OverlayFileSystem::Change& change) {
  if (change.kind == OverlayFileSystem::ChangeKind::kDeleted) return std::nullopt;
  const uint64_t old_size =
      change.kind == OverlayFileSystem::ChangeKind::kCreated ? 0 : SizeOn(disk, change.dos_name);
  if (change.size <= old_size) return std::nullopt;
  auto file = run.Open(change.dos_name, OpenAccess::kRead);
  if (!file.ok()) return std::nullopt;
  const std::string opening = ReadAt(*file.value, old_size, 256);
  const std::string line_end = "\r\n";
  const bool is_log = opening.starts_with(line_end + std::string(log_lines::kAppendedHeader) + line_end) ||
                      opening.starts_with(std::string(log_lines::kCreatedHeader) + line_end) ||
                      opening.starts_with(line_end + std::string(log_lines::kCouldNotCreateLogfile));
  if (!is_log) return std::nullopt;
  return AppendedLog{change.dos_name, old_size, change.size};
}

const char* KindText(OverlayFileSystem::ChangeKind kind) {
  switch (kind) {
    case OverlayFileSystem::ChangeKind::kCreated: return "created";
    case OverlayFileSystem::ChangeKind::kChanged: return "changed";
    case OverlayFileSystem::ChangeKind::kDeleted: return "deleted";
  }
  return "changed";
}

}  // namespace

void PackingLauncher::Noted(const platform::ChildRequest& request) {
  ProgramCall call;
  call.command = request.command_text;
  call.program = request.program;
  call.arguments = request.arguments;
  call.output = request.output.dos_name;
  for (size_t i = 1; i < request.arguments.size(); ++i)
    if (auto size = files_.SizeAtHostPath(request.arguments[i]))
      call.files.push_back({request.arguments[i], *size});
  calls_.push_back(std::move(call));
  for (const std::string& name : request.writes)
    if (std::find(written_.begin(), written_.end(), name) == written_.end()) written_.push_back(name);
}

DryRun::DryRun(FileSystem& disk, platform::Clock& clock, platform::ChildLauncher& launcher,
               OverlayFileSystem::ScratchMaker make_scratch, size_t memory_pages)
    : disk_(disk),
      overlay_(disk, std::move(make_scratch), memory_pages),
      clock_(clock),
      launcher_(launcher, overlay_) {}

void DryRun::WriteReport(int exit_code, ReportWriter& writer) {
  RunOutcome outcome;
  outcome.exit_code = exit_code;
  for (const auto& refusal : overlay_.lock_refusals()) {
    outcome.lock_refusals.push_back(
        {platform::LookUpOnDisk(overlay_, refusal.dos_name).spelled, refusal.offset,
         refusal.length});
  }
  outcome.skipped_wait_milliseconds = clock_.skipped_milliseconds();
  writer.Outcome(outcome);

  // Two-digit years get the century the run gives them.
  const int today_year = clock_.Now().year;
  const std::vector<OverlayFileSystem::Change> changes = overlay_.Changes();
  std::vector<AppendedLog> logs;
  for (const auto& change : changes)
    if (auto log = AppendedLogOf(disk_, overlay_, change)) logs.push_back(std::move(*log));

  bool users_reported = false;
  for (const auto& change : changes) {
    if (change.kind == OverlayFileSystem::ChangeKind::kChanged &&
        SameName(LeafOf(change.dos_name), "USERS.BBS")) {
      ReportUsers(disk_, overlay_, change.dos_name, logs, today_year, writer);
      users_reported = true;
    }
  }
  if (!users_reported) {
    writer.BeginSection(Section::kUsersPurged);
    writer.EndSection();
    writer.BeginSection(Section::kUsersChanged);
    writer.EndSection();
  }

  writer.BeginSection(Section::kMessages);
  for (const auto& change : changes)
    if (change.kind != OverlayFileSystem::ChangeKind::kDeleted &&
        SameName(LeafOf(change.dos_name), kHudsonFileNames[2]))
      ReportMessages(disk_, overlay_, DirectoryOf(change.dos_name), today_year, writer);
  writer.EndSection();

  std::vector<std::string> netmail;
  for (const auto& change : changes) {
    const std::string leaf = platform::UpperCaseAscii(LeafOf(change.dos_name));
    if (change.kind == OverlayFileSystem::ChangeKind::kCreated && leaf.ends_with(".MSG"))
      netmail.push_back(change.dos_name);
  }
  std::sort(netmail.begin(), netmail.end(), [](const std::string& a, const std::string& b) {
    return std::make_pair(DirectoryOf(a), MessageNumberOf(a)) <
           std::make_pair(DirectoryOf(b), MessageNumberOf(b));
  });
  writer.BeginSection(Section::kNetmail);
  for (const std::string& name : netmail)
    if (auto mail = ReadNetmail(overlay_, name, today_year)) writer.Item(*mail);
  writer.EndSection();

  writer.BeginSection(Section::kBackup);
  for (const ProgramCall& call : launcher_.calls()) writer.Item(call);
  writer.EndSection();

  if (logs.empty()) {
    writer.BeginSection(Section::kLogLines);
    writer.EndSection();
  }
  for (const AppendedLog& log : logs) {
    writer.BeginSection(Section::kLogLines, log.dos_name);
    LineReader lines(overlay_, log.dos_name, log.from, log.to);
    while (std::optional<std::string> line = lines.Next()) writer.LogLine(*line);
    writer.EndSection();
  }

  writer.BeginSection(Section::kFiles);
  for (const auto& change : changes) {
    if (change.kind == OverlayFileSystem::ChangeKind::kChanged &&
        SameBytes(disk_, overlay_, change.dos_name, change.size))
      continue;
    writer.Item(FileChange{platform::SpelledOnDisk(change.dos_name, change.host_path),
                           change.host_path, KindText(change.kind), change.size});
  }
  // What the programs the run would start make: the archive is there after
  // the call, made or changed; its size is the archiver's to know.
  for (const std::string& name : launcher_.written()) {
    platform::NameOnDisk found = platform::LookUpOnDisk(overlay_, name);
    if (found.error != platform::DosError::kNone) continue;
    const bool there = overlay_.GetAttributes(name).ok();
    writer.Item(FileChange{std::move(found.spelled), std::move(found.host_path),
                           there ? "changed" : "created", std::nullopt});
  }
  writer.EndSection();
  writer.Finish();
}

}  // namespace tk::preview
