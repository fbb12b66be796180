#include "preview/line_reader.h"

#include <algorithm>

namespace tk::preview {

LineReader::LineReader(platform::FileSystem& fs, std::string_view dos_name, uint64_t from,
                       uint64_t to, size_t block_size)
    : at_(from), to_(to), block_size_(std::max<size_t>(block_size, 1)) {
  auto opened = fs.Open(dos_name, platform::OpenAccess::kRead);
  if (opened.ok() && opened.value->Seek(from) == platform::DosError::kNone)
    file_ = std::move(opened.value);
}

std::optional<std::string> LineReader::Next() {
  std::string line;
  bool any = false;
  for (;;) {
    if (next_ == block_.size() && !Refill()) {
      if (any) return line;
      return std::nullopt;
    }
    any = true;
    const size_t end = block_.find_first_of("\r\n", next_);
    if (end == std::string::npos) {
      line.append(block_, next_, std::string::npos);
      next_ = block_.size();
      continue;
    }
    line.append(block_, next_, end - next_);
    next_ = end + 1;
    if (block_[end] == '\r') {
      if (next_ < block_.size()) {
        if (block_[next_] == '\n') ++next_;
      } else {
        skip_lf_ = true;
      }
    }
    return line;
  }
}

// Reads the next block; false at the end of the range or of the file.
bool LineReader::Refill() {
  while (file_ && at_ < to_) {
    block_.assign(static_cast<size_t>(std::min<uint64_t>(block_size_, to_ - at_)), '\0');
    auto got = file_->Read({reinterpret_cast<uint8_t*>(block_.data()), block_.size()});
    block_.resize(got.ok() ? got.value : 0);
    at_ += block_.size();
    next_ = 0;
    if (block_.empty()) break;
    // The LF of a CR LF that the block boundary split.
    if (skip_lf_ && block_.front() == '\n') next_ = 1;
    skip_lf_ = false;
    if (next_ < block_.size()) return true;
  }
  block_.clear();
  next_ = 0;
  return false;
}

}  // namespace tk::preview
