#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tk {

/// A message template read as a DOS text file that a host editor may have
/// saved: a line ends at CR (one LF right after it is skipped) or at an LF
/// alone, so CR LF, LF and a mix of both give the same lines; a Ctrl-Z ends
/// the file; at most 255 characters of a line are kept, the rest of a
/// longer line is skipped.
class TemplateFile {
 public:
  /// Opens the template for reading, or gives the DOS error of the open.
  static platform::DosResult<std::unique_ptr<TemplateFile>> Open(platform::FileSystem& fs,
                                                                std::string_view dos_name);

  /// Reads the next line into `line`; false at the end of the file. A read
  /// error stops the program with the run-time error report.
  bool ReadLine(std::string& line);
  /// Closes the file; a failure stops the program.
  void Close();

 private:
  explicit TemplateFile(std::unique_ptr<platform::File> file) : file_(std::move(file)) {}
  bool Fill();

  std::unique_ptr<platform::File> file_;
  std::string buffer_;
  size_t next_ = 0;
  bool at_end_ = false;
};

}  // namespace tk
