#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "platform/file_system.h"

namespace tk::platform {

/// Starts children on the host with posix_spawn. Redirection files are DOS
/// names: they are opened or created through `fs` first, so they get the DOS
/// errors, names and upper-case creation of every other file of the program,
/// and then handed to the child by their host path. "NUL" is /dev/null.
class HostChildLauncher : public ChildLauncher {
 public:
  explicit HostChildLauncher(FileSystem& fs) : fs_(fs) {}

  /// A redirection that cannot be opened gives `kRedirectionFailed` with its
  /// DOS error; a program the host cannot start gives `kCouldNotExecute`
  /// (2 missing, 5 not allowed, 11 not a host program, 8 out of memory).
  ChildOutcome Run(const ChildRequest& request) override;
  std::optional<std::string> FindExecutable(std::string_view host_directory,
                                            std::string_view name) override;
  /// Looks in InstalledHelperDirectory().
  std::optional<std::string> FindInstalledHelper(std::string_view name) override;
  /// Looks in the directory of the running program (/proc/self/exe).
  std::optional<std::string> FindCompanionProgram(std::string_view name) override;

 private:
  FileSystem& fs_;
};

/// The directory of the helper programs installed with this program: the
/// install's libexec/tallykeeper, found from the running program's own path
/// (/proc/self/exe), so an unpacked or relocated install finds its own
/// helpers. Empty when the program's path cannot be read or the program is
/// built with no helper directory.
std::string InstalledHelperDirectory();

}  // namespace tk::platform
