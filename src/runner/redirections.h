#pragma once

#include <cstddef>
#include <string>

namespace tk {

/// The files a child's standard streams go to; an empty name leaves the
/// stream as it is.
struct RedirectionSet {
  std::string input;
  std::string output;
  std::string error;
  bool output_append = false;
  bool error_append = false;
};

/// Takes the redirections off `arguments` from position `start` (0-based,
/// at a "<" or ">"): "<" standard input, ">" output, ">>" output appended,
/// ">&" error, ">&>" error appended, each followed by a file name that ends
/// at a delimiter. Whatever follows the last name and is no redirection is
/// dropped. On success `arguments` is cut to the text before `start`, which
/// keeps its blanks. Fails, leaving `arguments` unchanged, on a missing file
/// name, a stream redirected twice, or a `start` that is not on a "<" or ">".
bool ParseRedirections(std::string& arguments, size_t start, RedirectionSet* redirections);

}  // namespace tk
