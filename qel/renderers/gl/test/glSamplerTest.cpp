/*
 * Sampler descriptions and the sampler cache on Mesa (llvmpipe) under the
 * test's own Xvfb, with GLManager_Init done.
 */
#include "glManagerFixture.h"

#include <string>
#include <vector>

#include "GLSampler.h"

using nvltest::GLManagerFixture;

namespace {

// Checks how sampler state becomes GL sampler descriptions, and how samplers are shared, evicted,
// borrowed and copied onto textures. The conversion test calls only plain functions, while the
// tests on this fixture call StartManager first, because they read glManager and glSamplerCache
// and query live GL names.
class GLSamplerTest : public GLManagerFixture {};

/* A name GL no longer knows as a sampler refuses a parameter query. */
bool
IsSampler(GLuint name)
{
   // Leftover errors have to be cleared first, since glGetError would otherwise report an older
   // failure and make a live name look deleted.
   GLManagerUtil_CheckError();
   GLint v = 0;
   kesh_glGetSamplerParameteriv(name, GL_TEXTURE_MIN_FILTER, &v);
   return kesh_glGetError() == GL_NO_ERROR;
}

// Baseline that tests adjust: address mode 1 comes out as GL_REPEAT, and border alpha is the only
// non-zero border channel, so a test can see where it ends up.
GLSamplerSVGA3DState
State()
{
   GLSamplerSVGA3DState s = {};
   s.addressU = s.addressV = s.addressW = 1;
   s.borderColor[3] = 1.0f;
   s.maxLOD = 13.0f;
   return s;
}

// One row holds the input fields, then the GL values expected from them; name labels a failing
// row.
struct Conversion {
   const char *name;
   uint8_t mipFilter, minFilter, magFilter, compareEnable;
   uint32_t compareFunc, maxAnisotropy;
   uint32_t minGL, magGL, compareMode;
   float anisotropy;
};

// mipFilter 0 gives a minification filter without mipmaps, 1 picks the nearest level and 2 blends
// levels: minFilter 1 with mipFilter 2 gives GL_NEAREST_MIPMAP_LINEAR. Anisotropy 0 and 1 both
// come out as 1.0, and larger values pass through even with point filters.
const Conversion kConversions[] = {
   {"PointMinLinearMips", 2, 1, 1, 0, 0, 0, GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST, GL_NONE, 1.0f},
   {"LinearNoMips", 0, 2, 2, 0, 0, 1, GL_LINEAR, GL_LINEAR, GL_NONE, 1.0f},
   {"LinearPointMips", 1, 2, 2, 0, 0, 16, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_NONE, 16.0f},
   {"PointNoMips", 0, 1, 1, 0, 0, 2, GL_NEAREST, GL_NEAREST, GL_NONE, 2.0f},
   {"CompareOffIgnoresTheFunction", 0, 1, 1, 0, 4, 0, GL_NEAREST, GL_NEAREST, GL_NONE, 1.0f},
   {"CompareOn", 0, 1, 1, 1, 4, 0, GL_NEAREST, GL_NEAREST, GL_COMPARE_REF_TO_TEXTURE, 1.0f},
};

TEST(GLSamplerConversion, FiltersCompareAndAnisotropy)
{
   for (const Conversion &c : kConversions) {
      GLSamplerSVGA3DState st = State();
      st.mipFilter = c.mipFilter;
      st.minFilter = c.minFilter;
      st.magFilter = c.magFilter;
      st.compareEnable = c.compareEnable;
      st.compareFunc = c.compareFunc;
      st.maxAnisotropy = c.maxAnisotropy;
      GLSamplerDesc d;
      GLSampler_FromSVGA3D(&st, &d);
      EXPECT_EQ(d.minFilter, c.minGL) << c.name;
      EXPECT_EQ(d.magFilter, c.magGL) << c.name;
      EXPECT_EQ(d.compareMode, c.compareMode) << c.name;
      EXPECT_EQ(d.maxAnisotropy, c.anisotropy) << c.name;
      EXPECT_EQ(d.srgbDecode, (uint32_t)GL_DECODE_EXT) << c.name;
      EXPECT_EQ(d.wrapS, (uint32_t)GL_REPEAT) << c.name;
      EXPECT_EQ(d.maxLOD, 13.0f) << c.name;
      // With comparison off the guest's function is dropped for GL_LEQUAL, so function 4 leaves no
      // trace in the description.
      EXPECT_EQ(d.compareFunc, c.compareEnable ? GLState_MapCompareFunc(c.compareFunc)
                                               : (uint32_t)GL_LEQUAL)
         << c.name;
   }
}

TEST_F(GLSamplerTest, BlitSamplersAreCachedAtStart)
{
   StartManager();
   // Other tests build on this starting count of four.
   EXPECT_EQ(glSamplerCache.count, 4u);
   for (GLSampler *b : glManager.blitSamplers) {
      ASSERT_NE(b, nullptr);
      EXPECT_GE(b->cacheSlot, 0);
      EXPECT_TRUE(IsSampler(b->glName));
   }
   GLint decode = 0;
   kesh_glGetSamplerParameteriv(glManager.blitSamplers[1]->glName, GL_TEXTURE_SRGB_DECODE_EXT,
                                &decode);
   EXPECT_EQ(decode, GL_DECODE_EXT);
}

TEST_F(GLSamplerTest, OneCachedSamplerPerDescription)
{
   StartManager();
   GLSamplerDesc d;
   GLSampler_SetDefaults(&d);
   d.lodBias = 0.5f;
   GLSampler *a = GLSampler_GetOrCreate(&d, true);
   GLSampler *b = GLSampler_GetOrCreate(&d, true);
   ASSERT_NE(a, nullptr);
   EXPECT_EQ(a, b);
   EXPECT_EQ(glSamplerCache.entries[a->cacheSlot].refCount, 2u);
   GLSampler_Release(a);
   GLSampler_Release(b);
   // The entry stays cached at zero references, which is why a can still be read here and its GL
   // name still answers.
   EXPECT_EQ(glSamplerCache.entries[a->cacheSlot].refCount, 0u);
   EXPECT_TRUE(IsSampler(a->glName));

   // Passing false bypasses the cache even though an equal description is cached, so each call
   // yields its own sampler with slot -1.
   GLSampler *guest = GLSampler_GetOrCreate(&d, false);
   GLSampler *guest2 = GLSampler_GetOrCreate(&d, false);
   ASSERT_NE(guest, nullptr);
   EXPECT_EQ(guest->cacheSlot, -1);
   EXPECT_NE(guest, guest2);
   EXPECT_EQ(glSamplerCache.count, 5u);
   // The name is copied out because releasing an uncached sampler deletes it.
   uint32_t name = guest->glName;
   GLSampler_Release(guest);
   GLSampler_Release(guest2);
   EXPECT_FALSE(IsSampler(name));
}

TEST_F(GLSamplerTest, AFullCacheEvictsOnlyUnreferencedEntries)
{
   StartManager();
   std::vector<GLSampler *> held;
   // A distinct minLOD per pass makes a new description; the loop ends on the cache count, not on
   // i, and held keeps every reference.
   for (int i = 0; glSamplerCache.count < GLSAMPLER_CACHE_SIZE; i++) {
      GLSamplerDesc d;
      GLSampler_SetDefaults(&d);
      d.minLOD = (float)i;
      held.push_back(GLSampler_GetOrCreate(&d, true));
   }
   /* Every entry referenced: the new sampler stays outside the cache. */
   GLSamplerDesc extra;
   GLSampler_SetDefaults(&extra);
   // This value must differ from every minLOD used in the loop, or the request would hit an
   // existing entry instead of needing a slot.
   extra.minLOD = 500.0f;
   GLSampler *outside = GLSampler_GetOrCreate(&extra, true);
   ASSERT_NE(outside, nullptr);
   EXPECT_EQ(outside->cacheSlot, -1);
   uint32_t outsideName = outside->glName;
   GLSampler_Release(outside);
   EXPECT_FALSE(IsSampler(outsideName));

   /* One released: it is the one evicted. */
   GLSampler *victim = held[10];
   // Slot and name are saved while the sampler is still referenced, as eviction will delete the GL
   // name.
   int16_t slot = victim->cacheSlot;
   uint32_t victimName = victim->glName;
   GLSampler_Release(victim);
   // The same request that stayed outside before now takes the freed slot, and the count remains
   // at the limit because one entry replaces another.
   GLSampler *fresh = GLSampler_GetOrCreate(&extra, true);
   ASSERT_NE(fresh, nullptr);
   EXPECT_EQ(fresh->cacheSlot, slot);
   EXPECT_FALSE(IsSampler(victimName));
   EXPECT_EQ(glSamplerCache.count, (uint32_t)GLSAMPLER_CACHE_SIZE);
   for (GLSampler *s : held) {
      // The victim's pointer is stale after the eviction, so it is skipped.
      if (s != victim) {
         EXPECT_TRUE(IsSampler(s->glName));
      }
   }
}

TEST_F(GLSamplerTest, WrappingTheCurrentBinding)
{
   StartManager();
   // GLSampler_WrapCurrent takes no unit, so the active unit is set to the one the sampler is
   // bound to.
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindSampler(0, 0);
   EXPECT_EQ(GLSampler_WrapCurrent(), nullptr);
   GLuint name = glManager.blitSamplers[2]->glName;
   kesh_glBindSampler(0, name);
   GLSampler *a = GLSampler_WrapCurrent();
   GLSampler *b = GLSampler_WrapCurrent();
   ASSERT_NE(a, nullptr);
   ASSERT_NE(b, nullptr);
   EXPECT_NE(a, b);
   EXPECT_EQ(a->glName, name);
   EXPECT_EQ(a->borrowed, 1);
   // A borrowed wrapper does not own the GL name, so releasing both leaves the blit sampler alive.
   GLSampler_Release(a);
   GLSampler_Release(b);
   EXPECT_TRUE(IsSampler(name));
   kesh_glBindSampler(0, 0);
}

// When alpha is stored in red, the border's alpha has to move to red as well. A bound sampler
// object would override the texture's own parameters, so it must be unbound for them to count.
TEST_F(GLSamplerTest, AlphaViewsTakeTheSamplerOnTheTextureWithAlphaInRed)
{
   StartManager();
   GLSamplerSVGA3DState st = State();
   st.addressU = st.addressV = st.addressW = 4;   /* border */
   /* Fractional levels of detail, which the texture must keep as they are. */
   st.minLOD = 1.5f;
   st.maxLOD = 2.5f;
   st.lodBias = -0.75f;
   GLSamplerDesc d;
   GLSampler_FromSVGA3D(&st, &d);
   GLSampler *s = GLSampler_GetOrCreate(&d, false);
   ASSERT_NE(s, nullptr);
   EXPECT_TRUE(s->clampToBorder);
   EXPECT_TRUE(GLSampler_NeedsTextureParams(SVGA3D_A8_UNORM, GL_TEXTURE_2D, s));
   // Buffer textures have no sampling parameters, and RGBA8 keeps alpha in its own channel, so
   // neither needs this path.
   EXPECT_FALSE(GLSampler_NeedsTextureParams(SVGA3D_A8_UNORM, GL_TEXTURE_BUFFER, s));
   EXPECT_FALSE(GLSampler_NeedsTextureParams(SVGA3D_R8G8B8A8_UNORM, GL_TEXTURE_2D, s));

   GLuint tex = 0;
   kesh_glGenTextures(1, &tex);
   // Unit 3 stays active because the later binding and texture queries read the active unit.
   kesh_glActiveTexture(GL_TEXTURE0 + 3);
   kesh_glBindTexture(GL_TEXTURE_2D, tex);
   kesh_glBindSampler(3, s->glName);
   GLSampler_ApplyToTexture(s, GL_TEXTURE_2D, 3);
   // Starting at -1 keeps a failed query from passing as an unbound sampler.
   GLint bound = -1;
   kesh_glGetIntegerv(GL_SAMPLER_BINDING, &bound);
   EXPECT_EQ(bound, 0);
   GLfloat border[4] = {};
   kesh_glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
   // The border (0, 0, 0, 1) from State() arrives as (1, 0, 0, 1): alpha is now in red.
   EXPECT_EQ(border[0], 1.0f);
   EXPECT_EQ(border[1], 0.0f);
   EXPECT_EQ(border[2], 0.0f);
   EXPECT_EQ(border[3], 1.0f);
   GLint wrap = 0;
   kesh_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
   EXPECT_EQ(wrap, GL_CLAMP_TO_BORDER);
   const struct {
      GLenum name;
      GLfloat value;
   } lods[] = {
      {GL_TEXTURE_MIN_LOD, 1.5f}, {GL_TEXTURE_MAX_LOD, 2.5f}, {GL_TEXTURE_LOD_BIAS, -0.75f}};
   for (const auto &l : lods) {
      GLfloat got = 0;
      kesh_glGetTexParameterfv(GL_TEXTURE_2D, l.name, &got);
      EXPECT_EQ(got, l.value) << "parameter 0x" << std::hex << l.name;
   }
   kesh_glDeleteTextures(1, &tex);
   kesh_glActiveTexture(GL_TEXTURE0);
   GLSampler_Release(s);
}

}  // namespace
