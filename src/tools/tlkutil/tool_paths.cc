#include "tools/tlkutil/tool_paths.h"

namespace tk::tlkutil {

std::string TallykeeperCommand(platform::FileSystem& fs, std::string_view own_path) {
  size_t slash = own_path.rfind('/');
  if (slash == std::string_view::npos) return "tallykeeper";
  std::string directory(own_path.substr(0, slash + 1));
  // Installed side by side, or in the build tree (src/tools/tlkutil/tlkutil
  // next to src/run/tallykeeper).
  for (std::string candidate : {directory + "tallykeeper", directory + "../../run/tallykeeper"}) {
    auto attributes = fs.GetAttributes(candidate);
    if (!attributes.ok() || (attributes.value & platform::kAttrDirectory) != 0) continue;
    auto host = fs.HostPath(candidate);
    if (host.ok()) return host.value;
  }
  return "tallykeeper";
}

}  // namespace tk::tlkutil
