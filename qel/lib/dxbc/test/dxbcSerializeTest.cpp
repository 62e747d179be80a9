/*
 * The DXBC container writer, checked by reading its output back: chunk
 * order and presence by stage and version, signature elements (names,
 * indices, system values, masks, sort order), the limits that make it
 * refuse, and the shader-chunk finder on good and damaged containers.
 */
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxbc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copying through memcpy lets p have any alignment, which the finder test needs once it shifts a
// container by a byte. The value is taken in host byte order.
uint32_t
Get32(const uint8_t *p)
{
   uint32_t v;
   memcpy(&v, p, 4);
   return v;
}

// The explicit length matters: the four characters have no terminating zero in the container.
std::string
FourCC(const uint8_t *p)
{
   return std::string(reinterpret_cast<const char *>(p), 4);
}

// One decoded signature row. The stream stays 0 for chunks whose rows carry no stream word.
struct Element {
   uint32_t stream;
   std::string name;
   uint32_t index, systemValue, componentType, reg;
   uint8_t mask, readWrite;
};

// The offset counts from the container's start to the chunk's 8-byte header, while data and size
// describe the payload after it.
struct Chunk {
   std::string fourcc;
   uint32_t offset;
   const uint8_t *data;
   uint32_t size;
};

// The data pointers in chunks point into bytes. Moving a Container keeps them valid because the
// vector's buffer moves along; a copy's chunks would still point into the source's buffer.
struct Container {
   Bytes bytes;
   std::vector<Chunk> chunks;

   const Chunk *Find(const char *fourcc) const
   {
      // The first match wins. The result points into chunks, so it must not outlive the container.
      for (const Chunk &c : chunks) {
         if (c.fourcc == fourcc) {
            return &c;
         }
      }
      return nullptr;
   }

   std::vector<std::string> Order() const
   {
      std::vector<std::string> out;
      for (const Chunk &c : chunks) {
         out.push_back(c.fourcc);
      }
      return out;
   }
};

/* Reads a container back, checking the header, the layout and the checksum. */
Container
ReadBack(Bytes bytes)
{
   Container c;
   // Moved in before any pointer is taken, so that each chunk's data refers to the buffer the
   // result keeps.
   c.bytes = std::move(bytes);
   const uint8_t *b = c.bytes.data();
   EXPECT_EQ(FourCC(b), "DXBC");
   EXPECT_EQ(Get32(b + 20), 1u);
   EXPECT_EQ(Get32(b + 24), c.bytes.size());
   uint32_t count = Get32(b + 28);
   // A 32-byte header is followed by one 4-byte offset per chunk, so three chunks put the first at
   // 32 + 12 = 44.
   uint32_t expectAt = 32 + 4 * count;
   for (uint32_t i = 0; i < count; i++) {
      uint32_t off = Get32(b + 32 + 4 * i);
      EXPECT_EQ(off, expectAt) << "chunks follow each other without gaps";
      Chunk ch = {FourCC(b + off), off, b + off + 8, Get32(b + off + 4)};
      EXPECT_EQ(ch.size % 4, 0u);
      // The next chunk must start right after this one's 8-byte header and payload.
      expectAt = off + 8 + ch.size;
      c.chunks.push_back(ch);
   }
   // The last chunk has to end exactly at the container's end, so trailing bytes fail too.
   EXPECT_EQ(expectAt, c.bytes.size());
   uint8_t sum[16];
   // The sum covers everything from byte 20 on, counted in words: a 100-byte container gives 100 /
   // 4 - 5 = 20 words. The 16 bytes it is compared with stand at 4 to 19, outside the summed
   // range.
   DXBC_Checksum(b + 20, (uint32_t)c.bytes.size() / 4 - 5, sum);
   EXPECT_EQ(0, memcmp(sum, b + 4, 16));
   return c;
}

// The payload starts with the row count and the word 8, the offset of the first row. Rows take 24
// bytes, or 28 in OSG5, where a stream word leads each one.
std::vector<Element>
Elements(const Chunk &ch)
{
   bool withStream = ch.fourcc == "OSG5";
   uint32_t size = withStream ? 28 : 24;
   uint32_t count = Get32(ch.data);
   EXPECT_EQ(Get32(ch.data + 4), 8u);
   std::vector<Element> out;
   for (uint32_t i = 0; i < count; i++) {
      const uint8_t *e = ch.data + 8 + size * i;
      Element el = {};
      if (withStream) {
         el.stream = Get32(e);
         // Stepping over the stream word lets the same field offsets serve both row sizes.
         e += 4;
      }
      uint32_t nameAt = Get32(e);
      EXPECT_LT(nameAt, ch.size);
      // Name offsets count from the payload's start. The string is copied, so the elements may
      // outlive the container.
      el.name = reinterpret_cast<const char *>(ch.data + nameAt);
      el.index = Get32(e + 4);
      el.systemValue = Get32(e + 8);
      el.componentType = Get32(e + 12);
      el.reg = Get32(e + 16);
      el.mask = e[20];
      el.readWrite = e[21];
      out.push_back(el);
   }
   return out;
}

// These values are passed as the program type and are expected back in the upper half of the
// shader chunk's first word.
constexpr uint32_t kPixel = 0, kVertex = 1, kGeometry = 2, kHull = 3, kDomain = 4;

uint32_t
Sem(uint32_t urgo, uint32_t index = 0, uint32_t stream = 0)
{
   // Shifts bind tighter than the or, so Sem(4, 5) is 4 | 0x500 = 0x504, and a stream of 1 adds
   // 0x1000000.
   return urgo | index << 8 | stream << 24;
}

// The version is written in decimal as 40, 41 or 50. A signature entry lists component type,
// register, mask and the packed value from Sem.
struct Program {
   uint32_t type;
   uint32_t version;
   uint32_t featureFlags;
   uint32_t classCount;
   std::vector<DXBCSignatureEntry> inputs, outputs, patchConstants;
};

/* A writer with a few words in each section, serialised. */
Bytes
Serialize(const Program &p, uint32_t *result = nullptr, size_t slack = 0)
{
   DXBCWriter w;
   DXBC_InitWriter(&w);
   DXBC_SetProgramType(&w, p.type);
   for (uint32_t s = 0; s < 4; s++) {
      // Section s gets s + 1 words, ten in all, each telling its section and position: section 2
      // holds 0x3000, 0x3001 and 0x3002. A swapped or cut section therefore shows in the body
      // comparison.
      for (uint32_t i = 0; i <= s; i++) {
         DXBC_Push(&w, s, 0x1000 * (s + 1) + i);
      }
   }
   w.featureFlags = p.featureFlags;
   static DXBCSignatureSet set;
   // The static set survives from call to call, so it is cleared first; otherwise entries of the
   // previous program would remain behind the new ones.
   memset(&set, 0, sizeof set);
   set.inputCount = (uint32_t)p.inputs.size();
   std::copy(p.inputs.begin(), p.inputs.end(), set.inputs);
   set.outputCount = (uint32_t)p.outputs.size();
   std::copy(p.outputs.begin(), p.outputs.end(), set.outputs);
   set.patchConstantCount = (uint32_t)p.patchConstants.size();
   std::copy(p.patchConstants.begin(), p.patchConstants.end(), set.patchConstants);
   static DXBCInterfaceInfo info;
   memset(&info, 0, sizeof info);
   info.classCount = p.classCount;
   // A program with classes needs a slot record, since the writer refuses interfaces without one
   // at version 50.
   info.slotRecordCount = p.classCount ? 1 : 0;
   info.slots[0] = {0, 2, (uint16_t)p.classCount};

   size_t cap = DXBC_MaxSerializedSize(&w) + slack;
   // The nonzero fill makes bytes the writer skipped differ from zeros it was meant to write.
   Bytes out(cap, 0xEE);
   uint32_t size = DXBC_Serialize(&w, &info, &set, p.version, out.data(), cap);
   DXBC_FreeWriter(&w);
   if (result != nullptr) {
      *result = size;
   }
   // A refusal returns 0, which leaves an empty vector.
   out.resize(size);
   return out;
}

// The order lists the complete set of expected chunks, so it also proves that the others are
// absent.
struct ChunkCase {
   const char *name;
   Program program;
   std::vector<std::string> order;
};

TEST(DXBCSerialize, ChunksByStageAndVersion)
{
   const DXBCSignatureEntry pos = {3, 0, 0xF, Sem(0)};
   const ChunkCase cases[] = {
      {"VS 4.0", {kVertex, 40, 0, 0, {pos}, {pos}, {}}, {"ISGN", "OSGN", "SHDR"}},
      {"HS 5.0 with interfaces and doubles", {kHull, 50, 1, 2, {pos}, {pos}, {pos}},
       {"ISGN", "PCSG", "OSGN", "IFCE", "SHEX", "SFI0"}},
      {"DS 5.0", {kDomain, 50, 0, 0, {pos}, {pos}, {pos}}, {"ISGN", "PCSG", "OSGN", "SHEX"}},
      {"GS 4.1", {kGeometry, 41, 0, 0, {}, {pos}, {}}, {"ISGN", "OSGN", "SHDR"}},
      {"GS 5.0", {kGeometry, 50, 0, 0, {}, {pos}, {}}, {"ISGN", "OSG5", "SHEX"}},
      {"interfaces at 4.1 are not written", {kPixel, 41, 0, 3, {}, {}, {}},
       {"ISGN", "OSGN", "SHDR"}},
      {"interfaces at 4.0 are not written", {kVertex, 40, 1, 3, {}, {}, {}},
       {"ISGN", "OSGN", "SHDR", "SFI0"}},
   };
   for (const ChunkCase &c : cases) {
      SCOPED_TRACE(c.name);
      Container ct = ReadBack(Serialize(c.program));
      EXPECT_EQ(ct.Order(), c.order);
      // The offset table grows with the chunk count: three chunks start at 44, six at 56.
      EXPECT_EQ(ct.chunks[0].offset, 32 + 4 * c.order.size());
      const Chunk *shader = ct.Find(c.program.version == 50 ? "SHEX" : "SHDR");
      ASSERT_NE(shader, nullptr);
      uint32_t v = c.program.version == 50 ? 0x50 : c.program.version == 41 ? 0x41 : 0x40;
      // The version takes the low half with one hex digit each for major and minor, the program
      // type the high half. The hull case gives 0x50 | 3 << 16 = 0x30050.
      EXPECT_EQ(Get32(shader->data), v | c.program.type << 16);
      // The length is in words and counts the two leading words as well as the ten pushed ones,
      // hence 48 bytes of payload.
      EXPECT_EQ(Get32(shader->data + 4), 2u + 10u);
      EXPECT_EQ(shader->size, 4u * 12);
      /* Sections in order. */
      const uint32_t body[] = {0x1000, 0x2000, 0x2001, 0x3000, 0x3001, 0x3002,
                               0x4000, 0x4001, 0x4002, 0x4003};
      EXPECT_EQ(0, memcmp(shader->data + 8, body, sizeof body));
      // Whether SFI0 should exist is settled by the order check above; here its two words are
      // checked when it does.
      if (const Chunk *sfi = ct.Find("SFI0")) {
         EXPECT_EQ(sfi->size, 8u);
         EXPECT_EQ(Get32(sfi->data), c.program.featureFlags);
         EXPECT_EQ(Get32(sfi->data + 4), 0u);
      }
      uint32_t found = 0;
      const uint8_t *data = DXBC_FindShaderChunk(ct.bytes.data(), (uint32_t)ct.bytes.size(),
                                                 &found);
      // The finder must return the payload, past the 8-byte chunk header, just as the reader above
      // located it.
      EXPECT_EQ(data, shader->data);
      EXPECT_EQ(found, shader->size);
   }
   /* A VS 4.0 container's first chunk stands at 44. */
   Container vs = ReadBack(Serialize(cases[0].program));
   EXPECT_EQ(vs.chunks[0].offset, 44u);
}

TEST(DXBCSerialize, SignatureElements)
{
   Program p = {kPixel, 50, 0, 0, {}, {}, {}};
   // Listed out of order on purpose: the rows must come back by register and then by mask, as
   // registers 0, 1, 2 and 2.
   p.inputs = {
      {3, 2, 0x3, Sem(4, 5)},     /* GENERIC5 in v2.xy */
      {3, 0, 0x3, Sem(0)},        /* the position: written as xyzw */
      {1, 2, 0xC, Sem(4, 5)},     /* same name twice, sorted after v2.xy by mask */
      {1, 1, 0x1, Sem(14, 7)},    /* the sample index has the fixed index 0 */
   };
   p.outputs = {
      {3, 1, 0x3, Sem(1, 1)},     /* SV_Target1 */
      {3, 0, 0xF, Sem(1, 0)},
      {3, 0xFFFFFFFF, 0x2, Sem(13)},  /* sorts after coverage by mask */
      {1, 0xFFFFFFFF, 0x1, Sem(4)},
   };
   Container ct = ReadBack(Serialize(p));
   std::vector<Element> in = Elements(*ct.Find("ISGN"));
   ASSERT_EQ(in.size(), 4u);
   EXPECT_EQ(in[0].name, "SV_Position");
   EXPECT_EQ(in[0].mask, 0xF);
   // The read mask keeps the entry's own 0x3 although the declared mask was widened to 0xF.
   EXPECT_EQ(in[0].readWrite, 0x3);
   EXPECT_EQ(in[0].systemValue, 1u);
   EXPECT_EQ(in[1].name, "SV_SampleIndex");
   // The entry asked for index 7, which a semantic with a fixed index ignores.
   EXPECT_EQ(in[1].index, 0u);
   EXPECT_EQ(in[1].systemValue, 10u);
   EXPECT_EQ(in[1].componentType, 1u);
   EXPECT_EQ(in[2].name, "GENERIC");
   EXPECT_EQ(in[2].index, 5u);
   EXPECT_EQ(in[2].mask, 0x3);
   EXPECT_EQ(in[2].readWrite, 0x3);
   EXPECT_EQ(in[3].name, "GENERIC");
   EXPECT_EQ(in[3].mask, 0xC);
   /* Names are not shared: the two GENERIC elements point at two copies. */
   const Chunk &isgn = *ct.Find("ISGN");
   // The 8 skips the count and first-row words; each 24-byte row begins with its name offset, so
   // this compares rows 2 and 3.
   EXPECT_NE(Get32(isgn.data + 8 + 24 * 2), Get32(isgn.data + 8 + 24 * 3));

   std::vector<Element> out = Elements(*ct.Find("OSGN"));
   ASSERT_EQ(out.size(), 4u);
   EXPECT_EQ(out[0].name, "SV_Target");
   EXPECT_EQ(out[0].index, 0u);
   // For outputs this byte holds the components that are not written: mask 0xF leaves 0x0, and
   // mask 0x3 below leaves 0xC.
   EXPECT_EQ(out[0].readWrite, 0x0);
   EXPECT_EQ(out[1].name, "SV_Target");
   EXPECT_EQ(out[1].index, 1u);
   EXPECT_EQ(out[1].mask, 0x3);
   EXPECT_EQ(out[1].readWrite, 0xC);
   // Compared as unsigned, the register 0xFFFFFFFF sorts after the numbered targets. Coverage and
   // depth share it, so their masks 0x1 and 0x2 decide.
   EXPECT_EQ(out[2].reg, 0xFFFFFFFFu);
   EXPECT_EQ(out[2].name, "SV_Coverage");
   EXPECT_EQ(out[3].name, "SV_Depth");
}

TEST(DXBCSerialize, StreamsAndStageRules)
{
   Program gs = {kGeometry, 50, 0, 0, {}, {}, {}};
   // The entry on stream 1 has the lower register, so sorting by register alone would put it first
   // and fail the checks below.
   gs.outputs = {{3, 0, 0xF, Sem(0, 0, 1)}, {3, 1, 0x7, Sem(4, 2, 0)}};
   Container g = ReadBack(Serialize(gs));
   std::vector<Element> out = Elements(*g.Find("OSG5"));
   ASSERT_EQ(out.size(), 2u);
   EXPECT_EQ(out[0].stream, 0u);   /* stream sorts first */
   EXPECT_EQ(out[0].name, "GENERIC");
   EXPECT_EQ(out[0].index, 2u);
   EXPECT_EQ(out[1].stream, 1u);
   EXPECT_EQ(out[1].name, "SV_Position");

   // Input and output are the same entry, so the differing system values can only come from the
   // direction.
   Program vs = {kVertex, 40, 0, 0, {{3, 0, 0xF, Sem(0)}}, {{3, 0, 0xF, Sem(0)}}, {}};
   Container v = ReadBack(Serialize(vs));
   EXPECT_EQ(Elements(*v.Find("ISGN"))[0].systemValue, 0u);   /* vertex input position */
   EXPECT_EQ(Elements(*v.Find("OSGN"))[0].systemValue, 1u);

   Program ds = {kDomain, 50, 0, 0, {}, {}, {{3, 0, 0x1, Sem(27)}, {3, 1, 0x1, Sem(30)}}};
   Container d = ReadBack(Serialize(ds));
   std::vector<Element> pc = Elements(*d.Find("PCSG"));
   ASSERT_EQ(pc.size(), 2u);
   EXPECT_EQ(pc[0].name, "SV_TessFactor");
   EXPECT_EQ(pc[0].systemValue, 13u);
   // For the domain stage this byte is 0 even though the mask is 0x1, unlike an ordinary input,
   // which repeats its mask here.
   EXPECT_EQ(pc[0].readWrite, 0u);
   EXPECT_EQ(pc[1].name, "SV_InsideTessFactor");
   EXPECT_EQ(pc[1].systemValue, 14u);

   Program hs = ds;
   hs.type = kHull;
   // Only the stage changed, and the byte becomes the unwritten components, 0xF without 0x1. The
   // temporary container lives until the whole expression ends, long enough for Elements to copy
   // from it.
   EXPECT_EQ(Elements(*ReadBack(Serialize(hs)).Find("PCSG"))[0].readWrite, 0xEu);
}

TEST(DXBCSerialize, RefusesWhatItCannotWrite)
{
   struct Case {
      const char *name;
      Program program;
   };
   // One entry more than the limit of 128.
   std::vector<DXBCSignatureEntry> tooMany(129, {3, 0, 1, Sem(4)});
   const Case cases[] = {
      {"more than 128 entries", {kVertex, 40, 0, 0, tooMany, {}, {}}},
      {"a semantic above 32", {kVertex, 40, 0, 0, {{3, 0, 1, Sem(33)}}, {}, {}}},
      {"a pixel output that is not a target, coverage or depth",
       {kPixel, 40, 0, 0, {}, {{3, 0, 0xF, Sem(0)}}, {}}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Starts at a value other than 0, so the 0 checked below must come from the writer.
      uint32_t size = 99;
      Serialize(c.program, &size);
      EXPECT_EQ(size, 0u);
   }
   /* Interfaces without a slot record. */
   DXBCWriter w;
   DXBC_InitWriter(&w);
   static DXBCSignatureSet set = {};
   static DXBCInterfaceInfo info = {};
   info.classCount = 1;
   Bytes out(4096);
   EXPECT_EQ(DXBC_Serialize(&w, &info, &set, 50, out.data(), out.size()), 0u);
   // Too many records are refused just as none are.
   info.slotRecordCount = 257;
   EXPECT_EQ(DXBC_Serialize(&w, &info, &set, 50, out.data(), out.size()), 0u);

   /* Capacity: exact fits, one byte less writes nothing. */
   info.slotRecordCount = 1;
   info.slots[0] = {0, 1, 1};
   // The buffer is larger than needed here, so the return value gives the exact size for the two
   // capacity checks.
   uint32_t need = DXBC_Serialize(&w, &info, &set, 50, out.data(), out.size());
   ASSERT_GT(need, 0u);
   Bytes tight(need - 1, 0xEE);
   EXPECT_EQ(DXBC_Serialize(&w, &info, &set, 50, tight.data(), tight.size()), 0u);
   // The fill must survive untouched, which proves that the capacity is checked before the first
   // byte is written.
   EXPECT_EQ(tight, Bytes(need - 1, 0xEE));
   Bytes exact(need);
   EXPECT_EQ(DXBC_Serialize(&w, &info, &set, 50, exact.data(), exact.size()), need);
   DXBC_FreeWriter(&w);
}

void
Put32(Bytes &b, size_t at, uint32_t v)
{
   // The checksum is not renewed after such a change. The shifted container below is still
   // accepted, so the finder does not depend on it.
   memcpy(b.data() + at, &v, 4);
}

TEST(DXBCFindShaderChunk, DamagedContainers)
{
   // This program gives three chunks, ISGN, OSGN and SHEX, with their offsets at 32, 36 and 40 and
   // the first chunk at 44. The patches below rely on that layout.
   Program vs = {kVertex, 50, 0, 0, {{3, 0, 0xF, Sem(0)}}, {{3, 0, 0xF, Sem(0)}}, {}};
   const Bytes good = Serialize(vs);
   const uint32_t n = (uint32_t)good.size();
   uint32_t size = 0;
   // The undamaged container must be accepted first, or the null results below would prove
   // nothing.
   ASSERT_NE(DXBC_FindShaderChunk(good.data(), n, &size), nullptr);

   struct Case {
      const char *name;
      Bytes bytes;
      uint32_t size;
   };
   std::vector<Case> cases;
   cases.push_back({"size one byte short", good, n - 1});
   Bytes longer = good;
   longer.push_back(0);
   // The header still states n, so the size passed in no longer agrees with it.
   cases.push_back({"size one byte long", longer, n + 1});
   Bytes b = good;
   Put32(b, 28, 0);
   cases.push_back({"no chunks", b, n});
   b = good;
   Put32(b, 28, 1001);
   cases.push_back({"1001 chunks", b, n});
   b = good;
   // The offset itself lies inside the container, but the 8-byte chunk header there would run 4
   // bytes past the end.
   Put32(b, 32, n - 4);
   cases.push_back({"chunk offset past the end", b, n});
   b = good;
   Put32(b, 32 + 4 * 0, 32 + 4 * 3 + 0);
   // Byte 48 is the first chunk's size field. 44 + 8 + 0xFFFFFFF8 comes to 44 in 32 bits, which
   // looks like an end inside the container unless the sum is checked for overflow.
   Put32(b, 32 + 4 * 3 + 4, 0xFFFFFFF8u);
   cases.push_back({"offset + 8 + size wraps 32 bits", b, n});
   b = good;
   b[0] = 'X';
   cases.push_back({"bad magic", b, n});
   b = good;
   Put32(b, 20, 2);
   cases.push_back({"word at 20 is not 1", b, n});
   cases.push_back({"shorter than a header", Bytes(good.begin(), good.begin() + 31), 31});
   b = good;
   // The word at 40 locates the SHEX chunk. Renaming it leaves the layout valid, so the search has
   // to run through all three chunks and find none.
   memcpy(b.data() + Get32(b.data() + 40), "SHDX", 4);
   cases.push_back({"no shader chunk", b, n});
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      /* An exact-size heap copy, so a read past the end is caught. */
      std::vector<uint8_t> copy(c.bytes.begin(), c.bytes.begin() + std::min<size_t>(c.size, c.bytes.size()));
      EXPECT_EQ(DXBC_FindShaderChunk(copy.data(), c.size, &size), nullptr);
   }

   /* Offsets that are not multiples of 4 are read without a misaligned access. */
   Bytes shifted = good;
   const uint32_t shexAt = Get32(shifted.data() + 40);
   // One byte put before the chunk moves it to an odd offset; dropping the last byte afterwards
   // keeps the total at n.
   shifted.insert(shifted.begin() + shexAt, 1, 0);
   shifted.pop_back();
   Put32(shifted, 40, shexAt + 1);
   Put32(shifted, 24, n);
   /* The last chunk's size loses a byte to stay inside. */
   uint32_t shexSize = Get32(good.data() + shexAt + 4);
   Put32(shifted, shexAt + 1 + 4, shexSize - 1);
   Bytes heap(shifted.size() + 1);
   // Starting one byte into the block misaligns the header and offset table as well.
   memcpy(heap.data() + 1, shifted.data(), shifted.size());
   const uint8_t *found = DXBC_FindShaderChunk(heap.data() + 1, n, &size);
   // The sum is the block's shift of 1, the chunk's new offset shexAt + 1, and its 8-byte header.
   EXPECT_EQ(found, heap.data() + 1 + shexAt + 1 + 8);
   EXPECT_EQ(size, shexSize - 1);
}

} // namespace
