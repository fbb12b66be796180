#include "support/fault_injecting_file_system.h"

#include <unistd.h>

#include <utility>

namespace tk::testing {

using platform::DosError;
using platform::DosResult;
using platform::File;
using platform::NameState;

namespace {

enum class Action { kPass, kFail, kShort };

}  // namespace

struct FaultInjectingFileSystem::Counter {
  Fault fault;
  bool record = false;
  uint64_t calls = 0;
  bool reached = false;
  std::vector<FileCall> log;

  Action Enter(std::string_view method, std::string_view name) {
    ++calls;
    if (record) log.push_back({std::string(method), std::string(name)});
    if (calls != fault.call) return Action::kPass;
    reached = true;
    switch (fault.kind) {
      case FaultKind::kCrash:
        ::_exit(kCrashExitCode);
      case FaultKind::kShortTransfer:
        return Action::kShort;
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
  FaultInjectingFile(std::unique_ptr<File> inner, std::shared_ptr<Counter> counter)
      : inner_(std::move(inner)), counter_(std::move(counter)) {}

  DosResult<size_t> Read(std::span<uint8_t> into) override {
    Action action = counter_->Enter("Read", DosName());
    if (action == Action::kFail) return counter_->fault.error;
    return inner_->Read(action == Action::kShort ? into.first(into.size() / 2) : into);
  }
  DosResult<size_t> Write(std::span<const uint8_t> bytes) override {
    Action action = counter_->Enter("Write", DosName());
    if (action == Action::kFail) return counter_->fault.error;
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
    return Through(*counter_, "Sync", DosName(), [&] { return inner_->Sync(); });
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
}

FaultInjectingFileSystem::~FaultInjectingFileSystem() = default;

uint64_t FaultInjectingFileSystem::calls() const { return counter_->calls; }

const std::vector<FileCall>& FaultInjectingFileSystem::recorded() const { return counter_->log; }

bool FaultInjectingFileSystem::fault_reached() const { return counter_->reached; }

DosResult<std::unique_ptr<File>> FaultInjectingFileSystem::Wrap(
    DosResult<std::unique_ptr<File>> opened) {
  if (!opened.ok()) return opened.error;
  return std::unique_ptr<File>(
      std::make_unique<FaultInjectingFile>(std::move(opened.value), counter_));
}

DosResult<std::unique_ptr<File>> FaultInjectingFileSystem::Open(std::string_view dos_name,
                                                                platform::OpenAccess access) {
  return Wrap(Through(*counter_, "Open", dos_name, [&] { return inner_.Open(dos_name, access); }));
}

DosResult<std::unique_ptr<File>> FaultInjectingFileSystem::Create(std::string_view dos_name) {
  return Wrap(Through(*counter_, "Create", dos_name, [&] { return inner_.Create(dos_name); }));
}

DosResult<std::unique_ptr<File>> FaultInjectingFileSystem::CreateNew(std::string_view dos_name) {
  return Wrap(Through(*counter_, "CreateNew", dos_name, [&] { return inner_.CreateNew(dos_name); }));
}

DosResult<std::unique_ptr<File>> FaultInjectingFileSystem::CreateUnique(
    std::string_view dos_directory, std::string* created_name) {
  return Wrap(Through(*counter_, "CreateUnique", dos_directory,
                      [&] { return inner_.CreateUnique(dos_directory, created_name); }));
}

DosError FaultInjectingFileSystem::Delete(std::string_view dos_name) {
  return Through(*counter_, "Delete", dos_name, [&] { return inner_.Delete(dos_name); });
}

DosError FaultInjectingFileSystem::Replace(std::string_view from, std::string_view to) {
  return Through(*counter_, "Replace", from, [&] { return inner_.Replace(from, to); });
}

DosError FaultInjectingFileSystem::SyncDirectory(std::string_view dos_name) {
  return Through(*counter_, "SyncDirectory", dos_name,
                 [&] { return inner_.SyncDirectory(dos_name); });
}

DosError FaultInjectingFileSystem::RenameWithoutReplacing(std::string_view from,
                                                          std::string_view to) {
  return Through(*counter_, "RenameWithoutReplacing", from,
                 [&] { return inner_.RenameWithoutReplacing(from, to); });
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
