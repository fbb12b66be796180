#include "platform/temporary_files.h"

#include <algorithm>
#include <optional>
#include <span>

#include "platform/crc32.h"
#include "platform/process_exit.h"

namespace tk::platform {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// A list holds a few names; more than this was never written by a run.
constexpr uint64_t kLongestList = 64 * 1024;
constexpr size_t kLongestName = 260;

std::span<const uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Only what a run notes is ever deleted: a full DOS name ("C:\...") of a
// sensible length, on a line of its own.
bool LooksNoted(std::string_view name) {
  return name.size() >= 4 && name.size() <= kLongestName && name[1] == ':' && name[2] == '\\' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

bool Gone(DosError deleted) {
  return deleted == DosError::kNone || deleted == DosError::kFileNotFound ||
         deleted == DosError::kPathNotFound;
}

}  // namespace

struct TemporaryFiles::State {
  State(FileSystem& file_system, File* list_file) : fs(file_system), list(list_file) {}

  FileSystem& fs;
  File* list;
  /// Where the list's whole lines end; unknown until asked.
  std::optional<uint64_t> list_end;
  /// The list could not be read, so it may name files of an earlier run.
  bool list_unread = false;
  /// A failed write may have left part of a line after `list_end`.
  bool torn = false;
  /// Files noted and not deleted yet, with those an earlier run left that
  /// could not be deleted.
  std::vector<std::string> names;

  bool CutBack() {
    if (list->Seek(*list_end) != DosError::kNone || list->Truncate() != DosError::kNone)
      return false;
    torn = false;
    return true;
  }

  void EmptyList() {
    if (list->Seek(0) == DosError::kNone && list->Truncate() == DosError::kNone) {
      list_end = 0;
      torn = false;
    } else {
      list_end.reset();
    }
  }

  void RemoveAll() {
    std::erase_if(names, [&](const std::string& name) { return Gone(fs.Delete(name)); });
    // A list this run never read (it ended before it came to the leftovers,
    // as on a damaged commit record) still names an earlier run's files for
    // the next run: only a list whose lines are all known is emptied.
    if (list != nullptr && names.empty() && !list_unread && list_end.has_value() &&
        *list_end != 0)
      EmptyList();
  }
};

TemporaryFiles::TemporaryFiles(FileSystem& fs, File* list)
    : state_(std::make_shared<State>(fs, list)) {
  std::weak_ptr<State> state = state_;
  InstallExitProcedure([state] {
    if (auto alive = state.lock()) alive->RemoveAll();
  });
}

TemporaryFiles::~TemporaryFiles() {
  state_->RemoveAll();
  state_.reset();
}

LeftoverReport TemporaryFiles::RemoveLeftovers() {
  LeftoverReport report;
  State& state = *state_;
  if (state.list == nullptr) return report;
  auto size = state.list->Size();
  if (!size.ok()) {
    state.list_unread = true;
    report.list_error = size.error;
    return report;
  }
  state.list_end = size.value;
  if (size.value == 0) return report;

  std::string text(static_cast<size_t>(std::min(size.value, kLongestList)), '\0');
  size_t filled = 0;
  DosError read_error = state.list->Seek(0);
  while (read_error == DosError::kNone && filled < text.size()) {
    auto read = state.list->Read(
        std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()) + filled, text.size() - filled));
    if (!read.ok()) read_error = read.error;
    if (!read.ok() || read.value == 0) break;
    filled += read.value;
  }
  if (read_error != DosError::kNone) {
    state.list_unread = true;
    report.list_error = read_error;
    return report;
  }
  text.resize(filled);

  // Every line is judged before anything is deleted.
  std::vector<std::string> noted;
  size_t start = 0;
  for (size_t number = 1;; ++number) {
    size_t end = text.find(kLineEnd, start);
    if (end == std::string::npos) break;  // a cut last line: its file was never made
    std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + kLineEnd.size();
    if (line.starts_with(kCheckedLineMark)) {
      std::optional<std::string_view> name = CheckedLineText(line);
      if (!name || name->empty() || !LooksNoted(*name)) {
        report.damage = "line " + std::to_string(number) + " does not match its check sum";
        state.list_unread = true;
        return report;
      }
      noted.emplace_back(*name);
    } else if (LooksNoted(line)) {
      noted.emplace_back(line);
    }
  }
  for (const std::string& name : noted) {
    DosError deleted = state.fs.Delete(name);
    if (deleted == DosError::kNone) {
      report.removed.push_back(name);
    } else if (!Gone(deleted)) {
      report.kept.push_back({name, deleted});
      state.names.push_back(name);
    }
  }
  if (start < size.value) {
    // This run's first note takes the place of the cut line.
    state.list_end = start;
    state.torn = true;
  }
  if (state.names.empty()) state.EmptyList();
  return report;
}

NoteResult TemporaryFiles::Note(std::string_view dos_name) {
  State& state = *state_;
  if (state.list == nullptr) {
    state.names.emplace_back(dos_name);
    return {true, false};
  }
  if (!state.list_end) {
    auto size = state.list->Size();
    if (!size.ok()) return {};
    state.list_end = size.value;
  }
  if (state.torn && !state.CutBack()) return {};
  if (state.list->Seek(*state.list_end) != DosError::kNone) return {};
  std::string line = CheckedLine(dos_name) + std::string(kLineEnd);
  auto written = state.list->Write(BytesOf(line));
  if (written.ok() && written.value == line.size()) {
    *state.list_end += line.size();
    state.names.emplace_back(dos_name);
    return {true, false};
  }
  // Part of the line may be there; the next line must not run on from it.
  state.torn = true;
  state.CutBack();
  // A write that came up short met a full disk; one the host refused did not.
  return {false, written.ok()};
}

void TemporaryFiles::Forget(std::string_view dos_name) {
  auto& names = state_->names;
  auto it = std::find(names.begin(), names.end(), dos_name);
  if (it != names.end()) names.erase(it);
}

void TemporaryFiles::RemoveAll() { state_->RemoveAll(); }

std::string TemporaryFiles::ListName() const {
  return state_->list != nullptr ? state_->list->DosName() : std::string();
}

}  // namespace tk::platform
