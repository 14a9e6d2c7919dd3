// The simulated board's view of its panel: what the LCD shows, saved as a PNG picture on demand and periodically.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct Works;

// Saves what the panel shows now (the screen frame, taken under the drawing lock) as a PNG in
// path. Returns the console's answer: "shot PATH" or "error: ..." (no screen yet, or the file
// cannot be written), one line ending in '\n'.
std::string SavePanelShot(Works* works, const std::string& path);

// Saves the panel into one file every few seconds of board time, from Start until Stop.
class PeriodicPanelShot {
 public:
  PeriodicPanelShot(Works* works, double seconds, std::string path);
  ~PeriodicPanelShot();  // Stop()
  PeriodicPanelShot(const PeriodicPanelShot&) = delete;
  PeriodicPanelShot& operator=(const PeriodicPanelShot&) = delete;
  void Start();
  void Stop();

 private:
  void Run();

  Works* const works_;
  const double seconds_;
  const std::string path_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// The directory of the running program's executable ("" when it cannot be read).
std::string ExecutableDirectory();
