#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/message_base.h"
#include "platform/dos_error.h"
#include "platform/file_system.h"

namespace tk {

/// Hudson attribute bit of a message the BBS has deleted; its records stay
/// in the files until the base is packed.
inline constexpr uint8_t kMsgAttrDeleted = 0x01;

/// The five files of a Hudson message base as read, for examination. Records
/// are decoded only as far as the files hold whole records; the rest is
/// counted in `trailing_bytes`.
struct MessageBaseContents {
  /// Indexed like `kHudsonFileNames`.
  std::array<bool, 5> present{};
  std::array<uint64_t, 5> sizes{};
  std::array<uint64_t, 5> trailing_bytes{};
  MsgInfoRecord info;  ///< all zero when MsgInfo.Bbs holds no whole record
  std::vector<MsgIdxRecord> index;
  std::vector<MsgHdrRecord> headers;
  std::vector<std::string> recipients;
  std::vector<std::string> text_blocks;  ///< the piece of each block of MsgTxt.Bbs

  bool AnyPresent() const;
};

/// The outcome of reading a base: on failure `error` and the DOS name of
/// the file that could not be read. A missing file is no failure; it is
/// marked absent.
struct MessageBaseRead {
  platform::DosError error = platform::DosError::kNone;
  std::string failed_file;
  MessageBaseContents contents;
};

/// The DOS name of `file_name` in the base directory `directory` ("\" put
/// in between unless the directory is empty or ends in "\", "/" or ":").
std::string MessageBaseFileName(std::string_view directory, std::string_view file_name);

/// Reads the five files of the base in `directory`, opened for reading only.
MessageBaseRead ReadMessageBaseFiles(platform::FileSystem& fs, std::string_view directory);

/// The piece of one MsgTxt.Bbs block: its length byte and that many
/// characters.
std::string DecodeTextBlock(std::span<const uint8_t, hudson_layout::kTextBlockSize> block);

/// The text of a message: the pieces of its blocks that lie inside
/// MsgTxt.Bbs, joined.
std::string MessageText(const MessageBaseContents& base, const MsgHdrRecord& header);

/// What does not hold together, one English sentence each: a missing file
/// next to present ones, a file that is not a whole number of records or a
/// MsgInfo.Bbs that is not exactly one record, record counts of MsgIdx.Bbs,
/// MsgHdr.Bbs and MsgToIdx.Bbs that differ, an index record that disagrees
/// with its header or names a number no header has, a recipient record that
/// is not the header's recipient, text blocks outside MsgTxt.Bbs, messages
/// whose text blocks overlap, headers out of number order, a message number
/// used twice, and the counters of MsgInfo.Bbs (total, lowest, highest, each
/// board's active count) against the messages not marked deleted. Each
/// sentence names the record numbers it is about. Empty for a sound base.
std::vector<std::string> CheckMessageBase(const MessageBaseContents& base);

}  // namespace tk
