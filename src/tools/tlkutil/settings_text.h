#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/settings_record.h"

namespace tk::tlkutil {

/// The settings of config.tlk as commented INI-like text: the switches as
/// on/off, the level tables as rows of from/to/threshold, the netmail
/// address as zone:net/node.point, the last-run date as YYYY-MM-DD and the
/// texts between double quotes. `source` names the file in the heading.
std::string FormatSettingsText(const SettingsRecord& record, std::string_view source);

/// One refused line of a settings text.
struct SettingsTextError {
  int line = 0;       ///< 1-based line number in the text
  std::string field;  ///< "[upload_table] slot2", or the key or section as written
  std::string problem;
};

/// "LINE 12: [upload_table] slot2: to-level 70000 is outside 0 to 65535" with the
/// text's name in front.
std::string DescribeSettingsTextError(std::string_view text_name, const SettingsTextError& error);

/// Sets every field the text names in `record` and leaves the rest as it
/// is. The value lists every refused line (an unknown section or key, a
/// value out of its range, a text over 255 characters, a key given twice);
/// when it is not empty, `record` may be partly changed and must not be
/// written.
std::vector<SettingsTextError> ApplySettingsText(std::string_view text, SettingsRecord& record);

/// True when a file name can be put directly behind `directory`, as
/// tallykeeper does with the template and backup directories: it is empty
/// (the working directory) or ends in "\", "/" or ":".
bool JoinsNamesDirectly(std::string_view directory);

/// What is stored well but will not work as the sysop meant: a template or
/// backup directory that does not end in "\". One sentence each, naming the
/// key and the file name tallykeeper would use instead.
std::vector<std::string> SettingsWarnings(const SettingsRecord& record);

/// The settings `settings init` writes: the greeting and birthday checks
/// on, everything that changes levels, purges or backs up off, message
/// board 1 and paths relative to the directory tallykeeper runs in.
SettingsRecord StartingSettings();

}  // namespace tk::tlkutil
