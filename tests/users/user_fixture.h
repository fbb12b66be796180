#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_cursor.h"
#include "support/fake_file_system.h"
#include "users/user_record.h"

namespace tk::testing {

/// Builds USERS.BBS records field by field for rule and notice tests.
class UserBuilder {
 public:
  UserBuilder(std::string_view name, uint16_t level) {
    Text(user_record_layout::kName, name, 35);
    record_.SetSecurityLevel(level);
  }

  UserBuilder& Text(size_t offset, std::string_view text, size_t max_chars) {
    platform::ByteWriter writer(record_.bytes());
    writer.Seek(offset);
    writer.Text(text, max_chars);
    return *this;
  }
  /// A date field as the BBS writes it: the length byte 8 and "MM-DD-YY".
  UserBuilder& Date(size_t offset, std::string_view mm_dd_yy) {
    return Text(offset, mm_dd_yy, 8);
  }
  UserBuilder& FirstCall(std::string_view d) { return Date(user_record_layout::kFirstCall, d); }
  UserBuilder& Born(std::string_view d) { return Date(user_record_layout::kBirthDate, d); }
  UserBuilder& SubscriptionEnds(std::string_view d) {
    return Date(user_record_layout::kSubscription, d);
  }
  UserBuilder& U16(size_t offset, uint16_t value) {
    platform::ByteWriter writer(record_.bytes());
    writer.Seek(offset);
    writer.U16(value);
    return *this;
  }
  UserBuilder& I32(size_t offset, int32_t value) {
    platform::ByteWriter writer(record_.bytes());
    writer.Seek(offset);
    writer.I32(value);
    return *this;
  }
  UserBuilder& KilobytesUploaded(int32_t kb) { return I32(user_record_layout::kUploadKb, kb); }
  UserBuilder& Messages(uint16_t n) { return U16(user_record_layout::kMessages, n); }
  UserBuilder& Calls(int32_t n) { return I32(user_record_layout::kCalls, n); }
  UserBuilder& Language(uint8_t language) {
    record_.bytes()[user_record_layout::kLanguage] = language;
    return *this;
  }

  UserRecord Build() const { return record_; }
  operator UserRecord() const { return record_; }  // NOLINT: builder

 private:
  UserRecord record_;
};

/// The lines of a DOS text file on the fake disk, without their CR LF.
inline std::vector<std::string> TextLines(const FakeFileSystem& fs, std::string_view name) {
  std::vector<std::string> lines;
  std::string contents = fs.Contents(name);
  size_t start = 0;
  for (size_t end; (end = contents.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(contents.substr(start, end - start));
  if (start < contents.size()) lines.push_back(contents.substr(start));
  return lines;
}

/// The event lines of an activity log ("> ", "! " or "* " first), in order.
inline std::vector<std::string> LogEventLines(const FakeFileSystem& fs, std::string_view name) {
  std::vector<std::string> events;
  for (const std::string& line : TextLines(fs, name))
    if (line.starts_with("> ") || line.starts_with("! ") || line.starts_with("* "))
      events.push_back(line);
  return events;
}

}  // namespace tk::testing
