#include "runner/command_runner.h"

#include <algorithm>
#include <cctype>

#include "platform/dos_text.h"
#include "runner/program_search.h"
#include "runner/redirections.h"
#include "runner/swap_file.h"
#include "runner/swap_directory.h"

namespace tk {
namespace {

using platform::DosError;

// The largest free block of memory as the host would report it: there is
// always room, so only "always swap" (0xFFFF) asks for the swap.
constexpr uint16_t kHostLargestFreeBlock = 0xFFFF;

bool IsDosPathWord(std::string_view word) {
  bool drive = word.size() >= 2 && std::isalpha(static_cast<unsigned char>(word[0])) &&
               word[1] == ':';
  return drive || word.find('\\') != std::string_view::npos;
}

std::string_view LeafOf(std::string_view path) {
  size_t separator = path.find_last_of("\\/:");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

platform::StreamRedirection StreamOf(const std::string& name, bool append) {
  return {name, append};
}

// Where the redirection part of the arguments begins: the first "<" or ">",
// whichever comes first.
size_t RedirectionStart(const std::string& arguments) {
  return std::min(arguments.find('<'), arguments.find('>'));
}

}  // namespace

platform::DosResult<std::vector<std::string>> ChildArguments(
    platform::FileSystem& fs, std::string_view program_name, std::string_view command_text,
    bool host_native, std::string_view host_start_directory) {
  std::string beneath_start(host_start_directory);
  if (!beneath_start.empty() && beneath_start.back() != '/') beneath_start += '/';
  std::vector<std::string> arguments{std::string(program_name)};
  size_t p = 0;
  while (p < command_text.size()) {
    while (p < command_text.size() && (command_text[p] == ' ' || command_text[p] == '\t')) ++p;
    size_t end = p;
    while (end < command_text.size() && command_text[end] != ' ' && command_text[end] != '\t')
      ++end;
    if (end == p) break;
    std::string word(command_text.substr(p, end - p));
    if (host_native && IsDosPathWord(word)) {
      auto host = fs.HostPath(word);
      if (host.ok()) {
        // An archiver stores a name as it is given: relative to where it
        // starts, the name holds no host directories.
        if (!beneath_start.empty() && host.value.size() > beneath_start.size() &&
            host.value.starts_with(beneath_start))
          word = host.value.substr(beneath_start.size());
        else
          word = host.value;
      } else {
        // Handed on as it stands, the DOS name would be a file name of the
        // child's working directory to the host: zip would create
        // "C:\RA\BACKUP\u_backup.zip" there for a backup directory that
        // is not there.
        return host.error;
      }
    }
    arguments.push_back(std::move(word));
    p = end;
  }
  return arguments;
}

std::string CommandText(std::string_view program, std::string_view arguments) {
  return std::string(program) + std::string(arguments);
}

RunStatus CommandRunner::RunCommand(std::string_view program, std::string_view arguments,
                                    uint16_t swap_methods, uint16_t swap_threshold,
                                    bool new_environment, std::string_view start_directory,
                                    std::vector<std::string> writes) {
  std::string program_path = platform::CutText(program);
  std::string command_text = platform::CutText(arguments);

  FindCommandInterpreter(services_, interpreter_);

  bool host_native = false;
  int kind = ResolveProgram(services_, program_path, interpreter_.known(), &host_native);
  if (kind <= 0) return static_cast<RunStatus>(run_status::kNotFound + -kind);

  if (kind == program_kind::kBatchFile || kind == program_kind::kInterpreterOnly) {
    if (!interpreter_.known()) return run_status::kNoInterpreter;
    if (kind == program_kind::kBatchFile)
      command_text = interpreter_.switches + "/c " + program_path + " " + command_text;
    else
      command_text = interpreter_.switches + command_text;
    command_text = platform::CutText(command_text);
    program_path = interpreter_.path;
    host_native = interpreter_.host_native;
  }

  RedirectionSet redirections;
  size_t start = RedirectionStart(command_text);
  if (start != std::string::npos && !ParseRedirections(command_text, start, &redirections))
    return run_status::kBadRedirection;

  platform::ChildRequest request;
  request.command_text = CommandText(program, arguments);
  request.writes = std::move(writes);
  if (!start_directory.empty()) {
    auto attributes = services_.fs.GetAttributes(start_directory);
    if (!attributes.ok() || (attributes.value & platform::kAttrDirectory) == 0)
      return run_status::CannotExecute(DosError::kPathNotFound);
    auto host_directory = services_.fs.HostPath(start_directory);
    if (!host_directory.ok()) return run_status::CannotExecute(host_directory.error);
    request.working_directory = host_directory.value;
  }
  if (host_native) {
    request.program = program_path;
  } else {
    auto host_path = services_.fs.HostPath(program_path);
    if (!host_path.ok()) return run_status::CannotExecute(host_path.error);
    request.program = host_path.value;
  }
  // A DOS child takes its command text as one tail; the host's children
  // get words, and a host tail has no 126-character limit.
  auto words = ChildArguments(services_.fs, host_native ? LeafOf(program_path) : program_path,
                              command_text, host_native, request.working_directory);
  if (!words.ok()) return run_status::CannotExecute(words.error);
  request.arguments = std::move(words.value);
  request.input = StreamOf(redirections.input, false);
  request.output = StreamOf(redirections.output, redirections.output_append);
  request.error = StreamOf(redirections.error, redirections.error_append);
  // The program only ever asks for a copy of its environment; a new one has
  // no other meaning on the host, so the child gets the copy either way.
  request.environment = services_.environment.Entries();

  SwapSpace space;
  space.temporaries = services_.temporaries;
  if (swap_threshold >= kHostLargestFreeBlock) {
    std::string swap_path;
    if (swap_methods & swap_methods::kSwapFile) {
      auto directory = ChooseSwapDirectory(services_);
      if (!directory) {
        swap_methods &= ~swap_methods::kSwapFile;
      } else {
        // A name of the program's own rather than one the system chooses:
        // it is noted before the file exists, so a kill at any moment
        // leaves nothing the next run cannot find.
        swap_path = platform::CutText(*directory + std::string(kSwapFileName), kMaxSwapPath);
      }
    }
    if (!new_environment) swap_methods |= swap_methods::kKeepEnvironment;
    if (PrepareSwap(services_.fs, swap_methods, swap_path, &space) == SwapMethod::kNone)
      return run_status::kNoSwapSpace;
  }
  return RunChild(services_.fs, services_.launcher, space, request);
}

}  // namespace tk
