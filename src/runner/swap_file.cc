#include "runner/swap_file.h"

#include <array>

namespace tk {
namespace {

using platform::DosError;

bool PreallocateSwapFile(platform::File& file) {
  constexpr uint64_t kBytes = uint64_t{kHostSwapParagraphs} * 16;
  const std::array<uint8_t, 1> last_byte{0};
  if (file.Seek(kBytes - 1) != DosError::kNone) return false;
  auto written = file.Write(last_byte);
  if (!written.ok() || written.value != 1) return false;
  auto position = file.Position();
  if (!position.ok() || position.value != kBytes) return false;
  return file.Seek(0) == DosError::kNone;
}

SwapMethod PrepareSwapFile(platform::FileSystem& fs, uint16_t methods, std::string_view swap_path,
                           SwapSpace* space) {
  platform::TemporaryFiles* temporaries = space->temporaries;
  const bool unique = (methods & swap_methods::kCreateUnique) != 0;
  // A name known beforehand is noted before the file exists, so that no
  // moment leaves a swap file the next run would not know of.
  if (!unique && temporaries != nullptr && !temporaries->Note(swap_path)) return SwapMethod::kNone;
  std::string created_name;
  auto created = unique ? fs.CreateUnique(swap_path, &created_name) : fs.Create(swap_path);
  if (created_name.empty()) created_name = std::string(swap_path);
  auto undo = [&] {
    if (created.ok()) {
      created.value->Close();
      if (fs.Delete(created_name) != DosError::kNone) return;
    }
    if (temporaries != nullptr) temporaries->Forget(created_name);
  };
  if (!created.ok() ||
      (unique && temporaries != nullptr && !temporaries->Note(created_name))) {
    undo();
    return SwapMethod::kNone;
  }
  // The hidden attribute (kHiddenFile) has no host form for a name the
  // system chose; the file is gone again when the child has ended.
  if ((methods & swap_methods::kNeverPreallocate) == 0 && !PreallocateSwapFile(*created.value)) {
    undo();
    return SwapMethod::kNone;
  }
  space->method = SwapMethod::kSwapFile;
  space->file = std::move(created.value);
  space->file_name = created_name;
  return SwapMethod::kSwapFile;
}

void ReleaseSwapSpace(platform::FileSystem& fs, SwapSpace& space) {
  if (space.method != SwapMethod::kSwapFile) return;
  if (space.file) space.file->Close();
  space.file.reset();
  // Nothing is left to tell the caller: a swap file that cannot be deleted
  // stays noted, and the run's end or the next run deletes it.
  if (fs.Delete(space.file_name) == DosError::kNone && space.temporaries != nullptr)
    space.temporaries->Forget(space.file_name);
  space.method = SwapMethod::kNone;
}

RunStatus StatusOf(const platform::ChildOutcome& outcome) {
  switch (outcome.kind) {
    case platform::ChildOutcome::Kind::kExited:
      return static_cast<RunStatus>(outcome.code & 0xFF);
    case platform::ChildOutcome::Kind::kKilled:
      return static_cast<RunStatus>(run_status::kEndedByBreak | (outcome.code & 0xFF));
    case platform::ChildOutcome::Kind::kCouldNotExecute:
      return run_status::CannotExecute(outcome.error);
    case platform::ChildOutcome::Kind::kRedirectionFailed:
      return run_status::RedirectionFailed(outcome.error);
  }
  return run_status::CannotExecute(DosError::kAccessDenied);
}

}  // namespace

SwapMethod PrepareSwap(platform::FileSystem& fs, uint16_t methods, std::string_view swap_path,
                       SwapSpace* space) {
  space->method = SwapMethod::kNone;
  // Expanded and extended memory are tried first where allowed; the host
  // has neither driver, so only the swap file can follow.
  if (methods & swap_methods::kSwapFile) return PrepareSwapFile(fs, methods, swap_path, space);
  return SwapMethod::kNone;
}

RunStatus RunChild(platform::FileSystem& fs, platform::ChildLauncher& launcher, SwapSpace& space,
                   const platform::ChildRequest& request) {
  if (space.method == SwapMethod::kSwapFile && space.file) {
    // Writing the swap stream ends with closing the file.
    DosError closed = space.file->Close();
    space.file.reset();
    if (closed != DosError::kNone) {
      ReleaseSwapSpace(fs, space);
      return run_status::kSwapWriteFailed;
    }
  }
  platform::ChildOutcome outcome = launcher.Run(request);
  ReleaseSwapSpace(fs, space);
  return StatusOf(outcome);
}

}  // namespace tk
