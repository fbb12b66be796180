#include "users/user_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace tk {
namespace {

// These tests place bytes at the record's offsets written out as numbers, not
// through the layout constants: the fixture builder uses those constants too,
// so a wrong offset there would pass every other test unnoticed.

std::array<uint8_t, UserRecord::kSize> Pattern() {
  std::array<uint8_t, UserRecord::kSize> bytes;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

void PutText(std::array<uint8_t, UserRecord::kSize>& bytes, size_t offset, uint8_t length,
             std::string_view chars) {
  bytes[offset] = length;
  std::memcpy(bytes.data() + offset + 1, chars.data(), chars.size());
}

UserRecord Record(const std::array<uint8_t, UserRecord::kSize>& bytes) {
  return UserRecord(std::span<const uint8_t, UserRecord::kSize>(bytes));
}

TEST(UserRecordTest, TextFieldsAreReadAtTheirOffsetsAndCutToTheirLengths) {
  struct Case {
    const char* what;
    size_t offset;
    size_t max_chars;
    std::string (UserRecord::*read)() const;
  };
  const Case cases[] = {
      {"name", 0, 35, &UserRecord::Name},
      {"location", 36, 25, &UserRecord::Location},
      {"organisation", 62, 50, &UserRecord::Organisation},
      {"address 1", 113, 50, &UserRecord::Address1},
      {"address 2", 164, 50, &UserRecord::Address2},
      {"address 3", 215, 50, &UserRecord::Address3},
      {"handle", 266, 35, &UserRecord::Handle},
      {"comment", 302, 84, &UserRecord::Comment},       // ends before 387
      {"data phone", 387, 15, &UserRecord::DataPhone},
      {"voice phone", 403, 30, &UserRecord::VoicePhone},  // ends before 434
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = Pattern();
    PutText(bytes, c.offset, 3, "AbC");
    EXPECT_EQ((Record(bytes).*c.read)(), "AbC");

    // Only the first n characters count; a length of 0 is an empty text.
    PutText(bytes, c.offset, 0, "");
    EXPECT_EQ((Record(bytes).*c.read)(), "");

    // A length byte beyond the field reads the field's characters and no
    // byte of the next field.
    auto full = Pattern();
    full[c.offset] = 255;
    std::string expected(reinterpret_cast<const char*>(full.data() + c.offset + 1), c.max_chars);
    EXPECT_EQ((Record(full).*c.read)(), expected);
  }
}

TEST(UserRecordTest, TheFirstNameIsTheNameBeforeItsFirstBlank) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"John Doe", "John"}, {"Juno", ""},          {"Ann Marie Sun", "Ann"},
      {" Leading", ""},     {"Two  Blanks", "Two"}, {"", ""},
  };
  for (const auto& [name, first_name] : cases) {
    SCOPED_TRACE(name);
    auto bytes = Pattern();
    PutText(bytes, 0, static_cast<uint8_t>(name.size()), name);
    EXPECT_EQ(Record(bytes).FirstName(), first_name);
  }
}

TEST(UserRecordTest, NumbersFlagsDatesAndLanguageAreReadAtTheirOffsets) {
  auto bytes = Pattern();
  bytes[434] = 0xFE;  // every attribute bit but bit 0
  bytes[448] = 0x34;
  bytes[449] = 0x92;  // 37428 messages: unsigned
  bytes[450] = 0x40;
  bytes[451] = 0x9C;  // level 40000: unsigned
  std::memcpy(bytes.data() + 456, "\xFF\xFF\xFF\xFF", 4);  // -1 calls: signed
  std::memcpy(bytes.data() + 460, "\x10\x27\x00\x00", 4);  // 10000 files
  std::memcpy(bytes.data() + 468, "\x00\x00\x00\x80", 4);  // INT32_MIN kilobytes
  PutText(bytes, 887, 8, "01-02-93");
  PutText(bytes, 896, 8, "03-04-70");
  PutText(bytes, 905, 8, "05-06-97");
  bytes[915] = 7;

  UserRecord record = Record(bytes);
  EXPECT_FALSE(record.IsDeleted());
  EXPECT_EQ(record.MessagesPosted(), 37428);
  EXPECT_EQ(record.SecurityLevel(), 40000);
  EXPECT_EQ(record.Calls(), -1);
  EXPECT_EQ(record.FilesUploaded(), 10000);
  EXPECT_EQ(record.KilobytesUploaded(), INT32_MIN);
  EXPECT_EQ(record.FirstCallDate(), (UserRecord::DateField{8, '0', '1', '-', '0', '2', '-', '9', '3'}));
  EXPECT_EQ(record.BirthDate(), (UserRecord::DateField{8, '0', '3', '-', '0', '4', '-', '7', '0'}));
  EXPECT_EQ(record.SubscriptionEndDate(),
            (UserRecord::DateField{8, '0', '5', '-', '0', '6', '-', '9', '7'}));
  EXPECT_EQ(record.Language(), 7);

  bytes[434] = 0x01;
  EXPECT_TRUE(Record(bytes).IsDeleted());
}

TEST(UserRecordTest, SettingTheLevelChangesOnlyBytes450And451) {
  const auto before = Pattern();
  UserRecord record = Record(before);
  record.SetSecurityLevel(0xA1B2);
  for (size_t i = 0; i < UserRecord::kSize; ++i) {
    if (i == 450 || i == 451) continue;
    ASSERT_EQ(record.bytes()[i], before[i]) << "offset " << i;
  }
  EXPECT_EQ(record.bytes()[450], 0xB2);
  EXPECT_EQ(record.bytes()[451], 0xA1);
}

}  // namespace
}  // namespace tk
