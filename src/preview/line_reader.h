#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tk::preview {

/// The lines of a byte range of a file, split at CR LF, a lone CR or a lone
/// LF, read a block at a time so that a file of any length (a log a large
/// night appended to) is never held whole. A missing file has no lines.
class LineReader {
 public:
  static constexpr size_t kDefaultBlockSize = 64 * 1024;

  LineReader(platform::FileSystem& fs, std::string_view dos_name, uint64_t from, uint64_t to,
             size_t block_size = kDefaultBlockSize);

  /// The next line without its end; nullopt after the last. A range that
  /// ends in a line end has no empty line after it.
  std::optional<std::string> Next();

 private:
  bool Refill();

  std::unique_ptr<platform::File> file_;
  uint64_t at_, to_;
  size_t block_size_;
  std::string block_;
  size_t next_ = 0;
  bool skip_lf_ = false;  ///< the last line ended in a CR at the end of a block
};

}  // namespace tk::preview
