/*
 * The DX context state dump: one JSON line with every slot of every
 * array; unbound ids print null only where a binding can be absent, the
 * format and topology carry their names, and a varied state reads back
 * through python3's json module with every value it holds.
 */
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dynbuf.h"
#include "jsonLeaves.h"
#include "stateDump.h"

namespace {

using nvltest::JsonExpectList;

const char *const kStageNames[6] = {"VS", "PS", "GS", "DS", "HS", "CS"};
const int kStageIndex[6] = {0, 1, 2, 4, 3, 5};   /* record order VS PS GS HS DS CS */

std::unique_ptr<DXPipelineState>
ZeroState()
{
   std::unique_ptr<DXPipelineState> s(new DXPipelineState());
   memset(s.get(), 0, sizeof *s);
   return s;
}

/* Every id field 0xFFFFFFFF, every other field 0. */
std::unique_ptr<DXPipelineState>
UnboundState()
{
   auto s = ZeroState();
   for (DXPipelineStage &st : s->stages) {
      st.shaderId = -1;
      for (auto &cb : st.constantBuffers) {
         cb.sid = -1;
      }
      memset(st.shaderResources, 0xFF, sizeof st.shaderResources);
      memset(st.samplers, 0xFF, sizeof st.samplers);
   }
   s->elementLayoutId = -1;
   for (auto &vb : s->vertexBuffers) {
      vb.sid = -1;
   }
   s->indexBuffer.sid = -1;
   s->blendStateId = -1;
   s->depthStencilStateId = 0xFFFFFFFFu;
   s->rasterizerStateId = 0xFFFFFFFFu;
   s->depthStencilViewId = -1;
   memset(s->renderTargetViewIds, 0xFF, sizeof s->renderTargetViewIds);
   memset(s->soTargets, 0xFF, sizeof s->soTargets);
   s->streamOutputId = -1;
   s->predicateId = -1;
   return s;
}

/* Distinct finite values everywhere, with a few slots unbound. */
std::unique_ptr<DXPipelineState>
VariedState()
{
   auto s = ZeroState();
   for (int i = 0; i < 6; i++) {
      DXPipelineStage &st = s->stages[i];
      st.shaderId = 100 + i;
      for (int c = 0; c < 16; c++) {
         st.constantBuffers[c] = {c == 5 ? -1 : 200 + c, 16u * c, 256u + c};
      }
      for (int r = 0; r < 128; r++) {
         st.shaderResources[r] = r % 7 == 0 ? -1 : 1000 * i + r;
      }
      for (int r = 0; r < 16; r++) {
         st.samplers[r] = 50 * i + r;
      }
      st.codeSize = 4096 + i;
   }
   s->elementLayoutId = 12;
   for (int v = 0; v < 32; v++) {
      s->vertexBuffers[v].sid = v > 2 ? -1 : 300 + v;
      s->vertexBuffers[v].stride = 4u * v;
      s->vertexBuffers[v].offset = 1000u + v;
   }
   s->indexBuffer.sid = 77;
   s->indexBuffer.indexSize = 2;
   s->indexBuffer.offset = 64;
   s->indexFormat = 89;   /* R16_UINT */
   s->topology = 0x104;
   s->blendStateId = 5;
   const float blend[4] = {0.1f, 0.5f, -1.0f, 1e-7f};
   memcpy(s->blendFactor, blend, sizeof blend);
   s->sampleMask = 0xFFFFFFFFu;
   s->depthStencilStateId = 6;
   s->stencilRef = 0x80;
   s->rasterizerStateId = 7;
   s->depthStencilViewId = 8;
   for (int r = 0; r < 8; r++) {
      s->renderTargetViewIds[r] = r < 2 ? 400 + r : -1;
   }
   for (int t = 0; t < 4; t++) {
      s->soTargets[t] = t == 0 ? 500 : -1;
   }
   s->streamOutputId = 9;
   for (int v = 0; v < 16; v++) {
      s->viewports[v] = {v * 0.5f, -v * 0.25f, 1920.0f - v, 1080.0f + v, 0.0f, 1.0f - v / 32.0f};
      s->scissors[v] = {-v, v, 100 * v, 50 * v};
   }
   s->numViewports = 3;
   s->numScissorRects = 255;
   s->predicateId = 600;
   s->predicateValue = 1;
   return s;
}

std::string
Json(const DXPipelineState &s)
{
   return nvltest::Take(StateDXDump_ToJSON(&s));
}

void
ExpectId(JsonExpectList *e, const std::string &path, int32_t id)
{
   if (id == -1) {
      e->Null(path);
   } else {
      e->Uint(path, (uint32_t)id);
   }
}

JsonExpectList
ExpectedLeaves(const DXPipelineState &s, const char *formatText, const char *topologyText)
{
   JsonExpectList e;
   for (int n = 0; n < 6; n++) {
      const DXPipelineStage &st = s.stages[kStageIndex[n]];
      std::string p = std::string("shader.") + kStageNames[n] + ".";
      e.Uint(p + "shaderId", (uint32_t)st.shaderId);
      for (int c = 0; c < 16; c++) {
         std::string q = p + "constantBuffers." + std::to_string(c) + ".";
         ExpectId(&e, q + "sid", st.constantBuffers[c].sid);
         e.Uint(q + "offsetInBytes", st.constantBuffers[c].offset);
         e.Uint(q + "sizeInBytes", st.constantBuffers[c].size);
      }
      for (int r = 0; r < 128; r++) {
         ExpectId(&e, p + "shaderResources." + std::to_string(r), st.shaderResources[r]);
      }
      for (int r = 0; r < 16; r++) {
         e.Uint(p + "samplers." + std::to_string(r), (uint32_t)st.samplers[r]);
      }
      e.Uint(p + "codeSize", st.codeSize);
   }
   e.Uint("inputAssembly.layout", (uint32_t)s.elementLayoutId);
   for (int v = 0; v < 32; v++) {
      std::string q = "inputAssembly.vertexBuffers." + std::to_string(v) + ".";
      ExpectId(&e, q + "buffer", s.vertexBuffers[v].sid);
      e.Uint(q + "stride", s.vertexBuffers[v].stride);
      e.Uint(q + "offset", s.vertexBuffers[v].offset);
   }
   ExpectId(&e, "inputAssembly.indexBuffer.buffer", s.indexBuffer.sid);
   e.Uint("inputAssembly.indexBuffer.stride", s.indexBuffer.indexSize);
   e.Uint("inputAssembly.indexBuffer.offset", s.indexBuffer.offset);
   e.Uint("inputAssembly.indexBufferFormat.value", s.indexFormat);
   e.String("inputAssembly.indexBufferFormat.text", formatText);
   e.Uint("inputAssembly.topology.value", s.topology);
   e.String("inputAssembly.topology.text", topologyText);
   e.Uint("renderState.blend", (uint32_t)s.blendStateId);
   e.Floats("renderState.blendFactor", s.blendFactor, 4);
   e.Uint("renderState.sampleMask", s.sampleMask);
   e.Uint("renderState.depthStencil", s.depthStencilStateId);
   e.Uint("renderState.stencilRef", s.stencilRef);
   e.Uint("renderState.rasterizer", s.rasterizerStateId);
   e.Uint("renderState.depthStencilView", (uint32_t)s.depthStencilViewId);
   for (int r = 0; r < 8; r++) {
      ExpectId(&e, "renderState.renderTargetViews." + std::to_string(r),
               s.renderTargetViewIds[r]);
   }
   for (int t = 0; t < 4; t++) {
      e.Uint("streamOut.targets." + std::to_string(t), (uint32_t)s.soTargets[t]);
   }
   ExpectId(&e, "streamOut.soid", s.streamOutputId);
   for (int v = 0; v < 16; v++) {
      std::string q = "viewports." + std::to_string(v) + ".";
      const Shim3DViewport &vp = s.viewports[v];
      e.Float(q + "x", vp.x);
      e.Float(q + "y", vp.y);
      e.Float(q + "width", vp.width);
      e.Float(q + "height", vp.height);
      e.Float(q + "minDepth", vp.minDepth);
      e.Float(q + "maxDepth", vp.maxDepth);
   }
   e.Uint("numViewports", s.numViewports);
   e.Uint("numScissorRects", s.numScissorRects);
   for (int r = 0; r < 16; r++) {
      std::string q = "scissorRects." + std::to_string(r) + ".";
      e.Int(q + "left", s.scissors[r].left);
      e.Int(q + "top", s.scissors[r].top);
      e.Int(q + "right", s.scissors[r].right);
      e.Int(q + "bottom", s.scissors[r].bottom);
   }
   ExpectId(&e, "predication.queryId", s.predicateId);
   e.Uint("predication.predicateValue", s.predicateValue);
   return e;
}

size_t
Count(const std::string &text, const std::string &piece)
{
   size_t n = 0;
   for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
      n++;
   }
   return n;
}

TEST(StateDXDump, OneLineWithTheStagesFirstAndDSBeforeHS)
{
   auto s = ZeroState();
   std::string text = Json(*s);

   EXPECT_EQ(text.find('\n'), std::string::npos);
   EXPECT_EQ(text.compare(0, 21, "{ \"shader\": { \"VS\": {"), 0) << text.substr(0, 40);
   EXPECT_EQ(text.substr(text.size() - 4), " } }");
   EXPECT_NE(text.find("\"codeSize\": 0 }}, \"inputAssembly\": { \"layout\": 0, "),
             std::string::npos);
   size_t at = 0;
   for (const char *stage : kStageNames) {
      size_t next = text.find(std::string("\"") + stage + "\": { \"shaderId\"");
      ASSERT_NE(next, std::string::npos) << stage;
      EXPECT_GT(next, at) << stage;
      at = next;
   }
   EXPECT_EQ(Count(text, "\"sid\": "), 6u * 16u);
   EXPECT_EQ(Count(text, "\"buffer\": "), 33u);
   EXPECT_EQ(Count(text, "\"minDepth\": "), 16u);
   EXPECT_EQ(Count(text, "\"left\": "), 16u);
}

TEST(StateDXDump, NamesOfFormatAndTopology)
{
   const struct {
      const char *name;
      uint32_t format;
      uint32_t topology;
      const char *formatText;
      const char *topologyText;
   } cases[] = {
      {"all zero", 0, 0, "SVGA3D_FORMAT_INVALID", "SVGA3D_PRIMITIVE_INVALID"},
      {"high topology bits kept in the value only", 0, 0x101, "SVGA3D_FORMAT_INVALID",
       "SVGA3D_PRIMITIVE_TRIANGLELIST"},
      {"format past the table", 200, 1, "SVGA3D_FORMAT_UNKNOWN",
       "SVGA3D_PRIMITIVE_TRIANGLELIST"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      auto s = ZeroState();
      s->indexFormat = c.format;
      s->topology = c.topology;
      std::string text = Json(*s);
      EXPECT_NE(text.find("\"indexBufferFormat\": { \"value\": " + std::to_string(c.format) +
                          ", \"text\": \"" + c.formatText + "\" }, \"topology\": { \"value\": " +
                          std::to_string(c.topology) + ", \"text\": \"" + c.topologyText +
                          "\" } }"),
                std::string::npos)
         << text.substr(text.find("indexBufferFormat"), 160);
   }
}

TEST(StateDXDump, AllZeroPrintsEveryIdAndFloatAsZero)
{
   if (!nvltest::HaveProgram("python3")) {
      GTEST_SKIP() << "python3 is not installed";
   }
   auto s = ZeroState();
   std::vector<nvltest::JsonLeaf> leaves;
   ASSERT_TRUE(nvltest::JsonLeaves(Json(*s), &leaves));
   nvltest::ExpectJsonLeaves(
      leaves, ExpectedLeaves(*s, "SVGA3D_FORMAT_INVALID", "SVGA3D_PRIMITIVE_INVALID").items);
   for (const auto &l : leaves) {
      if (l.value[0] != '"') {
         EXPECT_TRUE(l.value == "0" || l.value == "0.0") << l.path << " " << l.value;
      }
   }
}

TEST(StateDXDump, UnboundIdsAreNullOnlyWhereABindingCanBeAbsent)
{
   auto s = UnboundState();
   std::string text = Json(*s);
   const struct {
      const char *piece;
      size_t count;
   } rows[] = {
      {"\"shaderId\": 4294967295", 6},
      {"\"sid\": null", 6 * 16},
      {"\"buffer\": null", 33},
      {"\"samplers\": [4294967295, 4294967295", 6},
      {"\"layout\": 4294967295", 1},
      {"\"blend\": 4294967295", 1},
      {"\"depthStencil\": 4294967295", 1},
      {"\"rasterizer\": 4294967295", 1},
      {"\"depthStencilView\": 4294967295", 1},
      {"\"renderTargetViews\": [null, null, null, null, null, null, null, null]", 1},
      {"\"targets\": [4294967295, 4294967295, 4294967295, 4294967295], \"soid\": null", 1},
      {"\"queryId\": null", 1},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(Count(text, r.piece), r.count) << r.piece;
   }
   std::string srvs = "\"shaderResources\": [null";
   for (int i = 1; i < 128; i++) {
      srvs += ", null";
   }
   EXPECT_EQ(Count(text, srvs + "]"), 6u);
}

TEST(StateDXDump, APieceThatDoesNotFitTheScratchIsLeftOut)
{
   const struct {
      size_t length;
      bool appended;
   } cases[] = {{0, true}, {2047, true}, {2048, false}, {5000, false}};
   for (const auto &c : cases) {
      DynBuf b;
      DynBuf_Init(&b);
      StateDXDump_Printf(&b, "<");
      StateDXDump_Printf(&b, "%s", std::string(c.length, 'x').c_str());
      StateDXDump_Printf(&b, ">");
      std::string expected = "<" + (c.appended ? std::string(c.length, 'x') : "") + ">";
      EXPECT_EQ(std::string((const char *)DynBuf_Get(&b), DynBuf_GetSize(&b)), expected)
         << c.length;
      DynBuf_Destroy(&b);
   }
}

TEST(StateDXDump, VariedStateReadsBackWithEveryValue)
{
   if (!nvltest::HaveProgram("python3")) {
      GTEST_SKIP() << "python3 is not installed";
   }
   auto s = VariedState();
   std::vector<nvltest::JsonLeaf> leaves;
   ASSERT_TRUE(nvltest::JsonLeaves(Json(*s), &leaves));
   /* The text names the low byte of the topology word. */
   nvltest::ExpectJsonLeaves(
      leaves, ExpectedLeaves(*s, "SVGA3D_R16_UINT", "SVGA3D_PRIMITIVE_LINESTRIP").items);
}

} // namespace
