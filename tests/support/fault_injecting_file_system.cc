#include "support/fault_injecting_file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

namespace tk::testing {

using platform::DosError;
using platform::DosResult;
using platform::File;
using platform::NameState;

namespace {

enum class Action { kPass, kFail, kShort, kNothing };

std::optional<ino_t> InodeAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_ino;
}

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// What of the host files the calls touched is durable: the directory
// entries as of their directory's last sync, and each file's contents as
// of its last sync. A file is one object from the first call that names it
// on, known by its inode while it has a name; an inode number the host
// gives again after a delete is another object.
class Durability {
 public:
  explicit Durability(platform::FileSystem& inner) : inner_(inner) {}

  std::string HostOf(std::string_view dos_name) {
    auto host = inner_.HostPath(dos_name);
    return host.ok() ? host.value : std::string();
  }

  // The first call that names `path`: what is there now is durable (the
  // run found it so).
  void See(const std::string& path) {
    if (path.empty() || names_.contains(path)) return;
    names_[path] = ObjectAt(path, /*found=*/true);
  }
  void See(std::string_view dos_name, std::string* path) {
    *path = HostOf(dos_name);
    See(*path);
  }

  // A file just made under `path`: its name is not durable yet (it was not
  // there before), its data is empty until synced.
  void Made(const std::string& path) {
    if (path.empty()) return;
    if (!names_.contains(path)) names_[path] = std::nullopt;
    ObjectAt(path, /*found=*/false);
  }

  // The file at `path` as it stands, before a call that may take its name
  // (a delete, a replace over it).
  struct Standing {
    std::optional<size_t> object;
    std::optional<ino_t> inode;
    std::string bytes;
  };
  Standing Before(const std::string& path) {
    Standing standing{LiveObject(InodeAt(path)), InodeAt(path), {}};
    if (standing.object) standing.bytes = ReadHost(path);
    return standing;
  }
  // The call took the name: the contents as they stood are kept for a
  // model that keeps every write.
  void Lost(Standing standing) {
    if (!standing.object) return;
    objects_[*standing.object].lost = std::move(standing.bytes);
    live_.erase(*standing.inode);
  }

  std::optional<size_t> LiveObject(std::optional<ino_t> inode) const {
    if (!inode) return std::nullopt;
    auto live = live_.find(*inode);
    return live == live_.end() ? std::nullopt : std::optional<size_t>(live->second);
  }

  void Synced(const std::string& path, std::optional<size_t> object) {
    if (path.empty() || !object || LiveObject(InodeAt(path)) != object) return;
    objects_[*object].durable = ReadHost(path);
  }

  void DirectorySynced(const std::string& path) {
    const std::string directory = ParentOf(path);
    for (auto& [name, object] : names_)
      if (ParentOf(name) == directory) object = LiveObject(InodeAt(name));
  }

  // Writes the host disk back to what `model` keeps.
  void Cut(PersistenceModel model) {
    std::map<size_t, std::string> current_path;
    for (const auto& [name, durable] : names_)
      if (std::optional<size_t> now = LiveObject(InodeAt(name))) current_path[*now] = name;
    std::vector<std::pair<std::string, std::optional<std::string>>> outcome;
    for (const auto& [name, durable] : names_) {
      const std::optional<size_t> object =
          model == PersistenceModel::kNamesSurvive ? LiveObject(InodeAt(name)) : durable;
      if (!object) {
        // A file there that this run never saw made keeps what it holds.
        if (model != PersistenceModel::kNamesSurvive || !InodeAt(name))
          outcome.emplace_back(name, std::nullopt);
        continue;
      }
      const Object& file = objects_[*object];
      if (model != PersistenceModel::kWritesSurvive)
        outcome.emplace_back(name, file.durable);
      else if (auto it = current_path.find(*object); it != current_path.end())
        outcome.emplace_back(name, ReadHost(it->second));
      else
        outcome.emplace_back(name, file.lost.value_or(file.durable));
    }
    for (const auto& [name, bytes] : outcome) {
      if (!bytes) {
        ::unlink(name.c_str());
        continue;
      }
      std::ofstream(name, std::ios::binary | std::ios::trunc)
          .write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    }
  }

 private:
  struct Object {
    std::string durable;              ///< contents as last synced
    std::optional<std::string> lost;  ///< contents when it lost its name
  };

  // The object of the file at `path` (nullopt for none), a new one when its
  // inode has none: with what it holds now when `found`, else empty.
  std::optional<size_t> ObjectAt(const std::string& path, bool found) {
    std::optional<ino_t> inode = InodeAt(path);
    if (!inode) return std::nullopt;
    if (std::optional<size_t> live = LiveObject(inode)) return live;
    objects_.push_back({found ? ReadHost(path) : std::string(), std::nullopt});
    live_[*inode] = objects_.size() - 1;
    return objects_.size() - 1;
  }

  platform::FileSystem& inner_;
  std::map<std::string, std::optional<size_t>> names_;  ///< durable entries; nullopt: none
  std::vector<Object> objects_;
  std::map<ino_t, size_t> live_;  ///< the object of each inode that has a name
};

}  // namespace

struct FaultInjectingFileSystem::Counter {
  Fault fault;
  bool record = false;
  uint64_t calls = 0;
  bool reached = false;
  std::vector<FileCall> log;
  /// Kept for a power cut only.
  std::unique_ptr<Durability> durability;

  Action Enter(std::string_view method, std::string_view name) {
    ++calls;
    if (record) log.push_back({std::string(method), std::string(name)});
    if (fault.kind == FaultKind::kDiskFull && fault.call != 0 && calls >= fault.call) {
      reached = true;
      return method == "Write" ? Action::kNothing : Action::kPass;
    }
    if (calls != fault.call) return Action::kPass;
    reached = true;
    switch (fault.kind) {
      case FaultKind::kCrash:
        ::_exit(kCrashExitCode);
      case FaultKind::kPowerCut:
        durability->Cut(fault.model);
        ::_exit(kCrashExitCode);
      case FaultKind::kShortTransfer:
        return Action::kShort;
      case FaultKind::kDiskFull:
      case FaultKind::kFail:
        break;
    }
    return Action::kFail;
  }
};

namespace {

using Counter = FaultInjectingFileSystem::Counter;

// The one path of every counted call: count it, spoil it when it is the
// fault's call, else make it. A short transfer means nothing to a call that
// moves no bytes; that call is made as asked.
template <class Forward>
auto Through(Counter& counter, std::string_view method, std::string_view name, Forward&& forward)
    -> decltype(forward()) {
  if (counter.Enter(method, name) == Action::kFail) return counter.fault.error;
  return forward();
}

class FaultInjectingFile : public File {
 public:
  FaultInjectingFile(std::unique_ptr<File> inner, std::shared_ptr<Counter> counter,
                     std::string host_path)
      : inner_(std::move(inner)), counter_(std::move(counter)), host_path_(std::move(host_path)) {
    if (!host_path_.empty() && counter_->durability)
      object_ = counter_->durability->LiveObject(InodeAt(host_path_));
  }

  DosResult<size_t> Read(std::span<uint8_t> into) override {
    Action action = counter_->Enter("Read", DosName());
    if (action == Action::kFail) return counter_->fault.error;
    return inner_->Read(action == Action::kShort ? into.first(into.size() / 2) : into);
  }
  DosResult<size_t> Write(std::span<const uint8_t> bytes) override {
    Action action = counter_->Enter("Write", DosName());
    if (action == Action::kFail) return counter_->fault.error;
    if (action == Action::kNothing) {
      // A full disk gives no new room; bytes over the file's own need none.
      auto position = inner_->Position();
      auto size = inner_->Size();
      if (!position.ok() || !size.ok() || size.value <= position.value) return size_t{0};
      return inner_->Write(bytes.first(std::min<uint64_t>(bytes.size(), size.value - position.value)));
    }
    return inner_->Write(action == Action::kShort ? bytes.first(bytes.size() / 2) : bytes);
  }
  DosError Seek(uint64_t offset) override {
    return Through(*counter_, "Seek", DosName(), [&] { return inner_->Seek(offset); });
  }
  DosResult<uint64_t> Position() override {
    return Through(*counter_, "Position", DosName(), [&] { return inner_->Position(); });
  }
  DosResult<uint64_t> Size() override {
    return Through(*counter_, "Size", DosName(), [&] { return inner_->Size(); });
  }
  DosResult<NameState> LookAtName() override {
    return Through(*counter_, "LookAtName", DosName(), [&] { return inner_->LookAtName(); });
  }
  DosError Truncate() override {
    return Through(*counter_, "Truncate", DosName(), [&] { return inner_->Truncate(); });
  }
  DosError Sync() override {
    DosError synced = Through(*counter_, "Sync", DosName(), [&] { return inner_->Sync(); });
    if (synced == DosError::kNone && counter_->durability)
      counter_->durability->Synced(host_path_, object_);
    return synced;
  }
  DosError LockRange(uint64_t offset, uint64_t length) override {
    return Through(*counter_, "LockRange", DosName(),
                   [&] { return inner_->LockRange(offset, length); });
  }
  DosError UnlockRange(uint64_t offset, uint64_t length) override {
    return Through(*counter_, "UnlockRange", DosName(),
                   [&] { return inner_->UnlockRange(offset, length); });
  }
  DosError ProbeLock(uint64_t offset, uint64_t length) override {
    return Through(*counter_, "ProbeLock", DosName(),
                   [&] { return inner_->ProbeLock(offset, length); });
  }
  DosError Close() override {
    // A host close that reports an error has still let the descriptor go,
    // so a failed close closes too.
    Action action = counter_->Enter("Close", DosName());
    DosError closed = inner_->Close();
    return action == Action::kFail ? counter_->fault.error : closed;
  }
  const std::string& DosName() const override { return inner_->DosName(); }

 private:
  std::unique_ptr<File> inner_;
  std::shared_ptr<Counter> counter_;
  std::string host_path_;
  std::optional<size_t> object_;
};

}  // namespace

std::vector<Fault> FaultsFor(std::string_view method) {
  auto errors = [](std::initializer_list<DosError> list) {
    std::vector<Fault> faults;
    for (DosError error : list) faults.push_back({0, FaultKind::kFail, error});
    return faults;
  };
  if (method == "Open" || method == "Create" || method == "CreateNew" || method == "CreateUnique")
    return errors({DosError::kTooManyOpenFiles, DosError::kAccessDenied, DosError::kGeneralFailure});
  if (method == "Read" || method == "Write") {
    std::vector<Fault> faults = errors({DosError::kGeneralFailure});
    faults.push_back({0, FaultKind::kShortTransfer, DosError::kNone});
    return faults;
  }
  if (method == "LockRange" || method == "ProbeLock") return errors({DosError::kLockViolation, DosError::kGeneralFailure});
  if (method == "Delete" || method == "Replace" || method == "RenameWithoutReplacing" ||
      method == "Truncate")
    return errors({DosError::kAccessDenied, DosError::kGeneralFailure});
  if (method == "FindFiles" || method == "GetAttributes")
    return errors({DosError::kAccessDenied, DosError::kGeneralFailure});
  return errors({DosError::kGeneralFailure});
}

FaultInjectingFileSystem::FaultInjectingFileSystem(platform::FileSystem& inner, Fault fault,
                                                   bool record_calls)
    : inner_(inner), counter_(std::make_shared<Counter>()) {
  counter_->fault = fault;
  counter_->record = record_calls;
  if (fault.kind == FaultKind::kPowerCut) counter_->durability = std::make_unique<Durability>(inner);
}

FaultInjectingFileSystem::~FaultInjectingFileSystem() = default;

uint64_t FaultInjectingFileSystem::calls() const { return counter_->calls; }

const std::vector<FileCall>& FaultInjectingFileSystem::recorded() const { return counter_->log; }

bool FaultInjectingFileSystem::fault_reached() const { return counter_->reached; }

DosResult<std::unique_ptr<File>> FaultInjectingFileSystem::Wrap(
    DosResult<std::unique_ptr<File>> opened, const std::string& host_path) {
  if (!opened.ok()) return opened.error;
  return std::unique_ptr<File>(
      std::make_unique<FaultInjectingFile>(std::move(opened.value), counter_, host_path));
}

std::string FaultInjectingFileSystem::Seen(std::string_view dos_name) {
  std::string path;
  if (counter_->durability) counter_->durability->See(dos_name, &path);
  return path;
}

DosResult<std::unique_ptr<File>> FaultInjectingFileSystem::Open(std::string_view dos_name,
                                                                platform::OpenAccess access) {
  const std::string path = Seen(dos_name);
  return Wrap(Through(*counter_, "Open", dos_name, [&] { return inner_.Open(dos_name, access); }),
              path);
}

DosResult<std::unique_ptr<File>> FaultInjectingFileSystem::Create(std::string_view dos_name) {
  const std::string path = Seen(dos_name);
  auto created = Through(*counter_, "Create", dos_name, [&] { return inner_.Create(dos_name); });
  if (created.ok() && counter_->durability) counter_->durability->Made(path);
  return Wrap(std::move(created), path);
}

DosResult<std::unique_ptr<File>> FaultInjectingFileSystem::CreateNew(std::string_view dos_name) {
  const std::string path = Seen(dos_name);
  auto created =
      Through(*counter_, "CreateNew", dos_name, [&] { return inner_.CreateNew(dos_name); });
  if (created.ok() && counter_->durability) counter_->durability->Made(path);
  return Wrap(std::move(created), path);
}

DosResult<std::unique_ptr<File>> FaultInjectingFileSystem::CreateUnique(
    std::string_view dos_directory, std::string* created_name) {
  auto created = Through(*counter_, "CreateUnique", dos_directory,
                         [&] { return inner_.CreateUnique(dos_directory, created_name); });
  std::string path;
  if (created.ok() && counter_->durability) {
    path = counter_->durability->HostOf(*created_name);
    counter_->durability->Made(path);
  }
  return Wrap(std::move(created), path);
}

DosError FaultInjectingFileSystem::Delete(std::string_view dos_name) {
  const std::string path = Seen(dos_name);
  return Through(*counter_, "Delete", dos_name, [&] {
    if (!counter_->durability) return inner_.Delete(dos_name);
    Durability::Standing standing = counter_->durability->Before(path);
    DosError deleted = inner_.Delete(dos_name);
    if (deleted == DosError::kNone) counter_->durability->Lost(std::move(standing));
    return deleted;
  });
}

DosError FaultInjectingFileSystem::Replace(std::string_view from, std::string_view to) {
  const std::string from_path = Seen(from);
  const std::string to_path = Seen(to);
  return Through(*counter_, "Replace", from, [&] {
    if (!counter_->durability) return inner_.Replace(from, to);
    std::optional<size_t> object = counter_->durability->LiveObject(InodeAt(from_path));
    Durability::Standing standing = counter_->durability->Before(to_path);
    DosError replaced = inner_.Replace(from, to);
    if (replaced == DosError::kNone) {
      counter_->durability->Lost(std::move(standing));
      // The replace syncs the new file's data before its rename.
      counter_->durability->Synced(to_path, object);
    }
    return replaced;
  });
}

DosError FaultInjectingFileSystem::SyncDirectory(std::string_view dos_name) {
  const std::string path = Seen(dos_name);
  return Through(*counter_, "SyncDirectory", dos_name, [&] {
    DosError synced = inner_.SyncDirectory(dos_name);
    if (synced == DosError::kNone && counter_->durability)
      counter_->durability->DirectorySynced(path);
    return synced;
  });
}

DosError FaultInjectingFileSystem::RenameWithoutReplacing(std::string_view from,
                                                          std::string_view to) {
  Seen(from);
  const std::string to_path = Seen(to);
  return Through(*counter_, "RenameWithoutReplacing", from, [&] {
    DosError renamed = inner_.RenameWithoutReplacing(from, to);
    // It makes the new name durable.
    if (renamed == DosError::kNone && counter_->durability)
      counter_->durability->DirectorySynced(to_path);
    return renamed;
  });
}

DosResult<uint8_t> FaultInjectingFileSystem::GetAttributes(std::string_view dos_name) {
  return Through(*counter_, "GetAttributes", dos_name,
                 [&] { return inner_.GetAttributes(dos_name); });
}

DosResult<std::vector<platform::FoundFile>> FaultInjectingFileSystem::FindFiles(
    std::string_view dos_pattern, uint8_t attribute_mask) {
  return Through(*counter_, "FindFiles", dos_pattern,
                 [&] { return inner_.FindFiles(dos_pattern, attribute_mask); });
}

DosResult<uint64_t> FaultInjectingFileSystem::FreeSpace(std::string_view dos_directory) {
  return Through(*counter_, "FreeSpace", dos_directory,
                 [&] { return inner_.FreeSpace(dos_directory); });
}

char FaultInjectingFileSystem::CurrentDrive() { return inner_.CurrentDrive(); }

DosResult<std::string> FaultInjectingFileSystem::CurrentDirectory(char drive) {
  return Through(*counter_, "CurrentDirectory", std::string(1, drive) + ":",
                 [&] { return inner_.CurrentDirectory(drive); });
}

DosResult<std::string> FaultInjectingFileSystem::HostPath(std::string_view dos_name) {
  return Through(*counter_, "HostPath", dos_name, [&] { return inner_.HostPath(dos_name); });
}

}  // namespace tk::testing
