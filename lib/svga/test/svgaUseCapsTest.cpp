/*
 * Tests of the usable device caps and the format view rule.
 */
#include <gtest/gtest.h>

#include "svga3dSurface.h"
#include "svgaUseCaps.h"

namespace {

// Checks how a device's raw caps and its feature flags turn into a usable-caps record, and how
// that record answers format-set and view questions. A test builds caps for level 10, may
// overwrite single caps with SVGA3dDevCaps_SetCap, then runs SVGAUseCaps_Init, so a cap has to be
// changed before Init to have an effect. The FullDevice fixture does this with the flags below
// switched on; the plain tests build their own caps to take parts away. The table-driven tests
// compare one row at a time and print the row's name on a mismatch.
constexpr uint32_t FLAGS_ALL = 0x4000 | 0x8000000 | 0x10000000;
// NV12ViewsNeedVideoViews clears 0x10000 from this word to lose the NV12 views while the other
// bits stay on.
constexpr uint32_t FLAGS2_ALL = 0x4 | 0x400 | 0x10000;
// Bits for the viewFlags argument of SVGAUseCaps_CanView. UA is bit 33, so these values need 64
// bits; in a uint32_t it would be cut to 0.
constexpr uint64_t RT = 0x1000000, SR = 0x800000, DS = 0x2000000, UA = 1ull << 33;

bool
SetEmpty(const SVGAUseCaps &u, uint32_t set)
{
   // A set is spread over three words, so all three must be zero before the set counts as empty.
   return u.formatSets[set][0] == 0 && u.formatSets[set][1] == 0 && u.formatSets[set][2] == 0;
}

/* A device of the highest caps level with every feature enabled. */
struct FullDevice : ::testing::Test {
   // Kept beside u so that a test can compare u with the raw cap words or run Init again with
   // other flags.
   SVGA3dDevCaps caps;
   SVGAUseCaps u;
   void SetUp() override
   {
      // Init reads the caps, so they have to be filled first.
      SVGA3dCapsLevel_BuildCaps(&caps, 10);
      SVGAUseCaps_Init(&u, &caps, FLAGS_ALL, FLAGS2_ALL, 0);
   }
};

// Tries the inputs apart from each other: the second flags word alone enables nothing even with
// all bits set, and then the last argument alone, 0x2, is enough to make YUY2 and YV12 supported.
TEST(SVGAUseCaps, NoFlagsMakeNothingUsable)
{
   SVGA3dDevCaps caps;
   SVGA3dCapsLevel_BuildCaps(&caps, 10);
   SVGAUseCaps u;
   SVGAUseCaps_Init(&u, &caps, 0, 0xFFFFFFFF, 0);
   // The fields are added up so that one check covers them: a single field that is on makes the
   // sum nonzero.
   EXPECT_EQ(u.has3D + u.formatGroupA + u.formatGroupB + u.dxContext + u.sm41 + u.sm5 +
                u.videoViews + u.gl43,
             0);
   for (uint32_t s = 0; s < SVGAUSECAPS_NUM_SETS; s++) {
      EXPECT_TRUE(SetEmpty(u, s)) << "set " << s;
   }

   SVGAUseCaps_Init(&u, &caps, 0, 0, 0x2);
   EXPECT_TRUE(SVGAUseCaps_InSet(&u, SVGAUSECAPS_SET_SUPPORTED, SVGA3D_YUY2));
   EXPECT_TRUE(SVGAUseCaps_InSet(&u, SVGAUSECAPS_SET_SUPPORTED, SVGA3D_YV12));
   EXPECT_FALSE(SVGAUseCaps_InSet(&u, SVGAUSECAPS_SET_SUPPORTED, SVGA3D_A8R8G8B8));
   // Starts at 1 because set 0 is SVGAUSECAPS_SET_SUPPORTED, which was just found to hold YUY2 and
   // YV12.
   for (uint32_t s = 1; s < SVGAUSECAPS_NUM_SETS; s++) {
      EXPECT_TRUE(SetEmpty(u, s)) << "set " << s;
   }
}

TEST(SVGAUseCaps, WithoutDXContextOnlyLegacySetsAreFilled)
{
   SVGA3dDevCaps caps;
   SVGA3dCapsLevel_BuildCaps(&caps, 10);
   // Only this cap is taken away and the flags still ask for everything, so dxContext and sm5 must
   // go false because of the device, not because of the flags.
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_DXCONTEXT, 0);
   SVGAUseCaps u;
   SVGAUseCaps_Init(&u, &caps, FLAGS_ALL, FLAGS2_ALL, 0);
   EXPECT_TRUE(u.has3D);
   EXPECT_FALSE(u.dxContext);
   EXPECT_FALSE(u.sm5);
   for (uint32_t f = 0; f <= 155; f++) {
      EXPECT_EQ(SVGAUseCaps_GetDXFormatCaps(&u, f), 0u) << f;
   }
   // Here the depth-view set must match the depth set format by format. With a DX context it can
   // also hold typeless formats, such as R32_TYPELESS in FeaturesAndSets.
   for (uint32_t f = 1; f < SVGA3D_FORMAT_MAX; f++) {
      EXPECT_EQ(SVGAUseCaps_InSet(&u, SVGAUSECAPS_SET_DEPTH_VIEW, f),
                SVGAUseCaps_InSet(&u, SVGAUSECAPS_SET_DEPTH, f))
         << f;
   }
   EXPECT_TRUE(SVGAUseCaps_InSet(&u, SVGAUSECAPS_SET_DEPTH, SVGA3D_Z_D24S8));
   EXPECT_TRUE(SVGAUseCaps_InSet(&u, SVGAUSECAPS_SET_TEXTURE, SVGA3D_A8R8G8B8));
   EXPECT_TRUE(SVGAUseCaps_InSet(&u, SVGAUSECAPS_SET_RENDERTARGET, SVGA3D_A8R8G8B8));
}

TEST_F(FullDevice, FeaturesAndSets)
{
   EXPECT_TRUE(u.dxContext);
   EXPECT_TRUE(u.sm5);
   EXPECT_TRUE(u.gl43);
   EXPECT_TRUE(u.videoViews);
   EXPECT_TRUE(SVGAUseCaps_InSet(&u, SVGAUSECAPS_SET_SUPPORTED, SVGA3D_BC7_UNORM));
   EXPECT_TRUE(SVGAUseCaps_InSet(&u, SVGAUSECAPS_SET_RENDERTARGET, SVGA3D_R8G8B8A8_UNORM));
   EXPECT_TRUE(SVGAUseCaps_InSet(&u, SVGAUSECAPS_SET_RENDERTARGET_VIEW, SVGA3D_R8G8B8A8_TYPELESS))
      << "a typeless format that views as a render target";
   EXPECT_TRUE(SVGAUseCaps_InSet(&u, SVGAUSECAPS_SET_DEPTH_VIEW, SVGA3D_R32_TYPELESS));
   EXPECT_FALSE(SVGAUseCaps_InSet(&u, SVGAUSECAPS_SET_CUBE, SVGA3D_NV12));
   EXPECT_FALSE(SVGAUseCaps_InSet(&u, SVGAUSECAPS_SET_DX_RENDERTARGET, SVGA3D_R8G8B8A8_UINT))
      << "neither normalised nor float";
   EXPECT_EQ(SVGAUseCaps_GetDXFormatCaps(&u, 145), 0x2F7u);
   EXPECT_EQ(SVGAUseCaps_GetDXFormatCaps(&u, 152), 0u);
   EXPECT_EQ(SVGAUseCaps_GetDXFormatCaps(&u, 153), 0x2E1u);
   // Format 68 is not a listed format, as checked below, and its answer is the device's own cap
   // word. Format 145 is listed and must give exactly 0x2F7.
   EXPECT_EQ(SVGAUseCaps_GetDXFormatCaps(&u, 68), caps.dxFmt_R8G8B8A8_UNORM);
   EXPECT_TRUE(SVGAUseCaps_IsUAVFormat(&u, SVGA3D_R32_UINT));
   EXPECT_FALSE(SVGAUseCaps_IsUAVFormat(&u, SVGA3D_A8R8G8B8));
   EXPECT_TRUE(SVGAUseCaps_IsListedFormat(145));
   EXPECT_FALSE(SVGAUseCaps_IsListedFormat(68));

   /* The record doubles as the format sets of the copy rule. */
   EXPECT_TRUE(SVGA3dSurface_FormatSetsAllowCopy(SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM,
                                                 SVGAUseCaps_FormatWords(&u)));
   // The same format words that allow a colour to colour copy must refuse colour to depth.
   EXPECT_FALSE(SVGA3dSurface_FormatSetsAllowCopy(SVGA3D_R8G8B8A8_UNORM, SVGA3D_D32_FLOAT,
                                                  SVGAUseCaps_FormatWords(&u)));
}

// One question to SVGAUseCaps_CanView: may a surface of format src that carries viewFlags be
// viewed as format dst, for this kind of view.
struct ViewCase {
   const char *name;
   uint32_t src, dst;
   uint64_t viewFlags;
   // In the table 0 goes with render-target views, 1 with depth views, 2 with sampling and 11 with
   // unordered access. A number that is not a known kind, such as 5, ends the program.
   uint32_t kind;
   bool ok;
};

TEST_F(FullDevice, ViewRules)
{
   // Many rows come in pairs that differ in one input, which shows what decides the answer. 68 as
   // 68 fails with SR and passes with RT, so the flag decides. 68 as 70 fails while 67 as 70
   // passes, so a typeless source decides. 37 as 75 passes only once bit 36 is added to the flags.
   // When a row changes, its partner should still give the opposite answer.
   const ViewCase cases[] = {
      { "a legacy destination is never a view, even of itself", 2, 2, RT, 0, false },
      { "a legacy source is judged by its DX twin", 2, 141, RT, 0, true },
      { "B8G8R8A8 typeless does not view as R8G8B8A8", 2, 68, RT, 0, false },
      { "a render-target view needs its flag", 68, 68, SR, 0, false },
      { "the same format views as itself", 68, 68, RT, 0, true },
      { "an sRGB twin views as its linear format", 69, 68, SR, 2, true },
      { "typed formats of different kinds do not view", 68, 70, SR, 2, false },
      { "a typeless source views as its family", 67, 70, SR, 2, true },
      { "a depth view of a typeless depth family", 75, 76, DS, 1, true },
      { "a depth view needs a depth format", 75, 131, DS, 1, false },
      { "a typeless depth surface reads through its colour format", 75, 131, SR | DS, 2, true },
      { "a typed depth surface only views as itself", 76, 131, SR, 2, false },
      { "depth data never reads as a plain colour format", 75, 68, SR | DS, 2, false },
      { "depth with render-target flags is refused", 76, 131, DS | RT, 2, false },
      { "NV12 luma as R8_UNORM", 44, 93, SR, 2, true },
      { "NV12 as R16_UNORM fails", 44, 88, SR, 2, false },
      { "YUY2 as RGBA8 for sampling", 43, 68, SR, 2, true },
      { "YUY2 is never a render target view", 43, 68, RT, 0, false },
      { "typeless RGBA8 as R32_UINT for unordered access", 67, 77, UA, 11, true },
      { "a buffer views as a vertex-buffer format", 37, 131, SR, 2, true },
      { "a raw buffer view needs its flag", 37, 75, SR, 2, false },
      { "a raw buffer view with its flag", 37, 75, SR | (1ull << 36), 2, true },
      { "AYUV never views", 152, 152, SR, 2, false },
      { "a video destination fails", 68, 152, SR, 2, false },
      { "an unsupported source fails", 0, 68, SR, 2, false },
   };
   for (const ViewCase &c : cases) {
      EXPECT_EQ(SVGAUseCaps_CanView(&u, c.src, c.dst, c.viewFlags, c.kind), c.ok) << c.name;
   }
}

TEST_F(FullDevice, NV12ViewsNeedVideoViews)
{
   SVGAUseCaps noVideo;
   // The last argument 0x2 keeps NV12 supported although 0x10000 is gone. The assertion below
   // confirms it, so the refused view comes from the view rule and not from an unsupported source.
   SVGAUseCaps_Init(&noVideo, &caps, FLAGS_ALL, FLAGS2_ALL & ~0x10000u, 0x2);
   ASSERT_TRUE(SVGAUseCaps_InSet(&noVideo, SVGAUSECAPS_SET_SUPPORTED, SVGA3D_NV12));
   EXPECT_FALSE(SVGAUseCaps_CanView(&noVideo, 44, 93, SR, 2));
   EXPECT_TRUE(SVGAUseCaps_CanView(&u, 44, 93, SR, 2));
   EXPECT_FALSE(SVGAUseCaps_InSet(&noVideo, SVGAUSECAPS_SET_RENDERTARGET_VIEW, SVGA3D_NV12));
}

/* The sets one format is in, as a mask of (1 << set), leaving out the two view sets. */
uint32_t
SetsOfFormat(const SVGAUseCaps &u, uint32_t f)
{
   uint32_t m = 0;
   for (uint32_t s = 0; s < SVGAUSECAPS_NUM_SETS; s++) {
      // The view sets are left out because a format can enter them through the formats it views
      // as, as R8G8B8A8_TYPELESS does, and not just through its own cap word.
      if (s != SVGAUSECAPS_SET_RENDERTARGET_VIEW && s != SVGAUSECAPS_SET_DEPTH_VIEW &&
          SVGAUseCaps_InSet(&u, s, f)) {
         // A format in sets 0 and 3 gives 1 | 8 = 9. In() builds the same bits for the expected
         // masks.
         m |= 1u << s;
      }
   }
   return m;
}

// One raw cap word for the tested format, and the exact mask that SetsOfFormat must return for it.
// A set too many fails just like a missing one.
struct CapBitCase {
   const char *name;
   uint32_t cap;
   uint32_t sets;
};

constexpr uint32_t
In(uint32_t set)
{
   return 1u << set;
}

/* A legacy format in no built-in list, on a device without a DX context. */
TEST(SVGAUseCaps, EachFormatOpPutsALegacyFormatInItsSets)
{
   // Each row that gives a set also expects SVGAUSECAPS_SET_SUPPORTED, since one real op is enough
   // to make a legacy format supported. SVGA3DFORMAT_OP_NEGATIVE alone gives nothing.
   const CapBitCase cases[] = {
      { "no ops", 0, 0 },
      { "restrictions alone are not support", SVGA3DFORMAT_OP_NEGATIVE, 0 },
      { "a texture", SVGA3DFORMAT_OP_TEXTURE,
        In(SVGAUSECAPS_SET_SUPPORTED) | In(SVGAUSECAPS_SET_TEXTURE) },
      { "a cube texture is also an array", SVGA3DFORMAT_OP_CUBETEXTURE,
        In(SVGAUSECAPS_SET_SUPPORTED) | In(SVGAUSECAPS_SET_CUBE) | In(SVGAUSECAPS_SET_ARRAY) },
      { "a volume texture", SVGA3DFORMAT_OP_VOLUMETEXTURE,
        In(SVGAUSECAPS_SET_SUPPORTED) | In(SVGAUSECAPS_SET_VOLUME) },
      { "any render-target op", SVGA3DFORMAT_OP_SAME_FORMAT_RENDERTARGET,
        In(SVGAUSECAPS_SET_SUPPORTED) | In(SVGAUSECAPS_SET_RENDERTARGET) },
      { "offscreen plain", SVGA3DFORMAT_OP_OFFSCREENPLAIN,
        In(SVGAUSECAPS_SET_SUPPORTED) | In(SVGAUSECAPS_SET_OFFSCREEN_PLAIN) },
      { "an op with no set of its own", SVGA3DFORMAT_OP_SRGBREAD, In(SVGAUSECAPS_SET_SUPPORTED) },
   };
   const uint32_t f = SVGA3D_A4R4G4B4;
   int32_t cap = SVGA3dDevCaps_SurfaceFmtCapOfFormat(f);
   // A negative index means that the format has no such cap. Without this check the cast below
   // would turn it into a huge cap number.
   ASSERT_GE(cap, 0);
   for (const CapBitCase &c : cases) {
      // Built again for each row, so that no cap word from an earlier row is left over.
      SVGA3dDevCaps caps;
      SVGA3dCapsLevel_BuildCaps(&caps, 10);
      // Without a DX context the DX format caps read as 0, so the sets found come from the legacy
      // cap word under test.
      SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_DXCONTEXT, 0);
      SVGA3dDevCaps_SetCap(&caps, (uint32_t)cap, c.cap);
      SVGAUseCaps u;
      SVGAUseCaps_Init(&u, &caps, FLAGS_ALL, FLAGS2_ALL, 0);
      EXPECT_EQ(SetsOfFormat(u, f), c.sets) << c.name;
   }
}

/* A DX-only float format in no built-in list, on a device with every feature. */
TEST(SVGAUseCaps, EachDXFormatCapPutsADXFormatInItsSets)
{
   // Unlike the legacy ops, these bits do not imply support: SVGA3D_DXFMT_MIPS alone puts the
   // format in the texture set but not in the supported set.
   const CapBitCase cases[] = {
      { "no caps", 0, 0 },
      { "supported", SVGA3D_DXFMT_SUPPORTED, In(SVGAUSECAPS_SET_SUPPORTED) },
      { "mips make a texture", SVGA3D_DXFMT_MIPS, In(SVGAUSECAPS_SET_TEXTURE) },
      { "arrays also make cubes", SVGA3D_DXFMT_ARRAY,
        In(SVGAUSECAPS_SET_CUBE) | In(SVGAUSECAPS_SET_ARRAY) },
      { "volume", SVGA3D_DXFMT_VOLUME, In(SVGAUSECAPS_SET_VOLUME) },
      { "a render target of every kind", SVGA3D_DXFMT_RENDERTARGET,
        In(SVGAUSECAPS_SET_MIPGEN_RENDERTARGET) | In(SVGAUSECAPS_SET_DX_RENDERTARGET) |
           In(SVGAUSECAPS_SET_RENDERTARGET) },
      { "a depth render target", SVGA3D_DXFMT_DEPTH_RENDERTARGET, In(SVGAUSECAPS_SET_DEPTH) },
      { "a vertex buffer", SVGA3D_DXFMT_DX_VERTEX_BUFFER, In(SVGAUSECAPS_SET_VERTEX_BUFFER) },
      { "multisample", SVGA3D_DXFMT_MULTISAMPLE, In(SVGAUSECAPS_SET_MULTISAMPLE) },
      { "a cap with no set of its own", SVGA3D_DXFMT_BLENDABLE, 0 },
   };
   const uint32_t f = SVGA3D_R32_FLOAT;
   int32_t cap = SVGA3dDevCaps_DXFmtCapOfFormat(f);
   ASSERT_GE(cap, 0);
   // R32_FLOAT has no legacy cap, so the DX cap word is the only device cap that can put it in a
   // set.
   ASSERT_LT(SVGA3dDevCaps_SurfaceFmtCapOfFormat(f), 0);
   for (const CapBitCase &c : cases) {
      SVGA3dDevCaps caps;
      SVGA3dCapsLevel_BuildCaps(&caps, 10);
      SVGA3dDevCaps_SetCap(&caps, (uint32_t)cap, c.cap);
      SVGAUseCaps u;
      SVGAUseCaps_Init(&u, &caps, FLAGS_ALL, FLAGS2_ALL, 0);
      EXPECT_EQ(SetsOfFormat(u, f), c.sets) << c.name;
   }
}

TEST_F(FullDevice, UnknownViewKindEndsTheProgram)
{
   // The pattern accepts the source name with or without .cpp and any line number, so edits to
   // that source do not break the test.
   EXPECT_DEATH(SVGAUseCaps_CanView(&u, 68, 68, SR, 5),
                "NOT_REACHED lib/svga/svgaUseCaps(\\.cpp)?:[0-9]+");
}

} // namespace
