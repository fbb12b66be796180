// What the two programs tell about themselves is told once: the exit codes
// come from one table, and each program's --help, its man page and the
// README list the same codes in the same order, each naming every cause the
// table names; both programs print one version, the one the man pages carry;
// every JSON document has the members its man page lists, and no others.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/e2e_support.h"
#include "platform/exit_codes.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {
namespace {

using nlohmann::json;
using platform::Program;

std::string ReadSource(const std::string& relative) {
  std::ifstream in(SourceDirectory() + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One code as a document describes it.
struct Described {
  std::string label;  ///< "64", "other"
  std::string text;
};

// The roff escapes the pages use, taken off so that the words compare.
std::string PlainRoff(std::string line) {
  for (auto [escape, plain] : {std::pair{"\\-", "-"}, {"\\e", "\\"}, {"\\&", ""}}) {
    for (size_t at = line.find(escape); at != std::string::npos; at = line.find(escape, at))
      line.replace(at, 2, plain);
  }
  return line;
}

std::vector<Described> ManPageExitStatus(const std::string& page) {
  std::vector<Described> found;
  bool inside = false;
  for (const std::string& line : Lines(page)) {
    if (line.starts_with(".Sh ")) {
      inside = line == ".Sh EXIT STATUS";
      continue;
    }
    if (!inside || line == ".El" || line.starts_with(".Bl")) continue;
    if (line.starts_with(".It ")) {
      found.push_back({line.substr(4), ""});
    } else if (!found.empty()) {
      found.back().text += " " + PlainRoff(line);
    }
  }
  return found;
}

// The rows of the first table after `heading`.
std::vector<Described> ReadmeTable(const std::string& readme, const std::string& heading) {
  std::vector<Described> found;
  const std::vector<std::string> lines = Lines(readme);
  auto at = std::find(lines.begin(), lines.end(), heading);
  bool in_table = false;
  for (; at != lines.end(); ++at) {
    const std::string& line = *at;
    if (!line.starts_with("|")) {
      if (in_table) break;
      continue;
    }
    in_table = true;
    if (line.starts_with("| code ") || line.starts_with("|---")) continue;
    const size_t second_bar = line.find(" | ");
    found.push_back({line.substr(2, second_bar - 2), line.substr(second_bar + 3)});
  }
  return found;
}

// The rows after "Exit codes" in --help: a label and its text, continued on
// the lines indented below it.
std::vector<Described> HelpExitCodes(const std::string& help) {
  std::vector<Described> found;
  static const std::regex row(R"(^ +(\d+|other)  (.*)$)");
  static const std::regex continued(R"(^ {9}(\S.*)$)");
  bool inside = false;
  for (const std::string& line : Lines(help)) {
    std::smatch match;
    if (line.starts_with("Exit codes")) {
      inside = true;
    } else if (!inside) {
      continue;
    } else if (std::regex_match(line, match, row)) {
      found.push_back({match[1], match[2]});
    } else if (std::regex_match(line, match, continued) && !found.empty()) {
      found.back().text += " " + std::string(match[1]);
    }
  }
  return found;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void ExpectTheTable(const std::string& where, Program program,
                    const std::vector<Described>& described) {
  SCOPED_TRACE(where);
  std::vector<std::string> labels;
  for (const Described& code : described) labels.push_back(code.label);
  std::vector<std::string> table_labels;
  for (const platform::ExitCodeMeaning& row : platform::kExitCodeTable) {
    if (row.program != program) continue;
    table_labels.push_back(platform::ExitCodeLabel(row.code));
    auto entry = std::find_if(described.begin(), described.end(), [&](const Described& d) {
      return d.label == table_labels.back();
    });
    if (entry == described.end()) continue;
    for (std::string_view name : row.names) {
      if (name.empty()) continue;
      EXPECT_NE(Lower(entry->text).find(Lower(std::string(name))), std::string::npos)
          << "code " << entry->label << " does not name " << name << ": " << entry->text;
    }
  }
  EXPECT_EQ(labels, table_labels);
}

TEST(DocumentationTest, HelpManPagesAndReadmeListEachProgramsExitCodes) {
  struct Case {
    Program program;
    std::string binary;
    std::string man_page;
    std::string readme_heading;
  };
  const std::string readme = ReadSource("README.md");
  const Case cases[] = {
      {Program::kTallykeeper, TallykeeperBinary(), "dist/man/tallykeeper.1", "### Exit codes"},
      {Program::kTlkutil, TlkutilBinary(), "dist/man/tlkutil.1", "### tlkutil's exit codes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binary);
    RunOptions options;
    options.arguments = {"--help"};
    RunResult help = RunProgram(c.binary, options);
    ASSERT_EQ(help.exit_code, 0) << help.Describe();
    ExpectTheTable("--help", c.program, HelpExitCodes(help.out));
    ExpectTheTable(c.man_page, c.program, ManPageExitStatus(ReadSource(c.man_page)));
    ExpectTheTable("README.md " + c.readme_heading, c.program,
                   ReadmeTable(readme, c.readme_heading));
  }
}

// Each command's own help names a few of its codes; they must be codes of
// the table, not numbers of an older one.
TEST(DocumentationTest, TheCommandsOfTlkutilNameOnlyCodesOfTheTable) {
  std::vector<int> codes;
  for (const platform::ExitCodeMeaning& row : platform::kExitCodeTable)
    if (row.program == Program::kTlkutil) codes.push_back(row.code);
  for (std::string command : {"doctor", "settings", "users", "msgbase", "netmail", "demo"}) {
    SCOPED_TRACE(command);
    RunOptions options;
    options.arguments = {command, "--help"};
    RunResult help = RunProgram(TlkutilBinary(), options);
    ASSERT_EQ(help.exit_code, 0) << help.Describe();
    const size_t at = help.out.find("Exit codes:");
    ASSERT_NE(at, std::string::npos) << help.out;
    static const std::regex code(R"((?:^|[ ,(])(\d+) )");
    const std::string said = help.out.substr(at);
    int named = 0;
    for (std::sregex_iterator it(said.begin(), said.end(), code), end; it != end; ++it) {
      ++named;
      EXPECT_NE(std::find(codes.begin(), codes.end(), std::stoi((*it)[1])), codes.end())
          << (*it)[1] << " in: " << said;
    }
    EXPECT_GE(named, 2) << said;
  }
}

TEST(DocumentationTest, BothProgramsPrintTheVersionOfTheManPages) {
  RunOptions options;
  options.arguments = {"--version"};
  RunResult tallykeeper = RunProgram(TallykeeperBinary(), options);
  RunResult tlkutil = RunProgram(TlkutilBinary(), options);
  ASSERT_EQ(tallykeeper.exit_code, 0) << tallykeeper.Describe();
  ASSERT_EQ(tlkutil.exit_code, 0) << tlkutil.Describe();
  EXPECT_EQ(tallykeeper.out, tlkutil.out);
  std::smatch version;
  ASSERT_TRUE(std::regex_match(tallykeeper.out, version, std::regex(R"(.* v(\S+)\n)")))
      << tallykeeper.out;
  for (std::string page : {"dist/man/tallykeeper.1", "dist/man/tlkutil.1"})
    EXPECT_NE(ReadSource(page).find("\n.Os Tallykeeper " + std::string(version[1]) + "\n"),
              std::string::npos)
        << page;
}

// A JSON document by its members: each top-level member with the members
// of the objects it holds (in lists and objects below it, at any depth).
using Members = std::map<std::string, std::set<std::string>>;

void CollectInnerMembers(const json& value, std::set<std::string>& into) {
  if (value.is_array()) {
    for (const json& item : value) CollectInnerMembers(item, into);
  } else if (value.is_object()) {
    for (const auto& [key, inner] : value.items()) {
      into.insert(key);
      CollectInnerMembers(inner, into);
    }
  }
}

void CollectMembers(const json& document, Members& into) {
  ASSERT_TRUE(document.is_object()) << document;
  for (const auto& [key, value] : document.items()) CollectInnerMembers(value, into[key]);
}

// The documents of a man page's JSON OUTPUT section by their subsection
// (empty for a page with one document): each `.It Li member` of the list,
// with the `.Li` words of its description as the members of what it holds.
std::map<std::string, Members> ManPageJson(const std::string& page) {
  std::map<std::string, Members> documents;
  bool inside = false;
  std::string title;
  int depth = 0;
  std::string member;
  for (const std::string& line : Lines(page)) {
    if (line.starts_with(".Sh ")) {
      inside = line == ".Sh JSON OUTPUT";
      continue;
    }
    if (!inside) continue;
    if (line.starts_with(".Ss ")) {
      title = PlainRoff(line.substr(4));
      member.clear();
    } else if (line.starts_with(".Bl")) {
      ++depth;
    } else if (line == ".El") {
      --depth;
    } else if (depth == 1 && line.starts_with(".It Li ")) {
      member = line.substr(7);
      documents[title][member];
    } else if (!member.empty() && line.starts_with(".Li ")) {
      std::istringstream words(line.substr(4));
      for (std::string word; words >> word;)
        if (std::isalpha(static_cast<unsigned char>(word[0])))
          documents[title][member].insert(word);
    }
  }
  return documents;
}

void ExpectDocumented(const std::string& where, const Members& documented,
                      const Members& written) {
  SCOPED_TRACE(where);
  std::set<std::string> documented_names, written_names;
  for (const auto& [name, inner] : documented) documented_names.insert(name);
  for (const auto& [name, inner] : written) written_names.insert(name);
  EXPECT_EQ(written_names, documented_names);
  for (const auto& [name, inner] : written) {
    auto found = documented.find(name);
    if (found != documented.end()) {
      EXPECT_EQ(inner, found->second) << "members of " << name;
    }
  }
}

json ParsedOutput(const RunResult& run) {
  EXPECT_TRUE(json::accept(run.out)) << run.Describe();
  return json::accept(run.out) ? json::parse(run.out) : json::object();
}

// The demo BBS of a pinned day with everything a night can do switched on.
fixture::BbsTree EverythingTree() {
  fixture::BbsTree tree = fixture::DemoTree(2024, 3, 15);
  tree.settings.send_new_user_netmail = true;
  tree.settings.back_up_user_base = true;
  tree.settings.archive_with_pkzip = true;
  return tree;
}

RunOptions PinnedOptions(const TempTree& tree, std::vector<std::string> arguments) {
  RunOptions options = TallykeeperOptions(tree, std::move(arguments));
  PinClock(options, "2024-03-15 10:00:00");
  options.environment["PATH"] = ScriptsDirectory() + ":/usr/bin:/bin";
  return options;
}

TEST(DocumentationTest, TheDryRunsJsonHasTheMembersOfItsManPage) {
  const auto documented = ManPageJson(ReadSource("dist/man/tallykeeper.1"));
  ASSERT_EQ(documented.size(), 1u);
  Members written;
  // A night with every kind of item, and one that meets a lock of another
  // node, which the first does not.
  {
    TempTree tree;
    tree.WriteBbs(EverythingTree());
    const RunResult dry = RunTallykeeper(PinnedOptions(tree, {"--dry-run", "--json"}));
    const json report = ParsedOutput(dry);
    EXPECT_EQ(report["format"], 1);
    CollectMembers(report, written);
  }
  {
    TempTree tree;
    tree.WriteBbs(EverythingTree());
    tree.WriteFile("RA/MSGBASE/MSGINFO.BBS", std::string(406, '\0'));
    LockHolder other_node(tree.Path("RA/MSGBASE/MSGINFO.BBS"), 407, 1);
    ASSERT_TRUE(other_node.held());
    CollectMembers(ParsedOutput(RunTallykeeper(PinnedOptions(tree, {"--dry-run", "--json"}))),
                   written);
  }
  ExpectDocumented("tallykeeper --dry-run --json", documented.begin()->second, written);
}

TEST(DocumentationTest, TheJsonOfTlkutilHasTheMembersOfItsManPage) {
  const auto documented = ManPageJson(ReadSource("dist/man/tlkutil.1"));
  TempTree tree;
  tree.WriteBbs(EverythingTree());
  tree.WriteFile("USERS.OLD", tree.ReadFile("RA/MSGBASE/USERS.BBS"));
  // A night fills the message base and the netmail directory; a file too
  // short for a message stands beside the netmail it wrote.
  const RunResult night = RunTallykeeper(PinnedOptions(tree, {}));
  ASSERT_EQ(night.exit_code, 0) << night.Describe();
  tree.WriteFile("RA/NETMAIL/99.MSG", "short");

  struct Case {
    std::string document;  ///< the subsection of the man page
    std::vector<std::vector<std::string>> runs;  ///< whose members are joined
    int exit_code = 0;
  };
  const Case cases[] = {
      {"users --json", {{"users", "C:\\RA\\MSGBASE\\USERS.BBS", "--json"}}},
      {"users --diff --json",
       {{"users", "--diff", "C:\\USERS.OLD", "C:\\RA\\MSGBASE\\USERS.BBS", "--json"}},
       platform::kExitFindings},
      {"msgbase --json",
       {{"msgbase", "C:\\RA\\MSGBASE", "--json"},
        {"msgbase", "C:\\RA\\MSGBASE", "--show", "1", "--json"}}},
      {"netmail --json", {{"netmail", "C:\\RA\\NETMAIL", "--json"}}},
  };
  std::set<std::string> checked;
  {
    // The doctor on a tree no night has run on yet, as the job would start.
    TempTree fresh;
    fresh.WriteBbs(EverythingTree());
    RunOptions options = PinnedOptions(fresh, {"doctor", "--json"});
    options.environment.erase("TALLYKEEPER_SCREEN");
    const RunResult doctor = RunProgram(TlkutilBinary(), options);
    EXPECT_EQ(doctor.exit_code, 0) << doctor.Describe();
    const json document = ParsedOutput(doctor);
    EXPECT_EQ(document["format"], 1);
    EXPECT_EQ(document["night_would_run"], true);
    Members written;
    CollectMembers(document, written);
    ASSERT_EQ(documented.count("doctor --json"), 1u);
    ExpectDocumented("tlkutil doctor --json", documented.at("doctor --json"), written);
    checked.insert("doctor --json");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    Members written;
    for (const std::vector<std::string>& arguments : c.runs) {
      RunOptions options;
      options.arguments = arguments;
      options.environment = {{"TALLYKEEPER_DRIVES", "C=" + tree.root()}};
      const RunResult run = RunProgram(TlkutilBinary(), options);
      EXPECT_EQ(run.exit_code, c.exit_code) << run.Describe();
      const json document = ParsedOutput(run);
      EXPECT_EQ(document["format"], 1);
      CollectMembers(document, written);
    }
    ASSERT_EQ(documented.count(c.document), 1u);
    ExpectDocumented("tlkutil " + c.document, documented.at(c.document), written);
    checked.insert(c.document);
  }
  // Every document the page lists is checked here.
  for (const auto& [document, members] : documented) EXPECT_EQ(checked.count(document), 1u) << document;
}

// A script that asks for JSON and gets the command line wrong still learns
// why, on standard error, and finds nothing on standard output to parse.
TEST(DocumentationTest, ABadCommandLineWithJsonIsSaidOnStandardError) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
  };
  const Case cases[] = {
      {TallykeeperBinary(), {"--json"}, {}},
      {TallykeeperBinary(), {"--dry-run", "--json", "--jsn"}, {}},
      {TallykeeperBinary(), {"--dry-run", "--json"}, {{"TALLYKEEPER_DRIVES", "C=relative"}}},
      {TlkutilBinary(), {"users", "--json", "--csv"}, {}},
      {TlkutilBinary(), {"msgbase", "--json"}, {}},
      {TlkutilBinary(), {"netmail", "DIR", "--json", "--xml"}, {}},
      {TlkutilBinary(), {"doctor", "--json", "--verbose"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    RunOptions options;
    options.arguments = c.arguments;
    options.environment = c.environment;
    const RunResult run = RunProgram(c.program, options);
    EXPECT_EQ(run.exit_code, platform::kExitUsage) << run.Describe();
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

}  // namespace
}  // namespace tk::e2e
