// Shared fixtures of the tests: a temporary board root and a works record with its settings record.
#include "test_support.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "amplifier/command_queue.h"
#include "amplifier/crc8.h"
#include "amplifier/linear.h"
#include "platform/board_clock.h"
#include "record/setup.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/serial_port.h"
#include "tuner/link_attach.h"
#include "tuner/tune_value.h"

// mkdtemp replaces the X's in the pattern in place, so path_ is taken only after the call. The
// board root set here belongs to the whole process, not to this object, so a test keeps one
// TempBoardRoot alive at a time.
TempBoardRoot::TempBoardRoot(bool withSettingsDir) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] ? tmp : "/tmp") + "/vexmor-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
  if (withSettingsDir) {
    mkdir((path_ + "/opt").c_str(), 0755);
    mkdir((path_ + "/opt/set").c_str(), 0755);
  }
  SetBoardRoot(path_.c_str());
  UseBoardCommands();
}

TempBoardRoot::~TempBoardRoot() {
  // The root is moved to a path that does not exist before the directory goes, so later board
  // paths do not resolve into the deleted tree.
  SetBoardRoot("/nonexistent-board-root");
  UseBoardCommands();
  int status = 0;
  RunCommand("rm -rf '" + path_ + "'", &status);
}

// Creates the file but no directories: the parent must exist already, as /opt/set does when the
// root was made with withSettingsDir.
void TempBoardRoot::WriteFile(const char* absolute, const std::string& text) const {
  std::ofstream out(Real(absolute), std::ios::binary);
  out << text;
}

std::string TempBoardRoot::ReadFile(const char* absolute) const { return Slurp(Real(absolute)); }

bool TempBoardRoot::Exists(const char* absolute) const { return access(Real(absolute).c_str(), F_OK) == 0; }

// The record holds a plain pointer to the settings record, which this fixture owns; it is set
// before initSetup runs on the record.
TestWorks::TestWorks() : works(std::make_unique<Works>()), setup(std::make_unique<SetupText>()) {
  works->setup = setup.get();
  initSetup(works.get());
  AttachTunerToLink();  // as the controller's start-up does
}

SimAmpLine::SimAmpLine(const TempBoardRoot& root, int modelWatts) : micro(modelWatts) {
  mkdir(root.Real("/dev").c_str(), 0755);
  if (!micro.Start() || !micro.LinkInto(root.Real("/dev/ttyAMA0")))
    ADD_FAILURE() << "the simulated amplifier is not on " << root.Real("/dev/ttyAMA0");
}

SimAmpLine::~SimAmpLine() {
  // The link thread is joined first, so it is no longer running when its simulated amplifier
  // stops.
  StopLink();
  micro.Stop();
}

void SimAmpLine::StartLink(Works* works) {
  // A second call while the thread is still joinable changes nothing, and the first record stays
  // the one in use.
  if (link_.joinable()) return;
  works_ = works;
  link_ = std::thread([works] { Linear(works); });
}

// Clears running in the record given to StartLink, then waits for Linear to return, so that record
// must outlive the call. Once joined the thread is no longer joinable, so the destructor's repeat
// call returns at once.
void SimAmpLine::StopLink() {
  if (!link_.joinable()) return;
  works_->running = 0;
  link_.join();
}

std::string FrameCrc(const std::string& text, bool upperCase) {
  char hex[3];
  Crc8Hex(Sys_Crc8Calculation(text.data(), static_cast<int>(text.size())), upperCase, hex);
  return hex;
}

RawLine::RawLine(const std::string& device) {
  fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return;
  const SerialSettings raw{B115200, false, true, 1, 0, false};
  if (ConfigureSerialPort(fd_, raw) != 0) ADD_FAILURE() << "cannot set " << device << " raw";
}

RawLine::~RawLine() {
  if (fd_ >= 0) close(fd_);
}

void RawLine::SendBytes(const std::string& bytes) {
  ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void RawLine::Send(const std::string& text) { SendBytes(FrameCrc(text, false) + text); }

std::string RawLine::ReadFrame(int timeoutMs) {
  std::string frame;
  // The deadline is fixed once, so arriving bytes do not extend it. A frame still without its ';'
  // by then is dropped and "" returned.
  int64_t end = BoardNowMs() + timeoutMs;
  while (frame.empty() || frame.back() != ';') {
    int64_t left = end - BoardNowMs();
    if (left <= 0 || BoardPollFd(fd_, POLLIN, left) <= 0) return "";
    char c;
    // Reading a single byte at a time leaves whatever follows the ';' in the port for the next
    // call.
    if (read(fd_, &c, 1) == 1) frame += c;
  }
  return frame;
}

std::string RawLine::ReadReply(int timeoutMs) {
  std::string frame = ReadFrame(timeoutMs);
  if (frame.empty()) return "no reply";
  // The check code covers everything after the first two characters, ';' included, and replies
  // carry it in upper case while Send writes lower case. The size test comes first because
  // substr(2) throws on a lone ";".
  if (frame.size() < 3 || frame.substr(0, 2) != FrameCrc(frame.substr(2), true)) return "bad frame: " + frame;
  return frame.substr(2);
}

std::string RawLine::Ask(const std::string& text) {
  Send(text);
  return ReadReply();
}

// A file that cannot be opened reads as an empty string, which lets WaitForText poll for a file
// not yet created.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& errPath, int* stdinWrite) {
  int input[2] = {-1, -1};
  // Close-on-exec keeps the child from holding the pipe's write end, so closing the parent's end
  // gives it end of file. The dup2 copy on descriptor 0 does not inherit the flag and survives
  // execv.
  if (stdinWrite != nullptr && pipe2(input, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    FILE* err = fopen(errPath.c_str(), "w");
    dup2(fileno(err), 2);
    dup2(fileno(err), 1);
    if (input[0] >= 0) dup2(input[0], 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  if (input[0] >= 0) {
    close(input[0]);
    *stdinWrite = input[1];
  }
  return pid;
}

SimProgram::SimProgram(const std::vector<std::string>& options,
                       const std::vector<std::pair<const char*, std::string>>& files)
    : root_(!files.empty()), err_(root_.path() + ".err") {
  for (const auto& [path, text] : files) root_.WriteFile(path, text);
  // The status line once a board second, as the tests that follow the board read it.
  std::vector<std::string> argv = {VEXMOR_SIM_BIN, "--root", root_.path(), "--clock-scale", "0.05",
                                   "--status-every", "1"};
  argv.insert(argv.end(), options.begin(), options.end());
  pid_ = Spawn(argv, err_, &input_);
}

SimProgram::~SimProgram() {
  if (input_ >= 0) close(input_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int ws;
    // Waiting reaps the child and ensures it has ended before its log and root directory are
    // removed.
    waitpid(pid_, &ws, 0);
  }
  unlink(err_.c_str());
}

void SimProgram::Type(const std::string& line) {
  std::string text = line + "\n";
  ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Counts real seconds on the steady clock, whatever the board clock's scale.
bool WaitForText(const std::string& path, const char* text, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Slurp(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool UnderEmulation() {
  const char* emulated = getenv("VEXMOR_EMULATED");
  return emulated != nullptr && emulated[0] != '\0';
}

int ConnectLoopback(int port, const char* from) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (from != nullptr) {
    // The port stays zero, so the kernel picks a free source port and only the address is fixed.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Captures standard output only, reading to its end before pclose. The status is the exit code, or
// -1 when the shell could not be started or a signal ended it.
std::string RunCommand(const std::string& command, int* status) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int ws = pclose(pipe);
  *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return out;
}

// A final newline adds no empty line: "a\nb\n" gives two entries, "a\n\nb" three and empty text
// none.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  return lines;
}

// Empties the queue as it reads; 0 counts as a code, and only a negative value ends the loop.
std::vector<int> DrainQueue(Works* works) {
  std::vector<int> codes;
  for (int code; (code = TakeQueuedCmd(works)) >= 0;) codes.push_back(code);
  return codes;
}

// GoogleTest accepts only letters, digits and underscores in parameter names: "UI, new" becomes
// "UI__new". Descriptions differing only in punctuation give the same name, and names within a
// suite must be unique.
std::string TestCaseName(const char* description) {
  std::string name;
  for (const char* p = description; *p != '\0'; ++p) name += (isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
  return name;
}

uint32_t ControllerTuneWord(int mode, int l, int c) {
  TestWorks w;
  SetMode(w.get(), mode);
  SetI(w.get(), l);
  SetC(w.get(), c);
  return w->TuneVal.load();
}
