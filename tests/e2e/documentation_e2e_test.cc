// What the two programs tell about themselves is told once: the exit codes
// come from one table, and each program's --help, its man page and the
// README list the same codes in the same order, each naming every cause the
// table names; both programs print one version, the one the man pages carry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "platform/exit_codes.h"

namespace tk::e2e {
namespace {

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

}  // namespace
}  // namespace tk::e2e
