// Host-side helpers of the benchmark tree generators: they write the
// fixture's files straight into a host directory that stands for drive C:,
// with USERS.BBS streamed record by record where the base is too large to
// build in memory, and the settings the benchmarks of the upload rule share.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "tools/bbs_fixture.h"

namespace tk::bench {

/// "C:\RA\MSGBASE\USERS.BBS" -> ROOT/RA/MSGBASE/USERS.BBS, spelled as given.
inline std::filesystem::path HostPathOf(const std::filesystem::path& root,
                                        std::string_view dos_name) {
  std::string rest(dos_name.substr(2));
  for (char& c : rest)
    if (c == '\\') c = '/';
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  return root / rest;
}

/// Writes `bytes` as the whole file, creating its directories; false when
/// the host refused.
inline bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code refused;
  std::filesystem::create_directories(path.parent_path(), refused);
  if (refused) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

/// The arguments every generator starts with, HOST_DIR and USER_COUNT (a
/// whole number above zero), with up to `optional` more after them (named in
/// `more`, as the usage line gives them). False, with the usage or the fault
/// on standard error, when they are not so.
inline bool ReadArguments(int argc, char** argv, int optional, const char* more,
                          std::filesystem::path& root, long long& count) {
  if (argc < 3 || argc > 3 + optional) {
    std::fprintf(stderr, "usage: %s HOST_DIR USER_COUNT%s\n", argv[0], more);
    return false;
  }
  root = argv[1];
  char* end = nullptr;
  count = std::strtoll(argv[2], &end, 10);
  if (count <= 0 || *end != '\0') {
    std::fprintf(stderr, "USER_COUNT must be a positive number\n");
    return false;
  }
  return true;
}

/// A generator's end: 0, or 1 with a line on standard error when the host
/// refused a file of the tree under `root`.
inline int Finish(bool written, const std::filesystem::path& root) {
  if (written) return 0;
  std::fprintf(stderr, "cannot write the benchmark BBS under %s\n", root.c_str());
  return 1;
}

/// Every rule, the purge and the new-user netmail off but the upload rule
/// (on when `uploads`), whose one upgrade takes level 10 to 20 at 1000 KB.
inline void OnlyTheUploadRule(SettingsRecord& s, bool uploads) {
  s.check_uploads = uploads;
  s.check_messages = s.check_calls = false;
  s.check_new_users = s.check_birthdays = s.check_expiry = false;
  s.purge_deleted_users = false;
  s.send_new_user_netmail = false;
  s.upload_table = {};
  s.upload_table[0] = {10, 20, 1000};
}

/// Writes the tree under `root`: its directories, CONFIG.RA, config.tlk and
/// its templates, USERS.BBS of `tree.users` when `tree.write_users_bbs`,
/// USERSXI.BBS for `user_count` users when `tree.write_users_xi`. False when
/// the host refused a file.
inline bool WriteTreeFiles(const std::filesystem::path& root, const fixture::BbsTree& tree,
                           size_t user_count) {
  const std::string& base = tree.config.message_base_dir;
  for (const std::string& dir : fixture::TreeDirectories(tree)) {
    std::error_code refused;
    std::filesystem::create_directories(HostPathOf(root, dir), refused);
    if (refused) return false;
  }
  bool ok = WriteFile(HostPathOf(root, tree.ra_dir + "\\CONFIG.RA"),
                      fixture::BuildConfigRa(tree.config));
  ok &= WriteFile(HostPathOf(root, tree.work_dir + "\\config.tlk"),
                  fixture::BuildSettingsFile(tree.settings));
  if (tree.write_users_bbs)
    ok &= WriteFile(HostPathOf(root, base + "\\USERS.BBS"), fixture::BuildUsersBbs(tree.users));
  if (tree.write_users_xi)
    ok &= WriteFile(HostPathOf(root, base + "\\USERSXI.BBS"),
                    fixture::BuildUsersXiBbs(user_count));
  for (const auto& [name, text] : tree.templates)
    ok &= WriteFile(HostPathOf(root, tree.settings.template_directory + name), text);
  return ok;
}

/// Streams USERS.BBS of `count` users into the tree's message base
/// directory under `root`, record i built from `user_of(i)`, so a base of a
/// million users (about 1 GB) need not fit in memory. With `shuffled` the
/// same records go in another order (a fixed permutation), each built as at
/// its own place, so that the base holds the same users byte for byte.
/// False when the host refused.
template <typename UserOf>
bool StreamUsersBbs(const std::filesystem::path& root, const fixture::BbsTree& tree,
                    long long count, UserOf user_of, bool shuffled = false) {
  std::ofstream users(HostPathOf(root, tree.config.message_base_dir + "\\USERS.BBS"),
                      std::ios::binary | std::ios::trunc);
  // i -> (i * step + 12345) mod count visits every place once when step and
  // count have no common divisor; 1000003 and 1000033 are primes.
  const long long step = count % 1000003 == 0 ? 1000033 : 1000003;
  for (long long j = 0; j < count && users; ++j) {
    const long long i = shuffled ? static_cast<long long>((static_cast<unsigned __int128>(j) * step + 12345) %
                                                          static_cast<unsigned long long>(count))
                                 : j;
    const UserRecord record = fixture::BuildUserRecord(user_of(i), static_cast<size_t>(i));
    users.write(reinterpret_cast<const char*>(record.bytes().data()),
                static_cast<std::streamsize>(record.bytes().size()));
  }
  users.close();
  return static_cast<bool>(users);
}

}  // namespace tk::bench
