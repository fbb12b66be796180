// Host-side helpers of the benchmark tree generators: they write the
// fixture's files straight into a host directory that stands for drive C:,
// with USERS.BBS streamed record by record where the base is too large to
// build in memory, and the settings the benchmarks of the upload rule share.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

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
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

/// The USER_COUNT argument of a generator: a whole number above zero, or 0
/// when `text` is not one.
inline long long UserCountOf(const char* text) {
  char* end = nullptr;
  const long long count = std::strtoll(text, &end, 10);
  return count > 0 && *end == '\0' ? count : 0;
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
  for (const std::string& dir : fixture::TreeDirectories(tree))
    std::filesystem::create_directories(HostPathOf(root, dir));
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
/// million users (about 1 GB) need not fit in memory. False when the host
/// refused.
template <typename UserOf>
bool StreamUsersBbs(const std::filesystem::path& root, const fixture::BbsTree& tree,
                    long long count, UserOf user_of) {
  std::ofstream users(HostPathOf(root, tree.config.message_base_dir + "\\USERS.BBS"),
                      std::ios::binary | std::ios::trunc);
  for (long long i = 0; i < count && users; ++i) {
    const UserRecord record = fixture::BuildUserRecord(user_of(i), static_cast<size_t>(i));
    users.write(reinterpret_cast<const char*>(record.bytes().data()),
                static_cast<std::streamsize>(record.bytes().size()));
  }
  users.close();
  return static_cast<bool>(users);
}

}  // namespace tk::bench
