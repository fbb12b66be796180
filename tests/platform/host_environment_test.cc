/*
 * Checks the lookup of a setting by name, and that a HostEnvironment keeps the values the process
 * had when it was built.
 */
#include "platform/host_environment.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/fake_environment.h"

namespace tk::platform {
namespace {

TEST(HostSettingTest, TheFirstEntryOfExactlyThatNameGivesTheValue) {
  // The first two entries must be passed over: one only begins with the name, the other differs in
  // case. The value starts after the first "=", so C=/a=b stays whole.
  tk::testing::FakeEnvironment environment({"TALLYKEEPER_DRIVESX=/wrong", "tallykeeper_drives=/lower",
                                            "TALLYKEEPER_DRIVES=C=/a=b", "TALLYKEEPER_DRIVES=C=/later",
                                            "EMPTY=", "NOEQUALS"});
  EXPECT_EQ(HostSetting(environment, "TALLYKEEPER_DRIVES"), "C=/a=b");
  EXPECT_EQ(HostSetting(environment, "EMPTY"), "");
  EXPECT_EQ(HostSetting(environment, "NOEQUALS"), std::nullopt);
  EXPECT_EQ(HostSetting(environment, "TALLYKEEPER_SCREEN"), std::nullopt);
}

TEST(HostEnvironmentTest, TakesTheProcessEnvironmentOnce) {
  ::setenv("TK_PLATFORM_TEST_VALUE", "before", 1);
  HostEnvironment environment;
  ::setenv("TK_PLATFORM_TEST_VALUE", "after", 1);
  EXPECT_EQ(HostSetting(environment, "TK_PLATFORM_TEST_VALUE"), "before");
  ::unsetenv("TK_PLATFORM_TEST_VALUE");
}

}  // namespace
}  // namespace tk::platform
