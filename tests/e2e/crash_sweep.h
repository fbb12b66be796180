#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
  /// Calls of the run that finishes a commit the night left, swept too.
  uint64_t calls_in_roll_forward = 0;
  uint64_t calls_swept = 0;
  uint64_t crashes = 0;
  /// Power cuts, one per persistence model at each call.
  uint64_t power_cuts = 0;
  uint64_t errors = 0;
  /// Disks full from a call on (`faults_instead` only).
  uint64_t disk_full = 0;
  uint64_t short_transfers = 0;
  std::vector<Break> breaks;
  /// Crashes and power cuts after which, once the next run was done, a
  /// message or netmail was there twice (the one being sent at the cut), and
  /// the most any one of them left twice (1 at most, or it is a break).
  uint64_t cuts_with_one_twice = 0;
  uint64_t most_twice_in_a_cut = 0;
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
  /// When not 0, only this call is swept (to look into one break).
  uint64_t only_call = 0;
  /// When set, only the calls it accepts (the night's calls and the 1-based
  /// number of one) are swept, and the roll-forward run is not.
  std::function<bool(const std::vector<testing::FileCall>&, uint64_t)> only_calls;
  /// When not empty, these faults alone are tried at each call swept (their
  /// call numbers set there), instead of the crash, the power cuts and the
  /// errors.
  std::vector<testing::Fault> faults_instead;
  /// When set, every run that meets a fault other than a crash or a power
  /// cut must end with this exit code (a full disk's end, say).
  std::optional<int> fault_exit_code;
  /// When not empty, the tree of each case is copied there after the fault
  /// (DIR/CALL-FAULT) and after the next run (DIR/CALL-FAULT-next).
  std::string keep_directory;
};

/// Every file under `root`, names relative to it in upper case.
TreeFiles ReadTree(const std::string& root);
/// Copies the tree at `from` to `to`, replacing whatever `to` held.
void CopyTree(const std::string& from, const std::string& to);
/// Removes the tree at `root` with everything in it.
void RemoveTree(const std::string& root);

/// What a BBS tree laid out as the fixture builder's (CONFIG.RA in C:\RA,
/// the base and USERS.BBS in C:\RA\MSGBASE, config.tlk in C:\WORK, the
/// log C:\RA\LOGS\TALLY.LOG, netmail in C:\RA\NETMAIL) must show after a
/// fault, and after the normal run that follows it, judged against the same
/// tree before any run and after one and after two clean runs.
class TreeJudge {
 public:
  TreeJudge(const std::string& before_root, const std::string& once_root,
            const std::string& twice_root);
  ~TreeJudge();

  /// One sentence per problem of the tree at `root`; empty when it is
  /// sound. `recovered`: a normal run followed the fault, so the night's
  /// work must all be there. `crash`: the fault stopped the process dead
  /// (one notice may then be there twice, and temporaries may be left until
  /// the next run). `end`: how the faulted run ended, for the check that a
  /// run that met an error and exits 0 with no "! " line did all its work.
  std::vector<std::string> Problems(const std::string& root, bool recovered, bool crash,
                                    const ChildEnd& end) const;
  /// How many messages and netmails the tree at `root` holds once more
  /// than the clean runs leave them.
  int PostedTwice(const std::string& root) const;

  struct References;

 private:
  std::unique_ptr<References> references_;
};

/// Builds the fixture once under a fresh temporary directory, runs the
/// reference runs and sweeps `range`. A problem with the set-up itself
/// (the reference run does not end normally) comes back as a break at call 0.
SweepFigures RunSweep(const SweepRange& range);

std::string FaultText(const testing::Fault& fault);

}  // namespace tk::sweep
