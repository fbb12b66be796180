/*
 * Runs programs for the tool tests and moves file contents as raw bytes. RunProgram builds the
 * child's environment from the test's own and leaves the launch to e2e::RunProgram, so a drive map
 * set in the developer's shell cannot change a result.
 */
#include "tools/tool_runner.h"

#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tk::testing {

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& working_directory,
                      const std::map<std::string, std::string>& environment) {
  e2e::RunOptions options;
  options.arguments = arguments;
  options.working_directory = working_directory;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    // Splits at the first equals sign, as a value may hold more: A=b=c gives A and b=c.
    size_t equals = text.find('=');
    std::string name = text.substr(0, equals);
    if (name == "TALLYKEEPER_DRIVES" || name == "TALLYKEEPER_SCREEN") continue;
    options.environment[name] = equals == std::string::npos ? "" : text.substr(equals + 1);
  }
  // Must follow the loop: these values replace inherited ones, and a TALLYKEEPER_DRIVES given by
  // the test gets in here although the loop skips that name.
  for (const auto& [name, value] : environment) options.environment[name] = value;
  return e2e::RunProgram(program, options);
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

bool HostFileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace tk::testing
