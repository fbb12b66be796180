#include "platform/dos_error.h"
#include "platform/file_system.h"

namespace tk::platform {

HostView FileSystem::ExplainOnHost(std::string_view dos_name, DosError error) {
  HostView view;
  auto host = HostPath(dos_name);
  if (host.ok()) view.host_path = host.value;
  view.reason = DosErrorReport(error);
  return view;
}

std::string DescribeOnHost(FileSystem& fs, std::string_view dos_name, DosError error) {
  HostView view = fs.ExplainOnHost(dos_name, error);
  std::string text(dos_name);
  if (!view.host_path.empty() && view.host_path != dos_name) text += " -> " + view.host_path;
  if (!view.drive.empty()) text += " (" + view.drive + ")";
  if (!view.reason.empty()) text += ": " + view.reason;
  return text;
}

}  // namespace tk::platform
