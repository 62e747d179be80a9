/*
 * Legacy fixed-function draws and wide lines over the recording backend:
 * program selection through the program caches, the vertex streams and
 * ranges as the backend receives them, instancing, the depth clip and
 * range of pre-transformed vertices, refused guest values, and the
 * wide-line substitution around legacy draws.
 */
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dxbcFixtures.h"
#include "shimFixture.h"
#include "svga3dSurface.h"

using namespace nvltest;

namespace {

// The all-ones word stands for "no surface", "no shader" and "no index buffer" in guest state.
// Read as a signed id it is the -1 that the recorded draws are compared with.
const uint32_t kNone = 0xFFFFFFFFu;

// Float render states live in 32-bit words, so the bits are copied, not converted: 1.0f becomes
// 0x3F800000, where a cast would give 1.
uint32_t
FloatWord(float f)
{
   uint32_t w;
   memcpy(&w, &f, 4);
   return w;
}

// The same numbers are used for the guest's range types and for the topologies the recorder
// reports, so the tests compare them directly.
enum { TRIANGLELIST = 1, POINTLIST = 2, LINELIST = 3, LINESTRIP = 4, TRIANGLESTRIP = 5 };
enum { USAGE_POSITION = 0, USAGE_NORMAL = 3, USAGE_TEXCOORD = 5, USAGE_POSITIONT = 9,
       USAGE_COLOR = 10 };

// The count n is in primitives, not vertices, and width is the index size in bytes.
// Range(TRIANGLELIST, 2, ib, 2, 3) therefore means six 16-bit indices with base vertex 3.
LegacyDrawRange
Range(uint32_t type, uint32_t n, uint32_t indexSid = kNone, uint32_t width = 0,
      int32_t base = 0)
{
   return LegacyDrawRange{type, n, indexSid, 0, width, 0, base};
}

// Holds the guest's side of a legacy draw: the state block, the record of what changed in it, and
// the vertex declaration. A case calls StartWith first, because until then there is no context and
// no vertex buffer. It then alternates state changes with Draw, and reads the outcome from the
// recorder or from the context.
class ShimFFPDrawTest : public ShimFixture {
protected:
   std::unique_ptr<FFPLegacyState> legacy{new FFPLegacyState()};
   // Changes made since the last draw. The shim is told of a state change through this record, so
   // a write to legacy alone announces nothing.
   FFPLegacyDirty dirty{};
   int32_t cid = -1;
   uint32_t vb = 0;
   // The last three values of an element are its surface, its byte offset and its stride. Draw
   // passes whatever the list holds at that moment, so cases may replace or extend it between
   // draws.
   std::vector<FFPVertexElement> elements;

   // Starts the shim, then makes a context, and then fills in a plain guest state: solid fill, no
   // culling, identity transforms and no textures. Surfaces and the context depend on the shim
   // being started, so the order matters.
   void StartWith(const Shim3DCaps &caps)
   {
      Start(caps);
      cid = Shim3D_DefineContext(false);
      ASSERT_GE(cid, 0);
      // Zero could be a real id, so unbound shaders and targets have to be set to kNone
      // explicitly.
      legacy->vertexShader.id = legacy->pixelShader.id = kNone;
      legacy->depthTarget.sid = legacy->colorTarget0.sid = kNone;
      for (auto &stage : legacy->textureStages) {
         stage[SVGA3D_TS_BIND_TEXTURE] = kNone;
         stage[SVGA3D_TS_COLOROP] = 1;   /* disabled */
      }
      // Unequal width and height let the wide-line cases tell the x constants from the y
      // constants, which are scaled by 100 and 50.
      legacy->viewport[2] = 100;
      legacy->viewport[3] = 50;
      // A range other than 0 to 1 shows whether a draw used the guest's depth range or one that
      // was forced on it.
      legacy->zRange[0] = 0.25f;
      legacy->zRange[1] = 0.75f;
      legacy->renderStates[SVGA3D_RS_FILLMODE] = 3;
      legacy->renderStates[SVGA3D_RS_CULLMODE] = 1;
      legacy->renderStates[SVGA3D_RS_ZENABLE] = 1;
      // The width is stored as float bits. At 1.0 the ordinary draws stay below the threshold
      // where wide-line emulation begins.
      legacy->renderStates[SVGA3D_RS_LINEWIDTH] = FloatWord(1.0f);
      for (float *m : {legacy->transforms[SVGA3D_TRANSFORM_WORLD],
                       legacy->transforms[SVGA3D_TRANSFORM_VIEW],
                       legacy->transforms[SVGA3D_TRANSFORM_PROJECTION]}) {
         // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so each of the three
         // transforms becomes the identity.
         m[0] = m[5] = m[10] = m[15] = 1.0f;
      }
      vb = Surface(SVGA3D_BUFFER, 4096, 1);
      elements = {{2, 0, USAGE_POSITION, 0, vb, 0, 12}};
      /* Everything counts as changed for the first draw. */
      dirty.flags = 0x17FF;
      // One bit for each render state over two 64-bit words, the layout ChangeStates uses.
      dirty.renderStates[0] = dirty.renderStates[1] = ~0ull;
      dirty.stageMask = ~0u;
      // Calls made while setting up are dropped, so counts such as Defined begin with the first
      // draw.
      ShimRecorder_ClearCalls();
   }

   void SetUp() override
   {
      ShimFixture::SetUp();
      // The log is shared between cases. Without this, the cases that count or search log lines
      // would also find those of earlier cases.
      LogLines::Shared()->Clear();
   }

   // Writes each value and marks it twice: the group flag says that some render state changed, and
   // the bit says which. A state is marked even if its value stays the same.
   void ChangeStates(std::initializer_list<std::pair<uint32_t, uint32_t>> states)
   {
      dirty.flags |= FFP_DIRTY_RENDER_STATES;
      for (const auto &s : states) {
         legacy->renderStates[s.first] = s.second;
         // The upper part of the state number picks the word and the low six bits pick the bit:
         // state 70 is bit 6 of word 1.
         dirty.renderStates[s.first >> 6] |= 1ull << (s.first & 63);
      }
   }

   // Issues one legacy draw call with all the given ranges and returns the shim's result. The
   // recorder may hold several draws afterwards, one for each range that was not skipped.
   int32_t Draw(std::vector<LegacyDrawRange> ranges, const uint32_t *instancing = nullptr,
                bool preTransformed = false)
   {
      int32_t r = Shim3D_DrawPrimitives((uint32_t)cid, legacy.get(), &dirty,
                                        (uint32_t)elements.size(), elements.data(),
                                        preTransformed, instancing, (uint32_t)ranges.size(),
                                        ranges.data());
      // The changes have been delivered. Starting again from an empty record makes the next draw
      // an unchanged one unless the case marks something.
      dirty = FFPLegacyDirty{};
      return r;
   }

   Shim3DContext *Ctx() { return Context(cid); }
   std::vector<ShimDrawRecord> &Draws() { return ShimRec().draws; }

   /* Shader ids defined since the last clear, per stage. */
   size_t Defined(uint32_t stage)
   {
      size_t n = 0;
      for (const ShimCall &c : ShimRec().calls) {
         // Slot 19 is the backend call that defines a shader, with the stage as its first
         // argument: 0 vertex, 1 pixel, 2 geometry. The comparison adds 1 or 0.
         n += c.slot == 19 && c.arg[0] == stage;
      }
      return n;
   }
};

// Toggles fog to move between two program keys. A key builds its programs the first time it is
// seen, and a return to it must yield the same shader ids with no new definitions.
TEST_F(ShimFFPDrawTest, EqualKeysReuseProgramsAndChangedKeysBuildNewOnes)
{
   StartWith(Shim3DCaps{});
   ASSERT_EQ(Draw({Range(TRIANGLELIST, 1)}), 0);
   EXPECT_EQ(Defined(0), 1u);
   EXPECT_EQ(Defined(1), 1u);
   EXPECT_EQ(Defined(2), 0u);   /* nothing asks for a geometry program */
   ASSERT_EQ(Draws().size(), 1u);
   // The ids of the fog-less programs, kept by value because the steps below clear the draw list.
   const int32_t vs = Draws()[0].vs, ps = Draws()[0].ps;
   EXPECT_GE(vs, 0);
   EXPECT_GE(ps, 0);
   EXPECT_EQ(Draws()[0].gs, -1);

   struct Step {
      const char *name;
      uint32_t fogEnable;
      size_t newVertex, newPixel;
      bool sameAsFirst;
   } steps[] = {
      {"an unchanged draw builds nothing", 0, 0, 0, true},
      {"fog changes both programs", 1, 1, 1, false},
      {"back to the first key finds the cached programs", 0, 0, 0, true},
      {"and the fog key again is cached too", 1, 0, 0, false},
   };
   for (const Step &s : steps) {
      SCOPED_TRACE(s.name);
      ShimRecorder_ClearCalls();
      Draws().clear();
      // States are marked only when the fog value really differs, so the first step is a draw with
      // an empty change record.
      if (legacy->renderStates[SVGA3D_RS_FOGENABLE] != s.fogEnable) {
         ChangeStates({{SVGA3D_RS_FOGENABLE, s.fogEnable}, {SVGA3D_RS_FOGMODE, 3}});
      }
      Draw({Range(TRIANGLELIST, 1)});
      EXPECT_EQ(Defined(0), s.newVertex);
      EXPECT_EQ(Defined(1), s.newPixel);
      ASSERT_EQ(Draws().size(), 1u);
      EXPECT_EQ(Draws()[0].vs == vs && Draws()[0].ps == ps, s.sameAsFirst);
   }
}

TEST_F(ShimFFPDrawTest, OneEntryCachesRebuildOnEveryOtherKey)
{
   // Replaces the 4096 that SetUp stores, and does so before StartWith creates the context. With 0
   // each cache still holds one entry.
   qelGlobals.config.qel_stateFFPCacheSize = 0;
   StartWith(Shim3DCaps{});
   Draw({Range(TRIANGLELIST, 1)});
   for (uint32_t i = 0; i < 4; i++) {
      SCOPED_TRACE(i);
      ShimRecorder_ClearCalls();
      // Fog runs 1, 0, 1, 0 while the draw before the loop had it off. Every pass therefore asks
      // for the key that the single entry does not hold.
      ChangeStates({{SVGA3D_RS_FOGENABLE, (i & 1) ^ 1}, {SVGA3D_RS_FOGMODE, 3}});
      Draw({Range(TRIANGLELIST, 1)});
      EXPECT_EQ(Defined(0), 1u);
      EXPECT_EQ(Defined(1), 1u);
      /* The one entry of each cache made way, its shader with it. */
      EXPECT_EQ(ShimRecorder_Count(11), 2u);
   }
}

// Sends five ranges in one call and checks the four that reach the backend. Primitive counts
// become vertex or index counts by topology: 5 points give 5, 2 triangles give 6, a strip of 4
// lines gives 5, and 2 lines give 4.
TEST_F(ShimFFPDrawTest, RangesDrawTheirCountsWithTheirTopologyAndIndexBuffer)
{
   StartWith(Shim3DCaps{});
   uint32_t ib = Surface(SVGA3D_BUFFER, 256, 1);
   ChangeStates({{SVGA3D_RS_FILLMODE, 2}});
   Draw({Range(POINTLIST, 5), Range(TRIANGLELIST, 2, ib, 2, 3), Range(LINESTRIP, 4, ib, 4),
         Range(TRIANGLESTRIP, 3, ib, 3), Range(LINELIST, 2)});
   // Slot 25 is the plain draw and slot 26 the indexed one. An index width of 2 selects 16-bit
   // indices and a width of 4 selects 32-bit ones.
   struct Want {
      uint32_t slot, topology, count;
      int32_t base, indexSid;
      uint32_t indexFormat;
      uint8_t fillMode;
   } want[] = {
      /* Points drawn while wireframe is set are drawn solid. */
      {25, POINTLIST, 5, 0, -1, 0, 3},
      {26, TRIANGLELIST, 6, 3, (int32_t)ib, SVGA3D_R16_UINT, 2},
      {26, LINESTRIP, 5, 0, (int32_t)ib, SVGA3D_R32_UINT, 2},
      /* index width 3 skips its range */
      {25, LINELIST, 4, 0, -1, SVGA3D_R32_UINT, 2},
   };
   ASSERT_EQ(Draws().size(), 4u);
   for (size_t i = 0; i < 4; i++) {
      SCOPED_TRACE(i);
      const ShimDrawRecord &d = Draws()[i];
      EXPECT_EQ(d.slot, want[i].slot);
      EXPECT_EQ(d.topology, want[i].topology);
      EXPECT_EQ(d.count, want[i].count);
      EXPECT_EQ(d.indexSid, want[i].indexSid);
      // Index format and base vertex are compared for indexed draws alone. In the other rows those
      // columns are just placeholders.
      if (want[i].indexSid != -1) {
         EXPECT_EQ(d.indexFormat, want[i].indexFormat);
         EXPECT_EQ(d.baseVertex, want[i].base);
      }
      EXPECT_EQ(d.fillMode, want[i].fillMode);
   }
   EXPECT_EQ(Ctx()->state.rs.fillMode, 2);   /* the guest's fill mode is back */
   /* The point range and the triangle range drew with keys of their own classes. */
   EXPECT_EQ(Ctx()->key.geometryBits & 3, 2u);
}

// Checks that the program key is worked out again for each range within one call, and that the
// third range finds the programs of the first in the cache.
TEST_F(ShimFFPDrawTest, PointsThenTrianglesChangeTheKeyBetweenRanges)
{
   /* Without point sprites, big points need the expanding geometry program. */
   StartWith(Shim3DCaps{});
   ChangeStates({{SVGA3D_RS_POINTSIZE, FloatWord(8.0f)}});
   Draw({Range(POINTLIST, 3), Range(TRIANGLELIST, 1), Range(POINTLIST, 3)});
   ASSERT_EQ(Draws().size(), 3u);
   // Two point ranges share one geometry program, and the triangles between them draw without any.
   EXPECT_EQ(Defined(2), 1u);
   EXPECT_GE(Draws()[0].gs, 0);
   EXPECT_EQ(Draws()[1].gs, -1);
   EXPECT_EQ(Draws()[2].gs, Draws()[0].gs);
   /* The point size the points write is no part of the triangles' program. */
   EXPECT_NE(Draws()[0].vs, Draws()[1].vs);
   EXPECT_EQ(Draws()[2].vs, Draws()[0].vs);
   EXPECT_EQ(Defined(0), 2u);
}

// Each instancing word belongs to the element at the same index. The words 0x40000005 and
// 0x80000002 mean five instances, with the second stream stepping once every two instances. The
// recorded slots are 25 plain, 26 indexed, 27 instanced and 29 indexed and instanced.
TEST_F(ShimFFPDrawTest, InstancingWordsChooseTheInstancedDraws)
{
   StartWith(Shim3DCaps{});
   uint32_t ib = Surface(SVGA3D_BUFFER, 256, 1);
   // The colour stream shares the position's buffer but has its own offset and stride, so the two
   // bindings can be told apart.
   elements.push_back({4, 0, USAGE_COLOR, 0, vb, 16, 4});
   struct Case {
      const char *name;
      uint32_t words[2];
      bool indexed;
      uint32_t slot, instances;
      uint32_t colourClass, colourStep;
   } cases[] = {
      {"an instance stream without indices draws one instance", {0, 0x80000001u}, false, 27, 1,
       1, 1},
      {"indexed data with five instances", {0x40000005u, 0x80000002u}, true, 29, 5, 1, 2},
      {"an instance count alone stays a plain draw", {0x40000001u, 0}, true, 26, 1, 0, 0},
      {"no words", {0, 0}, false, 25, 1, 0, 0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Draws().clear();
      // Base vertex 4 is passed either way. It must arrive as the start vertex without indices and
      // as the base vertex with them.
      Draw({c.indexed ? Range(TRIANGLELIST, 2, ib, 2, 4) : Range(TRIANGLELIST, 2, kNone, 0, 4)},
           c.words);
      ASSERT_EQ(Draws().size(), 1u);
      const ShimDrawRecord &d = Draws()[0];
      EXPECT_EQ(d.slot, c.slot);
      EXPECT_EQ(d.count, 6u);
      EXPECT_EQ(d.instances, c.instances);
      if (!c.indexed) {
         EXPECT_EQ(d.start, 4u);   /* the base vertex is the start vertex */
      } else {
         EXPECT_EQ(d.baseVertex, 4);
      }
      ASSERT_EQ(d.elements.size(), 2u);
      // Class 1 advances per instance and class 0 per vertex. A step rate is expected for
      // per-instance data alone.
      EXPECT_EQ(d.elements[1].inputSlotClass, c.colourClass);
      EXPECT_EQ(d.elements[1].instanceStepRate, c.colourStep);
      EXPECT_EQ(d.elements[0].format, (uint32_t)SVGA3D_R32G32B32_FLOAT);
      EXPECT_EQ(d.elements[1].format, (uint32_t)SVGA3D_B8G8R8A8_UNORM);
      EXPECT_EQ(d.elements[1].inputSlot, 1u);
      /* Each element reads the register its usage feeds in the vertex program. */
      EXPECT_EQ(d.elements[0].inputRegister, 0u);
      EXPECT_EQ(d.elements[1].inputRegister, 1u);
      EXPECT_EQ(d.vertexBuffers[1].surfaceId, (int32_t)vb);
      EXPECT_EQ(d.vertexBuffers[1].stride, 4);
      // The element's offset travels in the buffer binding.
      EXPECT_EQ(d.vertexBuffers[1].offset, 16);
   }

   /* One element fewer: the second stream is unbound. */
   elements.pop_back();
   Draws().clear();
   Draw({Range(TRIANGLELIST, 1)});
   ASSERT_EQ(Draws().size(), 1u);
   // A binding left over from the previous draw would still point at vb, so the shim has to clear
   // it when the declaration shrinks.
   EXPECT_EQ(Draws()[0].vertexBuffers[1].surfaceId, -1);
   EXPECT_EQ(Draws()[0].vertexBuffers[1].stride, 0);
}

TEST_F(ShimFFPDrawTest, PreTransformedVerticesForceTheDepthRangeUntilTheNextDraw)
{
   StartWith(Shim3DCaps{});
   elements = {{3, 0, USAGE_POSITIONT, 0, vb, 0, 16}};
   // Depth testing stays off for both draws. The difference in depth clip below therefore comes
   // from the switch away from pre-transformed vertices and not from this state.
   ChangeStates({{SVGA3D_RS_ZENABLE, 0}});
   Draw({Range(TRIANGLELIST, 1)}, nullptr, true);
   elements = {{2, 0, USAGE_POSITION, 0, vb, 0, 12}};
   // The change record is empty here, so the shim itself has to notice that the vertices are no
   // longer pre-transformed and bring back the guest's range of 0.25 to 0.75.
   Draw({Range(TRIANGLELIST, 1)});
   ASSERT_EQ(Draws().size(), 2u);
   EXPECT_EQ(Draws()[0].depthClipEnable, 0);
   EXPECT_EQ(Draws()[0].minDepth, 0.0f);
   EXPECT_EQ(Draws()[0].maxDepth, 1.0f);
   EXPECT_EQ(Draws()[1].depthClipEnable, 1);
   EXPECT_EQ(Draws()[1].minDepth, 0.25f);
   EXPECT_EQ(Draws()[1].maxDepth, 0.75f);
}

// Feeds values that the lookup tables or 32-bit counts cannot hold. A bad declaration or a bad
// first range drops the whole call, while a bad later range or an oversized count drops just its
// own range. The call returns 0 in each case.
TEST_F(ShimFFPDrawTest, GuestValuesOutsideTheTablesSkipTheirDrawOrRange)
{
   StartWith(Shim3DCaps{});
   // The overflow rows work like this: 0x60000000 triangles need 0x120000000 vertices, and a line
   // strip of 0xFFFFFFFF needs 0x100000000, so neither fits. A triangle strip of 0xFFFFFFFD needs
   // two more, exactly 0xFFFFFFFF, and is still drawn.
   struct Case {
      const char *name;
      std::vector<FFPVertexElement> elements;
      std::vector<LegacyDrawRange> ranges;
      size_t draws;
   } cases[] = {
      {"more elements than the key holds", std::vector<FFPVertexElement>(32, {2, 0, 0, 0, vb, 0, 12}),
       {Range(TRIANGLELIST, 1)}, 0},
      {"a declaration type without an element format", {{17, 0, USAGE_POSITION, 0, vb, 0, 12}},
       {Range(TRIANGLELIST, 1)}, 0},
      {"a first range of primitive type 0", {{2, 0, USAGE_POSITION, 0, vb, 0, 12}},
       {Range(0, 1), Range(TRIANGLELIST, 1)}, 0},
      {"a later range of primitive type 7", {{2, 0, USAGE_POSITION, 0, vb, 0, 12}},
       {Range(TRIANGLELIST, 1), Range(7, 1), Range(LINELIST, 1)}, 2},
      {"three vertices a triangle beyond 32 bits", {{2, 0, USAGE_POSITION, 0, vb, 0, 12}},
       {Range(TRIANGLELIST, 0x60000000u), Range(TRIANGLELIST, 1)}, 1},
      {"a strip one past the largest count", {{2, 0, USAGE_POSITION, 0, vb, 0, 12}},
       {Range(LINESTRIP, 0xFFFFFFFFu), Range(TRIANGLESTRIP, 0xFFFFFFFDu)}, 1},
   };
   // A valid draw first uses up the record in which everything counts as changed, so the cases
   // start from settled state.
   Draw({Range(TRIANGLELIST, 1)});
   for (Case &c : cases) {
      SCOPED_TRACE(c.name);
      Draws().clear();
      elements = c.elements;
      EXPECT_EQ(Draw(c.ranges), 0);
      EXPECT_EQ(Draws().size(), c.draws);
   }
   // The list still holds the last case's draw, the triangle strip at the largest count. The
   // assert keeps back() from being called on an empty vector.
   ASSERT_FALSE(Draws().empty());
   EXPECT_EQ(Draws().back().count, 0xFFFFFFFFu);
}

TEST_F(ShimFFPDrawTest, LegacyDrawReturnsTheLastBackendResult)
{
   StartWith(Shim3DCaps{});
   ShimRec().drawResult = 9;
   EXPECT_EQ(Draw({Range(TRIANGLELIST, 1), Range(LINELIST, 1)}), 9);
   // No context 77 was defined, so the call returns 0 even though the recorder still answers 9.
   // The temporary vector lives until the call has returned, which keeps its data pointer valid.
   EXPECT_EQ(Shim3D_DrawPrimitives(77, legacy.get(), &dirty, 1, elements.data(), false,
                                   nullptr, 1, std::vector<LegacyDrawRange>{Range(1, 1)}.data()),
             0);
}

/* Wide lines with a backend that draws lines only 1.0 wide. */
class ShimWideLinesTest : public ShimFFPDrawTest {
protected:
   // Starts the shim here, so the cases below must not call StartWith themselves.
   void SetUp() override
   {
      ShimFFPDrawTest::SetUp();
      Shim3DCaps caps{};
      caps.maxAliasedLineWidth = 1.0f;
      caps.maxSmoothLineWidth = 1.0f;
      StartWith(caps);
   }

   /* The constants of each upload to the wide-line buffer. */
   std::vector<std::vector<float>> Uploads()
   {
      std::vector<std::vector<float>> out;
      for (const ShimImageCall &c : ShimImageCalls()) {
         // Four floats are 16 bytes, which is how the wide-line constants are told from other
         // image writes. Results are copied out, so later draws do not alter them.
         if (c.kind == 'W' && c.bytes.size() == 16) {
            std::vector<float> f(4);
            memcpy(f.data(), c.bytes.data(), 16);
            out.push_back(f);
         }
      }
      return out;
   }
};

// Checks the width from which lines are emulated and the four constants uploaded for them. Plain
// widths are rounded first, so 1.4 becomes 1 and stays native while 1.5 becomes 2. Smooth lines
// are emulated at 3.0 but not at 2.5.
TEST_F(ShimWideLinesTest, WidthsAboveTheThresholdsAreEmulated)
{
   struct Case {
      const char *name;
      float width;
      bool smooth;
      bool emulated;
      float a;
   } cases[] = {
      {"1.4 is native", 1.4f, false, false, 0},
      {"1.5 rounds to 2", 1.5f, false, true, 2.0f},
      {"smooth 2.5 is native", 2.5f, true, false, 0},
      {"smooth 3.0 widens to 3.875", 3.0f, true, true, 3.875f},
      {"1e30 is emulated", 1e30f, false, true, 1e30f},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Emptied for each case, so an upload found below belongs to this width.
      ShimImageCalls().clear();
      Draws().clear();
      ChangeStates({{SVGA3D_RS_LINEWIDTH, FloatWord(c.width)},
                    {SVGA3D_RS_ANTIALIASEDLINEENABLE, c.smooth ? 1u : 0u}});
      Draw({Range(LINELIST, 2)});
      ASSERT_EQ(Draws().size(), 1u);
      const ShimDrawRecord &d = Draws()[0];
      // The guest has no geometry shader bound, so a geometry id in the record means the wide-line
      // variant was used.
      EXPECT_EQ(d.gs >= 0, c.emulated);
      EXPECT_EQ(Ctx()->state.shaders[2].id, -1);   /* gone again after the draw */
      if (!c.emulated) {
         EXPECT_TRUE(Uploads().empty());
         continue;
      }
      EXPECT_EQ(d.fillMode, 3);
      EXPECT_EQ(d.gsConstantBuffer0.size, 16u);
      ASSERT_EQ(Uploads().size(), 1u);
      std::vector<float> k = Uploads()[0];
      /* The default front winding 0 counts as clockwise: g = -1. */
      if (c.smooth) {
         // Smooth lines: the x term has the opposite sign to the plain form, and the last two
         // constants are the reciprocals of the viewport size. Width 3.875 gives 0.03875, -0.0775,
         // 0.01 and 0.02.
         EXPECT_FLOAT_EQ(k[0], c.a / 100.0f);
         EXPECT_FLOAT_EQ(k[1], -c.a / 50.0f);
         EXPECT_FLOAT_EQ(k[2], 1.0f / 100.0f);
         EXPECT_FLOAT_EQ(k[3], 1.0f / 50.0f);
      } else {
         // Plain lines: width 2 on the 100 by 50 viewport gives -0.02, -0.04, 100 and 50.
         EXPECT_FLOAT_EQ(k[0], -c.a / 100.0f);
         EXPECT_FLOAT_EQ(k[1], -c.a / 50.0f);
         EXPECT_FLOAT_EQ(k[2], 100.0f);
         EXPECT_FLOAT_EQ(k[3], 50.0f);
      }
   }
}

// Triangles in wireframe are drawn as lines too, so they are emulated when the width calls for it.
// Emulation changes fill and cull mode for the draw, and the guest's values must be back
// afterwards.
TEST_F(ShimWideLinesTest, WireframeStripsUseTheTriangleVariantAndGetTheirFillModeBack)
{
   ChangeStates({{SVGA3D_RS_LINEWIDTH, FloatWord(4.0f)}, {SVGA3D_RS_FILLMODE, 2},
                 {SVGA3D_RS_CULLMODE, 2}, {SVGA3D_RS_FRONTWINDING, 2}});
   Draw({Range(TRIANGLESTRIP, 2), Range(LINELIST, 1), Range(TRIANGLELIST, 1)});
   ASSERT_EQ(Draws().size(), 3u);
   // These refer into the draw list and are valid until it is cleared or grows, so they are last
   // used before the clear below.
   const ShimDrawRecord &strip = Draws()[0], &line = Draws()[1], &list = Draws()[2];
   EXPECT_GE(strip.gs, 0);
   EXPECT_GE(line.gs, 0);
   EXPECT_NE(strip.gs, line.gs);
   EXPECT_EQ(list.gs, strip.gs);   /* one triangle variant for every triangle topology */
   EXPECT_EQ(strip.fillMode, 3);
   EXPECT_EQ(strip.cullMode, 2);   /* triangles keep their culling */
   EXPECT_EQ(line.fillMode, 3);
   EXPECT_EQ(line.cullMode, 1);    /* lines are never culled */
   EXPECT_EQ(Ctx()->state.rs.fillMode, 2);
   EXPECT_EQ(Ctx()->state.rs.cullMode, 2);
   EXPECT_EQ(Ctx()->state.shaders[2].id, -1);

   /* Solid triangles are not lines. */
   Draws().clear();
   // The width is still 4.0. Only the fill mode changes, which shows that width alone does not
   // trigger emulation of triangles.
   ChangeStates({{SVGA3D_RS_FILLMODE, 3}});
   Draw({Range(TRIANGLESTRIP, 2)});
   ASSERT_EQ(Draws().size(), 1u);
   EXPECT_EQ(Draws()[0].gs, -1);
}

// The constants depend on width and viewport, not on topology. The strip reuses what the list
// uploaded, and a new upload follows when the width goes from 5 to 6.
TEST_F(ShimWideLinesTest, EqualDrawsUploadTheConstantsOnce)
{
   ChangeStates({{SVGA3D_RS_LINEWIDTH, FloatWord(5.0f)}});
   ShimImageCalls().clear();
   Draw({Range(LINELIST, 1)});
   Draw({Range(LINESTRIP, 3)});
   EXPECT_EQ(Uploads().size(), 1u);
   ChangeStates({{SVGA3D_RS_LINEWIDTH, FloatWord(6.0f)}});
   Draw({Range(LINELIST, 1)});
   EXPECT_EQ(Uploads().size(), 2u);
   EXPECT_EQ(Draws().size(), 3u);
   std::string log = LogLines::Shared()->Text();
   size_t at = log.find("ShimWideLines: Created QELSurfaceID: ");
   ASSERT_NE(at, std::string::npos);
   // Searching on from just past the first match shows that the constant buffer was created once
   // and reused for the second upload.
   EXPECT_EQ(log.find("ShimWideLines: Created QELSurfaceID: ", at + 1), std::string::npos);
}

TEST_F(ShimWideLinesTest, AGeometryProgramInTheWayLogsOnceAndDrawsNatively)
{
   /* Cylindrical wrapping needs the fixed-function geometry program. */
   ChangeStates({{SVGA3D_RS_LINEWIDTH, FloatWord(5.0f)}, {SVGA3D_RS_WRAP0, 1}});
   // Wrapping acts on texture coordinates, so the declaration needs a set for it to apply to.
   elements.push_back({1, 0, USAGE_TEXCOORD, 0, vb, 12, 8});
   Draw({Range(LINELIST, 1)});
   Draw({Range(LINELIST, 1)});
   ASSERT_EQ(Draws().size(), 2u);
   // This is the fixed-function geometry program, not a wide-line variant, as the missing upload
   // confirms.
   EXPECT_GE(Draws()[0].gs, 0);
   EXPECT_EQ(Draws()[0].fillMode, 3);
   EXPECT_TRUE(Uploads().empty());
   // Two draws hit the same conflict, but the message appears once.
   EXPECT_EQ(LogLines::Shared()->CountLines(
                "Wide lines not supported for a state combination at draw time.\n"),
             1u);
}

TEST_F(ShimWideLinesTest, DestroyingTheVertexProgramDestroysItsVariants)
{
   ChangeStates({{SVGA3D_RS_LINEWIDTH, FloatWord(5.0f)}, {SVGA3D_RS_FILLMODE, 2}});
   Draw({Range(LINELIST, 1), Range(TRIANGLELIST, 1)});
   ASSERT_EQ(Draws().size(), 2u);
   // Taken by value before the context goes away: the line variant and the triangle variant of the
   // same vertex program.
   const uint32_t variants[2] = {(uint32_t)Draws()[0].gs, (uint32_t)Draws()[1].gs};
   ShimRecorder_ClearCalls();
   ASSERT_EQ(Shim3D_DestroyContext((uint32_t)cid), 7);
   std::vector<uint64_t> destroyed;
   for (const ShimCall &c : ShimRec().calls) {
      // Slot 11 destroys a shader and carries its id first. The cached programs go through it as
      // well, so the check looks for the two variants among the ids instead of comparing a count.
      if (c.slot == 11) {
         destroyed.push_back(c.arg[0]);
      }
   }
   for (uint32_t v : variants) {
      EXPECT_NE(std::find(destroyed.begin(), destroyed.end(), v), destroyed.end()) << v;
      // The id has to be released in the shim too, not just destroyed in the backend.
      EXPECT_FALSE(ShimShaderIdAllocated((int32_t)v));
   }
}

}  // namespace

namespace {

/* The sRGB transfer function, written out here apart from the program's own. */
float
Encode(float v)
{
   // Linear near black and a power curve above it. The grey used below, 128/255 or about 0.502,
   // encodes to about 0.737, far outside the test's tolerance.
   return v <= 0.0031308f ? 12.92f * v : 1.055f * powf(v, 1.0f / 2.4f) - 0.055f;
}

// Clears one fresh target per case and compares the recorded colour with the raw and the encoded
// grey. Encoding needs a colour clear, an output gamma other than 1.0 and a format that does not
// get an sRGB view.
TEST_F(ShimFFPDrawTest, TheKeyBuildDecidesWhetherTheLegacyClearEncodes)
{
   StartWith(Shim3DCaps{});
   struct Case {
      const char *name;
      uint32_t format;
      float gamma;
      uint32_t flags;
      bool encoded;
   } cases[] = {
      {"R5G6B5 with output gamma 2.2", SVGA3D_R5G6B5, 2.2f, 1, true},
      {"B5G6R5 with output gamma 2.2", SVGA3D_B5G6R5_UNORM, 2.2f, 1, true},
      {"A8R8G8B8 takes an sRGB view instead", SVGA3D_A8R8G8B8, 2.2f, 1, false},
      {"output gamma 1.0 writes linearly", SVGA3D_R5G6B5, 1.0f, 1, false},
      {"a depth-only clear never encodes", SVGA3D_R5G6B5, 2.2f, 2, false},
   };
   const float raw = 0x80 / 255.0f;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      legacy->colorTarget0 = {Surface(c.format, 4, 4), 0, 0};
      ChangeStates({{SVGA3D_RS_OUTPUTGAMMA, FloatWord(c.gamma)}});
      // ChangeStates marks render states only, so the new colour target has to be flagged
      // separately.
      dirty.flags |= FFP_DIRTY_RENDER_TARGETS;
      ShimRec().colors.clear();
      Shim3D_Clear((uint32_t)cid, legacy.get(), &dirty, c.flags, 0xFF808080u, 1.0f, 0, 0,
                   nullptr);
      // Shim3D_Clear is called directly here, so the reset that Draw would do is done by hand.
      dirty = FFPLegacyDirty{};
      // The key does not depend on what is cleared. In the depth-only case it asks for sRGB writes
      // and yet the recorded colour stays raw.
      EXPECT_EQ(Ctx()->key.srgbWrite, c.format != SVGA3D_A8R8G8B8 && c.gamma != 1.0f);
      ASSERT_EQ(ShimRec().colors.size(), 1u);
      EXPECT_NEAR(ShimRec().colors[0][0], c.encoded ? Encode(raw) : raw, 1e-5f);
      // Alpha is 0xFF and stays 1.0, encoded or not.
      EXPECT_FLOAT_EQ(ShimRec().colors[0][3], 1.0f);
   }
}

}  // namespace

namespace {

// Covers the same substitution for a guest's own vertex shader. The variant is tied to that
// shader, is in place just for the draw, and must be destroyed along with it.
TEST_F(ShimWideLinesTest, GuestVertexShadersGetVariantsAroundDXDrawsAndLoseThemWithTheShader)
{
   std::vector<uint32_t> vs = DxbcGuestForm(DxbcFixtureOf(kDxbcVertex, 40));
   int32_t id = Shim3D_DefineShader(0, (uint32_t)vs.size() * 4, vs.data());
   ASSERT_GE(id, 0);
   uint32_t raster[16] = {3, 1};
   // Word 11 is the line width as float bits. 4.0 is more than the 1.0 the backend offers, so the
   // strip is emulated.
   raster[11] = FloatWord(4.0f);
   uint32_t rsId = Shim3D_DefineRasterizerState(raster);
   std::unique_ptr<DXPipelineState> dx(new DXPipelineState());
   // All-ones bytes make every id in the state read as -1, which means unbound. This must come
   // before the assignments below, which fill in what the draw needs.
   memset(dx.get(), 0xFF, sizeof *dx);
   dx->stages[0].shaderId = id;
   // The wide-line constants take this same geometry slot during the draw, so a recognisable
   // binding is put there to check that it is restored.
   dx->stages[2].constantBuffers[0] = {(int32_t)vb, 32, 64};
   dx->rasterizerStateId = rsId;
   dx->topology = LINESTRIP;
   dx->numViewports = 1;
   dx->viewports[0] = {0, 0, 100, 50, 0, 1};
   DXPipelineDirty changed{};
   changed.flags = DXPIPE_SHADERS | DXPIPE_RASTERIZER | DXPIPE_TOPOLOGY | DXPIPE_VIEWPORTS;
   changed.stageMask = 0x3F;
   changed.viewportCount = 1;
   Draws().clear();
   Shim3D_Draw((uint32_t)cid, dx.get(), &changed, 4, 0);
   ASSERT_EQ(Draws().size(), 1u);
   const int32_t variant = Draws()[0].gs;
   EXPECT_GE(variant, 0);
   EXPECT_EQ(Draws()[0].vs, id);
   // 16 bytes instead of the host's 64 shows that the wide-line constants were bound while
   // drawing.
   EXPECT_EQ(Draws()[0].gsConstantBuffer0.size, 16u);
   /* After the draw the host's own geometry constant buffer 0 is back. */
   const Shim3DConstantBuffer &cb = Ctx()->state.constantBuffers[2][0];
   EXPECT_EQ(cb.sid, (int32_t)vb);
   EXPECT_EQ(cb.offset, 32u);
   EXPECT_EQ(cb.size, 64u);
   EXPECT_EQ(Ctx()->state.shaders[2].id, -1);

   ShimRecorder_ClearCalls();
   Shim3D_DestroyShader((uint32_t)id);
   // Exactly two shader destroys, the variant first and then the guest's shader.
   EXPECT_EQ(ShimRecorder_Slots(), (std::vector<uint32_t>{11, 11}));
   EXPECT_EQ(ShimRec().calls[0].arg[0], (uint64_t)variant);
   EXPECT_FALSE(ShimShaderIdAllocated(variant));
   Shim3D_DestroyRasterizerState(rsId);
}

}  // namespace

namespace {

// Lighting values reach the programs as constants. A changed light must refresh those constants
// without building a program, and an unchanged draw must not evaluate them at all.
TEST_F(ShimFFPDrawTest, StateReferencesAreEvaluatedWhenWhatTheyReadChanges)
{
   StartWith(Shim3DCaps{});
   elements.push_back({2, 0, USAGE_NORMAL, 0, vb, 12, 24});
   // A reference into the guest state: writing through it changes what the shim reads but does not
   // mark anything as dirty.
   FFPLight &sun = legacy->lights[0];
   sun.enabled = 1;
   sun.type = SVGA3D_LIGHTTYPE_DIRECTIONAL;
   sun.direction[2] = 1.0f;
   sun.diffuse[0] = 0.5f;
   sun.diffuse[3] = 1.0f;
   ChangeStates({{SVGA3D_RS_LIGHTINGENABLE, 1}});
   Draw({Range(TRIANGLELIST, 1)});
   Shim3DContext *ctx = Ctx();
   // Copies the vertex stage's constants into one flat vector, four floats for each, so that whole
   // snapshots can be compared.
   auto constants = [&] {
      const float *f = &ctx->state.stateRefConstants[0][0][0];
      return std::vector<float>(f, f + SHIM3D_NUM_STATE_REFS * 4);
   };
   std::vector<float> before = constants();

   struct Step {
      const char *name;
      uint16_t flags;
      float diffuse;
      // The two differ on purpose: a material change causes an evaluation, but the values come out
      // the same.
      bool evaluated, changed;
   } steps[] = {
      {"an unchanged draw evaluates nothing", 0, 0.5f, false, false},
      {"a changed light is evaluated again", FFP_DIRTY_LIGHTS, 0.75f, true, true},
      {"a material change leaves the light where it is", FFP_DIRTY_MATERIAL, 0.75f, true, false},
   };
   for (const Step &s : steps) {
      SCOPED_TRACE(s.name);
      sun.diffuse[0] = s.diffuse;
      dirty.flags = s.flags;
      // Clears the context's own marks, so those seen after the draw were made by this draw.
      Shim3D_ResetDirtyState(&ctx->dirty);
      ShimRecorder_ClearCalls();
      Draw({Range(TRIANGLELIST, 1)});
      EXPECT_EQ(ShimRecorder_Count(19), 0u) << "no program is built";
      EXPECT_EQ((ctx->dirty.flags & SHIM3D_DIRTY_LEGACY_CONSTANTS) != 0, s.evaluated);
      const Shim3DDirtyRange &r = ctx->dirty.stateRefs[0];
      // A range whose first lies beyond its last is empty.
      EXPECT_EQ(r.first <= r.last, s.evaluated);
      std::vector<float> now = constants();
      EXPECT_EQ(now != before, s.changed);
      // Each step is compared with the one before it, not with the first draw.
      before = now;
   }
   /* The new diffuse colour is among the constants the vertex program reads. */
   bool found = false;
   for (uint32_t i = 0; i < SHIM3D_NUM_STATE_REFS; i++) {
      found |= ctx->state.stateRefConstants[0][i][0] == 0.75f;
   }
   EXPECT_TRUE(found);
}

}  // namespace
