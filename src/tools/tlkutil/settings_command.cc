#include "tools/tlkutil/settings_command.h"

#include <span>
#include <string>

#include "config/settings_record.h"
#include "tools/tlkutil/settings_text.h"
#include "tools/tlkutil/tool_files.h"

namespace tk::tlkutil {

namespace {

constexpr std::string_view kCommand = "settings";
constexpr std::string_view kDefaultFile = "config.tlk";

constexpr std::string_view kUsage =
    "Usage: tlkutil settings show [FILE]\n"
    "       tlkutil settings apply TEXTFILE [FILE]\n"
    "       tlkutil settings init [FILE]\n"
    "\n"
    "Shows, changes and creates tallykeeper's settings file (config.tlk in the\n"
    "current directory unless FILE is given; names are DOS paths).\n"
    "\n"
    "  show   print every setting as commented text, ready for editing\n"
    "  apply  write the settings named in TEXTFILE into FILE; everything the text\n"
    "         does not name keeps its stored bytes (a new FILE starts from zeros);\n"
    "         nothing is written when a line is wrong\n"
    "  init   create a new FILE with safe starting settings (never overwrites)\n"
    "\n"
    "Exit codes: 0 done, 64 bad usage, 65 a wrong line or a FILE of the wrong size,\n"
    "66 a file that cannot be read, 73 a FILE that cannot be written (nothing is\n"
    "written unless the code is 0).\n";

// The settings record of a file as the main program loads it: the last
// whole record counts, an empty file is all zeros.
struct LoadedSettings {
  bool ok = false;
  bool missing = false;
  /// The failure's exit code: the file could not be read, or is no settings
  /// file.
  int failure_code = kExitCannotRead;
  SettingsRecord record;
  // Zero for an empty file, which still loads with ok set; Show uses the count for its remarks.
  size_t records = 0;
  std::string message;
};

LoadedSettings LoadSettingsFile(platform::FileSystem& fs, std::string_view name) {
  LoadedSettings loaded;
  FileContents contents = ReadWholeFile(fs, name);
  if (!contents.ok) {
    loaded.missing = contents.missing;
    loaded.message = contents.message;
    return loaded;
  }
  size_t size = contents.bytes.size();
  if (size % SettingsRecord::kSize != 0) {
    loaded.message = std::string(name) + " is " + std::to_string(size) +
                     " bytes long, not a whole number of " +
                     std::to_string(SettingsRecord::kSize) + "-byte settings records";
    loaded.failure_code = kExitBadInput;
    return loaded;
  }
  loaded.records = size / SettingsRecord::kSize;
  if (loaded.records > 0) {
    std::span<const uint8_t> all(contents.bytes);
    loaded.record = DecodeSettingsRecord(
        all.subspan(size - SettingsRecord::kSize).first<SettingsRecord::kSize>());
  }
  loaded.ok = true;
  return loaded;
}

// The index counts the action word, so the first argument behind "show" has index 1.
std::string FileArgument(const Arguments& arguments, size_t index) {
  return arguments.size() > index ? arguments[index] : std::string(kDefaultFile);
}

int Show(const Arguments& arguments, const ToolContext& context) {
  if (arguments.size() > 2) return UsageError(context, kCommand, "show takes at most one FILE");
  std::string file = FileArgument(arguments, 1);
  LoadedSettings loaded = LoadSettingsFile(context.files, file);
  if (!loaded.ok) return InputError(context, kCommand, loaded.message, loaded.failure_code);
  if (loaded.records == 0) {
    context.out << "# " << file << " is empty: tallykeeper reads it as all zeros.\n";
  } else if (loaded.records > 1) {
    context.out << "# " << file << " holds " << loaded.records
                << " records; the last one counts and is shown.\n";
  }
  context.out << FormatSettingsText(loaded.record, file);
  return kExitOk;
}

int Apply(const Arguments& arguments, const ToolContext& context) {
  if (arguments.size() < 2) return UsageError(context, kCommand, "apply needs a TEXTFILE");
  if (arguments.size() > 3) return UsageError(context, kCommand, "too many arguments to apply");
  const std::string& text_file = arguments[1];
  std::string file = FileArgument(arguments, 2);

  FileContents text = ReadWholeFile(context.files, text_file);
  if (!text.ok) return InputError(context, kCommand, text.message, kExitCannotRead);
  LoadedSettings base = LoadSettingsFile(context.files, file);
  if (!base.ok && !base.missing)
    return InputError(context, kCommand, base.message, base.failure_code);

  std::string_view text_view(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size());
  std::vector<SettingsTextError> errors = ApplySettingsText(text_view, base.record);
  if (!errors.empty()) {
    for (const SettingsTextError& error : errors) {
      context.err << "tlkutil settings: " << DescribeSettingsTextError(text_file, error) << "\n";
    }
    context.err << "tlkutil settings: nothing written to " << file << "\n";
    return kExitBadInput;
  }
  std::array<uint8_t, SettingsRecord::kSize> bytes = EncodeSettingsRecord(base.record);
  std::string failure = ReplaceFileContents(context.files, file, bytes);
  if (!failure.empty()) return InputError(context, kCommand, failure, kExitCannotWrite);
  context.out << "Wrote " << file << (base.missing ? " (new file)" : "") << ".\n";
  for (const std::string& warning : SettingsWarnings(base.record)) {
    context.err << "tlkutil settings: warning: " << warning << "\n";
  }
  return kExitOk;
}

int Init(const Arguments& arguments, const ToolContext& context) {
  if (arguments.size() > 2) return UsageError(context, kCommand, "init takes at most one FILE");
  std::string file = FileArgument(arguments, 1);
  std::array<uint8_t, SettingsRecord::kSize> bytes = EncodeSettingsRecord(StartingSettings());
  std::string failure = CreateNewFile(context.files, file, bytes);
  if (!failure.empty()) {
    if (context.files.GetAttributes(file).ok()) {
      failure = file + " already exists; change it with 'tlkutil settings apply'";
    }
    return InputError(context, kCommand, failure, kExitCannotWrite);
  }
  context.out << "Wrote " << file << " with starting settings; see them with "
              << "'tlkutil settings show " << file << "'.\n";
  return kExitOk;
}

}  // namespace

int RunSettingsCommand(const Arguments& arguments, const ToolContext& context) {
  if (WantsHelp(arguments)) {
    context.out << kUsage;
    return kExitOk;
  }
  // Has to come before arguments[0] is read, which needs at least one argument.
  if (arguments.empty()) return UsageError(context, kCommand, "show, apply or init expected");
  const std::string& action = arguments[0];
  if (action == "show") return Show(arguments, context);
  if (action == "apply") return Apply(arguments, context);
  if (action == "init") return Init(arguments, context);
  return UsageError(context, kCommand, "unknown action '" + action + "'");
}

}  // namespace tk::tlkutil
