#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/temporary_files.h"
#include "runner/run_status.h"

namespace tk {

/// Swap methods a caller allows, and the runner's own additions.
namespace swap_methods {
inline constexpr uint16_t kExpandedMemory = 0x0001;
inline constexpr uint16_t kExtendedMemory = 0x0002;
inline constexpr uint16_t kSwapFile = 0x0004;
inline constexpr uint16_t kExtendedFirst = 0x0010;
inline constexpr uint16_t kHiddenFile = 0x0040;
inline constexpr uint16_t kCreateUnique = 0x0080;  ///< the path is only the directory
inline constexpr uint16_t kNeverPreallocate = 0x0100;
inline constexpr uint16_t kNoPreallocateOnNetwork = 0x0200;
inline constexpr uint16_t kKeepEnvironment = 0x4000;
/// What the backup passes: expanded memory, extended memory or a swap file,
/// not preallocated on a network drive.
inline constexpr uint16_t kBackup = kExpandedMemory | kExtendedMemory | kSwapFile |
                                    kNoPreallocateOnNetwork;
}  // namespace swap_methods

/// The method PrepareSwap set up.
enum class SwapMethod : int {
  kNone = -1,  ///< no method could be set up
  kExpandedMemory = 1,
  kExtendedMemory = 2,
  kSwapFile = 4,
};

/// Size of the program's memory as the swap space must hold it, in 16-byte
/// paragraphs. The host keeps the program in memory while a child runs, so
/// the swap file only stands in for the swap: it is sized for the resident
/// part the DOS program kept (58h paragraphs, 1408 bytes).
inline constexpr uint32_t kHostSwapParagraphs = 0x58;

/// The swap space of one child run. Expanded and extended memory do not
/// exist on the host, so a swap space is a swap file or nothing.
struct SwapSpace {
  SwapMethod method = SwapMethod::kNone;
  std::unique_ptr<platform::File> file;
  std::string file_name;  ///< full DOS name of the swap file, for its delete
  /// Where the swap file is noted before it is made, so that the next run
  /// removes it after a kill; nullptr notes nothing.
  platform::TemporaryFiles* temporaries = nullptr;
};

/// Sets up the swap space. The methods are tried in their order (expanded,
/// extended, file; extended first with kExtendedFirst); the memory methods
/// never succeed on the host. The file is created at `swap_path`, or, with
/// kCreateUnique, under a name of the system's choosing in the directory
/// `swap_path`, and is preallocated to kHostSwapParagraphs x 16 bytes unless
/// kNeverPreallocate is set (the host reports no drive as remote). A failed
/// create or preallocation deletes the file again and gives kNone, as does a
/// set of methods without the file. With `space->temporaries`, the file is
/// noted there first (a name of the system's choosing only once it is made);
/// a note that cannot be written gives kNone with nothing made.
SwapMethod PrepareSwap(platform::FileSystem& fs, uint16_t methods, std::string_view swap_path,
                       SwapSpace* space);

/// Runs the child with the swap space set up (or with none, `space.method`
/// kNone, when no swap was asked for) and releases it after, on every path:
/// the swap file is closed and deleted. Returns 0x00nn after a normal end,
/// 0x01nn after a signal (nn its number), 0x03nn when the program cannot be
/// started, 0x06nn when a redirection file cannot be opened, 0x0502 when
/// the swap file cannot be closed (the child is then not run).
RunStatus RunChild(platform::FileSystem& fs, platform::ChildLauncher& launcher, SwapSpace& space,
                   const platform::ChildRequest& request);

}  // namespace tk
