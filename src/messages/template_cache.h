#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tk {

/// A template file as the run found it the first time it looked.
struct LoadedTemplate {
  /// kNone when the file was read; kFileNotFound or kPathNotFound when it is
  /// not there; kAccessDenied when it is there but may not be read.
  platform::DosError error = platform::DosError::kNone;
  /// Its lines as TemplateFile reads them (at most 255 characters each).
  std::vector<std::string> lines;

  bool found() const { return error == platform::DosError::kNone; }
  bool missing() const {
    return platform::IsNotFound(error);
  }
};

/// The template files of one run, each read from the disk once: a night
/// with thousands of notices reads every template file a single time.
///
/// Only "not found" counts as missing. A template that is there but
/// refused (access denied) is kept as refused, so the run can go on and say
/// so for each notice it costs. Any other failure to open it (no file
/// descriptor left, an I/O error, a sharing violation) says nothing about
/// the template and would cost every notice of the night: it stops the
/// program with the run-time error ("Runtime error 4 at opening
/// C:\RA\TXT\HELLO.1."), as does a failure to read or close it.
class TemplateCache {
 public:
  explicit TemplateCache(platform::FileSystem& fs) : fs_(fs) {}

  /// The template `dos_name`, read when the run first asks for it. The
  /// reference stays valid for the life of the cache.
  const LoadedTemplate& Template(std::string_view dos_name);

 private:
  platform::FileSystem& fs_;
  std::map<std::string, LoadedTemplate, std::less<>> templates_;
};

}  // namespace tk
