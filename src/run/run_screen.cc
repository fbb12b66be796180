#include "run/run_screen.h"

#include <array>
#include <string>
#include <string_view>

#include "log/number_text.h"

namespace tk {

namespace {

constexpr uint8_t kBandForeground = 1;  // blue
constexpr uint8_t kBandBackground = 7;  // light grey
constexpr uint8_t kWhite = 15;
constexpr uint8_t kBlack = 0;
// White, 15, plus 128 for blinking.
constexpr uint8_t kBlinkingWhite = 143;
constexpr uint8_t kYellow = 14;

constexpr int kWaitRow = 7;
constexpr int kCheckListRow = 9;
constexpr int kSummaryColumn = 25;
constexpr int kBackupRow = 16;
constexpr int kNotPostedRow = 17;
constexpr int kClosingRow = 18;

constexpr char kRuleChar = '\xC4';
constexpr int kScreenWidth = 80;

constexpr std::string_view kBannerTitle = " \xFE Quorvane Tallykeeper ";
constexpr std::string_view kVersion = "v1.05";
constexpr std::string_view kBannerLine3 = " \xFE Levels, greetings and birthdays for the users of your BBS";
constexpr std::string_view kBannerLine4 = " \xFE Nightly upkeep of the user base, run from your event batch";
constexpr std::string_view kPleaseWait = "\xFE Please wait while doing my stuff!";
constexpr std::string_view kClosing = "Tallykeeper at your service.... :-)";

// Both marks are two characters wide, so the texts line up whether a switch is on or off.
constexpr std::string_view kOnMark = "\xFB ";
constexpr std::string_view kOffMark = "  ";

std::string Line(bool on, std::string_view text) {
  return std::string(on ? kOnMark : kOffMark) + std::string(text);
}

// Fills all 80 columns and sends no line end: the console's wrap moves on to the next row, and a
// WriteLine here would leave a gap in the band.
void WriteRule(platform::Console& console) { console.Write(std::string(kScreenWidth, kRuleChar)); }

void WriteBandLine(platform::Console& console, std::string_view text) {
  // Clearing before writing paints the whole row in the band's background, also to the right of a
  // short text.
  console.ClearToEndOfLine();
  console.WriteLine(text);
}

}  // namespace

void ShowBanner(platform::Console& console) {
  console.ClearScreen();
  console.SetTextColour(kBandForeground);
  console.SetBackground(kBandBackground);
  WriteRule(console);
  WriteBandLine(console, std::string(kBannerTitle) + std::string(kVersion));
  WriteBandLine(console, kBannerLine3);
  WriteBandLine(console, kBannerLine4);
  console.ClearToEndOfLine();
  WriteRule(console);
  console.SetTextColour(kWhite);
  console.SetBackground(kBlack);
}

void ShowCheckList(platform::Console& console, const SettingsRecord& settings) {
  console.SetTextColour(kWhite);
  console.SetBackground(kBlack);
  console.GotoXY(1, kWaitRow);
  console.WriteLine(kPleaseWait);
  console.GotoXY(1, kCheckListRow);
  // The order is tied to other functions: the first seven lines match the summary's lines, and the
  // backup must stay last for its mark to land on it.
  const std::array<std::string, 8> lines = {
      Line(settings.check_uploads, "Uploaders Checking"),
      Line(settings.check_messages, "Writers Checking"),
      Line(settings.check_calls, "Callers Checking"),
      Line(settings.check_new_users, "New User Checking"),
      Line(settings.check_expiry, "Sub. date Checking"),
      Line(settings.check_birthdays, "Birthday Checking"),
      Line(settings.purge_deleted_users, "Deleted Checking"),
      Line(settings.back_up_user_base, "Backing up Usersbase"),
  };
  for (const std::string& line : lines) console.WriteLine(line);
}

void ShowSummary(platform::Console& console, const RunTally& tally) {
  struct SummaryLine {
    std::string_view text;
    int32_t count;
  };
  const std::array<SummaryLine, 7> lines = {{
      {"\xC4\xC4> Upgraded the level of ", tally.uploadRaisedCount},
      {"\xC4\xC4> Upgraded the level of ", tally.messageRaisedCount},
      {"\xC4\xC4> Upgraded the level of ", tally.callRaisedCount},
      {"\xC4\xC4> Said hello to ", tally.greetedCount},
      {"\xC4\xC4> Downgraded ", tally.downgradedCount},
      {"\xC4\xC4> Said Happy Birthday to ", tally.birthdayCount},
      {"\xC4\xC4> Deleted ", tally.deletedCount},
  }};
  console.SetTextColour(kWhite);
  for (size_t i = 0; i < lines.size(); ++i) {
    console.GotoXY(kSummaryColumn, kCheckListRow + static_cast<int>(i));
    console.WriteLine(std::string(lines[i].text) + DecimalText(lines[i].count) + " user(s).");
  }
  // The counts above are what the rules did; a greeting counted there may
  // not have gone out, and the sysop must see that without the log.
  if (tally.notPostedCount > 0) {
    console.GotoXY(1, kNotPostedRow);
    console.WriteLine("\xFE Could not post " + DecimalText(tally.notPostedCount) +
                      " notice(s); the log says which and why.");
  }
}

void ShowBackupMark(platform::Console& console) {
  console.SetTextColour(kBlinkingWhite);
  console.GotoXY(1, kBackupRow);
  // Overwrites the steady mark that ShowCheckList left in this cell.
  console.Write("\xFB");
  console.Flush();
}

void ShowBackupSkipped(platform::Console& console) {
  // The steady mark of the switch in place of the blinking one, as after a
  // backup, and the reason where "Done" would stand.
  console.SetTextColour(kWhite);
  console.GotoXY(1, kBackupRow);
  console.Write("\xFB");
  console.GotoXY(kSummaryColumn, kBackupRow);
  console.ClearToEndOfLine();
  console.Write("\xC4\xC4> skipped (/NB)");
}

void ShowClosingLine(platform::Console& console) {
  console.SetTextColour(kYellow);
  console.GotoXY(1, kClosingRow);
  console.WriteLine(kClosing);
  console.WriteLine();
}

}  // namespace tk
