#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tk::platform {

/// What `TemporaryFiles::RemoveLeftovers` found of an earlier run.
struct LeftoverReport {
  /// Files an earlier run made and left (it was killed), deleted now.
  std::vector<std::string> removed;
  /// Files it left that cannot be deleted, with the error; they stay in the
  /// list, so the next run tries again.
  struct Kept {
    std::string name;
    DosError error;
  };
  std::vector<Kept> kept;
  /// Not `kNone` when the list itself could not be read; what it names is
  /// then unknown.
  DosError list_error = DosError::kNone;
  /// Not empty when a line of the list fails its check sum ("line 2 does
  /// not match its check sum"): nothing was deleted, the list is kept, and
  /// the run must end for the sysop to look.
  std::string damage;
};

/// What `TemporaryFiles::Note` did.
struct NoteResult {
  bool noted = false;
  /// Not noted because the write of the line came up short: the disk is
  /// full. Otherwise a failure to note is an error of the list's file.
  bool disk_full = false;
  explicit operator bool() const { return noted; }
};

/// The files a run makes for a while and deletes again (the backup copies,
/// the swap file of a child). Each is noted by its full DOS name in a list
/// file before it is made, so that the run after one that was killed finds
/// and removes what it left; on every other way out the files still there
/// are deleted by an exit procedure (and by the destructor, for a run that
/// returns). The list file is the run lock's: it exists and stays open for
/// the whole run, and no other run can be using it meanwhile.
///
/// List: DOS text, one name per line after the CRC-32 of the name, each
/// written whole in one write and ending in CR LF:
///
///   *CHECKSUM NAME        e.g. "*1A2B3C4D C:\RA\MSGBASE\USERS.WED"
///
/// A last line without its CR LF was cut short by a kill before its file
/// was made, and is ignored. A line that fails its check makes the list
/// damaged, and nothing it names is deleted. Lines without the check sum,
/// as the version before this one wrote them, are read as that version
/// read them. The list is emptied once every file it names is gone.
class TemporaryFiles {
 public:
  /// `list` (open for reading and writing, living longer than this object)
  /// holds the names; nullptr notes nothing, and the files are then deleted
  /// only on the ways out that run the exit procedures.
  TemporaryFiles(FileSystem& fs, File* list);
  ~TemporaryFiles();
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;

  /// Deletes the files an earlier run noted in the list and left, and
  /// empties the list when they are all gone. A noted file that is not there
  /// was deleted by that run, or never made.
  LeftoverReport RemoveLeftovers();

  /// Notes `dos_name` before the caller makes the file. Not noted when the
  /// list cannot be written (it is then as it was): the caller must not make
  /// the file, since a kill would leave it where no run finds it.
  NoteResult Note(std::string_view dos_name);

  /// The caller has deleted the file (or never made it after all).
  void Forget(std::string_view dos_name);

  /// Deletes every noted file that is still there and empties the list once
  /// none is left; a file that cannot be deleted keeps its line for the
  /// next run.
  void RemoveAll();

  /// The list's DOS name, for error reports ("" without a list).
  std::string ListName() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tk::platform
