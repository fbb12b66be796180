#pragma once

#include <string>
#include <vector>

namespace tk::platform {

/// The process environment, entries as stored ("NAME=value"), in order.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual const std::vector<std::string>& Entries() const = 0;
};

}  // namespace tk::platform
