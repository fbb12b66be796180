#include "tools/tlkutil/demo_bbs.h"

#include "platform/dos_text.h"
#include "tools/bbs_fixture.h"
#include "tools/tlkutil/subtree_file_system.h"
#include "tools/tlkutil/tool_files.h"
#include "tools/tlkutil/user_listing.h"

namespace tk::tlkutil {

namespace {

constexpr std::string_view kCommand = "demo";
constexpr char kDemoDrive = 'C';

constexpr std::string_view kUsage =
    "Usage: tlkutil demo DIR\n"
    "\n"
    "Makes a small demo BBS in DIR (a new or empty directory), to try tallykeeper\n"
    "on: DIR is the demo's drive C:, with CONFIG.RA in C:\\RA, config.tlk in\n"
    "C:\\WORK (every check switched on), USERS.BBS in C:\\RA\\MSGBASE with users for\n"
    "every rule on the day the demo is made (new, birthday, expired subscription,\n"
    "at each upgrade threshold, deleted, level 0), the templates of every notice in\n"
    "C:\\RA\\TXT\\ (English, and Dutch for the user of language 2) and an empty\n"
    "message base. It prints the command that runs tallykeeper on it.\n"
    "\n"
    "Exit codes: 0 done, 64 bad usage, 73 a DIR that is not empty or a failed write.\n";

// Users exactly at each upgrade threshold of the demo's tables, and one just
// below all three, who stays where he is.
void AddThresholdUsers(fixture::BbsTree& tree) {
  // The thresholds are read from row 0 of each table instead of being repeated here, so the users
  // follow when the fixture's tables change. Each table therefore needs at least one row.
  const LevelSlot& upload = tree.settings.upload_table[0];
  const LevelSlot& message = tree.settings.message_table[0];
  const LevelSlot& call = tree.settings.call_table[0];
  // All four users get the starting level of the upload row. Ned and Oda only sit at their own
  // thresholds while the message and call rows start from that same level.
  uint16_t level = static_cast<uint16_t>(upload.from_level);
  tree.users.push_back({.name = "Mia Ashby", .level = level, .upload_kb = upload.threshold,
                        .first_call = "04-18-94", .birth_date = "02-14-71",
                        .location = "Antwerp"});
  tree.users.push_back({.name = "Ned Vale", .level = level, .messages =
                            static_cast<uint16_t>(message.threshold),
                        .first_call = "11-02-93", .birth_date = "06-21-66",
                        .location = "Bergen"});
  tree.users.push_back({.name = "Oda Crane", .level = level, .calls = call.threshold,
                        .first_call = "01-25-95", .birth_date = "10-31-77",
                        .location = "Kyoto"});
  // One below each threshold tests the boundary from the other side: with a threshold of 100
  // messages, Ned has 100 and Pip has 99. Pip must miss all three, as reaching a single one would
  // be enough to move him.
  tree.users.push_back({.name = "Pip Dale", .level = level,
                        .messages = static_cast<uint16_t>(message.threshold - 1),
                        .calls = call.threshold - 1, .upload_kb = upload.threshold - 1,
                        .first_call = "07-30-92", .birth_date = "12-01-59",
                        .location = "Perth"});
}

// The subject line of a template is taken as it stands, without macros, so
// the greeting's subject names no macro. Cora Finch reads language 2 and
// reaches the message table, so that language has every notice too.
void SetDemoTemplates(fixture::BbsTree& tree) {
  // The closing starts with a line break of its own because the texts it is appended to end
  // without one. Lines end in CR LF, as DOS text files do.
  const std::string tear = "\r\nThe sysop, %SYSOPNAME\r\n";
  // Assigning by key replaces a text the fixture already put under that name, or adds a new one.
  // The digit after the dot is the language number.
  tree.templates["Hello.1"] =
      "%SUBJECT Welcome to our BBS\r\nHello %FIRSTNAME,\r\n\r\n"
      "welcome to %SYSTEMNAME! Enjoy your stay." + tear;
  // The Dutch closing, shared by the language 2 templates below.
  const std::string groet = "\r\nDe sysop, %SYSOPNAME\r\n";
  tree.templates["Hello.2"] =
      "%SUBJECT Welkom\r\nHallo %FIRSTNAME,\r\n\r\nwelkom op %SYSTEMNAME!" + groet;
  tree.templates["Uploads.2"] =
      "%SUBJECT Bedankt voor je uploads\r\nHallo %FIRSTNAME,\r\n\r\n"
      "na %UPLOADK Kb aan uploads ga je van niveau %OLDLEVEL naar %NEWLEVEL." + groet;
  tree.templates["messages.2"] =
      "%SUBJECT Bedankt voor je berichten\r\nHallo %FIRSTNAME,\r\n\r\n"
      "na %MESSAGES berichten is je niveau nu %NEWLEVEL." + groet;
  tree.templates["Calls.2"] =
      "%SUBJECT Bedankt voor je bezoeken\r\nHallo %FIRSTNAME,\r\n\r\n"
      "na %CALLS bezoeken is je niveau nu %NEWLEVEL." + groet;
  tree.templates["expired.2"] =
      "%SUBJECT Je abonnement is verlopen\r\nHallo %FIRSTNAME,\r\n\r\n"
      "je niveau ging van %OLDLEVEL naar %NEWLEVEL." + groet;
  tree.templates["birthday.2"] =
      "%SUBJECT Gefeliciteerd!\r\nHallo %FIRSTNAME,\r\n\r\n"
      "gefeliciteerd: vandaag word je %AGE!" + groet;
}

// Wraps a text in single quotes for a POSIX shell, where nothing is special up to the next single
// quote. A backslash in a DOS path or a blank in a host path thus reaches the program unchanged.
std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
      // quote is added and the string is opened again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Empty when DIR may take the demo (created if missing), else the problem.
std::string PrepareDirectory(platform::FileSystem& fs, const DirectoryMaker& make_directory,
                             const std::string& directory) {
  auto attributes = fs.GetAttributes(directory);
  if (!attributes.ok()) {
    // A failed attribute lookup of whatever kind is taken as a missing directory. If the real
    // cause was something else, such as a bad path, the attempt to create it reports the error.
    // True keeps the spelling the user typed.
    platform::DosError made = make_directory(directory, true);
    if (made != platform::DosError::kNone) return FileErrorMessage("cannot create", directory, made);
    return {};
  }
  if ((attributes.value & platform::kAttrDirectory) == 0) return directory + " is not a directory";
  // DOS searches leave out hidden, system and directory entries unless they are asked for. Without
  // these bits a directory holding only a subdirectory or a hidden file would pass as empty.
  constexpr uint8_t kEverything = platform::kAttrHidden | platform::kAttrSystem |
                                  platform::kAttrDirectory | platform::kAttrReadOnly |
                                  platform::kAttrArchive;
  auto found = fs.FindFiles(platform::JoinDosPath(directory, "*.*"), kEverything);
  if (!found.ok()) return FileErrorMessage("cannot list", directory, found.error);
  for (const platform::FoundFile& entry : found.value) {
    // The entries for the directory itself and its parent do not count as content; the first other
    // entry settles the matter.
    if (entry.name != "." && entry.name != "..") {
      return directory + " is not empty; the demo goes into a new or empty directory";
    }
  }
  return {};
}

// Falls back to the DOS name when there is no host path, so the report still has something to
// print at that place.
std::string HostPathOf(platform::FileSystem& fs, std::string_view dos_name) {
  auto host = fs.HostPath(dos_name);
  return host.ok() ? host.value : std::string(dos_name);
}

std::vector<UserRecord> DemoUserRecords(const fixture::BbsTree& tree) {
  std::vector<UserRecord> users;
  // The position in the tree is passed on as the record's index, so the order of tree.users is the
  // order of the listing.
  for (size_t i = 0; i < tree.users.size(); ++i) {
    users.push_back(fixture::BuildUserRecord(tree.users[i], i));
  }
  return users;
}

void Report(const ToolContext& context, const fixture::BbsTree& tree,
            platform::FileSystem& demo, const std::string& directory,
            const std::string& tallykeeper, platform::NewNameCase new_names) {
  const SettingsRecord& s = tree.settings;
  std::string root = HostPathOf(context.files, directory);
  std::string base = tree.config.message_base_dir;
  std::ostream& out = context.out;
  out << "Made a demo BBS in " << root << ", which is drive C: of the demo:\n"
      << "  " << tree.ra_dir << "\\CONFIG.RA      system '" << tree.config.system_name
      << "', sysop '" << tree.config.sysop_name << "'\n"
      << "  " << tree.work_dir << "\\config.tlk   every check, the purge, the new-user "
      << "netmail and the\n"
      << "                        backup (PKZIP, into " << s.backup_directory << ") on;\n"
      << "                        last run " << s.last_run_year << "-"
      << (s.last_run_month < 10 ? "0" : "") << s.last_run_month << "-"
      << (s.last_run_day < 10 ? "0" : "") << s.last_run_day << "\n"
      << "  " << base << "\\USERS.BBS, USERSXI.BBS, USERSIDX.BBS, LASTREAD.BBS\n"
      << "  " << base << "\\   the message base, empty\n"
      << "  " << s.netmail_directory << "\\   netmail to the sysop\n"
      << "  " << s.template_directory << "   templates:";
  for (const auto& [name, text] : tree.templates) out << " " << name;
  out << "\n\nThe users (" << tree.users.size() << "):\n"
      << FormatUserList(DemoUserRecords(tree), UserListFormat::kTable, context.clock.Now().year);

  std::string work = HostPathOf(demo, tree.work_dir);
  const std::string command = "cd " + ShellQuoted(work) + " && TALLYKEEPER_DRIVES=" +
                              ShellQuoted("C=" + root) + " RA=" + ShellQuoted(tree.ra_dir) +
                              (new_names == platform::NewNameCase::kLower
                                   ? " TALLYKEEPER_NEW_NAMES=lower "
                                   : " ") +
                              tallykeeper;
  out << "\nSee what a night would do, changing nothing (the safe first step on a real BBS):\n"
      << "  " << command << " --dry-run\n"
      << "\nRun tallykeeper on it:\n"
      << "  " << command << "\n"
      << "(its backup runs PKZIP: the pkzip adapter tallykeeper finds after PATH packs it\n"
      << " with Info-ZIP zip)\n"
      << "\nThen see what it did:\n"
      << "  tlkutil msgbase " << ShellQuoted(HostPathOf(demo, base)) << "\n"
      << "  tlkutil users " << ShellQuoted(HostPathOf(demo, base + "\\USERS.BBS")) << "\n"
      << "  tlkutil netmail " << ShellQuoted(HostPathOf(demo, s.netmail_directory)) << "\n"
      << "  tlkutil settings show " << ShellQuoted(HostPathOf(demo, tree.work_dir + "\\config.tlk"))
      << "\n";
}

}  // namespace

int RunDemoCommand(const Arguments& arguments, const ToolContext& context,
                   const DirectoryMaker& make_directory, const std::string& tallykeeper,
                   platform::NewNameCase new_names) {
  if (WantsHelp(arguments)) {
    context.out << kUsage;
    return kExitOk;
  }
  if (arguments.size() != 1) return UsageError(context, kCommand, "give exactly one DIR");
  const std::string& directory = arguments[0];
  if (directory.starts_with("--")) {
    return UsageError(context, kCommand, "unknown option '" + directory + "'");
  }
  std::string problem = PrepareDirectory(context.files, make_directory, directory);
  if (!problem.empty()) return InputError(context, kCommand, problem, kExitCannotWrite);

  platform::LocalDateTime today = context.clock.Now();
  fixture::BbsTree tree = fixture::DemoTree(today.year, today.month, today.day);
  tree.settings.send_new_user_netmail = true;
  // The backup goes through the pkzip adapter when it is on PATH; without
  // one the run says the backup was not made and ends with exit code 1.
  tree.settings.back_up_user_base = true;
  tree.settings.archive_with_pkzip = true;
  AddThresholdUsers(tree);
  SetDemoTemplates(tree);

  SubtreeFileSystem demo(context.files, kDemoDrive, directory);
  platform::DosError written = fixture::WriteBbsTree(
      demo, tree, [&demo, &make_directory](std::string_view dos_directory) {
        return make_directory(demo.MapName(dos_directory), false);
      });
  if (written != platform::DosError::kNone) {
    return InputError(context, kCommand,
                      FileErrorMessage("cannot write the demo into", directory, written),
                      kExitCannotWrite);
  }
  Report(context, tree, demo, directory, tallykeeper, new_names);
  return kExitOk;
}

}  // namespace tk::tlkutil
