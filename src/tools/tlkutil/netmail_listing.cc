#include "tools/tlkutil/netmail_listing.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "msgbase/stored_netmail.h"
#include "platform/cp437.h"
#include "platform/dos_text.h"
#include "tools/tlkutil/display_text.h"
#include "tools/tlkutil/text_formats.h"
#include "tools/tlkutil/tool_files.h"
#include "users/record_date.h"

namespace tk::tlkutil {

namespace {

constexpr std::string_view kCommand = "netmail";
constexpr char kControl = 0x01;

// Ordinary, read-only and hidden files, as a mailer scans the directory.
constexpr uint8_t kSearchMask =
    platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrArchive;

constexpr std::string_view kUsage =
    "Usage: tlkutil netmail DIR [--text | --json]\n"
    "\n"
    "Lists the stored netmail messages (*.MSG) of DIR (a DOS path) in the order of\n"
    "their numbers: sender, recipient, subject, date, addresses, attributes and the\n"
    "control lines (INTL, FMPT, TOPT, MSGID ...).\n"
    "\n"
    "  --text  also print the text of each message\n"
    "  --json  one JSON document with every message, its text included (the\n"
    "          members are listed in tlkutil(1))\n"
    "\n"
    "Exit codes: 0 done, 64 bad usage, 66 a file that cannot be read.\n";

struct AttributeName {
  uint16_t bit;
  std::string_view name;
};

// AttributeText names the bits in the order of this table. Its entries cover all sixteen bits, so
// a set bit cannot go unnamed in the listing.
constexpr AttributeName kAttributeNames[] = {
    {0x0001, "private"},   {0x0002, "crash"},        {0x0004, "received"},
    {0x0008, "sent"},      {0x0010, "file-attach"},  {0x0020, "in-transit"},
    {0x0040, "orphan"},    {0x0080, "kill/sent"},    {0x0100, "local"},
    {0x0200, "hold"},      {0x0400, "unused-0400"},  {0x0800, "file-request"},
    {0x1000, "return-receipt-request"}, {0x2000, "is-return-receipt"},
    {0x4000, "audit-request"},          {0x8000, "file-update-request"},
};

// Takes the hex digits from the top four bits down: i = 0 shifts by 12, i = 3 by 0. The value
// 0x0101 gives "0x0101 (private local)"; for 0 there are no names, so the brackets are left out
// and "0x0000" remains.
std::string AttributeText(uint16_t bits) {
  char hex[8];
  static constexpr char kDigits[] = "0123456789ABCDEF";
  hex[0] = '0';
  hex[1] = 'x';
  for (int i = 0; i < 4; ++i) hex[2 + i] = kDigits[(bits >> (12 - 4 * i)) & 0xF];
  // The array has no terminating zero, so the length of six (the prefix and four digits) must be
  // given.
  std::string text(hex, 6);
  std::string names;
  for (const AttributeName& attribute : kAttributeNames) {
    if ((bits & attribute.bit) == 0) continue;
    names += names.empty() ? "" : " ";
    names += attribute.name;
  }
  if (!names.empty()) text += " (" + names + ")";
  return text;
}

std::string Address(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node) + "." +
         std::to_string(point);
}

// A carriage return ends a line, and a line feed directly behind it belongs to the same line end.
// "a\r\nb" gives "a" and "b", while "a\r\rb" keeps the empty line between them. A line feed
// anywhere else stays in its line as an ordinary character.
std::vector<std::string> BodyLines(std::string_view body) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      lines.push_back(line);
      line.clear();
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      line += body[i];
    }
  }
  // Text behind the last carriage return still counts as a line; a body that ends in one gets no
  // extra empty line.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Drops the last four characters without looking at them, so the caller must have made sure that
// they are the extension. "12.MSG" gives 12 and "007.MSG" gives 7; a stem with any other character
// than a digit has no number.
std::optional<long> NumberOfName(std::string_view name) {
  if (name.size() <= 4) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - 4);
  long value = 0;
  for (char c : stem) {
    // The limit is tested before the multiplication, so the value can reach 1000000 * 10 + 9 =
    // 10000009 at most, which fits even a 32-bit long.
    if (c < '0' || c > '9' || value > 1000000) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool HasMsgExtension(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  // Folds the ASCII letters by hand, so the result does not depend on the locale.
  for (char& c : tail) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return tail == ".MSG";
}

// Numbered files by their number, then the others by name.
bool ListedBefore(const platform::FoundFile& a, const platform::FoundFile& b) {
  std::optional<long> na = NumberOfName(a.name);
  std::optional<long> nb = NumberOfName(b.name);
  // Comparing values instead of text puts 2.MSG before 10.MSG.
  if (na && nb) return *na < *nb;
  // At most one of the two names has a number here, and that one goes first.
  if (na || nb) return na.has_value();
  return a.name < b.name;
}

// What a listing says of each of its files, as JSON: a whole message, or
// a file too short for one.
nlohmann::json StoredMessageJson(std::string_view file_name, std::string_view file_bytes,
                                 int today_year) {
  using nlohmann::json;
  const std::optional<long> number = NumberOfName(file_name);
  json message = {{"file", platform::Cp437ToUtf8(file_name)},
                  {"number", number ? json(*number) : json(nullptr)}};
  if (file_bytes.size() < StoredMessageHeader::kSize) {
    message["problem"] = "only " + std::to_string(file_bytes.size()) +
                         " bytes: too short for the 190-byte header";
    return message;
  }
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file_bytes.data()),
                                 file_bytes.size());
  const StoredMessageHeader header =
      DecodeStoredMessageHeader(bytes.first<StoredMessageHeader::kSize>());
  std::string_view body = file_bytes.substr(StoredMessageHeader::kSize);
  const bool terminated = !body.empty() && body.back() == '\0';
  body = body.substr(0, body.find('\0'));
  json control = json::array();
  std::string text;
  for (const std::string& line : BodyLines(body)) {
    if (!line.empty() && line.front() == kControl)
      control.push_back(platform::Cp437ToUtf8(std::string_view(line).substr(1)));
    else
      text += line + "\r";
  }
  json names = json::array();
  for (const AttributeName& attribute : kAttributeNames)
    if ((header.attributes & attribute.bit) != 0) names.push_back(attribute.name);
  std::string date_time;
  if (std::optional<StoredMessageMoment> moment = ReadStoredMessageDateText(header.date_time))
    date_time = IsoDateTimeText(
        {WindowedYear(moment->yy, CenturyWindow::kAroundToday, today_year), moment->month,
         moment->day},
        moment->hour, moment->minute, moment->second);
  message["from"] = platform::Cp437ToUtf8(header.from_name);
  message["from_address"] =
      Address(header.orig_zone, header.orig_net, header.orig_node, header.orig_point);
  message["to"] = platform::Cp437ToUtf8(header.to_name);
  message["to_address"] =
      Address(header.dest_zone, header.dest_net, header.dest_node, header.dest_point);
  message["subject"] = platform::Cp437ToUtf8(header.subject);
  message["date_time"] = date_time.empty() ? json(nullptr) : json(date_time);
  message["attributes"] = header.attributes;
  message["attribute_names"] = names;
  message["times_read"] = header.times_read;
  message["cost"] = header.cost;
  message["reply_to"] = header.reply_to;
  message["next_reply"] = header.next_reply;
  message["control_lines"] = control;
  message["text"] = platform::Cp437ToUtf8Lines(text);
  message["complete"] = terminated;
  return message;
}

}  // namespace

std::string FormatStoredMessage(std::string_view file_name, std::string_view file_bytes,
                                bool with_text) {
  std::string text = DisplayText(file_name) + "\n";
  // This test must come before the header is decoded: first<kSize>() below requires at least that
  // many bytes.
  if (file_bytes.size() < StoredMessageHeader::kSize) {
    return text + "  (only " + std::to_string(file_bytes.size()) +
           " bytes: too short for the 190-byte header)\n";
  }
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file_bytes.data()),
                                 file_bytes.size());
  StoredMessageHeader header =
      DecodeStoredMessageHeader(bytes.first<StoredMessageHeader::kSize>());
  std::string_view body = file_bytes.substr(StoredMessageHeader::kSize);
  // Looks at the very last byte of the file, so it has to run before the next line cuts the body
  // at its first zero byte, after which that byte would be gone.
  bool terminated = !body.empty() && body.back() == '\0';
  // Without a zero byte find() returns npos and the whole body is kept.
  body = body.substr(0, body.find('\0'));

  text += "  From:       " + DisplayText(header.from_name) + ", " +
          Address(header.orig_zone, header.orig_net, header.orig_node, header.orig_point) + "\n";
  text += "  To:         " + DisplayText(header.to_name) + ", " +
          Address(header.dest_zone, header.dest_net, header.dest_node, header.dest_point) + "\n";
  text += "  Subject:    " + DisplayText(header.subject) + "\n";
  text += "  Date:       " + DisplayText(header.date_time) + "\n";
  text += "  Attributes: " + AttributeText(header.attributes) + "\n";
  text += "  Times read: " + std::to_string(header.times_read) +
          ", cost: " + std::to_string(header.cost) +
          ", reply to: " + std::to_string(header.reply_to) +
          ", next reply: " + std::to_string(header.next_reply) + "\n";
  std::vector<std::string> lines = BodyLines(body);
  std::string control;
  std::string rest;
  for (const std::string& line : lines) {
    // The test for an empty line comes first because front() needs at least one character. Both
    // kinds are collected separately, so control lines from the end of a body are also printed
    // ahead of the text.
    if (!line.empty() && line.front() == kControl) {
      control += "    " + DisplayText(std::string_view(line).substr(1)) + "\n";
    } else {
      rest += "    " + DisplayText(line) + "\n";
    }
  }
  text += "  Control lines:" + std::string(control.empty() ? " none\n" : "\n") + control;
  if (with_text) text += "  Text:\n" + rest;
  if (!terminated) text += "  (the file does not end in the zero byte of a stored message)\n";
  return text;
}

int RunNetmailCommand(const Arguments& arguments, const ToolContext& context) {
  if (WantsHelp(arguments)) {
    context.out << kUsage;
    return kExitOk;
  }
  std::string directory;
  bool with_text = false;
  bool as_json = false;
  for (const std::string& word : arguments) {
    if (word == "--text") {
      with_text = true;
    } else if (word == "--json") {
      as_json = true;
    } else if (word.starts_with("--")) {
      return UsageError(context, kCommand, "unknown option '" + word + "'");
    } else if (directory.empty()) {
      directory = word;
    } else {
      return UsageError(context, kCommand, "only one DIR may be given");
    }
  }
  if (directory.empty()) return UsageError(context, kCommand, "the netmail directory DIR is missing");

  auto attributes = context.files.GetAttributes(directory);
  if (!attributes.ok() || (attributes.value & platform::kAttrDirectory) == 0) {
    return InputError(context, kCommand,
                      attributes.ok() ? directory + " is not a directory"
                                      : FileErrorMessage("cannot find", directory,
                                                         attributes.error),
                      kExitCannotRead);
  }
  auto found = context.files.FindFiles(platform::JoinDosPath(directory, "*.MSG"), kSearchMask);
  if (!found.ok()) {
    return InputError(context, kCommand, FileErrorMessage("cannot list", directory, found.error),
                      kExitCannotRead);
  }
  std::vector<platform::FoundFile> files;
  for (const platform::FoundFile& file : found.value) {
    if (HasMsgExtension(file.name)) files.push_back(file);
  }
  std::sort(files.begin(), files.end(), ListedBefore);
  if (as_json) {
    context.out << JsonDocumentStart() << ", \"directory\": "
                << JsonText(platform::Cp437ToUtf8(directory)) << ", \"messages\": [";
  } else if (files.empty()) {
    context.out << "No stored messages (*.MSG) in " << directory << ".\n";
    return kExitOk;
  }
  // Each file is read and written in turn, so a directory of any size is
  // never held whole.
  const int today_year = context.clock.Now().year;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string name = platform::JoinDosPath(directory, files[i].name);
    FileContents contents = ReadWholeFile(context.files, name);
    if (!contents.ok) return InputError(context, kCommand, contents.message, kExitCannotRead);
    std::string_view bytes(reinterpret_cast<const char*>(contents.bytes.data()),
                           contents.bytes.size());
    if (as_json) {
      context.out << (i == 0 ? "\n  " : ",\n  ")
                  << JsonText(StoredMessageJson(files[i].name, bytes, today_year));
      continue;
    }
    if (i > 0) context.out << "\n";
    context.out << FormatStoredMessage(files[i].name, bytes, with_text);
  }
  if (as_json) context.out << (files.empty() ? "]}\n" : "\n]}\n");
  return kExitOk;
}

}  // namespace tk::tlkutil
