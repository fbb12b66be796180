// Writes a BBS for the notice benchmark into a host directory that stands
// for drive C: users who each fire exactly one upload upgrade (or, with
// "--no-rules", the same users with every rule off, for the baseline run).
//
//   notice_bench_bbs HOST_DIR USER_COUNT [--no-rules]
//
// The tree is the demo tree's (C:\RA, C:\WORK, C:\RA\MSGBASE, templates in
// C:\RA\TXT\) with the users and switches replaced.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "bench_files.h"
#include "tools/bbs_fixture.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s HOST_DIR USER_COUNT [--no-rules]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const long long count = tk::bench::UserCountOf(argv[2]);
  const bool rules = !(argc > 3 && std::string_view(argv[3]) == "--no-rules");
  if (count == 0) {
    std::fprintf(stderr, "USER_COUNT must be a positive number\n");
    return 2;
  }

  tk::fixture::BbsTree tree = tk::fixture::DemoTree(2024, 3, 15);
  tk::bench::OnlyTheUploadRule(tree.settings, rules);
  tree.settings.back_up_user_base = false;
  tree.users.clear();
  for (long long i = 0; i < count; ++i) {
    tk::fixture::UserFixture user;
    user.name = "Bench User " + std::to_string(i);
    user.level = 10;
    user.upload_kb = 1500;
    user.uploads = 12;
    user.language = 1;
    tree.users.push_back(user);
  }

  if (!tk::bench::WriteTreeFiles(root, tree, tree.users.size())) {
    std::fprintf(stderr, "cannot write the benchmark BBS under %s\n", root.c_str());
    return 1;
  }
  return 0;
}
