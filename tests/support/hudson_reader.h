#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tk::testing {

class FakeFileSystem;

/// The bytes of the five files of a Hudson message base.
struct HudsonFiles {
  std::string info, index, header, recipients, text;
};

/// The files of the base in `dos_directory` of a fake disk (a missing file
/// is empty).
HudsonFiles HudsonFilesFrom(const FakeFileSystem& fs, std::string_view dos_directory);
/// The files of the base in a host directory, names matched without regard
/// to case (a missing file is empty).
HudsonFiles HudsonFilesFromHost(const std::string& host_directory);

/// One message as the BBS would read it, decoded straight from the byte
/// layout of the files, independently of the writer.
struct HudsonMessage {
  size_t record = 0;  ///< record number in MsgIdx/MsgHdr/MsgToIdx
  // MsgIdx.Bbs
  uint16_t index_number = 0;
  uint8_t index_board = 0;
  // MsgHdr.Bbs
  uint16_t number = 0;
  std::string further_fields;  ///< header bytes 2-7, 12-23 and 25, as raw bytes
  uint16_t first_block = 0;
  uint16_t block_count = 0;
  uint8_t attribute = 0;
  uint8_t board = 0;
  std::string time, date, to, from, subject;
  /// True when every byte behind the characters of each header text is 0.
  bool header_texts_zero_padded = true;
  // MsgToIdx.Bbs
  std::string recipient;
  bool recipient_zero_padded = true;
  // MsgTxt.Bbs, for the blocks that lie inside the file
  std::vector<std::string> pieces;
  bool blocks_zero_padded = true;

  std::string Text() const;
  /// The text split at CR; text after the last CR is the last element.
  std::vector<std::string> Lines() const;
};

/// The whole base decoded, with what does not hold together.
struct HudsonBase {
  uint16_t lowest = 0, highest = 0, total = 0;
  std::array<uint16_t, 201> active{};  ///< active[b] for board b, active[0] unused
  size_t info_records = 0, index_records = 0, header_records = 0, recipient_records = 0,
         text_blocks = 0;
  std::vector<HudsonMessage> messages;  ///< one per MsgIdx record present in all three files

  /// Structural faults: file sizes that are no whole number of records, a
  /// MsgInfo.Bbs that is not one record, record counts that differ, index
  /// and header that disagree, a recipient record that is not the header's
  /// recipient, text blocks outside MsgTxt.Bbs, text lengths over a field.
  std::vector<std::string> structure_problems;
  /// The counters against the messages present: total, highest, lowest and
  /// each board's active count. Meaningful for a base that only grew.
  std::vector<std::string> counter_problems;

  bool Sound() const { return structure_problems.empty() && counter_problems.empty(); }
  /// All problems as one text for a test failure message.
  std::string Problems() const;
};

HudsonBase DecodeHudsonBase(const HudsonFiles& files);

}  // namespace tk::testing
