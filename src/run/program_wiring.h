#pragma once

#include "backup/user_base_backup.h"
#include "run/run_sequence.h"

namespace tk {

/// The notice sender and the backup of the program itself; `archive_check`
/// says how the backup judges an archiver that exited with 0.
RunWiring ProgramWiring(ArchiveCheck archive_check = ArchiveCheck::kLookAtArchive);

}  // namespace tk
