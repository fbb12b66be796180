#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "users/user_record.h"

namespace tk::tlkutil {

/// Why a record cannot be a USERS.BBS record: the first text field whose
/// length byte is larger than the field can hold ("the name's length byte
/// is 72, a name holds at most 35 characters"), or a date text longer than
/// its 8 characters. Empty for a plausible record; a record of zeros (an
/// empty slot) is plausible. The BBS writes every text field with a length
/// that fits, so a text file or any other file read as user records fails
/// at once, while bytes this program does not know are not judged.
std::string ImplausibleUserRecord(const UserRecord& record);

/// A user base read from the first record to the last, a block of records
/// at a time, so that a base of any size is read in the same small memory.
class UserBaseReader {
 public:
  /// The outcome of `Open`: a reader, or why there is none.
  struct Opened {
    std::unique_ptr<UserBaseReader> reader;
    std::string problem;     ///< names the file; empty with a reader
    bool not_a_user_base = false;  ///< the file is there, but its size is wrong
  };

  /// Opens `dos_name` for reading. A directory, a missing or unreadable
  /// file and a size that is not a whole number of 1016-byte records give
  /// no reader and a problem that says which.
  static Opened Open(platform::FileSystem& fs, std::string_view dos_name);

  /// Number of records in the file.
  uint64_t record_count() const { return size_ / UserRecord::kSize; }
  /// Size of the file in bytes.
  uint64_t size() const { return size_; }

  /// Reads the next record into `record`; false at the end of the file or
  /// after a read error (then `problem()` names it).
  bool Next(UserRecord& record);
  /// Starts again at the first record.
  bool Rewind();
  /// Reads record `index` (from 0) into `record`, wherever the last one read
  /// was: a block of records is read at a time and kept, large where the
  /// records are asked for in order, small where they are asked for here
  /// and there. False past the last record or after a read error (then
  /// `problem()` names it). Not to be mixed with `Next`: both move the
  /// file's position.
  bool ReadAt(uint64_t index, UserRecord& record);
  /// A read error, naming the file; empty while there is none.
  const std::string& problem() const { return problem_; }

 private:
  UserBaseReader(std::unique_ptr<platform::File> file, uint64_t size)
      : file_(std::move(file)), size_(size) {}

  std::unique_ptr<platform::File> file_;
  uint64_t size_ = 0;
  std::vector<uint8_t> block_;
  size_t block_used_ = 0;  ///< bytes of `block_` already handed out
  uint64_t read_ = 0;      ///< bytes read from the file so far
  std::vector<uint8_t> kept_;  ///< records kept by ReadAt
  uint64_t kept_first_ = 0;    ///< the index of the first of them
  std::string problem_;
};

/// "NAME is not a user base: record N is no user record (REASON)", for the
/// record numbered `number` (from 1) and a reason from ImplausibleUserRecord.
std::string NotAUserRecordProblem(std::string_view dos_name, uint64_t number,
                                  const std::string& reason);

/// Reads the whole base once and checks that every record is plausible
/// (`ImplausibleUserRecord`). Empty when it is, else the reason naming the
/// file and the record's number (from 1); the reader is rewound either way.
std::string CheckUserRecords(UserBaseReader& reader, std::string_view dos_name);

}  // namespace tk::tlkutil
