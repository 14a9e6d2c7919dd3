// Removal of the update markers /opt/good and /opt/set/good, which confirms a successful start to the update procedure.
#include "record/update_markers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/log.h"
#include "platform/settings_file.h"

namespace {

// A board command that ran reports its status; one that could not start reports errno.
int Code(int status) { return status == -1 ? errno : status; }

void LogBoth(const char* fmt, int code) {
  LogError(fmt, code);
  char line[128];
  snprintf(line, sizeof line, fmt, code);
  LogProgress("%s\n", line);
}

}  // namespace

int DeleteLastGoodLink() {
  int status = 0;
  struct stat st;
  if (lstat(BoardPath("/opt/good").c_str(), &st) == 0) {
    LogProgress("**** DELETE /OPT/GOOD EXIST !!\n");
    status = RunBoardCommand(BoardCommand::RemountRootRw);
    if (status != 0) {
      LogBoth("can't mount rw / error %d", Code(status));
      return status;
    }
    status = RunBoardCommand(BoardCommand::DeleteGoodMarker);
    if (status != 0) {
      LogBoth("can't delete /opt/good error %d", Code(status));
      return status;
    }
    BoardSleepMs(10);
    status = RunBoardCommand(BoardCommand::RemountRootRo);
    if (status != 0) LogError("can't mount ro / error %d", Code(status));
  }
  // The settings partition is remounted by the settings writer, so that no settings write of
  // another thread finds it turned read-only under its feet.
  bool writable = WithSettingsWritable(
      RwFailure::LogAndStderr,
      [] {
        int removed = RunBoardCommand(BoardCommand::DeleteSetGoodMarker);
        if (removed != 0) LogBoth("can't delete /opt/set/good error %d", Code(removed));
      },
      &status);
  if (!writable) return status;
  LogProgress("END AGG FW %i..\n", status);
  return status;
}

void* AggFWThread(void* arg) {
  auto* works = static_cast<Works*>(arg);
  // One deadline for the whole wait, looked at every 100 ms so that a shutdown is not held up.
  const int64_t deadline = BoardNowUs() + kMarkerDelaySeconds * 1000000LL;
  for (int64_t now = BoardNowUs(); now < deadline; now = BoardNowUs()) {
    if (works->running.load() == 0) return nullptr;
    BoardSleepUntilUs(std::min(deadline, now + 100000));
  }
  DeleteLastGoodLink();
  return nullptr;
}
