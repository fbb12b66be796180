#include "platform/dos_error.h"
#include "platform/dos_text.h"
#include "platform/file_system.h"

namespace tk::platform {

HostView FileSystem::ExplainOnHost(std::string_view dos_name, DosError error) {
  HostView view;
  auto host = HostPath(dos_name);
  if (host.ok()) view.host_path = host.value;
  view.reason = DosErrorReport(error);
  return view;
}

DosError FileSystem::MayCreate(std::string_view) { return DosError::kNone; }

DosError FileSystem::MayCreateNew(std::string_view) { return DosError::kNone; }

DosError FileSystem::SetNewFileOwner(std::string_view) { return DosError::kNone; }

DosError FileSystem::HandOver(std::string_view) { return DosError::kNone; }

DosResult<HostOwnership> FileSystem::OwnershipOf(std::string_view) {
  return DosError::kGeneralFailure;
}

std::optional<uint64_t> FileSystem::LargestFileSize() { return std::nullopt; }

std::string DescribeOnHost(FileSystem& fs, std::string_view dos_name, DosError error) {
  HostView view = fs.ExplainOnHost(dos_name, error);
  std::string text = NameOnHost(dos_name, view.host_path);
  if (!view.drive.empty()) text += " (" + view.drive + ")";
  if (!view.reason.empty()) text += ": " + view.reason;
  return text;
}

std::string SpelledOnDisk(std::string_view dos_name, std::string_view host_path) {
  std::string spelled(dos_name);
  size_t dos_end = spelled.size();
  size_t host_end = host_path.size();
  while (dos_end > 0 && host_end > 0) {
    size_t dos_start = dos_end;
    while (dos_start > 0 && !IsPathSeparator(spelled[dos_start - 1]) && spelled[dos_start - 1] != ':')
      --dos_start;
    size_t host_start = host_path.rfind('/', host_end - 1);
    host_start = host_start == std::string_view::npos ? 0 : host_start + 1;
    const std::string_view host_part = host_path.substr(host_start, host_end - host_start);
    if (dos_start == dos_end ||
        UpperCaseAscii(host_part) != UpperCaseAscii(std::string_view(spelled).substr(dos_start, dos_end - dos_start)))
      break;
    spelled.replace(dos_start, dos_end - dos_start, host_part);
    if (dos_start == 0 || host_start == 0) break;
    dos_end = dos_start - 1;
    host_end = host_start - 1;
  }
  return spelled;
}

std::string ShownWithHostPath(std::string_view dos_name, std::string_view host_path) {
  if (host_path.empty() || host_path == dos_name) return std::string(dos_name);
  return SpelledOnDisk(dos_name, host_path) + " (" + std::string(host_path) + ")";
}

NameOnDisk LookUpOnDisk(FileSystem& fs, std::string_view dos_name) {
  NameOnDisk found;
  auto host = fs.HostPath(dos_name);
  if (host.ok()) {
    found.host_path = std::move(host.value);
    found.spelled = SpelledOnDisk(dos_name, found.host_path);
  } else {
    found.spelled = std::string(dos_name);
    found.error = host.error;
  }
  return found;
}

namespace {

// The arrow is left out where it would say nothing: no host path, or one
// that reads as the name itself.
std::string ArrowToHost(std::string_view dos_name, std::string_view host_path) {
  if (host_path.empty() || host_path == dos_name) return {};
  return " -> " + std::string(host_path);
}

}  // namespace

std::string NameOnHost(std::string_view dos_name, std::string_view host_path) {
  return std::string(dos_name) + ArrowToHost(dos_name, host_path);
}

std::string NameOnHost(FileSystem& fs, std::string_view dos_name) {
  return NameOnHost(dos_name, LookUpOnDisk(fs, dos_name).host_path);
}

std::string ArrowToHost(FileSystem& fs, std::string_view dos_name) {
  if (dos_name.empty()) return {};
  return ArrowToHost(dos_name, LookUpOnDisk(fs, dos_name).host_path);
}

std::string ShownWithHostPath(FileSystem& fs, std::string_view dos_name) {
  return ShownWithHostPath(dos_name, LookUpOnDisk(fs, dos_name).host_path);
}

}  // namespace tk::platform
