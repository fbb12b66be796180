// Writes a BBS for the pass benchmark into a host directory that stands for
// drive C:: USER_COUNT ordinary users, every rule, the purge and the backup
// off, so a run is the pass alone (one read of USERS.BBS, one write of
// users.tlk, the replace).
//
//   pass_bench_bbs HOST_DIR USER_COUNT
//
// The tree is the demo tree's (C:\RA, C:\WORK, C:\RA\MSGBASE). USERS.BBS is
// streamed record by record, so a base of a million users (about 1 GB) does
// not have to fit in memory here either.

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
  tree.settings = tk::fixture::FixtureSettings(2024, 3, 8);
  tree.users.clear();

  for (const std::string& dir : tk::fixture::TreeDirectories(tree))
    fs::create_directories(HostPathOf(root, dir));
  const std::string& base = tree.config.message_base_dir;
  bool ok = WriteFile(HostPathOf(root, tree.ra_dir + "\\CONFIG.RA"),
                      tk::fixture::BuildConfigRa(tree.config));
  ok &= WriteFile(HostPathOf(root, tree.work_dir + "\\config.tlk"),
                  tk::fixture::BuildSettingsFile(tree.settings));

  std::ofstream users(HostPathOf(root, base + "\\USERS.BBS"), std::ios::binary | std::ios::trunc);
  tk::fixture::UserFixture user;
  user.level = 10;
  user.first_call = "01-02-95";
  user.birth_date = "06-07-70";
  for (long long i = 0; i < count && users; ++i) {
    user.name = "Bench User " + std::to_string(i);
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
