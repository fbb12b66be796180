// Writes a BBS for the dry-run benchmark into a host directory that stands
// for drive C:: USER_COUNT users of whom one in ten is due for an upload
// upgrade (and gets its notice), the rest ordinary (beyond 655,350 users
// only the first 65,535 of them, as many notices as a Hudson base holds);
// the backup is on, so the dry run also keeps the copies of USERS.BBS it
// would pack.
//
//   dry_run_bench_bbs HOST_DIR USER_COUNT [--nobody-changes]
//
// With "--nobody-changes" no user reaches the table: the same tree without
// a change or a notice, the baseline of the cost per notice.
//
// The tree is the demo tree's (C:\RA, C:\WORK, C:\RA\MSGBASE, templates in
// C:\RA\TXT\). USERS.BBS is streamed record by record.

#include <filesystem>
#include <string>
#include <string_view>

#include "bench_files.h"
#include "msgbase/message_base.h"
#include "tools/bbs_fixture.h"

int main(int argc, char** argv) {
  std::filesystem::path root;
  long long count = 0;
  if (!tk::bench::ReadArguments(argc, argv, 1, " [--nobody-changes]", root, count)) return 2;
  const bool changes = !(argc > 3 && std::string_view(argv[3]) == "--nobody-changes");

  tk::fixture::BbsTree tree = tk::fixture::DemoTree(2024, 3, 15);
  tk::bench::OnlyTheUploadRule(tree.settings, true);
  tree.settings.back_up_user_base = true;
  tree.settings.archive_with_pkzip = true;
  tree.users.clear();
  tree.write_users_bbs = false;  // streamed below

  tk::fixture::UserFixture user;
  user.level = 10;
  user.uploads = 12;
  user.first_call = "01-02-95";
  user.birth_date = "06-07-70";
  const bool ok = tk::bench::WriteTreeFiles(root, tree, static_cast<size_t>(count)) &&
                  tk::bench::StreamUsersBbs(root, tree, count, [&](long long i) {
                    user.name = "Bench User " + std::to_string(i);
                    // One in ten reaches the table, as long as the base
                    // has message numbers for their notices.
                    user.upload_kb =
                        changes && i % 10 == 0 && i / 10 < tk::hudson_layout::kLastMessageNumber
                            ? 1500
                            : 100;
                    return user;
                  });
  return tk::bench::Finish(ok, root);
}
