// Writes a BBS for the pass benchmark into a host directory that stands for
// drive C:: USER_COUNT ordinary users, every rule, the purge and the backup
// off, so a run is the pass alone (one read of USERS.BBS, one write of
// users.tlk, the replace).
//
//   pass_bench_bbs HOST_DIR USER_COUNT [--shuffled | --purge-last]
//
// "--shuffled" writes the same users in another order (for `tlkutil users
// --diff`); "--purge-last" marks the last user deleted and turns the purge
// on, so that the night has one change and writes a new user base.
//
// The tree is the demo tree's (C:\RA, C:\WORK, C:\RA\MSGBASE). USERS.BBS is
// streamed record by record, so a base of a million users (about 1 GB) does
// not have to fit in memory here either.

#include <filesystem>
#include <cstdio>
#include <string>
#include <string_view>

#include "bench_files.h"
#include "tools/bbs_fixture.h"

int main(int argc, char** argv) {
  std::filesystem::path root;
  long long count = 0;
  if (!tk::bench::ReadArguments(argc, argv, 1, " [--shuffled | --purge-last]", root, count))
    return 2;
  const std::string_view option = argc > 3 ? argv[3] : "";
  if (!option.empty() && option != "--shuffled" && option != "--purge-last") {
    std::fprintf(stderr, "unknown option %s\n", argv[3]);
    return 2;
  }

  tk::fixture::BbsTree tree = tk::fixture::DemoTree(2024, 3, 15);
  tree.settings = tk::fixture::FixtureSettings(2024, 3, 8);
  tree.users.clear();
  tree.templates.clear();
  tree.write_users_bbs = false;  // streamed below
  tree.write_users_xi = false;
  tree.settings.purge_deleted_users = option == "--purge-last";

  tk::fixture::UserFixture user;
  user.level = 10;
  user.first_call = "01-02-95";
  user.birth_date = "06-07-70";
  const bool ok = tk::bench::WriteTreeFiles(root, tree, 0) &&
                  tk::bench::StreamUsersBbs(root, tree, count, [&](long long i) {
                    user.name = "Bench User " + std::to_string(i);
                    user.deleted = option == "--purge-last" && i == count - 1;
                    return user;
                  }, option == "--shuffled");
  return tk::bench::Finish(ok, root);
}
