/*
 * Checks the map from drive letters to host directories, which is parsed from a text such as
 * C=/a;D=/b. Parsing yields a map or an error message; LocateWorkingDirectory then has to place
 * the process on a drive before the current drive and directories can be asked for. Calling it
 * again replaces the earlier place.
 */
#include "platform/drive_map.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tk::platform {
namespace {

// EXPECT only records a failed parse; the map is returned all the same and the caller goes on.
DriveMap ParsedOrFail(std::string_view text) {
  DriveMapParse parse = DriveMap::Parse(text);
  EXPECT_TRUE(parse.ok()) << text << ": " << parse.error;
  return parse.map;
}

TEST(DriveMapTest, WellFormedTextsMapTheirDrivesAndZTheHostRoot) {
  struct Case {
    const char* text;
    char letter;
    // std::nullopt means that the letter is no drive at all.
    std::optional<std::string> root;
  };
  const Case cases[] = {
      {"C=/srv/bbs/c;D=/srv/bbs/save", 'C', "/srv/bbs/c"},
      {"C=/srv/bbs/c;D=/srv/bbs/save", 'd', "/srv/bbs/save"},
      {"c=/srv/bbs/c", 'C', "/srv/bbs/c"},           // letter in either case
      {"C=/srv//bbs/c//", 'C', "/srv/bbs/c"},        // repeated and trailing "/" dropped
      {"C=/srv/a=b", 'C', "/srv/a=b"},               // the first "=" splits
      {";;C=/srv;", 'C', "/srv"},                    // empty entries skipped
      {"C=/srv/bbs/c", 'Z', "/"},                    // nothing maps "/": Z: does
      {"C=/srv/bbs/c", 'D', std::nullopt},
      {"C=/", 'Z', std::nullopt},                    // "/" mapped: no Z: of its own
      {"C=/", 'C', "/"},
      {"Z=/srv/z", 'Z', "/srv/z"},                   // Z: may be mapped elsewhere
      {"", 'Z', "/"},                                // nothing set
      {"", 'C', std::nullopt},
  };
  for (const Case& c : cases) {
    DriveMap map = ParsedOrFail(c.text);
    EXPECT_EQ(map.HostRoot(c.letter), c.root) << c.text << " drive " << c.letter;
  }
}

TEST(DriveMapTest, MalformedTextsQuoteTheBadEntry) {
  struct Case {
    const char* text;
    const char* quoted;  // must appear in the message
    const char* reason;
  };
  // The message quotes the part at fault, which need not be the whole entry: CD=/srv quotes CD,
  // C=srv/bbs quotes the path, and a letter mapped twice quotes all of the second entry.
  const Case cases[] = {
      {"C", "\"C\"", "no \"=\""},
      {"C=/srv;D", "\"D\"", "no \"=\""},
      {"CD=/srv", "\"CD\"", "not a drive letter"},
      {"1=/srv", "\"1\"", "not a drive letter"},
      {"=/srv", "\"=/srv\"", "not a drive letter"},
      {"C:=/srv", "\"C:\"", "not a drive letter"},
      {"C=", "\"C=\"", "no directory"},
      {"C=srv/bbs", "\"srv/bbs\"", "not an absolute path"},
      {"C=/a;c=/b", "\"c=/b\"", "mapped twice"},
  };
  for (const Case& c : cases) {
    DriveMapParse parse = DriveMap::Parse(c.text);
    EXPECT_FALSE(parse.ok()) << c.text;
    EXPECT_NE(parse.error.find(c.quoted), std::string::npos) << c.text << ": " << parse.error;
    EXPECT_NE(parse.error.find(c.reason), std::string::npos) << c.text << ": " << parse.error;
  }
}

TEST(DriveMapTest, TheCurrentDriveIsTheLongestPrefixOfTheWorkingDirectory) {
  struct Case {
    const char* working_directory;
    char drive;
    const char* c_directory;
  };
  // Two letters may share a root, as C and E do here, while D lies inside it.
  DriveMap map = ParsedOrFail("C=/srv/bbs;D=/srv/bbs/save;E=/srv/bbs");
  const Case cases[] = {
      {"/srv/bbs/ra/work", 'C', "\\ra\\work\\"},  // C and E tie: the earlier letter
      {"/srv/bbs", 'C', "\\"},
      {"/srv/bbs/save/old", 'D', "\\"},  // D is longer; C stays at its root
      {"/srv/bbsx", 'Z', "\\"},          // a prefix of a component is no prefix
      {"/home/sysop", 'Z', "\\"},
  };
  for (const Case& c : cases) {
    map.LocateWorkingDirectory(c.working_directory);
    EXPECT_EQ(map.current_drive(), c.drive) << c.working_directory;
    EXPECT_EQ(map.CurrentDirectory('C'), c.c_directory) << c.working_directory;
  }
  // Without D's root, old/Mixed is left: as text it has a separator at both ends, as components
  // just the two names.
  map.LocateWorkingDirectory("/srv/bbs/save/old/Mixed");
  EXPECT_EQ(map.CurrentDirectory('d'), "\\old\\Mixed\\");  // the host's spelling
  EXPECT_EQ(map.CurrentDirectory('Z'), "\\");
  EXPECT_EQ(map.CurrentDirectory('Q'), std::nullopt);
  EXPECT_EQ(map.CurrentComponents('D'), (std::vector<std::string>{"old", "Mixed"}));
}

// Mapping Z: elsewhere leaves no drive that holds /home. The lowest letter is then taken, D before
// Z, although Z comes first in the text.
TEST(DriveMapTest, AWorkingDirectoryOutsideEveryDriveStandsAtTheFirstRoot) {
  DriveMap no_root = ParsedOrFail("Z=/srv/z;D=/srv/d");
  no_root.LocateWorkingDirectory("/home");
  EXPECT_EQ(no_root.current_drive(), 'D');
  EXPECT_EQ(no_root.CurrentDirectory('D'), "\\");
}

TEST(DriveMapTest, ADriveReachedThroughALinkIsFoundByItsPhysicalPath) {
  DriveMap map = ParsedOrFail("C=/bbs");
  // The host reports the working directory with links resolved.
  map.LocateWorkingDirectory("/srv/real/bbs/work", [](const std::string& root) {
    // Makes /bbs into /srv/real/bbs, which is a prefix of the working directory and leaves \work\.
    return root == "/bbs" ? std::string("/srv/real/bbs") : root;
  });
  EXPECT_EQ(map.current_drive(), 'C');
  EXPECT_EQ(map.CurrentDirectory('C'), "\\work\\");
}

}  // namespace
}  // namespace tk::platform
