#include "platform/exit_codes.h"

namespace tk::platform {
namespace {

constexpr size_t kHelpWidth = 79;
constexpr size_t kLabelWidth = 5;  // "other" and "  255" alike

}  // namespace

std::string ExitCodeLabel(int code) {
  return code == kExitRunTimeErrors ? std::string("other") : std::to_string(code);
}

std::string ExitCodeHelp(Program program) {
  const std::string indent(2 + kLabelWidth + 2, ' ');
  std::string text;
  for (const ExitCodeMeaning& row : kExitCodeTable) {
    if (row.program != program) continue;
    const std::string label = ExitCodeLabel(row.code);
    std::string line = "  " + std::string(kLabelWidth - label.size(), ' ') + label + "  ";
    // Wrapped at blanks; the continuation lines start under the summary.
    std::string_view rest = row.summary;
    bool first_word = true;
    while (!rest.empty()) {
      const size_t blank = rest.find(' ');
      const std::string_view word = rest.substr(0, blank);
      if (!first_word && line.size() + 1 + word.size() > kHelpWidth) {
        text += line + "\n";
        line = indent;
        first_word = true;
      }
      line += (first_word ? "" : " ") + std::string(word);
      first_word = false;
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace tk::platform
