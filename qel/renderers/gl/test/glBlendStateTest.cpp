/*
 * Blend-state objects on llvmpipe under Xvfb: blended pixels read back
 * against the blend equation, the enables and functions sent against the
 * shadowed state, and the write-mask and factor fixes of targets without
 * alpha or with alpha kept in red.
 */
#include "glContextFixture.h"

#include <stdlib.h>

#include "GLTextureView.h"

namespace nvltest {
namespace {

/* SVGA3D blend factors and ops. */
enum : uint8_t {
   kZero = 1, kOne = 2, kSrcAlpha = 5, kInvSrcAlpha = 6, kDstAlpha = 7, kSrc1Color = 14,
   kAdd = 1,
};

// The defaults replace alpha with the source's and write all four channels, so a test names only
// the colour factors it is about. Fields not set here, the logic op among them, stay zero until a
// test sets them.
GLBlendTargetDesc
Blend(uint8_t src, uint8_t dst, uint8_t srcA = kOne, uint8_t dstA = kZero, uint8_t mask = 0xF)
{
   GLBlendTargetDesc d = {};
   d.blendEnable = 1;
   d.srcBlend = src;
   d.destBlend = dst;
   d.blendOp = kAdd;
   d.srcBlendAlpha = srcA;
   d.destBlendAlpha = dstA;
   d.blendOpAlpha = kAdd;
   d.renderTargetWriteMask = mask;
   return d;
}

/* Counts of the blend calls, by wrapping their slots. */
struct BlendSpy {
   // The first two count only calls for GL_BLEND, while enablei and disablei count indexed calls
   // whatever the capability. Counts run on until Reset, so a test resets before each Apply it
   // measures.
   static inline int enableBlend, disableBlend, enablei, disablei;
   static inline int funcIndexed, funcPlain;
   static inline decltype(kesh_glEnable) realEnable;
   static inline decltype(kesh_glDisable) realDisable;
   static inline decltype(kesh_glEnablei) realEnablei;
   static inline decltype(kesh_glDisablei) realDisablei;
   static inline decltype(kesh_glBlendFuncSeparatei) realFuncSepi;
   static inline decltype(kesh_glBlendFunci) realFunci;
   static inline decltype(kesh_glBlendFuncSeparate) realFuncSep;
   static inline decltype(kesh_glBlendFunc) realFunc;
   static inline bool installed = false;

   // The comparison adds 0 or 1, so enabling another capability, such as the colour logic op,
   // passes through uncounted.
   static void Enable(GLenum cap) { enableBlend += cap == GL_BLEND; realEnable(cap); }
   static void Disable(GLenum cap) { disableBlend += cap == GL_BLEND; realDisable(cap); }
   static void Enablei(GLenum cap, GLuint i) { enablei++; realEnablei(cap, i); }
   static void Disablei(GLenum cap, GLuint i) { disablei++; realDisablei(cap, i); }
   // The separate and the plain indexed form share one counter, so a test need not care which of
   // them the renderer picks for a target.
   static void FuncSepi(GLuint i, GLenum a, GLenum b, GLenum c, GLenum d)
   {
      funcIndexed++;
      realFuncSepi(i, a, b, c, d);
   }
   static void Funci(GLuint i, GLenum a, GLenum b) { funcIndexed++; realFunci(i, a, b); }
   static void FuncSep(GLenum a, GLenum b, GLenum c, GLenum d)
   {
      funcPlain++;
      realFuncSep(a, b, c, d);
   }
   static void Func(GLenum a, GLenum b) { funcPlain++; realFunc(a, b); }

   static void Reset() { enableBlend = disableBlend = enablei = disablei = funcIndexed = funcPlain = 0; }
   static void Install()
   {
      // Install needs the context's entry points already loaded, so it comes after StartContext.
      // It must not run twice without Remove between: the second run would save the wrappers as
      // the real functions, and they would then call themselves.
      Reset();
      realEnable = kesh_glEnable;
      realDisable = kesh_glDisable;
      realEnablei = kesh_glEnablei;
      realDisablei = kesh_glDisablei;
      realFuncSepi = kesh_glBlendFuncSeparatei;
      realFunci = kesh_glBlendFunci;
      realFuncSep = kesh_glBlendFuncSeparate;
      realFunc = kesh_glBlendFunc;
      kesh_glEnable = Enable;
      kesh_glDisable = Disable;
      kesh_glEnablei = Enablei;
      kesh_glDisablei = Disablei;
      kesh_glBlendFuncSeparatei = FuncSepi;
      kesh_glBlendFunci = Funci;
      kesh_glBlendFuncSeparate = FuncSep;
      kesh_glBlendFunc = Func;
      installed = true;
   }
   static void Remove()
   {
      // TearDown calls this for tests that never installed the spy too. Without the check their
      // slots would be overwritten with null or with pointers saved by an earlier test.
      if (!installed) {
         return;
      }
      kesh_glEnable = realEnable;
      kesh_glDisable = realDisable;
      kesh_glEnablei = realEnablei;
      kesh_glDisablei = realDisablei;
      kesh_glBlendFuncSeparatei = realFuncSepi;
      kesh_glBlendFunci = realFunci;
      kesh_glBlendFuncSeparate = realFuncSep;
      kesh_glBlendFunc = realFunc;
      installed = false;
   }
};

class GLBlendStateTest : public GLContextFixture {
protected:
   void TearDown() override
   {
      // The real functions go back first, so destroying the states does not pass through the
      // wrappers and the next test finds the slots clean of them.
      BlendSpy::Remove();
      for (GLBlendState *s : states) {
         GLBlendState_Destroy(s);
      }
      GLContextFixture::TearDown();
   }

   GLBlendState *Define(std::vector<GLBlendTargetDesc> targets)
   {
      GLBlendState *s = GLBlendState_Define(0, 1, targets.data(), (uint32_t)targets.size());
      // The fixture owns the state from here on and TearDown destroys it, so tests must not
      // destroy it themselves.
      states.push_back(s);
      return s;
   }

   /* Views as the draw path hands them over: colour target i in slot 2 + i. */
   GLDrawBlendOut Apply(const GLBlendState *s, const GLTextureView *colour0 = nullptr)
   {
      // Slots other than 2 stay null, so only colour target 0 can have a view. A null colour0
      // means no target has one.
      GLTextureView *views[10] = {};
      views[2] = const_cast<GLTextureView *>(colour0);
      const float colour[4] = {0, 0, 0, 0};
      GLDrawBlendOut out = {};
      GLDraw_ApplyBlendState(s, colour, views, &out);
      return out;
   }

   static GLTextureView ViewOf(uint32_t storageFormat)
   {
      // Only the storage format is set and no GL texture stands behind the view. It serves to
      // steer choices made from the format, not to be drawn into.
      GLTextureView v = {};
      v.storageFormat = storageFormat;
      return v;
   }

   static void ExpectPixel(uint32_t got, const int want[4])
   {
      // Red sits in the top byte: 0x4000BF40 unpacks to 64, 0, 191, 64. The tolerance of one below
      // absorbs rounding in the blend.
      int px[4] = {(int)(got >> 24), (int)(got >> 16 & 0xFF), (int)(got >> 8 & 0xFF),
                   (int)(got & 0xFF)};
      for (int c = 0; c < 4; c++) {
         EXPECT_LE(abs(px[c] - want[c]), 1) << "channel " << c << " of 0x" << std::hex << got;
      }
   }

   std::vector<GLBlendState *> states;
};

TEST_F(GLBlendStateTest, BlendedPixelsFollowTheEquation)
{
   // Worked values: with X8 the blue result is 0 + 0.5 x 1 = 128, but with a real alpha cleared to
   // 0 it is 0.5 x 0 = 0. With alpha in red, 0.5 x 0.5 + 1 x 0.5 = 0.75, or 191; the colour
   // factors One and One would have saturated to 255.
   struct Row {
      const char *name;
      GLBlendTargetDesc target;
      uint32_t viewFormat;   /* 0: no view */
      float clear[4];
      float draw[4];
      int expect[4];
   } rows[] = {
      /* 0.25 x src + 0.75 x dst; alpha: 1 x src. */
      {"SourceOver", Blend(kSrcAlpha, kInvSrcAlpha), 0, {0, 0, 1, 1}, {1, 0, 0, 0.25f},
       {64, 0, 191, 64}},
      /* The target keeps no alpha: the destination's alpha counts as one. */
      {"NoAlphaTargetReadsDestinationAlphaAsOne", Blend(kOne, kDstAlpha), SVGA3D_X8R8G8B8,
       {0, 0, 0.5f, 0}, {0.5f, 0, 0, 1}, {128, 0, 128, 255}},
      {"AnAlphaTargetReadsItsDestinationAlpha", Blend(kOne, kDstAlpha), SVGA3D_R8G8B8A8_UNORM,
       {0, 0, 0.5f, 0}, {0.5f, 0, 0, 1}, {128, 0, 0, 255}},
      /* Alpha lives in red: the alpha factors, moved to colour, blend every channel. */
      {"AlphaInRedBlendsWithTheAlphaFactors", Blend(kOne, kOne, kSrcAlpha, kInvSrcAlpha),
       SVGA3D_A8_UNORM, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, {191, 191, 191, 191}},
   };
   StartContext();
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      kesh_glClearColor(r.clear[0], r.clear[1], r.clear[2], r.clear[3]);
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      // The view only describes a format. The pixels of each row land in the fixture's own target,
      // which is read back below, so the same framebuffer shows how the chosen factors differ.
      GLTextureView view = ViewOf(r.viewFormat);
      Apply(Define({r.target}), r.viewFormat != 0 ? &view : nullptr);
      DrawFull(r.draw);
      ExpectPixel(target->Pixel(4, 4), r.expect);
   }
}

TEST_F(GLBlendStateTest, DualSourceOnTargetZeroDisablesTheOthers)
{
   StartContext();
   std::vector<GLBlendTargetDesc> eight(8, Blend(kSrcAlpha, kInvSrcAlpha));
   // Only target 0 reads the second source colour. The other seven ask for ordinary blending, so
   // finding them disabled below can only come from target 0's factor.
   eight[0] = Blend(kOne, kSrc1Color);
   GLBlendState *s = Define(eight);
   EXPECT_EQ(s->dualSource, 1);
   EXPECT_EQ(s->targets[0].enable, 1);
   for (int i = 1; i < 8; i++) {
      EXPECT_EQ(s->targets[i].enable, 0) << i;
   }
   // Target 0 now differs from the rest, so the state has to be applied per target.
   EXPECT_EQ(s->independentBlend, 1);

   /* Without a dual-source factor every target keeps its enable. */
   GLBlendState *plain = Define(std::vector<GLBlendTargetDesc>(8, Blend(kOne, kOne)));
   EXPECT_EQ(plain->dualSource, 0);
   EXPECT_EQ(plain->targets[7].enable, 1);

   /* A description longer than eight targets is cut to eight. */
   GLBlendState *long_ = Define(std::vector<GLBlendTargetDesc>(12, Blend(kOne, kOne)));
   EXPECT_EQ(long_->targets[7].enable, 1);
}

TEST_F(GLBlendStateTest, EnablesAndFunctionsSentAgainstTheShadow)
{
   StartContext();
   GLBlendState *all = Define(std::vector<GLBlendTargetDesc>(8, Blend(kOne, kOne)));
   // Eight zeroed descriptions leave blending off; only targets 0 and 3 are then switched on,
   // which makes six disables when coming from the state with all eight on.
   std::vector<GLBlendTargetDesc> two(8, GLBlendTargetDesc{});
   two[0] = two[3] = Blend(kOne, kOne);
   GLBlendState *zeroAndThree = Define(two);
   GLBlendTargetDesc logic = Blend(kOne, kOne);
   logic.logicOpEnable = 1;
   logic.logicOp = 10;   /* XOR */
   GLBlendState *logicOp = Define({logic});

   BlendSpy::Install();
   // Each Apply below is measured against what the one before left in the shadow, so the order of
   // these steps is part of the expected counts.
   Apply(all);
   // The enable without an index covers every draw buffer, so one call is enough, while the
   // functions still go out target by target.
   EXPECT_EQ(BlendSpy::enableBlend, 1) << "all eight at once";
   EXPECT_EQ(BlendSpy::funcIndexed, 8);

   BlendSpy::Reset();
   Apply(zeroAndThree);
   EXPECT_EQ(BlendSpy::disablei, 6);
   EXPECT_EQ(BlendSpy::enablei, 0);
   EXPECT_EQ(BlendSpy::enableBlend, 0);
   EXPECT_EQ(BlendSpy::funcIndexed, 2) << "only targets that blend";

   BlendSpy::Reset();
   Apply(zeroAndThree);
   EXPECT_EQ(BlendSpy::disablei + BlendSpy::enablei + BlendSpy::enableBlend, 0)
      << "the shadow agrees";

   BlendSpy::Reset();
   Apply(logicOp);
   // Targets 0 and 3 were on and this state describes only target 0, so target 3 is the single one
   // whose enable changes.
   EXPECT_EQ(BlendSpy::disablei, 1) << "target 3 off; the enables are still sent";
   EXPECT_EQ(BlendSpy::funcIndexed + BlendSpy::funcPlain, 0) << "no blend function";
   EXPECT_EQ(glStateShadow.logicOpEnable, 1);
   EXPECT_EQ(glStateShadow.logicOp, (uint32_t)GL_XOR);
   EXPECT_TRUE(kesh_glIsEnabled(GL_COLOR_LOGIC_OP));

   BlendSpy::Reset();
   Apply(all);
   EXPECT_EQ(glStateShadow.logicOpEnable, 0);
   // Only target 0 was still blending, yet the way back to all eight is again one enable without
   // an index rather than seven indexed ones.
   EXPECT_EQ(BlendSpy::enableBlend, 1);
}

TEST_F(GLBlendStateTest, WithoutDrawBuffersBlendOnlyTargetZerosFunctionsAreSent)
{
   StartContext({{"kesh.GL_ARB_draw_buffers_blend", "0"}});
   // The count below means nothing unless the override really turned the extension off, so that is
   // checked first.
   ASSERT_FALSE(KESH_HAS(GL_ARB_draw_buffers_blend));
   GLBlendState *all = Define(std::vector<GLBlendTargetDesc>(8, Blend(kOne, kOne)));
   BlendSpy::Install();
   Apply(all);
   // The function without an index sets every draw buffer at once, so target 0's factors stand for
   // all eight and one call is sent.
   EXPECT_EQ(BlendSpy::funcPlain, 1);
   EXPECT_EQ(BlendSpy::funcIndexed, 0);
}

TEST_F(GLBlendStateTest, WriteMasksOfTargetsWithoutAlphaOrWithAlphaInRed)
{
   StartContext();
   struct Row {
      const char *name;
      uint32_t viewFormat;   /* 0: no view */
      uint8_t guestMask;
      // Bit 0 is red and bit 3 is alpha. A guest mask of 0x9 loses bit 3 on a target without alpha
      // and becomes 0x1; 0x8 on a target with alpha in red gains bit 0 and becomes 0x9.
      uint32_t effective;
   } rows[] = {
      {"NoAlphaDropsTheAlphaBit", SVGA3D_X8R8G8B8, 0x9, 0x1},
      {"AlphaInRedAddsTheRedBit", SVGA3D_A8_UNORM, 0x8, 0x9},
      {"AlphaInRedWithoutAlphaStays", SVGA3D_A8_UNORM, 0x2, 0x2},
      {"AnAlphaTargetKeepsTheMask", SVGA3D_R8G8B8A8_UNORM, 0x9, 0x9},
      {"NoViewKeepsTheMask", 0, 0xB, 0xB},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      GLBlendTargetDesc t = Blend(kOne, kZero, kOne, kZero, r.guestMask);
      // The second target has no view and a mask unlike any row's result, so a change meant for
      // target 0 that spilled into bits 4-7 would show.
      GLBlendTargetDesc second = Blend(kOne, kZero, kOne, kZero, 0x6);
      GLTextureView view = ViewOf(r.viewFormat);
      GLDrawBlendOut out = Apply(Define({t, second}), r.viewFormat != 0 ? &view : nullptr);
      EXPECT_EQ(out.colorWriteMasks & 0xF, r.effective);
      EXPECT_EQ(out.colorWriteMasks >> 4 & 0xF, 0x6u) << "target 1 at bits 4-7";
   }
}

}  // namespace
}  // namespace nvltest
