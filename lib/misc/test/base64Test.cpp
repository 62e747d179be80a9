/*
 * Base64: encodings with their padding, decoding through white space and
 * up to the first "=" or NUL, the destination-size rules and the length
 * helpers.
 */

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "base64.h"

namespace {

using namespace std::string_literals;

// The plain side is a std::string because it may hold a NUL byte, as the last row does; the
// encoded side never does.
struct EncodeCase {
   std::string plain;
   const char *encoded;
};

// The rows cover input lengths that leave 0, 1 and 2 bytes after the groups of three. For example
// "fo" is 0x66 0x6F, whose bits split into 25, 38 and 60 (two zero bits added), giving "Zm8" and
// one "=".
const EncodeCase encodeCases[] = {
   { "", "" },
   { "f", "Zg==" },
   { "fo", "Zm8=" },
   { "foo", "Zm9v" },
   { "foob", "Zm9vYg==" },
   { "fooba", "Zm9vYmE=" },
   { "foobar", "Zm9vYmFy" },
   { "\xff\xfe\x00"s, "//4A" },
};

TEST(Base64, EncodesWithPadding)
{
   for (const EncodeCase &c : encodeCases) {
      size_t len = c.plain.size();
      char out[32];
      // No row has this length, so an encoder that left outLen alone would be noticed.
      size_t outLen = 99;

      ASSERT_TRUE(Base64_Encode((const uint8_t *)c.plain.data(), len, out, sizeof out, &outLen))
         << c.encoded;
      EXPECT_STREQ(c.encoded, out);
      EXPECT_EQ(strlen(c.encoded), outLen);
      // The length helper counts the NUL and outLen does not: for "foo" they are 5 and 4.
      EXPECT_EQ(strlen(c.encoded) + 1, Base64_EncodedLength((const uint8_t *)c.plain.data(), len));
   }
}

TEST(Base64, DecodesEveryEncoding)
{
   for (const EncodeCase &c : encodeCases) {
      uint8_t out[32];
      size_t outLen = 99;
      size_t want = c.plain.size();

      ASSERT_TRUE(Base64_DecodeString(c.encoded, out, sizeof out, &outLen)) << c.encoded;
      ASSERT_EQ(want, outLen);
      EXPECT_EQ(0, memcmp(out, c.plain.data(), want));
   }
}

TEST(Base64, EncodeNeedsRoomForTheNul)
{
   const uint8_t src[3] = { 1, 2, 3 };
   char out[8];
   size_t outLen = 99;

   // Three bytes give four characters, so four bytes of room lack the one for the NUL and five are
   // enough. Failure also sets outLen to 0.
   EXPECT_FALSE(Base64_Encode(src, 3, out, 4, &outLen));
   EXPECT_EQ(0u, outLen);
   // Even empty input needs one byte for the NUL.
   EXPECT_FALSE(Base64_Encode(src, 0, out, 0, &outLen));
   EXPECT_TRUE(Base64_Encode(src, 3, out, 5, &outLen));
   EXPECT_STREQ("AQID", out);
}

TEST(Base64, DecodeSkipsWhiteSpaceAndStopsAtPad)
{
   struct {
      std::string text;
      const char *plain;
   } cases[] = {
      { "Zm9v\r\nYmFy", "foobar" },
      { " Z m\t9v YmFy \n", "foobar" },
      { "Zm8=Zm9v", "fo" },           /* bytes after the first "=" are ignored */
      { "Zm9vYmFy\0Zm9v"s, "foobar" }, /* NUL ends the data */
   };

   for (const auto &c : cases) {
      uint8_t out[32];
      size_t outLen;

      ASSERT_TRUE(Base64_Decode(c.text.data(), c.text.size(), out, sizeof out, &outLen))
         << c.text;
      ASSERT_EQ(strlen(c.plain), outLen) << c.text;
      EXPECT_EQ(0, memcmp(out, c.plain, outLen)) << c.text;
   }
}

TEST(Base64, DecodeRejectsOtherBytes)
{
   // "-" and "_" belong to the URL-safe alphabet, which this decoder does not accept. In "Zm9v!"
   // the bad byte follows a complete group and still fails the call.
   for (const char *text : { "Zm9-", "Zm9_", "Zm9v!", "Zm\x80v" }) {
      uint8_t out[32];
      size_t outLen;

      EXPECT_FALSE(Base64_DecodeString(text, out, sizeof out, &outLen)) << text;
   }
}

TEST(Base64, DecodeFailsWhenTheDestinationIsFull)
{
   uint8_t out[3];
   size_t outLen;

   EXPECT_FALSE(Base64_DecodeString("Zm9v", out, 2, &outLen));
   EXPECT_TRUE(Base64_DecodeString("Zm9v", out, 3, &outLen));
   EXPECT_EQ(3u, outLen);
   /* Full already, even though "Zg" would not complete another byte. */
   EXPECT_FALSE(Base64_DecodeString("Zm9vZg", out, 3, &outLen));
   // Nothing to decode needs no room, so a destination of size 0 succeeds here, unlike in the
   // encoder.
   EXPECT_TRUE(Base64_Decode("", 0, out, 0, &outLen));
   EXPECT_EQ(0u, outLen);
}

TEST(Base64, LengthsAndValidity)
{
   /* A 16-byte websocket key encodes to 24 characters. */
   EXPECT_EQ(16u, Base64_DecodedLength("dGhlIHNhbXBsZSBub25jZQ==", 24));
   EXPECT_EQ(3u, Base64_DecodedLength("Zm9v", 4));
   EXPECT_EQ(2u, Base64_DecodedLength("Zm8=", 4));
   // Two characters are less than one group of four, and the helper counts no bytes for them.
   EXPECT_EQ(0u, Base64_DecodedLength("Zm", 2));
   EXPECT_TRUE(Base64_IsValid("", 0));
   // Validity concerns the characters and not their order, so "=" may stand in the middle. White
   // space is refused below although the decoder skips it.
   EXPECT_TRUE(Base64_IsValid("Zm8=+/", 6));
   EXPECT_FALSE(Base64_IsValid("Zm 8", 4));
   EXPECT_FALSE(Base64_IsValid("Zm-8", 4));
}

TEST(Base64, EasyFormsAllocate)
{
   char *text = NULL;
   uint8_t *bytes = NULL;
   size_t len = 0;
   char fixed[4];

   ASSERT_TRUE(Base64_EasyEncode((const uint8_t *)"hello", 5, &text));
   EXPECT_STREQ("aGVsbG8=", text);
   ASSERT_TRUE(Base64_EasyDecode(text, &bytes, &len));
   EXPECT_EQ(5u, len);
   EXPECT_EQ(0, memcmp(bytes, "hello", 5));
   free(bytes);

   // A failed decode resets both outputs. The pointer still holds the block freed above, so the
   // NULL must come from this call.
   EXPECT_FALSE(Base64_EasyDecode("aGV-", &bytes, &len));
   EXPECT_EQ(nullptr, bytes);
   EXPECT_EQ(0u, len);

   // The text still decodes to the five bytes of "hello", which is why it is freed only at the
   // end.
   EXPECT_FALSE(Base64_DecodeFixed(text, fixed, sizeof fixed)); /* 5 > 4 */
   EXPECT_TRUE(Base64_DecodeFixed("Zm9v", fixed, 3));
   EXPECT_EQ(0, memcmp(fixed, "foo", 3));
   free(text);
}

} // namespace
