#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tk::tlkutil {

/// A JSON string literal of a code page 437 text, in UTF-8 (control bytes
/// as \u00XX).
std::string JsonString(std::string_view cp437);

/// The opening of a JSON document of tlkutil, "{\"format\": 1", for the
/// members that follow it; a listing then streams its items.
std::string JsonDocumentStart();

/// One JSON value on one line; bytes that are no UTF-8 (a host path) are
/// replaced rather than ending the document.
std::string JsonText(const nlohmann::json& value);

/// One CSV field (RFC 4180): quoted when it holds a comma, a double quote,
/// a line break or blanks at either end.
std::string CsvField(std::string_view utf8);

/// One row of a table with the given column widths: the cells padded
/// (numeric columns, `right_aligned`, on the left), two blanks between
/// them, trailing blanks cut, "\n" at the end.
std::string AlignedRow(const std::vector<std::string>& cells, const std::vector<size_t>& widths,
                       const std::vector<bool>& right_aligned);

/// A table whose columns are as wide as their widest cell; `right_aligned`
/// marks the numeric columns. Rows end in "\n"; trailing blanks are cut.
std::string AlignedTable(const std::vector<std::string>& headings,
                         const std::vector<bool>& right_aligned,
                         const std::vector<std::vector<std::string>>& rows);

}  // namespace tk::tlkutil
