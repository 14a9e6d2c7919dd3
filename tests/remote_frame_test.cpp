// Frames from the remote client read through a real socket pair and from memory: length forms, masking, frames read past or refused, truncation, time-outs, shutdown and bytes that come one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/board_clock.h"
#include "platform/log.h"
#include "test_support.h"
#include "remote/ws_frame.h"
#include "remote/ws_handshake.h"
#include "remote/ws_stream.h"

namespace {

using Bytes = std::string;

// Four different bytes, none of them zero. A payload left masked, or unmasked from the wrong place
// in the key, therefore differs from the plain text in each byte and cannot pass a comparison.
constexpr uint8_t kKey[4] = {0x37, 0xFA, 0x21, 0x3D};

// Where the length stands: in the low seven bits of the second byte, in two further bytes behind
// the code 126, or in eight behind 127. The caller picks the form, so a 10-byte payload can also
// be sent in the 64-bit form.
enum class LengthForm { Short, Sixteen, SixtyFour };

// A client frame as a peer writes it: header, extended length, optional key, payload masked with
// it. The length written may differ from the payload's (a frame announced longer than it is).
Bytes Frame(uint8_t b0, const Bytes& payload, bool maskBit, bool withKey, LengthForm form,
            uint64_t announced) {
  // Mask bit and key are separate switches because one kind of client frame carries a key without
  // announcing it. In the short form the announced length must stay at 125 or below: 126 and 127
  // would read as codes for the longer forms, and larger values would run into the mask bit.
  Bytes out;
  out += static_cast<char>(b0);
  uint8_t b1 = maskBit ? 0x80 : 0;
  if (form == LengthForm::Short) {
    out += static_cast<char>(b1 | static_cast<uint8_t>(announced));
  } else {
    int bytes = form == LengthForm::Sixteen ? 2 : 8;
    out += static_cast<char>(b1 | (form == LengthForm::Sixteen ? 126 : 127));
    // The length goes out highest byte first: 600 is 0x0258 and is written as 02 58. In the 16-bit
    // form only the low 16 bits of the announced length are written.
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((announced >> (8 * i)) & 0xFF);
  }
  if (withKey) out.append(reinterpret_cast<const char*>(kKey), 4);
  for (size_t i = 0; i < payload.size(); ++i) {
    // The key index starts at zero with each frame, so every fragment of a message is masked from
    // the first key byte again, wherever the previous fragment stopped.
    out += static_cast<char>(withKey ? payload[i] ^ kKey[i % 4] : payload[i]);
  }
  return out;
}

// The consistent frame: the mask bit is set exactly when a key follows, and the announced length
// is the payload's own. Cases that break one of these rules call the longer overload.
Bytes Frame(uint8_t b0, const Bytes& payload, bool masked, LengthForm form) {
  return Frame(b0, payload, masked, masked, form, payload.size());
}

// The run repeats after 26 bytes, which is no multiple of the 4-byte key, so lost or shifted bytes
// show up in a comparison. Starting at 'w' it passes 0x7F (119 + 25 = 144); such a payload belongs
// in a binary message, since text is checked as UTF-8.
Bytes Pattern(size_t n, char first = 'a') {
  Bytes out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(first + i % 26);
  return out;
}

// The frame every case is followed by: it must read whole after the case's frame.
const Bytes kNextPayload = "HB\x01\x02\x03\x04\x05\x06\x07\x08";
// Twelve bytes on the wire: two of header and ten of payload. Objects like this are initialised
// from top to bottom within one source file, so the payload must stay defined above it and the
// tables that use it below.
const Bytes kNext = Frame(0x82, kNextPayload, false, LengthForm::Short);

// The receive buffer between two guard zones that nothing may touch.
struct GuardedBuffer {
  static constexpr size_t kGuard = 64;
  // One array holds both zones and the buffer, so a write just before or just after the buffer
  // lands in bytes that are checked instead of in some other variable.
  uint8_t bytes[kGuard + kReceiveBufferSize + kGuard];
  GuardedBuffer() { memset(bytes, 0xA5, sizeof bytes); }
  uint8_t* buffer() { return bytes + kGuard; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes[i] != 0xA5 || bytes[kGuard + kReceiveBufferSize + i] != 0xA5) return false;
    }
    return true;
  }
};

// The frame on the wire and what the reader must report. The length code is the seven-bit value (0
// to 125, 126 or 127) and the length is the announced one. Masked means that a key was applied, so
// it is true for the keyed text frame without a mask bit, and false for frames dropped or refused
// even when they carried a key.
struct FrameCase {
  const char* name;
  Bytes wire;
  FrameResult result;
  int lengthCode;
  uint64_t length;
  bool masked;
  Bytes payload;  // for Ok
};

// googletest finds this overload by the argument's type and prints the name when a case fails,
// instead of a raw dump of the structure.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

const Bytes k600 = "SO" + Pattern(598);

// The limits follow from one sum: header, extended length, key, payload and a closing zero must
// fit in 1024 bytes. For the masked 64-bit form that is 2 + 8 + 4 + 1009 + 1. The rows expecting
// TooLong put no payload on the wire, because the announced length alone must be enough to refuse
// the frame.
const FrameCase kCases[] = {
    {"binary unmasked", kNext, FrameResult::Ok, 10, 10, false, kNextPayload},
    {"binary masked", Frame(0x82, "ST" + Pattern(40), true, LengthForm::Short), FrameResult::Ok, 42, 42, true,
     "ST" + Pattern(40)},
    {"text masked", Frame(0x81, "secret", true, LengthForm::Short), FrameResult::Ok, 6, 6, true, "secret"},
    // The legacy client's text frames carry a key without the mask bit.
    {"text with key, no mask bit", Frame(0x81, "secret", false, true, LengthForm::Short, 6), FrameResult::Ok, 6, 6,
     true, "secret"},
    {"empty text", Frame(0x81, "", true, LengthForm::Short), FrameResult::Ok, 0, 0, true, ""},
    {"longest short form masked", Frame(0x82, Pattern(125), true, LengthForm::Short), FrameResult::Ok, 125, 125, true,
     Pattern(125)},
    {"client SO frame of 600 bytes", Frame(0x82, k600, false, LengthForm::Sixteen), FrameResult::Ok, 126, 600, false,
     k600},
    {"16-bit masked", Frame(0x82, k600, true, LengthForm::Sixteen), FrameResult::Ok, 126, 600, true, k600},
    // 2 + 2 (+ 4) + payload + the zero = 1024.
    {"16-bit unmasked filling the buffer", Frame(0x82, Pattern(1019), false, LengthForm::Sixteen), FrameResult::Ok,
     126, 1019, false, Pattern(1019)},
    {"16-bit masked filling the buffer", Frame(0x82, Pattern(1015), true, LengthForm::Sixteen), FrameResult::Ok, 126,
     1015, true, Pattern(1015)},
    {"16-bit unmasked one byte over", Frame(0x82, Pattern(1020), false, LengthForm::Sixteen), FrameResult::Dropped,
     126, 1020, false, ""},
    {"16-bit masked one byte over", Frame(0x82, Pattern(1016), true, LengthForm::Sixteen), FrameResult::Dropped, 126,
     1016, false, ""},
    {"oversized 2000 bytes", Frame(0x82, Pattern(2000), true, LengthForm::Sixteen), FrameResult::Dropped, 126, 2000,
     false, ""},
    {"64-bit small", Frame(0x82, "HB12345678", true, LengthForm::SixtyFour), FrameResult::Ok, 127, 10, true,
     "HB12345678"},
    {"64-bit masked filling the buffer", Frame(0x82, Pattern(1009), true, LengthForm::SixtyFour), FrameResult::Ok, 127,
     1009, true, Pattern(1009)},
    {"64-bit within the bound", Frame(0x82, Pattern(5000), false, LengthForm::SixtyFour), FrameResult::Dropped, 127,
     5000, false, ""},
    {"16-bit longest", Frame(0x82, Pattern(65535), true, LengthForm::Sixteen), FrameResult::Dropped, 126, 65535, false,
     ""},
    {"64-bit at the bound", Frame(0x82, Pattern(kDropFrameBound), true, LengthForm::SixtyFour), FrameResult::Dropped,
     127, kDropFrameBound, false, ""},
    {"64-bit one byte beyond the bound", Frame(0x82, "", true, true, LengthForm::SixtyFour, kDropFrameBound + 1),
     FrameResult::TooLong, 127, kDropFrameBound + 1, false, ""},
    {"64-bit 2^40", Frame(0x82, "", true, true, LengthForm::SixtyFour, uint64_t{1} << 40), FrameResult::TooLong, 127,
     uint64_t{1} << 40, false, ""},
    {"64-bit top bit set", Frame(0x82, "", false, false, LengthForm::SixtyFour, ~uint64_t{0}), FrameResult::TooLong,
     127, ~uint64_t{0}, false, ""},
    {"close frame", Frame(0x88, "\x03\xE8", true, LengthForm::Short), FrameResult::Ok, 2, 2, true, "\x03\xE8"},
};

// A reader of the server: one frame, or the next frame or whole message.
using Reader = std::function<FrameResult(ClientStream*, uint8_t*, ClientFrame*, int64_t)>;

// Reads the case's frame, then (unless it ends the connection) the next one.
void CheckCase(const FrameCase& c, ClientStream* stream, Reader read = ReadClientFrame) {
  // The reader is a parameter so that the frame reader and the message reader face the same
  // checks. An ASSERT that fails here leaves only this function; the calling test goes on to its
  // own clean-up.
  GuardedBuffer guarded;
  uint8_t* buffer = guarded.buffer();
  memset(buffer, 0xEE, kReceiveBufferSize);  // whatever the last frame left
  ClientFrame frame;
  ASSERT_EQ(read(stream, buffer, &frame, 2000), c.result);
  // The count is one for dropped and refused frames too, not just for those delivered.
  EXPECT_EQ(frame.frames, 1);
  EXPECT_EQ(frame.lengthCode, c.lengthCode);
  EXPECT_EQ(frame.length, c.length);
  EXPECT_EQ(frame.masked, c.masked);
  EXPECT_EQ(frame.b0, static_cast<uint8_t>(c.wire[0]));
  EXPECT_TRUE(guarded.GuardsIntact());
  if (c.result == FrameResult::Ok) {
    ASSERT_NE(frame.payload, nullptr);
    ASSERT_GE(frame.payload, buffer);
    size_t offset = static_cast<size_t>(frame.payload - buffer);
    // Strictly less, so that at least one byte is left for the zero. In the fullest masked 16-bit
    // case the payload starts at 8 and ends before 1023, which leaves index 1023 for it.
    ASSERT_LT(offset + c.payload.size(), kReceiveBufferSize);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(frame.payload), frame.length), c.payload);
    // The buffer was cleared: the zero after the payload and nothing left behind it.
    for (size_t i = offset + c.payload.size(); i < kReceiveBufferSize; ++i) {
      ASSERT_EQ(buffer[i], 0) << "at " << i;
    }
  } else {
    EXPECT_EQ(frame.payload, nullptr);
  }
  // A refused frame leaves the stream somewhere inside a frame, with no known start of the next
  // one, so nothing more can be read from it.
  if (c.result == FrameResult::TooLong) return;
  // After a dropped frame this read succeeds only if exactly the announced number of bytes was
  // skipped; one too many or too few and the header would be taken from the wrong place.
  ASSERT_EQ(read(stream, buffer, &frame, 2000), FrameResult::Ok);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(frame.payload), frame.length), kNextPayload);
  EXPECT_TRUE(guarded.GuardsIntact());
}

// A connected pair of stream sockets: the server's stream on one end, the peer on the other.
struct SocketPair {
  int server = -1, peer = -1;
  // The stream is given the address of this flag, so the flag has to live as long as the stream
  // does. Setting it to zero ends a read that is waiting.
  std::atomic<int32_t> running{1};
  ClientStream stream;
  SocketPair() {
    int fds[2];
    // When the pair cannot be made, both descriptors stay at -1; the tests check for that before
    // they read.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      server = fds[0];
      peer = fds[1];
    }
    StreamOnSocket(&stream, server, &running);
  }
  ~SocketPair() {
    ClosePeer();
    if (server >= 0) close(server);
  }
  void ClosePeer() {
    if (peer >= 0) close(peer);
    // Forgetting the number makes a second call harmless: tests close the peer early and the
    // destructor closes it again, by which time the system may have given the same number to
    // another descriptor.
    peer = -1;
  }
  // Writes the bytes from a thread of its own, so that a long frame does not fill the socket.
  std::thread Send(const Bytes& bytes) {
    // Cleared before the thread exists. Cleared inside the thread, it could still be true when
    // Finish looks, and Finish would then join a writer that is blocked on a full socket.
    sent = false;
    // The bytes are captured by value because callers pass a temporary, which is gone before the
    // thread has written it.
    return std::thread([this, bytes] {
      size_t at = 0;
      while (at < bytes.size()) {
        ssize_t n = write(peer, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A write may take only part of what it is offered, so the next one starts where this one
        // stopped.
        at += static_cast<size_t>(n);
      }
      // Set after a failed write as well: it says that the writer is done, not that everything was
      // delivered.
      sent = true;
    });
  }
  // Ends a Send: what the reader left (a check that failed half-way) is read and thrown away, so
  // that the writer does not wait on a full socket for ever, and the writer is joined.
  void Finish(std::thread* writer) {
    char sink[4096];
    while (!sent) {
      pollfd p{server, POLLIN, 0};
      // The 10 ms limit brings the loop back to look at the flag even when nothing arrives. An end
      // of stream or a read error ends the draining.
      if (poll(&p, 1, 10) > 0 && read(server, sink, sizeof sink) <= 0) break;
    }
    writer->join();
  }
  // True while no writer is running, so that Finish drains nothing unless a Send is under way.
  std::atomic<bool> sent{true};
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, FromMemory) {
  const FrameCase& c = GetParam();
  const Bytes wire = c.wire + kNext;
  ClientStream stream;
  // The stream gets only a pointer and a length, so the bytes are kept in a local that outlives
  // the check.
  StreamOnMemory(&stream, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
  CheckCase(c, &stream);
}

TEST_P(Frames, FromSocket) {
  const FrameCase& c = GetParam();
  SocketPair pair;
  ASSERT_GE(pair.server, 0);
  std::thread writer = pair.Send(c.wire + kNext);
  CheckCase(c, &pair.stream);
  pair.ClosePeer();
  writer.join();
}

// A frame that is no fragment comes out of the message reader exactly as the frame reader reads it.
TEST_P(Frames, SameThroughTheMessageReader) {
  const FrameCase& c = GetParam();
  SocketPair pair;
  ASSERT_GE(pair.server, 0);
  std::thread writer = pair.Send(c.wire + kNext);
  MessageAssembly message;
  // The assembly is captured by reference because it must be the same one for both reads that
  // CheckCase makes; the reader type has no parameter for it.
  CheckCase(c, &pair.stream, [&message](ClientStream* stream, uint8_t* buffer, ClientFrame* frame, int64_t timeoutMs) {
    return ReadClientMessage(stream, &message, buffer, frame, timeoutMs);
  });
  pair.Finish(&writer);
}

// googletest accepts only letters, digits and underscores in a parameter name and no name twice,
// so two rows of a table must not share one.
std::string CaseName(const ::testing::TestParamInfo<FrameCase>& param) { return TestCaseName(param.param.name); }

// Each row runs through the three Frames tests, so a new row is tried from memory, from a socket
// and through the message reader without further code.
INSTANTIATE_TEST_SUITE_P(Client, Frames, ::testing::ValuesIn(kCases), CaseName);

// One fragment (or whole frame) as a peer writes it, in the shortest length form.
Bytes Fragment(uint8_t b0, const Bytes& payload, bool masked = true) {
  // 500 bytes take the 16-bit form and 131072 the 64-bit one. In the first byte 0x01 and 0x02 open
  // a text or binary message that goes on, 0x00 continues it and 0x80 ends it; 0x80 added to an
  // opcode marks a frame as final.
  const LengthForm form = payload.size() <= 125     ? LengthForm::Short
                          : payload.size() <= 0xFFFF ? LengthForm::Sixteen
                                                     : LengthForm::SixtyFour;
  return Frame(b0, payload, masked, form);
}

Bytes Repeat(const Bytes& s, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The code a single frame of this length would carry. For a message it is taken from the total:
// fragments of 100 and 26 bytes are both short, yet the message of 126 bytes must report 126.
int CodeOf(uint64_t length) { return length <= 125 ? static_cast<int>(length) : length <= 0xFFFF ? 126 : 127; }

// One result of the message reader, in the order they come. Result and b0 are always checked;
// the length for all but ProtocolError; code, frames, masking and payload for Ok and BadText
// (code and frames for Dropped too).
struct MessageStep {
  FrameResult result;
  // For a gathered message this is the first fragment's opcode with the final bit added, 0x01
  // becoming 0x81. For a refusal it is the first byte of the frame that caused it.
  uint8_t b0;
  uint64_t length;
  int frames;
  // True only when every fragment was masked; one unmasked fragment makes the whole message count
  // as unmasked.
  bool masked;
  Bytes payload;
};

MessageStep Whole(uint8_t b0, const Bytes& payload, bool masked, int frames) {
  return {FrameResult::Ok, b0, payload.size(), frames, masked, payload};
}
// A control frame stands alone even in the middle of a message: it counts as one frame and comes
// out at once, ahead of the message around it.
MessageStep Control(uint8_t b0, const Bytes& payload, bool masked = true) { return Whole(b0, payload, masked, 1); }
MessageStep Drop(uint8_t b0, uint64_t length, int frames) { return {FrameResult::Dropped, b0, length, frames, false, ""}; }
// The zero default is compared only for TooLong, where it fits the message refused for its number
// of fragments, all of them empty. For ProtocolError the length is not looked at.
MessageStep Refused(FrameResult result, uint8_t b0, uint64_t length = 0) { return {result, b0, length, 0, false, ""}; }

struct MessageCase {
  const char* name;
  Bytes wire;
  // Never empty: CheckMessages looks at the last step to decide whether to read on.
  std::vector<MessageStep> steps;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

// Two of these make 262144 bytes, exactly the drop bound, so one more byte in the second fragment
// crosses it.
const Bytes k131072 = Pattern(131072);

// A gathered message is held to the limit of one masked 16-bit frame: 500 + 515 = 1015 bytes fit
// with 8 bytes of header and the zero, and 1016 are dropped. The fragment limit is met exactly by
// one opening frame, the limit less two in the middle and one final frame; an opening frame
// followed by as many continuations as the limit is one too many.
const MessageCase kMessageCases[] = {
    {"text in two masked fragments", Fragment(0x01, "pass") + Fragment(0x80, "phrase"),
     {Whole(0x81, "passphrase", true, 2)}},
    {"binary in three unmasked fragments",
     Fragment(0x02, "HB12", false) + Fragment(0x00, "3456", false) + Fragment(0x80, "78", false),
     {Whole(0x82, "HB12345678", false, 3)}},
    {"ping and pong between fragments",
     Fragment(0x01, "pass") + Fragment(0x89, "are you there") + Fragment(0x00, "ph") + Fragment(0x8A, "") +
         Fragment(0x80, "rase"),
     {Control(0x89, "are you there"), Control(0x8A, ""), Whole(0x81, "passphrase", true, 3)}},
    {"close between fragments", Fragment(0x02, "ST") + Fragment(0x88, "\x03\xE8") + Fragment(0x80, "ZUNAAN2"),
     {Control(0x88, "\x03\xE8"), Whole(0x82, "STZUNAAN2", true, 2)}},
    {"frame of an unknown opcode between fragments",
     Fragment(0x01, "a") + Fragment(0x83, "zz", false) + Fragment(0x80, "b"),
     {Control(0x83, "zz", false), Whole(0x81, "ab", true, 2)}},
    {"total of 126 bytes takes the 16-bit code", Fragment(0x02, Pattern(100)) + Fragment(0x80, Pattern(26, 'w')),
     {Whole(0x82, Pattern(100) + Pattern(26, 'w'), true, 2)}},
    {"empty fragments", Fragment(0x01, "") + Fragment(0x00, "") + Fragment(0x80, ""), {Whole(0x81, "", true, 3)}},
    {"empty final fragment", Fragment(0x02, "HB12345678") + Fragment(0x80, ""),
     {Whole(0x82, "HB12345678", true, 2)}},
    {"character split between fragments", Fragment(0x01, "caf\xC3") + Fragment(0x80, "\xA9 ok"),
     {Whole(0x81, "caf\xC3\xA9 ok", true, 2)}},
    {"masked and unmasked fragments", Fragment(0x02, "ab", true) + Fragment(0x80, "cd", false),
     {Whole(0x82, "abcd", false, 2)}},
    {"two messages in a row",
     Fragment(0x01, "ab") + Fragment(0x80, "c") + Fragment(0x02, "de", false) + Fragment(0x80, "f", false),
     {Whole(0x81, "abc", true, 2), Whole(0x82, "def", false, 2)}},
    {"message filling the bound", Fragment(0x02, Pattern(500)) + Fragment(0x80, Pattern(515, 'A')),
     {Whole(0x82, Pattern(500) + Pattern(515, 'A'), true, 2)}},
    {"message one byte over the bound", Fragment(0x02, Pattern(500)) + Fragment(0x80, Pattern(516)),
     {Drop(0x82, 1016, 2)}},
    {"message with an over-long fragment", Fragment(0x01, Pattern(2000)) + Fragment(0x80, "x"),
     {Drop(0x81, 2001, 2)}},
    {"dropped message, then a message",
     Fragment(0x02, Pattern(2000)) + Fragment(0x80, "") + Fragment(0x01, "a") + Fragment(0x80, "b"),
     {Drop(0x82, 2000, 2), Whole(0x81, "ab", true, 2)}},
    {"message of the drop bound", Fragment(0x02, k131072) + Fragment(0x80, k131072),
     {Drop(0x82, kDropFrameBound, 2)}},
    {"message one byte beyond the drop bound", Fragment(0x02, k131072) + Fragment(0x80, k131072 + "x"),
     {Refused(FrameResult::TooLong, 0x80, kDropFrameBound + 1)}},
    {"message in the most fragments",
     Fragment(0x02, "ab") + Repeat(Fragment(0x00, ""), kMessageFragmentsMax - 2) + Fragment(0x80, "c"),
     {Whole(0x82, "abc", true, kMessageFragmentsMax)}},
    {"message in one fragment too many", Fragment(0x02, "") + Repeat(Fragment(0x00, ""), kMessageFragmentsMax),
     {Refused(FrameResult::TooLong, 0x00)}},
    {"final continuation with no message", Fragment(0x80, "x"), {Refused(FrameResult::ProtocolError, 0x80)}},
    {"continuation with no message", Fragment(0x00, "x"), {Refused(FrameResult::ProtocolError, 0x00)}},
    {"whole text inside a message", Fragment(0x01, "a") + Fragment(0x81, "b"),
     {Refused(FrameResult::ProtocolError, 0x81)}},
    {"whole binary inside a message", Fragment(0x02, "a") + Fragment(0x82, "b", false),
     {Refused(FrameResult::ProtocolError, 0x82)}},
    {"new message inside a message", Fragment(0x02, "a") + Fragment(0x01, "b"),
     {Refused(FrameResult::ProtocolError, 0x01)}},
};

// The payload where the reader left it: inside the buffer, a zero after it and nothing behind.
void CheckPayloadInBuffer(const ClientFrame& frame, const uint8_t* buffer, const Bytes& payload) {
  ASSERT_NE(frame.payload, nullptr);
  // Even the shortest frame has two header bytes, so the payload can never start earlier than
  // that.
  ASSERT_GE(frame.payload, buffer + 2);
  const size_t offset = static_cast<size_t>(frame.payload - buffer);
  ASSERT_LT(offset + payload.size(), kReceiveBufferSize);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(frame.payload), frame.length), payload);
  for (size_t i = offset + payload.size(); i < kReceiveBufferSize; ++i) ASSERT_EQ(buffer[i], 0) << "at " << i;
}

// The assembly between guard zones: gathering never writes beyond its store.
struct GuardedAssembly {
  // Members are laid out in the order they are declared, which puts one zone on each side of the
  // assembly; moving them would take the guard away.
  uint8_t before[64];
  MessageAssembly message;
  uint8_t after[64];
  GuardedAssembly() {
    memset(before, 0xA5, sizeof before);
    memset(after, 0xA5, sizeof after);
  }
  bool GuardsIntact() const {
    for (size_t i = 0; i < sizeof before; ++i) {
      if (before[i] != 0xA5 || after[i] != 0xA5) return false;
    }
    return true;
  }
};

// Reads the case's steps, then (unless the connection must end) the next frame.
void CheckMessages(const MessageCase& c, ClientStream* stream) {
  GuardedBuffer guarded;
  // One assembly serves all the steps, because a message interrupted by a control frame is
  // finished in a later call.
  GuardedAssembly assembly;
  uint8_t* buffer = guarded.buffer();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const MessageStep& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    // The refill also wipes whatever a half-gathered message might have left here. After a ping
    // between "pass" and "phrase"-like fragments the message must still come out whole, so its
    // bytes have to be kept in the assembly and not in this buffer.
    memset(buffer, 0xEE, kReceiveBufferSize);
    ClientFrame frame;
    ASSERT_EQ(ReadClientMessage(stream, &assembly.message, buffer, &frame, 2000), step.result);
    EXPECT_EQ(frame.b0, step.b0);
    EXPECT_TRUE(guarded.GuardsIntact());
    EXPECT_TRUE(assembly.GuardsIntact());
    if (step.result == FrameResult::ProtocolError) continue;
    EXPECT_EQ(frame.length, step.length);
    if (step.result == FrameResult::TooLong) continue;
    EXPECT_EQ(frame.lengthCode, CodeOf(step.length));
    // The second header byte must agree with the gathered message and not with its last fragment.
    EXPECT_EQ(frame.b1 & 0x7F, frame.lengthCode);
    EXPECT_EQ(frame.frames, step.frames);
    if (step.result == FrameResult::Dropped) {
      EXPECT_EQ(frame.payload, nullptr);
      continue;
    }
    EXPECT_EQ(frame.masked, step.masked);
    EXPECT_EQ((frame.b1 & 0x80) != 0, step.masked);
    CheckPayloadInBuffer(frame, buffer, step.payload);
  }
  // Reading goes on after a ProtocolError. The next frame is a whole binary one, which would
  // itself be an error inside an open message, so its success shows that the refusal also gave up
  // the message begun before it.
  if (c.steps.back().result == FrameResult::TooLong) return;
  ClientFrame frame;
  ASSERT_EQ(ReadClientMessage(stream, &assembly.message, buffer, &frame, 2000), FrameResult::Ok);
  EXPECT_EQ(frame.b0, 0x82);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(frame.payload), frame.length), kNextPayload);
}

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, FromMemory) {
  const MessageCase& c = GetParam();
  const Bytes wire = c.wire + kNext;
  ClientStream stream;
  StreamOnMemory(&stream, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
  CheckMessages(c, &stream);
}

TEST_P(Messages, FromSocket) {
  const MessageCase& c = GetParam();
  SocketPair pair;
  ASSERT_GE(pair.server, 0);
  std::thread writer = pair.Send(c.wire + kNext);
  CheckMessages(c, &pair.stream);
  // Reached even when a check in CheckMessages failed half-way. A thread object destroyed without
  // being joined would end the whole test program.
  pair.Finish(&writer);
}

std::string MessageCaseName(const ::testing::TestParamInfo<MessageCase>& param) {
  return TestCaseName(param.param.name);
}

INSTANTIATE_TEST_SUITE_P(Client, Messages, ::testing::ValuesIn(kMessageCases), MessageCaseName);

// Text, whole or in fragments, must be UTF-8 in the strict sense; binary data is never checked.
TEST(MessageText, OnlyWellFormedUtf8IsAccepted) {
  struct {
    const char* name;
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // without the break, the letter after C3 or 80 would become part of the number.
    Bytes text;
    bool valid;
  } cases[] = {
      {"ASCII", "passphrase", true},
      {"empty", "", true},
      {"two-byte character", "caf\xC3\xA9", true},
      {"three-byte character", "\xE2\x82\xAC 5", true},
      {"four-byte character", "\xF0\x9F\x93\xBB", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"sequence cut at the end", "ab\xE2\x82", false},
      {"sequence cut in the middle", "\xC3" "a", false},
      {"lone continuation byte", "a\x80" "b", false},
      {"overlong two-byte slash", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"overlong four-byte", "\xF0\x80\x80\xAF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead byte F5", "\xF5\x80\x80\x80", false},
      {"byte FF", "ok\xFF", false},
  };
  for (const auto& c : cases) {
    // The cut ignores character borders. The four-byte character is split two and two, so a check
    // of each fragment alone would refuse valid text; only the gathered message can be judged.
    const size_t half = c.text.size() / 2;
    const struct {
      const char* how;
      Bytes wire;
      uint8_t b0;
      FrameResult result;
    } sends[] = {
        {"masked text frame", Fragment(0x81, c.text), 0x81, c.valid ? FrameResult::Ok : FrameResult::BadText},
        {"text frame with key, no mask bit", Frame(0x81, c.text, false, true, LengthForm::Short, c.text.size()), 0x81,
         c.valid ? FrameResult::Ok : FrameResult::BadText},
        {"two fragments", Fragment(0x01, c.text.substr(0, half)) + Fragment(0x80, c.text.substr(half)), 0x81,
         c.valid ? FrameResult::Ok : FrameResult::BadText},
        {"binary frame", Fragment(0x82, c.text, false), 0x82, FrameResult::Ok},
        {"binary fragments", Fragment(0x02, c.text.substr(0, half)) + Fragment(0x80, c.text.substr(half)), 0x82,
         FrameResult::Ok},
    };
    for (const auto& send : sends) {
      SCOPED_TRACE(std::string(c.name) + ", " + send.how);
      const Bytes wire = send.wire + kNext;
      ClientStream stream;
      StreamOnMemory(&stream, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
      // A new assembly for each way of sending, so that nothing carries over from the one before.
      MessageAssembly message;
      uint8_t buffer[kReceiveBufferSize];
      ClientFrame frame;
      // No waiting time is needed, as the whole input is already in memory.
      ASSERT_EQ(ReadClientMessage(&stream, &message, buffer, &frame, 0), send.result);
      EXPECT_EQ(frame.b0, send.b0);
      // A text refused for its encoding is still delivered in the buffer, with its length and
      // closing zero, just like an accepted one.
      CheckPayloadInBuffer(frame, buffer, c.text);
      // The stream goes on: the server decides what a bad text costs (a close with 1007).
      ASSERT_EQ(ReadClientMessage(&stream, &message, buffer, &frame, 0), FrameResult::Ok);
      EXPECT_EQ(Bytes(reinterpret_cast<char*>(frame.payload), frame.length), kNextPayload);
    }
  }
}

// Restores the real-time clock after a test that scales it.
struct RealClockAfter {
  // Done in a destructor so that the clock is also restored when an ASSERT leaves the test early;
  // otherwise later tests would run on the fast clock.
  ~RealClockAfter() { SetBoardClockScale(1.0); }
};

// Reads one frame with the log mirrored to standard error, and returns what was logged.
std::string ReadAndLog(ClientStream* stream, FrameResult* result, int64_t timeoutMs = 2000) {
  // The result goes back through the pointer because the return value is the log. The capture must
  // be ended before another is started, since googletest allows only one at a time.
  uint8_t buffer[kReceiveBufferSize];
  ClientFrame frame;
  LogOpen(true);
  testing::internal::CaptureStderr();
  *result = ReadClientFrame(stream, buffer, &frame, timeoutMs);
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  return log;
}

// A frame cut short by the peer closing: the read fails with the line of the part that was cut.
TEST(FrameFailures, TruncatedFrameFailsOnceThePeerCloses) {
  // Each wire stops inside a different part: four bytes of the masked text are the header and half
  // the key, eight of the short frame leave 6 payload bytes out of 10, and 300 of the 16-bit one
  // leave 296 out of 600. The last number in the logged lines is 0 for an end of stream, where a
  // time-out shows its error number.
  struct {
    const char* name;
    Bytes wire;
    std::vector<const char*> logged;
  } cases[] = {
      {"no header", "", {"TCP read Error 2a 0"}},
      {"half a header", "\x82", {"TCP read Error 2a 0"}},
      {"half a 16-bit length", "\x82\xFE\x02", {"TCP read Error 2a 0"}},
      {"half a key", Frame(0x81, "abc", true, LengthForm::Short).substr(0, 4), {"TCP read Error 2a 0"}},
      {"short payload", Frame(0x82, "HB12345678", false, LengthForm::Short).substr(0, 8), {"TCP read Error 3a 0"}},
      {"16-bit payload",
       Frame(0x82, k600, false, LengthForm::Sixteen).substr(0, 300),
       {"TCP read Error 4a 0", "TCP read Error 6a 0"}},
      {"frame read past", Frame(0x82, Pattern(3000), false, LengthForm::Sixteen).substr(0, 2000),
       {"TCP read Error 4a 0", "TCP read Error 6a 0"}},
  };
  for (const auto& c : cases) {
    SocketPair pair;
    ASSERT_GE(pair.server, 0);
    std::thread writer = pair.Send(c.wire);
    // Joining before anything is read works because these wires are at most 2000 bytes and fit in
    // the socket's buffer; a much longer one would block the writer for ever.
    writer.join();
    // The bytes already written can still be read after the close, and then the end of the stream
    // follows. With the peer left open the read would run into its time-out instead.
    pair.ClosePeer();
    FrameResult result = FrameResult::Ok;
    std::string log = ReadAndLog(&pair.stream, &result);
    EXPECT_EQ(result, FrameResult::Failed) << c.name;
    for (const char* line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << c.name << ": " << log;
  }
}

// A silent client: the full read time-out of board time passes, on a clock a hundred times fast.
TEST(FrameFailures, SilentClientTimesOut) {
  RealClockAfter realClock;
  SocketPair pair;
  ASSERT_GE(pair.server, 0);
  ASSERT_TRUE(SetBoardClockScale(0.01));
  // Start and end are both read from the board clock, so the difference is in board time and can
  // be compared with the time-out directly, whatever the scale.
  int64_t start = BoardNowMs();
  FrameResult result = FrameResult::Ok;
  std::string log = ReadAndLog(&pair.stream, &result, kClientReadTimeoutMs);
  EXPECT_EQ(result, FrameResult::Failed);
  EXPECT_GE(BoardNowMs() - start, kClientReadTimeoutMs);
  EXPECT_NE(log.find("TCP read Error 2a " + std::to_string(EAGAIN)), std::string::npos) << log;
}

// Bytes that keep coming, but too slowly: one deadline holds for the whole read.
TEST(FrameFailures, TrickleDoesNotStretchTheDeadline) {
  RealClockAfter realClock;
  SocketPair pair;
  ASSERT_GE(pair.server, 0);
  ASSERT_TRUE(SetBoardClockScale(0.01));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The writer offers 20 bytes, one per 1000 ms, and the read wants 10 within 3000 ms, so only
    // about three arrive in time. If each byte started the wait afresh, all ten would come in and
    // the read would succeed.
    for (int i = 0; i < 20 && !stop; ++i) {
      BoardSleepMs(1000);
      if (write(pair.peer, "x", 1) != 1) return;
    }
  });
  char dst[10];
  EXPECT_EQ(StreamReadExact(&pair.stream, dst, sizeof dst, 3000), StreamStatus::TimedOut);
  stop = true;
  writer.join();
}

TEST(FrameFailures, ShutdownStopsTheWait) {
  SocketPair pair;
  ASSERT_GE(pair.server, 0);
  std::thread stopper([&] {
    BoardSleepMs(50);
    // The stream holds the address of this flag, so the waiting read sees the change and reports
    // Stopped, which is kept apart from the Failed of a time-out or a closed peer.
    pair.running = 0;
  });
  uint8_t buffer[kReceiveBufferSize];
  ClientFrame frame;
  EXPECT_EQ(ReadClientFrame(&pair.stream, buffer, &frame, kClientReadTimeoutMs), FrameResult::Stopped);
  stopper.join();
}

TEST(FrameStream, BytesSentOneAtATime) {
  SocketPair pair;
  ASSERT_GE(pair.server, 0);
  // 24 bytes for the first frame and 604 for the second. With 200 microseconds after each byte the
  // sending takes at least 126 ms, well within the 5000 ms allowed for each read.
  const Bytes wire = Frame(0x81, "one byte at a time", true, LengthForm::Short) + Frame(0x82, k600, false, LengthForm::Sixteen);
  std::thread writer([&] {
    for (char ch : wire) {
      if (write(pair.peer, &ch, 1) != 1) return;
      BoardSleepUs(200);
    }
  });
  uint8_t buffer[kReceiveBufferSize];
  ClientFrame frame;
  ASSERT_EQ(ReadClientFrame(&pair.stream, buffer, &frame, 5000), FrameResult::Ok);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(frame.payload), frame.length), "one byte at a time");
  ASSERT_EQ(ReadClientFrame(&pair.stream, buffer, &frame, 5000), FrameResult::Ok);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(frame.payload), frame.length), k600);
  writer.join();
}

// The client sends its request and its first frame in one packet: the frame waits in the stream.
TEST(FrameStream, FirstFrameInTheRequestsPacket) {
  SocketPair pair;
  ASSERT_GE(pair.server, 0);
  const Bytes request =
      "GET / HTTP/1.1\r\nHost: a\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: chat\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nConnection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n\r\n";
  // The first frame is in the keyed form without a mask bit, and the announced 10 is the length of
  // "passphrase".
  const Bytes wire = request + Frame(0x81, "passphrase", false, true, LengthForm::Short, 10);
  ASSERT_EQ(write(pair.peer, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
  HandshakeState state;
  HandshakeStep step = HandshakeStep::More;
  // The loop also ends when the request is refused, so the result is checked afterwards. Lines and
  // frames are read from the same stream object, since bytes received beyond the request's last
  // line must still be there for the frame reader.
  while (step == HandshakeStep::More) {
    char line[1024];
    size_t length = 0;
    bool complete = false;
    ASSERT_EQ(StreamReadLine(&pair.stream, line, sizeof line, &length, &complete, 2000), StreamStatus::Ok);
    step = HandshakeFeedLine(&state, line, length, complete);
  }
  ASSERT_EQ(step, HandshakeStep::Complete);
  uint8_t buffer[kReceiveBufferSize];
  ClientFrame frame;
  ASSERT_EQ(ReadClientFrame(&pair.stream, buffer, &frame, 2000), FrameResult::Ok);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(frame.payload), frame.length), "passphrase");
}

TEST(FrameStream, MemoryClosesWhenUsedUp) {
  const Bytes wire = kNext;
  ClientStream stream;
  StreamOnMemory(&stream, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
  uint8_t buffer[kReceiveBufferSize];
  ClientFrame frame;
  ASSERT_EQ(ReadClientFrame(&stream, buffer, &frame, 0), FrameResult::Ok);
  // Memory that is used up acts like a peer that has closed: the frame reader reports Failed and
  // the plain read below reports Closed, neither of them a time-out although no waiting time is
  // given.
  EXPECT_EQ(ReadClientFrame(&stream, buffer, &frame, 0), FrameResult::Failed);
  char byte;
  EXPECT_EQ(StreamReadExact(&stream, &byte, 1, 0), StreamStatus::Closed);
}

}  // namespace
