#include "users/user_record.h"

#include <algorithm>

#include "platform/byte_cursor.h"

namespace tk {

// USERS.BBS record, 1016 bytes, little-endian; text = length byte + chars.
//
//   offset  size  field
//        0    36  user name (35)
//       36    26  location (25)
//       62    51  organisation (50)
//      113    51  address line 1 (50)
//      164    51  address line 2 (50)
//      215    51  address line 3 (50)
//      266    36  handle (35)
//      302    85  comment (84, the characters end before 387)
//      387    16  data phone (15)
//      403    31  voice phone (30, the characters end before 434)
//      434     1  attributes, bit 0 = deleted
//      448     2  messages posted, u16
//      450     2  security level, u16        <- the only field written
//      456     4  calls, i32
//      460     4  files uploaded, i32
//      468     4  kilobytes uploaded, i32
//      887     9  first call date MM-DD-YY
//      896     9  birth date MM-DD-YY
//      905     9  subscription end date MM-DD-YY
//      915     1  language number
//   all other bytes belong to the BBS and are carried through unchanged.

namespace layout = user_record_layout;

UserRecord::UserRecord(std::span<const uint8_t, kSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

std::string UserRecord::TextAt(size_t offset, size_t max_chars) const {
  platform::ByteReader reader(bytes_);
  reader.Seek(offset);
  return reader.Text(max_chars);
}

UserRecord::DateField UserRecord::DateAt(size_t offset) const {
  DateField field;
  std::copy_n(bytes_.begin() + offset, field.size(), field.begin());
  return field;
}

std::string UserRecord::Name() const { return TextAt(layout::kName, 35); }
std::string UserRecord::FirstName() const {
  std::string name = Name();
  size_t blank = name.find(' ');
  if (blank == std::string::npos) return {};
  name.resize(blank);
  return name;
}

std::string UserRecord::Location() const { return TextAt(layout::kLocation, 25); }
std::string UserRecord::Organisation() const { return TextAt(layout::kOrganisation, 50); }
std::string UserRecord::Address1() const { return TextAt(layout::kAddress1, 50); }
std::string UserRecord::Address2() const { return TextAt(layout::kAddress2, 50); }
std::string UserRecord::Address3() const { return TextAt(layout::kAddress3, 50); }
std::string UserRecord::Handle() const { return TextAt(layout::kHandle, 35); }
std::string UserRecord::Comment() const {
  return TextAt(layout::kComment, layout::kDataPhone - layout::kComment - 1);
}
std::string UserRecord::DataPhone() const { return TextAt(layout::kDataPhone, 15); }
std::string UserRecord::VoicePhone() const {
  return TextAt(layout::kVoicePhone, layout::kAttribute - layout::kVoicePhone - 1);
}

bool UserRecord::IsDeleted() const { return (bytes_[layout::kAttribute] & 0x01) != 0; }

uint16_t UserRecord::MessagesPosted() const {
  platform::ByteReader reader(bytes_);
  reader.Seek(layout::kMessages);
  return reader.U16();
}

uint16_t UserRecord::SecurityLevel() const {
  platform::ByteReader reader(bytes_);
  reader.Seek(layout::kSecurity);
  return reader.U16();
}

void UserRecord::SetSecurityLevel(uint16_t level) {
  platform::ByteWriter writer(bytes_);
  writer.Seek(layout::kSecurity);
  writer.U16(level);
}

int32_t UserRecord::Calls() const {
  platform::ByteReader reader(bytes_);
  reader.Seek(layout::kCalls);
  return reader.I32();
}

int32_t UserRecord::FilesUploaded() const {
  platform::ByteReader reader(bytes_);
  reader.Seek(layout::kUploads);
  return reader.I32();
}

int32_t UserRecord::KilobytesUploaded() const {
  platform::ByteReader reader(bytes_);
  reader.Seek(layout::kUploadKb);
  return reader.I32();
}

UserRecord::DateField UserRecord::FirstCallDate() const { return DateAt(layout::kFirstCall); }
UserRecord::DateField UserRecord::BirthDate() const { return DateAt(layout::kBirthDate); }
UserRecord::DateField UserRecord::SubscriptionEndDate() const {
  return DateAt(layout::kSubscription);
}

uint8_t UserRecord::Language() const { return bytes_[layout::kLanguage]; }

}  // namespace tk
