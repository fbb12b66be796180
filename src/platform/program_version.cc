#include "platform/program_version.h"

namespace tk::platform {

// TK_PACKAGE_VERSION comes from the build, from the same number the package
// and the man pages carry.
std::string_view ProgramVersion() { return "Quorvane Tallykeeper v" TK_PACKAGE_VERSION; }

}  // namespace tk::platform
