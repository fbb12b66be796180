#pragma once

#include <map>
#include <string>
#include <vector>

namespace tk::testing {

/// What a finished program left behind.
struct ProgramRun {
  int exit_code = -1;  ///< -1 when it did not end normally
  std::string out;
  std::string err;
};

/// Runs `program` with `arguments` in `working_directory`, with the test's
/// environment minus TALLYKEEPER_DRIVES and TALLYKEEPER_SCREEN, plus
/// `environment` (a value replaces one inherited). Standard input is empty.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& working_directory,
                      const std::map<std::string, std::string>& environment = {});

/// The tlkutil binary of the build ($TK_BINARY_DIR/src/tools/tlkutil/tlkutil).
std::string TlkutilPath();
/// The tallykeeper binary of the build; it may not exist yet.
std::string TallykeeperPath();

/// A fresh directory under /tmp, removed with everything in it at the end.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  /// `path()` + "/" + `name`.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// The bytes of a host file; empty when it cannot be read.
std::string ReadHostFile(const std::string& path);
/// Writes a host file (and its missing directories).
void WriteHostFile(const std::string& path, const std::string& bytes);
bool HostFileExists(const std::string& path);

}  // namespace tk::testing
