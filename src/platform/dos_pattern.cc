#include "platform/dos_pattern.h"

#include <string>

#include "platform/dos_name_resolver.h"
#include "platform/dos_text.h"

namespace tk::platform {
namespace {

// The end of the run of "?" at `p` when that run closes a name part or the
// extension (a "." or the end of the pattern follows it); npos otherwise.
size_t EndOfClosingQuestionMarks(std::string_view pattern, size_t p) {
  size_t end = p;
  while (end < pattern.size() && pattern[end] == '?') ++end;
  if (end == p || (end < pattern.size() && pattern[end] != '.')) return std::string_view::npos;
  return end;
}

// Iterative glob with one remembered star, so no pattern costs more than
// the product of the two lengths. A run of "?" that closes a name part or
// the extension also matches fewer characters, down to none, as DOS pads
// names to eight and three characters ("FOO?????.TXT" finds "FOO.TXT").
bool GlobMatches(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t star_name = 0;
  while (n < name.size()) {
    size_t closing = std::string_view::npos;
    if (p < pattern.size() && pattern[p] == '?' && name[n] == '.')
      closing = EndOfClosingQuestionMarks(pattern, p);
    if (closing != std::string_view::npos) {
      p = closing;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  // Past the end of the name, "*" and "?" stand for its padding.
  while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '?')) ++p;
  return p == pattern.size();
}

}  // namespace

bool DosPatternMatches(std::string_view pattern, std::string_view name) {
  std::string wanted = UpperCaseAscii(DosComparableName(pattern));
  std::string candidate = UpperCaseAscii(DosComparableName(name));
  if (GlobMatches(wanted, candidate)) return true;
  std::string_view any_extension = ".*";
  if (wanted.size() >= 2 && wanted.ends_with(any_extension) &&
      candidate.find('.') == std::string::npos)
    return GlobMatches(std::string_view(wanted).substr(0, wanted.size() - 2), candidate);
  return false;
}

}  // namespace tk::platform
