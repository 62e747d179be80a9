/*
 * The UTF-8 validator and the code-point decoder: named byte sequences,
 * an exhaustive comparison where the two must agree (they differ only on
 * surrogates and values above U+10FFFF), and the UTF-32 conversions.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codeset.h"
#include "utf8.h"

namespace {

struct SeqCase {
   // The rows are built from C literals, which end at the first NUL, so a sequence containing a
   // zero byte cannot be listed here.
   std::string bytes;
   bool valid;          /* validator */
   int decodedLength;   /* decoder on the first sequence: 0 invalid */
   uint32_t codePoint;
};

TEST(Utf8, NamedSequences)
{
   // C3 A9 decodes as (3 << 6) | 0x29 = 0xE9. Overlong forms are refused by both functions: C0 AF
   // would be 0x2F, which fits in one byte, and F0 8F BF BF would be 0xFFFF, which fits in three.
   // E0 A0 80 is the smallest value that needs three bytes, 0x800.
   const SeqCase cases[] = {
      {"\x41", true, 1, 0x41},
      {"\xC3\xA9", true, 2, 0xE9},
      {"\xC0\xAF", false, 0, 0},
      {"\xC0\x80", false, 0, 0},
      {"\xE0\x80\x80", false, 0, 0},
      {"\xE0\xA0\x80", true, 3, 0x800},
      {"\xED\x9F\xBF", true, 3, 0xD7FF},
      {"\xED\xA0\x80", false, 3, 0xD800},          /* surrogate: decoder accepts */
      {"\xEF\xBF\xBF", true, 3, 0xFFFF},           /* noncharacter accepted */
      {"\xF0\x8F\xBF\xBF", false, 0, 0},
      {"\xF0\x9F\x98\x80", true, 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", true, 4, 0x10FFFF},
      {"\xF4\x90\x80\x80", false, 4, 0x110000},    /* above U+10FFFF: decoder accepts */
      {"\xF5\x80\x80\x80", false, 0, 0},
      {"\xE2\x82", false, 0, 0},                   /* truncated at the end */
      {"\x80", false, 0, 0},
      {"\xC3\x28", false, 0, 0},
   };
   for (const SeqCase &c : cases) {
      const unsigned char *p = (const unsigned char *)c.bytes.data();
      EXPECT_EQ(UTF8_IsValidBuffer(p, c.bytes.size()), c.valid) << c.bytes;
      uint32_t cp = 0xDEAD;
      // The end pointer bounds the read, which is how E2 82 is recognised as cut short.
      int len = CodeSet_DecodeUtf8Char(p, p + c.bytes.size(), &cp);
      EXPECT_EQ(len, c.decodedLength) << c.bytes;
      if (len > 0) {
         EXPECT_EQ(cp, c.codePoint) << c.bytes;
      }
   }
}

/* Valid per the decoder, minus what only the validator rejects. */
bool
DecoderSaysValid(const unsigned char *p, size_t n)
{
   const unsigned char *end = p + n;
   while (p < end) {
      uint32_t cp;
      int len = CodeSet_DecodeUtf8Char(p, end, &cp);
      // The zero length is tested first, since the code point may be unset after a failed decode.
      // The two other tests remove what the decoder alone accepts, such as ED A0 80 for 0xD800.
      if (len == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
         return false;
      }
      p += len;
   }
   return true;
}

TEST(Utf8, ValidatorAgreesWithDecoderExceptSurrogatesAndRange)
{
   unsigned char buf[4];
   // Each pair of leading bytes is tried, 65536 in all. With eight third bytes, each checked at
   // lengths 3 and 4, that makes 17 comparisons per pair.
   for (unsigned a = 0; a < 256; a++) {
      for (unsigned b = 0; b < 256; b++) {
         buf[0] = (unsigned char)a;
         buf[1] = (unsigned char)b;
         ASSERT_EQ(UTF8_IsValidBuffer(buf, 2), DecoderSaysValid(buf, 2)) << a << " " << b;
         // The values lie on the edges of the continuation range 80 to BF and of its split between
         // 9F and A0, with a few ASCII and lead bytes.
         for (unsigned c : {0x00u, 0x7Fu, 0x80u, 0x9Fu, 0xA0u, 0xBFu, 0xC0u, 0xF4u}) {
            buf[2] = (unsigned char)c;
            ASSERT_EQ(UTF8_IsValidBuffer(buf, 3), DecoderSaysValid(buf, 3))
               << a << " " << b << " " << c;
            // A fixed continuation byte is enough here: it completes a four-byte sequence when the
            // first three bytes allow one.
            buf[3] = 0x80;
            ASSERT_EQ(UTF8_IsValidBuffer(buf, 4), DecoderSaysValid(buf, 4))
               << a << " " << b << " " << c;
         }
      }
   }
}

TEST(Utf8, NulHandlingAndLongAsciiRuns)
{
   // The length is given because a NUL lies inside the text. As U+0000 it is valid UTF-8, and only
   // the NoNul form refuses it.
   EXPECT_TRUE(UTF8_IsValidBuffer("a\0b", 3));
   EXPECT_FALSE(UTF8_IsValidNoNul("a\0b", 3));
   EXPECT_TRUE(UTF8_IsValidNoNul("", 0));
   EXPECT_TRUE(UTF8_IsValid(""));
   EXPECT_TRUE(UTF8_IsValid("plain \xC3\xA9 text"));

   /* A bad byte anywhere in or after long ASCII runs is still seen. */
   for (size_t pos = 0; pos < 40; pos++) {
      std::string s(40, 'x');
      s[pos] = '\xFF';
      EXPECT_FALSE(UTF8_IsValid(s.c_str())) << pos;
      EXPECT_FALSE(UTF8_IsValidNoNul(s.data(), s.size())) << pos;
      std::string t(pos, 'y');
      t += "\xE2\x82";
      EXPECT_FALSE(UTF8_IsValidBuffer(t.data(), t.size())) << pos;
      // The third byte completes the sequence to U+20AC, so the same text turns from truncated to
      // valid.
      t += "\xAC";
      EXPECT_TRUE(UTF8_IsValidBuffer(t.data(), t.size())) << pos;
   }
}

TEST(Utf8, CodePointCountsAndOffsets)
{
   EXPECT_EQ(CodeSet_LengthInCodePoints("a\xC3\xA9\xF0\x9F\x98\x80"), 3);
   EXPECT_EQ(CodeSet_LengthInCodePoints(""), 0);
   EXPECT_EQ(CodeSet_LengthInCodePoints("ab\xE2\x82"), -1);
   EXPECT_EQ(CodeSet_CodePointOffsetToByteOffset("a\xC3\xA9", 0), 0);
   // Offset 2 is the end of the text, after 1 + 2 bytes, and is still allowed. Offset 3 lies
   // beyond it and gives -1.
   EXPECT_EQ(CodeSet_CodePointOffsetToByteOffset("a\xC3\xA9", 2), 3);
   EXPECT_EQ(CodeSet_CodePointOffsetToByteOffset("a\xC3\xA9", 3), -1);
   EXPECT_EQ(CodeSet_CodePointOffsetToByteOffset("a\xC3\xA9\xFF", 2), 3);   /* stops before the bad byte */
   // Here the bad byte has to be crossed to reach offset 2, so the call fails.
   EXPECT_EQ(CodeSet_CodePointOffsetToByteOffset("a\xFF\xC3\xA9", 2), -1);
}

TEST(Utf8, Utf32ConversionsRoundTripAndReject)
{
   const char *text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xA0\x80";   /* surrogate kept */
   uint32_t *u32;
   ASSERT_TRUE(CodeSet_Utf8ToUtf32(text, &u32));
   // The final zero is part of the comparison, so the terminator of the converted text is checked
   // too.
   const uint32_t want[] = {0x61, 0xE9, 0x20AC, 0x1F600, 0xD800, 0};
   EXPECT_EQ(memcmp(u32, want, sizeof want), 0);
   char *back;
   ASSERT_TRUE(CodeSet_Utf32ToUtf8(u32, &back));
   EXPECT_STREQ(back, text);
   free(u32);
   free(back);

   const uint32_t top[] = {0x10FFFF, 0};
   ASSERT_TRUE(CodeSet_Utf32ToUtf8(top, &back));
   EXPECT_STREQ(back, "\xF4\x8F\xBF\xBF");
   free(back);
   const uint32_t over[] = {0x41, 0x110000, 0};
   // A pointer that is never followed, only there to show that a failure stores NULL. The valid
   // 0x41 before the bad value must not leave a partial string.
   back = (char *)1;
   EXPECT_FALSE(CodeSet_Utf32ToUtf8(over, &back));
   EXPECT_EQ(back, nullptr);

   u32 = (uint32_t *)1;
   EXPECT_FALSE(CodeSet_Utf8ToUtf32("\xC0\x80", &u32));
   EXPECT_EQ(u32, nullptr);
   EXPECT_TRUE(CodeSet_Utf8ToUtf32(NULL, &u32));
   EXPECT_EQ(u32, nullptr);
   EXPECT_TRUE(CodeSet_Utf32ToUtf8(NULL, &back));
   EXPECT_EQ(back, nullptr);
}

}  // namespace
