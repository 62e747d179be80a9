/*
 * Tests of the device caps rules, the caps levels and the compact caps
 * description.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>

#include "bitvector.h"
#include "logLines.h"
#include "svga3dDevCaps.h"

namespace {

// Feeds 32-bit words into device caps sets and checks how the sets compare, merge, print, fill
// with defaults, measure against caps levels and survive a trip through the compact description. A
// cap's index selects its rule, so the tables pair an index with words picked to hit that rule.
// The compare calls return true on failure, with the wanted set first and the offered set second.
// Float caps travel as raw bit patterns, which the helper here produces. Tests that read log text
// install a capture before the first call that prints.
uint32_t
Bits(float f)
{
   uint32_t b;
   // Copying the bytes keeps the pattern, so 1.0f becomes 0x3F800000; a plain conversion would
   // give the integer 1 instead.
   memcpy(&b, &f, sizeof b);
   return b;
}

// The passes field says whether have satisfies want, the opposite sense of what CapFails and
// Compare return, hence the negation in the loop.
struct CompareCase {
   const char *name;
   uint32_t cap;
   uint32_t want, have;
   bool passes;
};

TEST(SVGA3dDevCaps, CompareRules)
{
   // For cap 32, abilities wanted must be present, while restrictions present must have been
   // wanted. Want 0x3 against 0x1 lacks 0x2 and fails; want 0x1 against 0x40001 fails on the extra
   // 0x40000. Want 0 asks for nothing, so the same 0x40001 passes. The NaN case passes because no
   // ordered comparison with NaN is true, so the want never counts as larger.
   const CompareCase cases[] = {
      { "render-target group expands on both sides", 32, 0x8, 0x100, true },
      { "a missing ability fails", 32, 0x3, 0x1, false },
      { "a restriction not wanted fails", 32, 0x1, 0x1 | 0x40000, false },
      { "a restriction that is wanted passes", 32, 0x40001, 0x40001, true },
      { "a format not wanted passes whatever have restricts", 32, 0, 0x40001, true },
      { "sRGB-tolerant cap ignores missing sRGB flags", 34, 0x8001 | 0x100000, 0x1, true },
      { "the plain format-op cap does not", 32, 0x8001, 0x1, false },
      { "render-target-tolerant cap ignores missing render targets", 40, 0x9, 0x1, true },
      { "cap 63 passes for any have of 4 or more", 63, 100, 4, true },
      { "cap 63 below 4 compares as a minimum", 63, 100, 3, false },
      { "cap 63 below 4 with enough passes", 63, 2, 3, true },
      { "a larger float wanted fails", 17, Bits(2.0f), Bits(1.0f), false },
      { "a NaN want passes", 17, Bits(NAN), Bits(1.0f), true },
      { "a minimum cap wants at most have", 1, 9, 8, false },
      { "a bool wanted and missing fails", 0, 1, 0, false },
      { "a bool not wanted passes", 0, 0, 0, true },
      { "a mask cap needs every wanted bit", 100, 0x3, 0x1, false },
      { "ignored caps always pass", 76, 5, 0, true },
   };
   for (const CompareCase &c : cases) {
      // Fresh zeroed sets in each round leave one cap in play. The rest compare 0 against 0 and
      // pass, so the whole-set result must equal the single-cap result.
      SVGA3dDevCaps want = {}, have = {};
      SVGA3dDevCaps_SetCap(&want, c.cap, c.want);
      SVGA3dDevCaps_SetCap(&have, c.cap, c.have);
      EXPECT_EQ(SVGA3dDevCaps_CapFails(&want, &have, c.cap), !c.passes) << c.name;
      EXPECT_EQ(SVGA3dDevCaps_Compare(&want, &have), !c.passes) << c.name;
   }
}

TEST(SVGA3dDevCaps, ZeroWantPassesAgainstAnySet)
{
   SVGA3dDevCaps zero = {}, level = {};
   SVGA3dCapsLevel_BuildCaps(&level, 10);
   EXPECT_FALSE(SVGA3dDevCaps_Compare(&zero, &level));
   EXPECT_FALSE(SVGA3dDevCaps_Compare(&zero, &zero));
   // The direction matters: an empty want is met by level 10, but level 10 as the want isn't met
   // by an empty set.
   EXPECT_TRUE(SVGA3dDevCaps_Compare(&level, &zero));
}

TEST(SVGA3dDevCaps, CompareMaskedLooksOnlyAtMaskedCaps)
{
   SVGA3dDevCaps want = {}, have = {};
   SVGA3dDevCaps_SetCap(&want, 5, 1);
   BitVector *mask = BitVector_Alloc(SVGA3D_DEVCAP_MAX);
   // Cap 4 is 0 on both sides, so a mask holding it alone hides the missing cap 5. Adding bit 5 to
   // the same mask then turns the result into a failure.
   BitVector_Set(mask, 4);
   EXPECT_FALSE(SVGA3dDevCaps_CompareMasked(&want, &have, mask));
   BitVector_Set(mask, 5);
   EXPECT_TRUE(SVGA3dDevCaps_CompareMasked(&want, &have, mask));
   // The test owns the vector. EXPECT failures don't return early, so this line is reached even
   // when a check above fails.
   BitVector_Free(mask);
}

TEST(SVGA3dDevCaps, MergeRules)
{
   // Merging works in place on mine. For cap 32, 0x40001 with 0x3 shares ability 0x1 and keeps the
   // restriction 0x40000 that one side has, giving 0x40001. With 0x2 no ability is shared, and the
   // restriction is dropped along with the abilities, giving 0. Cap 40 reduces 0x119 to 0x1 by
   // removing 0x118.
   const struct {
      const char *name;
      uint32_t cap, mine, other, want;
   } cases[] = {
      { "retired cap 76 merges to 0", 76, 0xFFFFFFFF, 0xFFFFFFFF, 0 },
      { "retired cap 92 merges to 0", 92, 0xFFFFFFFF, 0xFFFFFFFF, 0 },
      { "retired cap 144 merges to 0", 144, 0xFFFFFFFF, 0xFFFFFFFF, 0 },
      { "a minimum keeps the smaller", 1, 8, 3, 3 },
      { "a mask keeps the shared bits", 100, 0x7, 0x5, 0x5 },
      { "a bool needs both", 0, 1, 0, 0 },
      { "format ops keep shared abilities and every restriction", 32, 0x40001, 0x3, 0x40001 },
      { "format ops with no shared ability merge to 0", 32, 0x40001, 0x2, 0 },
      { "sRGB-tolerant merge drops the sRGB flags", 34, 0x108001, 0x108001, 0x1 },
      { "render-target-tolerant merge drops the render targets", 40, 0x119, 0x119, 0x1 },
      { "a float minimum keeps the smaller", 17, Bits(4.0f), Bits(2.5f), Bits(2.5f) },
   };
   for (const auto &c : cases) {
      SVGA3dDevCaps dst = {}, src = {};
      SVGA3dDevCaps_SetCap(&dst, c.cap, c.mine);
      SVGA3dDevCaps_SetCap(&src, c.cap, c.other);
      SVGA3dDevCaps_Merge(&dst, &src);
      EXPECT_EQ(SVGA3dDevCaps_GetCap(&dst, c.cap), c.want) << c.name;
   }
}

TEST(SVGA3dDevCaps, ValuesCrossAsWords)
{
   SVGA3dDevCaps caps = {};
   SVGA3dDevCaps_SetCap(&caps, 0, 7);
   EXPECT_EQ(SVGA3dDevCaps_GetCap(&caps, 0), 1u) << "a bool cap stores 1 for any non-zero word";
   EXPECT_TRUE(caps.has3D);
   SVGA3dDevCaps_SetCap(&caps, 17, Bits(63.5f));
   EXPECT_EQ(caps.maxPointSize, 63.5f) << "a float cap stores the word's bits";
   SVGA3dDevCaps_SetCap(&caps, 261, 1);
   EXPECT_TRUE(caps.gl43);
   SVGA3dDevCaps_SetCap(&caps, 143, 0x41);
   EXPECT_EQ(caps.dxFmt_NV12, 0x41u);

   // Array position is the cap index: 1 goes to cap 0, 9 to cap 1 (maxLights) and 4 to cap 2. Caps
   // from index 3 up aren't covered by a count of 3.
   uint32_t values[3] = { 1, 9, 4 };
   SVGA3dDevCaps_SetFromArray(&caps, values, 3);
   EXPECT_EQ(caps.maxLights, 9u);
   SVGA3dDevCaps copy = {};
   SVGA3dDevCaps_Copy(&copy, &caps);
   // Comparing in both directions shows that neither set asks for more than the other, which a
   // one-way check would not.
   EXPECT_FALSE(SVGA3dDevCaps_Compare(&caps, &copy));
   EXPECT_FALSE(SVGA3dDevCaps_Compare(&copy, &caps));
}

TEST(SVGA3dDevCapsDeathTest, IndexAboveTheLastCapEndsTheProgram)
{
   SVGA3dDevCaps caps = {};
   // 261 is the last valid index, so 262 is the first one refused. EXPECT_DEATH runs the call in a
   // child process, which lets the test carry on, and the pattern accepts the source name with or
   // without its extension.
   EXPECT_DEATH(SVGA3dDevCaps_SetCap(&caps, 262, 1),
                "NOT_IMPLEMENTED lib/svga/svga3dDevCaps(\\.cpp)?:[0-9]+");
   EXPECT_DEATH(SVGA3dDevCaps_GetCap(&caps, 262),
                "NOT_IMPLEMENTED lib/svga/svga3dDevCaps(\\.cpp)?:[0-9]+");
}

TEST(SVGA3dDevCaps, CapsRecord)
{
   SVGA3dDevCaps caps;
   BitVector *present = BitVector_Alloc(SVGA3D_DEVCAP_MAX);
   // Bit 7 is set beforehand and doesn't occur in the record, so finding it clear later proves
   // that the vector was reset rather than merely added to.
   BitVector_Set(present, 7);
   // Word 0 is the length in words, counting itself; word 1 is not part of a pair, and index/value
   // pairs follow. Here they are (1, 12), (262, 5) and (95, 1). The bad middle pair doesn't stop
   // the last one from being stored, though the call returns false.
   const uint32_t record[] = { 8, 0xDEAD, 1, 12, 262, 5, 95, 1 };
   EXPECT_FALSE(SVGA3dDevCaps_FromCapsRecord(&caps, record, 8, present))
      << "index 262 is skipped and reported";
   EXPECT_EQ(caps.maxLights, 12u);
   EXPECT_TRUE(caps.dxcontext);
   EXPECT_TRUE(BitVector_Test(present, 1));
   EXPECT_TRUE(BitVector_Test(present, 95));
   EXPECT_FALSE(BitVector_Test(present, 7)) << "present is cleared first";

   const uint32_t good[] = { 6, 0, 2, 3, 3, 4 };
   EXPECT_TRUE(SVGA3dDevCaps_FromCapsRecord(&caps, good, 6, present));
   EXPECT_EQ(caps.maxClipPlanes, 4u);

   // The length claims 1000 words but the caller holds 4, so one pair, (2, 3), can be read. It is
   // still stored, and the false result reports the cut.
   const uint32_t lying[] = { 1000, 0, 2, 3 };
   EXPECT_FALSE(SVGA3dDevCaps_FromCapsRecord(&caps, lying, 4, present))
      << "a length beyond the words held is cut short";
   EXPECT_EQ(caps.maxTextures, 3u);

   // After the last record only cap 2 is marked present. maxTextures therefore stays 3, while
   // maxLights gets 8 even though the first record had once set it to 12.
   SVGA3dDevCaps_FillDefaults(&caps, present);
   EXPECT_EQ(caps.maxTextures, 3u) << "present caps keep their value";
   EXPECT_EQ(caps.maxLights, 8u) << "absent caps get their default";
   EXPECT_EQ(caps.maxPointSize, 1.0f);
   EXPECT_EQ(SVGA3dDevCaps_DefaultCap(94), 0u);
   BitVector_Free(present);
}

TEST(SVGA3dDevCaps, NamesAndFormatCaps)
{
   uint32_t value = 0;
   EXPECT_STREQ(SVGA3dDevCaps_CapName(17), "MAX_POINT_SIZE");
   EXPECT_STREQ(SVGA3dDevCaps_CapName(261), "GL43");
   EXPECT_STREQ(SVGA3dDevCaps_CapName(262), "DEVCAP_UNKNOWN");
   EXPECT_STREQ(SVGA3dDevCaps_FormatOpName(18, &value), "NOFILTER");
   EXPECT_EQ(value, 0x40000u);
   // Index 37 is reduced to its low five bits, 5, and the value returned is 1 << 5 = 0x20.
   EXPECT_STREQ(SVGA3dDevCaps_FormatOpName(32 + 5, &value), "UNKNOWN") << "only 5 bits count";
   EXPECT_EQ(value, 0x20u);
   EXPECT_STREQ(SVGA3dDevCaps_DXFmtFlagName(9, &value), "MULTISAMPLE");
   EXPECT_STREQ(SVGA3dDevCaps_DXFmtFlagName(10, &value), "UNKNOWN");
   // The checked pairs lie on two runs. Formats 1 and 44 sit at cap 99 + format (100 and 143),
   // formats 146 and 151 at cap 105 + format (251 and 256). Format 145 would land on cap 244,
   // which belongs to no format, so the lookups answer -1 one way and 0 the other.
   EXPECT_EQ(SVGA3dDevCaps_FormatOfDXFmtCap(244), 0u);
   EXPECT_EQ(SVGA3dDevCaps_FormatOfDXFmtCap(256), 151u);
   EXPECT_EQ(SVGA3dDevCaps_DXFmtCapOfFormat(145), -1);
   EXPECT_EQ(SVGA3dDevCaps_DXFmtCapOfFormat(146), 251);
   EXPECT_EQ(SVGA3dDevCaps_DXFmtCapOfFormat(1), 100);
   EXPECT_EQ(SVGA3dDevCaps_SurfaceFmtCapOfFormat(44), 75);
   EXPECT_EQ(SVGA3dDevCaps_SurfaceFmtCapOfFormat(68), -1);
   EXPECT_EQ(SVGA3dDevCaps_FormatOfSurfaceFmtCap(91), 121u);
   EXPECT_EQ(SVGA3dDevCaps_FormatOfSurfaceFmtCap(62), 0u);
}

TEST(SVGA3dDevCaps, LogLines)
{
   nvltest::LogLines *log = nvltest::LogLines::Install();
   SVGA3dDevCaps caps = {};
   SVGA3dDevCaps_Log(&caps, nullptr, 0);
   EXPECT_EQ(log->Text(), "") << "mode 0 prints nothing for an all-zero set";

   SVGA3dDevCaps_SetCap(&caps, 17, Bits(1.0f));
   // 0x40001 has bits 0 and 18 set, which the log spells out below the cap as TEXTURE and
   // NOFILTER.
   SVGA3dDevCaps_SetCap(&caps, 32, 0x40001);
   SVGA3dDevCaps_Log(&caps, nullptr, 2);
   EXPECT_TRUE(log->Has("  cap[ 17]:   1.000000 (MAX_POINT_SIZE)\n")) << log->Text();
   EXPECT_TRUE(log->Has("  cap[ 32]: 0x00040001 (SURFACEFMT_X8R8G8B8)\n"));
   EXPECT_TRUE(log->Has("            TEXTURE\n"));
   EXPECT_TRUE(log->Has("            NOFILTER\n"));
   EXPECT_TRUE(log->Has("  cap[  1]: 0x00000000 (MAX_LIGHTS)\n")) << "mode 2 prints every cap";

   // Without this the cap 17 line printed above would still be in the text and the last check of
   // this test would fail.
   log->Clear();
   SVGA3dDevCaps want = {};
   SVGA3dDevCaps_SetCap(&want, 32, 0x3);
   SVGA3dDevCaps_SetCap(&want, 2, 8);
   // The diff is the exclusive or of the two words: 0x3 against 0x40001 gives 0x40002, the missing
   // 0x2 plus the unwanted 0x40000. Cap 2 is a plain minimum and its line has no diff part.
   SVGA3dDevCaps_LogDiff(&want, &caps);
   EXPECT_TRUE(log->Has("  cap[  2]: want 0x00000008, have 0x00000000 (MAX_TEXTURES)\n"))
      << log->Text();
   EXPECT_TRUE(log->Has(
      "  cap[ 32]: want 0x00000003, have 0x00040001, diff 0x00040002 (SURFACEFMT_X8R8G8B8)\n"));
   EXPECT_TRUE(log->Has("            VOLUMETEXTURE\n"));
   EXPECT_FALSE(log->Has("cap[ 17]")) << "caps that pass are not logged";
}

/*
 * Caps levels.
 */

TEST(SVGA3dCapsLevel, EveryLevelClampsToItself)
{
   SVGA3dDevCaps caps;
   EXPECT_EQ(SVGA3dCapsLevel_BuildCaps(&caps, 0), 1u);
   SVGA3dDevCaps zero = {};
   // caps was never initialised, so equal raw bytes mean that building level 0 cleared the whole
   // struct and didn't just skip its fields.
   EXPECT_EQ(memcmp(&caps, &zero, sizeof caps), 0) << "level 0 is empty";
   EXPECT_EQ(SVGA3dCapsLevel_BuildCaps(&caps, 10), 262u);

   for (uint32_t n = 1; n <= 10; n++) {
      SVGA3dCapsLevel_BuildCaps(&caps, n);
      // The second argument picks the question: false asks which level the set provides, true
      // which level it requires. For an exact level both answers must agree.
      EXPECT_EQ(SVGA3dCapsLevel_Clamp(&caps, false), n) << "provides, level " << n;
      EXPECT_EQ(SVGA3dCapsLevel_Clamp(&caps, true), n) << "requires, level " << n;
      // Levels nest: a set built for level n has to satisfy each lower one, otherwise a single
      // level number could not describe what a set offers.
      for (uint32_t lower = 0; lower < n; lower++) {
         SVGA3dDevCaps low;
         SVGA3dCapsLevel_BuildCaps(&low, lower);
         EXPECT_FALSE(SVGA3dDevCaps_Compare(&low, &caps)) << n << " provides " << lower;
      }
   }
}

TEST(SVGA3dCapsLevel, MoreThanLevel10IsDevel)
{
   SVGA3dDevCaps caps;
   SVGA3dCapsLevel_BuildCaps(&caps, 10);
   // The old word is read back and one bit is added, so the set keeps what level 10 has and
   // exceeds it by just 0x400. That is enough to move the result to 11.
   SVGA3dDevCaps_SetCap(&caps, 100, SVGA3dDevCaps_GetCap(&caps, 100) | 0x400);
   EXPECT_EQ(SVGA3dCapsLevel_Clamp(&caps, false), 11u);
   EXPECT_EQ(SVGA3dCapsLevel_Base(&caps, false), 11u);
   EXPECT_EQ(SVGA3dCapsLevel_Clamp(&caps, true), 11u) << "even level 10 falls short";
   EXPECT_STREQ(SVGA3dCapsLevel_Name(11), "Devel");
}

TEST(SVGA3dCapsLevel, ViewsAreMeasuredApart)
{
   SVGA3dDevCaps caps;
   SVGA3dCapsLevel_BuildCaps(&caps, 5);
   EXPECT_EQ(SVGA3dCapsLevel_Base(&caps, false), 5u);
   EXPECT_EQ(SVGA3dCapsLevel_BC67(&caps, false), 0u) << "BC6/BC7 caps come with level 9";
   // Raising the BC6/BC7 part to level 9 leaves the base at 5, which shows that the two
   // measurements read separate caps.
   SVGA3dCapsLevel_ApplyBC67(&caps, 9);
   EXPECT_EQ(SVGA3dCapsLevel_BC67(&caps, false), 9u);
   EXPECT_EQ(SVGA3dCapsLevel_Base(&caps, false), 5u);
   SVGA3dDevCaps_SetCap(&caps, 0, 0);
   EXPECT_EQ(SVGA3dCapsLevel_Clamp(&caps, false), 0u) << "no 3D, no clamp level";

   SVGA3dCapsLevel_BuildCaps(&caps, 8);
   // MergeLevel lowers the level 8 set in place to what level 3 shares with it. Cap 0 is set again
   // before measuring because Clamp reports 0 without it.
   SVGA3dDevCaps_MergeLevel(&caps, 3);
   SVGA3dDevCaps_SetCap(&caps, 0, 1);
   EXPECT_EQ(SVGA3dCapsLevel_Clamp(&caps, false), 3u);
}

TEST(SVGA3dCapsLevel, Names)
{
   const struct {
      uint32_t level;
      const char *want;
   } cases[] = {
      { 0, "0" }, { 10, "10" }, { 11, "Devel" }, { 12, "Unknown" }, { 4294967295u, "Invalid" },
   };
   for (const auto &c : cases) {
      EXPECT_STREQ(SVGA3dCapsLevel_Name(c.level), c.want) << c.level;
   }
}

TEST(SVGA3dCapsLevel, ClampLogLines)
{
   nvltest::LogLines *log = nvltest::LogLines::Install();
   SVGA3dDevCaps caps;
   SVGA3dCapsLevel_BuildCaps(&caps, 5);
   SVGA3dClamp("Test", true, &caps);
   // Text before the first SVGA3dClamp is cut off, so the comparison covers the three lines from
   // there to the end, with their order and column padding.
   EXPECT_EQ(log->Text().substr(log->Text().find("SVGA3dClamp")),
             "SVGA3dClamp:     Test Provides     BC67Level:     0 (    0,     0)\n"
             "SVGA3dClamp:     Test Provides BaseCapsLevel:     5 (    5,     5)\n"
             "SVGA3dClamp:     Test Provides    ClampLevel:     5 (    5,     5)\n");
}

/*
 * The compact description.
 */

TEST(SVGA3dCapsDesc, RoundTripOfEveryLevel)
{
   for (uint32_t n = 1; n <= 10; n++) {
      SVGA3dDevCaps caps, back;
      SVGA3dCapsDesc desc;
      SVGA3dCapsLevel_BuildCaps(&caps, n);
      SVGA3dDevCaps_ToCapsDesc(&desc, &caps, false);
      /* Levels 8 and 10 add only caps that the description carries itself. */
      EXPECT_EQ(desc.baseLevel, n == 8 || n == 10 ? n - 1 : n);
      // For n = 8 the base level in the description is 7. The rebuilt set reaches 8 again because
      // the fields carried beside the base level are applied on top of it.
      SVGA3dDevCaps_FromCapsDesc(&back, &desc);
      EXPECT_EQ(SVGA3dCapsLevel_Clamp(&back, false), n) << "level " << n;
      EXPECT_EQ(SVGA3dCapsLevel_Clamp(&back, true), n) << "level " << n;
   }
}

TEST(SVGA3dCapsDesc, Fields)
{
   SVGA3dCapsDesc desc;
   SVGA3dDevCaps caps;
   // Filling the rest with ones makes the point that has3D = 0 overrides whatever the other fields
   // say.
   memset(&desc, 0xFF, sizeof desc);
   desc.has3D = 0;
   SVGA3dDevCaps_FromCapsDesc(&caps, &desc);
   SVGA3dDevCaps zero = {};
   EXPECT_EQ(memcmp(&caps, &zero, sizeof caps), 0) << "no 3D: an empty set";

   memset(&desc, 0, sizeof desc);
   desc.has3D = 1;
   desc.baseLevel = 11;
   desc.maxPointSize = 63;
   // sm41 stays 0 from the memset, so the three features requested here must be refused when the
   // set is built.
   desc.sm5 = 1;
   desc.multisample8x = 1;
   desc.gl43 = 1;
   desc.maxTextureSize = 4096;
   SVGA3dDevCaps_FromCapsDesc(&caps, &desc);
   EXPECT_EQ(caps.maxPointSize, 63.0f);
   EXPECT_EQ(caps.maxTextureRepeat, 4096u);
   EXPECT_FALSE(caps.sm5) << "sm5 needs sm41";
   EXPECT_FALSE(caps.multisample8x);
   EXPECT_FALSE(caps.gl43);
   EXPECT_EQ(caps.dead3, 0u);
   EXPECT_EQ(caps.surfaceFmt_A2R10G10B10 & 0x108000u, 0u) << "sRGB flags cleared";
   SVGA3dDevCaps level10;
   SVGA3dCapsLevel_BuildCaps(&level10, 10);
   EXPECT_EQ(caps.dxFmt_R8G8B8A8_UNORM, level10.dxFmt_R8G8B8A8_UNORM)
      << "base level 11 applies every row";

   // Caps 19 and 22 are two of the caps summed up by maxTextureSize, another still holding 4096.
   // Requirements round up and take the maximum (63.5 to 64, 4096); offers round down and take the
   // minimum (63, 100). A description thus never asks for too little or promises too much.
   SVGA3dDevCaps_SetCap(&caps, 17, Bits(63.5f));
   SVGA3dDevCaps_SetCap(&caps, 19, 100);
   SVGA3dDevCaps_SetCap(&caps, 22, 300);
   SVGA3dDevCaps_ToCapsDesc(&desc, &caps, true);
   EXPECT_EQ(desc.maxPointSize, 64u);
   EXPECT_EQ(desc.maxTextureSize, 4096u) << "requires: the largest";
   SVGA3dDevCaps_ToCapsDesc(&desc, &caps, false);
   EXPECT_EQ(desc.maxPointSize, 63u);
   EXPECT_EQ(desc.maxTextureSize, 100u) << "provides: the smallest";

   SVGA3dDevCaps_SetCap(&caps, 17, Bits(NAN));
   SVGA3dDevCaps_ToCapsDesc(&desc, &caps, true);
   EXPECT_EQ(desc.maxPointSize, 0u) << "a NaN point size describes as 0";
   // 1e20 doesn't fit in 32 bits, and converting such a float to an integer is undefined in C++,
   // so the expected answer is the largest word.
   SVGA3dDevCaps_SetCap(&caps, 17, Bits(1e20f));
   SVGA3dDevCaps_ToCapsDesc(&desc, &caps, true);
   EXPECT_EQ(desc.maxPointSize, 0xFFFFFFFFu);
}

TEST(SVGA3dCapsDesc, ClampToLevel)
{
   SVGA3dDevCaps caps;
   SVGA3dCapsDesc desc;
   SVGA3dCapsLevel_BuildCaps(&caps, 8);
   SVGA3dDevCaps_ToCapsDesc(&desc, &caps, false);
   // sm41 is a separate field, so lowering the base level alone would leave a level 3 description
   // that still offers it.
   SVGA3dCapsDesc_ClampToLevel(&desc, 3);
   EXPECT_EQ(desc.baseLevel, 3u);
   EXPECT_EQ(desc.maxPointSize, 63u);
   EXPECT_EQ(desc.sm41, 0);
}

} // namespace
