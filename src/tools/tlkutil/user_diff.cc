#include "tools/tlkutil/user_diff.h"

#include <algorithm>
#include <array>
#include <cstdint>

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

// FNV-1a: the index keeps a hash of a name and of a record, not the name or
// the record. Names or records that share a hash only cost a look at the
// old record: the match compares the bytes.
template <typename Bytes>
uint32_t Fnv1a(const Bytes& bytes) {
  uint32_t hash = 2166136261u;
  for (auto c : bytes) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

uint32_t NameHash(const std::string& name) { return Fnv1a(name); }

uint32_t RecordHash(const UserRecord& user) { return Fnv1a(user.bytes()); }

bool SameBytes(const UserRecord& a, const UserRecord& b) {
  return std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin());
}

size_t BytesApart(const UserRecord& a, const UserRecord& b) {
  size_t apart = 0;
  for (size_t i = 0; i < UserRecord::kSize; ++i) apart += a.bytes()[i] != b.bytes()[i];
  return apart;
}

// How many of a name's next unmatched old users a changed new one is
// compared with, and how few bytes apart (a level and the attribute byte)
// end the search at once.
constexpr size_t kLookAhead = 256;
constexpr size_t kCloseEnough = 3;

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
  if (SameBytes(was, now)) return;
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
    by_name_.push_back({NameHash(user.Name()), RecordHash(user), static_cast<uint32_t>(i)});
  }
  std::sort(by_name_.begin(), by_name_.end(), [](const Entry& a, const Entry& b) {
    if (a.name_hash != b.name_hash) return a.name_hash < b.name_hash;
    return a.record_hash != b.record_hash ? a.record_hash < b.record_hash : a.index < b.index;
  });
  FindRuns([](const Entry& a, const Entry& b) {
    return a.name_hash == b.name_hash && a.record_hash == b.record_hash;
  });
  match_.assign(static_cast<size_t>(count), kUnmatched);
  return true;
}

bool UserDiff::MatchNew(UserRecords& new_users, const RecordCheck& check) {
  return MatchSameRecords(new_users, check) && MatchInOrder();
}

// Each new user the same byte for byte as an old one: the index is sorted
// by both hashes, so those old users are one run, matched from its front.
bool UserDiff::MatchSameRecords(UserRecords& new_users, const RecordCheck& check) {
  new_ = &new_users;
  const uint64_t count = new_->count();
  new_matched_.assign(static_cast<size_t>(count), false);
  added_ = 0;
  UserRecord user;
  UserRecord candidate;
  for (uint64_t j = 0; j < count; ++j) {
    if (!new_->Read(j, user) || !check(user, j)) return false;
    const Entry key{NameHash(user.Name()), RecordHash(user), 0};
    auto same_hashes = [&](size_t k) {
      return k < by_name_.size() && by_name_[k].name_hash == key.name_hash &&
             by_name_[k].record_hash == key.record_hash;
    };
    const size_t run = static_cast<size_t>(
        std::lower_bound(by_name_.begin(), by_name_.end(), key,
                         [](const Entry& e, const Entry& k) {
                           return e.name_hash != k.name_hash ? e.name_hash < k.name_hash
                                                             : e.record_hash < k.record_hash;
                         }) -
        by_name_.begin());
    if (!same_hashes(run)) {
      ++added_;  // for now: MatchInOrder may still find its old user
      continue;
    }
    bool found = false;
    Skip* skip = SkipOf(run);
    for (size_t k = run + (skip != nullptr ? skip->entries : 0); same_hashes(k); ++k) {
      const uint32_t old_index = by_name_[k].index;
      if (match_[old_index] != kUnmatched) continue;
      if (!old_->Read(old_index, candidate)) return false;
      if (!SameBytes(candidate, user)) continue;
      match_[old_index] = static_cast<uint32_t>(j);
      new_matched_[static_cast<size_t>(j)] = true;
      found = true;
      break;
    }
    if (!found) {
      ++added_;
      continue;
    }
    if (skip == nullptr) continue;
    while (same_hashes(run + skip->entries) &&
           match_[by_name_[run + skip->entries].index] != kUnmatched)
      ++skip->entries;
  }
  return true;
}

// The new users left, each with the nearest of its name's next unmatched
// old users in the order of the old base; the old users passed over stay
// unmatched: a night removes users but keeps the order of the rest.
bool UserDiff::MatchInOrder() {
  if (added_ == 0) return true;
  std::sort(by_name_.begin(), by_name_.end(), [](const Entry& a, const Entry& b) {
    return a.name_hash != b.name_hash ? a.name_hash < b.name_hash : a.index < b.index;
  });
  FindRuns([](const Entry& a, const Entry& b) { return a.name_hash == b.name_hash; });
  UserRecord user;
  UserRecord candidate;
  for (size_t j = 0; j < new_matched_.size(); ++j) {
    if (new_matched_[j]) continue;
    if (!new_->Read(j, user)) return false;
    const std::string name = user.Name();
    const uint32_t hash = NameHash(name);
    const size_t bucket = static_cast<size_t>(
        std::lower_bound(by_name_.begin(), by_name_.end(), hash,
                         [](const Entry& e, uint32_t h) { return e.name_hash < h; }) -
        by_name_.begin());
    size_t best = by_name_.size();
    size_t best_apart = SIZE_MAX;
    size_t looked = 0;
    // Another name of the same hash is passed over and not counted; the
    // bucket's one cursor may leave its changed users behind, to be told
    // removed and added: two names of one hash both with changed users is
    // too rare to index names by more than a hash.
    Skip* skip = SkipOf(bucket);
    size_t k = bucket + (skip != nullptr ? skip->entries : 0);
    for (; k < by_name_.size() && by_name_[k].name_hash == hash && looked < kLookAhead &&
           best_apart > kCloseEnough;
         ++k) {
      const uint32_t old_index = by_name_[k].index;
      if (match_[old_index] != kUnmatched) continue;
      if (!old_->Read(old_index, candidate)) return false;
      if (candidate.Name() != name) continue;
      ++looked;
      const size_t apart = BytesApart(candidate, user);
      if (apart < best_apart) {
        best = k;
        best_apart = apart;
      }
    }
    if (best == by_name_.size()) {
      // None left at all: the name's later new users need not look again.
      if (skip != nullptr && looked == 0) skip->entries = static_cast<uint32_t>(k - bucket);
      continue;
    }
    match_[by_name_[best].index] = static_cast<uint32_t>(j);
    new_matched_[j] = true;
    --added_;
    if (skip != nullptr) skip->entries = static_cast<uint32_t>(best + 1 - bucket);
  }
  return true;
}

void UserDiff::FindRuns(bool (*same)(const Entry&, const Entry&)) {
  skips_.clear();
  for (size_t k = 0; k + 1 < by_name_.size(); ++k) {
    if (same(by_name_[k], by_name_[k + 1]) && (k == 0 || !same(by_name_[k - 1], by_name_[k])))
      skips_.push_back({static_cast<uint32_t>(k), 0});
  }
}

UserDiff::Skip* UserDiff::SkipOf(size_t run) {
  auto found = std::lower_bound(skips_.begin(), skips_.end(), run,
                                [](const Skip& s, size_t r) { return s.run < r; });
  return found != skips_.end() && found->run == run ? &*found : nullptr;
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
