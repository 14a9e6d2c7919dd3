// Removal of the update markers /opt/good and /opt/set/good, which confirms a successful start to the update procedure.
#include "core/update_markers.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <thread>

#include "core/works.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/log.h"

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
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = RunBoardCommand(BoardCommand::RemountRootRo);
    if (status != 0) LogError("can't mount ro / error %d", Code(status));
  }
  status = RunBoardCommand(BoardCommand::RemountSettingsRw);
  if (status != 0) {
    LogBoth("can't mount rw /opt/set/ error %d", Code(status));
    return status;
  }
  status = RunBoardCommand(BoardCommand::DeleteSetGoodMarker);
  if (status != 0) LogBoth("can't delete /opt/set/good error %d", Code(status));
  status = RunBoardCommand(BoardCommand::RemountSettingsRo);
  if (status != 0) LogError("can't mount ro /opt/set/ error %d", Code(status));
  LogProgress("END AGG FW %i..\n", status);
  return status;
}

void* AggFWThread(void* arg) {
  auto* works = static_cast<Works*>(arg);
  for (int i = 0; i < kMarkerDelaySeconds; ++i) {
    // Checked every 100 ms so that a shutdown is not held up by the wait.
    for (int tick = 0; tick < 10; ++tick) {
      if (works->running.load() == 0) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  DeleteLastGoodLink();
  return nullptr;
}
