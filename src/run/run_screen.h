#pragma once

#include "config/settings_record.h"
#include "platform/console.h"
#include "log/run_tally.h"

namespace tk {

// The fixed screen of a run (code page 437 text, positions column/row from 1):
//
//   rows 1-5    title band, blue on light grey, a rule of 0xC4 on rows 1 and 5
//   row 7       "0xFE Please wait while doing my stuff!"
//   rows 9-16   the check list, one line per switch
//   rows 9-15   from column 25, the run summary
//   row 16      column 1: blinking 0xFB when the backup is on; from 25 the backup
//   row 17      "0xFE Could not post N notice(s); ..." when any was not posted
//   row 18      the closing line, yellow

/// Clears the screen and draws the title band on rows 1-5; afterwards the
/// position is column 1, row 6, in white on black.
void ShowBanner(platform::Console& console);

/// Rows 7 and 9-16: the wait line and one check-list line per switch, so the
/// position afterwards is column 1, row 17.
void ShowCheckList(platform::Console& console, const SettingsRecord& settings);

/// The seven summary lines at column 25, rows 9-15, in white: what the
/// rules did. On row 17, only when some could not be posted, how many
/// notices and netmails did not go out.
void ShowSummary(platform::Console& console, const RunTally& tally);

/// The blinking check mark of the backup at column 1, row 16, made visible
/// at once.
void ShowBackupMark(platform::Console& console);

/// Row 16 when "/NB" suppressed the backup: the steady check mark in
/// column 1 and "──> skipped (/NB)" from column 25, in white.
void ShowBackupSkipped(platform::Console& console);

/// "Tallykeeper at your service.... :-)" in yellow at column 1, row 18,
/// followed by an empty line.
void ShowClosingLine(platform::Console& console);

}  // namespace tk
