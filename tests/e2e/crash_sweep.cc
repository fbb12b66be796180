#include "e2e/crash_sweep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "msgbase/message_base.h"
#include "msgbase/message_base_reader.h"
#include "msgbase/stored_netmail.h"
#include "msgbase/text_chain.h"
#include "platform/host_child_launcher.h"
#include "platform/host_file_system.h"
#include "platform/no_screen_device.h"
#include "platform/process_exit.h"
#include "platform/screen_console.h"
#include "run/program_wiring.h"
#include "run/run_sequence.h"
#include "support/fake_clock.h"
#include "support/fake_environment.h"
#include "support/hudson_reader.h"
#include "tools/bbs_fixture.h"

namespace tk::sweep {
namespace {

namespace fs = std::filesystem;
using platform::DosError;
using testing::Fault;
using testing::FaultKind;

// The night of the sweep: a Friday.
constexpr uint16_t kYear = 2024, kMonth = 3, kDay = 15;

const std::string kUsers = "RA/MSGBASE/USERS.BBS";
const std::string kUsersIdx = "RA/MSGBASE/USERSIDX.BBS";
const std::string kLastRead = "RA/MSGBASE/LASTREAD.BBS";
const std::string kUsersXi = "RA/MSGBASE/USERSXI.BBS";
const std::string kSettings = "WORK/CONFIG.TLK";
const std::string kLog = "RA/LOGS/TALLY.LOG";
const std::string kNetmailDir = "RA/NETMAIL/";
const std::string kMessageBaseDir = "RA/MSGBASE";
constexpr size_t kUserRecordSize = 1016;
constexpr size_t kSettingsSize = 1417;

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteHostFile(const fs::path& path, std::string_view bytes, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                               static_cast<std::streamsize>(bytes.size()));
  fs::permissions(path, perms);
}

TreeFiles ReadTreeAt(const fs::path& root) {
  TreeFiles files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    files[Upper(fs::relative(it->path(), root).generic_string())] = ReadHostFile(it->path());
  }
  return files;
}

void RemoveTreeAt(const fs::path& root) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(root, error);
}

void CopyTreeAt(const fs::path& from, const fs::path& to) {
  RemoveTreeAt(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

const std::string* Find(const TreeFiles& files, const std::string& name) {
  auto it = files.find(name);
  return it == files.end() ? nullptr : &it->second;
}

// The fixture: the demo BBS of the night, every rule on, the new-user
// netmail, the backup through a stand-in archiver, and a base that already
// holds messages of other writers (one of several text blocks).
fixture::BbsTree SweepTree() {
  fixture::BbsTree tree = fixture::DemoTree(kYear, kMonth, kDay);
  tree.settings.send_new_user_netmail = true;
  tree.settings.back_up_user_base = true;
  tree.settings.archive_with_pkzip = true;
  tree.settings.raw = EncodeSettingsRecord(tree.settings);
  tree.templates["messages.2"] =
      "%SUBJECT Thank you for writing\r\nHello %FIRSTNAME,\r\n\r\n"
      "after %MESSAGES messages your level is now %NEWLEVEL.\r\nThe sysop, %SYSOPNAME\r\n";
  return tree;
}

// Files for the fixture builder, written straight to the host.
class HostTreeWriter {
 public:
  explicit HostTreeWriter(fs::path root) : root_(std::move(root)) {}
  platform::HostFileSystem& fs() { return *fs_; }
  void Start() {
    platform::DriveMapParse drives = platform::DriveMap::Parse("C=" + root_.string());
    fs::create_directories(root_ / "WORK");
    drives.map.LocateWorkingDirectory((root_ / "WORK").string());
    fs_ = std::make_unique<platform::HostFileSystem>(drives.map);
  }

 private:
  fs::path root_;
  std::unique_ptr<platform::HostFileSystem> fs_;
};

platform::DriveMap DrivesFor(const fs::path& root) {
  platform::DriveMapParse drives = platform::DriveMap::Parse("C=" + root.string());
  drives.map.LocateWorkingDirectory((root / "WORK").string());
  return drives.map;
}

// Waits for a forked child; its standard error was sent to `err_path`.
ChildEnd Wait(pid_t child, const fs::path& err_path) {
  ChildEnd end;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  end.exited = WIFEXITED(status);
  end.code = end.exited ? WEXITSTATUS(status) : -1;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  end.err = ReadHostFile(err_path);
  return end;
}

void RedirectChildOutput(const fs::path& err_path) {
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(err, 2);
}

// Posts the other writers' messages into the fixture's base, in a child
// process so the base's exit procedure stays there.
bool PostOtherMessages(const fs::path& root, const fs::path& err_path) {
  pid_t child = ::fork();
  if (child == 0) {
    RedirectChildOutput(err_path);
    platform::HostFileSystem host(DrivesFor(root));
    testing::FakeClock clock;
    clock.Set(kYear, kMonth, kDay - 1, 22, 15, 0);
    MessageBase base(host, clock);
    base.OpenMessageBase("C:\\RA\\MSGBASE");
    if (!base.LockMessageBase()) ::_exit(1);
    struct Other {
      const char* from;
      const char* to;
      const char* subject;
      std::string text;
      uint8_t board;
    };
    std::string long_text;
    for (int line = 0; line < 12; ++line)
      long_text += "Line " + std::to_string(line) + " of a long message from the net.\r";
    for (const Other& other :
         {Other{"Ada Quill", "All", "Meeting on Sunday", "See you all at noon.\r", 1},
          Other{"Lea Brook", "Sysop Tallyman", "Long one", long_text, 2},
          Other{"Juno", "Ada Quill", "Re: Meeting on Sunday", "I will be there.\r", 1}}) {
      MsgHdrRecord header;
      MessageBase::ClearMessageHeader(header);
      header.SetSender(other.from);
      header.SetRecipient(other.to);
      header.SetSubject(other.subject);
      header.SetBoard(other.board);
      TextChain chain;
      for (size_t at = 0; at < other.text.size(); at += 200)
        chain.AppendText(std::string_view(other.text).substr(at, 200));
      if (base.PostMessage(header, chain) != PostOutcome::kPosted) ::_exit(1);
    }
    base.CloseMessageBase();
    ::_exit(0);
  }
  ChildEnd end = Wait(child, err_path);
  return end.exited && end.code == 0;
}

// One run of the program in a forked child over the tree at `root`, through
// the decorator with `fault`. With `calls_path` the child writes the list
// of its calls there, one "method name" line each, on its way out.
ChildEnd RunChild(const fs::path& root, const fs::path& bin, const Fault& fault,
                  const fs::path& err_path, const fs::path* calls_path = nullptr) {
  pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    RedirectChildOutput(err_path);
    platform::ResetProcessStateForTesting();
    if (::chdir((root / "WORK").c_str()) != 0) ::_exit(120);
    platform::HostFileSystem host(DrivesFor(root));
    testing::FaultInjectingFileSystem files(host, fault, calls_path != nullptr);
    testing::FakeClock clock;
    clock.Set(kYear, kMonth, kDay, 10, 0, 0);
    testing::FakeEnvironment environment({"RA=C:\\RA", "PATH=" + bin.string()});
    platform::NoScreenDevice device(0, clock);
    platform::ScreenConsole console(device);
    platform::HostChildLauncher launcher(files);
    if (calls_path != nullptr) {
      // Installed first, so it runs last: the run's own exit procedures make
      // file calls too, and they belong to the sweep.
      std::string path = calls_path->string();
      platform::InstallExitProcedure([&files, path] {
        std::ofstream out(path, std::ios::trunc);
        for (const testing::FileCall& call : files.recorded())
          out << call.method << ' ' << call.name << '\n';
      });
    }
    RunPlatform run{files, console, clock, environment, launcher};
    platform::EndProgram(RunTallykeeper(run, CommandLine{}, ProgramWiring()));
  }
  return Wait(child, err_path);
}

std::vector<testing::FileCall> ReadCalls(const fs::path& path) {
  std::vector<testing::FileCall> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    size_t blank = line.find(' ');
    calls.push_back({line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1)});
  }
  return calls;
}

// ---- What the files must show ----------------------------------------------

using Counts = std::map<std::string, int>;

// The messages of the base, each as one text of its board, sender,
// recipient, subject and text (numbers may differ from run to run).
struct BaseView {
  std::vector<std::string> problems;
  Counts messages;
};

BaseView ViewBase(const fs::path& root) {
  BaseView view;
  std::string dir = (root / "RA" / "MSGBASE").string();
  testing::HudsonBase base = testing::DecodeHudsonBase(testing::HudsonFilesFromHost(dir));
  if (!base.Sound()) view.problems.push_back("test reader: " + base.Problems());
  platform::HostFileSystem host(DrivesFor(root));
  MessageBaseRead read = ReadMessageBaseFiles(host, "C:\\RA\\MSGBASE");
  if (read.error != DosError::kNone) {
    view.problems.push_back("reading the base failed at " + read.failed_file);
  } else {
    for (const std::string& problem : CheckMessageBase(read.contents))
      view.problems.push_back("msgbase check: " + problem);
  }
  for (const testing::HudsonMessage& message : base.messages)
    ++view.messages[std::to_string(message.board) + "|" + message.from + "|" + message.to + "|" +
                    message.subject + "|" + message.Text()];
  return view;
}

fs::path MakeTemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tk_sweep_XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return {};
  return fs::path(name.data());
}

// The base as a reader that goes by MsgIdx.Bbs sees it: the first `records`
// records of the header and recipient files and the text blocks their
// headers use. What lies beyond is the tail of a post that a crash cut
// short, which the next post takes back (or, a whole message MsgInfo.Bbs
// missed, counts).
testing::HudsonFiles VisiblePart(const testing::HudsonFiles& files, size_t records) {
  using namespace hudson_layout;
  testing::HudsonFiles view = files;
  view.index.resize(std::min(view.index.size(), records * kIndexRecordSize));
  view.header.resize(std::min(view.header.size(), records * kHeaderRecordSize));
  view.recipients.resize(std::min(view.recipients.size(), records * kRecipientRecordSize));
  size_t text_end = 0;
  for (size_t at = 0; at + kHeaderRecordSize <= view.header.size(); at += kHeaderRecordSize) {
    auto u16 = [&](size_t offset) {
      return static_cast<size_t>(static_cast<uint8_t>(view.header[at + offset])) |
             static_cast<size_t>(static_cast<uint8_t>(view.header[at + offset + 1])) << 8;
    };
    text_end = std::max(text_end, u16(kHdrFirstBlock) + u16(kHdrBlockCount));
  }
  view.text.resize(std::min(view.text.size(), text_end * kTextBlockSize));
  return view;
}

// The view of the five files of a base, judged as those of a tree.
BaseView ViewBaseFiles(const testing::HudsonFiles& files) {
  const fs::path scratch = MakeTemporaryDirectory();
  const fs::path dir = scratch / "RA" / "MSGBASE";
  fs::create_directories(dir);
  WriteHostFile(dir / "MSGINFO.BBS", files.info);
  WriteHostFile(dir / "MSGIDX.BBS", files.index);
  WriteHostFile(dir / "MSGHDR.BBS", files.header);
  WriteHostFile(dir / "MSGTOIDX.BBS", files.recipients);
  WriteHostFile(dir / "MSGTXT.BBS", files.text);
  BaseView view = ViewBase(scratch);
  RemoveTreeAt(scratch);
  return view;
}

// The base after a crash: sound, or sound as a reader of the index sees it,
// with MsgInfo.Bbs counting every message the index has or all but the
// last, whole ones.
BaseView ViewBaseAfterCrash(const fs::path& root) {
  BaseView whole = ViewBase(root);
  if (whole.problems.empty()) return whole;
  testing::HudsonFiles files =
      testing::HudsonFilesFromHost((root / "RA" / "MSGBASE").string());
  const size_t records = files.index.size() / hudson_layout::kIndexRecordSize;
  // A base the run was making when the crash came, before its first
  // message: files made empty, perhaps a header begun, nothing counted.
  if (records == 0 && files.info.empty()) return BaseView{};
  // A kill leaves one message MsgInfo.Bbs does not count; a power loss in
  // the middle of the night's syncs may leave several.
  for (size_t visible = records + 1; visible-- > 0;) {
    BaseView view = ViewBaseFiles(VisiblePart(files, visible));
    if (view.problems.empty()) return view;
  }
  return whole;
}

// The netmail files: each whole, keyed by its header's recipient and
// subject and its text without the MSGID line (which numbers messages).
struct NetmailView {
  std::vector<std::string> problems;
  Counts messages;
};

NetmailView ViewNetmail(const TreeFiles& files, bool after_crash = false) {
  NetmailView view;
  for (const auto& [name, bytes] : files) {
    if (!name.starts_with(kNetmailDir)) continue;
    std::string base = name.substr(kNetmailDir.size());
    // The file a netmail is written in before it takes its number; a crash
    // may leave it, and the next run removes it.
    if (after_crash && base == "TLKPMAIL.TMP") continue;
    if (!base.ends_with(".MSG")) {
      view.problems.push_back("a stray file in the netmail directory: " + name);
      continue;
    }
    if (bytes.size() <= StoredMessageHeader::kSize || bytes.back() != '\0') {
      view.problems.push_back("netmail " + name + " is not whole (" + std::to_string(bytes.size()) +
                              " bytes)");
      continue;
    }
    StoredMessageHeader header = DecodeStoredMessageHeader(
        std::span<const uint8_t, StoredMessageHeader::kSize>(
            reinterpret_cast<const uint8_t*>(bytes.data()), StoredMessageHeader::kSize));
    std::string text = bytes.substr(StoredMessageHeader::kSize);
    text.pop_back();
    if (text.find('\0') != std::string::npos)
      view.problems.push_back("netmail " + name + " holds a zero byte inside its text");
    std::string key = header.to_name + "|" + header.subject + "|";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line, '\r');)
      if (!line.starts_with("\x01MSGID")) key += line + "\r";
    ++view.messages[key];
  }
  return view;
}

// The log: whole lines ending in CR LF, each a stamped line of this
// program (or one of its header lines).
std::vector<std::string> LogProblems(const std::string& log) {
  std::vector<std::string> problems;
  if (log.empty()) return problems;
  if (!log.ends_with("\r\n")) problems.push_back("the log ends inside a line");
  static const std::regex line_form(
      R"(^([>!*] \d\d-[A-Z][a-z][a-z] \d\d:\d\d:\d\d TLKP .*|--- (Log File Created by )?)"
      R"(Quorvane Tallykeeper v1\.05|)$)");
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!std::regex_match(line, line_form)) {
      problems.push_back("log line not whole: \"" + line + "\"");
      break;
    }
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return problems;
}

// The users the log says a notice or netmail was not sent for.
std::set<std::string> NotPostedNames(const std::string& log) {
  static const std::regex not_posted(R"(^! .* for (.+), no (message posted|netmail sent)$)");
  std::set<std::string> names;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch match;
    if (std::regex_match(line, match, not_posted)) names.insert(match[1].str());
  }
  return names;
}

// The fields of a message's key.
std::vector<std::string> Fields(const std::string& key) {
  std::vector<std::string> fields;
  std::istringstream in(key);
  for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
  return fields;
}

int WarningLines(const std::string& log) {
  int count = 0;
  for (size_t at = 0; (at = log.find("\r\n! ", at)) != std::string::npos; at += 4) ++count;
  if (log.starts_with("! ")) ++count;
  return count;
}

// Files a run leaves on purpose when it meets trouble: the log of a run
// that could not open its own, and the request to release the base's lock
// that the BBS's nodes answer.
bool LeftOnPurpose(const std::string& name) {
  return name == "WORK/TLKP_ERROR.LOG" || name == "RA/MSGBASE/MBUNLOCK.NOW";
}

// One state of the BBS, as a reference run leaves it.
struct Reference {
  TreeFiles files;
  Counts messages;
  Counts netmail;
};

struct Judge {
  Reference before;
  Reference once;   // after one clean run
  Reference twice;  // after two clean runs

  // The problems of the tree at `root`. `recovered`: a normal run followed
  // the fault. `crash`: the fault was a crash (one message may then be
  // there twice). `exit_code`: how the faulted run itself ended (-1 for a
  // crash), for the check that no failure went unreported.
  std::vector<std::string> Problems(const fs::path& root, bool recovered, bool crash,
                                    const ChildEnd& end) const {
    std::vector<std::string> problems;
    TreeFiles files = ReadTreeAt(root);
    auto file = [&](const std::string& name) {
      const std::string* bytes = Find(files, name);
      return bytes ? *bytes : std::string("<missing>");
    };

    const std::string* log_bytes = Find(files, kLog);
    const std::string log = log_bytes ? *log_bytes : std::string();

    // USERS.BBS old or new and whole, the side files with it.
    const std::string users = file(kUsers);
    std::vector<const Reference*> versions;
    if (!recovered) versions.push_back(&before);
    versions.push_back(&once);
    versions.push_back(&twice);
    const Reference* version = nullptr;
    for (const Reference* candidate : versions)
      if (users == file_of(*candidate, kUsers)) version = candidate;
    // A commit record the fault left is finished by the next run: until
    // then each of the three files is the old or the new one.
    const bool commit_pending = Find(files, "RA/MSGBASE/TALLYKPR.CMT") != nullptr;
    auto old_or_new = [&](const std::string& name) {
      return file(name) == file_of(before, name) || file(name) == file_of(once, name);
    };
    // A night whose side file could not be read keeps every record, the
    // deleted ones too, and leaves the side files as they were.
    const bool purge_skipped = log.find(", no user purged tonight\r\n") != std::string::npos;
    if (!recovered && commit_pending && old_or_new(kUsers) && old_or_new(kUsersIdx) &&
        old_or_new(kLastRead)) {
    } else if (!recovered && purge_skipped && version == nullptr &&
               users.size() == file_of(before, kUsers).size() &&
               file(kUsersIdx) == file_of(before, kUsersIdx) &&
               file(kLastRead) == file_of(before, kLastRead)) {
    } else if (version == nullptr) {
      problems.push_back("USERS.BBS is neither the old nor the new one (" +
                         std::to_string(users.size()) + " bytes, " +
                         (users.size() % kUserRecordSize == 0 ? "whole records" : "torn") +
                         (users.find(std::string(kUserRecordSize, '\0')) != std::string::npos
                              ? ", with an all-zero record"
                              : "") +
                         ")");
    } else {
      for (const std::string& side : {kUsersIdx, kLastRead})
        if (file(side) != file_of(*version, side))
          problems.push_back(side.substr(side.rfind('/') + 1) + " is out of step with USERS.BBS (" +
                             std::to_string(file(side).size()) + " bytes against " +
                             std::to_string(file_of(*version, side).size()) + ")");
    }
    if (file(kUsersXi) != file_of(before, kUsersXi)) problems.push_back("USERSXI.BBS changed");

    // config.tlk old or new and whole.
    const std::string settings = file(kSettings);
    if (settings != file_of(before, kSettings) && settings != file_of(once, kSettings) &&
        settings != file_of(twice, kSettings))
      problems.push_back("config.tlk is neither the old nor the new one (" +
                         std::to_string(settings.size()) + " bytes of " +
                         std::to_string(kSettingsSize) + ")");

    // The base sound, every message in it at most once, all of them there
    // after the following run.
    BaseView base = crash && !recovered ? ViewBaseAfterCrash(root) : ViewBase(root);
    for (const std::string& problem : base.problems) problems.push_back("message base: " + problem);
    // A notice or netmail the run could not post (a template or netmail
    // directory it may not read or write) has its "! " line and is not sent
    // again once the user's change is stored: the sysop is told, and that
    // is all a run can do.
    const std::set<std::string> not_posted = NotPostedNames(log);
    auto message_reported = [&](const std::string& key) {
      std::vector<std::string> fields = Fields(key);
      return fields.size() > 2 && not_posted.contains(fields[2]);
    };
    auto netmail_reported = [&](const std::string& key) {
      std::vector<std::string> fields = Fields(key);
      if (fields.size() < 2) return false;
      for (const std::string& name : not_posted)
        if (fields[1].starts_with(name + " ")) return true;
      return false;
    };
    CheckCounts("message", base.messages, recovered, crash, once.messages, twice.messages,
                before.messages, message_reported, problems);

    NetmailView netmail = ViewNetmail(files, crash && !recovered);
    for (const std::string& problem : netmail.problems) problems.push_back(problem);
    CheckCounts("netmail", netmail.messages, recovered, crash, once.netmail, twice.netmail, {},
                netmail_reported, problems);

    // A fault before the log is first made leaves no log, which is sound.
    for (const std::string& problem : LogProblems(log)) problems.push_back(problem);

    // Leftovers: a controlled end and every following run leave only the
    // files a clean run has.
    if (recovered || !crash) {
      const bool commit_pending = Find(files, "RA/MSGBASE/TALLYKPR.CMT") != nullptr;
      for (const auto& [name, bytes] : files) {
        if (LeftOnPurpose(name)) continue;
        // Netmail files are the messages counted above (after a crash the
        // one being sent may be there twice, under a number of its own).
        if (name.starts_with(kNetmailDir) && name.ends_with(".MSG")) continue;
        // A run that ends before its commit keeps the journal of the
        // messages it sent, and one that fails inside its commit keeps the
        // commit record and the new files it names: all of them are for
        // the next run, which removes them.
        if (!recovered && (name == "RA/MSGBASE/TALLYKPR.JNL" ||
                           (commit_pending && (name == "RA/MSGBASE/TALLYKPR.CMT" ||
                                               (name.starts_with("RA/MSGBASE/") &&
                                                name.ends_with(".TLK"))))))
          continue;
        if (Find(twice.files, name) == nullptr && Find(before.files, name) == nullptr &&
            Find(once.files, name) == nullptr)
          problems.push_back("left behind: " + name + " (" + std::to_string(bytes.size()) +
                             " bytes)");
      }
    }
    if (recovered) {
      for (const auto& [name, bytes] : once.files) {
        // Netmail files are counted above, where one reported as not sent
        // may be missing.
        if (name.starts_with(kNetmailDir) && !not_posted.empty()) continue;
        // The MSGID state file is made with the first netmail.
        if (name == "RA/MSGBASE/TALLYKPR.MID" && !not_posted.empty()) continue;
        if (Find(files, name) == nullptr) problems.push_back("missing after the next run: " + name);
      }
    }

    // No failure shown as success: a run that met an error and says it
    // did fine must have done all of its work.
    if (!recovered && !crash && end.exited && end.code == 0 &&
        WarningLines(log) <= WarningLines(file_of(once, kLog))) {
      bool all_done = users == file_of(once, kUsers) && settings == file_of(once, kSettings) &&
                      base.messages == once.messages && netmail.messages == once.netmail;
      if (!all_done)
        problems.push_back("the run ended with exit code 0 and no \"! \" line, but its work is "
                           "not all done");
    }
    return problems;
  }

  // How many messages and netmails the tree holds once more than a clean
  // run leaves them.
  int PostedTwice(const fs::path& root) const {
    int extra = 0;
    auto count = [](const Counts& counts, const std::string& key) {
      auto it = counts.find(key);
      return it == counts.end() ? 0 : it->second;
    };
    auto add = [&](const Counts& got, const Counts& a, const Counts& b) {
      for (const auto& [key, n] : got) extra += std::max(0, n - std::max(count(a, key), count(b, key)));
    };
    add(ViewBase(root).messages, once.messages, twice.messages);
    add(ViewNetmail(ReadTreeAt(root)).messages, once.netmail, twice.netmail);
    return extra;
  }

  static std::string file_of(const Reference& reference, const std::string& name) {
    const std::string* bytes = Find(reference.files, name);
    return bytes ? *bytes : std::string("<missing>");
  }

  // Each message at most as often as the runs post it (one may be there
  // once more after a crash, the one being written when it came); after
  // the following run, each as often as after one clean run.
  static void CheckCounts(const std::string& what, const Counts& got, bool recovered, bool crash,
                          const Counts& once, const Counts& twice, const Counts& before,
                          const std::function<bool(const std::string&)>& reported_not_posted,
                          std::vector<std::string>& problems) {
    int extra_allowed = crash ? 1 : 0;
    auto count = [](const Counts& counts, const std::string& key) {
      auto it = counts.find(key);
      return it == counts.end() ? 0 : it->second;
    };
    for (const auto& [key, n] : got) {
      int most = std::max(count(once, key), count(twice, key));
      if (n > most) {
        if (n == most + 1 && extra_allowed > 0) {
          --extra_allowed;
          continue;
        }
        problems.push_back(what + " " + (most == 0 ? "not from this night" : "posted " +
                                         std::to_string(n) + " times") +
                           ": " + key.substr(0, 60));
      }
    }
    for (const auto& [key, n] : before)
      if (count(got, key) < n) problems.push_back(what + " of another writer lost: " + key.substr(0, 60));
    if (!recovered) return;
    for (const auto& [key, n] : once)
      if (count(got, key) < n && !reported_not_posted(key))
        problems.push_back(what + " never posted: " + key.substr(0, 60));
  }
};

Reference ReferenceOf(const fs::path& root) {
  Reference reference;
  reference.files = ReadTreeAt(root);
  reference.messages = ViewBase(root).messages;
  reference.netmail = ViewNetmail(reference.files).messages;
  return reference;
}


bool WriteFixture(const fs::path& root, const fs::path& err_path) {
  fixture::BbsTree tree = SweepTree();
  HostTreeWriter writer(root);
  writer.Start();
  DosError written = fixture::WriteBbsTree(writer.fs(), tree, [&](std::string_view dos_directory) {
    std::string relative(dos_directory.substr(dos_directory.find(':') + 1));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    std::error_code failed;
    fs::create_directories(root / relative.substr(relative.find_first_not_of('/')), failed);
    return failed ? DosError::kPathNotFound : DosError::kNone;
  });
  if (written != DosError::kNone) return false;
  return PostOtherMessages(root, err_path);
}

}  // namespace

TreeFiles ReadTree(const std::string& root) { return ReadTreeAt(root); }
void CopyTree(const std::string& from, const std::string& to) { CopyTreeAt(from, to); }
void RemoveTree(const std::string& root) { RemoveTreeAt(root); }

struct TreeJudge::References : Judge {};

TreeJudge::TreeJudge(const std::string& before_root, const std::string& once_root,
                     const std::string& twice_root)
    : references_(std::make_unique<References>(
          References{{ReferenceOf(before_root), ReferenceOf(once_root), ReferenceOf(twice_root)}})) {}

TreeJudge::~TreeJudge() = default;

int TreeJudge::PostedTwice(const std::string& root) const {
  return references_->PostedTwice(root);
}

std::vector<std::string> TreeJudge::Problems(const std::string& root, bool recovered, bool crash,
                                             const ChildEnd& end) const {
  return references_->Problems(root, recovered, crash, end);
}

std::string ChildEnd::Describe() const {
  std::string text = exited ? "exit code " + std::to_string(code)
                            : "signal " + std::to_string(signal);
  if (!err.empty()) {
    // One line per break: the lines of standard error joined.
    std::string shown = err.substr(0, 200);
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    std::replace(shown.begin(), shown.end(), '\n', '|');
    text += ", stderr: " + shown;
  }
  return text;
}

std::string FaultText(const Fault& fault) {
  switch (fault.kind) {
    case FaultKind::kCrash:
      return "crash";
    case FaultKind::kShortTransfer:
      return "short";
    case FaultKind::kDiskFull:
      return "disk full from here";
    case FaultKind::kPowerCut:
      switch (fault.model) {
        case testing::PersistenceModel::kSyncedOnly:
          return "power cut, synced only";
        case testing::PersistenceModel::kNamesSurvive:
          return "power cut, names survive";
        case testing::PersistenceModel::kWritesSurvive:
          return "power cut, writes survive";
      }
      break;
    case FaultKind::kFail:
      break;
  }
  return "error " + std::to_string(platform::DosErrorNumber(fault.error));
}

SweepFigures RunSweep(const SweepRange& range) {
  SweepFigures figures;
  const fs::path work = MakeTemporaryDirectory();
  const fs::path pristine = work / "pristine";
  const fs::path bin = work / "bin";
  const fs::path err = work / "stderr";
  auto setup_break = [&](std::string what) {
    figures.breaks.push_back({0, "set-up", "none", std::move(what)});
    RemoveTreeAt(work);
    return figures;
  };
  if (work.empty()) return setup_break("no temporary directory");
  fs::create_directories(bin);
  // The archiver's stand-in is Info-ZIP itself without the adapter's DOS
  // attributes: the run reads the archive back, but how an entry is marked
  // is not what the sweep is about.
  WriteHostFile(bin / "pkzip",
                "#!/bin/sh\nPATH=/usr/local/bin:/usr/bin:/bin\nexec zip -q -j -X \"$1\" \"$2\"\n",
                fs::perms::owner_all);
  if (!WriteFixture(pristine, err)) return setup_break("the fixture could not be written");

  // The reference runs: one clean run counts the calls, a second shows what
  // a run after a complete one does.
  const fs::path once_root = work / "once";
  const fs::path twice_root = work / "twice";
  const fs::path calls_path = work / "calls";
  CopyTreeAt(pristine, once_root);
  ChildEnd counted = RunChild(once_root, bin, {}, err, &calls_path);
  if (!counted.exited || counted.code != 0)
    return setup_break("the clean run ended with " + counted.Describe());
  const std::vector<testing::FileCall> calls = ReadCalls(calls_path);
  CopyTreeAt(once_root, twice_root);
  ChildEnd second = RunChild(twice_root, bin, {}, err);
  if (!second.exited || second.code != 0)
    return setup_break("the second clean run ended with " + second.Describe());
  const TreeJudge judge(pristine, once_root, twice_root);
  figures.calls_in_run = calls.size();

  const fs::path case_root = work / "case";
  // Sweeps the calls of a run that starts from the tree at `start`: `run`
  // names it in the breaks ("" for the night, "roll-forward " for the run
  // that finishes an earlier one's commit); `errors` adds the DOS errors.
  auto sweep = [&](const fs::path& start, const std::vector<testing::FileCall>& run_calls,
                   const std::string& run, bool errors) {
    for (uint64_t n = 1; n <= run_calls.size(); ++n) {
      if (n % range.shards != range.shard) continue;
      if (range.only_call != 0 && n != range.only_call) continue;
      if (range.only_calls && !range.only_calls(run_calls, n)) continue;
      ++figures.calls_swept;
      const testing::FileCall& call = run_calls[n - 1];
      std::vector<Fault> faults{{n, FaultKind::kCrash, DosError::kNone}};
      for (testing::PersistenceModel model : testing::kPersistenceModels)
        faults.push_back({n, FaultKind::kPowerCut, DosError::kNone, model});
      if (!range.faults_instead.empty()) {
        faults = range.faults_instead;
        for (Fault& fault : faults) fault.call = n;
      } else if (errors &&
                 (range.error_stride <= 1 || (n / range.shards) % range.error_stride == 0)) {
        for (Fault fault : testing::FaultsFor(call.method)) {
          fault.call = n;
          faults.push_back(fault);
        }
      }
      for (const Fault& fault : faults) {
        const bool crash = fault.kind == FaultKind::kCrash || fault.kind == FaultKind::kPowerCut;
        ++(fault.kind == FaultKind::kCrash      ? figures.crashes
           : fault.kind == FaultKind::kPowerCut ? figures.power_cuts
           : fault.kind == FaultKind::kShortTransfer ? figures.short_transfers
           : fault.kind == FaultKind::kDiskFull      ? figures.disk_full
                                                     : figures.errors);
        ++figures.faults_by_method[call.method];
        auto report = [&](std::string what) {
          figures.breaks.push_back(
              {n, run + call.method + " " + call.name, FaultText(fault), std::move(what)});
        };
        CopyTreeAt(start, case_root);
        ChildEnd end = RunChild(case_root, bin, fault, err);
        if (crash && !(end.exited && end.code == testing::kCrashExitCode)) {
          report("the crash was not reached (the run ended with " + end.Describe() +
                 "): the run's calls differ from the counting run's");
          continue;
        }
        if (!end.exited && !crash) report("the run was killed by signal " + std::to_string(end.signal));
        if (range.fault_exit_code && !crash && end.exited && end.code != *range.fault_exit_code)
          report("the run ended with " + end.Describe() + ", not with exit code " +
                 std::to_string(*range.fault_exit_code));
        for (std::string& problem : judge.Problems(case_root.string(), false, crash, end))
          report("after the fault (" + end.Describe() + "): " + problem);
        auto keep = [&](const std::string& suffix) {
          if (range.keep_directory.empty()) return;
          std::string name = run + std::to_string(n) + "-" + FaultText(fault) + suffix;
          std::replace(name.begin(), name.end(), ' ', '_');
          CopyTreeAt(case_root, fs::path(range.keep_directory) / name);
        };
        keep("");
        ChildEnd next = RunChild(case_root, bin, {}, err);
        keep("-next");
        if (!next.exited || next.code != 0)
          report("the next normal run ended with " + next.Describe());
        for (std::string& problem : judge.Problems(case_root.string(), true, crash, next))
          report("after the next run: " + problem);
        if (crash) {
          const int twice = judge.PostedTwice(case_root.string());
          if (twice > 0) ++figures.cuts_with_one_twice;
          figures.most_twice_in_a_cut = std::max<uint64_t>(figures.most_twice_in_a_cut, twice);
        }
      }
    }
  };
  sweep(pristine, calls, "", true);
  if (range.only_calls || !range.faults_instead.empty()) {
    RemoveTreeAt(work);
    return figures;
  }

  // The run that finishes a commit: the night stopped dead right after its
  // commit record became durable, and the next run is crashed and its power
  // cut at each of its own calls.
  auto record_durable = std::find_if(calls.begin(), calls.end(), [](const testing::FileCall& call) {
    return call.method == "SyncDirectory" && Upper(call.name).ends_with("\\TALLYKPR.CMT");
  });
  if (record_durable == calls.end() || record_durable + 1 == calls.end()) {
    figures.breaks.push_back({0, "set-up", "none", "the night made no commit record durable"});
  } else {
    const fs::path pending = work / "pending";
    CopyTreeAt(pristine, pending);
    const uint64_t after_record = static_cast<uint64_t>(record_durable - calls.begin()) + 2;
    ChildEnd stopped = RunChild(pending, bin, {after_record, FaultKind::kCrash, DosError::kNone}, err);
    const fs::path rolled = work / "rolled";
    const fs::path rolled_calls_path = work / "rolled-calls";
    CopyTreeAt(pending, rolled);
    ChildEnd rolled_end = RunChild(rolled, bin, {}, err, &rolled_calls_path);
    if (!stopped.exited || stopped.code != testing::kCrashExitCode || !rolled_end.exited ||
        rolled_end.code != 0) {
      figures.breaks.push_back({0, "set-up", "none",
                                "the roll-forward run could not be set up: " + stopped.Describe() +
                                    "; " + rolled_end.Describe()});
    } else {
      const std::vector<testing::FileCall> rolled_calls = ReadCalls(rolled_calls_path);
      figures.calls_in_roll_forward = rolled_calls.size();
      sweep(pending, rolled_calls, "roll-forward ", false);
    }
  }
  RemoveTreeAt(work);
  return figures;
}

}  // namespace tk::sweep
