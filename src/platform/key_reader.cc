#include "platform/key_reader.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process_exit.h"

namespace tk::platform {
namespace {

// How often the wait looks at the stop request. poll is never restarted
// after a signal, so a Ctrl-C during the wait is seen at once; the timeout
// covers a signal that came just before the wait began or went to another
// thread.
constexpr int kStopCheckMilliseconds = 200;

void WaitAndReadByte(int input_fd) {
  struct pollfd watch {};
  watch.fd = input_fd;
  watch.events = POLLIN;
  for (;;) {
    if (StopRequested()) return;
    int ready = ::poll(&watch, 1, kStopCheckMilliseconds);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) return;
    break;
  }
  unsigned char key = 0;
  while (::read(input_fd, &key, 1) < 0 && errno == EINTR) {
    if (StopRequested()) return;
  }
}

}  // namespace

void ReadOneKey(int input_fd) {
  struct termios saved {};
  bool terminal = ::isatty(input_fd) && ::tcgetattr(input_fd, &saved) == 0;
  if (terminal) {
    struct termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(input_fd, TCSANOW, &raw);
  }
  WaitAndReadByte(input_fd);
  if (terminal) ::tcsetattr(input_fd, TCSANOW, &saved);
}

}  // namespace tk::platform
