// The USB stream's spectrum end to end on vexmor-sim: a client of the remote server receives the "SP" frames of the simulated transceiver's I/Q stream with a test tone at its place and level; an unplugged transceiver ends the reader with error 5, and once it is plugged back in the error reset brings the spectrum back.
#include <gtest/gtest.h>

#include <algorithm>
#include "std_regex.h"
#include <string>
#include <vector>

#include "remote_client.h"
#include "setup_start_file.h"
#include "test_support.h"

namespace {

// The start settings in remote operation, the sound devices ALSA's null ones.
std::string RemoteSettings() {
  std::string text = kStartSetupFile;
  for (auto [from, to] : {std::pair<const char*, const char*>{"LocalRemote: 0\n", "LocalRemote: 1\n"},
                          {"AudioIn: hw:1\n", "AudioIn: null\n"}, {"AudioOut: hw:1\n", "AudioOut: null\n"},
                          {"Passphrase: \n", "Passphrase: Ausbtest\n"}}) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, std::string(from).size(), to);
  }
  return text;
}

// The next whole spectrum from the client's "SP" frames: total length and bytes.
bool ReadSpectrum(RawClient* c, std::vector<uint8_t>* out, int* total) {
  out->clear();
  ServerFrame f;
  for (int frames = 0; frames < 40; ++frames) {
    if (!c->ReadFrameOfType("SP", &f, 20000)) return false;
    if (f.payload.size() != 2 + 8 + 512) return false;
    auto u = [&](size_t i) { return static_cast<uint8_t>(f.payload[i]); };
    int length = (u(2) << 24) | (u(3) << 16) | (u(4) << 8) | u(5);
    int offset = (u(6) << 24) | (u(7) << 16) | (u(8) << 8) | u(9);
    if (offset == 0) out->clear();
    if (offset != static_cast<int>(out->size())) continue;  // joined in the middle of a spectrum
    for (int i = 0; i < 512 && offset + i < length; ++i) out->push_back(u(10 + static_cast<size_t>(i)));
    if (static_cast<int>(out->size()) == length) {
      *total = length;
      return true;
    }
  }
  return false;
}

// Reads spectra until one shows the test tone alone at its place: 854 points, the tone 20 points
// above the centre, nothing at the centre.
bool SeesTheTone(RawClient* c, std::vector<uint8_t>* spectrum) {
  int total = 0;
  for (int i = 0; i < 20; ++i) {
    if (i % 5 == 0) c->SendBinary("HB00000000");
    if (!ReadSpectrum(c, spectrum, &total)) return false;
    if (total == 854 && (*spectrum)[427 + 20] >= 192 - 61 && (*spectrum)[427] == 0) return true;
  }
  return false;
}

}  // namespace

TEST(UsbSpectrumOnSimulatedBoard, AClientSeesTheTestToneAndAfterAReplugTheErrorResetBringsItBack) {
  SimProgram sim({"--clock-scale", "0.2", "--remote", "0"}, {{"/opt/set/setup.txt", RemoteSettings()}});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.Shows("Listening on port ", 60)) << sim.Log();
  ASSERT_TRUE(sim.Shows("SYN transfer starting", 60)) << sim.Log();
  std::smatch m;
  std::string log = sim.Log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("Listening on port (\\d+)")));
  int port = std::stoi(m[1]);
  sim.Type("usb band off");
  sim.Type("usb noise off");
  sim.Type("usb tone 3750 -60.2");  // 20 points of 187.5 Hz above the centre

  RawClient c;
  ASSERT_TRUE(c.Connect(port));
  ASSERT_NE(c.Handshake(LegacyRequest("dGhlIHNhbXBsZSBub25jZQ==", port), 20000).find("101"), std::string::npos);
  ASSERT_TRUE(c.SendText("Ausbtest"));
  ASSERT_TRUE(c.SendBinary("STZUNAFT01"));  // the stream's spectrum on, 854 points
  std::vector<uint8_t> spectrum;
  ASSERT_TRUE(SeesTheTone(&c, &spectrum)) << sim.Log();
  EXPECT_NEAR(spectrum[427 + 20], 192 - 60, 1);
  EXPECT_EQ(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin(), 427 + 20);
  EXPECT_EQ(spectrum[427], 0) << "the tone alone: no band, no noise";

  sim.Type("usb unplug");
  EXPECT_TRUE(sim.Shows("libusb_submit_transfer failed (-4)  NEBRead:329", 30)) << sim.Log();
  EXPECT_TRUE(sim.Shows("Add: N: ", 30));
  log = sim.Log();
  EXPECT_TRUE(std::regex_search(log, std::regex("Add: N: \\d+ err:5\n"))) << log;

  // The spectra sent before the unplug are taken; then nothing more comes.
  ServerFrame f;
  while (c.ReadFrameOfType("SP", &f, 1500)) {
  }
  ASSERT_FALSE(c.ended());
  sim.Type("usb plug");
  sim.Type("usb status");  // the console takes its lines in order: once this answers, it is back
  ASSERT_TRUE(sim.Shows("usb: plugged", 30)) << sim.Log();
  ASSERT_TRUE(c.SendBinary("STZUNARE"));  // the error reset
  EXPECT_TRUE(SeesTheTone(&c, &spectrum)) << sim.Log();
}
