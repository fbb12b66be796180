// The power-cut sweep simulates at the file system seam and so trusts the
// host implementation to sync what the seam says it syncs. This test looks
// at what one real night asks of the kernel, traced with strace: every file
// that is renamed into place was synced before its rename, and its
// directory was synced after it, before the program ended; the journal's
// directory was synced after the journal was made.

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {
namespace {

std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

struct Traced {
  std::string call;                // "fdatasync", "renameat2", ...
  std::vector<std::string> fds;    // the paths of its descriptors (-y), in order
  std::vector<std::string> names;  // the names it was given, in order
  bool ok = false;
};

// "1234 renameat2(AT_FDCWD, "/a", AT_FDCWD, "/b", RENAME_NOREPLACE) = 0"
// "1234 fdatasync(5</a/USERS.TLK>) = 0"
std::vector<Traced> ReadTrace(const std::string& text) {
  static const std::regex call(R"(^(?:\d+ +)?([a-z0-9_]+)\((.*)\) += (-?\d+))");
  static const std::regex path(R"re(<([^<>]*)>|"([^"]*)")re");
  std::vector<Traced> calls;
  for (const std::string& line : Lines(text)) {
    std::smatch match;
    if (!std::regex_search(line, match, call)) continue;
    // An open gives a descriptor, every other call 0, when it succeeds.
    const std::string result = match[3].str();
    Traced traced{match[1].str(), {}, {},
                  match[1].str() == "openat" ? !result.starts_with("-") : result == "0"};
    const std::string arguments = match[2].str();
    for (auto it = std::sregex_iterator(arguments.begin(), arguments.end(), path);
         it != std::sregex_iterator(); ++it)
      ((*it)[1].matched ? traced.fds : traced.names).push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    calls.push_back(std::move(traced));
  }
  return calls;
}

TEST(SyncTraceTest, EachRenamedFileIsSyncedBeforeItsRenameAndItsDirectoryAfter) {
  const std::string strace = FindOnPath("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempTree tree;
  fixture::BbsTree demo = fixture::DemoTree(2024, 3, 15);
  demo.settings.send_new_user_netmail = true;
  tree.WriteBbs(demo);
  const std::string trace_path = tree.Path("strace.out");
  RunOptions options = TallykeeperOptions(tree, {"/NB"});
  PinClock(options, "2024-03-15 10:00:00");
  options.arguments.insert(
      options.arguments.begin(),
      {"-f", "-y", "-qq", "-o", trace_path, "-e",
       "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat,openat", TallykeeperBinary()});
  RunResult run = RunProgram(strace, options);
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  const std::vector<Traced> calls = ReadTrace(tree.ReadFile("strace.out"));

  // What the night renames into place: the user base and its side files,
  // config.tlk, the netmail's temporary file (a link where the file system
  // lacks renameat2).
  size_t renames = 0;
  bool journal_made = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Traced& call = calls[i];
    if (call.call == "openat" && call.ok && !call.names.empty() &&
        call.names.back().ends_with("/TALLYKPR.JNL"))
      journal_made = true;
    const bool rename = call.call.starts_with("rename") || call.call.starts_with("link");
    if (!rename || !call.ok || call.names.size() < 2) continue;
    const std::string& from = call.names[call.names.size() - 2];
    const std::string& to = call.names.back();
    ++renames;
    SCOPED_TRACE(call.call + " " + from + " -> " + to);
    bool synced_before = false;
    for (size_t j = 0; j < i; ++j)
      if ((calls[j].call == "fsync" || calls[j].call == "fdatasync") && calls[j].ok &&
          !calls[j].fds.empty() && calls[j].fds[0] == from)
        synced_before = true;
    EXPECT_TRUE(synced_before) << "the new file was not synced before its rename";
    bool directory_after = false;
    for (size_t j = i + 1; j < calls.size(); ++j)
      if (calls[j].call == "fsync" && calls[j].ok && !calls[j].fds.empty() &&
          calls[j].fds[0] == ParentOf(to))
        directory_after = true;
    EXPECT_TRUE(directory_after) << "its directory was not synced after the rename";
  }
  EXPECT_GE(renames, 3u) << "USERS.BBS, config.tlk and the netmail at least";

  // The journal is made once; its directory is synced after that, before
  // the first message.
  ASSERT_TRUE(journal_made);
  bool journal_directory = false;
  for (const Traced& call : calls)
    if (call.call == "fsync" && call.ok && !call.fds.empty() &&
        call.fds[0] == tree.Path("RA/MSGBASE"))
      journal_directory = true;
  EXPECT_TRUE(journal_directory);
}

}  // namespace
}  // namespace tk::e2e
