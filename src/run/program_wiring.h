#pragma once

#include "run/run_sequence.h"

namespace tk {

/// The notice sender and the backup of the program itself.
RunWiring ProgramWiring();

}  // namespace tk
