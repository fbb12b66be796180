#include "support/fake_file_system.h"

#include <algorithm>

#include "platform/dos_text.h"

namespace tk::testing {

using platform::DosError;
using platform::DosResult;
using platform::File;
using platform::NameState;

// Shared between files_ and the open handles, so the bytes last until both the directory entry and
// the last handle are gone.
struct FakeFileSystem::Node {
  std::string stored_name;  // full name as created
  std::string data;
  uint8_t attributes = platform::kAttrArchive;
};

namespace {

// "NAME.EXT" with blanks at the end of either part dropped.
std::string TrimComponent(std::string part) {
  size_t dot = part.find('.');
  if (part == "." || part == "..") return part;
  std::string name = dot == std::string::npos ? part : part.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : part.substr(dot + 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  // An empty extension takes its dot along: "README." and "README" both become "README", and "A .B
  // " becomes "A.B".
  return ext.empty() ? name : name + "." + ext;
}

// Cuts at the last backslash: "C:\DIR\A" gives "C:\DIR". A key without one is its own parent,
// because npos makes substr take the whole string; "C:" therefore passes ParentExists.
std::string ParentOf(const std::string& key) {
  size_t slash = key.rfind('\\');
  return key.substr(0, slash);
}

// Takes names as the caller wrote them, so it has to stop at either slash and at a drive colon:
// "c:new.txt" gives "new.txt".
std::string LeafOf(const std::string& name) {
  size_t slash = name.find_last_of("\\/:");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// A "*" tries each possible tail of the name, the empty one included, and may run across the dot.
// Case matters here; FindFiles passes canonical text on both sides.
bool GlobMatch(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    for (size_t i = 0; i <= name.size(); ++i)
      if (GlobMatch(pattern.substr(1), name.substr(i))) return true;
    return false;
  }
  // Tested after the star, so "A*" still matches "A", while "A?" needs one more character and
  // fails.
  if (name.empty()) return false;
  if (pattern[0] != '?' && pattern[0] != name[0]) return false;
  return GlobMatch(pattern.substr(1), name.substr(1));
}

}  // namespace

class FakeFile : public File {
 public:
  FakeFile(FakeFileSystem& fs, std::string key, std::string dos_name,
           std::shared_ptr<FakeFileSystem::Node> node, bool writable)
      : fs_(fs), key_(std::move(key)), dos_name_(std::move(dos_name)), node_(std::move(node)),
        writable_(writable) {
    // Paired with the decrement in Close, so open_files() shows handles that are still held.
    ++fs_.open_files_;
  }
  // After an earlier successful Close this call finds a null node_ and changes nothing, so the
  // count drops once per handle.
  ~FakeFile() override { Close(); }

  DosResult<size_t> Read(std::span<uint8_t> into) override {
    if (!node_) return DosError::kInvalidHandle;
    // Reads and writes leave no journal line, yet FailNext can still aim at them with a "read" or
    // "write" prefix.
    if (auto failure = fs_.TakeFailure("read " + key_)) return *failure;
    // With 10 bytes of data and the position at 8, a 5-byte span gets 2 bytes. At the end of the
    // data the count is 0, not an error.
    size_t available = position_ < node_->data.size() ? node_->data.size() - position_ : 0;
    size_t count = std::min(available, into.size());
    std::copy_n(node_->data.begin() + static_cast<std::ptrdiff_t>(position_), count, into.begin());
    position_ += count;
    return count;
  }

  DosResult<size_t> Write(std::span<const uint8_t> bytes) override {
    if (!node_) return DosError::kInvalidHandle;
    if (!writable_) return DosError::kAccessDenied;
    if (auto failure = fs_.TakeFailure("write " + key_)) return *failure;
    if (fs_.write_observer_) fs_.write_observer_(key_, position_, bytes);
    size_t count = bytes.size();
    if (auto cut = fs_.TakeShortWrite("write " + key_)) count = std::min(count, *cut);
    if (fs_.free_bytes_) {
      // Bytes written over the file's own take no room; only growth does.
      const size_t over = node_->data.size() > position_
                              ? static_cast<size_t>(std::min<uint64_t>(count, node_->data.size() - position_))
                              : 0;
      const size_t growth =
          static_cast<size_t>(std::min<uint64_t>(count - over, *fs_.free_bytes_));
      count = over + growth;
      *fs_.free_bytes_ -= growth;
    }
    if (node_->data.size() < position_ + count) node_->data.resize(position_ + count, '\0');
    std::copy_n(bytes.begin(), count, node_->data.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += count;
    return count;
  }

  DosError Seek(uint64_t offset) override {
    if (!node_) return DosError::kInvalidHandle;
    position_ = offset;
    return DosError::kNone;
  }
  DosResult<uint64_t> Position() override {
    if (!node_) return DosError::kInvalidHandle;
    return static_cast<uint64_t>(position_);
  }
  DosResult<uint64_t> Size() override {
    if (!node_) return DosError::kInvalidHandle;
    return static_cast<uint64_t>(node_->data.size());
  }
  DosResult<NameState> LookAtName() override {
    if (!node_) return DosError::kInvalidHandle;
    if (auto failure = fs_.TakeFailure("look " + key_)) return *failure;
    // AddFile, Replace and Delete put another node under the name (or none),
    // as another program's new file or rename does on the host.
    auto named = fs_.files_.find(key_);
    if (named == fs_.files_.end() || named->second != node_) return NameState{};
    return NameState{true, static_cast<uint64_t>(node_->data.size())};
  }
  DosError Truncate() override {
    if (!node_) return DosError::kInvalidHandle;
    if (!writable_) return DosError::kAccessDenied;
    node_->data.resize(position_);
    fs_.Record("truncate " + key_ + " " + std::to_string(position_));
    return DosError::kNone;
  }
  DosError Sync() override {
    if (!node_) return DosError::kInvalidHandle;
    if (auto failure = fs_.TakeFailure("sync " + key_)) return *failure;
    fs_.Record("sync " + key_);
    return DosError::kNone;
  }
  DosError LockRange(uint64_t offset, uint64_t length) override {
    if (!node_) return DosError::kInvalidHandle;
    fs_.Record("lock " + key_ + " " + std::to_string(offset) + "+" + std::to_string(length));
    if (auto it = fs_.lock_failures_.find(key_); it != fs_.lock_failures_.end()) return it->second;
    auto& locks = fs_.locks_[key_];
    for (const auto& lock : locks)
      if (lock.owner != this && offset < lock.offset + lock.length && lock.offset < offset + length)
        return DosError::kLockViolation;
    locks.push_back({offset, length, this});
    return DosError::kNone;
  }
  DosError UnlockRange(uint64_t offset, uint64_t length) override {
    if (!node_) return DosError::kInvalidHandle;
    fs_.Record("unlock " + key_ + " " + std::to_string(offset) + "+" + std::to_string(length));
    auto& locks = fs_.locks_[key_];
    auto it = std::find_if(locks.begin(), locks.end(), [&](const auto& lock) {
      return lock.owner == this && lock.offset == offset && lock.length == length;
    });
    if (it == locks.end()) return DosError::kLockViolation;
    locks.erase(it);
    return DosError::kNone;
  }
  DosError ProbeLock(uint64_t offset, uint64_t length) override {
    if (!node_) return DosError::kInvalidHandle;
    fs_.Record("probe " + key_ + " " + std::to_string(offset) + "+" + std::to_string(length));
    if (auto it = fs_.lock_failures_.find(key_); it != fs_.lock_failures_.end()) return it->second;
    for (const auto& lock : fs_.locks_[key_])
      if (lock.owner != this && offset < lock.offset + lock.length && lock.offset < offset + length)
        return DosError::kLockViolation;
    return DosError::kNone;
  }
  DosError Close() override {
    if (!node_) return DosError::kInvalidHandle;
    if (auto failure = fs_.TakeFailure("close " + key_)) return *failure;
    auto& locks = fs_.locks_[key_];
    std::erase_if(locks, [&](const auto& lock) { return lock.owner == this; });
    node_.reset();
    --fs_.open_files_;
    fs_.Record("close " + key_);
    return DosError::kNone;
  }
  const std::string& DosName() const override { return dos_name_; }

 private:
  FakeFileSystem& fs_;
  std::string key_;
  std::string dos_name_;
  std::shared_ptr<FakeFileSystem::Node> node_;
  bool writable_;
  size_t position_ = 0;
};

// A root is stored as the bare drive, because that is what ParentOf yields for "C:\FILE".
// Canonical looks up the same entries to decide whether a drive exists.
FakeFileSystem::FakeFileSystem() {
  directories_.insert("C:");
  directories_.insert("D:");
}

FakeFileSystem::~FakeFileSystem() = default;

// Upper-cases the name, splits off the drive, completes a relative path and then resolves it part
// by part. With "\WORK\" as current directory, "sub/../a.txt" becomes "\WORK\SUB\..\A.TXT" and
// ends as "C:\WORK\A.TXT".
std::string FakeFileSystem::Canonical(std::string_view dos_name) const {
  std::string name = platform::UpperCaseAscii(dos_name);
  std::replace(name.begin(), name.end(), '/', '\\');
  char drive = 'C';
  if (name.size() >= 2 && name[1] == ':') {
    drive = name[0];
    name = name.substr(2);
  }
  if (!directories_.contains(std::string(1, drive) + ":")) return {};
  // A bare "C:" or an empty name lands here too and so means the current directory, not the root.
  // Other drives have no current directory of their own and start at their root.
  if (name.empty() || name[0] != '\\') {
    std::string current = drive == 'C' ? current_directory_ : "\\";
    name = current + name;
  }
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= name.size()) {
    size_t end = name.find('\\', start);
    if (end == std::string::npos) end = name.size();
    std::string part = TrimComponent(name.substr(start, end - start));
    // At the root there is nothing left to drop, so a surplus ".." is ignored. Empty parts from
    // doubled or trailing backslashes vanish below.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string key(1, drive);
  key += ':';
  for (const auto& part : parts) key += "\\" + part;
  return key;
}

bool FakeFileSystem::ParentExists(const std::string& key) const {
  return directories_.contains(ParentOf(key));
}

// Hands out the first planned failure whose prefix fits and removes it, so each one strikes once.
// Matching by prefix means "open C:\A" also catches "open C:\AB".
std::optional<DosError> FakeFileSystem::TakeFailure(const std::string& journal_line) {
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (journal_line.starts_with(it->first)) {
      // Copied out first, as erase destroys the entry that the iterator points to.
      DosError error = it->second;
      failures_.erase(it);
      return error;
    }
  }
  return std::nullopt;
}

std::optional<size_t> FakeFileSystem::TakeShortWrite(const std::string& journal_line) {
  for (auto it = short_writes_.begin(); it != short_writes_.end(); ++it) {
    if (journal_line.starts_with(it->first)) {
      size_t bytes = it->second;
      short_writes_.erase(it);
      return bytes;
    }
  }
  return std::nullopt;
}

void FakeFileSystem::ShortenNextWrite(std::string_view journal_prefix, size_t bytes) {
  std::string prefix(journal_prefix);
  size_t space = prefix.find(' ');
  if (space != std::string::npos) prefix = prefix.substr(0, space + 1) + Canonical(prefix.substr(space + 1));
  short_writes_.emplace_back(std::move(prefix), bytes);
}

void FakeFileSystem::AddDirectory(std::string_view dos_name) {
  std::string key = Canonical(dos_name);
  // Climbs towards the root and adds each level. A bare drive has two characters and ends the
  // loop, as does the empty key of an unknown drive.
  while (key.size() > 2) {
    directories_.insert(key);
    key = ParentOf(key);
  }
}

void FakeFileSystem::SetDirectoryAttributes(std::string_view dos_name, uint8_t attributes) {
  // Does not create the directory; the bits show in GetAttributes once the directory exists.
  directory_attributes_[Canonical(dos_name)] = attributes;
}

void FakeFileSystem::AddFile(std::string_view dos_name, std::string_view bytes, uint8_t attributes) {
  std::string key = Canonical(dos_name);
  AddDirectory(ParentOf(key));
  auto node = std::make_shared<Node>();
  // Keeps the case that the test wrote, whereas Create, CreateNew and a Replace to a new name
  // store upper case.
  node->stored_name = LeafOf(std::string(dos_name));
  node->data = std::string(bytes);
  node->attributes = attributes;
  // Puts in a fresh node instead of changing the old one, so handles opened earlier keep seeing
  // the former bytes.
  files_[key] = node;
}

// Looks at files only; a directory gives false.
bool FakeFileSystem::Exists(std::string_view dos_name) const {
  return files_.contains(Canonical(dos_name));
}

std::string FakeFileSystem::Contents(std::string_view dos_name) const {
  auto it = files_.find(Canonical(dos_name));
  return it == files_.end() ? std::string() : it->second->data;
}

std::string FakeFileSystem::StoredName(std::string_view dos_name) const {
  auto it = files_.find(Canonical(dos_name));
  return it == files_.end() ? std::string() : it->second->stored_name;
}

std::vector<std::string> FakeFileSystem::List(std::string_view dos_directory) const {
  std::string dir = Canonical(dos_directory);
  std::vector<std::string> names;
  // Lists direct children only and leaves out subdirectories. The order is that of the canonical
  // keys, not of creation.
  for (const auto& [key, node] : files_)
    if (ParentOf(key) == dir) names.push_back(node->stored_name);
  return names;
}

void FakeFileSystem::HoldLockElsewhere(std::string_view dos_name, uint64_t offset, uint64_t length) {
  // Only its address matters: as an owner it differs from every handle, so LockRange treats the
  // range as foreign.
  static const int kOtherProgram = 0;
  locks_[Canonical(dos_name)].push_back({offset, length, &kOtherProgram});
}

void FakeFileSystem::ReleaseLockElsewhere(std::string_view dos_name) {
  locks_.erase(Canonical(dos_name));
}

void FakeFileSystem::FailLocksWith(std::string_view dos_name, DosError error) {
  lock_failures_[Canonical(dos_name)] = error;
}

void FakeFileSystem::FailNext(std::string_view journal_prefix, DosError error) {
  std::string prefix(journal_prefix);
  // Names in the prefix are canonical like the journal's.
  size_t space = prefix.find(' ');
  // The name is resolved now, against the present current directory: "open x.dat" becomes "open
  // C:\X.DAT". A prefix without a blank covers any name, and a plain "create" also fits
  // "create-new" and "create-unique".
  if (space != std::string::npos) prefix = prefix.substr(0, space + 1) + Canonical(prefix.substr(space + 1));
  failures_.emplace_back(prefix, error);
}

void FakeFileSystem::SetCurrentDirectory(std::string_view dos_directory) {
  std::string key = Canonical(dos_directory);
  // Canonical appends relative names directly, hence the closing backslash; the root gives just
  // "\". The name needs a known drive, since substr(2) throws on an empty key.
  current_directory_ = key.substr(2) + "\\";
}

// The key must already be in files_, because at() throws otherwise; the creating methods insert
// their node first.
DosResult<std::unique_ptr<File>> FakeFileSystem::MakeFile(const std::string& key,
                                                          std::string_view dos_name, bool writable) {
  return std::unique_ptr<File>(
      std::make_unique<FakeFile>(*this, key, std::string(dos_name), files_.at(key), writable));
}

DosResult<std::unique_ptr<File>> FakeFileSystem::Open(std::string_view dos_name,
                                                      platform::OpenAccess access) {
  std::string key = Canonical(dos_name);
  // Journaled ahead of all checks, so a test sees failed attempts too.
  Record("open " + key);
  if (key.empty()) return DosError::kPathNotFound;
  if (auto failure = TakeFailure("open " + key)) return *failure;
  if (!ParentExists(key)) return DosError::kPathNotFound;
  auto it = files_.find(key);
  // A directory is there but cannot be opened as a file, which is told apart from a missing name.
  if (it == files_.end()) return directories_.contains(key) ? DosError::kAccessDenied : DosError::kFileNotFound;
  bool writable = access != platform::OpenAccess::kRead;
  if (writable && (it->second->attributes & platform::kAttrReadOnly)) return DosError::kAccessDenied;
  return MakeFile(key, dos_name, writable);
}

DosResult<std::unique_ptr<File>> FakeFileSystem::Create(std::string_view dos_name) {
  std::string key = Canonical(dos_name);
  Record("create " + key);
  if (key.empty()) return DosError::kPathNotFound;
  if (auto failure = TakeFailure("create " + key)) return *failure;
  if (!ParentExists(key)) return DosError::kPathNotFound;
  if (directories_.contains(key)) return DosError::kAccessDenied;
  auto it = files_.find(key);
  if (it != files_.end()) {
    if (it->second->attributes & platform::kAttrReadOnly) return DosError::kAccessDenied;
    // Empties the existing node in place: its stored name and attributes stay, and other open
    // handles see the data vanish.
    it->second->data.clear();
  } else {
    auto node = std::make_shared<Node>();
    node->stored_name = platform::UpperCaseAscii(LeafOf(std::string(dos_name)));
    files_[key] = node;
  }
  return MakeFile(key, dos_name, true);
}

DosResult<std::unique_ptr<File>> FakeFileSystem::CreateNew(std::string_view dos_name) {
  std::string key = Canonical(dos_name);
  // A name already taken is reported before TakeFailure is asked, so a planned "create-new"
  // failure waits for the next attempt with a free name.
  if (files_.contains(key) || directories_.contains(key)) {
    Record("create-new " + key + " exists");
    return DosError::kFileExists;
  }
  Record("create-new " + key);
  if (key.empty()) return DosError::kPathNotFound;
  if (auto failure = TakeFailure("create-new " + key)) return *failure;
  if (!ParentExists(key)) return DosError::kPathNotFound;
  auto node = std::make_shared<Node>();
  node->stored_name = platform::UpperCaseAscii(LeafOf(std::string(dos_name)));
  files_[key] = node;
  return MakeFile(key, dos_name, true);
}

DosResult<std::unique_ptr<File>> FakeFileSystem::CreateUnique(std::string_view dos_directory,
                                                              std::string* created_name) {
  std::string dir = Canonical(dos_directory);
  Record("create-unique " + dir);
  if (dir.empty() || !directories_.contains(dir)) return DosError::kPathNotFound;
  if (auto failure = TakeFailure("create-unique " + dir)) return *failure;
  std::string name;
  do {
    // The counter belongs to the whole disk and only rises, starting with "TK100001", so a deleted
    // name does not come back. The loop steps over names that a test added itself.
    name = "TK" + std::to_string(100000 + ++unique_counter_);
  } while (files_.contains(dir + "\\" + name));
  std::string full = dir + "\\" + name;
  auto node = std::make_shared<Node>();
  node->stored_name = name;
  files_[full] = node;
  if (created_name) *created_name = full;
  return MakeFile(full, full, true);
}

DosError FakeFileSystem::Delete(std::string_view dos_name) {
  std::string key = Canonical(dos_name);
  Record("delete " + key);
  if (auto failure = TakeFailure("delete " + key)) return *failure;
  if (!ParentExists(key)) return DosError::kPathNotFound;
  auto it = files_.find(key);
  if (it == files_.end()) return DosError::kFileNotFound;
  if (it->second->attributes & platform::kAttrReadOnly) return DosError::kAccessDenied;
  // Removes the name only; a handle that is still open goes on working with the node it shares.
  files_.erase(it);
  return DosError::kNone;
}

DosError FakeFileSystem::Replace(std::string_view from, std::string_view to) {
  std::string from_key = Canonical(from);
  std::string to_key = Canonical(to);
  Record("replace " + from_key + " -> " + to_key);
  if (auto failure = TakeFailure("replace " + from_key)) return *failure;
  auto it = files_.find(from_key);
  if (it == files_.end()) return DosError::kFileNotFound;
  if (!ParentExists(to_key)) return DosError::kPathNotFound;
  auto node = it->second;
  auto old = files_.find(to_key);
  if (old != files_.end() && (old->second->attributes & platform::kAttrReadOnly))
    return DosError::kAccessDenied;
  node->stored_name = old != files_.end() ? old->second->stored_name
                                          : platform::UpperCaseAscii(LeafOf(std::string(to)));
  files_.erase(from_key);
  files_[to_key] = node;
  return DosError::kNone;
}

DosError FakeFileSystem::SyncDirectory(std::string_view dos_name) {
  std::string key = Canonical(dos_name);
  std::string directory = key.substr(0, key.rfind('\\'));
  Record("sync-directory " + directory);
  if (auto failure = TakeFailure("sync-directory " + directory)) return *failure;
  if (key.empty() || !ParentExists(key)) return DosError::kPathNotFound;
  return DosError::kNone;
}

DosError FakeFileSystem::RenameWithoutReplacing(std::string_view from, std::string_view to) {
  std::string from_key = Canonical(from);
  std::string to_key = Canonical(to);
  Record("rename-new " + from_key + " -> " + to_key);
  if (auto failure = TakeFailure("rename-new " + from_key)) return *failure;
  auto it = files_.find(from_key);
  if (it == files_.end()) return DosError::kFileNotFound;
  if (!ParentExists(to_key)) return DosError::kPathNotFound;
  if (files_.contains(to_key) || directories_.contains(to_key)) return DosError::kFileExists;
  auto node = it->second;
  node->stored_name = platform::UpperCaseAscii(LeafOf(std::string(to)));
  files_.erase(from_key);
  files_[to_key] = node;
  return DosError::kNone;
}

DosResult<uint8_t> FakeFileSystem::GetAttributes(std::string_view dos_name) {
  std::string key = Canonical(dos_name);
  if (key.empty()) return DosError::kPathNotFound;
  // Directories come first so that a root, which has no file entry, gets an answer.
  if (directories_.contains(key)) {
    auto extra = directory_attributes_.find(key);
    uint8_t attributes = extra == directory_attributes_.end() ? 0 : extra->second;
    return static_cast<uint8_t>(platform::kAttrDirectory | attributes);
  }
  if (!ParentExists(key)) return DosError::kPathNotFound;
  auto it = files_.find(key);
  if (it == files_.end()) return DosError::kFileNotFound;
  return it->second->attributes;
}

DosResult<std::vector<platform::FoundFile>> FakeFileSystem::FindFiles(std::string_view dos_pattern,
                                                                      uint8_t attribute_mask) {
  std::string key = Canonical(dos_pattern);
  Record("find " + key);
  if (key.empty()) return DosError::kPathNotFound;
  if (auto failure = TakeFailure("find " + key)) return *failure;
  std::string dir = ParentOf(key);
  std::string pattern = key.substr(dir.size() + 1);
  std::vector<platform::FoundFile> found;
  constexpr uint8_t kSpecial = platform::kAttrHidden | platform::kAttrSystem | platform::kAttrDirectory;
  for (const auto& [file_key, node] : files_) {
    if (ParentOf(file_key) != dir) continue;
    if ((node->attributes & kSpecial & ~attribute_mask) != 0) continue;
    if (!GlobMatch(pattern, file_key.substr(dir.size() + 1))) continue;
    found.push_back({node->stored_name, node->attributes, node->data.size()});
  }
  if (attribute_mask & platform::kAttrDirectory) {
    for (const auto& sub : directories_)
      if (sub.size() > dir.size() && ParentOf(sub) == dir &&
          GlobMatch(pattern, sub.substr(dir.size() + 1)))
        found.push_back({sub.substr(dir.size() + 1), platform::kAttrDirectory, 0});
  }
  return found;
}

DosResult<uint64_t> FakeFileSystem::FreeSpace(std::string_view dos_directory) {
  std::string key = Canonical(dos_directory);
  if (key.empty() || !directories_.contains(key)) return DosError::kPathNotFound;
  // Without SetFreeBytes the disk reports 2^40 bytes; the figure is the same for both drives.
  return free_bytes_.value_or(uint64_t{1} << 40);
}

DosResult<std::string> FakeFileSystem::CurrentDirectory(char drive) {
  drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
  if (!directories_.contains(std::string(1, drive) + ":")) return DosError::kInvalidDrive;
  return drive == 'C' ? current_directory_ : std::string("\\");
}

DosResult<std::string> FakeFileSystem::HostPath(std::string_view dos_name) {
  std::string key = Canonical(dos_name);
  if (key.empty()) return DosError::kPathNotFound;
  // An existing file is named as the disk holds it, like the host's.
  if (auto it = files_.find(key); it != files_.end())
    key = ParentOf(key) + "\\" + it->second->stored_name;
  std::string host = "/fake/" + std::string(1, key[0]) + key.substr(2);
  std::replace(host.begin(), host.end(), '\\', '/');
  return host;
}

}  // namespace tk::testing
