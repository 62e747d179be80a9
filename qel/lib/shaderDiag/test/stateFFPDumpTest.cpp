/*
 * The fixed-function state dump: the snapshot owns what it copied, the
 * text has its layout line for line, reads back as JSON with every value
 * of the snapshot when no shader is bound, and carries a bound shader's
 * listing unchanged; the name tables agree with the state numbering.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dynbuf.h"
#include "jsonLeaves.h"
#include "sm3Fixtures.h"
#include "stateDump.h"

namespace {

using nvltest::JsonExpectList;

const uint32_t kNone = 0xFFFFFFFFu;

/* A state with a distinct, finite value in every field and no shader bound. */
std::unique_ptr<FFPLegacyState>
VariedState()
{
   std::unique_ptr<FFPLegacyState> s(new FFPLegacyState());
   memset(s.get(), 0, sizeof *s);
   const uint32_t viewport[4] = {10, 20, 640, 480};
   const int32_t scissor[4] = {-3, 4, 300, 200};
   memcpy(s->viewport, viewport, sizeof viewport);
   memcpy(s->scissorRect, scissor, sizeof scissor);
   s->zRange[0] = 0.1f;
   s->zRange[1] = 1.0f;
   for (uint32_t i = 0; i <= SVGA3D_RS_MAX; i++) {
      s->renderStates[i] = 1000 + i;
   }
   for (uint32_t st = 0; st < 32; st++) {
      for (uint32_t ts = 0; ts < SVGA3D_TS_MAX; ts++) {
         s->textureStages[st][ts] = st * 100 + ts;
      }
   }
   s->face = 2;
   for (int i = 0; i < 4; i++) {
      s->material.diffuse[i] = 0.25f * i;
      s->material.ambient[i] = -0.5f * i;
      s->material.specular[i] = 1e-7f * (i + 1);
      s->material.emissive[i] = 3.0f + i;
   }
   s->material.shininess = 12.5f;
   for (int p = 0; p < 6; p++) {
      for (int i = 0; i < 4; i++) {
         s->clipPlanes[p][i] = p * 1.5f - i;
      }
   }
   for (int m = 0; m < 16; m++) {
      for (int i = 0; i < 16; i++) {
         s->transforms[m][i] = m + i / 16.0f;
      }
   }
   for (int l = 0; l < 8; l++) {
      FFPLight *light = &s->lights[l];
      light->enabled = l & 1;
      light->type = 1 + l % 4;
      light->inWorldSpace = l > 3;
      for (int i = 0; i < 4; i++) {
         light->diffuse[i] = l + 0.1f * i;
         light->specular[i] = l - 0.2f * i;
         light->ambient[i] = 0.3f * i;
         light->position[i] = -100.0f * l + i;
         light->direction[i] = 0.7f - i;
      }
      light->range = 1000.0f + l;
      light->falloff = 0.5f;
      light->attenuation0 = 1.0f;
      light->attenuation1 = 0.01f * l;
      light->attenuation2 = 3.3e-5f;
      light->theta = 0.785398f;
      light->phi = 1.570796f;
   }
   for (int set = 0; set < 3; set++) {
      StateRefShaderConsts *c = &s->shaderConsts[set];
      for (int r = 0; r < 256; r++) {
         for (int i = 0; i < 4; i++) {
            c->floats[r][i] = (r * 4 + i) * 0.001f - 0.5f + set;
         }
      }
      for (int r = 0; r < 16; r++) {
         for (int i = 0; i < 4; i++) {
            c->ints[r][i] = r * 4 + i - 30 + set * 100;
         }
         c->bools[r] = (r + set) & 1;
      }
   }
   s->vertexShader.id = kNone;
   s->pixelShader.id = kNone;
   return s;
}

struct Snapshot {
   FFPStateSnapshot snap;
   Snapshot() { memset(&snap, 0, sizeof snap); }
   ~Snapshot() { StateFFPDump_FreeSnapshot(&snap); }
};

std::string
Json(const FFPStateSnapshot &snap)
{
   return nvltest::Take(StateFFPDump_ToJSON(&snap));
}

std::vector<std::string>
Lines(const std::string &text)
{
   std::vector<std::string> lines;
   size_t at = 0;
   while (at < text.size()) {
      size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
   }
   return lines;
}

/* The quoted keys, in order, of the lines that start with a prefix after the indent. */
std::vector<std::string>
KeysStarting(const std::string &text, const std::string &indent, const std::string &prefix)
{
   std::vector<std::string> keys;
   for (const std::string &line : Lines(text)) {
      std::string start = indent + "\"" + prefix;
      if (line.compare(0, start.size(), start) == 0) {
         size_t close = line.find('"', indent.size() + 1);
         keys.push_back(line.substr(indent.size() + 1, close - indent.size() - 1));
      }
   }
   return keys;
}

TEST(StateFFPDumpText, LayoutOfAStateWithoutShaders)
{
   auto legacy = VariedState();
   Snapshot s;
   ASSERT_TRUE(StateFFPDump_Snapshot(legacy.get(), &s.snap));
   std::string text = Json(s.snap);

   EXPECT_EQ(text.compare(0, 18, "{\n    \"zero\" : 0,\n"), 0) << text.substr(0, 40);
   ASSERT_GE(text.size(), 2u);
   EXPECT_EQ(text.substr(text.size() - 2), "}\n");

   std::vector<std::string> rs = KeysStarting(text, "        ", "SVGA3D_RS_");
   ASSERT_EQ(rs.size(), 98u);
   EXPECT_EQ(rs.front(), "SVGA3D_RS_ZENABLE");
   EXPECT_EQ(rs.back(), "SVGA3D_RS_LINEWIDTH");
   for (size_t i = 0; i < rs.size(); i++) {
      EXPECT_EQ(rs[i], svga3dRenderStateNames[i + 1].name);
   }
   EXPECT_NE(text.find("        \"SVGA3D_RS_ZENABLE\" : 1001,\n"), std::string::npos);
   EXPECT_NE(text.find("        \"SVGA3D_RS_LINEWIDTH\" : 1098\n    },\n"), std::string::npos);

   std::vector<std::string> ts = KeysStarting(text, "            ", "SVGA3D_TS_");
   ASSERT_EQ(ts.size(), 8u * 32u);
   for (size_t i = 0; i < ts.size(); i++) {
      EXPECT_EQ(ts[i], svga3dTextureStateNames[1 + i % 32].name);
   }
   /* Stage 7's last state closes the last stage object and the array. */
   EXPECT_NE(text.find("            \"SVGA3D_TS_COLOR_KEY\" : 732\n        }\n    ],\n"),
             std::string::npos);

   std::vector<std::string> tr = KeysStarting(text, "        ", "SVGA3D_TRANSFORM_");
   ASSERT_EQ(tr.size(), 14u);
   EXPECT_EQ(tr.front(), "SVGA3D_TRANSFORM_WORLD");
   EXPECT_EQ(tr.back(), "SVGA3D_TRANSFORM_WORLD3");
   for (const char *absent : {"SVGA3D_RS_INVALID", "SVGA3D_RS_MAX", "SVGA3D_TS_INVALID",
                              "SVGA3D_TS_MAX", "SVGA3D_TRANSFORM_INVALID",
                              "SVGA3D_TRANSFORM_MAX"}) {
      EXPECT_EQ(text.find(std::string("\"") + absent + "\""), std::string::npos) << absent;
   }

   /* Four rows of a matrix, one level below its key. */
   EXPECT_NE(text.find("        \"SVGA3D_TRANSFORM_VIEW\" : [\n"
                       "            [2, 2.0625, 2.125, 2.1875],\n"),
             std::string::npos);
   EXPECT_NE(text.find("    \"zRange\" : [0.100000001, 1],\n"), std::string::npos);
   EXPECT_NE(text.find("    \"scissorRect\" : [-3, 4, 300, 200],\n"), std::string::npos);
   EXPECT_NE(text.find("            \"bValues\" : [0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, "
                       "0, 1]\n        },\n"),
             std::string::npos);

   EXPECT_NE(text.find("    \"pixelShaderNumTokens\" : 0,\n"
                       "    \"pixelShaderTokens\" :\n\"\",\n"
                       "    \"vertexShaderNumTokens\" : 0,\n"
                       "    \"vertexShaderTokens\" :\n\"\"\n}\n"),
             std::string::npos);
}

TEST(StateFFPDumpText, FloatsPrintWithNineSignificantDigits)
{
   const struct {
      float value;
      const char *text;
   } cases[] = {
      {0.1f, "0.100000001"},
      {1.0f, "1"},
      {1e-7f, "1.00000001e-07"},
      {-2.5f, "-2.5"},
      {16777216.0f, "16777216"},
   };
   for (const auto &c : cases) {
      DynBuf b;
      DynBuf_Init(&b);
      StateFFPDump_PrintFloat(&b, c.value);
      EXPECT_EQ(std::string((const char *)DynBuf_Get(&b), DynBuf_GetSize(&b)), c.text);
      DynBuf_Destroy(&b);
   }
}

/* Every leaf of the text in order, with the snapshot's value. */
JsonExpectList
ExpectedLeaves(const FFPStateSnapshot &s)
{
   JsonExpectList e;
   e.Uint("zero", 0);
   for (int i = 0; i < 4; i++) {
      e.Int("viewport." + std::to_string(i), s.viewport[i]);
   }
   for (int i = 0; i < 4; i++) {
      e.Int("scissorRect." + std::to_string(i), s.scissorRect[i]);
   }
   e.Floats("zRange", s.zRange, 2);
   for (int rs = 1; rs < 99; rs++) {
      e.Uint(std::string("renderStates.") + svga3dRenderStateNames[rs].name, s.renderStates[rs]);
   }
   e.Uint("numTextureStages", 8);
   for (int st = 0; st < 8; st++) {
      for (int ts = 1; ts < 33; ts++) {
         e.Uint("textureStages." + std::to_string(st) + "." + svga3dTextureStateNames[ts].name,
                s.textureStages[st][ts]);
      }
   }
   e.Uint("face", s.face);
   e.Floats("material.diffuse", s.material.diffuse, 4);
   e.Floats("material.ambient", s.material.ambient, 4);
   e.Floats("material.specular", s.material.specular, 4);
   e.Floats("material.emissive", s.material.emissive, 4);
   e.Float("material.shininess", s.material.shininess);
   for (int p = 0; p < 6; p++) {
      e.Floats("clipPlanes." + std::to_string(p), s.clipPlanes[p], 4);
   }
   for (int m = 1; m < 15; m++) {
      for (int r = 0; r < 4; r++) {
         e.Floats(std::string("matrices.") + svga3dTransformNames[m].name + "." +
                     std::to_string(r),
                  &s.matrices[m][4 * r], 4);
      }
   }
   e.Uint("numLights", 8);
   for (int l = 0; l < 8; l++) {
      const FFPLight &light = s.lights[l];
      std::string p = "lights." + std::to_string(l) + ".";
      e.Uint(p + "enabled", light.enabled);
      e.Uint(p + "type", light.type);
      e.Uint(p + "inWorldSpace", light.inWorldSpace);
      e.Floats(p + "diffuse", light.diffuse, 4);
      e.Floats(p + "specular", light.specular, 4);
      e.Floats(p + "ambient", light.ambient, 4);
      e.Floats(p + "position", light.position, 4);
      e.Floats(p + "direction", light.direction, 4);
      e.Float(p + "range", light.range);
      e.Float(p + "falloff", light.falloff);
      e.Float(p + "attenuation0", light.attenuation0);
      e.Float(p + "attenuation1", light.attenuation1);
      e.Float(p + "attenuation2", light.attenuation2);
      e.Float(p + "theta", light.theta);
      e.Float(p + "phi", light.phi);
   }
   const char *sets[2] = {"vertexShader", "fragmentShader"};
   for (int set = 0; set < 2; set++) {
      const StateRefShaderConsts &c = s.shaderConsts[set];
      std::string p = std::string("shaderConsts.") + sets[set] + ".";
      for (int r = 0; r < 256; r++) {
         e.Floats(p + "fValues." + std::to_string(r), c.floats[r], 4);
      }
      for (int r = 0; r < 16; r++) {
         for (int i = 0; i < 4; i++) {
            e.Int(p + "iValues." + std::to_string(r) + "." + std::to_string(i), c.ints[r][i]);
         }
      }
      for (int r = 0; r < 16; r++) {
         e.Uint(p + "bValues." + std::to_string(r), c.bools[r]);
      }
   }
   e.Uint("pixelShaderNumTokens", 0);
   e.String("pixelShaderTokens", "");
   e.Uint("vertexShaderNumTokens", 0);
   e.String("vertexShaderTokens", "");
   return e;
}

TEST(StateFFPDumpText, ReadsBackAsJsonWithEveryValueOfTheSnapshot)
{
   if (!nvltest::HaveProgram("python3")) {
      GTEST_SKIP() << "python3 is not installed";
   }
   auto legacy = VariedState();
   Snapshot s;
   ASSERT_TRUE(StateFFPDump_Snapshot(legacy.get(), &s.snap));
   std::vector<nvltest::JsonLeaf> leaves;
   ASSERT_TRUE(nvltest::JsonLeaves(Json(s.snap), &leaves));
   nvltest::ExpectJsonLeaves(leaves, ExpectedLeaves(s.snap).items);

   /* The snapshot holds the legacy values, not something of its own. */
   EXPECT_EQ(s.snap.renderStates[SVGA3D_RS_LINEWIDTH], 1098u);
   EXPECT_EQ(s.snap.textureStages[7][SVGA3D_TS_COLOR_KEY], 732u);
   EXPECT_EQ(s.snap.matrices[14][15], 14.0f + 15 / 16.0f);
   EXPECT_EQ(s.snap.shaderConsts[2].ints[15][3], 233);
}

const nvltest::Sm3Fixture &
Fixture(const char *name)
{
   for (const auto &f : nvltest::Sm3Fixtures()) {
      if (strcmp(f.name, name) == 0) {
         return f;
      }
   }
   ADD_FAILURE() << "no fixture " << name;
   return nvltest::Sm3Fixtures().front();
}

TEST(StateFFPDumpShaders, BoundShadersPrintTheirListingAndOutliveTheLegacyState)
{
   const nvltest::Sm3Fixture &vs = Fixture("vs_1_1_transform");
   const nvltest::Sm3Fixture &ps = Fixture("ps_2_0_texture");
   auto legacy = VariedState();
   /* Exact-size blocks that are freed below: a snapshot still reading them fails under ASan. */
   std::unique_ptr<uint32_t[]> vsWords(new uint32_t[vs.words.size()]);
   std::unique_ptr<uint32_t[]> psWords(new uint32_t[ps.words.size()]);
   memcpy(vsWords.get(), vs.words.data(), vs.words.size() * 4);
   memcpy(psWords.get(), ps.words.data(), ps.words.size() * 4);
   legacy->vertexShader = {7, (uint32_t)vs.words.size() * 4, vsWords.get()};
   legacy->pixelShader = {9, (uint32_t)ps.words.size() * 4, psWords.get()};

   Snapshot s;
   ASSERT_TRUE(StateFFPDump_Snapshot(legacy.get(), &s.snap));
   std::string before = Json(s.snap);
   std::string tail = "    \"pixelShaderNumTokens\" : " + std::to_string(ps.words.size()) +
                      ",\n    \"pixelShaderTokens\" :\n\"" + ps.text +
                      "\",\n    \"vertexShaderNumTokens\" : " +
                      std::to_string(vs.words.size()) + ",\n    \"vertexShaderTokens\" :\n\"" +
                      vs.text + "\"\n}\n";
   ASSERT_GE(before.size(), tail.size());
   EXPECT_EQ(before.substr(before.size() - tail.size()), tail);
   EXPECT_EQ(s.snap.vertexShader.id, 7u);
   EXPECT_EQ(s.snap.pixelShader.id, 9u);

   memset(vsWords.get(), 0, vs.words.size() * 4);
   vsWords.reset();
   psWords.reset();
   legacy->vertexShader = {kNone, 0, nullptr};
   legacy->pixelShader = {kNone, 0, nullptr};
   legacy->renderStates[SVGA3D_RS_ZENABLE] = 0;
   EXPECT_EQ(Json(s.snap), before);

   StateFFPDump_FreeSnapshot(&s.snap);
   EXPECT_EQ(s.snap.vertexShader.tokens, nullptr);
   EXPECT_EQ(s.snap.pixelShader.tokens, nullptr);
   EXPECT_EQ(s.snap.numLights, 0u);
}

TEST(StateFFPDumpShaders, TokenCopyTakesWholeWordsOnly)
{
   const struct {
      const char *name;
      uint32_t byteLength;
      uint32_t count;
   } cases[] = {
      {"empty record", 0, 0},          {"one word", 4, 1},
      {"a word and three bytes", 7, 1}, {"two words and one byte", 9, 2},
      {"four words", 16, 4},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      /* Exactly the bytes the record claims, so a copy of a partial word reads past them. */
      std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.byteLength + 1]);
      for (uint32_t i = 0; i < c.byteLength; i++) {
         bytes[i] = (uint8_t)(0x10 + i);
      }
      FFPLegacyShader record = {3, c.byteLength, (const uint32_t *)bytes.get()};
      uint32_t count = 99;
      uint32_t *copy = nullptr;
      ASSERT_TRUE(StateFFPDump_CopyShaderTokens(&record, &count, &copy));
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(memcmp(copy, bytes.get(), (size_t)count * 4), 0);
      free(copy);
   }
}

TEST(StateFFPDumpShaders, ARecordWithoutTokensUndoesTheSnapshot)
{
   const nvltest::Sm3Fixture &vs = Fixture("vs_1_1_transform");
   auto legacy = VariedState();
   legacy->vertexShader = {7, (uint32_t)vs.words.size() * 4, vs.words.data()};
   legacy->pixelShader = {9, 64, nullptr};

   Snapshot s;
   EXPECT_FALSE(StateFFPDump_Snapshot(legacy.get(), &s.snap));
   /* The vertex copy was freed (the leak check sees it) and nothing is left. */
   static const FFPStateSnapshot zero = {};
   EXPECT_EQ(memcmp(&s.snap, &zero, sizeof zero), 0);
}

TEST(StateFFPDumpNames, EveryRowRoundTripsBetweenNameAndValue)
{
   const struct {
      const char *table;
      const StateFFPDumpName *rows;
      uint32_t count;
      const char *(*name)(uint32_t, int *);
      uint32_t (*byName)(const char *, int *);
   } tables[] = {
      {"render states", svga3dRenderStateNames, 100, StateFFPDump_RenderStateName,
       StateFFPDump_RenderStateByName},
      {"texture-stage states", svga3dTextureStateNames, 34, StateFFPDump_TextureStateName,
       StateFFPDump_TextureStateByName},
      {"transforms", svga3dTransformNames, 16, StateFFPDump_TransformName,
       StateFFPDump_TransformByName},
   };
   for (const auto &t : tables) {
      SCOPED_TRACE(t.table);
      for (uint32_t n = 0; n < t.count; n++) {
         int found = -1;
         EXPECT_EQ(t.rows[n].value, n);
         EXPECT_STREQ(t.name(n, &found), t.rows[n].name);
         EXPECT_EQ(found, 1);
         found = -1;
         EXPECT_EQ(t.byName(t.rows[n].name, &found), n);
         EXPECT_EQ(found, 1);
      }
      int found = -1;
      EXPECT_EQ(t.name(t.count, &found), nullptr);
      EXPECT_EQ(found, 0);
      EXPECT_EQ(t.name(t.count, nullptr), nullptr);
   }
}

TEST(StateFFPDumpNames, NamesMatchTheStateNumbering)
{
   const struct {
      uint32_t (*byName)(const char *, int *);
      const char *name;
      uint32_t value;
   } rows[] = {
      {StateFFPDump_RenderStateByName, "SVGA3D_RS_TEXTUREFACTOR", SVGA3D_RS_TEXTUREFACTOR},
      {StateFFPDump_RenderStateByName, "SVGA3D_RS_CLIPPING", SVGA3D_RS_CLIPPING},
      {StateFFPDump_RenderStateByName, "SVGA3D_RS_WRAP0", SVGA3D_RS_WRAP0},
      {StateFFPDump_RenderStateByName, "SVGA3D_RS_WRAP15", SVGA3D_RS_WRAP15},
      {StateFFPDump_RenderStateByName, "SVGA3D_RS_LINEWIDTH", SVGA3D_RS_LINEWIDTH},
      {StateFFPDump_RenderStateByName, "SVGA3D_RS_MAX", SVGA3D_RS_MAX},
      {StateFFPDump_TextureStateByName, "SVGA3D_TS_TEXTURE_ANISOTROPIC_LEVEL",
       SVGA3D_TS_TEXTURE_ANISOTROPIC_LEVEL},
      {StateFFPDump_TextureStateByName, "SVGA3D_TS_COLOR_KEY", SVGA3D_TS_COLOR_KEY},
      {StateFFPDump_TransformByName, "SVGA3D_TRANSFORM_TEXTURE0", SVGA3D_TRANSFORM_TEXTURE0},
      {StateFFPDump_TransformByName, "SVGA3D_TRANSFORM_TEXTURE7", 11},
      {StateFFPDump_TransformByName, "SVGA3D_TRANSFORM_WORLD1", SVGA3D_TRANSFORM_WORLD1},
   };
   for (const auto &r : rows) {
      int found = 0;
      EXPECT_EQ(r.byName(r.name, &found), r.value) << r.name;
      EXPECT_EQ(found, 1) << r.name;
   }
   int found = 1;
   EXPECT_STREQ(StateFFPDump_RenderStateName(99, &found), "SVGA3D_RS_MAX");
   EXPECT_EQ(found, 1);
   EXPECT_EQ(StateFFPDump_RenderStateName(100, &found), nullptr);
   EXPECT_EQ(found, 0);
   found = 1;
   EXPECT_EQ(StateFFPDump_TransformByName("SVGA3D_TRANSFORM_TEXTURE8", &found), 0u);
   EXPECT_EQ(found, 0);
   EXPECT_EQ(StateFFPDump_TransformByName("SVGA3D_TRANSFORM_WORLD4", nullptr), 0u);
}

} // namespace
