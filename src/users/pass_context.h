#pragma once

#include <cstdint>

namespace tk {

/// The kinds of notice a rule leaves a user, one per notice flag.
enum class NoticeKind { kUpload, kMessage, kCall, kHello, kExpired, kBirthday };

/// The per-user values that the rules and the notice builders share.
struct PassContext {
  uint32_t RecordNumber = 0;    ///< the record's place in USERS.BBS as read, from 0
  uint8_t TemplateLanguage = 1; ///< the language byte, 0 taken as 1
  int16_t OldLevel = 0;         ///< the level when the last table evaluation began
  int16_t BirthYear = 0;        ///< four-digit year of birth, set by the birthday check
  bool UploadNotice = false;
  bool MessageNotice = false;
  bool CallNotice = false;
  bool HelloNotice = false;
  bool ExpiredNotice = false;
  bool BirthdayNotice = false;
};

}  // namespace tk
