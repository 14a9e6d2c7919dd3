// The simulated FT-817: a transceiver that answers the FT-817 CAT protocol (5-byte commands, BCD frequency) on a pseudo-terminal, with faults on demand.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "sim/pty_line.h"

// FT-817 operating mode codes as the frequency-and-mode reply carries them.
enum Ft817Mode : uint8_t {
  kFt817Lsb = 0x00, kFt817Usb = 0x01, kFt817Cw = 0x02, kFt817Cwr = 0x03, kFt817Am = 0x04,
  kFt817Wfm = 0x06, kFt817Fm = 0x08, kFt817Dig = 0x0A, kFt817Pkt = 0x0C,
};

// The reply to "read frequency and mode": four bytes of packed BCD, the frequency in units of
// 10 Hz, most significant digit first, then the mode code.
std::string Ft817FrequencyReply(long long hz, uint8_t mode);

// The transceiver on the device end of a pseudo-terminal (pty_line.h). It takes 5-byte
// commands (four parameter bytes, the opcode) and answers as the radio does: frequency and mode
// (0x03), receive and transmit status (0xE7, 0xF7), EEPROM reads (0xBB, two bytes of a blank
// memory), and acknowledges every setting command (frequency 0x01, mode 0x07, lock, PTT, VFO,
// clarifier, split, power) with one byte 0x00. The record holds each command as "03 00000000" (opcode, parameters in hex).
// All methods may be called from any thread.
class Ft817Sim : public PtyLine {
 public:
  Ft817Sim();
  ~Ft817Sim() override;  // Stop()

  void SetFrequency(long long hz);  // 0 .. 999,999,990 Hz, kept in 10 Hz steps
  void SetMode(uint8_t mode);
  long long Frequency();
  uint8_t Mode();
  bool Transmitting();

  // Faults, for the next replies:
  void SetSilent(bool on);            // no reply at all
  void InjectGarbage(int replies);    // frequency bytes that are not BCD
  // One byte that belongs to no reply, sent just before the byte at `position` (0..5) of the
  // next frequency reply: the reply is shifted by one byte from there on.
  void InjectStrayByte(int position = 2, uint8_t value = 0x05);
  void SetByteDelayMs(int ms);        // slow answers: each reply byte this long after the last
  size_t FrequencyRequests();         // frequency-and-mode requests answered since Start

  // One console line: "ft817 freq 14074000", "ft817 mode usb" (lsb usb cw cwr am wfm fm dig
  // pkt), "ft817 silent on|off", "ft817 garbage N", "ft817 stray [POS]", "ft817 slow MS".
  // "" when done, or a line that starts with "error: ".
  std::string Command(const std::string& line);

 private:
  void Serve(int fd) override;
  std::string Answer(const uint8_t* command);  // with mutex_ held

  std::mutex mutex_;
  long long freqHz_ = 7074000;
  uint8_t mode_ = kFt817Usb;
  bool ptt_ = false;
  bool locked_ = false;
  bool silent_ = false;
  int garbage_ = 0;
  int strayAt_ = -1;
  uint8_t strayValue_ = 0x05;
  int byteDelayMs_ = 0;
  size_t frequencyRequests_ = 0;
};

// The console lines Ft817Sim::Command takes, for the sim's help.
const char* Ft817ConsoleHelp();
