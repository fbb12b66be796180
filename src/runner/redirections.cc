/*
 * Reads redirection symbols and their file names in one left-to-right pass. Each round picks a
 * stream from the symbol, takes the name up to the next delimiter, and goes on while another
 * symbol follows. Results gather in a local set, so the caller's text and set change after the
 * whole part has parsed.
 */
#include "runner/redirections.h"

#include "platform/dos_text.h"
#include "runner/command_interpreter.h"

namespace tk {

bool ParseRedirections(std::string& arguments, size_t start, RedirectionSet* redirections) {
  // Parsing starts on a symbol; anything else is no redirection part.
  if (start >= arguments.size() || (arguments[start] != '<' && arguments[start] != '>'))
    return false;
  RedirectionSet parsed;
  size_t p = start;
  auto skip_blanks = [&] {
    while (p < arguments.size() && platform::IsBlankOrTab(arguments[p])) ++p;
  };
  while (true) {
    char symbol = arguments[p++];
    std::string* name = &parsed.input;
    bool* append = nullptr;
    if (symbol != '<') {
      name = &parsed.output;
      append = &parsed.output_append;
      // In ">&>ERR.TXT" the "&" picks the error stream and the second ">" asks for appending.
      if (p < arguments.size() && arguments[p] == '&') {
        name = &parsed.error;
        append = &parsed.error_append;
        ++p;
      }
      bool appending = p < arguments.size() && arguments[p] == '>';
      if (appending) ++p;
      if (name->empty()) *append = appending;
    }
    skip_blanks();
    size_t end = p;
    while (end < arguments.size() && !IsCommandDelimiter(arguments[end])) ++end;
    if (end == p || !name->empty()) return false;
    *name = arguments.substr(p, end - p);
    p = end;
    skip_blanks();
    if (p >= arguments.size() || (arguments[p] != '<' && arguments[p] != '>')) break;
  }
  arguments.resize(start);
  if (redirections) *redirections = parsed;
  return true;
}

}  // namespace tk
