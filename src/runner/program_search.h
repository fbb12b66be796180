#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runner/runner_services.h"

namespace tk {

/// What ResolveProgram found. Negative values other than kNoProgram are the
/// ExaminePath errors of the name.
namespace program_kind {
inline constexpr int kNotFound = 0;
inline constexpr int kProgram = 1;          ///< .COM, .EXE, any other explicit extension, or a host program
inline constexpr int kBatchFile = 2;        ///< .BAT
inline constexpr int kInterpreterOnly = 3;  ///< no name given while an interpreter is known
inline constexpr int kNoProgram = -7;       ///< no name given and no interpreter known
}  // namespace program_kind

/// Longest candidate path; a longer one is cut (and so not found).
inline constexpr size_t kMaxProgramPath = 81;

/// The elements of a PATH value: split at ";" when it holds one (a DOS
/// PATH), else at ":" (a host PATH); empty elements are dropped.
std::vector<std::string> SplitSearchPath(std::string_view path_value);

/// Looks a program up the DOS way, then the host way. With an extension the
/// file itself must exist; without one, name + ".COM", ".EXE", ".BAT" are
/// tried in that order. A name without drive and directory is looked for in
/// the current directory and then in the PATH directories in order (the
/// whole PATH, never cut to 255 characters). When
/// none of that finds a file, the bare name is looked for as a host
/// executable in the absolute PATH directories only, never in the current
/// directory, and at last among the helpers installed with this program
/// (ChildLauncher::FindInstalledHelper). On success `name` becomes the full path found (a DOS name, or
/// the host path of a host executable, which sets `*host_native`).
/// Returns a `program_kind`; negative ExaminePath results come back unchanged
/// with `name` emptied; wildcards or no name part give -3.
int ResolveProgram(const RunnerServices& services, std::string& name, bool interpreter_known,
                   bool* host_native);

}  // namespace tk
