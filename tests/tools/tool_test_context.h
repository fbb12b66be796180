#pragma once

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "tools/tlkutil/tool_context.h"

namespace tk::testing {

/// A tlkutil command's world for unit tests: the fake disk and clock, and
/// the report and complaint streams captured.
struct ToolHarness {
  FakeFileSystem fs;
  FakeClock clock;
  std::ostringstream out;
  std::ostringstream err;
  tlkutil::ToolContext context{fs, clock, out, err};

  /// Empties both streams.
  void ClearOutput() {
    out.str({});
    err.str({});
  }
};

/// The bytes of a string as the fake disk's files hold them.
inline std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tk::testing
