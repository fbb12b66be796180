#include "tools/tlkutil/msgbase_listing.h"

#include <charconv>
#include <optional>

#include "platform/cp437.h"
#include "tools/tlkutil/display_text.h"
#include "tools/tlkutil/text_formats.h"
#include "tools/tlkutil/tool_files.h"
#include "users/record_date.h"

namespace tk::tlkutil {

namespace {

constexpr std::string_view kCommand = "msgbase";
// Caps the printed problems only; the heading still counts them all.
constexpr size_t kMostProblemsShown = 100;

// Hudson attribute bit of a private message.
constexpr uint8_t kMsgAttrPrivate = 0x08;

constexpr std::string_view kUsage =
    "Usage: tlkutil msgbase DIR [--board N] [--show N] [--json]\n"
    "\n"
    "Lists the messages of the Hudson message base in DIR (MsgInfo.Bbs, MsgIdx.Bbs,\n"
    "MsgHdr.Bbs, MsgToIdx.Bbs, MsgTxt.Bbs; DIR is a DOS path) and checks that the\n"
    "files agree: equal record counts, index and recipient records that match the\n"
    "headers, headers in number order, counters of MsgInfo.Bbs that match the\n"
    "messages, and text blocks inside MsgTxt.Bbs that no two messages share.\n"
    "\n"
    "  --board N  list only the messages of board N (1-200)\n"
    "  --show N   print message number N with its text instead of the list\n"
    "  --json     the list (or message N) and the check as one JSON document (the\n"
    "             members are listed in tlkutil(1))\n"
    "\n"
    "Exit codes: 0 the base is sound, 1 the check found problems (listed at the\n"
    "end), 64 bad usage, 65 no message number N, 66 a file that cannot be read.\n";

// Accepts a text only if all of it is a number: for 12x the parse stops at the x, end is not the
// end of the text, and nothing is returned. A number too large for a long is refused as well. A
// minus sign is accepted, so callers check the range themselves.
std::optional<long> WholeNumber(std::string_view text) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Gives D for deleted, P for private, both as DP, or an empty string when neither bit is set.
std::string Flags(const MsgHdrRecord& header) {
  std::string flags;
  if (header.Attribute() & kMsgAttrDeleted) flags += 'D';
  if (header.Attribute() & kMsgAttrPrivate) flags += 'P';
  return flags;
}

// The message text as lines: CR ends a line (an LF right after it is
// dropped, as a DOS editor may leave one).
std::string TextLines(std::string_view text) {
  std::string lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lines += DisplayText(line) + "\n";
      line.clear();
      // Stepping over the LF keeps CR LF from leaving a stray character at the start of the next
      // line. An LF without a CR before it does not end a line and shows up as \x0A.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += text[i];
    }
  }
  // Text after the last CR still makes a line; a text that ends in CR gets no extra empty one.
  if (!line.empty()) lines += DisplayText(line) + "\n";
  return lines;
}

// Returns the position in base.headers, not the message number. The whole list is searched because
// a number may occur more than once. Among live messages the first is kept; if all are deleted,
// the last one is. Deleted, live, live therefore gives record 1.
std::optional<size_t> RecordOfNumber(const MessageBaseContents& base, long number) {
  std::optional<size_t> found;
  for (size_t record = 0; record < base.headers.size(); ++record) {
    if (base.headers[record].MessageNumber() != number) continue;
    // A live message wins over a deleted one of the same number.
    if (!found || (base.headers[*found].Attribute() & kMsgAttrDeleted)) found = record;
  }
  return found;
}

struct Options {
  std::string directory;
  int board = 0;
  std::optional<long> show;
  bool json = false;
};

// Empty when the words are understood, else the problem.
std::string ParseOptions(const Arguments& arguments, Options& options) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--board" || word == "--show") {
      if (i + 1 >= arguments.size()) return word + " needs a number";
      std::optional<long> number = WholeNumber(arguments[++i]);
      if (word == "--board") {
        if (!number || *number < 1 || *number > 200) {
          return "--board wants a board number from 1 to 200, not '" + arguments[i] + "'";
        }
        options.board = static_cast<int>(*number);
      } else {
        if (!number || *number < 0 || *number > 65535) {
          return "--show wants a message number from 0 to 65535, not '" + arguments[i] + "'";
        }
        options.show = number;
      }
    } else if (word == "--json") {
      options.json = true;
    } else if (word.starts_with("--")) {
      return "unknown option '" + word + "'";
    } else if (options.directory.empty()) {
      options.directory = word;
    } else {
      return "only one DIR may be given";
    }
  }
  if (options.directory.empty()) return "the message base directory DIR is missing";
  return {};
}

void ReportProblems(const std::vector<std::string>& problems, std::ostream& out) {
  out << "\nThe message base has " << problems.size()
      << (problems.size() == 1 ? " problem:\n" : " problems:\n");
  for (size_t i = 0; i < problems.size() && i < kMostProblemsShown; ++i) {
    out << "  - " << DisplayText(problems[i]) << "\n";
  }
  // With 103 problems, 100 are listed and the last line says 3 more.
  if (problems.size() > kMostProblemsShown) {
    out << "  ... and " << problems.size() - kMostProblemsShown << " more\n";
  }
}

// One message for a script: the header's fields, dates in ISO 8601 (null
// for a stored date that is none), and the text when it is asked for.
nlohmann::json MessageJson(const MessageBaseContents& base, size_t record, bool with_text,
                           int today_year) {
  using nlohmann::json;
  const MsgHdrRecord& header = base.headers[record];
  const std::string date =
      IsoDateOfText(header.PostingDate(), CenturyWindow::kAroundToday, today_year);
  json message = {{"number", header.MessageNumber()},
                  {"record", record},
                  {"board", header.Board()},
                  {"date", date.empty() ? json(nullptr) : json(date)},
                  {"time", platform::Cp437ToUtf8(header.PostingTime())},
                  {"from", platform::Cp437ToUtf8(header.Sender())},
                  {"to", platform::Cp437ToUtf8(header.Recipient())},
                  {"subject", platform::Cp437ToUtf8(header.Subject())},
                  {"deleted", (header.Attribute() & kMsgAttrDeleted) != 0},
                  {"private", (header.Attribute() & kMsgAttrPrivate) != 0}};
  if (with_text) message["text"] = platform::Cp437ToUtf8Lines(MessageText(base, header));
  return message;
}

// The whole answer of `msgbase --json`: the messages (one board's, or the
// one shown) and the check.
void WriteMessageBaseJson(const Options& options, const MessageBaseContents& base,
                          std::optional<size_t> shown, const std::vector<std::string>& problems,
                          int today_year, std::ostream& out) {
  using nlohmann::json;
  out << JsonDocumentStart() << ", \"directory\": "
      << JsonText(platform::Cp437ToUtf8(options.directory)) << ", \"messages\": [";
  size_t written = 0;
  for (size_t record = 0; record < base.headers.size(); ++record) {
    if (shown ? record != *shown
              : options.board != 0 && base.headers[record].Board() != options.board)
      continue;
    out << (written++ == 0 ? "\n  " : ",\n  ")
        << JsonText(MessageJson(base, record, shown.has_value(), today_year));
  }
  json texts = json::array();
  for (const std::string& problem : problems) texts.push_back(platform::Cp437ToUtf8(problem));
  out << (written == 0 ? "]" : "\n]") << ", \"sound\": " << (problems.empty() ? "true" : "false")
      << ", \"message_records\": " << base.headers.size()
      << ", \"text_blocks\": " << base.text_blocks.size() << ", \"problems\": " << JsonText(texts)
      << "}\n";
}

}  // namespace

std::string FormatMessageList(const MessageBaseContents& base, int board) {
  std::vector<std::string> headings = {"#",    "Board", "Date",    "Time",
                                       "From", "To",    "Subject", "Flags"};
  // One entry per heading, in the same order: the two number columns are aligned right. A new
  // column needs a change here, in the headings and in the rows.
  std::vector<bool> right = {true, true, false, false, false, false, false, false};
  std::vector<std::vector<std::string>> rows;
  for (const MsgHdrRecord& header : base.headers) {
    // Deleted messages stay in the list and are marked D in the last column.
    if (board != 0 && header.Board() != board) continue;
    rows.push_back({std::to_string(header.MessageNumber()), std::to_string(header.Board()),
                    DisplayText(header.PostingDate()), DisplayText(header.PostingTime()),
                    DisplayText(header.Sender()), DisplayText(header.Recipient()),
                    DisplayText(header.Subject()), Flags(header)});
  }
  return AlignedTable(headings, right, rows);
}

// `record` is an index into base.headers and must be in range, as it is not checked here;
// RecordOfNumber supplies one that is. It is printed next to the message number because several
// records can carry the same number.
std::string FormatMessage(const MessageBaseContents& base, size_t record) {
  const MsgHdrRecord& header = base.headers[record];
  std::string text;
  text += "Message: " + std::to_string(header.MessageNumber()) + " (record " +
          std::to_string(record) + ")\n";
  text += "Board:   " + std::to_string(header.Board()) + "\n";
  text += "Date:    " + DisplayText(header.PostingDate()) + " " +
          DisplayText(header.PostingTime()) + "\n";
  text += "From:    " + DisplayText(header.Sender()) + "\n";
  text += "To:      " + DisplayText(header.Recipient()) + "\n";
  text += "Subject: " + DisplayText(header.Subject()) + "\n";
  std::string flags = Flags(header);
  text += "Flags:   " + (flags.empty() ? std::string("-") : flags) + "\n";
  text += "Text:    blocks " + std::to_string(header.FirstTextBlock()) + " + " +
          std::to_string(header.TextBlockCount()) + "\n\n";
  return text + TextLines(MessageText(base, header));
}

int RunMsgbaseCommand(const Arguments& arguments, const ToolContext& context) {
  if (WantsHelp(arguments)) {
    context.out << kUsage;
    return kExitOk;
  }
  Options options;
  std::string problem = ParseOptions(arguments, options);
  if (!problem.empty()) return UsageError(context, kCommand, problem);

  // A mistyped DIR must not pass for an empty base.
  auto attributes = context.files.GetAttributes(options.directory);
  if (!attributes.ok() || (attributes.value & platform::kAttrDirectory) == 0) {
    return InputError(context, kCommand,
                      attributes.ok() ? options.directory + " is not a directory"
                                      : FileErrorMessage("cannot find", options.directory,
                                                         attributes.error),
                      kExitCannotRead);
  }
  MessageBaseRead read = ReadMessageBaseFiles(context.files, options.directory);
  if (read.error != platform::DosError::kNone) {
    return InputError(context, kCommand,
                      FileErrorMessage("cannot read", read.failed_file, read.error),
                      kExitCannotRead);
  }
  const MessageBaseContents& base = read.contents;
  if (options.json) {
    std::optional<size_t> shown;
    if (options.show) {
      shown = RecordOfNumber(base, *options.show);
      if (!shown)
        return InputError(context, kCommand,
                          "no message number " + std::to_string(*options.show) + " in " +
                              options.directory,
                          kExitBadInput);
    }
    const std::vector<std::string> problems = CheckMessageBase(base);
    WriteMessageBaseJson(options, base, shown, problems, context.clock.Now().year, context.out);
    return problems.empty() ? kExitOk : kExitFindings;
  }
  if (!base.AnyPresent()) {
    context.out << "No message base files in " << options.directory
                << " yet: the base is empty.\n";
    return kExitOk;
  }
  if (options.show) {
    std::optional<size_t> record = RecordOfNumber(base, *options.show);
    if (!record) {
      return InputError(context, kCommand,
                        "no message number " + std::to_string(*options.show) + " in " +
                            options.directory,
                        kExitBadInput);
    }
    context.out << FormatMessage(base, *record);
  } else {
    context.out << FormatMessageList(base, options.board);
  }
  std::vector<std::string> problems = CheckMessageBase(base);
  if (problems.empty()) {
    if (!options.show) {
      context.out << "\nThe base is sound: " << base.headers.size() << " message records, "
                  << base.text_blocks.size() << " text blocks.\n";
    }
    return kExitOk;
  }
  ReportProblems(problems, context.out);
  return kExitFindings;
}

}  // namespace tk::tlkutil
