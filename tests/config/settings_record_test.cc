/*
 * Checks the conversion between a raw settings record and its decoded struct in both directions.
 * One test places bytes by hand at fixed offsets and compares the decoded fields, one sends random
 * records through decode and encode, and one changes three fields and expects the rest of the
 * record to stay as it was.
 */
#include "config/settings_record.h"

#include <random>

#include <gtest/gtest.h>

namespace tk {
namespace {

using Record = std::array<uint8_t, SettingsRecord::kSize>;

// Low byte first: 300 is 0x012C, so at offset 52 byte 52 gets 0x2C and byte 53 gets 0x01.
void PutU16(Record& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Writes a length byte and then the characters, without a terminator. The text may have at most
// 255 characters for its length to fit, and bytes behind it keep their old value.
void PutText(Record& bytes, size_t offset, std::string_view text) {
  bytes[offset] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset) + 1);
}

TEST(SettingsRecordTest, FieldsAreReadAtTheirOffsets) {
  Record bytes{};
  PutU16(bytes, 0, 0xFFFF);    // upload from-level, slot 1: signed
  PutU16(bytes, 48, 0xFFFE);   // upload to-level, slot 5: unsigned
  PutU16(bytes, 52, 300);      // message to-level, slot 2
  PutU16(bytes, 78, 11);       // expiry to-level, slot 5
  PutU16(bytes, 36, 9);        // expiry from-level, slot 4
  PutU16(bytes, 108, 0x8000);  // call threshold, slot 5
  bytes[110] = 42;
  PutU16(bytes, 112, 1995);
  PutU16(bytes, 114, 12);
  PutU16(bytes, 116, 31);
  PutU16(bytes, 118, 2);
  PutU16(bytes, 124, 1);
  PutText(bytes, 126, "Sam Sysop");
  PutText(bytes, 382, "\\FD\\NETMAIL");
  bytes[639] = 0x05;  // any non-zero byte is on
  bytes[648] = 1;
  PutText(bytes, 649, "C:\\RA\\RA.LOG");
  PutText(bytes, 905, "C:\\TPL\\");
  PutText(bytes, 1161, "D:\\SAVE\\");

  SettingsRecord record = DecodeSettingsRecord(bytes);

  EXPECT_EQ(record.upload_table[0].from_level, -1);
  EXPECT_EQ(record.upload_table[4].to_level, 0xFFFE);
  EXPECT_EQ(record.message_table[1].to_level, 300);
  EXPECT_EQ(record.expiry_table[4].to_level, 11);
  EXPECT_EQ(record.expiry_table[3].from_level, 9);
  EXPECT_EQ(record.call_table[4].threshold, -32768);
  EXPECT_EQ(record.message_board, 42);
  EXPECT_EQ(record.last_run_year, 1995);
  EXPECT_EQ(record.last_run_month, 12);
  EXPECT_EQ(record.last_run_day, 31);
  EXPECT_EQ(record.netmail_zone, 2);
  EXPECT_EQ(record.netmail_point, 1);
  EXPECT_EQ(record.netmail_to_name, "Sam Sysop");
  EXPECT_EQ(record.netmail_directory, "\\FD\\NETMAIL");
  EXPECT_FALSE(record.send_new_user_netmail);
  EXPECT_TRUE(record.archive_with_pkzip);
  EXPECT_TRUE(record.check_expiry);
  EXPECT_FALSE(record.check_calls);
  EXPECT_EQ(record.log_path, "C:\\RA\\RA.LOG");
  EXPECT_EQ(record.template_directory, "C:\\TPL\\");
  EXPECT_EQ(record.backup_directory, "D:\\SAVE\\");
}

TEST(SettingsRecordTest, EveryByteOfAnUnchangedRecordIsWrittenBack) {
  // A fixed seed gives the same 20 records on each run, so a failing round can be repeated. Random
  // bytes also give flags values other than 0 and 1 and leave garbage behind short texts; all of
  // it must survive.
  std::mt19937 random(1417);
  for (int round = 0; round < 20; ++round) {
    Record bytes;
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    EXPECT_EQ(EncodeSettingsRecord(DecodeSettingsRecord(bytes)), bytes) << "round " << round;
  }
}

TEST(SettingsRecordTest, ChangedFieldsChangeOnlyTheirOwnBytes) {
  Record bytes;
  bytes.fill(0x77);
  SettingsRecord record = DecodeSettingsRecord(bytes);
  record.last_run_day = 3;
  record.check_birthdays = false;
  record.log_path = "AB";

  Record written = EncodeSettingsRecord(record);

  Record expected = bytes;
  PutU16(expected, 116, 3);
  expected[643] = 0;
  // Length 2 and two characters replace bytes 649 to 651; from 652 on the old 0x77 must still be
  // there.
  expected[649] = 2;
  expected[650] = 'A';
  expected[651] = 'B';
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace tk
