#include "run/record_stream.h"

#include <algorithm>
#include <cstring>

namespace tk {

size_t RecordReader::Read(std::span<uint8_t> into) {
  size_t copied = 0;
  while (copied < into.size()) {
    // A record may straddle two refills: of 400-byte records, the 164th takes 336 bytes from the
    // first full buffer and 64 from the next.
    if (start_ == end_ && !Refill()) break;
    size_t chunk = std::min(into.size() - copied, end_ - start_);
    std::memcpy(into.data() + copied, buffer_.data() + start_, chunk);
    start_ += chunk;
    copied += chunk;
  }
  return copied;
}

bool RecordReader::Refill() {
  if (failed_) return false;
  auto read = file_.Read(buffer_);
  if (!read.ok()) {
    failed_ = true;
    return false;
  }
  start_ = 0;
  end_ = read.value;
  return end_ > 0;
}

bool RecordWriter::Write(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    if (buffer_.size() == kRecordBufferSize && !Flush()) return false;
    size_t chunk = std::min(bytes.size(), kRecordBufferSize - buffer_.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(chunk));
    bytes = bytes.subspan(chunk);
  }
  return !failed_;
}

bool RecordWriter::Flush() {
  if (failed_) return false;
  if (buffer_.empty()) return true;
  auto written = file_.Write(buffer_);
  failed_ = !written.ok() || written.value != buffer_.size();
  if (!written.ok()) error_ = written.error;
  buffer_.clear();
  return !failed_;
}

}  // namespace tk
