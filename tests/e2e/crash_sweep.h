#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/fault_injecting_file_system.h"

namespace tk::sweep {

// The crash and fault sweep: every file call of a full nightly run of a
// fixture BBS is crashed at, and failed with each error the host can give
// there (or cut short), one case at a time in a forked child that runs the
// program in-process over the host disk through the fault-injecting
// decorator. After each fault, and again after a following normal run, the
// BBS's files must hold together.

/// Every file of a tree: path relative to the root in upper case (DOS
/// names) -> bytes.
using TreeFiles = std::map<std::string, std::string>;

/// How a child run ended.
struct ChildEnd {
  bool exited = false;
  int code = -1;    ///< exit code when `exited`
  int signal = 0;   ///< the signal that ended it otherwise
  std::string err;  ///< its standard error
  std::string Describe() const;
};

/// One break: the call it was found at, the fault, and what broke.
struct Break {
  uint64_t call = 0;
  std::string where;  ///< "Write C:\RA\MSGBASE\MSGTXT.BBS"
  std::string fault;  ///< "crash", "error 5", "short"
  std::string what;
};

/// The figures of a sweep.
struct SweepFigures {
  uint64_t calls_in_run = 0;
  uint64_t calls_swept = 0;
  uint64_t crashes = 0;
  uint64_t errors = 0;
  uint64_t short_transfers = 0;
  std::vector<Break> breaks;
  /// Faults by method ("Write" -> count), for the table.
  std::map<std::string, uint64_t> faults_by_method;
};

/// What to sweep: the calls N (1-based) with N % shards == shard.
struct SweepRange {
  unsigned shard = 0;
  unsigned shards = 1;
  /// Sweep only every `error_stride`-th call with the error faults (crashes
  /// are tried at every call); 1 sweeps all.
  unsigned error_stride = 1;
};

/// Builds the fixture once under a fresh temporary directory, runs the
/// reference runs and sweeps `range`. A problem with the set-up itself
/// (the reference run does not end normally) comes back as a break at call 0.
SweepFigures RunSweep(const SweepRange& range);

std::string FaultText(const testing::Fault& fault);

}  // namespace tk::sweep
