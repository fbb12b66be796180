#include "tools/tlkutil/user_diff.h"

#include <algorithm>
#include <array>

#include "tools/tlkutil/display_text.h"
#include "tools/tlkutil/text_formats.h"
#include "tools/tlkutil/tool_files.h"
#include "tools/tlkutil/user_base_file.h"

namespace tk::tlkutil {

namespace {

namespace layout = user_record_layout;

constexpr std::string_view kCommand = "users";
constexpr std::string_view kArrow = "\u2192";

// The bytes the summary decodes; every other byte goes into its hash.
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

// FNV-1a over the bytes no field of the summary holds.
uint64_t OtherBytesHash(std::span<const uint8_t, UserRecord::kSize> bytes) {
  static const std::array<bool, UserRecord::kSize> decoded = [] {
    std::array<bool, UserRecord::kSize> mask{};
    for (auto [offset, size] : kDecodedRanges) {
      for (size_t i = offset; i < offset + size; ++i) mask[i] = true;
    }
    return mask;
  }();
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (decoded[i]) continue;
    hash ^= bytes[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string DateText(const UserRecord::DateField& field) {
  size_t length = std::min<size_t>(field[0], field.size() - 1);
  std::string text(field.begin() + 1, field.begin() + 1 + length);
  return text.empty() ? "(none)" : DisplayText(text);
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

}  // namespace

UserDiff::Summary UserDiff::Summarise(const UserRecord& user) {
  Summary s;
  s.name = user.Name();
  s.level = user.SecurityLevel();
  s.attributes = user.bytes()[layout::kAttribute];
  s.messages = user.MessagesPosted();
  s.calls = user.Calls();
  s.files_uploaded = user.FilesUploaded();
  s.kilobytes_uploaded = user.KilobytesUploaded();
  s.first_call = user.FirstCallDate();
  s.birth_date = user.BirthDate();
  s.subscription_end = user.SubscriptionEndDate();
  s.language = user.Language();
  s.other_bytes = OtherBytesHash(user.bytes());
  return s;
}

void UserDiff::AddOld(const UserRecord& user) {
  old_.push_back(Summarise(user));
  changed_.emplace_back();
  matched_.push_back(false);
  unmatched_by_name_[old_.back().name].push_back(old_.size() - 1);
}

void UserDiff::AddNew(const UserRecord& user) {
  Summary now = Summarise(user);
  auto found = unmatched_by_name_.find(now.name);
  if (found == unmatched_by_name_.end() || found->second.empty()) {
    added_.push_back({now.name, "added", "", LevelText(now.level, now.attributes)});
    return;
  }
  size_t index = found->second.front();
  found->second.pop_front();
  matched_[index] = true;
  const Summary& was = old_[index];
  std::vector<UserChange>& changes = changed_[index];
  auto change = [&](std::string field, std::string before, std::string after) {
    if (before != after) changes.push_back({now.name, std::move(field), before, after});
  };
  change("level", std::to_string(was.level), std::to_string(now.level));
  change("deleted", YesNo((was.attributes & 0x01) != 0), YesNo((now.attributes & 0x01) != 0));
  change("attributes", Hex(was.attributes & 0xFE), Hex(now.attributes & 0xFE));
  change("calls", std::to_string(was.calls), std::to_string(now.calls));
  change("files uploaded", std::to_string(was.files_uploaded), std::to_string(now.files_uploaded));
  change("KB uploaded", std::to_string(was.kilobytes_uploaded),
         std::to_string(now.kilobytes_uploaded));
  change("messages", std::to_string(was.messages), std::to_string(now.messages));
  change("first call", DateText(was.first_call), DateText(now.first_call));
  change("born", DateText(was.birth_date), DateText(now.birth_date));
  change("sub. ends", DateText(was.subscription_end), DateText(now.subscription_end));
  change("language", std::to_string(was.language), std::to_string(now.language));
  if (was.other_bytes != now.other_bytes) {
    changes.push_back({now.name, "other fields", "", "changed"});
  }
}

std::vector<UserChange> UserDiff::Changes() const {
  std::vector<UserChange> all;
  for (size_t i = 0; i < old_.size(); ++i) {
    if (!matched_[i]) {
      all.push_back({old_[i].name, "removed", LevelText(old_[i].level, old_[i].attributes), ""});
      continue;
    }
    all.insert(all.end(), changed_[i].begin(), changed_[i].end());
  }
  all.insert(all.end(), added_.begin(), added_.end());
  return all;
}

std::string FormatUserChanges(const std::vector<UserChange>& changes) {
  if (changes.empty()) return "No user changed.\n";
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> users;
  size_t removed = 0;
  size_t added = 0;
  for (const UserChange& c : changes) {
    rows.push_back({DisplayText(c.name), c.field, c.before, std::string(kArrow), c.after});
    if (c.field == "removed") {
      ++removed;
    } else if (c.field == "added") {
      ++added;
    } else if (users.empty() || users.back() != c.name) {
      users.push_back(c.name);
    }
  }
  std::string table = AlignedTable({"Name", "Field", "Before", "", "After"},
                                   {false, false, true, false, false}, rows);
  return table + std::to_string(users.size()) + " user(s) changed, " + std::to_string(removed) +
         " removed, " + std::to_string(added) + " added.\n";
}

int RunUsersDiff(const std::string& old_file, const std::string& new_file,
                 const ToolContext& context) {
  UserDiff diff;
  for (const std::string* file : {&old_file, &new_file}) {
    UserBaseReader::Opened opened = UserBaseReader::Open(context.files, *file);
    if (!opened.reader) return FileProblem(context, opened);
    std::string problem = CheckUserRecords(*opened.reader, *file);
    if (!problem.empty()) {
      context.err << "tlkutil " << kCommand << ": " << problem << "\n";
      return opened.reader->problem().empty() ? kExitBadInput : kExitCannotRead;
    }
    UserRecord user;
    while (opened.reader->Next(user)) {
      if (file == &old_file) {
        diff.AddOld(user);
      } else {
        diff.AddNew(user);
      }
    }
    if (!opened.reader->problem().empty()) {
      return InputError(context, kCommand, opened.reader->problem(), kExitCannotRead);
    }
  }
  const std::vector<UserChange> changes = diff.Changes();
  context.out << FormatUserChanges(changes);
  // As diff(1): a script tells "the same" from "different" by the code.
  return changes.empty() ? kExitOk : kExitFindings;
}

}  // namespace tk::tlkutil
