// The one table of board commands (remounts, marker removal, reboot, network restart, probes) and its runner.
#include "platform/board_commands.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/board_root.h"

namespace {

constexpr int kCount = static_cast<int>(BoardCommand::Count);

// The amplifier board's own command texts.
const char* const kBoard[kCount] = {
    "mount -o remount defaults,rw /opt/set",
    "mount -v -n -o remount -r /opt/set",
    "/bin/mount -o remount defaults,rw /",
    "/bin/mount -o remount defaults,ro /",
    "rm -f /opt/good >/dev/null 2>&1",
    "rm -f /opt/set/good >/dev/null 2>&1",
    "/bin/echo -e -n '\033[?25l' >/dev/tty0",
    "/sbin/reboot",
    // Down whatever is up, even where the new settings no longer match it; then up every
    // interface marked auto, and those marked allow-hotplug, which "ifup -a" alone leaves down.
    "sudo ifdown --force --exclude=lo -a; sudo ifup --exclude=lo -a && sudo ifup --exclude=lo -a --allow=hotplug",
    "/usr/bin/fbgrab /tmp/screen.png >/dev/null 2>&1 </dev/null",
    "stty -echo",
    "/bin/stty sane",
    "/usr/bin/tput clear",
    "/opt/sshshell",
    "my_zuna",
    "my_temp",
    "/opt/Vexmor/getpack.sh",
    "/opt/Vexmor/getpack2.sh",
    "lsusb|grep 0d8c:01af |wc -l",
    "lsusb | grep 0d8c",
    "/usr/bin/myamixer",
};

// Stand-ins under a board root other than "/", and until UseBoardCommands has chosen. The root
// reaches them through the environment (VEXMOR_ROOT, required to be set), never by pasting text
// into the command. A remount fails when the directory it would remount is missing, as mount does
// for a missing mount point. The terminal commands leave the terminal of the PC alone.
const char* const kStandIn[kCount] = {
    "test -d \"${VEXMOR_ROOT:?}/opt/set\"",
    "test -d \"${VEXMOR_ROOT:?}/opt/set\"",
    "test -d \"${VEXMOR_ROOT:?}/\"",
    "test -d \"${VEXMOR_ROOT:?}/\"",
    "rm -f \"${VEXMOR_ROOT:?}/opt/good\" >/dev/null 2>&1",
    "rm -f \"${VEXMOR_ROOT:?}/opt/set/good\" >/dev/null 2>&1",
    "true",
    "echo 'board: reboot requested' >&2",
    "echo 'board: network restart requested' >&2",
    "false",
    "true",
    "true",
    "true",
    "echo 'board: remote service shell requested' >&2",
    // The probes and update scripts of the simulated board (sim/board/), installed in the root
    // by the simulated board; a root without them answers with nothing.
    "f=\"${VEXMOR_ROOT:?}/usr/local/bin/my_zuna\"; [ ! -e \"$f\" ] || exec \"$f\"",
    "f=\"${VEXMOR_ROOT:?}/usr/local/bin/my_temp\"; [ ! -e \"$f\" ] || exec \"$f\"",
    "f=\"${VEXMOR_ROOT:?}/opt/Vexmor/getpack.sh\"; [ ! -e \"$f\" ] || exec \"$f\"",
    "f=\"${VEXMOR_ROOT:?}/opt/Vexmor/getpack2.sh\"; [ ! -e \"$f\" ] || exec \"$f\"",
    // The simulated board writes its USB devices in lsusb's format into sim/lsusb.txt.
    "cat \"${VEXMOR_ROOT:?}/sim/lsusb.txt\" 2>/dev/null|grep 0d8c:01af |wc -l",
    "cat \"${VEXMOR_ROOT:?}/sim/lsusb.txt\" 2>/dev/null | grep 0d8c",
    "true",
};

std::atomic<const char*> g_table[kCount];

int ExitStatus(int waitStatus) {
  if (waitStatus == -1) return -1;
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  return 128 + (WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0);
}

const char* Text(BoardCommand command) {
  int i = static_cast<int>(command);
  const char* text = g_table[i].load();
  return text != nullptr ? text : kStandIn[i];
}

}  // namespace

void UseBoardCommands() {
  bool host = BoardRootIsHost();
  if (!host) setenv("VEXMOR_ROOT", BoardRoot(), 1);
  for (int i = 0; i < kCount; ++i) g_table[i].store(host ? kBoard[i] : kStandIn[i]);
}

const char* BoardCommandText(BoardCommand command) { return Text(command); }

void SetBoardCommandText(BoardCommand command, const char* text) {
  g_table[static_cast<int>(command)].store(text);
}

// The shell is started with posix_spawn rather than system(): system() ignores SIGINT and SIGQUIT
// in the whole process while the command runs, and a stop request by SIGINT arriving then would
// be lost. The command gets the default action of those signals, as from a shell.
int RunBoardCommand(BoardCommand command) {
  const char* text = Text(command);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(text), nullptr};
  pid_t pid = -1;
  int err = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    errno = err;
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return ExitStatus(status);
}

int ReadBoardCommandOutput(BoardCommand command, char* out, size_t size) {
  if (size > 0) out[0] = '\0';
  FILE* pipe = popen(Text(command), "r");
  if (pipe == nullptr) return -1;
  size_t used = 0;
  while (size > 0 && used < size - 1) {
    size_t got = fread(out + used, 1, size - 1 - used, pipe);
    if (got == 0) break;
    used += got;
  }
  if (size > 0) out[used] = '\0';
  // Drain what did not fit so the command is not killed by a broken pipe.
  char sink[256];
  while (fread(sink, 1, sizeof sink, pipe) > 0) {
  }
  return ExitStatus(pclose(pipe));
}
