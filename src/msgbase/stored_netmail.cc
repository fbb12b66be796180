#include "msgbase/stored_netmail.h"

#include <algorithm>
#include <optional>

#include "log/number_text.h"
#include "platform/byte_cursor.h"
#include "platform/checked_io.h"
#include "platform/dos_text.h"
#include "platform/full_dos_name.h"
#include "platform/process_exit.h"

namespace tk {

namespace {

// Layout of the stored message header (FidoNet FTS-0001), 190 bytes:
//
//   offset  width  field
//        0     36  sender name, zero-terminated (35 characters at most)
//       36     36  recipient name, zero-terminated (35)
//       72     72  subject, zero-terminated (71)
//      144     20  date and time text, zero-terminated (19)
//      164      2  times read
//      166      2  destination node
//      168      2  origin node
//      170      2  cost
//      172      2  origin net
//      174      2  destination net
//      176      2  destination zone
//      178      2  origin zone
//      180      2  destination point
//      182      2  origin point
//      184      2  reply link
//      186      2  attribute bits
//      188      2  next-reply link
//
// The file is the header, the body text and one zero byte.
constexpr size_t kFromName = 0;
constexpr size_t kToName = 36;
constexpr size_t kSubject = 72;
constexpr size_t kDateTime = 144;
constexpr size_t kTimesRead = 164;
constexpr size_t kDestNode = 166;
constexpr size_t kOrigNode = 168;
constexpr size_t kCost = 170;
constexpr size_t kOrigNet = 172;
constexpr size_t kDestNet = 174;
constexpr size_t kDestZone = 176;
constexpr size_t kOrigZone = 178;
constexpr size_t kDestPoint = 180;
constexpr size_t kOrigPoint = 182;
constexpr size_t kReplyTo = 184;
constexpr size_t kAttributes = 186;
constexpr size_t kNextReply = 188;

// Each width is one byte more than the characters allowed, for the terminating zero.
constexpr size_t kNameWidth = StoredMessageHeader::kNameChars + 1;
constexpr size_t kSubjectWidth = StoredMessageHeader::kSubjectChars + 1;
constexpr size_t kDateWidth = StoredMessageHeader::kDateChars + 1;

constexpr char kControl = 0x01;
constexpr char kLineEnd = 0x0D;
constexpr std::string_view kExtension = ".MSG";

// Search mask: ordinary, read-only and hidden files, no system files or
// directories.
constexpr uint8_t kMessageSearchMask =
    platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrArchive;

constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Seeks before each write, so the fields can be written in any order.
void PutU16(platform::ByteWriter& writer, size_t offset, uint16_t value) {
  writer.Seek(offset);
  writer.U16(value);
}

void PutText(platform::ByteWriter& writer, size_t offset, std::string_view text, size_t width) {
  writer.Seek(offset);
  writer.ZeroTerminated(text, width);
}

// "zone:net/node", with ".point" when `point` is given and not 0.
std::string AddressText(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0) {
  std::string text = std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
  if (point != 0) text += "." + std::to_string(point);
  return text;
}

// Fills eight digits from the right, one per 4 bits, so the width is fixed: 0x1A2B gives
// "00001A2B" and 0 gives "00000000".
std::string HexText(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 0xF];
  return text;
}

// Frames the text with the byte 0x01 in front and a lone carriage return, without a line feed,
// behind it.
std::string ControlLine(std::string_view text) {
  std::string line(1, kControl);
  line += text;
  line += kLineEnd;
  return line;
}

// The number a message file name stands for: decimal digits with an
// optional "-", within the signed 16-bit range.
std::optional<int16_t> MessageNumberOf(std::string_view stem) {
  bool negative = !stem.empty() && stem.front() == '-';
  if (negative) stem.remove_prefix(1);
  // Rejects an empty stem as well as a lone "-".
  if (stem.empty()) return std::nullopt;
  int32_t value = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Stopping inside the loop keeps a long run of digits from overflowing `value`. 32768 has to
    // get through here because "-32768" is valid; the test after the sign is applied then rejects
    // it as a positive number.
    if (value > 32768) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < -32768 || value > 32767) return std::nullopt;
  return static_cast<int16_t>(value);
}

// Ignores case by folding the letters of the file name only, so kExtension has to stay in upper
// case.
bool HasMessageExtension(std::string_view name) {
  if (name.size() < kExtension.size()) return false;
  std::string_view tail = name.substr(name.size() - kExtension.size());
  return std::equal(tail.begin(), tail.end(), kExtension.begin(), [](char a, char b) {
    return (a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) == b;
  });
}

// The pieces are joined without a separator, so line ends must already be in them. The zero byte
// is added even when the chain is empty.
std::string FileBytes(const StoredMessageHeader& header, const TextChain& body) {
  auto encoded = EncodeStoredMessageHeader(header);
  std::string bytes(encoded.begin(), encoded.end());
  for (const std::string& piece : body.pieces()) bytes += piece;
  bytes += '\0';
  return bytes;
}

std::string TemporaryName(std::string_view directory) {
  return StoredMessageDirectory(directory) + std::string(kStoredMessageTemporaryName);
}

}  // namespace

std::array<uint8_t, StoredMessageHeader::kSize> EncodeStoredMessageHeader(
    const StoredMessageHeader& header) {
  // Starts as all zeros, so a byte that no call below writes is 0 in the file.
  std::array<uint8_t, StoredMessageHeader::kSize> bytes{};
  platform::ByteWriter writer(bytes);
  PutText(writer, kFromName, header.from_name, kNameWidth);
  PutText(writer, kToName, header.to_name, kNameWidth);
  PutText(writer, kSubject, header.subject, kSubjectWidth);
  PutText(writer, kDateTime, header.date_time, kDateWidth);
  PutU16(writer, kTimesRead, header.times_read);
  PutU16(writer, kDestNode, header.dest_node);
  PutU16(writer, kOrigNode, header.orig_node);
  PutU16(writer, kCost, header.cost);
  PutU16(writer, kOrigNet, header.orig_net);
  PutU16(writer, kDestNet, header.dest_net);
  PutU16(writer, kDestZone, header.dest_zone);
  PutU16(writer, kOrigZone, header.orig_zone);
  PutU16(writer, kDestPoint, header.dest_point);
  PutU16(writer, kOrigPoint, header.orig_point);
  PutU16(writer, kReplyTo, header.reply_to);
  PutU16(writer, kAttributes, header.attributes);
  PutU16(writer, kNextReply, header.next_reply);
  return bytes;
}

StoredMessageHeader DecodeStoredMessageHeader(
    std::span<const uint8_t, StoredMessageHeader::kSize> bytes) {
  auto text = [&](size_t offset, size_t width) {
    auto field = bytes.subspan(offset, width);
    // When a field has no zero byte, the search ends at the field's end and the full width is
    // returned; a name can then be 36 characters long, one more than the encoder's limit.
    auto end = std::find(field.begin(), field.end(), uint8_t{0});
    return std::string(field.begin(), end);
  };
  auto u16 = [&](size_t offset) {
    // Every call makes its own reader, so no position carries over from one field to the next.
    platform::ByteReader reader(bytes);
    reader.Seek(offset);
    return reader.U16();
  };
  StoredMessageHeader header;
  header.from_name = text(kFromName, kNameWidth);
  header.to_name = text(kToName, kNameWidth);
  header.subject = text(kSubject, kSubjectWidth);
  header.date_time = text(kDateTime, kDateWidth);
  header.times_read = u16(kTimesRead);
  header.dest_node = u16(kDestNode);
  header.orig_node = u16(kOrigNode);
  header.cost = u16(kCost);
  header.orig_net = u16(kOrigNet);
  header.dest_net = u16(kDestNet);
  header.dest_zone = u16(kDestZone);
  header.orig_zone = u16(kOrigZone);
  header.dest_point = u16(kDestPoint);
  header.orig_point = u16(kOrigPoint);
  header.reply_to = u16(kReplyTo);
  header.attributes = u16(kAttributes);
  header.next_reply = u16(kNextReply);
  return header;
}

// File names and the search pattern are appended straight to this text, so it has to end in
// whatever separator the path needs.
std::string StoredMessageDirectory(std::string_view directory) {
  return platform::JoinDosPath(directory, "");
}

std::string StoredMessageFileName(std::string_view directory, int32_t number) {
  return StoredMessageDirectory(directory) + std::to_string(number) + std::string(kExtension);
}

platform::DosResult<int16_t> HighestMessageNumber(platform::FileSystem& fs,
                                                  std::string_view directory) {
  std::string pattern = StoredMessageDirectory(directory) + "*" + std::string(kExtension);
  auto found = fs.FindFiles(pattern, kMessageSearchMask);
  if (!found.ok()) {
    // A directory (or drive) that is not there holds no messages.
    if (found.error == platform::DosError::kPathNotFound ||
        found.error == platform::DosError::kFileNotFound ||
        found.error == platform::DosError::kInvalidDrive)
      return int16_t{-1};
    return found.error;
  }
  std::optional<int16_t> highest;
  for (const platform::FoundFile& file : found.value) {
    if (!HasMessageExtension(file.name)) continue;
    std::string_view stem(file.name);
    stem.remove_suffix(kExtension.size());
    auto number = MessageNumberOf(stem);
    if (number && (!highest || *number > *highest)) highest = number;
  }
  return highest.value_or(int16_t{-1});
}

int32_t NextStoredMessageNumber(int32_t highest) {
  return std::max(highest + 1, kFirstStoredMessageNumber);
}

std::string StoredMessageDateText(const platform::LocalDateTime& moment) {
  std::string_view month =
      moment.month >= 1 && moment.month <= 12 ? kMonthNames[moment.month - 1] : "???";
  return TwoDigitText(moment.day) + " " + std::string(month) + " " +
         TwoDigitYearText(moment.year) + "  " + TwoDigitText(moment.hour) + ":" +
         TwoDigitText(moment.minute) + ":" + TwoDigitText(moment.second);
}

std::optional<StoredMessageMoment> ReadStoredMessageDateText(std::string_view text) {
  // "DD Mon YY  HH:MM:SS": digits and separators by position.
  if (text.size() < 19) return std::nullopt;
  auto number = [&](size_t at) -> int {
    const char tens = text[at], ones = text[at + 1];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return -1;
    return (tens - '0') * 10 + (ones - '0');
  };
  StoredMessageMoment moment;
  moment.day = number(0);
  moment.yy = number(7);
  moment.hour = number(11);
  moment.minute = number(14);
  moment.second = number(17);
  for (size_t m = 0; m < std::size(kMonthNames); ++m)
    if (text.substr(3, 3) == kMonthNames[m]) moment.month = static_cast<int>(m) + 1;
  if (moment.day < 0 || moment.yy < 0 || moment.hour < 0 || moment.minute < 0 ||
      moment.second < 0 || moment.month == 0 || text[2] != ' ' || text[6] != ' ' ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  return moment;
}

TextChain AddControlLines(StoredMessageHeader& header, MsgIdCounter& msgid,
                          platform::Clock& clock) {
  TextChain chain = TextChain::NewTextChain();
  // INTL names the destination first and leaves out the points, which is why FMPT and TOPT follow
  // when they are not 0. From 2:280/464.5 to 2:280/1 the lines are "INTL 2:280/1 2:280/464" and
  // "FMPT 5", and the MSGID carries the full 2:280/464.5.
  chain.AppendText(ControlLine(
      "INTL " + AddressText(header.dest_zone, header.dest_net, header.dest_node) + " " +
      AddressText(header.orig_zone, header.orig_net, header.orig_node)));
  if (header.orig_point != 0)
    chain.AppendText(ControlLine("FMPT " + std::to_string(header.orig_point)));
  if (header.dest_point != 0)
    chain.AppendText(ControlLine("TOPT " + std::to_string(header.dest_point)));
  // Uses up a counter value on each call, whether or not the message is written later.
  uint32_t id = msgid.Advance();
  chain.AppendText(ControlLine(
      "MSGID: " +
      AddressText(header.orig_zone, header.orig_net, header.orig_node, header.orig_point) + " " +
      HexText(id)));
  // Changes the caller's header, so a copy encoded earlier would lack this date.
  header.date_time = StoredMessageDateText(clock.Now());
  return chain;
}

void RemoveStoredMessageTemporary(platform::FileSystem& fs, std::string_view directory) {
  // One run at a time works on a BBS, so a temporary file of this name is a
  // leftover of a run that was killed while writing it.
  (void)fs.Delete(TemporaryName(directory));
}

StoredMessageOutcome WriteStoredMessage(platform::FileSystem& fs, std::string_view directory,
                                        int32_t number, const StoredMessageHeader& header,
                                        const TextChain& body,
                                        platform::TemporaryFiles* temporaries) {
  using Status = StoredMessageOutcome::Status;
  if (number > kHighestStoredMessageNumber) return {Status::kDirectoryFull, number};

  const std::string temporary = TemporaryName(directory);
  RemoveStoredMessageTemporary(fs, directory);
  const std::string noted = platform::FullDosName(fs, temporary);
  if (temporaries != nullptr && !temporaries->Note(noted))
    platform::RunTimeError(platform::kRuntimeWriteError,
                           platform::ErrorPlace("writing", temporaries->ListName()));
  // Once the file has its number, or is gone, the registry has nothing
  // left to remove.
  auto done = [&](StoredMessageOutcome outcome) {
    if (temporaries != nullptr) temporaries->Forget(noted);
    return outcome;
  };
  auto created = fs.CreateNew(temporary);
  if (!created.ok()) return done({Status::kNotCreated, number, created.error});
  platform::File& file = *created.value;
  const std::string bytes = FileBytes(header, body);
  auto written =
      file.Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  bool whole = written.ok() && written.value == bytes.size();
  if (!whole || file.Sync() != platform::DosError::kNone) {
    (void)file.Close();
    (void)fs.Delete(temporary);
    platform::RunTimeError(platform::kRuntimeWriteError,
                           platform::ErrorPlace("writing", file.DosName()));
  }
  if (platform::DosError closed = file.Close(); closed != platform::DosError::kNone) {
    (void)fs.Delete(temporary);
    platform::RunTimeError(platform::DosErrorNumber(closed),
                           platform::ErrorPlace("closing", temporary));
  }

  // Another mailer or tosser may write into the same directory at the same
  // moment, so a number is only ever taken by a rename that refuses to
  // replace: the file a mailer finds under a number is always whole.
  platform::DosError error = platform::DosError::kFileExists;
  for (int attempt = 0; attempt < kStoredMessageAttempts; ++attempt, ++number) {
    if (number > kHighestStoredMessageNumber) {
      (void)fs.Delete(temporary);
      return done({Status::kDirectoryFull, number});
    }
    error = fs.RenameWithoutReplacing(temporary, StoredMessageFileName(directory, number));
    if (error == platform::DosError::kNone) return done({Status::kWritten, number});
    if (error != platform::DosError::kFileExists) break;
  }
  (void)fs.Delete(temporary);
  return done({Status::kNotCreated, number, error});
}

}  // namespace tk
