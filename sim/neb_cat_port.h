// The simulated NEB transceiver's CAT port: the second line of the same transceiver model, a USB serial device that answers CAT texts and keys the carrier for remote CW.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pty_line.h"

class NebTransceiverSim;

// One change of the key as the CAT port saw it, on the wall clock (the clock with which the
// controller stamps a remote client's keying events), µs.
struct CatKeyEdge {
  int64_t wallUs;
  bool down;
  char source;  // 'C' "CI2;"/"CI0;", 'D' the DTR line, 'X' "TX..;"/"RX;"
};

// The CAT port on the device end of a pseudo-terminal (pty_line.h), answering for the
// transceiver it belongs to, whose state it reads and changes (the EXT IO frames show the same
// frequency, mode and transmit state). Texts end in ';':
//   "DT;" → "DT001;" (who it is); "FA;" / "FB;" → "FA%011lld;" / "FB%011lld;" (VFO frequency);
//   "FAnnnnnnnnnnn;" / "FBnnnnnnnnnnn;" set it; "MD;" → "MD%d;" (the active VFO's mode, as the
//   EXT IO frames code it), "MDn;" sets it; "TQ;" → "TQ0;" / "TQ1;" (transmitting);
//   "TX;" / "TXn;" key, "RX;" unkey; "CI2;" key down, "CI0;" key up (remote CW); "AI;" → "AI0;";
//   "PS;" → "PS1;"; "ID;" → "ID019;"; anything else → "?;".
// The DTR line keys too: raised is key down (through the board layer's modem-line listener,
// as a pseudo-terminal has no modem lines of its own). The record holds every text received.
// The simulated board's modem-line listener (Board::modemLines): hands a change of a port's
// lines to the CAT port model on that port's far end; false when none is there.
bool SimModemLines(const char* devicePath, int lines, bool on);

class NebCatPortSim : public PtyLine {
 public:
  explicit NebCatPortSim(NebTransceiverSim* radio);
  ~NebCatPortSim() override;  // Stop()

  // Keying as the port saw it (at most kEdgesKept, oldest first), and the DTR line.
  std::vector<CatKeyEdge> KeyEdges();
  void ClearKeyEdges();
  bool Dtr();
  // On: the port answers nothing (a transceiver busy or hung).
  void SetSilent(bool on);

  // One console line: "catport keys" (the key edges as "key down|up C|D|X <wall µs>", then
  // cleared, and "keys end"), "catport received" (the texts as "cat< FA;", then "received end"),
  // "catport silent on|off". "" when done, "error: ..." otherwise.
  std::string Command(const std::string& line);

  // Called by the modem-line listener for the pseudo-terminal of this port.
  void OnModemLines(int lines, bool on);

  static constexpr size_t kEdgesKept = 100000;

 private:
  void Serve(int fd) override;
  std::string Answer(const std::string& text);  // one text with its ';'
  void NoteKey(bool down, char source);

  NebTransceiverSim* const radio_;
  std::mutex mutex_;
  std::deque<CatKeyEdge> edges_;
  bool dtr_ = false;
  bool silent_ = false;
};

// The console lines NebCatPortSim::Command takes, for the sim's help.
const char* NebCatPortConsoleHelp();
