/*
 * vmdbPipeBufTest.cpp --
 *
 *    The token framing of the VMDB pipe: the bytes the writer puts on the
 *    wire, the tokens and 0/1 results the reader gives for them whether
 *    they arrive whole or a byte at a time, and what it does with bytes a
 *    hostile peer chose.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logLines.h"
#include "memPool.h"
#include "vmdbPipe.h"

namespace {

using std::string;

// Lets unique_ptr release a buffer through the library's own free function, so a test that stops
// early at an ASSERT still frees it.
struct BufDeleter {
   void operator()(VmdbPipeBuf *b) const { VmdbPipeBuf_Free(b); }
};
using BufPtr = std::unique_ptr<VmdbPipeBuf, BufDeleter>;

// The first argument of VmdbPipeBuf_New selects the writer side and the second compression, so
// this is an uncompressed reader.
BufPtr
NewReader()
{
   return BufPtr(VmdbPipeBuf_New(false, false));
}

BufPtr
NewWriter()
{
   return BufPtr(VmdbPipeBuf_New(true, false));
}

// Built from pointer and length because wire data contains NUL bytes that would cut a plain C
// string short. It only looks at the unread bytes and does not consume them.
string
Bytes(VmdbPipeBuf *b)
{
   return string((const char *)VmdbPipeBuf_GetUnread(b), VmdbPipeBuf_GetUnreadLen(b));
}

/* One message, written through the writer, as its wire bytes. */
string
Message(const std::vector<const char *> &tokens)
{
   BufPtr w = NewWriter();
   for (const char *t : tokens) {
      EXPECT_EQ(0, VmdbPipeBuf_WriteStr(w.get(), t));
   }
   EXPECT_EQ(0, VmdbPipeBuf_EndMessage(w.get()));
   return Bytes(w.get());
}

// Must stay above kGolden, which keeps a pointer into it: objects in one source file are
// initialised in order of definition. Its 20 characters give the hexadecimal length 14 on the
// wire.
const string kPath20 = "/vm/#VM/qel/grabSta/";

// A token is written as its length in lower-case hexadecimal, a blank and its bytes, with nothing
// between tokens; one NUL ends the message. So "a", "bc" becomes "1 a2 bc" and a NUL, 8 bytes. The
// explicit sizes in the table keep that NUL in the string.
struct GoldenCase {
   const char *name;
   std::vector<const char *> tokens;
   string wire;
};

const GoldenCase kGolden[] = {
   {"ThreeLetters", {"abc"}, string("3 abc\0", 6)},
   {"TwoTokens", {"a", "bc"}, string("1 a2 bc\0", 8)},
   {"NullIsEmptyToken", {nullptr}, string("0 \0", 3)},
   {"EmptyIsEmptyToken", {""}, string("0 \0", 3)},
   {"StatusZeroAlone", {"STATUS", "0", "\n", "\n"},
    string("6 STATUS1 01 \n1 \n\0", 18)},
   {"SubscribeOf20CharPath", {"SUBSCRIBE", "\n", kPath20.c_str(), "\n", "\n"},
    string("9 SUBSCRIBE1 \n14 ") + kPath20 + string("1 \n1 \n\0", 7)},
   /* A repeated path: the full length as the common prefix, an empty rest. */
   {"RepeatedPathLine", {"1", "4", "", "1", "v", "\n"},
    string("1 11 40 1 11 v1 \n\0", 18)},
};

TEST(VmdbPipeBufGolden, WriterBytes)
{
   for (const GoldenCase &c : kGolden) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.wire, Message(c.tokens));
   }
}

TEST(VmdbPipeBufGolden, TwentySixBytePrefix)
{
   // 26 is 1a in hexadecimal, so this fails if the length is written in decimal or with upper-case
   // digits.
   string s(26, 'z');
   EXPECT_EQ("1a " + s + string("\0", 1), Message({s.c_str()}));
}

/* Reads every token of the buffered messages and the results they gave. */
void
ReadAll(VmdbPipeBuf *r, std::vector<string> *tokens, std::vector<int> *results)
{
   // Stops at result 1, which marks the last token of the last complete message. A failed ASSERT
   // leaves only this function, so the caller still compares what was gathered up to then.
   for (;;) {
      char tok[300];
      int rc = VmdbPipeBuf_ReadStr(r, tok, sizeof tok);
      ASSERT_GE(rc, 0);
      tokens->push_back(tok);
      results->push_back(rc);
      if (rc == 1) {
         return;
      }
   }
}

TEST(VmdbPipeBufGolden, ReaderGivesTokensWholeOrByteAtATime)
{
   for (const GoldenCase &c : kGolden) {
      SCOPED_TRACE(c.name);
      std::vector<string> want;
      for (const char *t : c.tokens) {
         // A null token is written as an empty one and reads back as "", and a string cannot be
         // built from a null pointer.
         want.push_back(t != nullptr ? t : "");
      }
      // Expects 0 for each token but the last, which gives 1. This needs at least one token in
      // every golden case.
      std::vector<int> wantResults(want.size(), 0);
      wantResults.back() = 1;

      BufPtr whole = NewReader();
      EXPECT_EQ(0, VmdbPipeBuf_Feed(whole.get(), c.wire.data(), c.wire.size()));
      std::vector<string> got;
      std::vector<int> results;
      ReadAll(whole.get(), &got, &results);
      EXPECT_EQ(want, got);
      EXPECT_EQ(wantResults, results);

      BufPtr bytewise = NewReader();
      for (size_t i = 0; i < c.wire.size(); i++) {
         int rc = VmdbPipeBuf_Feed(bytewise.get(), &c.wire[i], 1);
         // Feed returns 1 while the message is incomplete and 0 once its closing NUL is in, which
         // here is the last byte.
         EXPECT_EQ(i + 1 == c.wire.size() ? 0 : 1, rc) << "byte " << i;
      }
      got.clear();
      results.clear();
      ReadAll(bytewise.get(), &got, &results);
      EXPECT_EQ(want, got);
      EXPECT_EQ(wantResults, results);
      // Reading the last token must leave nothing behind in the buffer.
      EXPECT_EQ(0u, bytewise->used);
   }
}

TEST(VmdbPipeBufRead, TwoMessagesInOnePiece)
{
   BufPtr r = NewReader();
   string wire = Message({"a", "bc"}) + Message({"def"});
   ASSERT_EQ(0, VmdbPipeBuf_Feed(r.get(), wire.data(), wire.size()));
   char tok[16];
   EXPECT_EQ(0, VmdbPipeBuf_ReadStr(r.get(), tok, sizeof tok));
   // "bc" ends the first message, yet the result is 0 because another complete message is waiting.
   // The result 1 therefore means that nothing complete is left, not that one message ended.
   EXPECT_EQ(0, VmdbPipeBuf_ReadStr(r.get(), tok, sizeof tok)) << "second is complete";
   EXPECT_STREQ("bc", tok);
   EXPECT_EQ(1, VmdbPipeBuf_ReadStr(r.get(), tok, sizeof tok));
   EXPECT_STREQ("def", tok);
}

TEST(VmdbPipeBufRead, HalfMessageMovesToFront)
{
   BufPtr r = NewReader();
   string second = Message({"xyz", "w"});
   // The second message is "3 xyz1 w" and a NUL, so its first four bytes, "3 xy", break off inside
   // a token.
   string wire = Message({"ab"}) + second.substr(0, 4);
   ASSERT_EQ(0, VmdbPipeBuf_Feed(r.get(), wire.data(), wire.size()));
   char tok[16];
   EXPECT_EQ(1, VmdbPipeBuf_ReadStr(r.get(), tok, sizeof tok));
   EXPECT_EQ(second.substr(0, 4), Bytes(r.get()));
   // Finishing the complete message moves the unread rest to the start of the buffer, where the
   // next Feed continues it.
   EXPECT_EQ(0u, r->readPos);
   EXPECT_EQ(0, VmdbPipeBuf_Feed(r.get(), second.data() + 4, second.size() - 4));
   EXPECT_EQ(0, VmdbPipeBuf_ReadStr(r.get(), tok, sizeof tok));
   EXPECT_STREQ("xyz", tok);
   EXPECT_EQ(1, VmdbPipeBuf_ReadStr(r.get(), tok, sizeof tok));
   EXPECT_STREQ("w", tok);
}

TEST(VmdbPipeBufRead, TokenOneByteTooBigIsLeftForALargerBuffer)
{
   BufPtr r = NewReader();
   string wire = Message({"abcd"});
   ASSERT_EQ(0, VmdbPipeBuf_Feed(r.get(), wire.data(), wire.size()));
   char tok[5];
   // "abcd" needs five bytes with its terminator. The refusal must leave the length prefix unread
   // too, so that the retry with five bytes sees the whole token.
   EXPECT_EQ(-23, VmdbPipeBuf_ReadStr(r.get(), tok, 4));
   EXPECT_EQ(wire, Bytes(r.get()));
   EXPECT_EQ(1, VmdbPipeBuf_ReadStr(r.get(), tok, 5));
   EXPECT_STREQ("abcd", tok);
}

TEST(VmdbPipeBufRead, EmptyTokenIsNullWhenAllocatedAndEmptyWhenCopied)
{
   MemPool pool;
   ASSERT_TRUE(MemPool_InitStdHeap(&pool));
   BufPtr r = NewReader();
   string wire = Message({"", "", "hello"});
   ASSERT_EQ(0, VmdbPipeBuf_Feed(r.get(), wire.data(), wire.size()));
   // A non-null starting value shows that the reader itself stores the null pointer for an empty
   // token.
   char *s = (char *)"unset";
   EXPECT_EQ(0, VmdbPipeBuf_AllocReadStr(r.get(), &pool, &s));
   EXPECT_EQ(nullptr, s);
   char tok[8] = "junk";
   EXPECT_EQ(0, VmdbPipeBuf_ReadStr(r.get(), tok, sizeof tok));
   EXPECT_STREQ("", tok);
   EXPECT_EQ(1, VmdbPipeBuf_AllocReadStr(r.get(), &pool, &s));
   ASSERT_NE(nullptr, s);
   EXPECT_STREQ("hello", s);
   pool.Free(&pool, s);
}

TEST(VmdbPipeBufRead, FeedWithoutNulLeavesRoomBehindTheData)
{
   BufPtr r = NewReader();
   // 1024 bytes are exactly the smallest capacity the growth test expects, so a buffer sized only
   // for the data would be full. The strict comparison demands at least one spare byte.
   string chunk(1024, 'a');
   EXPECT_EQ(1, VmdbPipeBuf_Feed(r.get(), chunk.data(), chunk.size()));
   EXPECT_GT(r->capacity, r->used);
}

/* Counts the pool's allocations so a test can see that none leaks. */
struct CountingPool {
   // Must stay the first member: Alloc and Free receive a pointer to this field and cast it back
   // to the whole struct.
   MemPool pool;
   int live = 0;
   int allocs = 0;
   static void *Alloc(MemPool *p, size_t n)
   {
      CountingPool *self = reinterpret_cast<CountingPool *>(p);
      self->live++;
      self->allocs++;
      return malloc(n);
   }
   static void Free(MemPool *p, void *ptr)
   {
      reinterpret_cast<CountingPool *>(p)->live--;
      free(ptr);
   }
   CountingPool()
   {
      // The standard heap fills in the whole pool first; then only Alloc and Free are replaced by
      // the counting versions.
      MemPool_InitStdHeap(&pool);
      pool.Alloc = Alloc;
      pool.Free = Free;
   }
};

// The row's wire bytes go into a fresh reader, and result is what the first read must return.
// warns tells whether that read also logs a parse warning; the token that runs across its
// message's NUL is refused without one.
struct HostileCase {
   const char *name;
   string wire;
   int result;
   bool warns;
};

// The lengths are hexadecimal. 100000003 cut to 32 bits would be 3 and fit "abc" exactly, so that
// row fails if the reader narrows the number before checking it. In "3 abc" the token fits but no
// byte follows it.
const HostileCase kHostile[] = {
   {"NegativeLength", string("-1 a\0", 5), -32, true},
   {"LengthWithoutBlank", string("3abc\0", 5), -32, true},
   {"LengthNotHex", string("zz \0", 4), -32, true},
   {"LengthAboveInt32Max", string("80000000 a\0", 11), -32, true},
   {"LengthWrapsAt32Bits", string("100000003 abc\0", 14), -32, true},
   {"LengthPastEverythingBuffered", string("100000005 \0", 11), -32, true},
   {"TokenLongerThanBuffered", string("9 abc\0", 6), -32, true},
   {"TokenEndsExactlyAtBufferEnd", string("3 abc", 5), -32, true},
   {"TokenAcrossItsMessageNul", string("5 ab\0cd1 x\0", 11), -29, false},
   {"EmptyBuffer", string(), -32, true},
};

TEST(VmdbPipeBufHostile, ReadersRefuseWithoutConsumingOrAllocating)
{
   for (const HostileCase &c : kHostile) {
      // Both readers must refuse the same bytes in the same way, so each row runs once for each of
      // them.
      for (bool alloc : {false, true}) {
         SCOPED_TRACE(string(c.name) + (alloc ? " alloc" : " copy"));
         nvltest::LogLines *log = nvltest::LogLines::Shared();
         // The log is shared between cases, so an earlier warning would otherwise count for this
         // one.
         log->Clear();
         BufPtr r = NewReader();
         // The result is not checked because it differs between rows: some have a closing NUL and
         // some do not.
         VmdbPipeBuf_Feed(r.get(), c.wire.data(), c.wire.size());
         string before = Bytes(r.get());
         CountingPool cp;
         char tok[256];
         char *s = (char *)"unset";
         int rc = alloc ? VmdbPipeBuf_AllocReadStr(r.get(), &cp.pool, &s)
                        : VmdbPipeBuf_ReadStr(r.get(), tok, sizeof tok);
         EXPECT_EQ(c.result, rc);
         // A refused read must not move the read position, not even past the length prefix.
         EXPECT_EQ(before, Bytes(r.get()));
         // The length has to be checked before memory is requested, so a false length cannot cause
         // an allocation.
         EXPECT_EQ(0, cp.allocs);
         if (alloc) {
            EXPECT_EQ(nullptr, s);
         }
         const char *warning = alloc ? "VmdbPipeBuf_AllocReadStr: Couldn't parse the string"
                                     : "VmdbPipeBuf_ReadStr: Couldn't parse the string";
         EXPECT_EQ(c.warns, log->Has(warning));
      }
   }
}

TEST(VmdbPipeBufGrow, SizesFollowTheGrowthRule)
{
   // The expected capacity doubles from 1024 until the request fits: 1024 stays, 1025 gives 2048
   // and 200000 gives 262144. The rows share one buffer and must stay in ascending order, since
   // each starts from the capacity the row before left.
   struct {
      size_t needed;
      size_t capacity;
   } const rows[] = {
      {0, 1024},       {1024, 1024},     {1025, 2048},      {40000, 65536},
      {65535, 65536},  {65536, 65536},   {65537, 131072},   {200000, 262144},
   };
   BufPtr b = NewWriter();
   for (const auto &row : rows) {
      SCOPED_TRACE(row.needed);
      EXPECT_TRUE(VmdbPipeBuf_Grow(b.get(), row.needed));
      EXPECT_EQ(row.capacity, b->capacity);
   }
}

TEST(VmdbPipeBufGrow, ShrinksOnceALargeMessageIsConsumed)
{
   BufPtr r = NewReader();
   string big(4 << 20, 'q');
   // The four bytes of an unfinished message check that shrinking keeps unread data.
   string wire = Message({big.c_str()}) + "3 ab";
   ASSERT_EQ(0, VmdbPipeBuf_Feed(r.get(), wire.data(), wire.size()));
   EXPECT_GE(r->capacity, (size_t)4 << 20);
   std::vector<char> tok(big.size() + 1);
   EXPECT_EQ(1, VmdbPipeBuf_ReadStr(r.get(), tok.data(), tok.size()));
   // Back at the smallest capacity, so one 4 MiB message does not hold its memory after it was
   // read.
   EXPECT_EQ(1024u, r->capacity);
   EXPECT_EQ("3 ab", Bytes(r.get()));
}

TEST(VmdbPipeBufWrite, DrainedWriterIsEmptyAgain)
{
   BufPtr w = NewWriter();
   EXPECT_TRUE(VmdbPipeBuf_IsEmpty(w.get()));
   ASSERT_EQ(0, VmdbPipeBuf_WriteStr(w.get(), "abc"));
   EXPECT_FALSE(VmdbPipeBuf_IsEmpty(w.get()));
   // "abc" takes five bytes, "3 abc", so advancing by 2 leaves the three letters.
   VmdbPipeBuf_Advance(w.get(), 2);
   EXPECT_EQ(3, VmdbPipeBuf_GetUnreadLen(w.get()));
   VmdbPipeBuf_Advance(w.get(), 3);
   ASSERT_TRUE(VmdbPipeBuf_Reset(w.get(), 0, 0));
   EXPECT_TRUE(VmdbPipeBuf_IsEmpty(w.get()));
}

/* The compressed option: a writer's bytes inflate back to the same tokens. */
TEST(VmdbPipeBufCompressed, RoundTripAcrossMessages)
{
   // One writer and one reader serve all messages, so compression state carried from one message
   // to the next is tested as well.
   BufPtr w(VmdbPipeBuf_New(true, true));
   BufPtr r(VmdbPipeBuf_New(false, true));
   ASSERT_TRUE(w && r);
   string value(5000, 'v');
   const std::vector<std::vector<string>> messages = {
      {"TUPLES", "/a/", "\n"}, {value, "x"}, {"STATUS", "0", "\n", "\n"}};
   for (const auto &msg : messages) {
      for (const string &t : msg) {
         ASSERT_EQ(0, VmdbPipeBuf_WriteStr(w.get(), t.c_str()));
      }
      ASSERT_EQ(0, VmdbPipeBuf_EndMessage(w.get()));
      string wire = Bytes(w.get());
      // The sent bytes are consumed and the buffer reset, so that the next wire string holds only
      // its own message.
      VmdbPipeBuf_Advance(w.get(), wire.size());
      ASSERT_TRUE(VmdbPipeBuf_Reset(w.get(), 0, 0));
      /* A byte at a time: the message end shows once its NUL inflates. */
      bool sawEnd = false;
      for (char c : wire) {
         int rc = VmdbPipeBuf_Feed(r.get(), &c, 1);
         ASSERT_GE(rc, 0);
         // Any 0 counts, since the closing NUL may inflate before the last compressed byte of the
         // message has been fed.
         sawEnd = sawEnd || rc == 0;
      }
      EXPECT_TRUE(sawEnd);
      for (size_t i = 0; i < msg.size(); i++) {
         // Large enough for the 5000-byte value and its terminator.
         std::vector<char> tok(6000);
         EXPECT_EQ(i + 1 == msg.size() ? 1 : 0,
                   VmdbPipeBuf_ReadStr(r.get(), tok.data(), tok.size()));
         EXPECT_EQ(msg[i], tok.data());
      }
   }
}

} // namespace
