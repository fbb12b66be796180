#include "messages/template_file.h"

#include <array>

#include "platform/dos_text.h"
#include "platform/process_exit.h"

namespace tk {

namespace {
constexpr char kCtrlZ = 0x1A;
constexpr size_t kReadBlock = 4096;
}  // namespace

platform::DosResult<std::unique_ptr<TemplateFile>> TemplateFile::Open(
    platform::FileSystem& fs, std::string_view dos_name) {
  auto opened = fs.Open(dos_name, platform::OpenAccess::kRead);
  if (!opened.ok()) return opened.error;
  return std::unique_ptr<TemplateFile>(new TemplateFile(std::move(opened.value)));
}

bool TemplateFile::Fill() {
  if (at_end_) return false;
  std::array<uint8_t, kReadBlock> block;
  auto read = file_->Read(block);
  if (!read.ok())
    platform::RunTimeError(platform::kRuntimeReadError,
                           platform::ErrorPlace("reading", file_->DosName()));
  if (read.value == 0) {
    at_end_ = true;
    return false;
  }
  buffer_.erase(0, next_);
  next_ = 0;
  buffer_.append(reinterpret_cast<const char*>(block.data()), read.value);
  // A read comes up short only at the end of the file, so there is no need
  // to ask again.
  if (read.value < block.size()) at_end_ = true;
  // True promises at least one unread byte at next_, which ReadLine relies on when it indexes the
  // buffer.
  return true;
}

bool TemplateFile::ReadLine(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (next_ == buffer_.size() && !Fill()) return any;
    char c = buffer_[next_];
    if (c == kCtrlZ) {
      at_end_ = true;
      buffer_.clear();
      next_ = 0;
      return any;
    }
    ++next_;
    any = true;
    // Editors on the host (nano, vim) end a line with LF alone; such a
    // line ends there as a DOS line ends at its CR LF.
    if (c == '\n') return true;
    if (c == '\r') {
      if (next_ == buffer_.size()) Fill();
      if (next_ < buffer_.size() && buffer_[next_] == '\n') ++next_;
      return true;
    }
    if (line.size() < platform::kMaxText) line += c;
  }
}

void TemplateFile::Close() {
  platform::DosError error = file_->Close();
  if (error != platform::DosError::kNone)
    platform::RunTimeError(platform::DosErrorNumber(error),
                           platform::ErrorPlace("closing", file_->DosName()));
}

}  // namespace tk
