/*
 * Checks how FindCommandInterpreter turns COMSPEC, or a search for COMMAND.COM, into a path and a
 * string of switches. Tests replace the environment, which the services see at once, and then call
 * Find.
 */
#include "runner/command_interpreter.h"

#include <string>

#include <gtest/gtest.h>

#include "runner_fixture.h"

namespace tk {
namespace {

class CommandInterpreterTest : public ::testing::Test, public testing::RunnerFixture {
 protected:
  void SetUp() override {
    fs.AddFile("C:\\DOS\\COMMAND.COM", "MZ");
    fs.AddFile("C:\\4DOS\\4DOS.COM", "MZ");
    fs.AddDirectory("C:\\WORK");
    fs.SetCurrentDirectory("C:\\WORK");
  }

  // Starts from an empty interpreter each time, because one already found would be kept.
  CommandInterpreter Find() {
    CommandInterpreter interpreter;
    FindCommandInterpreter(services, interpreter);
    return interpreter;
  }
};

TEST_F(CommandInterpreterTest, ComspecGivesThePathAndItsSwitchesWithOneTrailingBlank) {
  struct Case {
    std::string comspec;
    std::string path;
    std::string switches;
  };
  // A blank, a tab or a slash ends the path. In the last case the blank and 200 x make 201
  // characters; the first 128 are kept, the leading blank is dropped, and 127 x plus the added
  // blank remain.
  const Case cases[] = {
      {"C:\\DOS\\COMMAND.COM", "C:\\DOS\\COMMAND.COM", ""},
      {"C:\\4DOS\\4DOS.COM /E:1024 /P", "C:\\4DOS\\4DOS.COM", "/E:1024 /P "},
      {" \tC:\\4DOS\\4DOS.COM   /E:1024", "C:\\4DOS\\4DOS.COM", "/E:1024 "},
      {"C:\\4DOS\\4DOS.COM\t/C", "C:\\4DOS\\4DOS.COM", "/C "},
      {"C:\\4DOS\\4DOS.COM/E:512", "C:\\4DOS\\4DOS.COM", "/E:512 "},
      {"C:\\DOS\\COMMAND", "C:\\DOS\\COMMAND.COM", ""},  // the search adds .COM
      {"C:\\4DOS\\4DOS.COM " + std::string(200, 'x'), "C:\\4DOS\\4DOS.COM",
       std::string(127, 'x') + " "},  // 128 characters from the delimiter on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comspec);
    environment = testing::FakeEnvironment({"COMSPEC=" + c.comspec});
    CommandInterpreter interpreter = Find();
    EXPECT_EQ(interpreter.path, c.path);
    EXPECT_EQ(interpreter.switches, c.switches);
  }
}

TEST_F(CommandInterpreterTest, WithoutComspecCommandComComesFromTheCurrentDirectoryOrPath) {
  struct Case {
    const char* what;
    std::string path_value;
    std::string in_work;  // a COMMAND.COM in the current directory
    std::string found;
  };
  // The order matters: the COMMAND.COM added for the last case stays on the disk and would be
  // found first by any case after it.
  const Case cases[] = {
      {"from PATH", "PATH=C:\\DOS;", "", "C:\\DOS\\COMMAND.COM"},
      {"nowhere", "PATH=C:\\UTIL;", "", ""},
      {"current directory first", "PATH=C:\\DOS;", "C:\\WORK\\COMMAND.COM",
       "C:\\WORK\\COMMAND.COM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    environment = testing::FakeEnvironment({c.path_value});
    if (!c.in_work.empty()) fs.AddFile(c.in_work, "MZ");
    EXPECT_EQ(Find().path, c.found);
  }
}

TEST_F(CommandInterpreterTest, AComspecTheSearchRejectsLeavesNoInterpreterWithoutFallback) {
  // Within reach of a fallback, so an unknown interpreter shows that none was tried.
  fs.AddFile("C:\\WORK\\COMMAND.COM", "MZ");
  for (std::string comspec : {"C:\\MISSING\\COMMAND.COM", "/bin/sh", "C:\\DOS\\"}) {
    SCOPED_TRACE(comspec);
    environment = testing::FakeEnvironment({"COMSPEC=" + comspec});
    EXPECT_FALSE(Find().known());
  }
  // A COMSPEC file that is merely missing falls back to COMMAND.COM.
  environment = testing::FakeEnvironment({"COMSPEC=C:\\DOS\\NDOS.COM /X"});
  CommandInterpreter interpreter = Find();
  EXPECT_EQ(interpreter.path, "C:\\WORK\\COMMAND.COM");
  // The /X belonged to the COMSPEC that failed and isn't carried over.
  EXPECT_EQ(interpreter.switches, "");
}

TEST_F(CommandInterpreterTest, AnInterpreterOnceFoundStaysForTheRun) {
  environment = testing::FakeEnvironment({"COMSPEC=C:\\4DOS\\4DOS.COM /E:1024"});
  CommandInterpreter interpreter;
  FindCommandInterpreter(services, interpreter);
  // Names a file that exists, so a second search would change the path.
  environment = testing::FakeEnvironment({"COMSPEC=C:\\DOS\\COMMAND.COM"});
  FindCommandInterpreter(services, interpreter);
  EXPECT_EQ(interpreter.path, "C:\\4DOS\\4DOS.COM");
  EXPECT_EQ(interpreter.switches, "/E:1024 ");
}

}  // namespace
}  // namespace tk
