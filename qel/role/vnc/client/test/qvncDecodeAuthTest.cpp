/*
 * qvncDecodeAuthTest.cpp --
 *
 *    The RFB handshake against the scripted server (each stream fed whole
 *    and one byte at a time) and VNC authentication against Xvnc and
 *    x11vnc.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decodeDriver.h"
#include "logLines.h"
#include "msg.h"
#include "rfbScriptServer.h"
#include "serverPeers.h"
#include "testSupport.h"

using namespace nvltest;

namespace {

// Drives the client side of the RFB handshake through three tables. The first checks status, log
// and sent bytes for scripted servers, the second the message left for the user when a scripted
// handshake fails, and the third the outcome with real servers. A script alternates bytes to send
// with counts of client bytes to wait for, so its steps must follow the protocol's order. Log and
// pending messages outlive a single test, which is why a test clears the one it reads before
// connecting. The last test counts failures across several connections to one server.
const std::string kInit = RfbServerInit(64, 32, RfbPixelFormat32(), "scripted");
// Twelve bytes with the newline, which is what RfbExpect(12) waits for when the client answers
// with its own version.
const std::string k38 = "RFB 003.008\n";
const std::string k37 = "RFB 003.007\n";

struct HandshakeRow {
   const char *name;
   std::vector<RfbStep> script;
   // Null means that no password was given; the decoder then tries an empty one if the server
   // asks.
   const char *password;
   QVNCResult result;
   const char *logLine;           /* a line the decoder must log, or null */
   // Compared over its own length only, so bytes the client sends later do not matter and an empty
   // prefix checks nothing.
   std::string clientPrefix;      /* the client's first bytes */
   // Must match whether the name was reported. It stays false for a ServerInit that is refused for
   // its pixel format or its name length.
   bool reachesServerInit;
};

std::vector<HandshakeRow>
Rows()
{
   std::string reason = "no such user";
   // Exactly the longest reason that is still read. The row one byte above, 65537, sends the
   // length without any text, so the decoder has to fail before it waits for the rest.
   std::string longReason(65536, 'r');
   // A 3.8 script reads like this: version, 12 bytes back, "\x01\x01" for a list of one type that
   // is type 1 (none), one byte of choice, a zero result, one byte of ClientInit, ServerInit. With
   // 3.7 no result follows type 1, so that script waits for choice and ClientInit together as 2
   // bytes. Strings with a zero byte are given an explicit length, as the literal would end there.
   // The name limit row keeps the first 20 bytes of ServerInit (sizes and pixel format) and
   // replaces the name length.
   return {
      {"Version38ChoosesNoneAndReadsResult",
       {RfbSend(k38), RfbExpect(12), RfbSend("\x01\x01"), RfbExpect(1), RfbSend(RfbU32(0)),
        RfbExpect(1), RfbSend(kInit)},
       nullptr, QVNC_SUCCESS, "VNC Client: RFB Protocol server version RFB 003.008",
       k38 + "\x01" + "\x01", true},
      {"Version3889IsAnsweredWith38",
       {RfbSend("RFB 003.889\n"), RfbExpect(12), RfbSend("\x01\x01"), RfbExpect(1),
        RfbSend(RfbU32(0)), RfbExpect(1), RfbSend(kInit)},
       nullptr, QVNC_SUCCESS, nullptr, k38 + "\x01\x01", true},
      {"Version37SkipsSecurityResultAfterNone",
       {RfbSend(k37), RfbExpect(12), RfbSend("\x01\x01"), RfbExpect(2), RfbSend(kInit)},
       nullptr, QVNC_SUCCESS, nullptr, k37 + "\x01\x01", true},
      {"Version33Fails",
       {RfbSend("RFB 003.003\n"), RfbExpect(12), RfbSend(RfbU32(2))},
       nullptr, QVNC_INTERNAL_ERROR, "VNC Client: Unknown RFB Protocol version RFB 003.003",
       "RFB 003.003\n", false},
      {"Version33RefusalReadsTheReason",
       {RfbSend("RFB 003.003\n" + RfbU32(0) + RfbU32(26) + "Too many security failures")},
       nullptr, QVNC_INTERNAL_ERROR,
       "QVNCDecodeAuth: Server Authentication Failure Reason: Too many security failures",
       "RFB 003.003\n", false},
      {"TypesTwoThenOneChooseNone",
       {RfbSend(k38), RfbExpect(12), RfbSend(std::string("\x02\x02\x01", 3)), RfbExpect(1),
        RfbSend(RfbU32(0)), RfbExpect(1), RfbSend(kInit)},
       nullptr, QVNC_SUCCESS, nullptr,
       k38 + "\x01\x01", true},
      {"UnknownTypeAloneFails",
       {RfbSend(k38), RfbExpect(12), RfbSend(std::string("\x01\x10", 2))},
       nullptr, QVNC_INTERNAL_ERROR,
       "VNC Client: Server does not support known VNC Authentication", k38, false},
      {"NoSecurityTypesFailsAfterTheReason",
       {RfbSend(k38), RfbExpect(12), RfbSend(std::string("\x00", 1) + RfbU32(4) + "busy")},
       nullptr, QVNC_INTERNAL_ERROR,
       "VNC Client: Server responded with no security types available.", k38, false},
      {"DeniedWithReasonOn38",
       {RfbSend(k38), RfbExpect(12), RfbSend("\x01\x01"), RfbExpect(1), RfbSend(RfbU32(1)),
        RfbSend(RfbU32((uint32_t)reason.size()) + reason)},
       nullptr, QVNC_INTERNAL_ERROR,
       "QVNCDecodeAuth: Server Authentication Failure Reason: no such user", k38 + "\x01",
       false},
      {"ReasonOf64KiBIsRead",
       {RfbSend(k38), RfbExpect(12), RfbSend("\x01\x01"), RfbExpect(1), RfbSend(RfbU32(1)),
        RfbSend(RfbU32((uint32_t)longReason.size()) + longReason)},
       nullptr, QVNC_INTERNAL_ERROR, "QVNCDecodeAuth: Server Authentication Failure Reason: rrr",
       k38 + "\x01", false},
      {"ReasonOverLimitFailsUnread",
       {RfbSend(k38), RfbExpect(12), RfbSend("\x01\x01"), RfbExpect(1), RfbSend(RfbU32(1)),
        RfbSend(RfbU32(65537))},
       nullptr, QVNC_INTERNAL_ERROR, "too long", k38 + "\x01", false},
      {"EmptyReasonFails",
       {RfbSend(k38), RfbExpect(12), RfbSend("\x01\x01"), RfbExpect(1), RfbSend(RfbU32(1)),
        RfbSend(RfbU32(0))},
       nullptr, QVNC_INTERNAL_ERROR,
       "QVNCDecodeAuth: Server did not provide a reason string.", k38 + "\x01", false},
      {"DeniedOn37FailsWithoutReason",
       {RfbSend(k37), RfbExpect(12), RfbSend(std::string("\x01\x02", 2)), RfbExpect(1),
        RfbSend(RfbU32(1)), RfbSend("garbage that is never read")},
       "pw", QVNC_INTERNAL_ERROR, "VNC Client: Authentication denied by server.",
       k37 + "\x02", false},
      {"PasswordOf25FailsBeforeAnswering",
       {RfbSend(k38), RfbExpect(12), RfbSend(std::string("\x01\x02", 2)), RfbExpect(1),
        RfbSend(std::string(16, '\x55'))},
       "abcdefghijklmnopqrstuvwxy", QVNC_INTERNAL_ERROR,
       "VNC Client: Password exceeds maximum size of 24 characters.", k38 + "\x02", false},
      {"MissingPasswordTriesEmpty",
       {RfbSend(k38), RfbExpect(12), RfbSend(std::string("\x01\x02", 2)), RfbExpect(1),
        RfbSend(std::string(16, '\x55')), RfbExpect(16), RfbSend(RfbU32(0)), RfbExpect(1),
        RfbSend(kInit)},
       nullptr, QVNC_SUCCESS, "QVNCDecodeAuth: Attempting empty password...", k38 + "\x02",
       true},
      {"NoHandshakeStartsWithServerInit",
       {RfbSend(kInit)}, nullptr, QVNC_SUCCESS, nullptr, "\x02", true},
      {"ServerInitNameAtLimitIsRead",
       {RfbSend(RfbServerInit(64, 32, RfbPixelFormat32(), std::string(65536, 'n')))},
       nullptr, QVNC_SUCCESS, nullptr, "\x02", true},
      {"ServerInitNameOverLimitFails",
       {RfbSend(kInit.substr(0, 20) + RfbU32(65537))},
       nullptr, QVNC_INTERNAL_ERROR, "too long", "", false},
      {"ServerInitBigEndianFailsAtTheMode",
       {RfbSend(RfbServerInit(8, 8, RfbPixelFormat(32, 24, 1, 1, 255, 255, 255, 16, 8, 0), ""))},
       nullptr, QVNC_INTERNAL_ERROR, "VNC Protocol Error", "", false},
      {"ServerInitUnsupportedFormatFails",
       {RfbSend(RfbServerInit(8, 8, RfbPixelFormat(32, 16, 0, 1, 31, 63, 31, 11, 5, 0), ""))},
       nullptr, QVNC_INTERNAL_ERROR,
       "QVNCDecode: QVNCDecodeReadServerHeader received unsupported/invalid mode!", "", false},
   };
}

// The flag in the tuple selects feeding the decoder one byte at a time, which makes it stop and
// resume inside every field; the outcome must be the same as for the whole stream.
class Handshake : public ::testing::TestWithParam<std::tuple<HandshakeRow, bool>> {};

TEST_P(Handshake, StreamGivesResultAndBytes)
{
   const HandshakeRow &row = std::get<0>(GetParam());
   LogLines *log = LogLines::Shared();
   // Lines of an earlier row would otherwise satisfy this row's search.
   log->Clear();
   RfbScriptServer server;
   ASSERT_TRUE(server.Start(row.script));
   DecodeDriver drv;
   ASSERT_TRUE(drv.Connect(server.Port(), DecodeDriver::DefaultSettings(), row.password,
                           std::get<1>(GetParam())));
   drv.Run();
   EXPECT_EQ(drv.Status(), row.result);
   // A failure may be reported once at most, even if more input is waiting after it.
   EXPECT_LE(drv.errorCalls, 1);
   if (row.logLine != nullptr) {
      EXPECT_TRUE(log->Has(row.logLine)) << log->Text();
   }
   // If the client sent less than the prefix, substr returns what there is and the comparison
   // fails with both sides readable as hex.
   EXPECT_EQ(Hex(drv.sent.substr(0, row.clientPrefix.size())), Hex(row.clientPrefix));
   EXPECT_EQ(drv.nameSeen, row.reachesServerInit);
   if (row.reachesServerInit) {
      // Two names occur in the rows that get this far: the one in kInit and the one at the length
      // limit.
      EXPECT_TRUE(drv.name == "scripted" || drv.name == std::string(65536, 'n'));
      ASSERT_EQ(drv.modes.size(), 1u);
      EXPECT_EQ(drv.modes[0].width, 64u);
      // 64 pixels of 4 bytes each.
      EXPECT_EQ(drv.modes[0].stride, 256u);
   }
   // The prefix check would pass if an answer followed it. Here the total must be 13 bytes, the
   // version and the chosen type, with no response to the challenge.
   if (std::string(row.name) == "PasswordOf25FailsBeforeAnswering") {
      EXPECT_EQ(drv.sent.size(), row.clientPrefix.size()) << "no answer may go out";
   }
   // The decoder goes first, while its socket is still open; then the client's end is closed
   // before the server is finished. Clearing both fields leaves the driver with no stale pointer
   // or descriptor.
   QVNCDecode_Destroy(drv.decoder);
   drv.decoder = nullptr;
   close(drv.fd);
   drv.fd = -1;
   server.Finish();
}

INSTANTIATE_TEST_SUITE_P(
   Streams, Handshake, ::testing::Combine(::testing::ValuesIn(Rows()), ::testing::Bool()),
   [](const ::testing::TestParamInfo<std::tuple<HandshakeRow, bool>> &info) {
      // Every row runs twice, so the suffix is needed to keep the test names unique.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_OneByteAtATime" : "_Whole");
   });

/* ---- what the user is told when the handshake fails ---- */

struct TellRow {
   // No result is listed, because every row in this table has to end in QVNC_INTERNAL_ERROR.
   const char *name;
   std::vector<RfbStep> script;
   // Null and "" lead to the same message when the server denies access, since both mean the user
   // gave no password.
   const char *password;
   const char *message;   /* the whole pending message text */
};

std::vector<TellRow>
TellRows()
{
   std::string reason = "Too many security failures";
   // The wording depends on the stage that failed. An empty type list, or a zero after version
   // 3.3, refuses the connection; a result of 1 after the challenge refuses the authentication. A
   // 3.7 server sends a reason with an empty list but none after a denied result, so "why" is
   // quoted in the first case and the second says that no reason was given. With 3.3 a nonzero
   // word means no refusal, and the version itself is then what the user is told about.
   return {
      {"EmptyTypeListGivesTheServersReason",
       {RfbSend(k38), RfbExpect(12), RfbSend(std::string("\x00", 1) + RfbU32((uint32_t)reason.size()) + reason)},
       nullptr, "The VNC server refused the connection: Too many security failures\n"},
      {"EmptyTypeListOn37GivesTheServersReason",
       {RfbSend(k37), RfbExpect(12), RfbSend(std::string("\x00", 1) + RfbU32(3) + "why")},
       nullptr, "The VNC server refused the connection: why\n"},
      {"EmptyTypeListWithoutReason",
       {RfbSend(k38), RfbExpect(12), RfbSend(std::string("\x00", 1) + RfbU32(0))},
       nullptr, "The VNC server refused the connection and gave no reason.\n"},
      {"DeniedPasswordGivesTheServersReason",
       {RfbSend(k38), RfbExpect(12), RfbSend(std::string("\x01\x02", 2)), RfbExpect(1),
        RfbSend(std::string(16, '\x55')), RfbExpect(16), RfbSend(RfbU32(1)),
        RfbSend(RfbU32(22) + "Authentication failure")},
       "wrong", "The VNC server refused the authentication: Authentication failure\n"},
      /* The empty password is tried (a server may take it); refused, no password was the cause. */
      {"NoPasswordDeniedSaysOneIsAskedFor",
       {RfbSend(k38), RfbExpect(12), RfbSend(std::string("\x01\x02", 2)), RfbExpect(1),
        RfbSend(std::string(16, '\x55')), RfbExpect(16), RfbSend(RfbU32(1)),
        RfbSend(RfbU32(22) + "Authentication failure")},
       nullptr, "The VNC server asks for a password, and none was given.\n"},
      {"EmptyPasswordDeniedOn37SaysOneIsAskedFor",
       {RfbSend(k37), RfbExpect(12), RfbSend(std::string("\x01\x02", 2)), RfbExpect(1),
        RfbSend(std::string(16, '\x55')), RfbExpect(16), RfbSend(RfbU32(1))},
       "", "The VNC server asks for a password, and none was given.\n"},
      {"DeniedOn37HasNoReason",
       {RfbSend(k37), RfbExpect(12), RfbSend(std::string("\x01\x02", 2)), RfbExpect(1),
        RfbSend(std::string(16, '\x55')), RfbExpect(16), RfbSend(RfbU32(1))},
       "wrong", "The VNC server refused the authentication and gave no reason.\n"},
      /* An old server that locks the client out says so before it hears the client. */
      {"OldVersionRefusalGivesTheServersReason",
       {RfbSend("RFB 003.003\n" + RfbU32(0) + RfbU32((uint32_t)reason.size()) + reason)},
       nullptr, "The VNC server refused the connection: Too many security failures\n"},
      {"OldVersionRefusalWithoutReason",
       {RfbSend("RFB 003.003\n"), RfbExpect(12), RfbSend(RfbU32(0) + RfbU32(0))},
       nullptr, "The VNC server refused the connection and gave no reason.\n"},
      {"UnknownVersion",
       {RfbSend("RFB 003.003\n"), RfbExpect(12), RfbSend(RfbU32(1))},
       nullptr,
       "The server does not speak a version of the VNC protocol that this client knows (3.7 "
       "or 3.8).\n"},
      {"NoKnownSecurityType",
       {RfbSend(k38), RfbExpect(12), RfbSend(std::string("\x01\x10", 2))},
       nullptr,
       "The VNC server offers none of the security types this client supports (none and VNC "
       "authentication).\n"},
      {"PasswordTooLong",
       {RfbSend(k38), RfbExpect(12), RfbSend(std::string("\x01\x02", 2)), RfbExpect(1),
        RfbSend(std::string(16, '\x55'))},
       "abcdefghijklmnopqrstuvwxy", "The VNC password is longer than 24 characters.\n"},
   };
}

class HandshakeTells : public ::testing::TestWithParam<TellRow> {};

TEST_P(HandshakeTells, EachFailureLeavesItsOwnMessage)
{
   const TellRow &row = GetParam();
   // Pending messages belong to the process and not to the decoder, so leftovers of an earlier
   // test would end up in this row's text.
   Msg_Reset(false);
   RfbScriptServer server;
   ASSERT_TRUE(server.Start(row.script));
   DecodeDriver drv;
   ASSERT_TRUE(drv.Connect(server.Port(), DecodeDriver::DefaultSettings(), row.password, false));
   drv.Run();
   EXPECT_EQ(drv.Status(), QVNC_INTERNAL_ERROR);
   // Compared whole, final newline included, so a second message for the same failure would also
   // fail the row.
   EXPECT_EQ(std::string(Msg_GetMessagesAndReset()), row.message);
   // Same order as in the handshake test: decoder, socket, server.
   QVNCDecode_Destroy(drv.decoder);
   drv.decoder = nullptr;
   close(drv.fd);
   drv.fd = -1;
   server.Finish();
}

INSTANTIATE_TEST_SUITE_P(Failures, HandshakeTells, ::testing::ValuesIn(TellRows()),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- VNC authentication against real servers ---- */

struct AuthRow {
   const char *name;
   // Selects the server to start, x11vnc if true and Xvnc if false.
   bool x11vnc;
   const char *password;
   QVNCResult result;
   // For a wrong password this ends after "Reason: ", because the words that follow are the
   // server's own.
   const char *logLine;
};

class VncAuth : public ::testing::TestWithParam<AuthRow> {};

TEST_P(VncAuth, RealServerAnswersPassword)
{
   const AuthRow &row = GetParam();
   // Each row starts its own server, so wrong passwords from one row do not count towards a
   // lockout in another.
   vncpeers::Peer rs;
   bool started = row.x11vnc ? vncpeers::StartX11vnc(rs, "s3cret!", "320x200x24")
                             : vncpeers::StartXvnc(rs, "320x200", "s3cret!");
   // A machine where the server cannot run reports the row as skipped and not as failed.
   if (!started) {
      GTEST_SKIP() << "server did not start";
   }
   LogLines *log = LogLines::Shared();
   log->Clear();
   QVNCDecoderSettings settings = DecodeDriver::DefaultSettings();
   settings.encodingDisabled[5] = 1;   /* no cursor rectangles: not decoded here */
   settings.config.allowXCursor = false;
   DecodeDriver drv;
   ASSERT_TRUE(drv.Connect(rs.port, settings, row.password, false));
   // A real server keeps the connection open after the handshake, so the run ends when the decoder
   // is ready. The rows with a bad password depend on it ending on an error as well.
   drv.RunUntilReady();
   EXPECT_EQ(drv.Status(), row.result) << log->Text();
   if (row.result == QVNC_SUCCESS) {
      // Success means one ready call and one mode, so neither may be repeated during the
      // handshake.
      EXPECT_EQ(drv.readyCalls, 1);
      EXPECT_EQ(drv.modes.size(), 1u);
   }
   if (row.logLine != nullptr) {
      EXPECT_TRUE(log->Has(row.logLine)) << log->Text();
   }
}

// The password of 25 letters is one over the client's limit of 24. It fails in the client, so both
// servers give the same log line, while a wrong password is turned down by the server.
INSTANTIATE_TEST_SUITE_P(
   Servers, VncAuth,
   ::testing::Values(
      AuthRow{"XvncRightPassword", false, "s3cret!", QVNC_SUCCESS, nullptr},
      AuthRow{"XvncWrongPassword", false, "wrong", QVNC_INTERNAL_ERROR,
              "QVNCDecodeAuth: Server Authentication Failure Reason: "},
      AuthRow{"XvncPasswordOf25", false, "abcdefghijklmnopqrstuvwxy", QVNC_INTERNAL_ERROR,
              "VNC Client: Password exceeds maximum size of 24 characters."},
      AuthRow{"X11vncRightPassword", true, "s3cret!", QVNC_SUCCESS, nullptr},
      AuthRow{"X11vncWrongPassword", true, "wrong", QVNC_INTERNAL_ERROR,
              "QVNCDecodeAuth: Server Authentication Failure Reason: "},
      AuthRow{"X11vncPasswordOf25", true, "abcdefghijklmnopqrstuvwxy", QVNC_INTERNAL_ERROR,
              "VNC Client: Password exceeds maximum size of 24 characters."}),
   [](const ::testing::TestParamInfo<AuthRow> &info) { return std::string(info.param.name); });

/*
 * Xvnc locks a client out after five wrong passwords: it then answers
 * with the old protocol version and its reason, which the user reads.
 */
TEST(VncAuthLockout, XvncsReasonIsToldAfterTooManyFailures)
{
   // One server serves all six attempts, because it is the server that counts the failures.
   vncpeers::Peer rs;
   if (!vncpeers::StartXvnc(rs, "320x200", "s3cret!")) {
      GTEST_SKIP() << "server did not start";
   }
   std::vector<std::string> told;
   for (int attempt = 0; attempt < 6; attempt++) {
      // Cleared for each attempt, so that an entry in told holds the text of that attempt alone.
      Msg_Reset(false);
      // Created inside the loop, so every attempt is a new connection with a new decoder.
      DecodeDriver drv;
      ASSERT_TRUE(drv.Connect(rs.port, DecodeDriver::DefaultSettings(), "wrong", false));
      drv.Run();
      EXPECT_EQ(drv.Status(), QVNC_INTERNAL_ERROR);
      told.push_back(Msg_GetMessagesAndReset());
   }
   for (int attempt = 0; attempt < 5; attempt++) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix and leaves the server's reason open.
      EXPECT_EQ(told[attempt].rfind("The VNC server refused the authentication: ", 0), 0u)
         << told[attempt];
   }
   // The sixth attempt says "connection" and not "authentication": it is turned away at the
   // version exchange, before the password comes into play.
   EXPECT_EQ(told[5], "The VNC server refused the connection: Too many security failures\n");
}

} // namespace
