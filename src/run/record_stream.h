#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/file_system.h"

namespace tk {

/// The size of the buffers through which the user base and its parallel
/// files are read and written; the memory of a pass does not grow with the
/// number of users. 256 KiB because a synced file written in 64 KiB pieces
/// takes measurably longer to reach the disk (some 50 ms per GB) than in
/// 256 KiB ones, and larger pieces gain nothing more.
inline constexpr size_t kRecordBufferSize = 256 * 1024;

/// Reads fixed-size records from an open file through one buffer of
/// `kRecordBufferSize` bytes, so a large file costs few host reads.
class RecordReader {
 public:
  explicit RecordReader(platform::File& file) : file_(file), buffer_(kRecordBufferSize) {}

  /// Copies the next `into.size()` bytes of the file into `into`. Returns the
  /// number copied: fewer at the end of the file (0 once it is reached) or
  /// when a host read failed, which `failed()` then tells.
  size_t Read(std::span<uint8_t> into);
  bool failed() const { return failed_; }

 private:
  bool Refill();

  platform::File& file_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool failed_ = false;
};

/// Writes records to an open file through one buffer of `kRecordBufferSize`
/// bytes. A failed or short host write (a full disk, a file-size limit) makes
/// `Write` or `Flush` return false; the bytes are then not all on the disk.
class RecordWriter {
 public:
  explicit RecordWriter(platform::File& file) : file_(file) { buffer_.reserve(kRecordBufferSize); }

  /// Adds `bytes` to the file; false when a write to the disk came up short.
  bool Write(std::span<const uint8_t> bytes);
  /// Writes what the buffer holds; false when that write came up short.
  bool Flush();
  /// Once `Write` or `Flush` gave false: the host's error, or `kNone` when
  /// the write only came up short (a full disk, a file-size limit).
  platform::DosError error() const { return error_; }

 private:
  platform::File& file_;
  std::vector<uint8_t> buffer_;
  bool failed_ = false;
  platform::DosError error_ = platform::DosError::kNone;
};

}  // namespace tk
