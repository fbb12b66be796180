// Writes a BBS for the dry-run benchmark into a host directory that stands
// for drive C:: USER_COUNT users of whom one in ten is due for an upload
// upgrade (and gets its notice), the rest ordinary; the backup is on, so the
// dry run also keeps the copies of USERS.BBS it would pack.
//
//   dry_run_bench_bbs HOST_DIR USER_COUNT
//
// The tree is the demo tree's (C:\RA, C:\WORK, C:\RA\MSGBASE, templates in
// C:\RA\TXT\). USERS.BBS is streamed record by record.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_files.h"
#include "tools/bbs_fixture.h"

namespace fs = std::filesystem;
using tk::bench::HostPathOf;
using tk::bench::WriteFile;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOST_DIR USER_COUNT\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  char* end = nullptr;
  const long long count = std::strtoll(argv[2], &end, 10);
  if (count <= 0 || *end != '\0') {
    std::fprintf(stderr, "USER_COUNT must be a positive number\n");
    return 2;
  }

  tk::fixture::BbsTree tree = tk::fixture::DemoTree(2024, 3, 15);
  tk::SettingsRecord& s = tree.settings;
  s.check_uploads = true;
  s.check_messages = s.check_calls = false;
  s.check_new_users = s.check_birthdays = s.check_expiry = false;
  s.purge_deleted_users = false;
  s.send_new_user_netmail = false;
  s.back_up_user_base = true;
  s.archive_with_pkzip = true;
  s.upload_table = {};
  s.upload_table[0] = {10, 20, 1000};
  tree.users.clear();

  const std::string& base = tree.config.message_base_dir;
  bool ok = true;
  for (const std::string& dir : tk::fixture::TreeDirectories(tree))
    fs::create_directories(HostPathOf(root, dir));
  ok &= WriteFile(HostPathOf(root, tree.ra_dir + "\\CONFIG.RA"),
                  tk::fixture::BuildConfigRa(tree.config));
  ok &= WriteFile(HostPathOf(root, tree.work_dir + "\\config.tlk"),
                  tk::fixture::BuildSettingsFile(tree.settings));
  ok &= WriteFile(HostPathOf(root, base + "\\USERSXI.BBS"),
                  tk::fixture::BuildUsersXiBbs(static_cast<size_t>(count)));
  for (const auto& [name, text] : tree.templates)
    ok &= WriteFile(HostPathOf(root, s.template_directory + name), text);

  std::ofstream users(HostPathOf(root, base + "\\USERS.BBS"), std::ios::binary | std::ios::trunc);
  tk::fixture::UserFixture user;
  user.level = 10;
  user.uploads = 12;
  user.first_call = "01-02-95";
  user.birth_date = "06-07-70";
  for (long long i = 0; i < count && users; ++i) {
    user.name = "Bench User " + std::to_string(i);
    user.upload_kb = i % 10 == 0 ? 1500 : 100;  // one in ten reaches the table
    const tk::UserRecord record = tk::fixture::BuildUserRecord(user, static_cast<size_t>(i));
    users.write(reinterpret_cast<const char*>(record.bytes().data()),
                static_cast<std::streamsize>(record.bytes().size()));
  }
  users.close();
  ok &= static_cast<bool>(users);
  if (!ok) {
    std::fprintf(stderr, "cannot write the benchmark BBS under %s\n", root.c_str());
    return 1;
  }
  return 0;
}
