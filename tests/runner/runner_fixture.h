#pragma once

#include <string>

#include "runner/runner_services.h"
#include "support/fake_child_launcher.h"
#include "support/fake_environment.h"
#include "support/fake_file_system.h"

namespace tk::testing {

/// A fake disk, environment and launcher wired together for runner tests.
struct RunnerFixture {
  FakeFileSystem fs;
  FakeEnvironment environment;
  FakeChildLauncher launcher;
  RunnerServices services{fs, environment, launcher};
};

}  // namespace tk::testing
