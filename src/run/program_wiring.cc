#include "run/program_wiring.h"

namespace tk {

namespace {

// Stands in until the message layer is joined to the run: the rules still
// change levels, count and log, but leave no message.
class NoNotices : public NoticeSender {
 public:
  void SendUserNotice(const UserRecord&, const PassContext&) override {}
  void SendNewUserNetmail(const UserRecord&, const PassContext&) override {}
};

}  // namespace

RunWiring ProgramWiring() {
  RunWiring wiring;
  wiring.make_notice_sender = [](RunParts&) -> std::unique_ptr<NoticeSender> {
    return std::make_unique<NoNotices>();
  };
  wiring.back_up_user_base = [](RunParts&) {};
  return wiring;
}

}  // namespace tk
