#include "config/settings_record.h"

#include <algorithm>

#include "platform/byte_cursor.h"

namespace tk {

// config.tlk, one 1417-byte record, little-endian, no gaps.
//
//   offset  size  field
//        0    10  upload table from-levels, 5 x i16
//       10    10  message table from-levels, 5 x i16
//       20    10  call table from-levels, 5 x i16
//       30    10  expiry table from-levels, 5 x i16
//       40    10  upload table to-levels, 5 x u16
//       50    10  message table to-levels, 5 x u16
//       60    10  call table to-levels, 5 x u16
//       70    10  expiry table to-levels, 5 x u16
//       80    10  upload thresholds (KB), 5 x i16
//       90    10  message thresholds, 5 x i16
//      100    10  call thresholds, 5 x i16
//      110     1  message board for notices
//      111     1  unused, kept
//      112     6  last run year, month, day, 3 x u16
//      118     8  sysop netmail zone, net, node, point, 4 x u16
//      126   256  netmail addressee, text 255
//      382   256  netmail directory, text 255
//      638    11  switches: netmail, pkzip, day-of-year naming, backup,
//                 purge, birthday, new user, uploads, messages, calls, expiry
//      649   256  activity log path, text 255
//      905   256  template directory, text 255
//     1161   256  backup directory, text 255

namespace layout = settings_layout;

namespace {

void ReadTable(platform::ByteReader& reader, size_t from, size_t to, size_t threshold,
               LevelTable& table) {
  for (size_t slot = 0; slot < table.size(); ++slot) {
    reader.Seek(from + 2 * slot);
    table[slot].from_level = reader.I16();
    reader.Seek(to + 2 * slot);
    table[slot].to_level = reader.U16();
    if (threshold != 0) {
      reader.Seek(threshold + 2 * slot);
      table[slot].threshold = reader.I16();
    }
  }
}

void WriteTable(platform::ByteWriter& writer, size_t from, size_t to, size_t threshold,
                const LevelTable& table) {
  for (size_t slot = 0; slot < table.size(); ++slot) {
    writer.Seek(from + 2 * slot);
    writer.I16(table[slot].from_level);
    writer.Seek(to + 2 * slot);
    writer.U16(table[slot].to_level);
    if (threshold != 0) {
      writer.Seek(threshold + 2 * slot);
      writer.I16(table[slot].threshold);
    }
  }
}

std::string TextAt(platform::ByteReader& reader, size_t offset) {
  reader.Seek(offset);
  return reader.Text(255);
}

void WriteSwitch(std::span<uint8_t> bytes, size_t offset, bool on) {
  // A switch that is on keeps the byte the setup program stored.
  if (!on) {
    bytes[offset] = 0;
  } else if (bytes[offset] == 0) {
    bytes[offset] = 1;
  }
}

}  // namespace

SettingsRecord DecodeSettingsRecord(std::span<const uint8_t, SettingsRecord::kSize> bytes) {
  SettingsRecord record;
  std::copy(bytes.begin(), bytes.end(), record.raw.begin());
  platform::ByteReader reader(bytes);
  ReadTable(reader, layout::kUploadFrom, layout::kUploadTo, layout::kUploadThreshold,
            record.upload_table);
  ReadTable(reader, layout::kMessageFrom, layout::kMessageTo, layout::kMessageThreshold,
            record.message_table);
  ReadTable(reader, layout::kCallFrom, layout::kCallTo, layout::kCallThreshold,
            record.call_table);
  ReadTable(reader, layout::kExpiryFrom, layout::kExpiryTo, 0, record.expiry_table);
  record.message_board = bytes[layout::kMessageBoard];
  reader.Seek(layout::kLastRunYear);
  record.last_run_year = reader.U16();
  record.last_run_month = reader.U16();
  record.last_run_day = reader.U16();
  record.netmail_zone = reader.U16();
  record.netmail_net = reader.U16();
  record.netmail_node = reader.U16();
  record.netmail_point = reader.U16();
  record.netmail_to_name = TextAt(reader, layout::kNetmailToName);
  record.netmail_directory = TextAt(reader, layout::kNetmailDirectory);
  record.send_new_user_netmail = bytes[layout::kSendNetmail] != 0;
  record.archive_with_pkzip = bytes[layout::kUsePkzip] != 0;
  record.name_backup_by_day_of_year = bytes[layout::kNameByDayOfYear] != 0;
  record.back_up_user_base = bytes[layout::kBackUp] != 0;
  record.purge_deleted_users = bytes[layout::kPurgeDeleted] != 0;
  record.check_birthdays = bytes[layout::kCheckBirthdays] != 0;
  record.check_new_users = bytes[layout::kCheckNewUsers] != 0;
  record.check_uploads = bytes[layout::kCheckUploads] != 0;
  record.check_messages = bytes[layout::kCheckMessages] != 0;
  record.check_calls = bytes[layout::kCheckCalls] != 0;
  record.check_expiry = bytes[layout::kCheckExpiry] != 0;
  record.log_path = TextAt(reader, layout::kLogPath);
  record.template_directory = TextAt(reader, layout::kTemplateDirectory);
  record.backup_directory = TextAt(reader, layout::kBackupDirectory);
  return record;
}

std::array<uint8_t, SettingsRecord::kSize> EncodeSettingsRecord(const SettingsRecord& record) {
  std::array<uint8_t, SettingsRecord::kSize> bytes = record.raw;
  platform::ByteWriter writer(bytes);
  WriteTable(writer, layout::kUploadFrom, layout::kUploadTo, layout::kUploadThreshold,
             record.upload_table);
  WriteTable(writer, layout::kMessageFrom, layout::kMessageTo, layout::kMessageThreshold,
             record.message_table);
  WriteTable(writer, layout::kCallFrom, layout::kCallTo, layout::kCallThreshold,
             record.call_table);
  WriteTable(writer, layout::kExpiryFrom, layout::kExpiryTo, 0, record.expiry_table);
  bytes[layout::kMessageBoard] = record.message_board;
  writer.Seek(layout::kLastRunYear);
  writer.U16(record.last_run_year);
  writer.U16(record.last_run_month);
  writer.U16(record.last_run_day);
  writer.U16(record.netmail_zone);
  writer.U16(record.netmail_net);
  writer.U16(record.netmail_node);
  writer.U16(record.netmail_point);
  writer.Seek(layout::kNetmailToName);
  writer.Text(record.netmail_to_name, 255);
  writer.Seek(layout::kNetmailDirectory);
  writer.Text(record.netmail_directory, 255);
  WriteSwitch(bytes, layout::kSendNetmail, record.send_new_user_netmail);
  WriteSwitch(bytes, layout::kUsePkzip, record.archive_with_pkzip);
  WriteSwitch(bytes, layout::kNameByDayOfYear, record.name_backup_by_day_of_year);
  WriteSwitch(bytes, layout::kBackUp, record.back_up_user_base);
  WriteSwitch(bytes, layout::kPurgeDeleted, record.purge_deleted_users);
  WriteSwitch(bytes, layout::kCheckBirthdays, record.check_birthdays);
  WriteSwitch(bytes, layout::kCheckNewUsers, record.check_new_users);
  WriteSwitch(bytes, layout::kCheckUploads, record.check_uploads);
  WriteSwitch(bytes, layout::kCheckMessages, record.check_messages);
  WriteSwitch(bytes, layout::kCheckCalls, record.check_calls);
  WriteSwitch(bytes, layout::kCheckExpiry, record.check_expiry);
  writer.Seek(layout::kLogPath);
  writer.Text(record.log_path, 255);
  writer.Seek(layout::kTemplateDirectory);
  writer.Text(record.template_directory, 255);
  writer.Seek(layout::kBackupDirectory);
  writer.Text(record.backup_directory, 255);
  return bytes;
}

}  // namespace tk
