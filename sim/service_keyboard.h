// The simulated board's service keyboard: an input event device under the board root, fed with key strokes typed on the console.
#pragma once

#include <mutex>
#include <string>

// The Linux key code of a key's name: F1..F12, SYSRQ (or PRINT, the key's other label) and the
// letters A..Z, in either case; -1 for any other name.
int ServiceKeyCode(const std::string& name);

// A USB keyboard plugged into the board: a FIFO at the keyboard's place under the board root
// (/dev/input/by-id/usb-vexmor-sim_Service_Keyboard-event-kbd) into which it writes the
// platform's struct input_event records, as the kernel's event device delivers them; being no
// device, it is read without being taken over. It holds the FIFO open from Start to Stop, so
// that its reader sees one device for the whole time; strokes typed while nobody reads wait in
// the FIFO for the next reader. All methods may be called from any thread.
class ServiceKeyboardSim {
 public:
  ServiceKeyboardSim() = default;
  ~ServiceKeyboardSim();  // Stop()
  ServiceKeyboardSim(const ServiceKeyboardSim&) = delete;
  ServiceKeyboardSim& operator=(const ServiceKeyboardSim&) = delete;

  // Plugs the keyboard in: makes the FIFO (and its directories) when missing and opens it.
  // False, with errno telling why, when that fails. Call after SetBoardRoot.
  bool Start();
  // Unplugs it: its reader sees the end of the device.
  void Stop();
  std::string DevicePath() const;

  // One key stroke as a keyboard reports it: the press and a sync report, 80 ms of board time
  // later the release and a sync report, each stamped with the time it is written. False when
  // the keyboard is not plugged in or the FIFO is full (nobody has read it for a long time).
  bool Tap(int code);

  // The console command "kbd KEY": one stroke of the named key. Returns the line to show
  // ("kbd F12\n", or "error: ..." when the key or the device fails).
  std::string Command(const std::string& line);

 private:
  bool Write(const void* events, size_t size);

  mutable std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
};

// The console's help line of the keyboard.
constexpr const char* kServiceKeyboardHelp =
    "kbd KEY                         a stroke of a service keyboard key: F1..F12, SYSRQ (PRINT), A..Z\n";
