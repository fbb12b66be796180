// Writes a BBS for the notice benchmark into a host directory that stands
// for drive C: users who each fire exactly one upload upgrade (or, with
// "--no-rules", the same users with every rule off, for the baseline run;
// with "--every N", only every N-th user uploaded enough, so a night posts
// for one user in N). A Hudson base holds at most 65,535 messages, so only
// that many users fire it; the ones after them are the same users below the
// table.
//
//   notice_bench_bbs HOST_DIR USER_COUNT [--no-rules | --every N]
//
// The tree is the demo tree's (C:\RA, C:\WORK, C:\RA\MSGBASE, templates in
// C:\RA\TXT\) with the users and switches replaced.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "bench_files.h"
#include "msgbase/message_base.h"
#include "tools/bbs_fixture.h"

int main(int argc, char** argv) {
  std::filesystem::path root;
  long long count = 0;
  if (!tk::bench::ReadArguments(argc, argv, 2, " [--no-rules | --every N]", root, count)) return 2;
  const bool rules = !(argc > 3 && std::string_view(argv[3]) == "--no-rules");
  long long every = 1;
  if (argc > 4 && std::string_view(argv[3]) == "--every") every = std::max(1LL, std::atoll(argv[4]));

  tk::fixture::BbsTree tree = tk::fixture::DemoTree(2024, 3, 15);
  tk::bench::OnlyTheUploadRule(tree.settings, rules);
  tree.settings.back_up_user_base = false;
  tree.users.clear();
  for (long long i = 0; i < count; ++i) {
    tk::fixture::UserFixture user;
    user.name = "Bench User " + std::to_string(i);
    user.level = 10;
    const bool fires = i % every == 0 && i / every < tk::hudson_layout::kLastMessageNumber;
    user.upload_kb = fires ? 1500 : 100;
    user.uploads = 12;
    user.language = 1;
    tree.users.push_back(user);
  }

  return tk::bench::Finish(tk::bench::WriteTreeFiles(root, tree, tree.users.size()), root);
}
