/*
 * vmdbCnxWireTest.cpp --
 *
 *    The connection sections on exact bytes: what each writer puts on the
 *    wire, how a publisher and a subscriber answer what they read, and
 *    that hostile input is a negative code, whole or a byte at a time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cnxTestPipe.h"
#include "ctxTestUtil.h"
#include "vmdbCtxInt.h"

using cnxtest::Tok;
using cnxtest::Toks;

namespace {

// A message on the wire is closed by one NUL byte. The count constructor is needed because a
// string built from the literal "\0" would stop at the terminator and come out empty.
const std::string kNul(1, '\0');

// Once Open has run, rec points to the pipe's operations and to db and ctx. A test that swaps the
// pipe for a fresh one therefore clears the record first and opens it again afterwards, as the
// table loops below do with ClearRecord, Fini, Init and Open.
class CnxWireTest : public ctxtest::CtxTest {
protected:
   void SetUp() override
   {
      ctxtest::CtxTest::SetUp();
      cnxtest::Init(&pipe);
   }
   void TearDown() override
   {
      // The record goes first, while the pipe and the database it was opened with still exist.
      // Tests that never call Open arrive here with the zeroed record from the member initializer.
      VmdbCnx_ClearRecord(&rec);
      cnxtest::Fini(&pipe);
      ctxtest::CtxTest::TearDown();
   }
   void Open(uint8_t role, bool withDb = true)
   {
      // The connection number 3 is visible in results: it becomes the tag in element names such as
      // ##3_5, so changing it here changes the paths that the command element tests expect.
      VmdbCnx_InitRecord(&rec, role, 3, withDb ? db : nullptr, withDb ? ctx : nullptr,
                         &pipe.ops);
   }
   /* Feeds the bytes and reads one section once a message is complete. */
   VmdbError Recv(const std::string &bytes, uint32_t mask, bool byteAtATime = false,
                  uint32_t *kind = nullptr)
   {
      if (!byteAtATime) {
         EXPECT_GE(VmdbPipeBuf_Feed(pipe.in, bytes.data(), bytes.size()), 0);
      } else {
         // Single bytes split length prefixes, tokens and the closing NUL across calls, so the
         // buffer must keep its place between them. Feed has to accept malformed bytes as well;
         // the negative code is expected from the section read that follows the last byte.
         for (char c : bytes) {
            EXPECT_GE(VmdbPipeBuf_Feed(pipe.in, &c, 1), 0);
         }
      }
      return VmdbCnxRecvSection(&rec, mask, kind);
   }
   cnxtest::BufPipe pipe;
   VmdbCnx rec = {};
};

TEST_F(CnxWireTest, WritersPutTheGoldenBytes)
{
   Open(VMDB_CNX_PUBLISHER);
   // A token is its length in hexadecimal, a blank and then the bytes, so the 20-character path is
   // announced as 14 (0x14 is 20). The rows written as raw strings pin that framing without
   // relying on Toks. Lambdas without captures convert to the plain function pointer, which lets
   // writers with extra arguments share the table.
   struct Row {
      const char *what;
      VmdbError (*write)(VmdbCnx *);
      std::string bytes;
   } rows[] = {
      {"status 0", [](VmdbCnx *r) { return VmdbCnxSendStatus(r, 0); },
       std::string("6 STATUS1 01 \n1 \n") + kNul},
      {"status -28", [](VmdbCnx *r) { return VmdbCnxSendStatus(r, -28); },
       Toks({"STATUS", "-28", "\n", "\n"}) + kNul},
      {"version", VmdbCnxSendVersion, Toks({"VERSION", "\n", "1", "2", "\n", "\n"}) + kNul},
      {"publish", VmdbCnxSendPublish, Toks({"PUBLISH", "\n", "\n"}) + kNul},
      {"subscribe of a 20-character path",
       [](VmdbCnx *r) {
          const char *p[] = {"/vm/#VM/qel/mounts1/"};
          return VmdbCnxSendPathSection(r, "SUBSCRIBE", p, 1);
       },
       std::string("9 SUBSCRIBE1 \n14 /vm/#VM/qel/mounts1/1 \n1 \n") + kNul},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      // Each row compares the complete output, so nothing written by the row before may remain in
      // the buffer.
      VmdbPipeBuf_Reset(pipe.out, 0, 0);
      pipe.out->used = 0;
      ASSERT_EQ(r.write(&rec), 0);
      // The expected bytes end with the NUL that closes a message. The tuple writers tested
      // further down without this call leave no NUL behind, so a comparison made before sending
      // has to omit it.
      ASSERT_EQ(VmdbCnxAsyncSend(&rec), 0);
      EXPECT_EQ(cnxtest::Written(&pipe), r.bytes);
   }
}

TEST_F(CnxWireTest, CompressedPathsKeepTheCommonPrefix)
{
   // The writer compares each path with prev and leaves the new path there for the next call, so
   // one buffer must serve the whole sequence. After a/b/, the path a/c/ shares the two characters
   // a/ and goes out as 2 and c/.
   char prev[VMDB_MAX_PATH] = "";
   struct Row {
      const char *path;
      std::string bytes;
   } rows[] = {
      {"a/b/", Toks({"0", "a/b/"})},
      {"a/c/", Toks({"2", "c/"})},
      {"a/c/", Toks({"4", ""})},   // a repeat: full length, empty rest
      {"x/", Toks({"0", "x/"})},
   };
   // The output buffer is not emptied between rows here, so the expectation grows with it.
   std::string all;
   for (const Row &r : rows) {
      ASSERT_EQ(VmdbCnxSendPath(&pipe.ops, prev, r.path), 0);
      all += r.bytes;
      EXPECT_EQ(cnxtest::Written(&pipe), all) << r.path;
   }
   // Read back: the reader rebuilds every path.
   all += kNul;
   ASSERT_EQ(VmdbPipeBuf_Feed(pipe.in, all.data(), all.size()), 0);
   // The reader needs a prev of its own that starts empty like the writer's, because a kept length
   // means nothing without the same preceding path. Reading 2 and c/ after a/b/ gives a/c/ again.
   char rprev[VMDB_MAX_PATH] = "";
   for (const Row &r : rows) {
      char out[256];
      ASSERT_GE(VmdbCnxRecvPath(&pipe.ops, rprev, out), 0);
      EXPECT_STREQ(out, r.path);
   }
}

/* 253 characters is the longest path; one more is refused, never truncated. */
TEST_F(CnxWireTest, CompressedPathLengthBoundary)
{
   // Each row sends two paths: one of "first" characters, then one that keeps "keep" of them and
   // adds "rest" more. 200 + 53 is 253 and passes, while 200 + 54 is 254 and gets -29. A rest of
   // 254 is too long as a token by itself and gets -23, so the two limits are told apart.
   struct Row {
      size_t first;
      size_t keep;
      size_t rest;
      VmdbError result;
   } rows[] = {
      {200, 200, 53, 0},
      {200, 200, 54, -29},
      {253, 253, 0, 0},
      {253, 0, 253, 0},
      {0, 0, 254, -23},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(std::to_string(r.first) + "/" + std::to_string(r.keep) + "+" +
                   std::to_string(r.rest));
      // A refused row may leave bytes unread, so every row starts on a new pipe.
      cnxtest::Fini(&pipe);
      cnxtest::Init(&pipe);
      std::string msg = Toks({"0", std::string(r.first, 'a'), std::to_string(r.keep),
                              std::string(r.rest, 'b')}) +
                        kNul;
      ASSERT_EQ(VmdbPipeBuf_Feed(pipe.in, msg.data(), msg.size()), 0);
      char prev[VMDB_MAX_PATH] = "";
      char out[256];
      ASSERT_GE(VmdbCnxRecvPath(&pipe.ops, prev, out), 0);
      VmdbError e = VmdbCnxRecvPath(&pipe.ops, prev, out);
      // Success is any value from zero up, so positive results are folded to 0 before the
      // comparison with the table.
      EXPECT_EQ(e < 0 ? e : 0, r.result);
      if (e >= 0) {
         EXPECT_EQ(std::string(out), std::string(r.keep, 'a') + std::string(r.rest, 'b'));
         // After a successful read prev must equal the path just rebuilt, or the next compressed
         // path would be expanded from the wrong text.
         EXPECT_STREQ(prev, out);
      }
   }
}

TEST_F(CnxWireTest, PublisherAnswersVersion)
{
   struct Row {
      const char *what;
      std::string numbers;
      VmdbError result;
   } rows[] = {
      {"1 and 2", Toks({"1", "2"}), 0},
      {"1 and 3", Toks({"1", "3"}), -28},
      {"not a number", Toks({"1", "x"}), -28},
      {"extra tokens skipped", Toks({"1", "2", "junk"}), 0},
   };
   for (bool bytewise : {false, true}) {
      for (const Row &r : rows) {
         SCOPED_TRACE(std::string(r.what) + (bytewise ? " bytewise" : ""));
         // The record is cleared before its pipe is replaced, then opened on the new one. This
         // gives each row an empty output and a send count that starts from zero.
         VmdbCnx_ClearRecord(&rec);
         cnxtest::Fini(&pipe);
         cnxtest::Init(&pipe);
         Open(VMDB_CNX_PUBLISHER);
         uint32_t kind = 0;
         std::string msg = Toks({"VERSION", "\n"}) + r.numbers + Toks({"\n", "\n"}) + kNul;
         EXPECT_EQ(Recv(msg, VMDBCNX_MASK_PUBLISHER, bytewise, &kind), r.result);
         // A refused version reports no kind, so the initial 0 must still be there. The refusal
         // reaches the caller as the return value and the peer as the STATUS.
         EXPECT_EQ(kind, r.result == 0 ? (uint32_t)VMDBCNX_VERSION : 0u);
         // One message: VERSION 1,2 and the STATUS, whatever was asked.
         EXPECT_EQ(cnxtest::Written(&pipe),
                   Toks({"VERSION", "\n", "1", "2", "\n", "\n", "STATUS",
                         std::to_string(r.result), "\n", "\n"}) +
                      kNul);
         EXPECT_EQ(pipe.sends, 1);
      }
   }
}

TEST_F(CnxWireTest, SubscriberReadsStatusPublishAndVersion)
{
   // All rows share one connection and one pipe, unlike in the publisher's table. A section that
   // returns -37 or -28 must therefore be taken out of the buffer completely, or the next row
   // would start reading in the middle of it.
   Open(VMDB_CNX_SUBSCRIBER);
   struct Row {
      std::string msg;
      VmdbError result;
      uint32_t kind;
   } rows[] = {
      {Toks({"STATUS", "0", "\n", "\n"}), 0, VMDBCNX_STATUS},
      {Toks({"STATUS", "-37", "\n", "\n"}), -37, 0},
      {Toks({"PUBLISH", "\n", "\n"}), 0, VMDBCNX_PUBLISH},
      {Toks({"VERSION", "\n", "1", "2", "\n", "\n"}), 0, VMDBCNX_VERSION},
      {Toks({"VERSION", "\n", "-", "2", "\n", "\n"}), -28, 0},
   };
   for (const Row &r : rows) {
      uint32_t kind = 0;
      EXPECT_EQ(Recv(r.msg + kNul, VMDBCNX_MASK_SUBSCRIBER, false, &kind), r.result)
         << r.msg;
      EXPECT_EQ(kind, r.kind) << r.msg;
   }
   // None of these sections makes a subscriber write, not even the VERSION it refuses.
   EXPECT_EQ(cnxtest::Written(&pipe), "");
}

/* A request's completion step: records the code it was completed with. */
VmdbError gStepCode = 1;
void
RecordStep(VmdbCnx *cnx, VmdbError code)
{
   // The step owns the request it completes: it frees the block that the test got from calloc and
   // clears the field, which the test then checks.
   gStepCode = code;
   free(cnx->asyncSubscribe);
   cnx->asyncSubscribe = nullptr;
}

TEST_F(CnxWireTest, OutstandingRequestTakesTheStatusCode)
{
   Open(VMDB_CNX_SUBSCRIBER);
   struct Row {
      const char *name;
      std::string msg;
      VmdbError code;
   } rows[] = {
      {"a refusing STATUS", Toks({"STATUS", "-16", "\n", "\n"}), -16},
      {"PUBLISH", Toks({"PUBLISH", "\n", "\n"}), 0},
   };
   for (const Row &r : rows) {
      // 1 is neither of the expected codes, so a step that was not run shows up as a mismatch.
      gStepCode = 1;
      rec.asyncSubscribe = (VmdbCnxAsyncReq *)calloc(1, sizeof(VmdbCnxAsyncReq));
      rec.asyncSubscribe->step = RecordStep;
      // With a request outstanding, the refusal belongs to that request. Reading STATUS -16
      // returns 0 here and the step receives -16, whereas without a request the same kind of
      // STATUS is the return value of the read.
      EXPECT_EQ(Recv(r.msg + kNul, VMDBCNX_MASK_SUBSCRIBER), 0) << r.name;
      EXPECT_EQ(gStepCode, r.code) << r.name;
      EXPECT_EQ(rec.asyncSubscribe, nullptr) << r.name;
   }
}

std::string
Rep(char c, size_t n)
{
   return std::string(n, c);
}

struct HostileRow {
   const char *what;
   uint8_t role;
   std::string bytes;
   VmdbError result;
};

/* Each a negative code, whole and a byte at a time; ASan/UBSan watch. */
TEST_F(CnxWireTest, HostileInputIsRefused)
{
   // One slash, 252 letters and one slash make 254 characters, one more than the longest path.
   const std::string p254 = "/" + Rep('a', 252) + "/";
   const uint8_t PUB = VMDB_CNX_PUBLISHER;
   const uint8_t SUB = VMDB_CNX_SUBSCRIBER;
   const std::string tupHead = Toks({"TUPLES", "/a/", "\n"});
   // The code tells where reading stopped. Broken framing or a message that ends early gives -32,
   // for example the length 100000005, which is 2^32 + 5 and would look like 5 if cut to 32 bits.
   // Tokens that do not fit the section's grammar give -29, tokens too long for their place -23,
   // unacceptable paths or sections -16, and an undeclared path -2.
   const std::vector<HostileRow> rows = {
      {"negative length", PUB, "-1 " + kNul, -32},
      {"length without its blank", PUB, "7" + kNul, -32},
      {"length above INT32_MAX", PUB, "100000005 " + kNul, -32},
      {"token longer than buffered", PUB, "ff VERSION" + kNul, -32},
      {"token across its NUL", PUB, "9 VERS" + kNul + "ION" + kNul, -32},
      {"name that is no section", PUB, Toks({"HELLO", "\n", "\n"}) + kNul, -29},
      {"kind the publisher does not take", PUB, Toks({"STATUS", "0", "\n", "\n"}) + kNul,
       -29},
      {"section name too long", PUB, Tok(Rep('V', 64)) + kNul, -23},
      {"argument over 253 characters", PUB, Toks({"TUPLES", p254, "\n", "\n"}) + kNul, -16},
      {"section cut short", PUB, Toks({"VERSION", "\n", "1"}) + kNul, -32},
      {"empty token where a line goes on", PUB,
       Toks({"VERSION", "\n", "1", "2", "", "\n", "\n"}) + kNul, -29},
      {"publish without its empty line", SUB, Toks({"PUBLISH", "\n", "x"}) + kNul, -29},
      {"status code not a number", SUB, Toks({"STATUS", "zero", "\n", "\n"}) + kNul, -29},
      {"subscribe path with #", PUB,
       Toks({"SUBSCRIBE", "\n", "/a/#/x/", "\n", "\n"}) + kNul, -16},
      {"subscribe path with ##", PUB,
       Toks({"SUBSCRIBE", "\n", "/cmd/##/", "\n", "\n"}) + kNul, -16},
      {"subscribe path over 253", PUB, Toks({"SUBSCRIBE", "\n", p254, "\n", "\n"}) + kNul,
       -16},
      {"subscribe path not declared", PUB,
       Toks({"SUBSCRIBE", "\n", "/nothing/", "\n", "\n"}) + kNul, -2},
      {"schema to a publisher", PUB,
       Toks({"SCHEMA", "/a/", "\n", "0", "0", "x/", "7", "1", "", "", "", "", "0", "\n",
             "\n"}) +
          kNul,
       -16},
      {"tuple op 3", PUB, tupHead + Toks({"3", "0", "s/", "1", "v", "\n", "\n"}) + kNul,
       -29},
      {"tuple op not a number", PUB,
       tupHead + Toks({"one", "0", "s/", "1", "v", "\n", "\n"}) + kNul, -29},
      {"prefix not a number", PUB, tupHead + Toks({"1", "x", "s/", "1", "v", "\n", "\n"}) + kNul,
       -29},
      {"prefix negative", PUB, tupHead + Toks({"1", "-1", "s/", "1", "v", "\n", "\n"}) + kNul,
       -29},
      {"prefix longer than the previous path", PUB,
       tupHead + Toks({"1", "3", "s/", "1", "v", "\n", "\n"}) + kNul, -29},
      {"prefix above 256", PUB, tupHead + Toks({"1", "300", "s/", "1", "v", "\n", "\n"}) + kNul,
       -23},
      {"prefix plus rest over 253", PUB,
       tupHead +
          Toks({"1", "0", Rep('s', 200) + "/", "1", "v", "\n", "1", "200", Rep('t', 54),
                "1", "v", "\n", "\n"}) +
          kNul,
       -29},
      {"path rest of 254", PUB,
       tupHead + Toks({"1", "0", Rep('s', 254), "1", "v", "\n", "\n"}) + kNul, -23},
      {"tagged path too long", PUB,
       Toks({"TUPLES", "/cmd/", "\n"}) +
          Toks({"1", "0", "##" + Rep('5', 246) + "/", "1", "v", "\n", "\n"}) + kNul,
       -16},
      {"schema enum count 2^31-1", SUB,
       Toks({"SCHEMA", "/peer/", "\n", "0", "0", "x/", "7", "1", "", "", "", "",
             "2147483647", "\n", "\n"}) +
          kNul,
       -29},
      {"schema enum count past the message", SUB,
       Toks({"SCHEMA", "/peer/", "\n", "0", "0", "x/", "7", "1", "", "", "", "", "1000",
             "e", "\n", "\n"}) +
          kNul,
       -29},
      {"schema flags not a number", SUB,
       Toks({"SCHEMA", "/peer/", "\n", "0", "0", "x/", "f", "1", "", "", "", "", "0", "\n",
             "\n"}) +
          kNul,
       -29},
      {"schema for a path not subscribed", SUB,
       Toks({"SCHEMA", "/other/", "\n", "\n"}) + kNul, -16},
      {"end path over 253", SUB, Toks({"END", "\n", p254, "\n", "\n"}) + kNul, -23},
   };
   for (bool bytewise : {false, true}) {
      for (const HostileRow &r : rows) {
         SCOPED_TRACE(std::string(r.what) + (bytewise ? " bytewise" : ""));
         VmdbCnx_ClearRecord(&rec);
         cnxtest::Fini(&pipe);
         cnxtest::Init(&pipe);
         Open(r.role);
         // The mapping from /peer/ to /a/ lets the subscriber's schema rows get past the path
         // lookup and fail at the field they are about. /other/ has no mapping and is refused for
         // that reason.
         ASSERT_EQ(VmdbCnxAddPath(&rec, "/peer/", "/a/"), 0);
         // 0xFF is no value the reader would leave by chance, so the check below proves that a
         // refused section does not touch kind, not even to set it to 0.
         uint32_t kind = 0xFF;
         // The mask limits which section kinds are accepted. It is what makes a well-formed STATUS
         // a refused section when it is sent to a publisher.
         uint32_t mask =
            r.role == VMDB_CNX_PUBLISHER ? VMDBCNX_MASK_PUBLISHER : VMDBCNX_MASK_SUBSCRIBER;
         VmdbError e = Recv(r.bytes, mask, bytewise, &kind);
         EXPECT_EQ(e, r.result);
         EXPECT_EQ(kind, 0xFFu);
      }
   }
}

TEST_F(CnxWireTest, RefusedSubscribeIsAnsweredWithItsCode)
{
   Open(VMDB_CNX_PUBLISHER);
   // A bad SUBSCRIBE is reported twice, as the return value for the caller and as a STATUS for the
   // peer, and it leaves no subscription behind.
   EXPECT_EQ(Recv(Toks({"SUBSCRIBE", "\n", "/a/#/x/", "\n", "\n"}) + kNul,
                  VMDBCNX_MASK_PUBLISHER),
             -16);
   EXPECT_EQ(cnxtest::Written(&pipe), Toks({"STATUS", "-16", "\n", "\n"}) + kNul);
   EXPECT_EQ(rec.subCount, 0);
}

TEST_F(CnxWireTest, SubscribeIsAnsweredWithPublish)
{
   Open(VMDB_CNX_PUBLISHER);
   uint32_t kind = 0;
   EXPECT_GE(Recv(Toks({"SUBSCRIBE", "\n", "/a/", "\n", "/a/", "\n", "\n"}) + kNul,
                  VMDBCNX_MASK_PUBLISHER, false, &kind),
             0);
   EXPECT_EQ(kind, (uint32_t)VMDBCNX_SUBSCRIBE);
   EXPECT_EQ(rec.subCount, 1);   // a path given twice counts once
   std::string out = cnxtest::Written(&pipe);
   // Searching backwards from position 0 can match at the very start and nowhere else, so this
   // demands that the answer begins with the schema.
   EXPECT_EQ(out.rfind(Toks({"SCHEMA", "/a/", "\n"}), 0), 0u) << out;
   // The TUPLES section is sent even though /a/ holds no values yet; its header is followed
   // directly by the empty line that ends it.
   EXPECT_NE(out.find(Toks({"TUPLES", "/a/", "\n", "\n"})), std::string::npos) << out;
   // The last 16 bytes are the PUBLISH section: 9 for the name with its length, 3 for each of the
   // two newline tokens and 1 for the NUL.
   EXPECT_EQ(out.substr(out.size() - 16), Toks({"PUBLISH", "\n", "\n"}) + kNul);
   // END drops it again.
   EXPECT_EQ(Recv(Toks({"END", "\n", "/a/", "\n", "\n"}) + kNul, VMDBCNX_MASK_PUBLISHER),
             0);
   EXPECT_EQ(rec.subCount, 0);
}

TEST_F(CnxWireTest, PublisherCommitsTuplesAndAnswersOneStatus)
{
   Open(VMDB_CNX_PUBLISHER);
   // This value must exist beforehand so that the unset of /a/#1/ has something to remove. If that
   // unset were applied in wire order, it would also take away the new /a/#1/y/.
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/x/", "old"), 0);
   // The set under #1 comes first on the wire, its unset must still go first.
   std::string msg = Toks({"TUPLES", "/a/", "\n"}) +
                     Toks({"1", "0", "s/", "1", "hello", "\n"}) +
                     Toks({"1", "0", "#1/y/", "1", "new", "\n"}) +
                     Toks({"2", "0", "#1/", "1", "", "\n"}) + Toks({"\n"}) + kNul;
   uint32_t kind = 0;
   EXPECT_GE(Recv(msg, VMDBCNX_MASK_PUBLISHER, true, &kind), 0);
   EXPECT_EQ(kind, (uint32_t)VMDBCNX_TUPLES);
   EXPECT_EQ(Get("/a/s/"), "hello");
   EXPECT_EQ(Get("/a/#1/y/"), "new");
   EXPECT_EQ(Get("/a/#1/x/"), "");   // gone with the element, not "old"
   EXPECT_EQ(cnxtest::Written(&pipe), Toks({"STATUS", "0", "\n", "\n"}) + kNul);
   EXPECT_EQ(pipe.sends, 1);
}

/*
 * A peer's tuple that names the wildcard as an element is refused with
 * the whole section, as a commit the database refuses: nothing is stored,
 * the publisher answers -16 and the connection goes on; a subscriber
 * fails the section with it. Before the tag is added too ("##" would
 * become "##3_").
 */
TEST_F(CnxWireTest, TheWildcardAsAnElementNameIsRefused)
{
   // For a publisher the refused commit is an answer to the peer, so the read returns 0 and status
   // holds -16. For a subscriber the read itself returns -16 and status is null.
   struct Row {
      const char *what;
      uint8_t role;
      std::string bytes;
      VmdbError result;
      const char *status;   /* what a publisher answers, or null */
   };
   const uint8_t PUB = VMDB_CNX_PUBLISHER;
   const uint8_t SUB = VMDB_CNX_SUBSCRIBER;
   // A valid tuple sent ahead of the bad one shows that the section is all or nothing: if tuples
   // were stored one by one, this one would appear in the dump. It also supplies the previous path
   // for the prefix row, where keeping 1 character of #1/x/ and adding /x/ yields #/x/.
   const std::string real = Toks({"1", "0", "#1/x/", "1", "real", "\n"});
   const Row rows[] = {
      {"element #", PUB,
       Toks({"TUPLES", "/a/", "\n"}) + real + Toks({"1", "0", "#/x/", "1", "v", "\n", "\n"}),
       0, "-16"},
      {"element # in the section path", PUB,
       Toks({"TUPLES", "/a/#/", "\n", "1", "0", "x/", "1", "v", "\n", "\n"}), 0, "-16"},
      {"element # by the compressed prefix", PUB,
       Toks({"TUPLES", "/a/", "\n"}) + real +
          Toks({"1", "1", "/x/", "1", "v", "\n", "\n"}),
       0, "-16"},
      {"command element ##", PUB,
       Toks({"TUPLES", "/cmd/", "\n", "1", "0", "##/op/", "1", "go", "\n", "\n"}), 0,
       "-16"},
      {"element # from the publisher", SUB,
       Toks({"TUPLES", "/peer/", "\n"}) + real +
          Toks({"1", "0", "#/x/", "1", "v", "\n", "\n"}),
       -16, nullptr},
   };
   for (bool bytewise : {false, true}) {
      for (const Row &r : rows) {
         SCOPED_TRACE(std::string(r.what) + (bytewise ? " bytewise" : ""));
         VmdbCnx_ClearRecord(&rec);
         cnxtest::Fini(&pipe);
         cnxtest::Init(&pipe);
         Open(r.role);
         ASSERT_EQ(VmdbCnxAddPath(&rec, "/peer/", "/a/"), 0);
         const std::string before = ctxtest::DumpTuples(db);
         uint32_t mask =
            r.role == PUB ? VMDBCNX_MASK_PUBLISHER : VMDBCNX_MASK_SUBSCRIBER;
         uint32_t kind = 0;
         EXPECT_EQ(Recv(r.bytes + kNul, mask, bytewise, &kind), r.result);
         // A fatal check, because a wrongly stored element would alter the starting state of all
         // later rows.
         ASSERT_EQ(ctxtest::DumpTuples(db), before);
         if (r.status != nullptr) {
            EXPECT_EQ(kind, (uint32_t)VMDBCNX_TUPLES);
            EXPECT_EQ(cnxtest::Written(&pipe), Toks({"STATUS", r.status, "\n", "\n"}) + kNul);
         }
      }
   }
   /* A stored wildcard element would make this count run forever. */
   ASSERT_FALSE(HasFailure());
   int32_t count = -1;
   ASSERT_EQ(Vmdb_GetArrayCount(ctx, "/a/#", &count), 0);
   EXPECT_EQ(count, 0);
}

TEST_F(CnxWireTest, PublisherStoresCommandElementsWithItsTag)
{
   Open(VMDB_CNX_PUBLISHER);
   std::string msg = Toks({"TUPLES", "/cmd/", "\n"}) +
                     Toks({"1", "0", "##5/op/", "1", "go", "\n", "\n"}) + kNul;
   // The peer writes ##5 and the database stores ##3_5, with the number of the connection as
   // prefix, so two connections can use the same element name without meeting.
   EXPECT_GE(Recv(msg, VMDBCNX_MASK_PUBLISHER), 0);
   EXPECT_EQ(Get("/cmd/##3_5/op/"), "go");
}

/*
 * What a publisher answers a SUBSCRIBE with, read by a subscriber on a
 * second database that mounts the peer's /a/ at /m/: the schema and the
 * values arrive, command elements of other connections do not.
 */
TEST_F(CnxWireTest, SubscriberAdoptsWhatThePublisherSends)
{
   Open(VMDB_CNX_PUBLISHER);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/s/", "hi"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#2/x/", "two"), 0);
   ASSERT_GE(Recv(Toks({"SUBSCRIBE", "\n", "/a/", "\n", "\n"}) + kNul,
                  VMDBCNX_MASK_PUBLISHER),
             0);
   std::string wire = cnxtest::Written(&pipe);

   VmdbDb *db2 = nullptr;
   VmdbCtx *ctx2 = nullptr;
   ASSERT_EQ(Vmdb_AllocDb(&db2), 0);
   ASSERT_EQ(Vmdb_AllocCtxNamed(db2, "U:sub", &ctx2), 0);
   cnxtest::BufPipe pipe2;
   cnxtest::Init(&pipe2);
   // The second record has its own number, database, context and pipe. The two sides share nothing
   // but the bytes in wire.
   VmdbCnx sub;
   VmdbCnx_InitRecord(&sub, VMDB_CNX_SUBSCRIBER, 1, db2, ctx2, &pipe2.ops);
   ASSERT_EQ(VmdbCnxAddPath(&sub, "/a/", "/m/"), 0);
   ASSERT_EQ(VmdbPipeBuf_Feed(pipe2.in, wire.data(), wire.size()), 0);
   std::vector<uint32_t> kinds;
   // One call reads one section, and the message holds three. The limit of 8 makes a reader that
   // stops advancing fail the comparison of kinds instead of looping without end.
   for (int i = 0; i < 8 && !VmdbPipeBuf_IsEmpty(pipe2.in); i++) {
      uint32_t kind = 0;
      ASSERT_GE(VmdbCnxRecvSection(&sub, VMDBCNX_MASK_SUBSCRIBER, &kind), 0);
      kinds.push_back(kind);
   }
   EXPECT_EQ(kinds, (std::vector<uint32_t>{VMDBCNX_SCHEMA, VMDBCNX_TUPLES, VMDBCNX_PUBLISH}));
   EXPECT_TRUE(VmdbDb_SchemaExists(db2, "/m/#/x/"));
   char buf[64];
   EXPECT_EQ(Vmdb_Get(ctx2, "/m/s/", buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "hi");
   EXPECT_EQ(Vmdb_Get(ctx2, "/m/#2/x/", buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "two");
   EXPECT_EQ(cnxtest::Written(&pipe2), "");   // a subscriber answers none of these

   VmdbCnx_ClearRecord(&sub);
   cnxtest::Fini(&pipe2);
   Vmdb_FreeCtx(ctx2);
   // Record, pipe and context are released before the database they were set up with, and the last
   // Release must return 0.
   EXPECT_EQ(VmdbDb_Release(db2), 0u);
}

/* Connection 3 names its own command elements without the tag and no other's. */
TEST_F(CnxWireTest, PublisherSendsOnlyItsOwnCommandElements)
{
   Open(VMDB_CNX_PUBLISHER);
   ASSERT_EQ(Vmdb_Set(ctx, "/cmd/##3_5/op/", "mine"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/cmd/##4_9/op/", "theirs"), 0);
   const char *paths[] = {"/cmd/"};
   ASSERT_EQ(VmdbCnxSendAllTuples(&rec, paths, 1), 0);
   // The stored ##3_5 goes out as ##5 and the element tagged 4_ is left out. No NUL is expected
   // because the message has not been sent yet.
   EXPECT_EQ(cnxtest::Written(&pipe),
             Toks({"TUPLES", "/cmd/", "\n", "1", "0", "##5/op/", "1", "mine", "\n", "\n"}));

   pipe.out->used = 0;
   char p1[] = "/cmd/##3_5/op/";
   char p2[] = "/cmd/##4_9/op/";
   char p3[] = "/cmd/##3_5/";
   char v1[] = "done";
   // The list is built from its end, since each update points to the next one. Of the three, u1
   // alone is sent: u2 carries another connection's tag and u3 is an unset. The 2 before "done" is
   // the version taken from u1.
   VmdbUpdate u3 = {};
   u3.op = 2;
   u3.path = p3;   // unsets of command elements are not sent
   VmdbUpdate u2 = {};
   u2.next = &u3;
   u2.op = 1;
   u2.path = p2;
   u2.value = v1;
   VmdbUpdate u1 = {};
   u1.next = &u2;
   u1.op = 1;
   u1.path = p1;
   u1.value = v1;
   u1.version = 2;
   ASSERT_EQ(VmdbCnxSendTuples(&rec, "/cmd/", &u1), 0);
   EXPECT_EQ(cnxtest::Written(&pipe),
             Toks({"TUPLES", "/cmd/", "\n", "1", "0", "##5/op/", "2", "done", "\n", "\n"}));
}

TEST_F(CnxWireTest, SubscriberReadsTuplesForAnUnknownPathWithoutApplying)
{
   Open(VMDB_CNX_SUBSCRIBER);
   // Taken before the read, so that the search below sees just the lines this section logged.
   size_t mark = Mark();
   uint32_t kind = 0;
   // Tuples for a path without a mapping are consumed and logged while the read succeeds, unlike a
   // schema for such a path, which is refused with -16.
   EXPECT_GE(Recv(Toks({"TUPLES", "/other/", "\n", "1", "0", "s/", "1", "x", "\n", "\n"}) +
                     kNul,
                  VMDBCNX_MASK_SUBSCRIBER, false, &kind),
             0);
   EXPECT_EQ(kind, (uint32_t)VMDBCNX_TUPLES);
   EXPECT_EQ(Get("/a/s/"), "");
   bool logged = false;
   for (const std::string &l : LinesSince(mark)) {
      logged = logged || l.find("VmdbCnxRecvTuples got invalid remote path /other/") !=
                            std::string::npos;
   }
   EXPECT_TRUE(logged);
   EXPECT_TRUE(VmdbPipeBuf_IsEmpty(pipe.in));   // the whole section was read
}

TEST(CnxTag, InsertAndRemove)
{
   struct Row {
      const char *path;
      const char *tagged;
   } rows[] = {
      {"/cmd/##5/op/", "/cmd/##3_5/op/"},
      {"/a/##1/b/##2/", "/a/##3_1/b/##3_2/"},
      {"/a/#1/", "/a/#1/"},
   };
   // Every ## element in a path takes the tag, and an element with a single # stays as it is.
   // Removing the tag must give back the original path exactly.
   for (const Row &r : rows) {
      char out[VMDB_MAX_PATH];
      ASSERT_EQ(VmdbCnxInsertTag("3_", r.path, out), 0);
      EXPECT_STREQ(out, r.tagged);
      ASSERT_EQ(VmdbCnxRemoveTag("3_", r.tagged, out), 0);
      EXPECT_STREQ(out, r.path);
   }
   char out[VMDB_MAX_PATH];
   // Another connection's element is not ours to send.
   EXPECT_EQ(VmdbCnxRemoveTag("3_", "/cmd/##4_9/op/", out), 1);
   // ##39 begins with the right digit but lacks the underscore, so the whole tag 3_ has to match.
   // Otherwise connection 3 would claim an element that is not its own.
   EXPECT_EQ(VmdbCnxRemoveTag("3_", "/cmd/##39/op/", out), 1);
}

}  // namespace
