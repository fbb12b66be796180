#pragma once

#include <string>

#include "config/bbs_config.h"
#include "log/clock_snapshot.h"
#include "users/pass_context.h"
#include "users/user_record.h"

namespace tk {

/// What the macros of a template line are filled from.
struct MacroContext {
  const UserRecord& user;
  const PassContext& pass;
  const BbsConfig& bbs;
  const ClockSnapshot& snapshot;
};

/// Replaces the macros ("%SYSTEMNAME" ... "%AGE") of one template line in
/// place, each at most once, at its first occurrence in any letter case;
/// the line stays at most 255 characters. "%AGE" only while
/// `context.pass.BirthdayNotice` is set.
void ExpandMacros(std::string& line, const MacroContext& context);

}  // namespace tk
