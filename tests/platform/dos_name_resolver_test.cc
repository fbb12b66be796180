#include "platform/dos_name_resolver.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/drive_map.h"
#include "support/host_temp_directory.h"

namespace tk::platform {
namespace {

using tk::testing::HostTempDirectory;

// The probe of the host that counts how often it is asked.
class CountingProbe : public HostDirectoryProbe {
 public:
  Kind KindOf(const std::string& host_path) const override {
    ++stats;
    return HostProbe().KindOf(host_path);
  }
  std::vector<std::string> List(const std::string& host_directory) const override {
    ++listings;
    return HostProbe().List(host_directory);
  }
  // Mutable because the overrides that count are const. A counter that is not set back to 0 goes
  // on adding up over the lookups made with the same probe.
  mutable int stats = 0;
  mutable int listings = 0;
};

// C: is the temporary directory, the process stands in C:\RA.
class DosNameResolverTest : public ::testing::Test {
 protected:
  DosNameResolverTest() {
    tree_.MakeDirectory("RA");
    tree_.MakeDirectory("RA/MsgBase");
    tree_.MakeDirectory("Work");
    tree_.WriteFile("RA/Config.Ra", "config");
    tree_.WriteFile("RA/MsgBase/users.bbs", "users");
    tree_.WriteFile("RA/OLD .TXT", "blank-padded host name");
    tree_.WriteFile("RA/nul", "a file the device hides");
    tree_.WriteFile("Work/One.txt", "one");
    DriveMapParse parse = DriveMap::Parse("C=" + tree_.root() + ";D=" + tree_.Path("Work"));
    EXPECT_TRUE(parse.ok()) << parse.error;
    drives_ = parse.map;
    drives_.LocateWorkingDirectory(tree_.Path("RA"));
  }

  HostTempDirectory tree_;
  DriveMap drives_;
};

TEST_F(DosNameResolverTest, ExistingNamesLeadToTheHostsSpelling) {
  struct Case {
    std::string dos_name;
    std::string host_relative;
    bool is_directory = false;
  };
  const Case cases[] = {
      {"C:\\RA\\Config.Ra", "RA/Config.Ra"},               // as the disk spells it
      {"C:\\RA\\CONFIG.RA", "RA/Config.Ra"},               // case does not count
      {"c:/ra/msgbase/USERS.BBS", "RA/MsgBase/users.bbs"},  // "/" separates too
      {"C:\\RA/MSGBASE\\users.bbs", "RA/MsgBase/users.bbs"},
      {"C:\\RA\\MSGBASE\\USERS.BBS   ", "RA/MsgBase/users.bbs"},  // trailing blanks
      {"C:\\RA\\MSGBASE\\USERS   .BBS", "RA/MsgBase/users.bbs"},
      {"C:\\RA\\MSGBASE \\USERS.BBS", "RA/MsgBase/users.bbs"},
      {"C:\\RA\\old.txt", "RA/OLD .TXT"},  // blanks in the host's name do not count either
      {"config.ra", "RA/Config.Ra"},       // relative to C:\RA
      {"MSGBASE\\USERS.BBS", "RA/MsgBase/users.bbs"},
      {"C:config.ra", "RA/Config.Ra"},  // the current directory of drive C:
      {"\\RA\\CONFIG.RA", "RA/Config.Ra"},
      {"..\\RA\\.\\CONFIG.RA", "RA/Config.Ra"},
      {"C:\\..\\..\\RA\\CONFIG.RA", "RA/Config.Ra"},  // never above the root
      {"C:\\NOWHERE\\..\\RA\\CONFIG.RA", "RA/Config.Ra"},
      {std::string("C:\\RA\\CONFIG.RA\0.BAK", 20), "RA/Config.Ra"},  // ends at a zero byte
      {"D:ONE.TXT", "Work/One.txt"},  // another drive's current directory is its root
      {"C:\\RA\\MSGBASE\\", "RA/MsgBase", true},
      {"C:", "RA", true},
      {".", "RA", true},
      {"C:\\", "", true},
  };
  // The case of new names has no say over names the disk holds.
  for (NewNameCase new_names : {NewNameCase::kUpper, NewNameCase::kLower}) {
    DosNameResolver resolver(drives_, new_names);
    for (const Case& c : cases) {
      auto resolved = resolver.Resolve(c.dos_name);
      ASSERT_TRUE(resolved.ok()) << c.dos_name << ": " << DosErrorNumber(resolved.error);
      EXPECT_EQ(resolved.value.host_path, tree_.Path(c.host_relative)) << c.dos_name;
      EXPECT_TRUE(resolved.value.exists) << c.dos_name;
      EXPECT_EQ(resolved.value.is_directory, c.is_directory) << c.dos_name;
      EXPECT_FALSE(resolved.value.is_null_device) << c.dos_name;
    }
  }
}

// The map names no drive for the host's root, so Z: stands for "/" and reaches files outside C:
// and D: too. A plain absolute host path is accepted without any drive letter.
TEST_F(DosNameResolverTest, HostPathsAndDriveZReachEveryHostFile) {
  DosNameResolver resolver(drives_);
  auto host = resolver.Resolve(tree_.Path("RA/Config.Ra"));
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.value.host_path, tree_.Path("RA/Config.Ra"));
  std::string z_name = "Z:" + tree_.Path("RA/CONFIG.RA");
  // Turns a path like /tmp/x/RA/CONFIG.RA into Z:\tmp\x\RA\CONFIG.RA. The last part is in upper
  // case on purpose: Z: must ignore case as the other drives do.
  for (char& c : z_name)
    if (c == '/') c = '\\';
  auto via_z = resolver.Resolve(z_name);
  ASSERT_TRUE(via_z.ok()) << z_name;
  EXPECT_EQ(via_z.value.host_path, tree_.Path("RA/Config.Ra"));
}

TEST_F(DosNameResolverTest, NewNamesTakeTheChosenCaseInTheDirectoryFound) {
  struct Case {
    const char* dos_name;
    const char* upper;  // the host name with new names in upper case (the default)
    const char* lower;  // and in lower case
  };
  const Case cases[] = {
      {"C:\\RA\\new.txt", "RA/NEW.TXT", "RA/new.txt"},
      {"c:\\ra\\msgbase\\Users.Tlk", "RA/MsgBase/USERS.TLK", "RA/MsgBase/users.tlk"},
      {"C:\\RA\\MSGBASE\\MsgInfo.Bbs", "RA/MsgBase/MSGINFO.BBS", "RA/MsgBase/msginfo.bbs"},
      {"new.txt   ", "RA/NEW.TXT", "RA/new.txt"},
      {"NEW   .TXT", "RA/NEW.TXT", "RA/new.txt"},
      {"hello.", "RA/HELLO", "RA/hello"},
      {"D:\\dUp2.txt", "Work/DUP2.TXT", "Work/dup2.txt"},
  };
  DosNameResolver upper(drives_);
  DosNameResolver lower(drives_, NewNameCase::kLower);
  for (const Case& c : cases) {
    for (const auto& [resolver, expected] : {std::pair{&upper, c.upper}, std::pair{&lower, c.lower}}) {
      auto resolved = resolver->Resolve(c.dos_name);
      ASSERT_TRUE(resolved.ok()) << c.dos_name;
      EXPECT_FALSE(resolved.value.exists) << c.dos_name;
      EXPECT_EQ(resolved.value.host_path, tree_.Path(expected)) << c.dos_name;
    }
  }
}

// The device is recognised by the last component without its extension or trailing blanks, so
// nul.txt and "NUL " both count. RA also holds a real file called nul, which must not win.
TEST_F(DosNameResolverTest, NulIsTheNullDeviceInEveryExistingDirectory) {
  DosNameResolver resolver(drives_);
  for (const char* name : {"NUL", "nul", "C:\\RA\\NUL", "C:\\RA\\nul.txt", "C:\\RA\\MSGBASE\\NUL.BBS",
                           "D:\\NUL ", "\\nul"}) {
    auto resolved = resolver.Resolve(name);
    ASSERT_TRUE(resolved.ok()) << name;
    EXPECT_TRUE(resolved.value.is_null_device) << name;
    EXPECT_TRUE(resolved.value.exists) << name;
    EXPECT_EQ(resolved.value.host_path, "/dev/null") << name;
  }
  // As on DOS, NUL in a directory that is not there is a missing path.
  EXPECT_EQ(resolver.Resolve("C:\\NOWHERE\\NUL").error, DosError::kPathNotFound);
  // A name that only begins with NUL is a file.
  EXPECT_FALSE(resolver.Resolve("C:\\RA\\NULL").value.is_null_device);
}

// Config.Ra exists, so CONFIG.RA\X fails because a file cannot be used as a directory. Wildcards
// are not expanded either: *.RA is refused although Config.Ra would match it.
TEST_F(DosNameResolverTest, NamesThatLeadNowhereAreMissingPaths) {
  DosNameResolver resolver(drives_);
  for (const char* name : {"C:\\NOWHERE\\X.TXT", "C:\\RA\\CONFIG.RA\\X", "Q:\\X.TXT", "Q:",
                           "C:\\RA\\*.RA", "C:\\R?\\CONFIG.RA", "", "   "}) {
    EXPECT_EQ(resolver.Resolve(name).error, DosError::kPathNotFound) << '"' << name << '"';
  }
  // An existing file is a missing path when a directory is asked for.
  EXPECT_EQ(resolver.ResolveDirectory("C:\\RA\\CONFIG.RA").error, DosError::kPathNotFound);
  EXPECT_EQ(resolver.ResolveDirectory("C:\\RA\\MSGBASE").value, tree_.Path("RA/MsgBase"));
}

TEST_F(DosNameResolverTest, ANameThatMatchesTwoHostEntriesLeadsToNeither) {
  tree_.WriteFile("Work/DUP.TXT", "upper");
  tree_.WriteFile("Work/dup.txt", "lower");
  tree_.WriteFile("Work/Blank.Txt", "");
  tree_.WriteFile("Work/BLANK .TXT", "");
  tree_.MakeDirectory("Work/Sub");
  tree_.MakeDirectory("Work/SUB");
  tree_.WriteFile("Work/SUB/X.DAT", "");
  DosNameResolver resolver(drives_);
  struct Case {
    std::string dos_name;
    std::vector<std::string> matching;  // relative to the tree
  };
  const Case cases[] = {
      {"D:\\DUP.TXT", {"Work/DUP.TXT", "Work/dup.txt"}},  // spelled as one of them
      {"D:\\dup.txt", {"Work/DUP.TXT", "Work/dup.txt"}},
      {"D:\\Dup.Txt", {"Work/DUP.TXT", "Work/dup.txt"}},  // as neither
      {"D:\\BLANK.TXT", {"Work/BLANK .TXT", "Work/Blank.Txt"}},  // blanks do not count
      {"D:\\SUB\\X.DAT", {"Work/SUB", "Work/Sub"}},           // a directory on the way
      {"D:\\Sub\\NEW.DAT", {"Work/SUB", "Work/Sub"}},         // even for a new name
      {"D:\\SUB\\NUL", {"Work/SUB", "Work/Sub"}},
      {"D:\\SUB", {"Work/SUB", "Work/Sub"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> matching;
    auto resolved = resolver.Resolve(c.dos_name, &matching);
    EXPECT_EQ(resolved.error, DosError::kAmbiguousName) << c.dos_name;
    std::vector<std::string> expected;
    for (const std::string& relative : c.matching) expected.push_back(tree_.Path(relative));
    EXPECT_EQ(matching, expected) << c.dos_name;
  }
  EXPECT_EQ(resolver.ResolveDirectory("D:\\SUB\\").error, DosError::kAmbiguousName);
  // A name beside the twins is still one file.
  EXPECT_TRUE(resolver.Resolve("D:\\ONE.TXT").ok());
  EXPECT_TRUE(resolver.Resolve("D:\\NEW.TXT").ok());
}

TEST_F(DosNameResolverTest, ANameSpelledAsOnTheDiskCostsOneStatAndOneListingPerDirectory) {
  tree_.MakeDirectory("RA/MsgBase/A");
  tree_.MakeDirectory("RA/MsgBase/A/B");
  tree_.WriteFile("RA/MsgBase/A/B/Deep.Dat", "deep");
  CountingProbe probe;
  DosNameResolver resolver(drives_, probe);
  // The twin check lists each directory on the way once: C:\, RA, MsgBase,
  // A and B.
  constexpr int kDirectoriesOnTheWay = 5;

  auto exact = resolver.Resolve("C:\\RA\\MsgBase\\A\\B\\Deep.Dat");
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact.value.host_path, tree_.Path("RA/MsgBase/A/B/Deep.Dat"));
  EXPECT_EQ(probe.stats, 1);
  EXPECT_EQ(probe.listings, kDirectoriesOnTheWay);

  probe.stats = 0;
  probe.listings = 0;
  auto relative = resolver.Resolve("MsgBase/A/B/Deep.Dat");
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ(probe.stats, 1);
  EXPECT_EQ(probe.listings, kDirectoriesOnTheWay);

  // Another spelling is found by listing only the directories it has to.
  probe.stats = 0;
  probe.listings = 0;
  auto other_case = resolver.Resolve("C:\\RA\\MsgBase\\A\\B\\DEEP.DAT");
  ASSERT_TRUE(other_case.ok());
  EXPECT_EQ(other_case.value.host_path, tree_.Path("RA/MsgBase/A/B/Deep.Dat"));
  EXPECT_EQ(probe.listings, 1 + kDirectoriesOnTheWay);

  // The upper-case spelling DOS programs create is tried before a listing.
  tree_.WriteFile("RA/MsgBase/A/B/MSGINFO.BBS", "");
  probe.stats = 0;
  probe.listings = 0;
  auto upper = resolver.Resolve("C:\\RA\\MsgBase\\A\\B\\MsgInfo.Bbs");
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(upper.value.host_path, tree_.Path("RA/MsgBase/A/B/MSGINFO.BBS"));
  EXPECT_EQ(probe.listings, kDirectoriesOnTheWay);

  // A new name in a directory spelled as on the disk: that directory, then
  // the twin check of the directories above it (a new name has no twin).
  probe.stats = 0;
  probe.listings = 0;
  auto fresh = resolver.Resolve("C:\\RA\\MsgBase\\A\\B\\NEW.DAT");
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh.value.exists);
  EXPECT_LE(probe.stats, 3);
  EXPECT_EQ(probe.listings, 1 + kDirectoriesOnTheWay - 1);
}

// Blanks go from the end of each part and a closing dot goes with them, so "HELLO .  " comes down
// to HELLO. A leading dot and inner dots stay, and .profile keeps its lower case.
TEST(DosNameTextTest, ComparableNamesDropTheBlanksDosDoesNotStore) {
  struct Case {
    const char* component;
    const char* comparable;
  };
  const Case cases[] = {
      {"USERS.BBS", "USERS.BBS"}, {"USERS .BBS ", "USERS.BBS"}, {"HELLO.", "HELLO"},
      {"HELLO .  ", "HELLO"},     {".profile", ".profile"},     {"A.B.C ", "A.B.C"},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DosComparableName(c.component), c.comparable) << c.component;
}

// The directory part ends with its "\", "/" or ":", so joining both parts gives the name back:
// "C:" and "X.MSG" make C:X.MSG again.
TEST(DosNameTextTest, SplitLastComponentKeepsTheDirectoryWithItsSeparator) {
  struct Case {
    const char* name;
    const char* directory;
    const char* last;
  };
  const Case cases[] = {
      {"C:\\NET\\*.MSG", "C:\\NET\\", "*.MSG"}, {"X.MSG", "", "X.MSG"}, {"C:X.MSG", "C:", "X.MSG"},
      {"net/sub/x", "net/sub/", "x"},          {"C:\\", "C:\\", ""},
  };
  for (const Case& c : cases) {
    SplitName split = SplitLastComponent(c.name);
    EXPECT_EQ(split.directory, c.directory) << c.name;
    EXPECT_EQ(split.last, c.last) << c.name;
  }
}

}  // namespace
}  // namespace tk::platform
