#include "tools/tlkutil/user_base_file.h"

#include <algorithm>

#include "tools/tlkutil/tool_files.h"

namespace tk::tlkutil {

namespace {

namespace layout = user_record_layout;

// Records read from the disk at a time: 64 KB, whatever the size of the base.
constexpr size_t kRecordsPerBlock = 64;
constexpr size_t kDateChars = 8;

// The text fields of a record with the most characters each can hold.
struct TextField {
  size_t offset;
  size_t max_chars;
  std::string_view what;
};
constexpr TextField kTextFields[] = {
    {layout::kName, 35, "name"},
    {layout::kLocation, 25, "location"},
    {layout::kOrganisation, 50, "organisation"},
    {layout::kAddress1, 50, "address line 1"},
    {layout::kAddress2, 50, "address line 2"},
    {layout::kAddress3, 50, "address line 3"},
    {layout::kHandle, 35, "handle"},
    {layout::kComment, layout::kDataPhone - layout::kComment - 1, "comment"},
    {layout::kDataPhone, 15, "data phone number"},
    {layout::kVoicePhone, layout::kAttribute - layout::kVoicePhone - 1, "voice phone number"},
    {layout::kFirstCall, kDateChars, "first-call date"},
    {layout::kBirthDate, kDateChars, "birth date"},
    {layout::kSubscription, kDateChars, "subscription date"},
};

}  // namespace

std::string ImplausibleUserRecord(const UserRecord& record) {
  std::span<const uint8_t, UserRecord::kSize> bytes = record.bytes();
  for (const TextField& field : kTextFields) {
    size_t length = bytes[field.offset];
    if (length > field.max_chars) {
      return "the " + std::string(field.what) + "'s length byte is " + std::to_string(length) +
             ", more than the " + std::to_string(field.max_chars) + " characters it holds";
    }
  }
  return {};
}

UserBaseReader::Opened UserBaseReader::Open(platform::FileSystem& fs, std::string_view dos_name) {
  Opened opened;
  auto attributes = fs.GetAttributes(dos_name);
  if (attributes.ok() && (attributes.value & platform::kAttrDirectory) != 0) {
    opened.problem = std::string(dos_name) + " is a directory, not a user base; USERS.BBS is a "
                     "file in the message base directory";
    return opened;
  }
  auto file = fs.Open(dos_name, platform::OpenAccess::kRead);
  if (!file.ok()) {
    opened.problem = FileErrorMessage("cannot open", dos_name, file.error);
    return opened;
  }
  auto size = file.value->Size();
  if (!size.ok()) {
    opened.problem = FileErrorMessage("cannot read", dos_name, size.error);
    return opened;
  }
  if (size.value % UserRecord::kSize != 0) {
    opened.not_a_user_base = true;
    opened.problem = std::string(dos_name) + " is " + std::to_string(size.value) +
                     " bytes long, not a whole number of " + std::to_string(UserRecord::kSize) +
                     "-byte user records: it is not a user base, or it was cut short";
    return opened;
  }
  opened.reader.reset(new UserBaseReader(std::move(file.value), size.value));
  return opened;
}

bool UserBaseReader::Next(UserRecord& record) {
  if (!problem_.empty()) return false;
  if (block_used_ == block_.size()) {
    uint64_t left = size_ - read_;
    if (left == 0) return false;
    block_.resize(static_cast<size_t>(
        std::min<uint64_t>(left, uint64_t{kRecordsPerBlock} * UserRecord::kSize)));
    size_t filled = 0;
    while (filled < block_.size()) {
      auto got = file_->Read(std::span<uint8_t>(block_).subspan(filled));
      if (!got.ok() || got.value == 0) {
        problem_ = got.ok() ? file_->DosName() + " became shorter while it was read"
                            : FileErrorMessage("cannot read", file_->DosName(), got.error);
        return false;
      }
      filled += got.value;
    }
    read_ += filled;
    block_used_ = 0;
  }
  std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(block_used_), UserRecord::kSize,
              record.bytes().begin());
  block_used_ += UserRecord::kSize;
  return true;
}

bool UserBaseReader::Rewind() {
  platform::DosError sought = file_->Seek(0);
  if (sought != platform::DosError::kNone) {
    problem_ = FileErrorMessage("cannot read", file_->DosName(), sought);
    return false;
  }
  block_.clear();
  block_used_ = 0;
  read_ = 0;
  return problem_.empty();
}

bool UserBaseReader::ReadAt(uint64_t index, UserRecord& record) {
  if (!problem_.empty() || index >= record_count()) return false;
  const uint64_t kept = kept_.size() / UserRecord::kSize;
  if (index < kept_first_ || index >= kept_first_ + kept) {
    // Asked right after the kept records: the reading goes on in order.
    constexpr uint64_t kRecordsHereAndThere = 4;
    const bool in_order = kept == 0 || (index >= kept_first_ + kept &&
                                        index < kept_first_ + kept + kRecordsPerBlock);
    const uint64_t count = std::min<uint64_t>(in_order ? kRecordsPerBlock : kRecordsHereAndThere,
                                              record_count() - index);
    kept_.resize(static_cast<size_t>(count * UserRecord::kSize));
    kept_first_ = index;
    platform::DosError sought = file_->Seek(index * UserRecord::kSize);
    if (sought != platform::DosError::kNone) {
      kept_.clear();
      problem_ = FileErrorMessage("cannot read", file_->DosName(), sought);
      return false;
    }
    size_t filled = 0;
    while (filled < kept_.size()) {
      auto got = file_->Read(std::span<uint8_t>(kept_).subspan(filled));
      if (!got.ok() || got.value == 0) {
        kept_.clear();
        problem_ = got.ok() ? file_->DosName() + " became shorter while it was read"
                            : FileErrorMessage("cannot read", file_->DosName(), got.error);
        return false;
      }
      filled += got.value;
    }
  }
  std::copy_n(kept_.begin() + static_cast<std::ptrdiff_t>((index - kept_first_) * UserRecord::kSize),
              UserRecord::kSize, record.bytes().begin());
  return true;
}

std::string NotAUserRecordProblem(std::string_view dos_name, uint64_t number,
                                  const std::string& reason) {
  return std::string(dos_name) + " is not a user base: record " + std::to_string(number) +
         " is no user record (" + reason + ")";
}

std::string CheckUserRecords(UserBaseReader& reader, std::string_view dos_name) {
  UserRecord record;
  std::string problem;
  for (uint64_t number = 1; problem.empty() && reader.Next(record); ++number) {
    std::string reason = ImplausibleUserRecord(record);
    if (!reason.empty()) problem = NotAUserRecordProblem(dos_name, number, reason);
  }
  if (problem.empty()) problem = reader.problem();
  reader.Rewind();
  if (problem.empty()) problem = reader.problem();
  return problem;
}

}  // namespace tk::tlkutil
