#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"

namespace tk::testing {

/// A launcher that starts nothing: it records every request in `requests`,
/// runs `while_running` (if set) in the child's place, so a test can look at
/// the disk while "the child runs", and answers with `outcome`.
/// `FindExecutable` knows the host paths added with `AddExecutable`.
class FakeChildLauncher : public platform::ChildLauncher {
 public:
  std::vector<platform::ChildRequest> requests;
  platform::ChildOutcome outcome;
  std::function<void(const platform::ChildRequest&)> while_running;

  /// Makes `host_path` ("/usr/bin/zip") an executable the host may run.
  void AddExecutable(std::string host_path) { executables_.insert(std::move(host_path)); }

  platform::ChildOutcome Run(const platform::ChildRequest& request) override {
    requests.push_back(request);
    if (while_running) while_running(request);
    return outcome;
  }

  std::optional<std::string> FindExecutable(std::string_view host_directory,
                                            std::string_view name) override {
    std::string path(host_directory);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    looked_up_.push_back(path);
    if (executables_.contains(path)) return path;
    return std::nullopt;
  }

  /// Makes `host_path` the installed helper of its file name.
  void AddInstalledHelper(std::string host_path) { helpers_.insert(std::move(host_path)); }

  std::optional<std::string> FindInstalledHelper(std::string_view name) override {
    helpers_looked_up_.emplace_back(name);
    for (const std::string& helper : helpers_) {
      if (helper.size() > name.size() && helper.ends_with(name) &&
          helper[helper.size() - name.size() - 1] == '/')
        return helper;
    }
    return std::nullopt;
  }

  /// Every name `FindInstalledHelper` was asked about, in order.
  const std::vector<std::string>& helpers_looked_up() const { return helpers_looked_up_; }

  /// Every host path `FindExecutable` was asked about, in order.
  const std::vector<std::string>& looked_up() const { return looked_up_; }

 private:
  std::set<std::string> executables_;
  std::vector<std::string> looked_up_;
  std::set<std::string> helpers_;
  std::vector<std::string> helpers_looked_up_;
};

}  // namespace tk::testing
