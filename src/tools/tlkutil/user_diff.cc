#include "tools/tlkutil/user_diff.h"

#include <algorithm>
#include <array>

#include "platform/cp437.h"
#include "tools/tlkutil/display_text.h"
#include "tools/tlkutil/text_formats.h"
#include "tools/tlkutil/tool_files.h"
#include "tools/tlkutil/user_base_file.h"
#include "users/record_date.h"

namespace tk::tlkutil {

namespace {

namespace layout = user_record_layout;

constexpr std::string_view kCommand = "users";
constexpr std::string_view kArrow = "\u2192";

// The bytes compared field by field; any other byte that differs is one
// "other fields" change.
constexpr std::array<std::pair<size_t, size_t>, 10> kDecodedRanges = {{
    {layout::kName, 36},
    {layout::kAttribute, 1},
    {layout::kMessages, 2},
    {layout::kSecurity, 2},
    {layout::kCalls, 4},
    {layout::kUploads, 4},
    {layout::kUploadKb, 4},
    {layout::kFirstCall, 9},
    {layout::kBirthDate, 18},  // birth date and subscription end
    {layout::kLanguage, 1},
}};

bool OtherBytesDiffer(const UserRecord& was, const UserRecord& now) {
  static const std::array<bool, UserRecord::kSize> decoded = [] {
    std::array<bool, UserRecord::kSize> mask{};
    for (auto [offset, size] : kDecodedRanges) {
      for (size_t i = offset; i < offset + size; ++i) mask[i] = true;
    }
    return mask;
  }();
  for (size_t i = 0; i < UserRecord::kSize; ++i) {
    if (!decoded[i] && was.bytes()[i] != now.bytes()[i]) return true;
  }
  return false;
}

// FNV-1a: the index keeps a name's hash, not the name. Names that share a
// hash only cost a look at the old record: the match compares the names.
uint32_t NameHash(const std::string& name) {
  uint32_t hash = 2166136261u;
  for (char c : name) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

constexpr std::string_view kNoDate = "(none)";

std::string DateText(const UserRecord::DateField& field) {
  size_t length = std::min<size_t>(field[0], field.size() - 1);
  std::string text(field.begin() + 1, field.begin() + 1 + length);
  return text.empty() ? std::string(kNoDate) : DisplayText(text);
}

std::string Hex(uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[value >> 4] + kDigits[value & 0x0F];
}

std::string YesNo(bool yes) { return yes ? "yes" : "no"; }

std::string LevelText(uint16_t level, uint8_t attributes) {
  return "level " + std::to_string(level) + ((attributes & 0x01) != 0 ? ", marked deleted" : "");
}

int FileProblem(const ToolContext& context, const UserBaseReader::Opened& opened) {
  context.err << "tlkutil " << kCommand << ": " << opened.problem << "\n";
  return opened.not_a_user_base ? kExitBadInput : kExitCannotRead;
}


// Each field of `now` that differs from `was`, the two records of one user;
// the texts are made only for a field that changed.
void CompareUser(const UserRecord& was, const UserRecord& now,
                 const std::function<void(const UserChange&)>& emit) {
  if (std::equal(was.bytes().begin(), was.bytes().end(), now.bytes().begin())) return;
  const std::string name = now.Name();
  auto change = [&](std::string field, std::string before, std::string after) {
    emit(UserChange{name, std::move(field), std::move(before), std::move(after)});
  };
  const uint8_t was_attributes = was.bytes()[layout::kAttribute];
  const uint8_t now_attributes = now.bytes()[layout::kAttribute];
  auto number = [&](const char* field, auto before, auto after) {
    if (before != after) change(field, std::to_string(before), std::to_string(after));
  };
  auto date = [&](const char* field, const UserRecord::DateField& before,
                  const UserRecord::DateField& after) {
    if (DateText(before) != DateText(after)) change(field, DateText(before), DateText(after));
  };
  number("level", was.SecurityLevel(), now.SecurityLevel());
  if ((was_attributes & 0x01) != (now_attributes & 0x01))
    change("deleted", YesNo((was_attributes & 0x01) != 0), YesNo((now_attributes & 0x01) != 0));
  if ((was_attributes & 0xFE) != (now_attributes & 0xFE))
    change("attributes", Hex(was_attributes & 0xFE), Hex(now_attributes & 0xFE));
  number("calls", was.Calls(), now.Calls());
  number("files uploaded", was.FilesUploaded(), now.FilesUploaded());
  number("KB uploaded", was.KilobytesUploaded(), now.KilobytesUploaded());
  number("messages", was.MessagesPosted(), now.MessagesPosted());
  date("first call", was.FirstCallDate(), now.FirstCallDate());
  date("born", was.BirthDate(), now.BirthDate());
  date("sub. ends", was.SubscriptionEndDate(), now.SubscriptionEndDate());
  number("language", int{was.Language()}, int{now.Language()});
  if (OtherBytesDiffer(was, now)) change("other fields", "", "changed");
}

// A user base file as records read at any place.
class ReaderRecords : public UserRecords {
 public:
  explicit ReaderRecords(UserBaseReader& reader) : reader_(reader) {}
  uint64_t count() const override { return reader_.record_count(); }
  bool Read(uint64_t index, UserRecord& record) override { return reader_.ReadAt(index, record); }

 private:
  UserBaseReader& reader_;
};

}  // namespace

bool UserDiff::IndexOld(UserRecords& old_users, const RecordCheck& check) {
  old_ = &old_users;
  const uint64_t count = old_->count();
  by_name_.clear();
  by_name_.reserve(static_cast<size_t>(count));
  UserRecord user;
  for (uint64_t i = 0; i < count; ++i) {
    if (!old_->Read(i, user) || !check(user, i)) return false;
    by_name_.push_back({NameHash(user.Name()), static_cast<uint32_t>(i)});
  }
  std::sort(by_name_.begin(), by_name_.end(), [](const Entry& a, const Entry& b) {
    return a.name_hash != b.name_hash ? a.name_hash < b.name_hash : a.index < b.index;
  });
  matched_from_.assign(by_name_.size(), 0);
  match_.assign(static_cast<size_t>(count), kUnmatched);
  return true;
}

bool UserDiff::MatchNew(UserRecords& new_users, const RecordCheck& check) {
  new_ = &new_users;
  const uint64_t count = new_->count();
  new_matched_.assign(static_cast<size_t>(count), false);
  added_ = 0;
  UserRecord user;
  UserRecord candidate;
  for (uint64_t j = 0; j < count; ++j) {
    if (!new_->Read(j, user) || !check(user, j)) return false;
    const std::string name = user.Name();
    const uint32_t hash = NameHash(name);
    auto first = std::lower_bound(by_name_.begin(), by_name_.end(), hash,
                                  [](const Entry& e, uint32_t h) { return e.name_hash < h; });
    const size_t bucket = static_cast<size_t>(first - by_name_.begin());
    bool found = false;
    // The bucket's old users in order, those matched at its front skipped;
    // the name itself is compared, as another name may share the hash.
    for (size_t k = bucket + matched_from_[bucket < by_name_.size() ? bucket : 0];
         k < by_name_.size() && by_name_[k].name_hash == hash; ++k) {
      const uint32_t old_index = by_name_[k].index;
      if (match_[old_index] != kUnmatched) continue;
      if (!old_->Read(old_index, candidate)) return false;
      if (candidate.Name() != name) continue;
      match_[old_index] = static_cast<uint32_t>(j);
      new_matched_[static_cast<size_t>(j)] = true;
      found = true;
      break;
    }
    if (!found) {
      ++added_;
      continue;
    }
    uint32_t& front = matched_from_[bucket];
    while (bucket + front < by_name_.size() && by_name_[bucket + front].name_hash == hash &&
           match_[by_name_[bucket + front].index] != kUnmatched)
      ++front;
  }
  return true;
}

bool UserDiff::ForEachChange(const std::function<void(const UserChange&)>& emit) {
  UserRecord was;
  UserRecord now;
  users_changed_ = 0;
  for (size_t i = 0; i < match_.size(); ++i) {
    if (!old_->Read(i, was)) return false;
    if (match_[i] == kUnmatched) {
      emit({was.Name(), "removed", LevelText(was.SecurityLevel(), was.bytes()[layout::kAttribute]),
            ""});
      continue;
    }
    if (!new_->Read(match_[i], now)) return false;
    bool changed = false;
    CompareUser(was, now, [&](const UserChange& change) {
      changed = true;
      emit(change);
    });
    if (changed) ++users_changed_;
  }
  if (added_ == 0) return true;
  for (size_t j = 0; j < new_matched_.size(); ++j) {
    if (new_matched_[j]) continue;
    if (!new_->Read(j, now)) return false;
    emit({now.Name(), "added", "", LevelText(now.SecurityLevel(), now.bytes()[layout::kAttribute])});
  }
  return true;
}

namespace {

const std::vector<std::string> kHeadings = {"Name", "Field", "Before", "", "After"};
const std::vector<bool> kRightAligned = {false, false, true, false, false};

std::vector<std::string> Cells(const UserChange& c) {
  return {DisplayText(c.name), c.field, c.before, std::string(kArrow), c.after};
}

}  // namespace

void UserChangeTable::Measure(const UserChange& change) {
  if (widths_.empty()) {
    for (const std::string& heading : kHeadings) widths_.push_back(DisplayWidth(heading));
  }
  const std::vector<std::string> cells = Cells(change);
  for (size_t i = 0; i < cells.size(); ++i) widths_[i] = std::max(widths_[i], DisplayWidth(cells[i]));
  ++rows_;
  if (change.field == "removed") {
    ++removed_;
  } else if (change.field == "added") {
    ++added_;
  }
}

void UserChangeTable::Begin(std::ostream& out) const {
  if (rows_ == 0) {
    out << "No user changed.\n";
    return;
  }
  out << AlignedRow(kHeadings, widths_, kRightAligned);
}

void UserChangeTable::Write(const UserChange& change, std::ostream& out) const {
  out << AlignedRow(Cells(change), widths_, kRightAligned);
}

void UserChangeTable::End(uint64_t users_changed, std::ostream& out) const {
  if (rows_ == 0) return;
  out << users_changed << " user(s) changed, " << removed_ << " removed, " << added_ << " added.\n";
}

std::string UserChangeJson(const UserChange& change, int today_year) {
  using nlohmann::json;
  auto value = [&](const std::string& text) -> json {
    if (text.empty() || text == kNoDate) return nullptr;
    const std::string& field = change.field;
    if (field == "deleted") return text == "yes";
    if (field == "attributes") return std::stoi(text, nullptr, 16);
    if (field == "level" || field == "calls" || field == "files uploaded" ||
        field == "KB uploaded" || field == "messages" || field == "language")
      return std::stoll(text);
    if (field == "first call" || field == "born" || field == "sub. ends") {
      const std::string iso = IsoDateOfText(
          text, field == "sub. ends" ? CenturyWindow::kAroundToday : CenturyWindow::kNotAfterToday,
          today_year);
      if (!iso.empty()) return iso;
    }
    return text;
  };
  return JsonText({{"name", platform::Cp437ToUtf8(change.name)},
                   {"field", change.field},
                   {"before", value(change.before)},
                   {"after", value(change.after)}});
}

int RunUsersDiff(const std::string& old_file, const std::string& new_file, bool as_json,
                 const ToolContext& context) {
  UserBaseReader::Opened old_opened = UserBaseReader::Open(context.files, old_file);
  if (!old_opened.reader) return FileProblem(context, old_opened);
  ReaderRecords old_users(*old_opened.reader);
  UserDiff diff;

  std::string implausible;
  auto checked_in = [&](const std::string& file) {
    return [&implausible, &file](const UserRecord& user, uint64_t index) {
      std::string reason = ImplausibleUserRecord(user);
      if (reason.empty()) return true;
      implausible = NotAUserRecordProblem(file, index + 1, reason);
      return false;
    };
  };
  auto failed = [&](const std::string& read_problem) {
    if (implausible.empty()) return InputError(context, kCommand, read_problem, kExitCannotRead);
    context.err << "tlkutil " << kCommand << ": " << implausible << "\n";
    return kExitBadInput;
  };

  if (!diff.IndexOld(old_users, checked_in(old_file)))
    return failed(old_opened.reader->problem());
  UserBaseReader::Opened new_opened = UserBaseReader::Open(context.files, new_file);
  if (!new_opened.reader) return FileProblem(context, new_opened);
  ReaderRecords new_users(*new_opened.reader);
  // The matching reads old records too, to compare the names.
  auto read_problem = [&] {
    return old_opened.reader->problem().empty() ? new_opened.reader->problem()
                                                : old_opened.reader->problem();
  };
  if (!diff.MatchNew(new_users, checked_in(new_file))) return failed(read_problem());

  // Measured in one round, written in a second, so no change is held.
  UserChangeTable table;
  if (!diff.ForEachChange([&](const UserChange& change) { table.Measure(change); }))
    return InputError(context, kCommand, read_problem(), kExitCannotRead);
  if (as_json) {
    const int today_year = context.clock.Now().year;
    context.out << JsonDocumentStart() << ", \"old\": " << JsonText(platform::Cp437ToUtf8(old_file))
                << ", \"new\": " << JsonText(platform::Cp437ToUtf8(new_file))
                << ", \"same\": " << (table.rows() == 0 ? "true" : "false")
                << ", \"users_changed\": " << diff.users_changed()
                << ", \"removed\": " << table.removed() << ", \"added\": " << table.added()
                << ", \"changes\": [";
    uint64_t written = 0;
    if (!diff.ForEachChange([&](const UserChange& change) {
          context.out << (written++ == 0 ? "\n  " : ",\n  ") << UserChangeJson(change, today_year);
        }))
      return InputError(context, kCommand, read_problem(), kExitCannotRead);
    context.out << (written == 0 ? "]}\n" : "\n]}\n");
  } else {
    table.Begin(context.out);
    if (!diff.ForEachChange([&](const UserChange& change) { table.Write(change, context.out); }))
      return InputError(context, kCommand, read_problem(), kExitCannotRead);
    table.End(diff.users_changed(), context.out);
  }
  // As diff(1): a script tells "the same" from "different" by the code.
  return table.rows() == 0 ? kExitOk : kExitFindings;
}

}  // namespace tk::tlkutil
