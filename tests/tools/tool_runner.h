#pragma once

#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tk::testing {

/// What a finished program left behind.
using ProgramRun = e2e::RunResult;

/// Runs `program` with `arguments` in `working_directory`, with the test's
/// environment minus TALLYKEEPER_DRIVES and TALLYKEEPER_SCREEN, plus
/// `environment` (a value replaces one inherited). Standard input is empty.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& working_directory,
                      const std::map<std::string, std::string>& environment = {});

/// The bytes of a host file; empty when it cannot be read.
std::string ReadHostFile(const std::string& path);
/// Writes a host file (and its missing directories).
void WriteHostFile(const std::string& path, const std::string& bytes);
bool HostFileExists(const std::string& path);

}  // namespace tk::testing
