#include "messages/notice_report.h"

#include "log/log_lines.h"
#include "platform/dos_text.h"

namespace tk {

std::string LookedForText(platform::FileSystem& fs, std::string_view dos_name) {
  size_t cut = 0;
  for (size_t i = 0; i < dos_name.size(); ++i)
    if (platform::IsPathSeparator(dos_name[i]) || (i == 1 && dos_name[i] == ':')) cut = i + 1;
  std::string directory(dos_name.substr(0, cut));
  std::string name = platform::UpperCaseAscii(dos_name.substr(cut));
  // A name relative to a drive's current directory shows that directory, so
  // the sysop sees where the run looked.
  if (directory.empty() || (directory.size() == 2 && directory[1] == ':')) {
    char drive = directory.empty() ? fs.CurrentDrive() : directory[0];
    auto current = fs.CurrentDirectory(drive);
    if (current.ok()) {
      directory = platform::UpperCaseAscii(std::string(1, drive)) + ":" + current.value;
    } else if (directory.empty()) {
      directory = ".\\";
    }
  }
  return name + std::string(log_lines::kIn) + directory;
}

std::string TemplateProblemText(platform::FileSystem& fs, const LoadedTemplate& loaded,
                                std::string_view dos_name, std::string_view user_name,
                                std::string_view consequence) {
  std::string text(loaded.missing() ? log_lines::kNoTemplate : log_lines::kCannotReadTemplate);
  text += LookedForText(fs, dos_name);
  if (!loaded.missing()) text += " (" + platform::DosErrorReport(loaded.error) + ")";
  text += log_lines::kFor;
  text += user_name;
  text += consequence;
  return text;
}

}  // namespace tk
