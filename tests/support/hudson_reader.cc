/*
 * Decodes the five files of a Hudson message base and cross-checks them against each other. The
 * bytes come from a FakeFileSystem or a host directory into HudsonFiles, and DecodeHudsonBase
 * turns them into records, first the sizes and counts, then the messages, then text block
 * ownership and the counters. Faults do not stop the decoding: they are gathered as sentences in
 * two lists, which Problems joins for a test to print or compare.
 */
#include "support/hudson_reader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "support/fake_file_system.h"

namespace tk::testing {
namespace {

// The layout, written out here on its own so that a fault in the writer's
// offsets cannot hide in a reader that shares them.
constexpr size_t kInfoSize = 406;
// A two-byte message number and a one-byte board.
constexpr size_t kIdxSize = 3;
constexpr size_t kHdrSize = 187;
// One length byte and 35 characters.
constexpr size_t kToIdxSize = 36;
// One length byte and up to 255 characters of text.
constexpr size_t kBlockSize = 256;

// The cast keeps bytes from 0x80 up positive where char is signed; without it they would spoil
// lengths and words.
unsigned Byte(std::string_view bytes, size_t at) { return static_cast<uint8_t>(bytes[at]); }

// Low byte first: 0x34 0x12 reads as 0x1234. Both bytes must lie inside the view, as nothing
// checks the range.
uint16_t Word(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(Byte(bytes, at) | (Byte(bytes, at + 1) << 8));
}

// A length-prefixed text in a field of width + 1 bytes; `padded` turns false
// when a byte behind the characters is not zero.
std::string Text(std::string_view field, size_t width, bool& padded, bool& too_long) {
  // An excessive length is cut to the width so that reading stays inside the field. Both flags are
  // only ever moved to their bad value, which lets several calls share one.
  size_t length = Byte(field, 0);
  if (length > width) {
    too_long = true;
    length = width;
  }
  // For length 3 in a field of width 5 this looks at bytes 4 and 5.
  for (size_t i = 1 + length; i <= width; ++i)
    if (field[i] != '\0') padded = false;
  return std::string(field.substr(1, length));
}

void CheckWhole(const char* name, const std::string& bytes, size_t size,
                std::vector<std::string>& problems) {
  // An empty file passes, and so does a missing one, since it is read as empty; the record counts
  // show those.
  if (bytes.size() % size != 0)
    problems.push_back(std::string(name) + " is " + std::to_string(bytes.size()) +
                       " bytes, no whole number of " + std::to_string(size) + "-byte records");
}

// The record must lie below the record count of the index, header and recipient files;
// DecodeHudsonBase sees to that by taking the smallest.
HudsonMessage DecodeMessage(const HudsonFiles& files, size_t record, size_t text_blocks,
                            std::vector<std::string>& problems) {
  HudsonMessage m;
  m.record = record;
  std::string_view idx = std::string_view(files.index).substr(record * kIdxSize, kIdxSize);
  m.index_number = Word(idx, 0);
  m.index_board = static_cast<uint8_t>(Byte(idx, 2));

  std::string_view hdr = std::string_view(files.header).substr(record * kHdrSize, kHdrSize);
  m.number = Word(hdr, 0);
  // Bytes 2-7, 12-23 and 25 are kept raw, 19 in all, so tests can compare them without a meaning
  // being given to them here.
  m.further_fields = std::string(hdr.substr(2, 6)) + std::string(hdr.substr(12, 12)) +
                     std::string(hdr.substr(25, 1));
  m.first_block = Word(hdr, 8);
  m.block_count = Word(hdr, 10);
  m.attribute = static_cast<uint8_t>(Byte(hdr, 24));
  m.board = static_cast<uint8_t>(Byte(hdr, 26));
  bool too_long = false;
  // The text fields follow each other without gaps: 27+6 is 33, 33+9 is 42, and the last, 114+73,
  // ends at the record size of 187.
  m.time = Text(hdr.substr(27, 6), 5, m.header_texts_zero_padded, too_long);
  m.date = Text(hdr.substr(33, 9), 8, m.header_texts_zero_padded, too_long);
  m.to = Text(hdr.substr(42, 36), 35, m.header_texts_zero_padded, too_long);
  m.from = Text(hdr.substr(78, 36), 35, m.header_texts_zero_padded, too_long);
  m.subject = Text(hdr.substr(114, 73), 72, m.header_texts_zero_padded, too_long);

  std::string_view to_idx =
      std::string_view(files.recipients).substr(record * kToIdxSize, kToIdxSize);
  m.recipient = Text(to_idx, 35, m.recipient_zero_padded, too_long);

  std::string where = "message record " + std::to_string(record);
  if (too_long) problems.push_back(where + ": a text's length byte exceeds its field");
  if (m.index_number != m.number)
    problems.push_back(where + ": index number " + std::to_string(m.index_number) +
                       " but header number " + std::to_string(m.number));
  if (m.index_board != m.board)
    problems.push_back(where + ": index board " + std::to_string(m.index_board) +
                       " but header board " + std::to_string(m.board));
  if (m.recipient != m.to)
    problems.push_back(where + ": MsgToIdx holds \"" + m.recipient + "\", header \"" + m.to + "\"");
  // With 10 blocks in the file, start 8 and count 3 reach 11 and are reported; start 8 and count 2
  // just fit.
  if (size_t{m.first_block} + m.block_count > text_blocks)
    problems.push_back(where + ": text blocks " + std::to_string(m.first_block) + "+" +
                       std::to_string(m.block_count) + " reach past the " +
                       std::to_string(text_blocks) + " blocks of MsgTxt.Bbs");
  // Stops at the end of the file as well, so a message reported above still yields the blocks that
  // exist.
  for (size_t b = m.first_block; b < size_t{m.first_block} + m.block_count && b < text_blocks;
       ++b) {
    std::string_view block = std::string_view(files.text).substr(b * kBlockSize, kBlockSize);
    // A length byte cannot exceed 255, so this flag never turns true.
    bool ignored = false;
    m.pieces.push_back(Text(block, 255, m.blocks_zero_padded, ignored));
  }
  return m;
}

// Works the counters out again from the decoded messages and compares them with those read from
// MsgInfo, so both must be filled in before the call.
void CheckCounters(HudsonBase& base) {
  auto& problems = base.counter_problems;
  if (base.total != base.messages.size())
    problems.push_back("total " + std::to_string(base.total) + " but " +
                       std::to_string(base.messages.size()) + " messages");
  // Zero stands for no message yet, so a base without messages must have 0 in both counters.
  // Numbers 5, 3 and 9 give highest 9 and lowest 3.
  uint16_t highest = 0;
  uint16_t lowest = 0;
  // One slot more than there are boards, so that boards 1 to 200 index it directly; slot 0 stays
  // unused.
  std::array<uint16_t, 201> counted{};
  for (const HudsonMessage& m : base.messages) {
    highest = std::max(highest, m.number);
    lowest = lowest == 0 ? m.number : std::min(lowest, m.number);
    if (m.board >= 1 && m.board <= 200)
      ++counted[m.board];
    else
      problems.push_back("message " + std::to_string(m.number) + " is on board " +
                         std::to_string(m.board));
  }
  if (base.highest != highest)
    problems.push_back("highest " + std::to_string(base.highest) + " but " +
                       std::to_string(highest) + " found");
  if (base.lowest != lowest)
    problems.push_back("lowest " + std::to_string(base.lowest) + " but " + std::to_string(lowest) +
                       " found");
  for (int b = 1; b <= 200; ++b)
    if (base.active[b] != counted[b])
      problems.push_back("board " + std::to_string(b) + " counts " +
                         std::to_string(base.active[b]) + " active, " + std::to_string(counted[b]) +
                         " found");
}

std::string ReadHostFile(const std::filesystem::path& directory, std::string_view name) {
  // With the error code, a directory that cannot be opened gives an empty loop and an empty result
  // instead of an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    std::string found = entry.path().filename().string();
    // Equal lengths are needed before std::equal, which walks name as far as found reaches.
    if (found.size() != name.size()) continue;
    if (!std::equal(found.begin(), found.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  return {};
}

}  // namespace

// Joins the pieces with nothing between them, as a line may run across a block boundary.
std::string HudsonMessage::Text() const {
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  return all;
}

// A carriage return ends a line: "A\r\rB" gives "A", an empty line and "B". Other control
// characters stay in the text.
std::vector<std::string> HudsonMessage::Lines() const {
  std::vector<std::string> lines;
  std::string current;
  for (char c : Text()) {
    if (c == '\r') {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // Keeps a last line that has no carriage return, while a text ending in one gets no extra empty
  // line.
  if (!current.empty()) lines.push_back(current);
  return lines;
}

std::string HudsonBase::Problems() const {
  std::string all;
  for (const auto& list : {structure_problems, counter_problems})
    for (const std::string& problem : list) all += problem + "\n";
  return all;
}

HudsonFiles HudsonFilesFrom(const FakeFileSystem& fs, std::string_view dos_directory) {
  std::string dir(dos_directory);
  // A bare drive gets no backslash, so "C:" means the current directory there, as Canonical
  // resolves it.
  if (!dir.empty() && dir.back() != '\\' && dir.back() != ':') dir += '\\';
  // The order must follow the members of HudsonFiles, since the values are assigned by position.
  return {fs.Contents(dir + "MSGINFO.BBS"), fs.Contents(dir + "MSGIDX.BBS"),
          fs.Contents(dir + "MSGHDR.BBS"), fs.Contents(dir + "MSGTOIDX.BBS"),
          fs.Contents(dir + "MSGTXT.BBS")};
}

HudsonFiles HudsonFilesFromHost(const std::string& host_directory) {
  return {ReadHostFile(host_directory, "MsgInfo.Bbs"), ReadHostFile(host_directory, "MsgIdx.Bbs"),
          ReadHostFile(host_directory, "MsgHdr.Bbs"), ReadHostFile(host_directory, "MsgToIdx.Bbs"),
          ReadHostFile(host_directory, "MsgTxt.Bbs")};
}

HudsonBase DecodeHudsonBase(const HudsonFiles& files) {
  HudsonBase base;
  auto& problems = base.structure_problems;
  CheckWhole("MsgInfo.Bbs", files.info, kInfoSize, problems);
  CheckWhole("MsgIdx.Bbs", files.index, kIdxSize, problems);
  CheckWhole("MsgHdr.Bbs", files.header, kHdrSize, problems);
  CheckWhole("MsgToIdx.Bbs", files.recipients, kToIdxSize, problems);
  CheckWhole("MsgTxt.Bbs", files.text, kBlockSize, problems);
  // The division drops a partial record at the end, which CheckWhole has already reported, so
  // later slices stay within the files.
  base.info_records = files.info.size() / kInfoSize;
  base.index_records = files.index.size() / kIdxSize;
  base.header_records = files.header.size() / kHdrSize;
  base.recipient_records = files.recipients.size() / kToIdxSize;
  base.text_blocks = files.text.size() / kBlockSize;

  if (base.info_records != 1) {
    problems.push_back("MsgInfo.Bbs holds " + std::to_string(base.info_records) + " records");
  }
  if (base.info_records >= 1) {
    base.lowest = Word(files.info, 0);
    base.highest = Word(files.info, 2);
    base.total = Word(files.info, 4);
    // Board 1 sits at offset 6, right after the three words above, and board 200 at 404, which
    // fills the record up to its 406 bytes.
    for (int b = 1; b <= 200; ++b) base.active[b] = Word(files.info, 4 + 2 * b);
  }
  if (base.index_records != base.header_records || base.index_records != base.recipient_records)
    problems.push_back("record counts differ: MsgIdx " + std::to_string(base.index_records) +
                       ", MsgHdr " + std::to_string(base.header_records) + ", MsgToIdx " +
                       std::to_string(base.recipient_records));

  // When the counts differ, only records present in all three files are decoded.
  size_t messages = std::min({base.index_records, base.header_records, base.recipient_records});
  for (size_t record = 0; record < messages; ++record)
    base.messages.push_back(DecodeMessage(files, record, base.text_blocks, problems));
  // Holds the message record that claimed each block, with -1 for none.
  std::vector<int> owner(base.text_blocks, -1);
  for (const HudsonMessage& m : base.messages) {
    for (size_t b = m.first_block; b < size_t{m.first_block} + m.block_count && b < owner.size();
         ++b) {
      if (owner[b] >= 0)
        problems.push_back("text block " + std::to_string(b) + " belongs to message records " +
                           std::to_string(owner[b]) + " and " + std::to_string(m.record));
      // The latest claimant takes over, so a block used by records 1, 2 and 3 is reported as 1 and
      // 2, then as 2 and 3.
      owner[b] = static_cast<int>(m.record);
    }
  }
  CheckCounters(base);
  return base;
}

}  // namespace tk::testing
