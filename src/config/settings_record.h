#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tk {

/// One slot of a level table: a user at `from_level` whose compared value
/// reaches `threshold` moves to `to_level`. From-levels and thresholds are
/// signed; the to-level is stored into the unsigned security level.
struct LevelSlot {
  int16_t from_level = 0;
  uint16_t to_level = 0;
  int16_t threshold = 0;  ///< unused by the expiry table
};

using LevelTable = std::array<LevelSlot, 5>;

/// The 1417-byte record of config.tlk. `raw` holds the record as read, so
/// bytes this program does not own (the unused byte 111, bytes behind text
/// characters) are written back as they were.
struct SettingsRecord {
  static constexpr size_t kSize = 1417;

  LevelTable upload_table;
  LevelTable message_table;
  LevelTable call_table;
  LevelTable expiry_table;
  uint8_t message_board = 0;
  uint16_t last_run_year = 0;
  uint16_t last_run_month = 0;
  uint16_t last_run_day = 0;
  uint16_t netmail_zone = 0;
  uint16_t netmail_net = 0;
  uint16_t netmail_node = 0;
  uint16_t netmail_point = 0;
  std::string netmail_to_name;     ///< at most 255 characters
  std::string netmail_directory;   ///< at most 255 characters
  bool send_new_user_netmail = false;
  bool archive_with_pkzip = false;      ///< off: ARJ
  bool name_backup_by_day_of_year = false;  ///< off: by weekday
  bool back_up_user_base = false;
  bool purge_deleted_users = false;
  bool check_birthdays = false;
  bool check_new_users = false;
  bool check_uploads = false;
  bool check_messages = false;
  bool check_calls = false;
  bool check_expiry = false;
  std::string log_path;             ///< at most 255 characters
  std::string template_directory;   ///< ends in "\" or is empty
  std::string backup_directory;     ///< ends in "\" or is empty

  /// The record as last read or encoded.
  std::array<uint8_t, kSize> raw{};
};

/// Decodes a record; every field and `raw` are filled from `bytes`.
SettingsRecord DecodeSettingsRecord(std::span<const uint8_t, SettingsRecord::kSize> bytes);

/// The bytes of `record`: `raw` with every field written over it. A switch
/// that is on and was stored as a non-zero byte keeps that byte.
std::array<uint8_t, SettingsRecord::kSize> EncodeSettingsRecord(const SettingsRecord& record);

/// Byte offsets of the fields of config.tlk.
namespace settings_layout {
inline constexpr size_t kUploadFrom = 0;
inline constexpr size_t kMessageFrom = 10;
inline constexpr size_t kCallFrom = 20;
inline constexpr size_t kExpiryFrom = 30;
inline constexpr size_t kUploadTo = 40;
inline constexpr size_t kMessageTo = 50;
inline constexpr size_t kCallTo = 60;
inline constexpr size_t kExpiryTo = 70;
inline constexpr size_t kUploadThreshold = 80;
inline constexpr size_t kMessageThreshold = 90;
inline constexpr size_t kCallThreshold = 100;
inline constexpr size_t kMessageBoard = 110;
inline constexpr size_t kUnused = 111;
inline constexpr size_t kLastRunYear = 112;
inline constexpr size_t kLastRunMonth = 114;
inline constexpr size_t kLastRunDay = 116;
inline constexpr size_t kNetmailZone = 118;
inline constexpr size_t kNetmailNet = 120;
inline constexpr size_t kNetmailNode = 122;
inline constexpr size_t kNetmailPoint = 124;
inline constexpr size_t kNetmailToName = 126;
inline constexpr size_t kNetmailDirectory = 382;
inline constexpr size_t kSendNetmail = 638;
inline constexpr size_t kUsePkzip = 639;
inline constexpr size_t kNameByDayOfYear = 640;
inline constexpr size_t kBackUp = 641;
inline constexpr size_t kPurgeDeleted = 642;
inline constexpr size_t kCheckBirthdays = 643;
inline constexpr size_t kCheckNewUsers = 644;
inline constexpr size_t kCheckUploads = 645;
inline constexpr size_t kCheckMessages = 646;
inline constexpr size_t kCheckCalls = 647;
inline constexpr size_t kCheckExpiry = 648;
inline constexpr size_t kLogPath = 649;
inline constexpr size_t kTemplateDirectory = 905;
inline constexpr size_t kBackupDirectory = 1161;
}  // namespace settings_layout

}  // namespace tk
