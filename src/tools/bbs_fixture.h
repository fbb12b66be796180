#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_record.h"
#include "platform/dos_error.h"
#include "platform/file_system.h"
#include "users/user_record.h"

namespace tk::fixture {

// Builds the files of a small BBS from a few fields: CONFIG.RA, config.tlk,
// USERS.BBS and its parallel files, templates. Used by the end-to-end tests,
// the demo BBS and the benchmark, so every byte is deterministic: the bytes
// the fields do not cover hold a fixed non-zero pattern, which makes a lost or
// shifted byte visible when a file comes back from the program.

/// The fields of CONFIG.RA that the program reads.
struct ConfigRaFixture {
  std::string message_base_dir = "C:\\RA\\MSGBASE";  ///< no trailing "\"
  std::string system_name = "The Quorvane Demo BBS";
  std::string sysop_name = "Sysop Tallyman";
};

/// The longest texts that fit their CONFIG.RA fields without running into
/// the next field the program reads.
inline constexpr size_t kConfigMessageBaseDirMax = 255;
inline constexpr size_t kConfigSystemNameMax = 115;
inline constexpr size_t kConfigSysopNameMax = 35;

/// The one 6331-byte CONFIG.RA record: the three texts (cut to the maxima
/// above) over the pattern `PatternByte(0, offset)`.
std::string BuildConfigRa(const ConfigRaFixture& config);

/// One user of USERS.BBS. Texts are cut to their fields; a date is "MM-DD-YY"
/// text stored as written (any length up to 8), or empty for "no date": the
/// length byte 0 and eight blanks, as the BBS leaves an unset date.
struct UserFixture {
  std::string name{};
  uint16_t level = 10;
  bool deleted = false;
  uint16_t messages = 0;
  int32_t calls = 0;
  int32_t uploads = 0;
  int32_t upload_kb = 0;
  std::string first_call{};
  std::string birth_date{};
  std::string subscription_end{};
  uint8_t language = 1;
  std::string handle{};
  std::string location{};
  std::string organisation{};
  std::string address1{};
  std::string address2{};
  std::string address3{};
  std::string comment{};
  std::string data_phone{};
  std::string voice_phone{};
};

/// The pattern byte at `offset` of the record numbered `record_index` (from
/// 0): never 0, different from one record to the next, and never an ASCII
/// digit, so a date field left to the pattern reads as no date.
uint8_t PatternByte(size_t record_index, size_t offset);

/// The 1016-byte USERS.BBS record of `user` as the `record_index`-th record:
/// every byte the fields do not cover (attribute bits other than bit 0
/// included) holds `PatternByte(record_index, offset)`.
UserRecord BuildUserRecord(const UserFixture& user, size_t record_index);

/// USERS.BBS holding `users` in order.
std::string BuildUsersBbs(const std::vector<UserFixture>& users);

/// USERS.BBS as it is after the program dropped the records for which
/// `keep` is false and set new levels: record i of `users` built as the i-th
/// record (its pattern stays), with `levels[i]` when that entry exists.
std::string BuildExpectedUsersBbs(const std::vector<UserFixture>& users,
                                  const std::vector<bool>& keep,
                                  const std::map<size_t, uint16_t>& levels = {});

/// The size of one USERSXI.BBS record as the fixture writes it. The file is
/// the BBS's; the program never opens it, so only its bytes matter here.
inline constexpr size_t kUsersXiRecordSize = 200;
/// One record per user of USERSIDX.BBS (the CRC-32 of the upper-cased name,
/// then of the upper-cased handle) and of LASTREAD.BBS (200 last-read pointers).
inline constexpr size_t kUsersIdxRecordSize = 8;
inline constexpr size_t kLastReadRecordSize = 400;

std::string BuildUsersXiBbs(size_t user_count);
std::string BuildUsersIdxBbs(const std::vector<UserFixture>& users);
/// Pointer j of user i is i * 1000 + j (mod 65536), so a shifted record shows.
std::string BuildLastReadBbs(size_t user_count);

/// The CRC-32 (reflected polynomial 0xEDB88320, inverted start and end).
uint32_t Crc32(std::string_view bytes);

/// Settings for a fixture: every switch off, empty tables, the last run on
/// `last_run` (year, month, day), the given paths; `raw` holds the pattern
/// so bytes the program does not own are visible.
SettingsRecord FixtureSettings(uint16_t last_run_year, uint16_t last_run_month,
                               uint16_t last_run_day);

/// The 1417 bytes of config.tlk for `settings`.
std::string BuildSettingsFile(const SettingsRecord& settings);

/// A whole BBS as DOS names. Directories carry no trailing "\"; the settings'
/// template directory is taken as given (it ends in "\").
struct BbsTree {
  std::string ra_dir = "C:\\RA";
  /// Where config.tlk goes; the program's working directory.
  std::string work_dir = "C:\\WORK";
  ConfigRaFixture config;
  SettingsRecord settings = FixtureSettings(1996, 2, 1);
  std::vector<UserFixture> users;
  bool write_users_bbs = true;
  bool write_users_xi = true;
  bool write_users_idx = false;
  bool write_last_read = false;
  /// Template files by name ("Hello.1"), written into the settings' template
  /// directory as they stand (DOS text is the caller's to shape).
  std::map<std::string, std::string> templates;
};

/// A tree with sensible paths under drive C: and a dozen users of every kind
/// (ordinary, deleted, level 0, joined this week, born on this day, expired,
/// due for an upgrade), every rule and its templates switched on and the
/// last run a week before `year`-`month`-`day` (today), for the demo.
BbsTree DemoTree(uint16_t year, uint16_t month, uint16_t day);

/// Creates one directory (DOS name); the caller's means, since creating
/// directories is not a service the program itself needs.
using MakeDirectory = std::function<platform::DosError(std::string_view dos_directory)>;

/// The directories `WriteBbsTree` needs, parents first.
std::vector<std::string> TreeDirectories(const BbsTree& tree);

/// Writes the tree through `fs`: creates its directories with
/// `make_directory` (an existing one is fine), then CONFIG.RA in the RA
/// directory, config.tlk in the working directory, USERS.BBS and the
/// parallel files asked for in the message base directory, the templates.
/// Returns the first error, naming nothing written after it.
platform::DosError WriteBbsTree(platform::FileSystem& fs, const BbsTree& tree,
                                const MakeDirectory& make_directory);

/// Writes `bytes` as the whole file `dos_name` (created or truncated).
platform::DosError WriteWholeFile(platform::FileSystem& fs, std::string_view dos_name,
                                  std::string_view bytes);

}  // namespace tk::fixture
