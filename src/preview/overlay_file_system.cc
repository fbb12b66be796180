#include "preview/overlay_file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/dos_name_resolver.h"
#include "platform/dos_pattern.h"
#include "platform/dos_text.h"

namespace tk::preview {

using namespace platform;

// Pages of written bytes. A page holds `filled` defined bytes from its
// start; the rest of it reads as 0, so a file written from start to end
// costs no filling. The first pages live in memory, later ones in slots of
// the scratch file; freed slots of either kind are used again.
class OverlayPages {
 public:
  static constexpr size_t kSize = OverlayFileSystem::kPageSize;

  struct Page {
    bool in_memory = true;
    uint32_t slot = 0;
    uint32_t filled = 0;
  };

  OverlayPages(OverlayFileSystem::ScratchMaker make_scratch, size_t memory_pages)
      : make_scratch_(std::move(make_scratch)), memory_limit_(memory_pages) {}

  DosResult<Page> Allocate() {
    Page page;
    if (!free_memory_.empty()) {
      page.slot = free_memory_.back();
      free_memory_.pop_back();
    } else if (memory_.size() < memory_limit_) {
      page.slot = static_cast<uint32_t>(memory_.size());
      memory_.push_back(std::make_unique<uint8_t[]>(kSize));
    } else {
      if (!scratch_) {
        auto made = make_scratch_();
        if (!made.ok()) return made.error;
        scratch_ = std::move(made.value);
      }
      page.in_memory = false;
      if (!free_scratch_.empty()) {
        page.slot = free_scratch_.back();
        free_scratch_.pop_back();
      } else {
        page.slot = scratch_slots_++;
      }
    }
    ++pages_in_use_[page.in_memory ? 0 : 1];
    return page;
  }

  void Free(const Page& page) {
    (page.in_memory ? free_memory_ : free_scratch_).push_back(page.slot);
    --pages_in_use_[page.in_memory ? 0 : 1];
  }

  DosError Write(const Page& page, size_t at, std::span<const uint8_t> bytes) {
    if (page.in_memory) {
      std::memcpy(memory_[page.slot].get() + at, bytes.data(), bytes.size());
      return DosError::kNone;
    }
    return scratch_->WriteAt(uint64_t{page.slot} * kSize + at, bytes);
  }

  DosError Read(const Page& page, size_t at, std::span<uint8_t> into) {
    if (page.in_memory) {
      std::memcpy(into.data(), memory_[page.slot].get() + at, into.size());
      return DosError::kNone;
    }
    return scratch_->ReadAt(uint64_t{page.slot} * kSize + at, into);
  }

  uint64_t memory_bytes() const { return uint64_t{pages_in_use_[0]} * kSize; }
  uint64_t scratch_bytes() const { return uint64_t{pages_in_use_[1]} * kSize; }

 private:
  OverlayFileSystem::ScratchMaker make_scratch_;
  size_t memory_limit_;
  std::vector<std::unique_ptr<uint8_t[]>> memory_;
  std::vector<uint32_t> free_memory_;
  std::unique_ptr<ScratchFile> scratch_;
  uint32_t scratch_slots_ = 0;
  std::vector<uint32_t> free_scratch_;
  size_t pages_in_use_[2] = {0, 0};
};

// The bytes of one file as the run sees them: its pages over the disk's
// file (`base`), whose first `base_size` bytes show where no page is. The
// base handle also answers the lock probes of the name.
struct OverlayContent {
  OverlayContent(OverlayPages& pages_in) : pages(pages_in) {}
  ~OverlayContent() {
    for (const auto& [index, page] : pages_of_file) pages.Free(page);
  }

  DosError Read(uint64_t offset, std::span<uint8_t> into) {
    size_t done = 0;
    while (done < into.size()) {
      const uint64_t at = offset + done;
      const uint64_t index = at / OverlayPages::kSize;
      const size_t in_page = static_cast<size_t>(at % OverlayPages::kSize);
      const size_t count = std::min(into.size() - done, OverlayPages::kSize - in_page);
      std::span<uint8_t> part = into.subspan(done, count);
      std::fill(part.begin(), part.end(), uint8_t{0});
      if (auto found = pages_of_file.find(index); found != pages_of_file.end()) {
        const size_t defined = found->second.filled > in_page ? found->second.filled - in_page : 0;
        if (defined > 0) {
          if (DosError error = pages.Read(found->second, in_page, part.first(std::min(defined, count)));
              error != DosError::kNone)
            return error;
        }
      } else if (at < base_size) {
        const size_t from_base = static_cast<size_t>(std::min<uint64_t>(count, base_size - at));
        if (DosError error = ReadBase(at, part.first(from_base)); error != DosError::kNone)
          return error;
      }
      done += count;
    }
    return DosError::kNone;
  }

  DosError Write(uint64_t offset, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const uint64_t at = offset + done;
      const uint64_t index = at / OverlayPages::kSize;
      const size_t in_page = static_cast<size_t>(at % OverlayPages::kSize);
      const size_t count = std::min(bytes.size() - done, OverlayPages::kSize - in_page);
      auto page = PageFor(index);
      if (!page.ok()) return page.error;
      OverlayPages::Page& target = *page.value;
      // Bytes between what the page holds and where this write starts
      // are zeros, as in a file extended by seeking past its end.
      if (target.filled < in_page) {
        std::vector<uint8_t> zeros(in_page - target.filled, 0);
        if (DosError error = pages.Write(target, target.filled, zeros); error != DosError::kNone)
          return error;
      }
      if (DosError error = pages.Write(target, in_page, bytes.subspan(done, count));
          error != DosError::kNone)
        return error;
      target.filled = static_cast<uint32_t>(std::max<size_t>(target.filled, in_page + count));
      done += count;
    }
    size = std::max(size, offset + bytes.size());
    changed = true;
    return DosError::kNone;
  }

  void Truncate(uint64_t length) {
    for (auto it = pages_of_file.begin(); it != pages_of_file.end();) {
      const uint64_t start = it->first * OverlayPages::kSize;
      if (start >= length) {
        pages.Free(it->second);
        it = pages_of_file.erase(it);
        continue;
      }
      if (start + it->second.filled > length)
        it->second.filled = static_cast<uint32_t>(length - start);
      ++it;
    }
    base_size = std::min(base_size, length);
    size = length;
    changed = true;
  }

  std::unique_ptr<File> base;
  uint64_t base_size = 0;
  uint64_t size = 0;
  bool changed = false;
  OverlayPages& pages;
  std::map<uint64_t, OverlayPages::Page> pages_of_file;

 private:
  DosError ReadBase(uint64_t at, std::span<uint8_t> into) {
    if (DosError error = base->Seek(at); error != DosError::kNone) return error;
    auto got = base->Read(into);
    if (!got.ok()) return got.error;
    return DosError::kNone;  // a file cut short below reads as zeros past its end
  }

  // The page at `index`, made on first use with the disk's bytes it covers.
  DosResult<OverlayPages::Page*> PageFor(uint64_t index) {
    if (auto found = pages_of_file.find(index); found != pages_of_file.end())
      return &found->second;
    auto page = pages.Allocate();
    if (!page.ok()) return page.error;
    const uint64_t start = index * OverlayPages::kSize;
    if (start < base_size) {
      std::vector<uint8_t> bytes(
          static_cast<size_t>(std::min<uint64_t>(OverlayPages::kSize, base_size - start)));
      DosError error = ReadBase(start, bytes);
      if (error == DosError::kNone) error = pages.Write(page.value, 0, bytes);
      if (error != DosError::kNone) {
        pages.Free(page.value);
        return error;
      }
      page.value.filled = static_cast<uint32_t>(bytes.size());
    }
    return &pages_of_file.emplace(index, page.value).first->second;
  }
};

// One name as the run sees it. No content: the disk's file was deleted.
struct OverlayFileSystem::Node {
  std::shared_ptr<OverlayContent> content;
  std::string dos_name;
  std::string parent;
  std::string stored_name;  ///< the last part as a listing shows it
  uint8_t attributes = kAttrArchive;
  bool on_disk = false;     ///< the disk held a file of this name before the run
  bool moved = false;       ///< created, replaced or deleted in the run
};

namespace {

class OverlayFile : public File {
 public:
  OverlayFile(OverlayFileSystem& fs, std::shared_ptr<OverlayContent> content,
              std::string dos_name, bool writable)
      : fs_(fs), content_(std::move(content)), dos_name_(std::move(dos_name)),
        writable_(writable) {}

  DosResult<size_t> Read(std::span<uint8_t> into) override {
    if (!content_) return DosError::kInvalidHandle;
    const uint64_t available = position_ < content_->size ? content_->size - position_ : 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(available, into.size()));
    if (DosError error = content_->Read(position_, into.first(count)); error != DosError::kNone)
      return error;
    position_ += count;
    return count;
  }

  DosResult<size_t> Write(std::span<const uint8_t> bytes) override {
    if (!content_) return DosError::kInvalidHandle;
    if (!writable_) return DosError::kAccessDenied;
    // Past the host's file-size limit the disk's write would come up short.
    if (std::optional<uint64_t> largest = fs_.LargestFileSize())
      bytes = bytes.first(static_cast<size_t>(
          std::min<uint64_t>(bytes.size(), position_ < *largest ? *largest - position_ : 0)));
    if (DosError error = content_->Write(position_, bytes); error != DosError::kNone) return error;
    position_ += bytes.size();
    return bytes.size();
  }

  DosError Seek(uint64_t offset) override {
    if (!content_) return DosError::kInvalidHandle;
    position_ = offset;
    return DosError::kNone;
  }
  DosResult<uint64_t> Position() override {
    if (!content_) return DosError::kInvalidHandle;
    return position_;
  }
  DosResult<uint64_t> Size() override {
    if (!content_) return DosError::kInvalidHandle;
    return content_->size;
  }
  DosError Truncate() override {
    if (!content_) return DosError::kInvalidHandle;
    if (!writable_) return DosError::kAccessDenied;
    content_->Truncate(position_);
    return DosError::kNone;
  }
  DosError Sync() override { return content_ ? DosError::kNone : DosError::kInvalidHandle; }

  DosError LockRange(uint64_t offset, uint64_t length) override {
    DosError answer = ProbeLock(offset, length);
    if (answer == DosError::kLockViolation) fs_.NoteLockRefusal(dos_name_, offset, length);
    return answer;
  }
  DosError UnlockRange(uint64_t, uint64_t) override {
    return content_ ? DosError::kNone : DosError::kInvalidHandle;
  }
  DosError ProbeLock(uint64_t offset, uint64_t length) override {
    if (!content_) return DosError::kInvalidHandle;
    // A file that exists only here has no other holder.
    if (!content_->base) return DosError::kNone;
    return content_->base->ProbeLock(offset, length);
  }

  DosResult<NameState> LookAtName() override {
    if (!content_) return DosError::kInvalidHandle;
    return fs_.NameStateOf(dos_name_, content_.get());
  }

  DosError Close() override {
    if (!content_) return DosError::kInvalidHandle;
    content_.reset();
    return DosError::kNone;
  }
  const std::string& DosName() const override { return dos_name_; }

 private:
  OverlayFileSystem& fs_;
  std::shared_ptr<OverlayContent> content_;
  std::string dos_name_;
  bool writable_;
  uint64_t position_ = 0;
};

constexpr uint8_t kSpecialAttributes = kAttrHidden | kAttrSystem | kAttrDirectory;

std::string ParentOf(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  return slash == std::string::npos ? std::string() : host_path.substr(0, slash);
}

std::string LeafOf(std::string_view host_path) {
  size_t slash = host_path.rfind('/');
  return std::string(slash == std::string::npos ? host_path : host_path.substr(slash + 1));
}

// "\", "C:" or "C:\": a directory that is there whenever its drive is.
bool IsRootDirectory(std::string_view directory) {
  if (directory.size() >= 2 && directory[1] == ':') directory.remove_prefix(2);
  return directory.empty() || (directory.size() == 1 && IsPathSeparator(directory[0]));
}

std::string KeyOf(const std::string& parent, std::string_view leaf) {
  return parent + "/" + UpperCaseAscii(DosComparableName(leaf));
}

}  // namespace

OverlayFileSystem::OverlayFileSystem(FileSystem& below, ScratchMaker make_scratch,
                                     size_t memory_pages)
    : below_(below), pages_(std::make_unique<OverlayPages>(std::move(make_scratch), memory_pages)) {
  largest_file_ = below_.LargestFileSize();
}

OverlayFileSystem::~OverlayFileSystem() {
  // Contents go before the pages they give back.
  nodes_.clear();
}

DosResult<OverlayFileSystem::Name> OverlayFileSystem::Resolve(std::string_view dos_name) {
  if (auto known = resolved_.find(dos_name); known != resolved_.end()) return known->second;
  DosResult<Name> result;
  if (auto host = below_.HostPath(dos_name); !host.ok()) {
    result = host.error;
  } else {
    Name name;
    name.host_path = host.value;
    name.null_device = host.value == "/dev/null";
    name.parent = ParentOf(host.value);
    name.leaf = LeafOf(host.value);
    name.key = KeyOf(name.parent, name.leaf);
    result = std::move(name);
  }
  return resolved_.emplace(std::string(dos_name), std::move(result)).first->second;
}

DosResult<uint8_t> OverlayFileSystem::BelowAttributes(std::string_view dos_name,
                                                      const std::string& host_path) {
  if (auto known = below_attributes_.find(host_path); known != below_attributes_.end())
    return known->second;
  return below_attributes_.emplace(host_path, below_.GetAttributes(dos_name)).first->second;
}

DosResult<uint8_t> OverlayFileSystem::BelowAttributes(std::string_view dos_name) {
  auto name = Resolve(dos_name);
  if (!name.ok()) return below_.GetAttributes(dos_name);
  return BelowAttributes(dos_name, name.value.host_path);
}

OverlayFileSystem::Node* OverlayFileSystem::Find(const Name& name, std::string_view dos_name,
                                                 DosError* error) {
  if (auto found = nodes_.find(name.key); found != nodes_.end()) {
    if (found->second->content) return found->second.get();
    *error = DosError::kFileNotFound;
    return nullptr;
  }
  auto attributes = BelowAttributes(dos_name, name.host_path);
  if (!attributes.ok()) {
    *error = attributes.error;
    return nullptr;
  }
  if ((attributes.value & kAttrDirectory) != 0) {
    *error = DosError::kAccessDenied;
    return nullptr;
  }
  auto base = below_.Open(dos_name, OpenAccess::kRead);
  if (!base.ok()) {
    *error = base.error;
    return nullptr;
  }
  auto size = base.value->Size();
  if (!size.ok()) {
    *error = size.error;
    return nullptr;
  }
  auto node = std::make_unique<Node>();
  node->content = std::make_shared<OverlayContent>(*pages_);
  node->content->base = std::move(base.value);
  node->content->base_size = size.value;
  node->content->size = size.value;
  node->dos_name = std::string(dos_name);
  node->parent = name.parent;
  node->stored_name = name.leaf;
  node->attributes = attributes.value;
  node->on_disk = true;
  return (nodes_[name.key] = std::move(node)).get();
}

DosResult<NameState> OverlayFileSystem::NameStateOf(std::string_view dos_name,
                                                   const OverlayContent* content) {
  // The disk's files are taken in when first opened and their changes kept
  // here, so only the run itself can have put another file under the name.
  auto name = Resolve(dos_name);
  if (!name.ok()) return name.error;
  auto found = nodes_.find(name.value.key);
  if (found == nodes_.end() || found->second->content.get() != content) return NameState{};
  return NameState{true, content->size};
}

std::unique_ptr<File> OverlayFileSystem::OpenNode(Node& node, std::string_view dos_name,
                                                  bool writable) {
  return std::make_unique<OverlayFile>(*this, node.content, std::string(dos_name), writable);
}

DosResult<std::unique_ptr<File>> OverlayFileSystem::Open(std::string_view dos_name,
                                                         OpenAccess access) {
  auto name = Resolve(dos_name);
  if (!name.ok()) return name.error;
  if (name.value.null_device) return below_.Open(dos_name, access);
  const bool writable = access != OpenAccess::kRead;
  const bool known = nodes_.contains(name.value.key);
  DosError error = DosError::kNone;
  Node* node = Find(name.value, dos_name, &error);
  if (node == nullptr) return error;
  if (writable && (node->attributes & kAttrReadOnly) != 0) return DosError::kAccessDenied;
  if (writable && !known) {
    // The host's own permissions decide whether the run could write it;
    // opening without writing changes nothing on the disk.
    auto check = below_.Open(dos_name, access);
    if (!check.ok()) return check.error;
  }
  return OpenNode(*node, dos_name, writable);
}

DosResult<std::unique_ptr<File>> OverlayFileSystem::MakeNew(const Name& name,
                                                            std::string_view dos_name,
                                                            bool on_disk) {
  auto node = std::make_unique<Node>();
  node->content = std::make_shared<OverlayContent>(*pages_);
  node->content->changed = true;
  node->dos_name = std::string(dos_name);
  node->parent = name.parent;
  // The disk below spells a new name as it would create it (in the case of
  // new names), so a listing shows the name the run would have made.
  node->stored_name = name.leaf;
  node->on_disk = on_disk;
  node->moved = true;
  Node& made = *(nodes_[name.key] = std::move(node));
  return OpenNode(made, dos_name, true);
}

DosResult<std::unique_ptr<File>> OverlayFileSystem::Create(std::string_view dos_name) {
  auto name = Resolve(dos_name);
  if (!name.ok()) return name.error;
  if (name.value.null_device) return below_.Create(dos_name);
  if (auto found = nodes_.find(name.value.key); found != nodes_.end()) {
    Node& node = *found->second;
    if (!node.content) {
      auto file = MakeNew(name.value, dos_name, node.on_disk);
      return file;
    }
    if ((node.attributes & kAttrReadOnly) != 0) return DosError::kAccessDenied;
    node.content->Truncate(0);
    node.moved = true;
    return OpenNode(node, dos_name, true);
  }
  auto attributes = BelowAttributes(dos_name, name.value.host_path);
  if (attributes.ok()) {
    if ((attributes.value & (kAttrDirectory | kAttrReadOnly)) != 0) return DosError::kAccessDenied;
    auto check = below_.Open(dos_name, OpenAccess::kReadWrite);
    if (!check.ok()) return check.error;
    DosError error = DosError::kNone;
    Node* node = Find(name.value, dos_name, &error);
    if (node == nullptr) return error;
    node->content->Truncate(0);
    node->moved = true;
    return OpenNode(*node, dos_name, true);
  }
  if (attributes.error != DosError::kFileNotFound) return attributes.error;
  // A new name needs its directory, as it would on the disk.
  SplitName split = SplitLastComponent(dos_name);
  if (!split.directory.empty() && !IsRootDirectory(split.directory)) {
    auto directory = BelowAttributes(split.directory);
    if (!directory.ok() || (directory.value & kAttrDirectory) == 0) return DosError::kPathNotFound;
  }
  // The disk would refuse the name in a directory this run may not write.
  if (DosError refused = below_.MayCreate(dos_name); refused != DosError::kNone) return refused;
  return MakeNew(name.value, dos_name, false);
}

DosError OverlayFileSystem::MayCreate(std::string_view dos_name) {
  auto name = Resolve(dos_name);
  if (!name.ok()) return name.error;
  if (nodes_.contains(name.value.key)) return DosError::kNone;
  return below_.MayCreate(dos_name);
}

DosError OverlayFileSystem::MayCreateNew(std::string_view dos_name) {
  auto name = Resolve(dos_name);
  if (!name.ok()) return name.error;
  if (nodes_.contains(name.value.key)) return DosError::kNone;
  return below_.MayCreateNew(dos_name);
}

DosResult<std::unique_ptr<File>> OverlayFileSystem::CreateNew(std::string_view dos_name) {
  auto attributes = GetAttributes(dos_name);
  if (attributes.ok()) return DosError::kFileExists;
  if (attributes.error != DosError::kFileNotFound) return attributes.error;
  // A link on the disk that leads to no file is not found, yet the disk's
  // exclusive create refuses its name.
  if (DosError taken = MayCreateNew(dos_name); taken != DosError::kNone) return taken;
  return Create(dos_name);
}

DosResult<std::unique_ptr<File>> OverlayFileSystem::CreateUnique(std::string_view dos_directory,
                                                                 std::string* created_name) {
  std::string prefix(dos_directory);
  if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/' && prefix.back() != ':')
    prefix += '\\';
  for (int attempt = 0; attempt < 4096; ++attempt) {
    unique_seed_ = unique_seed_ * 1664525u + 1013904223u;
    char name[9];
    std::snprintf(name, sizeof name, "%08X", static_cast<unsigned>(unique_seed_));
    std::string dos_name = prefix + name;
    auto created = CreateNew(dos_name);
    if (!created.ok() && created.error == DosError::kFileExists) continue;
    if (created.ok() && created_name != nullptr) *created_name = dos_name;
    return created;
  }
  return DosError::kFileExists;
}

DosError OverlayFileSystem::Delete(std::string_view dos_name) {
  auto name = Resolve(dos_name);
  if (!name.ok()) return name.error;
  if (name.value.null_device) return DosError::kAccessDenied;
  DosError error = DosError::kNone;
  Node* node = Find(name.value, dos_name, &error);
  if (node == nullptr) return error;
  if ((node->attributes & kAttrReadOnly) != 0) return DosError::kAccessDenied;
  if (!node->on_disk) {
    nodes_.erase(name.value.key);
    return DosError::kNone;
  }
  node->content.reset();
  node->moved = true;
  return DosError::kNone;
}

DosError OverlayFileSystem::SyncDirectory(std::string_view dos_name) {
  auto resolved = Resolve(dos_name);
  return resolved.ok() ? DosError::kNone : resolved.error;
}

DosError OverlayFileSystem::Replace(std::string_view from, std::string_view to) {
  auto source = Resolve(from);
  if (!source.ok()) return source.error;
  auto target = Resolve(to);
  if (!target.ok()) return target.error;
  if (source.value.null_device || target.value.null_device) return DosError::kAccessDenied;
  DosError error = DosError::kNone;
  Node* moving = Find(source.value, from, &error);
  if (moving == nullptr) return error;
  if (source.value.key == target.value.key) return DosError::kNone;

  std::string stored_name = target.value.leaf;
  bool target_on_disk = false;
  if (auto found = nodes_.find(target.value.key); found != nodes_.end()) {
    Node& old = *found->second;
    if (old.content && (old.attributes & kAttrReadOnly) != 0) return DosError::kAccessDenied;
    stored_name = old.stored_name;
    target_on_disk = old.on_disk;
  } else {
    auto attributes = BelowAttributes(to, target.value.host_path);
    if (attributes.ok()) {
      if ((attributes.value & (kAttrDirectory | kAttrReadOnly)) != 0) return DosError::kAccessDenied;
      stored_name = target.value.leaf;
      target_on_disk = true;
    } else if (attributes.error != DosError::kFileNotFound) {
      return attributes.error;
    }
  }

  auto node = std::make_unique<Node>();
  node->content = moving->content;
  node->content->changed = true;
  node->dos_name = std::string(to);
  node->parent = target.value.parent;
  node->stored_name = stored_name;
  node->attributes = moving->attributes;
  node->on_disk = target_on_disk;
  node->moved = true;
  if (moving->on_disk) {
    moving->content.reset();
    moving->moved = true;
  } else {
    nodes_.erase(source.value.key);
  }
  nodes_[target.value.key] = std::move(node);
  return DosError::kNone;
}

DosError OverlayFileSystem::RenameWithoutReplacing(std::string_view from, std::string_view to) {
  // The run alone sees this view, so looking first and then moving is as
  // good as the host's single step.
  auto taken = GetAttributes(to);
  if (taken.ok()) return DosError::kFileExists;
  if (taken.error != DosError::kFileNotFound) return taken.error;
  return Replace(from, to);
}

DosResult<uint8_t> OverlayFileSystem::GetAttributes(std::string_view dos_name) {
  auto name = Resolve(dos_name);
  if (!name.ok()) return name.error;
  if (auto found = nodes_.find(name.value.key); found != nodes_.end()) {
    if (!found->second->content) return DosError::kFileNotFound;
    return found->second->attributes;
  }
  return BelowAttributes(dos_name, name.value.host_path);
}

DosResult<std::vector<FoundFile>> OverlayFileSystem::FindFiles(std::string_view dos_pattern,
                                                               uint8_t attribute_mask) {
  std::string listing_key = std::string(dos_pattern) + '\0' + std::to_string(attribute_mask);
  auto known = below_listings_.find(listing_key);
  if (known == below_listings_.end())
    known = below_listings_.emplace(listing_key, below_.FindFiles(dos_pattern, attribute_mask)).first;
  DosResult<std::vector<FoundFile>> listed = known->second;
  if (!listed.ok()) return listed;
  // The directory is resolved through a plain name in it: a pattern is no
  // name the file system below resolves.
  const SplitName split = SplitLastComponent(dos_pattern);
  auto probe = Resolve(split.directory + "X");
  if (!probe.ok()) return listed;
  const std::string& parent = probe.value.parent;
  const std::string& leaf_pattern = split.last;
  std::vector<FoundFile> found;
  std::set<std::string> seen;
  for (FoundFile& entry : listed.value) {
    const std::string key = KeyOf(parent, entry.name);
    auto kept = nodes_.find(key);
    if (kept == nodes_.end() || (entry.attributes & kAttrDirectory) != 0) {
      found.push_back(std::move(entry));
      continue;
    }
    seen.insert(key);
    if (!kept->second->content) continue;
    found.push_back({kept->second->stored_name, kept->second->attributes, kept->second->content->size});
  }
  for (const auto& [key, node] : nodes_) {
    if (!node->content || node->parent != parent) continue;
    if (seen.contains(key)) continue;
    if ((node->attributes & kSpecialAttributes & ~attribute_mask) != 0) continue;
    if (!DosPatternMatches(leaf_pattern, node->stored_name)) continue;
    found.push_back({node->stored_name, node->attributes, node->content->size});
  }
  std::sort(found.begin(), found.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return found;
}

DosResult<uint64_t> OverlayFileSystem::FreeSpace(std::string_view dos_directory) {
  return below_.FreeSpace(dos_directory);
}

DosResult<std::string> OverlayFileSystem::HostPath(std::string_view dos_name) {
  auto name = Resolve(dos_name);
  if (!name.ok()) return name.error;
  // A name made here is shown under the name it would get on the disk.
  if (auto found = nodes_.find(name.value.key); found != nodes_.end() && found->second->content)
    return name.value.parent + "/" + found->second->stored_name;
  return name.value.host_path;
}

HostView OverlayFileSystem::ExplainOnHost(std::string_view dos_name, DosError error) {
  auto name = Resolve(dos_name);
  // A file only read so far is still the disk's, mode and owner too: the
  // disk explains it as it would in a real run.
  if (name.ok()) {
    auto found = nodes_.find(name.value.key);
    if (found != nodes_.end() && !(found->second->on_disk && !found->second->moved))
      return FileSystem::ExplainOnHost(dos_name, error);
  }
  return below_.ExplainOnHost(dos_name, error);
}

void OverlayFileSystem::NoteLockRefusal(const std::string& dos_name, uint64_t offset,
                                        uint64_t length) {
  for (const LockRefusal& refusal : lock_refusals_)
    if (refusal.dos_name == dos_name && refusal.offset == offset && refusal.length == length)
      return;
  lock_refusals_.push_back({dos_name, offset, length});
}

std::vector<OverlayFileSystem::Change> OverlayFileSystem::Changes() const {
  std::vector<Change> changes;
  for (const auto& [key, node] : nodes_) {
    const bool changed = node->moved || (node->content && node->content->changed);
    if (!changed) continue;
    if (!node->content && !node->on_disk) continue;
    Change change;
    change.host_path = node->parent + "/" + node->stored_name;
    change.dos_name = node->dos_name;
    change.kind = !node->content ? ChangeKind::kDeleted
                  : node->on_disk ? ChangeKind::kChanged
                                  : ChangeKind::kCreated;
    change.size = node->content ? node->content->size : 0;
    changes.push_back(std::move(change));
  }
  return changes;
}

std::optional<uint64_t> OverlayFileSystem::SizeAtHostPath(std::string_view host_path) {
  const std::string path(host_path);
  auto found = nodes_.find(KeyOf(ParentOf(path), LeafOf(path)));
  if (found != nodes_.end()) {
    if (!found->second->content) return std::nullopt;
    return found->second->content->size;
  }
  return std::nullopt;
}

uint64_t OverlayFileSystem::memory_bytes() const { return pages_->memory_bytes(); }
uint64_t OverlayFileSystem::scratch_bytes() const { return pages_->scratch_bytes(); }

}  // namespace tk::preview
