#include "messages/template_macros.h"

#include <array>
#include <string_view>

#include "log/number_text.h"
#include "platform/dos_text.h"

namespace tk {

namespace {

// What a caller typed at the BBS's prompts is data in the message: its
// control characters become blanks. The sysop's own names from CONFIG.RA
// go in as stored.
std::string CallerText(const std::string& field) {
  return platform::BlankControlCharacters(field);
}

using MacroValue = std::string (*)(const MacroContext&);

struct Macro {
  std::string_view name;
  MacroValue value;
};

// The order matters: a macro's replacement may hold the name of a macro
// further down, which is then replaced in turn once the search copy is
// refreshed; names of macros further up are never looked at again.
const std::array<Macro, 22> kMacros = {{
    {"%SYSTEMNAME", [](const MacroContext& c) { return c.bbs.SystemName; }},
    {"%FIRSTNAME", [](const MacroContext& c) { return CallerText(c.user.FirstName()); }},
    {"%USERNAME", [](const MacroContext& c) { return CallerText(c.user.Name()); }},
    {"%HANDLE", [](const MacroContext& c) { return CallerText(c.user.Handle()); }},
    {"%VOICENO", [](const MacroContext& c) { return CallerText(c.user.VoicePhone()); }},
    {"%DATANO", [](const MacroContext& c) { return CallerText(c.user.DataPhone()); }},
    {"%LOCATION", [](const MacroContext& c) { return CallerText(c.user.Location()); }},
    {"%ADDRESS1", [](const MacroContext& c) { return CallerText(c.user.Address1()); }},
    {"%ADDRESS2", [](const MacroContext& c) { return CallerText(c.user.Address2()); }},
    {"%ADDRESS3", [](const MacroContext& c) { return CallerText(c.user.Address3()); }},
    {"%ORGANISATION", [](const MacroContext& c) { return CallerText(c.user.Organisation()); }},
    {"%SECURITY", [](const MacroContext& c) { return DecimalText(c.user.SecurityLevel()); }},
    {"%LANGUAGE", [](const MacroContext& c) { return DecimalText(c.user.Language()); }},
    {"%COMMENT", [](const MacroContext& c) { return CallerText(c.user.Comment()); }},
    {"%MESSAGES", [](const MacroContext& c) { return DecimalText(c.user.MessagesPosted()); }},
    {"%CALLS", [](const MacroContext& c) { return DecimalText(c.user.Calls()); }},
    {"%UPLOADK", [](const MacroContext& c) { return DecimalText(c.user.KilobytesUploaded()); }},
    {"%UPLOADS", [](const MacroContext& c) { return DecimalText(c.user.FilesUploaded()); }},
    {"%NEWLEVEL", [](const MacroContext& c) { return DecimalText(c.user.SecurityLevel()); }},
    {"%OLDLEVEL", [](const MacroContext& c) { return DecimalText(c.pass.OldLevel); }},
    {"%SYSOPNAME", [](const MacroContext& c) { return c.bbs.SysopName; }},
    {"%AGE",
     [](const MacroContext& c) {
       return DecimalText(static_cast<int32_t>(c.snapshot.Year) - c.pass.BirthYear);
     }},
}};

constexpr std::string_view kAge = "%AGE";

}  // namespace

void ExpandMacros(std::string& line, const MacroContext& context) {
  line = platform::CutText(line);
  std::string search = platform::UpperCaseAscii(line);
  for (const Macro& macro : kMacros) {
    if (macro.name == kAge && !context.pass.BirthdayNotice) continue;
    // The presence test sees the copy as last refreshed, not the line as it
    // is now: text just inserted is not looked at until a later macro
    // refreshes the copy.
    if (search.find(macro.name) == std::string::npos) continue;
    search = platform::UpperCaseAscii(line);
    size_t at = search.find(macro.name);
    if (at == std::string::npos) continue;
    line.erase(at, macro.name.size());
    line.insert(at, macro.value(context));
    line = platform::CutText(line);
  }
}

}  // namespace tk
