/*
 * qvncBitStreamTest.cpp --
 *
 *    The bit reader's codes and the writer's byte output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvncBitStream.h"
#include "qvncResult.h"

namespace {

/* Packs a string of '0'/'1' MSB-first into bytes. */
std::vector<uint8_t>
Bits(const std::string &s)
{
   std::vector<uint8_t> out((s.size() + 7) / 8, 0);
   for (size_t i = 0; i < s.size(); i++) {
      if (s[i] == '1') {
         out[i / 8] |= 0x80 >> (i % 8);
      }
   }
   return out;
}

struct UERow {
   const char *bits;
   uint32_t value;
   uint32_t consumed;
};

TEST(QVNCBitStream, ReadUEPlus1GivesCodeNumPlusOne)
{
   const UERow rows[] = {
      {"1", 1, 1},
      {"010", 2, 3},
      {"011", 3, 3},
      {"00100", 4, 5},
      {"0001000", 8, 7},
      /* 15 leading zeros take the long path. */
      {"0000000000000001000000000000000", 1u << 15, 31},
      /* No set bit in the next 32: 1, nothing consumed. */
      {"", 1, 0},
   };
   for (const UERow &r : rows) {
      std::vector<uint8_t> data = Bits(r.bits);
      QVNCBitStream bs;
      QVNCBitStream_InitReader(&bs, data.data(), (uint32_t)data.size());
      EXPECT_EQ(QVNCBitStream_ReadUEPlus1(&bs), r.value) << r.bits;
      EXPECT_EQ(QVNCBitStream_BitsRead(&bs), r.consumed) << r.bits;
   }
}

TEST(QVNCBitStream, ReadBitsIsBigEndianAndZeroPastTheEnd)
{
   const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22};
   QVNCBitStream bs;
   QVNCBitStream_InitReader(&bs, data, sizeof data);
   EXPECT_EQ(QVNCBitStream_ReadBits(&bs, 0), 0u);
   EXPECT_EQ(QVNCBitStream_BitsRead(&bs), 0u);
   EXPECT_EQ(QVNCBitStream_ReadBits(&bs, 32), 0x12345678u);
   EXPECT_EQ(QVNCBitStream_ReadBits(&bs, 4), 0x9u);
   EXPECT_EQ(QVNCBitStream_ReadBits(&bs, 32), 0xabcdef01u);
   EXPECT_EQ(QVNCBitStream_ReadBits(&bs, 12), 0x122u);
   /* Past the end: zeros, and the position still advances. */
   EXPECT_EQ(QVNCBitStream_ReadBits(&bs, 32), 0u);
   EXPECT_EQ(QVNCBitStream_BitsRead(&bs), 112u);
   EXPECT_EQ(QVNCBitStream_BytesRead(&bs), 14u);

   QVNCBitStream_InitReader(&bs, data, sizeof data);
   EXPECT_EQ(QVNCBitStream_ReadBits64(&bs, 64), 0x123456789abcdef0ull);
   QVNCBitStream_InitReader(&bs, data, sizeof data);
   QVNCBitStream_ReadBits(&bs, 4);
   EXPECT_EQ(QVNCBitStream_ReadBits64(&bs, 60), 0x23456789abcdef0ull);
}

TEST(QVNCBitStream, SignedAndTruncatedCodes)
{
   struct Row {
      const char *bits;
      int kind;   /* 0 se, 1 signed 4 bits, 2 trunc unary max 3, 3 trunc unary max 20, 4 rice(20,1) */
      int32_t value;
   } rows[] = {
      {"1", 0, 0},       {"010", 0, 1},        {"011", 0, -1},  {"00100", 0, 2},
      {"1111", 1, -1},   {"0111", 1, 7},       {"1000", 1, -8}, {"001", 2, 2},
      {"000", 2, 3},     {"01", 2, 1},         {"0000000000000000" "1", 3, 16},
      {"0000000000000000" "010", 3, 17},       {"011", 4, 3},   {"0010", 4, 4},
   };
   for (const Row &r : rows) {
      std::vector<uint8_t> data = Bits(r.bits);
      QVNCBitStream bs;
      QVNCBitStream_InitReader(&bs, data.data(), (uint32_t)data.size());
      int32_t got = 0;
      switch (r.kind) {
      case 0: got = QVNCBitStream_ReadSE(&bs); break;
      case 1: got = QVNCBitStream_ReadSignedBits(&bs, 4); break;
      case 2: got = (int32_t)QVNCBitStream_ReadTruncUnary(&bs, 3); break;
      case 3: got = (int32_t)QVNCBitStream_ReadTruncUnary(&bs, 20); break;
      case 4: got = (int32_t)QVNCBitStream_ReadRice(&bs, 20, 1); break;
      }
      EXPECT_EQ(got, r.value) << r.bits << " kind " << r.kind;
      EXPECT_EQ(QVNCBitStream_BitsRead(&bs), strlen(r.bits)) << r.bits;
   }
}

void
Collect(void *data, const uint8_t *buf, uint32_t n)
{
   static_cast<std::vector<uint8_t> *>(data)->insert(
      static_cast<std::vector<uint8_t> *>(data)->end(), buf, buf + n);
}

TEST(QVNCBitStream, WriterRoundTripsThroughFlushes)
{
   std::vector<uint8_t> out;
   uint8_t buffer[16];
   QVNCBitStream w;
   QVNCBitStream_InitWriter(&w, buffer, sizeof buffer, Collect, &out);
   for (uint32_t v = 1; v <= 300; v++) {
      QVNCBitStream_WriteUEPlus1(&w, v);
      QVNCBitStream_WriteBits(&w, v & 7, 3);
   }
   uint64_t bits = QVNCBitStream_BitsWritten(&w);
   QVNCBitStream_Finish(&w);
   EXPECT_EQ(out.size(), QVNCBitStream_BytesWritten(&w));
   EXPECT_EQ(out.size(), (bits + 7) / 8);
   QVNCBitStream r;
   QVNCBitStream_InitReader(&r, out.data(), (uint32_t)out.size());
   for (uint32_t v = 1; v <= 300; v++) {
      ASSERT_EQ(QVNCBitStream_ReadUEPlus1(&r), v);
      ASSERT_EQ(QVNCBitStream_ReadBits(&r, 3), v & 7);
   }
}

TEST(QVNCResult, NamesOfEveryCode)
{
   EXPECT_STREQ(QVNCResult_Name(1), "Success");
   EXPECT_STREQ(QVNCResult_Name(2), "Out of memory");
   EXPECT_STREQ(QVNCResult_Name(3), "The supplied buffer is not large enough for this operation");
   EXPECT_STREQ(QVNCResult_Name(4), "Recoverable error, will retry");
   EXPECT_STREQ(QVNCResult_Name(5), "Internal error");
   EXPECT_STREQ(QVNCResult_Name(6), "Unable to allocate room in cache for update");
   EXPECT_STREQ(QVNCResult_Name(7), "Cursor failed to encode with available formats");
   EXPECT_STREQ(QVNCResult_Name(0), "Unknown error");
   EXPECT_STREQ(QVNCResult_Name(8), "Unknown error");
}

} // namespace
