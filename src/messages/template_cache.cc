#include "messages/template_cache.h"

#include "messages/template_file.h"
#include "platform/process_exit.h"

namespace tk {

const LoadedTemplate& TemplateCache::Template(std::string_view dos_name) {
  if (auto known = templates_.find(dos_name); known != templates_.end()) return known->second;

  LoadedTemplate loaded;
  auto opened = TemplateFile::Open(fs_, dos_name);
  if (opened.ok()) {
    TemplateFile& file = *opened.value;
    for (std::string line; file.ReadLine(line);) loaded.lines.push_back(line);
    file.Close();
  } else {
    loaded.error = opened.error;
    if (!loaded.missing() && loaded.error != platform::DosError::kAccessDenied)
      platform::RunTimeError(platform::DosErrorNumber(loaded.error),
                             platform::ErrorPlace("opening", dos_name));
  }
  return templates_.emplace(std::string(dos_name), std::move(loaded)).first->second;
}

}  // namespace tk
