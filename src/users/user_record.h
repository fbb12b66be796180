#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tk {

/// One 1016-byte record of USERS.BBS. The record is kept as its bytes; the
/// accessors decode the fields this program uses, and the security level is
/// the only field it ever writes, so every other byte passes through.
class UserRecord {
 public:
  static constexpr size_t kSize = 1016;
  /// A date text field: a length byte and eight characters MM-DD-YY.
  using DateField = std::array<uint8_t, 9>;

  UserRecord() { bytes_.fill(0); }
  explicit UserRecord(std::span<const uint8_t, kSize> bytes);

  std::span<uint8_t, kSize> bytes() { return bytes_; }
  std::span<const uint8_t, kSize> bytes() const { return bytes_; }

  std::string Name() const;
  /// The characters of the name before its first blank; empty without one.
  std::string FirstName() const;
  std::string Location() const;
  std::string Organisation() const;
  std::string Address1() const;
  std::string Address2() const;
  std::string Address3() const;
  std::string Handle() const;
  std::string Comment() const;
  std::string DataPhone() const;
  std::string VoicePhone() const;
  /// Bit 0 of the attribute byte.
  bool IsDeleted() const;
  uint16_t MessagesPosted() const;
  uint16_t SecurityLevel() const;
  void SetSecurityLevel(uint16_t level);
  int32_t Calls() const;
  int32_t FilesUploaded() const;
  int32_t KilobytesUploaded() const;
  DateField FirstCallDate() const;
  DateField BirthDate() const;
  DateField SubscriptionEndDate() const;
  /// The language byte as stored (0 included).
  uint8_t Language() const;

 private:
  std::string TextAt(size_t offset, size_t max_chars) const;
  DateField DateAt(size_t offset) const;

  std::array<uint8_t, kSize> bytes_;
};

/// Byte offsets of the fields of a USERS.BBS record.
namespace user_record_layout {
inline constexpr size_t kName = 0;            // text, 35
inline constexpr size_t kLocation = 36;       // text, 25
inline constexpr size_t kOrganisation = 62;   // text, 50
inline constexpr size_t kAddress1 = 113;      // text, 50
inline constexpr size_t kAddress2 = 164;      // text, 50
inline constexpr size_t kAddress3 = 215;      // text, 50
inline constexpr size_t kHandle = 266;        // text, 35
inline constexpr size_t kComment = 302;       // text, ends before 387
inline constexpr size_t kDataPhone = 387;     // text, 15
inline constexpr size_t kVoicePhone = 403;    // text, ends before 434
inline constexpr size_t kAttribute = 434;     // bit 0: deleted
inline constexpr size_t kMessages = 448;      // u16
inline constexpr size_t kSecurity = 450;      // u16, the only field written
inline constexpr size_t kCalls = 456;         // i32
inline constexpr size_t kUploads = 460;       // i32
inline constexpr size_t kUploadKb = 468;      // i32
inline constexpr size_t kFirstCall = 887;     // date text
inline constexpr size_t kBirthDate = 896;     // date text
inline constexpr size_t kSubscription = 905;  // date text
inline constexpr size_t kLanguage = 915;      // u8
}  // namespace user_record_layout

}  // namespace tk
