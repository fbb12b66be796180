#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tk::testing {

/// A stored message file (*.MSG) taken apart independently of the writer,
/// straight from the FidoNet layout, so a test compares what a mailer would
/// read.
struct DecodedStoredMessage {
  bool ok = false;  ///< long enough for the header and ends in a zero byte
  std::string from_name, to_name, subject, date_time;
  uint16_t times_read = 0, dest_node = 0, orig_node = 0, cost = 0, orig_net = 0, dest_net = 0,
           dest_zone = 0, orig_zone = 0, dest_point = 0, orig_point = 0, reply_to = 0,
           attributes = 0, next_reply = 0;
  std::string body;  ///< the bytes between the header and the final zero

  /// The body split at CR, a control line's 0x01 kept; the text after the
  /// last CR (normally none) is the last element when not empty.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string current;
    for (char c : body) {
      if (c == '\r') {
        lines.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
  }
};

inline DecodedStoredMessage DecodeStoredMessage(std::string_view file) {
  DecodedStoredMessage message;
  if (file.size() < 191 || file.back() != '\0') return message;
  auto text = [&](size_t offset, size_t width) {
    std::string_view field = file.substr(offset, width);
    return std::string(field.substr(0, field.find('\0')));
  };
  auto u16 = [&](size_t offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(file[offset]) |
                                 static_cast<uint8_t>(file[offset + 1]) << 8);
  };
  message.from_name = text(0, 36);
  message.to_name = text(36, 36);
  message.subject = text(72, 72);
  message.date_time = text(144, 20);
  message.times_read = u16(164);
  message.dest_node = u16(166);
  message.orig_node = u16(168);
  message.cost = u16(170);
  message.orig_net = u16(172);
  message.dest_net = u16(174);
  message.dest_zone = u16(176);
  message.orig_zone = u16(178);
  message.dest_point = u16(180);
  message.orig_point = u16(182);
  message.reply_to = u16(184);
  message.attributes = u16(186);
  message.next_reply = u16(188);
  message.body = std::string(file.substr(190, file.size() - 191));
  message.ok = true;
  return message;
}

}  // namespace tk::testing
