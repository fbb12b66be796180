#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"

namespace tk::testing {

/// An environment of the entries a test lists, in order.
class FakeEnvironment : public platform::Environment {
 public:
  FakeEnvironment() = default;
  explicit FakeEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {}
  const std::vector<std::string>& Entries() const override { return entries_; }
  void Add(std::string entry) { entries_.push_back(std::move(entry)); }

 private:
  std::vector<std::string> entries_;
};

}  // namespace tk::testing
