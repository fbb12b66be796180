// Writes a BBS for the notice benchmark into a host directory that stands
// for drive C: users who each fire exactly one upload upgrade (or, with
// "--no-rules", the same users with every rule off, for the baseline run).
//
//   notice_bench_bbs HOST_DIR USER_COUNT [--no-rules]
//
// The tree is the demo tree's (C:\RA, C:\WORK, C:\RA\MSGBASE, templates in
// C:\RA\TXT\) with the users and switches replaced.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bench_files.h"
#include "tools/bbs_fixture.h"

namespace fs = std::filesystem;
using tk::bench::HostPathOf;
using tk::bench::WriteFile;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s HOST_DIR USER_COUNT [--no-rules]\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const bool rules = !(argc > 3 && std::string_view(argv[3]) == "--no-rules");
  if (count <= 0) {
    std::fprintf(stderr, "USER_COUNT must be a positive number\n");
    return 2;
  }

  tk::fixture::BbsTree tree = tk::fixture::DemoTree(2024, 3, 15);
  tk::SettingsRecord& s = tree.settings;
  s.check_uploads = rules;
  s.check_messages = s.check_calls = false;
  s.check_new_users = s.check_birthdays = s.check_expiry = false;
  s.purge_deleted_users = false;
  s.send_new_user_netmail = false;
  s.back_up_user_base = false;
  s.upload_table = {};
  s.upload_table[0] = {10, 20, 1000};
  tree.users.clear();
  for (long i = 0; i < count; ++i) {
    tk::fixture::UserFixture user;
    user.name = "Bench User " + std::to_string(i);
    user.level = 10;
    user.upload_kb = 1500;
    user.uploads = 12;
    user.language = 1;
    tree.users.push_back(user);
  }

  const std::string& base = tree.config.message_base_dir;
  bool ok = true;
  for (const std::string& dir : tk::fixture::TreeDirectories(tree))
    fs::create_directories(HostPathOf(root, dir));
  ok &= WriteFile(HostPathOf(root, tree.ra_dir + "\\CONFIG.RA"),
                  tk::fixture::BuildConfigRa(tree.config));
  ok &= WriteFile(HostPathOf(root, tree.work_dir + "\\config.tlk"),
                  tk::fixture::BuildSettingsFile(tree.settings));
  ok &= WriteFile(HostPathOf(root, base + "\\USERS.BBS"), tk::fixture::BuildUsersBbs(tree.users));
  ok &= WriteFile(HostPathOf(root, base + "\\USERSXI.BBS"),
                  tk::fixture::BuildUsersXiBbs(tree.users.size()));
  for (const auto& [name, text] : tree.templates)
    ok &= WriteFile(HostPathOf(root, s.template_directory + name), text);
  if (!ok) {
    std::fprintf(stderr, "cannot write the benchmark BBS under %s\n", root.c_str());
    return 1;
  }
  return 0;
}
