#include "msgbase/message_base_reader.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "platform/byte_cursor.h"

namespace tk {

namespace layout = hudson_layout;

namespace {

// The values double as positions in kHudsonFileNames and in the arrays of MessageBaseContents,
// because ReadMessageBaseFiles casts its loop index to this type. The order must stay that of the
// name list.
enum FileSlot : size_t { kInfo, kIndex, kHeader, kRecipients, kText };

constexpr const std::array<size_t, 5>& kRecordSizes = kHudsonRecordSizes;

constexpr size_t kReadChunk = 64 * 1024;

// Only a read of 0 bytes ends the loop, so a read shorter than the chunk is appended and followed
// by another. After an error `bytes` still holds what came before it.
platform::DosError ReadAll(platform::File& file, std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> chunk(kReadChunk);
  for (;;) {
    platform::DosResult<size_t> got = file.Read(chunk);
    if (!got.ok()) return got.error;
    if (got.value == 0) return platform::DosError::kNone;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got.value);
  }
}

// Calls `decode` with each whole record of `bytes`; the value is the number
// of bytes behind the last whole record.
template <size_t kSize, class Decode>
uint64_t ForEachRecord(const std::vector<uint8_t>& bytes, Decode decode) {
  std::span<const uint8_t> all(bytes);
  size_t at = 0;
  // With 3-byte records and 10 bytes, the records at 0, 3 and 6 are decoded; at 9 the next one
  // would end at 12, so the loop stops and 1 byte is left over.
  for (; at + kSize <= all.size(); at += kSize) decode(all.subspan(at).template first<kSize>());
  return all.size() - at;
}

void Decode(FileSlot slot, const std::vector<uint8_t>& bytes, MessageBaseContents& base) {
  uint64_t& trailing = base.trailing_bytes[slot];
  switch (slot) {
    case kInfo: {
      // Only record 0 holds the counters. Later records are still walked so that the trailing
      // count refers to the whole file, and CheckFiles reports that there are too many.
      bool first = true;
      trailing = ForEachRecord<layout::kInfoRecordSize>(bytes, [&](auto record) {
        if (first) base.info = MsgInfoRecord::Decode(record);
        first = false;
      });
      break;
    }
    case kIndex:
      trailing = ForEachRecord<layout::kIndexRecordSize>(
          bytes, [&](auto record) { base.index.push_back(MsgIdxRecord::Decode(record)); });
      break;
    case kHeader:
      trailing = ForEachRecord<layout::kHeaderRecordSize>(
          bytes, [&](auto record) { base.headers.emplace_back(record); });
      break;
    case kRecipients:
      trailing = ForEachRecord<layout::kRecipientRecordSize>(
          bytes, [&](auto record) { base.recipients.push_back(DecodeRecipientRecord(record)); });
      break;
    case kText:
      trailing = ForEachRecord<layout::kTextBlockSize>(
          bytes, [&](auto record) { base.text_blocks.push_back(DecodeTextBlock(record)); });
      break;
  }
}

std::string Number(uint64_t value) { return std::to_string(value); }

std::string MessageName(const MsgHdrRecord& header, size_t record) {
  return "message " + Number(header.MessageNumber()) + " (record " + Number(record) + ")";
}

std::string BlockRange(uint64_t first, uint64_t end) {
  return "text blocks " + Number(first) + " to " + Number(end) + " (exclusive)";
}

bool IsDeleted(const MsgHdrRecord& header) { return (header.Attribute() & kMsgAttrDeleted) != 0; }

void CheckFiles(const MessageBaseContents& base, std::vector<std::string>& problems) {
  for (size_t slot = 0; slot < kHudsonFileNames.size(); ++slot) {
    std::string name(kHudsonFileNames[slot]);
    if (!base.present[slot]) {
      problems.push_back(name + " is missing");
      continue;
    }
    if (base.trailing_bytes[slot] != 0) {
      problems.push_back(name + " is " + Number(base.sizes[slot]) + " bytes long, not a whole " +
                         "number of " + Number(kRecordSizes[slot]) + "-byte records");
    }
  }
  // An empty file has no trailing bytes and passes the test above, so it is caught here as 0
  // records; 812 bytes are reported as 2. A file with trailing bytes already has its sentence.
  if (base.present[kInfo] && base.sizes[kInfo] != layout::kInfoRecordSize &&
      base.trailing_bytes[kInfo] == 0) {
    problems.push_back("MsgInfo.Bbs holds " + Number(base.sizes[kInfo] / layout::kInfoRecordSize) +
                       " records instead of one");
  }
  // An absent file has an empty list, so it also shows up here as a count of 0 when the others
  // hold records.
  size_t index = base.index.size();
  if (base.headers.size() != index || base.recipients.size() != index) {
    problems.push_back("the record counts differ: MsgIdx.Bbs " + Number(index) + ", MsgHdr.Bbs " +
                       Number(base.headers.size()) + ", MsgToIdx.Bbs " +
                       Number(base.recipients.size()));
  }
}

void CheckMessages(const MessageBaseContents& base, std::vector<std::string>& problems) {
  std::map<uint16_t, size_t> first_record_of;
  for (size_t record = 0; record < base.headers.size(); ++record) {
    const MsgHdrRecord& header = base.headers[record];
    std::string name = MessageName(header, record);
    uint64_t end = uint64_t{header.FirstTextBlock()} + header.TextBlockCount();
    if (end > base.text_blocks.size()) {
      problems.push_back(name + " has " + BlockRange(header.FirstTextBlock(), end) +
                         ", but MsgTxt.Bbs holds " + Number(base.text_blocks.size()) + " blocks");
    }
    if (IsDeleted(header)) continue;
    if (record < base.index.size()) {
      const MsgIdxRecord& index = base.index[record];
      if (index.message_number != header.MessageNumber() || index.board != header.Board()) {
        problems.push_back(name + " on board " + Number(header.Board()) +
                           " has the index record of message " + Number(index.message_number) +
                           " on board " + Number(index.board));
      }
    }
    if (record < base.recipients.size() && base.recipients[record] != header.Recipient()) {
      problems.push_back(name + " is to '" + header.Recipient() +
                         "', but its MsgToIdx.Bbs record names '" + base.recipients[record] + "'");
    }
    auto [it, fresh] = first_record_of.emplace(header.MessageNumber(), record);
    if (!fresh) {
      problems.push_back(name + " has the same number as record " + Number(it->second));
    }
  }
}

// Two messages whose text block ranges overlap are cross-linked: a reader
// shows one recipient the other's text, and a pack keeps only one copy. The
// blocks of deleted messages count, as they stay until the base is packed.
void CheckTextOverlaps(const MessageBaseContents& base, std::vector<std::string>& problems) {
  struct Range {
    uint64_t first, end;
    size_t record;
  };
  std::vector<Range> ranges;
  for (size_t record = 0; record < base.headers.size(); ++record) {
    const MsgHdrRecord& header = base.headers[record];
    if (header.TextBlockCount() == 0) continue;
    ranges.push_back({header.FirstTextBlock(),
                      uint64_t{header.FirstTextBlock()} + header.TextBlockCount(), record});
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    return a.first != b.first ? a.first < b.first : a.record < b.record;
  });
  // Each range is held against the one reaching furthest of those that
  // start before it: one report per range that runs into an earlier one.
  std::optional<Range> furthest;
  for (const Range& range : ranges) {
    if (furthest && range.first < furthest->end) {
      problems.push_back(MessageName(base.headers[range.record], range.record) + " has " +
                         BlockRange(range.first, range.end) + ", which overlap the " +
                         BlockRange(furthest->first, furthest->end) + " of " +
                         MessageName(base.headers[furthest->record], furthest->record));
    }
    if (!furthest || range.end > furthest->end) furthest = range;
  }
}

void CheckNumbering(const MessageBaseContents& base, std::vector<std::string>& problems) {
  // Readers find a message by a binary search over the numbers, which only
  // works while the records stay in ascending order.
  for (size_t record = 1; record < base.headers.size(); ++record) {
    const MsgHdrRecord& before = base.headers[record - 1];
    const MsgHdrRecord& header = base.headers[record];
    if (header.MessageNumber() < before.MessageNumber()) {
      problems.push_back(MessageName(header, record) + " comes after " +
                         MessageName(before, record - 1) + ": the headers are out of number order");
    }
  }
  std::vector<bool> has_header(size_t{layout::kIdxDeletedNumber} + 1);
  for (const MsgHdrRecord& header : base.headers) has_header[header.MessageNumber()] = true;
  for (size_t record = 0; record < base.index.size(); ++record) {
    const uint16_t number = base.index[record].message_number;
    if (number == layout::kIdxDeletedNumber || has_header[number]) continue;
    problems.push_back("MsgIdx.Bbs record " + Number(record) + " names message " + Number(number) +
                       ", which has no header in MsgHdr.Bbs");
  }
}

void CheckCounters(const MessageBaseContents& base, std::vector<std::string>& problems) {
  // Indexed by the board number itself, with element 0 unused, whereas info.active holds board b
  // at b - 1. The tallies are 32 bits wide so that more than 65,535 headers cannot wrap round to a
  // value that happens to match a 16-bit counter.
  std::array<uint32_t, layout::kLastBoard + 1> active{};
  uint32_t total = 0;
  uint32_t outside_boards = 0;
  // Both stay empty when no undeleted message exists, and the two comparisons at the end are then
  // skipped.
  std::optional<uint16_t> lowest;
  std::optional<uint16_t> highest;
  for (const MsgHdrRecord& header : base.headers) {
    if (IsDeleted(header)) continue;
    ++total;
    int board = header.Board();
    if (board >= layout::kFirstBoard && board <= layout::kLastBoard) {
      ++active[board];
    } else {
      // Such a message still counts towards the total, but belongs to no board's active count.
      ++outside_boards;
    }
    uint16_t number = header.MessageNumber();
    lowest = lowest ? std::min(*lowest, number) : number;
    highest = highest ? std::max(*highest, number) : number;
  }
  const MsgInfoRecord& info = base.info;
  if (info.total != total) {
    problems.push_back("MsgInfo.Bbs counts " + Number(info.total) + " messages, the base holds " +
                       Number(total) + " not marked deleted");
  }
  if (outside_boards != 0) {
    problems.push_back(Number(outside_boards) + " messages are on a board outside 1 to 200");
  }
  for (int board = layout::kFirstBoard; board <= layout::kLastBoard; ++board) {
    uint16_t counted = info.active[board - 1];
    if (counted != active[board]) {
      problems.push_back("MsgInfo.Bbs counts " + Number(counted) + " active messages on board " +
                         Number(board) + ", the base holds " + Number(active[board]));
    }
  }
  // Only a counter that is too small is a problem. With 90 as the highest undeleted number, a
  // counter of 100 passes, since a deleted message may have had it, and 80 is reported.
  if (highest && info.highest < *highest) {
    problems.push_back("MsgInfo.Bbs gives " + Number(info.highest) +
                       " as the highest message number, but message " + Number(*highest) +
                       " exists");
  }
  // The mirror image: a counter below the lowest undeleted number passes, except 0, which is
  // reported as soon as one undeleted message exists.
  if (lowest && (info.lowest == 0 || info.lowest > *lowest)) {
    problems.push_back("MsgInfo.Bbs gives " + Number(info.lowest) +
                       " as the lowest message number, but the lowest is " + Number(*lowest));
  }
}

}  // namespace

bool MessageBaseContents::AnyPresent() const {
  return std::any_of(present.begin(), present.end(), [](bool p) { return p; });
}

std::string MessageBaseFileName(std::string_view directory, std::string_view file_name) {
  std::string name(directory);
  // "C:\MSGS" gets a backslash, while "C:" stays as it is and so keeps meaning the current
  // directory of that drive.
  if (!name.empty() && name.back() != '\\' && name.back() != '/' && name.back() != ':') {
    name += '\\';
  }
  return name + std::string(file_name);
}

MessageBaseRead ReadMessageBaseFiles(platform::FileSystem& fs, std::string_view directory) {
  MessageBaseRead read;
  for (size_t slot = 0; slot < kHudsonFileNames.size(); ++slot) {
    std::string name = MessageBaseFileName(directory, kHudsonFileNames[slot]);
    auto opened = fs.Open(name, platform::OpenAccess::kRead);
    if (!opened.ok()) {
      if (platform::IsNotFound(opened.error)) continue;
      read.error = opened.error;
      read.failed_file = name;
      return read;
    }
    std::vector<uint8_t> bytes;
    platform::DosError error = ReadAll(*opened.value, bytes);
    opened.value->Close();
    if (error != platform::DosError::kNone) {
      read.error = error;
      read.failed_file = name;
      return read;
    }
    read.contents.present[slot] = true;
    read.contents.sizes[slot] = bytes.size();
    Decode(static_cast<FileSlot>(slot), bytes, read.contents);
  }
  return read;
}

std::string DecodeTextBlock(std::span<const uint8_t, layout::kTextBlockSize> block) {
  platform::ByteReader reader(block);
  return reader.Text(layout::kTextBlockSize - 1);
}

std::string MessageText(const MessageBaseContents& base, const MsgHdrRecord& header) {
  std::string text;
  size_t first = header.FirstTextBlock();
  // Cut to the blocks that exist: first block 10 and count 3 in a file of 12 blocks give blocks 10
  // and 11. A first block behind the file gives an empty text.
  size_t end = std::min<size_t>(first + header.TextBlockCount(), base.text_blocks.size());
  for (size_t block = first; block < end; ++block) text += base.text_blocks[block];
  return text;
}

std::vector<std::string> CheckMessageBase(const MessageBaseContents& base) {
  std::vector<std::string> problems;
  if (!base.AnyPresent()) return problems;
  CheckFiles(base, problems);
  CheckMessages(base, problems);
  CheckTextOverlaps(base, problems);
  CheckNumbering(base, problems);
  CheckCounters(base, problems);
  return problems;
}

}  // namespace tk
