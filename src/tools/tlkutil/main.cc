// tlkutil: the sysop's companion to tallykeeper. It edits config.tlk and
// shows what a run did to USERS.BBS, the message base and the netmail
// directory, sharing the record code of the main program.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/host_directory.h"
#include "platform/diagnostics.h"
#include "platform/exit_codes.h"
#include "platform/process_exit.h"
#include "platform/program_version.h"
#include "platform/signals.h"
#include "tools/tlkutil/demo_bbs.h"
#include "tools/tlkutil/directory_maker.h"
#include "tools/tlkutil/doctor.h"
#include "tools/tlkutil/msgbase_listing.h"
#include "tools/tlkutil/netmail_listing.h"
#include "tools/tlkutil/settings_command.h"
#include "tools/tlkutil/tool_context.h"
#include "tools/tlkutil/tool_files.h"
#include "tools/tlkutil/tool_host.h"
#include "tools/tlkutil/tool_paths.h"
#include "tools/tlkutil/user_listing.h"

namespace {

constexpr std::string_view kCommands =
    "Usage: tlkutil COMMAND [ARGUMENTS]\n"
    "\n"
    "The sysop's companion to tallykeeper. Every file name is a DOS path, resolved\n"
    "like tallykeeper's own (TALLYKEEPER_DRIVES maps drive letters to host\n"
    "directories; a host path works as it is).\n"
    "\n"
    "Commands:\n"
    "  doctor [--json]                 check that tonight's run would go through\n"
    "  settings show [FILE]            print config.tlk as commented text\n"
    "  settings apply TEXTFILE [FILE]  write config.tlk from such a text\n"
    "  settings init [FILE]            create a config.tlk with starting settings\n"
    "  users [USERS.BBS] [--csv|--json]  list the users\n"
    "  users --diff OLD NEW [--json]   the users whose level, flags or fields changed\n"
    "  msgbase DIR [--board N] [--show N] [--json]  list and check a Hudson message\n"
    "                                  base\n"
    "  netmail DIR [--text|--json]     list stored netmail (*.MSG)\n"
    "  demo DIR                        make a demo BBS to run tallykeeper on\n"
    "  --version                       show the version and exit\n"
    "\n"
    "'tlkutil COMMAND --help' tells more about each command. With --json a command\n"
    "prints one JSON document (\"format\": 1; its members are in tlkutil(1)).\n";

std::string UsageText() {
  return std::string(kCommands) + "\nExit codes:\n" +
         tk::platform::ExitCodeHelp(tk::platform::Program::kTlkutil);
}

// Standard output through the platform, which tells a reader that has gone
// (| head) from a failed write at the moment the write fails. A listing is
// written in many small pieces (a CSV field at a time); they are gathered
// into whole lines here, so that the platform, which holds the stop signals
// around each write, is called once a line, and a sysop at a terminal still
// sees each line as it is made.
class StandardOutputBuffer : public std::streambuf {
 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    pending_.push_back(static_cast<char>(c));
    if (c == '\n' || pending_.size() >= kMostHeld) Pass();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    const std::string_view piece(text, static_cast<size_t>(size));
    pending_ += piece;
    if (piece.find('\n') != std::string_view::npos || pending_.size() >= kMostHeld) Pass();
    return size;
  }
  int sync() override {
    Pass();
    return 0;
  }

 private:
  static constexpr size_t kMostHeld = 64 * 1024;

  void Pass() {
    tk::platform::WriteStandardOutput(pending_);
    pending_.clear();
  }

  std::string pending_;
};

StandardOutputBuffer& OutputBuffer() {
  static StandardOutputBuffer buffer;
  return buffer;
}

// The command's exit code, after making sure its output reached standard
// output: a listing sent to a full disk (>/dev/full) is lost, and the
// sysop's script must not take it for a good one (the failure is said on
// standard error). A reader that took what it wanted and closed the pipe
// is no failure.
int Finished(int code) {
  OutputBuffer().pubsync();
  tk::platform::FlushStandardOutput();
  return tk::platform::OutputFailed() ? tk::platform::kExitOutputFailed : code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tk;
  platform::SetDiagnosticProgramName("tlkutil");
  platform::IgnoreClosedPipes();
  std::ostream out(&OutputBuffer());
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "/?") {
    (words.empty() ? std::cerr : out) << UsageText();
    return Finished(words.empty() ? tlkutil::kExitUsage : tlkutil::kExitOk);
  }
  if (words[0] == "--version") {
    out << platform::ProgramVersion() << "\n";
    return Finished(tlkutil::kExitOk);
  }

  // The doctor starts where the job would, and reports a malformed drive map
  // or a job directory it cannot enter as findings of its own.
  std::unique_ptr<tlkutil::ToolHost> host = tlkutil::ToolHost::Start(words[0] == "doctor");
  tlkutil::ToolContext context{host->files(), host->clock(), out, std::cerr};
  std::string command = words[0];
  tlkutil::Arguments arguments(words.begin() + 1, words.end());

  int code = tlkutil::kExitUsage;
  if (command == "doctor") {
    tlkutil::DoctorContext doctor{host->files(),  host->environment(), host->launcher(),
                                  host->clock(),  host->drive_map(),   host->settings(),
                                  out,           std::cerr};
    code = tlkutil::RunDoctorCommand(arguments, doctor);
  } else if (command == "settings") {
    code = tlkutil::RunSettingsCommand(arguments, context);
  } else if (command == "users") {
    code = tlkutil::RunUsersCommand(arguments, context);
  } else if (command == "msgbase") {
    code = tlkutil::RunMsgbaseCommand(arguments, context);
  } else if (command == "netmail") {
    code = tlkutil::RunNetmailCommand(arguments, context);
  } else if (command == "demo") {
    platform::FileSystem& files = host->files();
    tlkutil::DirectoryMaker make_directory = [&files](std::string_view name, bool as_spelled) {
      return platform::MakeDirectory(files, name,
                                     as_spelled ? platform::NewDirectoryName::kAsWritten
                                                : platform::NewDirectoryName::kNewNameCase);
    };
    code = tlkutil::RunDemoCommand(arguments, context, make_directory,
                                   tlkutil::TallykeeperCommand(files, argv[0]),
                                   host->new_names());
  } else {
    std::cerr << "tlkutil: unknown command '" << command << "'\n"
              << "Try 'tlkutil --help'.\n";
  }
  platform::EndProgram(Finished(code));
}
