#include "preview/report_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/cp437.h"
#include "platform/program_version.h"

namespace tk::preview {
namespace {

using nlohmann::json;

// Text for the terminal: a control character of any file (the netmail's ^A
// lines, a caller's ESC) in caret form, so the terminal neither hides nor
// obeys it.
std::string Visible(std::string_view cp437) { return platform::Cp437ToVisibleUtf8(cp437); }

// For the JSON document every byte stays, control characters included, for
// the JSON writer to escape.
std::string Utf8(std::string_view cp437) {
  std::string utf8;
  for (char c : cp437)
    utf8 += c == '\0' ? std::string_view("\0", 1)
                      : platform::Cp437CharToUtf8(static_cast<unsigned char>(c));
  return utf8;
}

std::string JsonText(std::string_view cp437) { return platform::Cp437ToUtf8Lines(cp437); }

// A value of a user field as its JSON type: numbers as numbers, an empty
// date as null.
nlohmann::json FieldValue(const UserFieldChange& item, const std::string& value) {
  switch (item.value) {
    case UserFieldChange::Value::kNumber: return std::stoll(value);
    case UserFieldChange::Value::kDate:
      if (value.empty()) return nullptr;
      break;
    case UserFieldChange::Value::kText:
    case UserFieldChange::Value::kBytes: break;
  }
  return Utf8(value);
}

// An ISO 8601 text, or null where the stored one was no date.
nlohmann::json IsoOrNull(const std::string& iso) {
  return iso.empty() ? nlohmann::json(nullptr) : nlohmann::json(iso);
}

// A stored text with its CR line ends as lines of the report, each indented.
std::string IndentedLines(std::string_view cp437, std::string_view indent) {
  std::string out;
  size_t start = 0;
  while (start < cp437.size()) {
    size_t end = cp437.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = cp437.size();
    out += indent;
    out += Visible(cp437.substr(start, end - start));
    out += '\n';
    if (end < cp437.size() && cp437[end] == '\r' && end + 1 < cp437.size() &&
        cp437[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  return out;
}

std::string Padded(std::string text, size_t width) {
  // Counted in characters, not bytes, so UTF-8 names line up.
  size_t characters = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++characters;
  if (characters < width) text.append(width - characters, ' ');
  return text;
}

class TextReportWriter : public ReportWriter {
 public:
  explicit TextReportWriter(TextSink sink) : sink_(std::move(sink)) {}

  void Outcome(const RunOutcome& outcome) override {
    Put("Dry run: nothing on the disk was changed; this is what the run would do.\n");
    Put("Exit code of the run: " + std::to_string(outcome.exit_code) + "\n");
    for (const auto& refusal : outcome.lock_refusals) {
      Put("Locked by another program: " + Visible(refusal.dos_name) + " (" +
          std::to_string(refusal.length) + " byte" + (refusal.length == 1 ? "" : "s") + " at " +
          std::to_string(refusal.offset) + "). The dry run did not wait for it");
      if (outcome.skipped_wait_milliseconds > 0)
        Put("; a real run would have waited " +
            std::to_string((outcome.skipped_wait_milliseconds + 500) / 1000) +
            " seconds and ended as shown if it stayed locked");
      Put(".\n");
    }
  }

  void BeginSection(Section section, std::string_view subject) override {
    section_ = section;
    items_ = 0;
    switch (section) {
      case Section::kUsersPurged: Put("\nUsers purged:\n"); break;
      case Section::kUsersChanged: Put("\nUsers changed:\n"); break;
      case Section::kMessages: Put("\nMessages that would be posted:\n"); break;
      case Section::kNetmail: Put("\nNetmail that would be written:\n"); break;
      case Section::kBackup: Put("\nBackup:\n"); break;
      case Section::kLogLines:
        Put("\nLog lines that would be appended" +
            (subject.empty() ? std::string() : " to " + Visible(subject)) + ":\n");
        break;
      case Section::kFiles: Put("\nFiles that would change:\n"); break;
    }
  }

  void Item(const PurgedUser& item) override {
    ++items_;
    Put("  " + Padded("#" + std::to_string(item.number), 8) + Visible(item.name) + "\n");
  }

  void Item(const UserFieldChange& item) override {
    if (items_++ == 0)
      Put("  " + Padded("number", 8) + Padded("name", 26) + Padded("field", 20) +
          Padded("before -> after", 22) + "rule\n");
    Put("  " + Padded("#" + std::to_string(item.number), 8) + Padded(Visible(item.name), 26) +
        Padded(item.field, 20) + Padded(Visible(item.before) + " -> " + Visible(item.after), 22) +
        Visible(item.rule) + "\n");
  }

  void Item(const PostedMessage& item) override {
    ++items_;
    Put("  --- message " + std::to_string(item.number) + ", board " +
        std::to_string(item.board) + " of the base in " + Visible(item.base_directory) + "\n");
    Put("  From:    " + Visible(item.from) + "\n  To:      " + Visible(item.to) +
        "\n  Subject: " + Visible(item.subject) + "\n  Date:    " + item.date + " " + item.time +
        "\n\n");
    Put(IndentedLines(item.text, "    "));
  }

  void Item(const WrittenNetmail& item) override {
    ++items_;
    Put("  --- " + Visible(item.file) + "\n");
    Put("  From:    " + Visible(item.from) + " (" + item.from_address + ")\n  To:      " +
        Visible(item.to) + " (" + item.to_address + ")\n  Subject: " + Visible(item.subject) +
        "\n  Date:    " + Visible(item.date_time) + "\n\n");
    Put(IndentedLines(item.text, "    "));
  }

  void Item(const ProgramCall& item) override {
    ++items_;
    using platform::CaretControls;
    Put("  would run: " + Visible(item.command) + "\n");
    std::string line = "    as: " + CaretControls(item.program);
    for (size_t i = 1; i < item.arguments.size(); ++i)
      line += " " + CaretControls(item.arguments[i]);
    if (!item.output.empty()) line += " > " + CaretControls(item.output);
    Put(line + "\n");
    for (const auto& file : item.files)
      Put("    packing " + CaretControls(file.host_path) + " (" + std::to_string(file.size) +
          " bytes)\n");
  }

  void LogLine(std::string_view line) override {
    ++items_;
    Put("  " + Visible(line) + "\n");
  }

  void Item(const FileChange& item) override {
    ++items_;
    std::string size;
    if (item.kind != "deleted")
      size = item.size ? " (" + std::to_string(*item.size) + " bytes)" : " (by the archiver)";
    Put("  " + Padded(item.kind, 9) + Visible(item.dos_name) + size + "\n");
  }

  void EndSection() override {
    if (items_ == 0) Put(section_ == Section::kBackup ? "  none would be made\n" : "  none\n");
  }

  void Finish() override {}

 private:
  // Whatever else a line holds (a command of the settings, a host path)
  // reaches the terminal in caret form as well; only the line ends stay.
  void Put(const std::string& text) {
    std::string shown;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      shown += platform::CaretControls(std::string_view(text).substr(start, end - start)) + '\n';
    sink_(shown + platform::CaretControls(std::string_view(text).substr(start)));
  }

  TextSink sink_;
  Section section_ = Section::kUsersPurged;
  size_t items_ = 0;
};

// The document is written as it goes: each item is one small object.
class JsonReportWriter : public ReportWriter {
 public:
  explicit JsonReportWriter(TextSink sink) : sink_(std::move(sink)) {}

  void Outcome(const RunOutcome& outcome) override {
    json locks = json::array();
    for (const auto& refusal : outcome.lock_refusals)
      locks.push_back({{"file", Utf8(refusal.dos_name)},
                       {"offset", refusal.offset},
                       {"length", refusal.length}});
    sink_("{\"format\":" + std::to_string(platform::kJsonFormat) +
          ",\"dry_run\":true,\"exit_code\":" + std::to_string(outcome.exit_code) +
          ",\"locked_by_others\":" + locks.dump() +
          ",\"skipped_wait_milliseconds\":" + std::to_string(outcome.skipped_wait_milliseconds));
  }

  void BeginSection(Section section, std::string_view subject) override {
    first_ = true;
    if (section != Section::kLogLines) CloseLogs();
    switch (section) {
      case Section::kUsersPurged: sink_(",\"users_purged\":["); break;
      case Section::kUsersChanged: sink_(",\"user_changes\":["); break;
      case Section::kMessages: sink_(",\"messages\":["); break;
      case Section::kNetmail: sink_(",\"netmail\":["); break;
      case Section::kBackup: sink_(",\"backup\":["); break;
      case Section::kLogLines:
        // One entry for each log file appended to; a section without a
        // file (no log line at all) leaves the list empty.
        if (!in_logs_) sink_(",\"log\":[");
        if (!subject.empty()) {
          sink_(std::string(logs_ > 0 ? "," : "") + "{\"file\":" +
                json(Utf8(subject)).dump(-1, ' ', false, json::error_handler_t::replace) +
                ",\"lines\":[");
          ++logs_;
          in_log_file_ = true;
        }
        in_logs_ = true;
        break;
      case Section::kFiles: sink_(",\"files\":["); break;
    }
  }

  void Item(const PurgedUser& item) override {
    Put({{"number", item.number}, {"name", Utf8(item.name)}});
  }
  void Item(const UserFieldChange& item) override {
    Put({{"number", item.number},
         {"name", Utf8(item.name)},
         {"field", item.field},
         {"before", FieldValue(item, item.before)},
         {"after", FieldValue(item, item.after)},
         {"rule", Utf8(item.rule)}});
  }
  void Item(const PostedMessage& item) override {
    Put({{"base", Utf8(item.base_directory)},
         {"number", item.number},
         {"board", item.board},
         {"from", Utf8(item.from)},
         {"to", Utf8(item.to)},
         {"subject", Utf8(item.subject)},
         {"date", IsoOrNull(item.iso_date)},
         {"time", item.time},
         {"text", JsonText(item.text)}});
  }
  void Item(const WrittenNetmail& item) override {
    Put({{"file", Utf8(item.file)},
         {"from", Utf8(item.from)},
         {"to", Utf8(item.to)},
         {"subject", Utf8(item.subject)},
         {"date_time", IsoOrNull(item.iso_date_time)},
         {"from_address", item.from_address},
         {"to_address", item.to_address},
         {"text", JsonText(item.text)}});
  }
  void Item(const ProgramCall& item) override {
    json files = json::array();
    for (const auto& file : item.files) files.push_back({{"path", file.host_path}, {"size", file.size}});
    Put({{"command", Utf8(item.command)},
         {"program", item.program},
         {"arguments", item.arguments},
         {"output", item.output},
         {"files", files}});
  }
  void LogLine(std::string_view line) override { Put(json(Utf8(line))); }
  void Item(const FileChange& item) override {
    Put({{"file", Utf8(item.dos_name)},
         {"host_path", item.host_path},
         {"change", item.kind},
         {"size", item.size ? json(*item.size) : json(nullptr)}});
  }

  void EndSection() override {
    if (in_logs_) {
      if (in_log_file_) sink_("]}");
      in_log_file_ = false;
      return;
    }
    sink_("]");
  }
  void Finish() override {
    CloseLogs();
    sink_("}\n");
  }

 private:
  void Put(const json& item) {
    // Bytes that are no UTF-8 are replaced rather than ending the report.
    sink_((first_ ? "" : ",") + item.dump(-1, ' ', false, json::error_handler_t::replace));
    first_ = false;
  }

  void CloseLogs() {
    if (in_logs_) sink_("]");
    in_logs_ = false;
  }

  TextSink sink_;
  bool first_ = true;
  bool in_logs_ = false;      // inside the "log" list
  bool in_log_file_ = false;  // inside one file's entry of it
  size_t logs_ = 0;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeTextReportWriter(TextSink sink) {
  return std::make_unique<TextReportWriter>(std::move(sink));
}

std::unique_ptr<ReportWriter> MakeJsonReportWriter(TextSink sink) {
  return std::make_unique<JsonReportWriter>(std::move(sink));
}

}  // namespace tk::preview
