// vexmor-sim with the FT-817 interface selected: the amplifier follows the simulated FT-817 from 40 m to 20 m and out of every band, and never follows a reply damaged by a stray byte.
#include <gtest/gtest.h>

#include <algorithm>
#include "std_regex.h"
#include <set>
#include <string>

#include "panel/screen_draw.h"
#include "panel_picture.h"
#include "remote_client.h"
#include "test_support.h"

namespace {

// Bank 0 on the FT-817 interface; 40 m on antenna 2 with 2 dB, 20 m on antenna 3 with 3 dB.
const char* const kAntennaTable =
    "!817\n"
    "160m 1800000 2000000 1 1 0 0 5.0\n80m 3500000 4000000 1 1 0 0 5.0\n60m 5330500 5450000 1 1 0 0 5.0\n"
    "40m 7000000 7300000 1 2 0 1 5.0\n30m 10100000 10150000 1 1 0 0 5.0\n20m 14000000 14350000 1 3 0 2 5.0\n"
    "17m 18068000 18168000 1 1 0 0 5.0\n15m 21000000 21450000 1 1 0 0 5.0\n12m 24890000 24990000 1 1 0 0 5.0\n"
    "10m 28000000 29700000 1 1 0 0 5.0\n6m 50000000 54000000 1 1 0 0 5.0\n";

// The frequencies the amplifier was told, in order.
std::vector<std::string> FrequencyCommands(const std::string& log) {
  std::vector<std::string> found;
  static const std::regex fa("amp< (FA[0-9]{11};)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), fa); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1]);
  return found;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Reads the board's status texts until one has the band field (its first four characters).
bool WaitBand(SimStatusTexts* status, const std::string& band, std::string* last) {
  return status->WaitFor([&](const std::string& text) { return text.compare(0, 4, band) == 0; }, last);
}

// Whether the panel picture shows the text in its band box.
::testing::AssertionResult BandBoxShows(const Picture& shot, const char* text) {
  return PictureShows(shot, 266, 279, 400, 303, {{text, kSlotRegular20, 275, 298, kCyan.r, kCyan.g, kCyan.b}});
}

TEST(SerialCatOnTheSimulatedBoard, TheAmplifierFollowsTheFt817AndNeverAStrayByte) {
  SimProgram sim({"--clock-scale", "0.2"},
                 {{"/opt/set/setup.txt", "EnableKeyb: 0\nAudioIn: null\nAudioOut: null\n"},
                  {"/opt/set/antenna.txt", kAntennaTable}});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.Shows("Start Locale", 60)) << sim.Log();
  ASSERT_TRUE(sim.Shows("OK works->catSerFD=", 30)) << sim.Log();
  sim.Type("trace on");
  // The simulated FT-817 starts on 7.074 MHz: band filter 3 (5.3305..7.3 MHz), antenna 2, 2 dB.
  ASSERT_TRUE(sim.Shows("[sim] 7.074000 MHz 40m", 60)) << sim.Log();
  ASSERT_TRUE(sim.Shows("ant 2 doublet", 30)) << sim.Log();

  size_t from = sim.Log().size();
  sim.Type("ft817 freq 14074000");
  ASSERT_TRUE(sim.Shows("amp< FA00014074000;", 60)) << sim.Log().substr(from);
  // The band row's commands follow the frequency command (the 40 m ones may still be going out
  // before it).
  auto rowDone = [&] {
    std::string text = sim.Log().substr(from);
    size_t fa = text.find("amp< FA00014074000;");
    return fa != std::string::npos && text.find("amp< AT10;", fa) != std::string::npos;
  };
  ASSERT_TRUE(WaitUntil(rowDone, 30000)) << sim.Log().substr(from);
  std::string after = sim.Log().substr(from);
  // Filter 4 (10.1..14.35 MHz) is relay bit 3; the 20 m thresholds; the 20 m row: antenna 3, 3 dB.
  size_t fa = after.find("amp< FA00014074000;");
  size_t sf = after.find("amp< SF3000008;", fa);
  size_t ts = after.find("amp< TS", fa);
  size_t sa = after.find("amp< SA3;", fa);
  size_t at = after.find("amp< AT10;", fa);
  EXPECT_NE(sf, std::string::npos) << after;
  EXPECT_NE(ts, std::string::npos) << after;
  EXPECT_NE(sa, std::string::npos) << after;
  EXPECT_NE(at, std::string::npos) << after;
  EXPECT_LT(sf, sa);
  ASSERT_TRUE(sim.Shows("[sim] 14.074000 MHz 20m", 30)) << sim.Log();

  // Stray bytes at every place of a reply, and replies that are not BCD: each reply they damage
  // reads as another frequency (14.00574 MHz, 10.54074 MHz, 50.14074 MHz...), some in a band.
  for (int round = 0; round < 3; ++round) {
    for (int position = 0; position <= 5; ++position) {
      sim.Type("ft817 stray " + std::to_string(position));
      ASSERT_TRUE(sim.Shows(("done: ft817 stray " + std::to_string(position)).c_str(), 10));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few polls
    }
  }
  sim.Type("ft817 garbage 3");
  ASSERT_TRUE(sim.Shows("CAT FT817 freq not decoded :  01 4a fc 00 01", 30)) << sim.Log();
  // The link has gone on polling: a last change is followed.
  sim.Type("ft817 freq 14075000");
  ASSERT_TRUE(sim.Shows("amp< FA00014075000;", 60)) << sim.Log().substr(from);

  // Every frequency the amplifier was told is one the radio had, in the radio's order (the
  // amplifier link may repeat one, as after a retry, and the 40 m one may still be on its way
  // when the dial turns).
  std::vector<std::string> commands = FrequencyCommands(sim.Log().substr(from));
  const std::vector<std::string> order = {"FA00007074000;", "FA00014074000;", "FA00014075000;"};
  size_t next = 0;
  for (const std::string& c : commands) {
    while (next < order.size() && order[next] != c) ++next;
    EXPECT_LT(next, order.size()) << c << " out of the radio's frequencies or order: " << sim.Log().substr(from);
  }
  EXPECT_NE(std::find(commands.begin(), commands.end(), "FA00014074000;"), commands.end());
  EXPECT_EQ(commands.back(), "FA00014075000;");
}

// The FT-817 tuned outside every band and every filter: the amplifier is told the frequency,
// no band filter and that frequency's thresholds; the status text, the simulated board's status
// line and the panel name no band. Leaving every band is logged once however long the radio
// stays outside and however its dial moves there, and so is coming back into a band.
TEST(SerialCatOnTheSimulatedBoard, AFrequencyOutsideEveryBandIsFollowedAndLoggedOnce) {
  SimProgram sim({"--clock-scale", "0.2", "--remote", "0"},
                 {{"/opt/set/setup.txt", "EnableKeyb: 0\nAudioIn: null\nAudioOut: null\nTcpPort: 0\nPassphrase: Aft817\n"},
                  {"/opt/set/antenna.txt", kAntennaTable}});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.Shows("OK works->catSerFD=", 90)) << sim.Log();
  SimStatusTexts status;
  ASSERT_TRUE(status.Open(&sim)) << sim.Log();
  std::string text;
  ASSERT_TRUE(WaitBand(&status, "40m ", &text)) << text << "\n" << sim.Log();
  sim.Type("trace on");
  ASSERT_TRUE(sim.Shows("\ntrace on\n", 10));

  PanelFonts fonts;  // for the band box's reference texts
  ASSERT_TRUE(fonts.ok());
  const std::string shot = fonts.path() + "/panel.png";

  size_t from = sim.Log().size();
  sim.Type("ft817 freq 16000000");
  ASSERT_TRUE(sim.Shows("amp< FA00016000000;", 60)) << sim.Log().substr(from);
  EXPECT_TRUE(WaitBand(&status, "----", &text)) << text;
  ASSERT_TRUE(sim.Shows("[sim] 16.000000 MHz -  ", 30)) << sim.Log().substr(from);
  auto noFilter = [&] {
    std::string after = sim.Log().substr(from);
    size_t fa = after.find("amp< FA00016000000;");
    return after.find("amp< SF3000000;", fa) != std::string::npos && after.find("amp< TS", fa) != std::string::npos;
  };
  EXPECT_TRUE(WaitUntil(noFilter, 30000)) << sim.Log().substr(from);
  sim.Type("shot " + shot);
  ASSERT_TRUE(sim.Shows(("shot " + shot).c_str(), 10));
  Picture outside = ReadPicture(shot);
  ASSERT_EQ(outside.width, 800);
  EXPECT_TRUE(BandBoxShows(outside, "Band:---"));
  EXPECT_FALSE(BandBoxShows(outside, "Band:40m"));

  // The radio stays outside for many polls, its dial moving once.
  sim.Type("ft817 freq 16100000");
  ASSERT_TRUE(sim.Shows("amp< FA00016100000;", 60)) << sim.Log().substr(from);
  size_t polls = Count(sim.Log().substr(from), "[sim] 16.100000 MHz -  ");
  ASSERT_TRUE(WaitUntil([&] { return Count(sim.Log().substr(from), "[sim] 16.100000 MHz -  ") >= polls + 3; }, 30000));

  sim.Type("ft817 freq 14074000");
  ASSERT_TRUE(sim.Shows("amp< FA00014074000;", 60)) << sim.Log().substr(from);
  EXPECT_TRUE(WaitBand(&status, "20m ", &text)) << text;
  ASSERT_TRUE(sim.Shows("[sim] 14.074000 MHz 20m  ", 30)) << sim.Log().substr(from);
  sim.Type("shot " + shot);
  ASSERT_TRUE(WaitUntil([&] { return Count(sim.Log().substr(from), "shot " + shot) >= 2; }, 10000));
  Picture inside = ReadPicture(shot);
  EXPECT_TRUE(BandBoxShows(inside, "Band:20m"));

  std::string log = sim.Log().substr(from);
  EXPECT_EQ(Count(log, "outside every band"), 1u) << log;
  EXPECT_EQ(Count(log, "Frequency 16000000 Hz outside every band"), 1u);
  EXPECT_EQ(Count(log, "in band 20m again"), 1u) << log;
  EXPECT_EQ(Count(log, "Frequency 14074000 Hz in band 20m again"), 1u);
}

}  // namespace
