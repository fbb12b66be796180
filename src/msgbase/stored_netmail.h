#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include "config/night_files.h"
#include "msgbase/msgid_counter.h"
#include "msgbase/text_chain.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/temporary_files.h"

namespace tk {

/// The 190-byte header of a FidoNet stored message (*.MSG). Text fields are
/// held as plain texts and cut to their width - 1 when written.
struct StoredMessageHeader {
  static constexpr size_t kSize = 190;
  static constexpr size_t kNameChars = 35;
  static constexpr size_t kSubjectChars = 71;
  static constexpr size_t kDateChars = 19;

  std::string from_name;
  std::string to_name;
  std::string subject;
  std::string date_time;  ///< "DD Mon YY  HH:MM:SS", set by AddControlLines
  uint16_t times_read = 0;
  uint16_t dest_node = 0;
  uint16_t orig_node = 0;
  uint16_t cost = 0;
  uint16_t orig_net = 0;
  uint16_t dest_net = 0;
  uint16_t dest_zone = 0;
  uint16_t orig_zone = 0;
  uint16_t dest_point = 0;
  uint16_t orig_point = 0;
  uint16_t reply_to = 0;
  uint16_t attributes = 0;
  uint16_t next_reply = 0;
};

/// Attribute bits of a stored message.
inline constexpr uint16_t kMsgPrivate = 0x0001;
inline constexpr uint16_t kMsgKillSent = 0x0080;
inline constexpr uint16_t kMsgLocal = 0x0100;

/// The highest message number a stored message file may carry.
inline constexpr int32_t kHighestStoredMessageNumber = 32767;

/// The header in its file form: text fields zero-terminated, integers
/// little-endian, every other byte zero.
std::array<uint8_t, StoredMessageHeader::kSize> EncodeStoredMessageHeader(
    const StoredMessageHeader& header);

/// The header read back from its file form: each text field up to its
/// first zero byte (or its whole width when it holds none), the integers
/// little-endian.
StoredMessageHeader DecodeStoredMessageHeader(
    std::span<const uint8_t, StoredMessageHeader::kSize> bytes);

/// `directory` with "\" appended unless it is empty or already ends in a
/// separator ("\" or "/") or a drive colon, so that a file name can follow.
std::string StoredMessageDirectory(std::string_view directory);

/// The DOS name of message `number` in `directory`: "C:\NET\13.MSG".
std::string StoredMessageFileName(std::string_view directory, int32_t number);

/// The highest number among the "*.MSG" files of `directory` (ordinary,
/// read-only and hidden files; names compared without regard to case), or
/// -1 when no name is a 16-bit signed decimal number. A missing directory
/// gives -1; one that exists but cannot be read gives its DOS error, as a
/// number chosen without seeing the directory could go below the tosser's
/// high-water mark.
platform::DosResult<int16_t> HighestMessageNumber(platform::FileSystem& fs,
                                                  std::string_view directory);

/// The lowest number a new stored message gets.
///
/// Message editors and *.MSG readers take number 0 for "no message", and
/// tossers keep their high-water mark in 1.MSG and never export it, so a
/// message numbered 0 or 1 would never leave the system.
inline constexpr int32_t kFirstStoredMessageNumber = 2;

/// The number for a new message after `highest`: highest + 1, but never
/// below kFirstStoredMessageNumber.
int32_t NextStoredMessageNumber(int32_t highest);

/// The name, in the netmail directory, under which a message is written
/// before it gets its number. Not a "*.MSG" name, so no mailer takes it up.
inline constexpr std::string_view kStoredMessageTemporaryName = night_files::kNetmailTemporary;

/// Deletes the temporary file of WriteStoredMessage from `directory`, if a
/// run that was killed while writing a message left it there. A file that
/// cannot be deleted is left for WriteStoredMessage, which says why it
/// cannot write the next message.
void RemoveStoredMessageTemporary(platform::FileSystem& fs, std::string_view directory);

/// Starts a message body with the FidoNet control lines for `header`: INTL
/// always, FMPT and TOPT for a non-zero origin and destination point, MSGID
/// with the next value of `msgid`. Sets the header's date and time text from
/// `clock`.
TextChain AddControlLines(StoredMessageHeader& header, MsgIdCounter& msgid,
                          platform::Clock& clock);

/// "DD Mon YY  HH:MM:SS" of `moment`, e.g. "03 Feb 96  09:05:07".
std::string StoredMessageDateText(const platform::LocalDateTime& moment);

/// The parts of such a text, read back; the year has two digits, as stored.
struct StoredMessageMoment {
  int yy = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
/// The moment of a "DD Mon YY  HH:MM:SS" text; nullopt for a text of
/// another form (another program's netmail may say anything there).
std::optional<StoredMessageMoment> ReadStoredMessageDateText(std::string_view text);

/// What became of a message given to WriteStoredMessage.
struct StoredMessageOutcome {
  enum class Status {
    kWritten,        ///< written as `number`
    kNotCreated,     ///< no file could be made; `error` says why, nothing is left
    kDirectoryFull,  ///< the next number would pass 32,767; nothing written
  };
  Status status = Status::kNotCreated;
  int32_t number = -1;  ///< the number written, else the number that failed
  /// For kNotCreated: the DOS error of the step that failed (kPathNotFound
  /// for a missing directory, kFileExists when every number tried was taken).
  platform::DosError error = platform::DosError::kNone;
};

/// Writes the header, the characters of every piece of `body` and one zero
/// byte as a new file numbered `number` in `directory`.
///
/// The message appears whole or not at all: it is written under
/// kStoredMessageTemporaryName in `directory` (a leftover of that name from
/// a run that was killed is removed first), made durable, and then given
/// its number without replacing any file; when the name is taken the next
/// numbers are tried, up to `kStoredMessageAttempts` names in all. A write
/// that fails or comes up short, or a failed sync, deletes the temporary
/// file and stops the program with run-time error 101; a failure to close
/// it does the same with its DOS error.
///
/// The temporary file is noted in `temporaries` (the run's registry) before
/// it is made and forgotten once it has its number or is gone, so a run
/// killed meanwhile leaves it to the next run to remove; a note that cannot
/// be written stops the program with run-time error 101 before the file.
StoredMessageOutcome WriteStoredMessage(platform::FileSystem& fs, std::string_view directory,
                                        int32_t number, const StoredMessageHeader& header,
                                        const TextChain& body,
                                        platform::TemporaryFiles* temporaries = nullptr);

/// How many numbers WriteStoredMessage tries before it gives a message up.
inline constexpr int kStoredMessageAttempts = 100;

}  // namespace tk
