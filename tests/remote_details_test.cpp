// The "EX" details the remote client asks for with "ZUNAEX": rated power, local or remote
// operation and every listed error with the panel's texts, oldest first, in one frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "record/works.h"
#include "remote/status_details.h"
#include "remote/ws_messages.h"
#include "remote_peer.h"
#include "test_support.h"

namespace {

std::string DetailsText(Works* w) {
  std::vector<char> buffer(kDetailsTextMax + 8, 'x');
  int n = AmplifierDetailsText(w, buffer.data());
  EXPECT_LE(n, kDetailsTextMax);
  EXPECT_EQ(buffer[kDetailsTextMax], 'x') << "written past the buffer";
  return std::string(buffer.data(), static_cast<size_t>(n));
}

void Ask(Works* w) {
  memset(w->wsockCmd, 0, sizeof w->wsockCmd);
  snprintf(w->wsockCmd, sizeof w->wsockCmd, "ZUNAEX");
  dispStat(w);
}

}  // namespace

TEST(RemoteDetails, TextOfModelOperationAndErrors) {
  struct Case {
    const char* what;
    uint8_t model;
    uint8_t localRemote, remoteError;
    std::vector<int> errors;
    const char* alarmSource;  // the amplifier's alarm detail, when set
    std::string text;
  };
  const Case cases[] = {
      {"60 W, local, no error", '0', 0, 0, {}, nullptr, "0600000"},
      {"model not read yet: the meter's 60 W", 255, 1, 0, {}, nullptr, "0601000"},
      {"120 W, remote refused", '1', 0, 1, {}, nullptr, "1200100"},
      {"two alarms as the panel names them", '1', 1, 0, {kErrHighSwr, kErrAmpAlarm}, "REFL",
       "1201002" "013HI SWR\terror\n" "153Error\tREFL\n"},
      {"a warning, its detail without the trailing blank", '0', 1, 0, {kErrComm, kErrNoCalibration}, nullptr,
       "0601002" "044Comm\twarn\n" "290Calib warn\tthis freq\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestWorks w;
    InitErrorTable(w.get());
    w->errorFlags = 0;
    w->ee2Byte1 = c.model;
    w->LocalRemote = c.localRemote;
    w->RemoteError = c.remoteError;
    testing::internal::CaptureStderr();  // the error list's progress lines
    if (c.alarmSource != nullptr) SetErrorDetail(w.get(), kErrAmpAlarm, c.alarmSource);
    for (int code : c.errors) AddErrore(w.get(), code);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(DetailsText(w.get()), c.text);
  }
}

// Every code listed at once, each with the longest texts and a control character: the text stays
// inside its buffer, one line per error, and goes out whole in the 16-bit length form.
TEST(RemoteDetails, FullListInOneFrame) {
  TestWorks w;
  InitErrorTable(w.get());
  w->errorFlags = 0;
  w->ee2Byte1 = '0';
  w->LocalRemote = 1;
  const std::string longest(29, 'W');
  testing::internal::CaptureStderr();
  for (int code = 0; code < kErrorCodes; ++code) {
    snprintf(w->errTable[code].line1, sizeof w->errTable[code].line1, "%s", longest.c_str());
    SetErrorDetail(w.get(), code, ("a\tb\nc" + longest).c_str());
    AddErrore(w.get(), code);
  }
  testing::internal::GetCapturedStderr();
  const std::string text = DetailsText(w.get());
  EXPECT_EQ(text.substr(0, 7), "0601030");
  size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, static_cast<size_t>(kErrorCodes));
  EXPECT_NE(text.find("00" + std::to_string(w->errTable[0].level) + longest + "\ta b c" + std::string(24, 'W') + "\n"),
            std::string::npos)
      << text.substr(0, 80);

  RemotePeer peer;
  ASSERT_TRUE(peer.ok());
  peer.Attach(w.get());
  Ask(w.get());
  std::vector<PeerFrame> frames = DecodeFrames(peer.ReadAll());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].longForm);
  EXPECT_EQ(frames[0].Type(), "EX");
  EXPECT_EQ(frames[0].Data(), text);
}

// The query is answered in a short frame, changes nothing on the amplifier and leaves no
// command trace; an old client that never asks gets no "EX" at all.
TEST(RemoteDetails, QueryIsAnsweredAndChangesNothing) {
  TempBoardRoot root;
  TestWorks w;
  InitErrorTable(w.get());
  w->ee2Byte1 = '1';
  w->LocalRemote = 1;
  RemotePeer peer;
  ASSERT_TRUE(peer.ok());
  peer.Attach(w.get());
  testing::internal::CaptureStderr();
  Ask(w.get());
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_EQ(trace.find("BUFFER Wsocket"), std::string::npos) << trace;
  std::vector<PeerFrame> frames = DecodeFrames(peer.ReadAll());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames[0].longForm);
  EXPECT_EQ(frames[0].payload, "EX1201000");
  EXPECT_TRUE(CmdQueueEmpty(w.get()));
}
