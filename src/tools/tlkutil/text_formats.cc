#include "tools/tlkutil/text_formats.h"

#include <algorithm>

#include "platform/cp437.h"
#include "platform/program_version.h"
#include "tools/tlkutil/display_text.h"

namespace tk::tlkutil {

std::string JsonString(std::string_view cp437) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string json = "\"";
  for (char ch : cp437) {
    // Bytes from 0x80 up would be negative where char is signed, and would then pass the test for
    // control codes.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += ch;
    } else if (c < 0x20 || c == 0x7F) {
      json += "\\u00";
      json += kHex[c >> 4];
      json += kHex[c & 0x0F];
    } else {
      json += platform::Cp437CharToUtf8(c);
    }
  }
  return json + "\"";
}

std::string JsonDocumentStart() {
  return "{\"format\": " + std::to_string(platform::kJsonFormat);
}

std::string JsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string CsvField(std::string_view utf8) {
  bool quote = utf8.find_first_of(",\"\r\n") != std::string_view::npos ||
               (!utf8.empty() && (utf8.front() == ' ' || utf8.back() == ' '));
  if (!quote) return std::string(utf8);
  std::string field = "\"";
  for (char c : utf8) {
    // A quote inside a quoted field is written twice: a"b becomes "a""b".
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

std::string AlignedRow(const std::vector<std::string>& cells, const std::vector<size_t>& widths,
                       const std::vector<bool>& right_aligned) {
  std::string line;
  for (size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
    if (i > 0) line += "  ";
    line += PadDisplay(cells[i], widths[i], i < right_aligned.size() && right_aligned[i]);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

std::string AlignedTable(const std::vector<std::string>& headings,
                         const std::vector<bool>& right_aligned,
                         const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths(headings.size(), 0);
  auto measure = [&](const std::vector<std::string>& row) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  };
  measure(headings);
  for (const auto& row : rows) measure(row);

  std::string table = AlignedRow(headings, widths, right_aligned);
  for (const auto& row : rows) table += AlignedRow(row, widths, right_aligned);
  return table;
}

}  // namespace tk::tlkutil
