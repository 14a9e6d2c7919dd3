// Cuts a byte stream into lines for a callback: a board command's output, the simulated board's
// console.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class LineSplitter {
 public:
  // Lines go to onLine without their '\n', cut to lineSize - 1 bytes. onLine is kept by
  // reference: it must outlive the splitter.
  LineSplitter(size_t lineSize, const std::function<void(const char*)>& onLine)
      : limit_(lineSize > 0 ? lineSize - 1 : 0), onLine_(onLine) {}
  void Feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == '\n') {
        Deliver();
      } else {
        pending_ = true;
        if (line_.size() < limit_) line_.push_back(data[i]);
      }
    }
  }
  // The end of the stream: a last line without its '\n' is delivered too.
  void Finish() {
    if (pending_) Deliver();
  }

 private:
  void Deliver() {
    if (onLine_) onLine_(line_.c_str());
    line_.clear();
    pending_ = false;
  }
  size_t limit_;
  const std::function<void(const char*)>& onLine_;
  std::string line_;
  bool pending_ = false;
};
