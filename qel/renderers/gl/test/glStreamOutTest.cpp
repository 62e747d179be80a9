/*
 * Stream output: the packed and sorted declarations, and captures on
 * llvmpipe under Xvfb into buffer surfaces, with their lazily resolved
 * write offsets and the draws of what they captured.
 */
#include "glContextFixture.h"

#include <vector>

namespace nvltest {
namespace {

// Checks stream output in two layers. The define tests need no GL context: they pass elements to
// GLStreamOut_Define and compare the packed tables of the returned record. The fixture tests run a
// capture through BeginDraw, a GL draw and Pause, then look at what the buffer surface, the
// context and GL hold. A finished capture leaves the surface with a pending offset, a query and a
// reference to the context; asking for the offset resolves these, and setting another offset drops
// them. DrawSpy swaps GL entry points to see which kind of draw the draw-auto path chose.
GLStreamOutElement
El(uint32_t slot, uint32_t reg, uint8_t mask, uint32_t stream = 0)
{
   GLStreamOutElement e = {};
   e.outputSlot = slot;
   e.registerIndex = reg;
   e.componentMask = mask;
   e.stream = stream;
   return e;
}

struct PackCase {
   const char *name;
   std::vector<GLStreamOutElement> elements;
   // Indexed by output slot, not by packed buffer. A zero asks for the packed size at four bytes
   // per component: masks 0xF and 0x3 in slot 3 give (4 + 2) * 4 = 24.
   uint32_t strides[4];
   // The value 4, one past the last stream, stands for no rasterized stream.
   uint32_t rasterizedStream;
   /* Expected: entries by buffer as {reg, mask, buffer, stream}. */
   std::vector<GLStreamOutEntry> byBuffer;
   uint32_t bufferCount;
   // Used slots are compacted in ascending order, so slots 1 and 3 become buffers 0 and 1 and this
   // holds {1, 3}.
   uint8_t slotOfBuffer[4];
   uint32_t bufferStride[4];
   // Maps a compact stream index back to the declared stream. The stream in an expected entry is
   // that compact index, not the declared number.
   uint8_t streamOfIndex[4];   /* indices past the used streams stay 0 */
   // Counts the entries of the rasterized stream after merging; it is 0 when that stream has no
   // elements or none is rasterized.
   uint32_t rasterizedEntryCount;
};

class GLStreamOutDefineTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(GLStreamOutDefineTest, PacksAndSorts)
{
   const PackCase &c = GetParam();
   GLStreamOut *so = GLStreamOut_Define((uint32_t)c.elements.size(), 4, c.rasterizedStream,
                                        c.strides, c.elements.data());
   ASSERT_NE(so, nullptr);
   // Fatal on a mismatch, because the loop below indexes the record's entries by the expected
   // count.
   ASSERT_EQ(so->entryCount, c.byBuffer.size());
   for (size_t i = 0; i < c.byBuffer.size(); i++) {
      EXPECT_EQ(so->entriesByBuffer[i].reg, c.byBuffer[i].reg) << i;
      EXPECT_EQ(so->entriesByBuffer[i].mask, c.byBuffer[i].mask) << i;
      EXPECT_EQ(so->entriesByBuffer[i].buffer, c.byBuffer[i].buffer) << i;
      EXPECT_EQ(so->entriesByBuffer[i].stream, c.byBuffer[i].stream) << i;
   }
   EXPECT_EQ(so->bufferCount, c.bufferCount);
   // Compares the used buffers; rows past bufferCount are left unchecked.
   for (uint32_t k = 0; k < c.bufferCount; k++) {
      EXPECT_EQ(so->slotOfBuffer[k], c.slotOfBuffer[k]) << k;
      EXPECT_EQ(so->bufferStride[k], c.bufferStride[k]) << k;
   }
   // Compares all four places, so the unused ones must really be zero.
   for (uint32_t i = 0; i < 4; i++) {
      EXPECT_EQ(so->streamOfIndex[i], c.streamOfIndex[i]) << i;
   }
   /* Every place of the by-stream array is written once, in compact stream order. */
   for (uint32_t i = 1; i < so->entryCount; i++) {
      EXPECT_LE(so->entriesByStream[i - 1].stream, so->entriesByStream[i].stream) << i;
   }
   EXPECT_EQ(so->rasterizedEntryCount, c.rasterizedEntryCount);
   // A new declaration carries one reference, which the release below gives back.
   EXPECT_EQ(so->refCount, 1);
   GLStreamOut_Release(so);
}

// In the rasterized-stream rows the compact index 0 belongs to the rasterized stream if it has
// elements. With streams 0, 2 and 3 declared and 2 rasterized, indices 0 and 1 change places:
// streamOfIndex becomes {2, 0, 3}, and the entries in buffer order carry streams 1, 0 and 2. If
// the rasterized stream has no elements, the ascending order stays and no entry counts as
// rasterized.
INSTANTIATE_TEST_SUITE_P(
   Cases, GLStreamOutDefineTest,
   ::testing::Values(
      PackCase{"AscendingComponentsOfOneRegisterMerge",
               {El(0, 1, 0x1), El(0, 1, 0x2), El(0, 1, 0xC)}, {0, 0, 0, 0}, 0,
               {{1, 0xF, 0, 0}}, 1, {0}, {16}, {0, 0}, 1},
      PackCase{"ADescendingComponentStaysApart",
               {El(0, 1, 0x2), El(0, 1, 0x1)}, {0, 0, 0, 0}, 0,
               {{1, 0x2, 0, 0}, {1, 0x1, 0, 0}}, 1, {0}, {8}, {0, 0}, 2},
      PackCase{"SlotsOneAndThreeBecomeBuffersZeroAndOne",
               {El(3, 2, 0xF), El(1, 0, 0x7), El(3, 4, 0x3)}, {0, 12, 0, 0}, 0,
               {{0, 0x7, 0, 0}, {2, 0xF, 1, 0}, {4, 0x3, 1, 0}}, 2, {1, 3}, {12, 24},
               {0, 0}, 3},
      PackCase{"RasterizedStreamOneTakesIndexZero",
               {El(0, 0, 0xF, 0), El(1, 1, 0xF, 1)}, {0, 0, 0, 0}, 1,
               {{0, 0xF, 0, 1}, {1, 0xF, 1, 0}}, 2, {0, 1}, {16, 16}, {1, 0}, 1},
      PackCase{"RasterizedStreamZeroKeepsTheOrder",
               {El(0, 0, 0xF, 0), El(1, 1, 0x3, 1)}, {0, 0, 0, 0}, 0,
               {{0, 0xF, 0, 0}, {1, 0x3, 1, 1}}, 2, {0, 1}, {16, 8}, {0, 1}, 1},
      PackCase{"NoRasterizedStreamKeepsTheOrder",
               {El(0, 0, 0xF, 0), El(1, 1, 0x3, 1)}, {0, 0, 0, 0}, 4,
               {{0, 0xF, 0, 0}, {1, 0x3, 1, 1}}, 2, {0, 1}, {16, 8}, {0, 1}, 0},
      /* A rasterized stream without elements takes no index from a declared one. */
      PackCase{"UndeclaredRasterizedStreamOneExchangesNothing",
               {El(0, 0, 0xF, 0), El(1, 1, 0xF, 2), El(2, 2, 0xF, 3)}, {0, 0, 0, 0}, 1,
               {{0, 0xF, 0, 0}, {1, 0xF, 1, 1}, {2, 0xF, 2, 2}}, 3, {0, 1, 2}, {16, 16, 16},
               {0, 2, 3}, 0},
      PackCase{"UndeclaredRasterizedStreamZeroRastersNoEntries",
               {El(0, 0, 0xF, 1), El(1, 1, 0x3, 2)}, {0, 0, 0, 0}, 0,
               {{0, 0xF, 0, 0}, {1, 0x3, 1, 1}}, 2, {0, 1}, {16, 8}, {1, 2}, 0},
      PackCase{"DeclaredRasterizedStreamTwoOfThreeTakesIndexZero",
               {El(0, 0, 0xF, 0), El(1, 1, 0xF, 2), El(2, 2, 0x3, 3)}, {0, 0, 0, 0}, 2,
               {{0, 0xF, 0, 1}, {1, 0xF, 1, 0}, {2, 0x3, 2, 2}}, 3, {0, 1, 2}, {16, 16, 8},
               {2, 0, 3}, 1}),
   [](const ::testing::TestParamInfo<PackCase> &info) { return std::string(info.param.name); });

TEST(GLStreamOutDefine, RefusesWhatWouldIndexPastItsTables)
{
   // One element more than the limit, so the same array serves the largest accepted count and the
   // first refused one.
   std::vector<GLStreamOutElement> many(513, El(0, 0, 0x1));
   uint32_t strides[4] = {};
   GLStreamOut *so = GLStreamOut_Define(512, 4, 0, strides, many.data());
   ASSERT_NE(so, nullptr) << "512 elements";
   GLStreamOut_Release(so);
   EXPECT_EQ(GLStreamOut_Define(513, 4, 0, strides, many.data()), nullptr);

   // The first element is valid, so the refusal has to come from the second. Slot 4 would index
   // past the four strides.
   GLStreamOutElement slot4[] = {El(0, 0, 0xF), El(4, 1, 0xF)};
   EXPECT_EQ(GLStreamOut_Define(2, 4, 0, strides, slot4), nullptr) << "output slot 4";
   GLStreamOutElement stream4[] = {El(0, 0, 0xF, 4)};
   EXPECT_EQ(GLStreamOut_Define(1, 4, 0, strides, stream4), nullptr) << "stream 4";

   /* Without elements nothing is exchanged, whatever stream is rasterized. */
   so = GLStreamOut_Define(0, 4, 2, strides, nullptr);
   ASSERT_NE(so, nullptr);
   EXPECT_EQ(so->entryCount, 0u);
   EXPECT_EQ(so->bufferCount, 0u);
   GLStreamOut_Release(so);
   // Also shows that the refused definitions left no record allocated.
   EXPECT_EQ(QELMemMgr_GetCount(QELMemKind_GLStreamOut), 0u);
}

/* GL calls that the draw-auto rows look at. */
struct DrawSpy {
   // The state is static because the replacements are plain function pointers and receive no
   // object.
   static inline int feedbackDraws = 0;
   static inline int arrayDraws = 0;
   // Starts at -1 so that a draw of zero vertices can be told from no draw at all.
   static inline GLsizei lastCount = -1;
   // Doubles as the installed flag: Remove acts only while this is set.
   static inline decltype(kesh_glDrawArrays) realDrawArrays = nullptr;
   static inline decltype(kesh_glDrawTransformFeedback) realDrawFeedback = nullptr;
   static inline decltype(kesh_glDrawTransformFeedbackStream) realDrawFeedbackStream = nullptr;

   // Counts and then forwards, so the real draw still happens and GL errors still show.
   static void DrawArrays(GLenum mode, GLint first, GLsizei count)
   {
      arrayDraws++;
      lastCount = count;
      realDrawArrays(mode, first, count);
   }
   static void DrawFeedback(GLenum mode, GLuint id)
   {
      feedbackDraws++;
      realDrawFeedback(mode, id);
   }
   // Shares its counter with DrawFeedback, so a test need not know which of the two feedback entry
   // points was taken.
   static void DrawFeedbackStream(GLenum mode, GLuint id, GLuint stream)
   {
      feedbackDraws++;
      realDrawFeedbackStream(mode, id, stream);
   }
   // Must be paired with Remove before the next Install. A second Install in a row would save the
   // spy's own functions as the real ones, and the first draw would recurse without end.
   static void Install()
   {
      feedbackDraws = arrayDraws = 0;
      lastCount = -1;
      realDrawArrays = kesh_glDrawArrays;
      realDrawFeedback = kesh_glDrawTransformFeedback;
      realDrawFeedbackStream = kesh_glDrawTransformFeedbackStream;
      kesh_glDrawArrays = DrawArrays;
      kesh_glDrawTransformFeedback = DrawFeedback;
      kesh_glDrawTransformFeedbackStream = DrawFeedbackStream;
   }
   // May be called when nothing is installed, which lets TearDown call it after every test.
   static void Remove()
   {
      if (realDrawArrays != nullptr) {
         kesh_glDrawArrays = realDrawArrays;
         kesh_glDrawTransformFeedback = realDrawFeedback;
         kesh_glDrawTransformFeedbackStream = realDrawFeedbackStream;
         realDrawArrays = nullptr;
      }
   }
};

class GLStreamOutTest : public GLContextFixture {
protected:
   static constexpr int32_t kBufferId = 40;
   static constexpr int32_t kOtherId = 41;

   // The entry points are global, so they are put back first, even when a test stopped early. The
   // GL clean-up runs only with an initialized manager, and before the base fixture takes that
   // manager down.
   void TearDown() override
   {
      DrawSpy::Remove();
      if (glManager.initialized) {
         GLContextMux_Switch(-1, nullptr);
         GLStreamOut_Release(decl);
         if (captureProgram != 0) {
            // The cached program is forgotten before GL deletes it, since GL may hand out the same
            // name again and a stale cache entry would then match a different program.
            GLState_ForgetProgram(captureProgram);
            kesh_glDeleteProgram(captureProgram);
         }
      }
      GLContextFixture::TearDown();
   }

   /* A stream-output buffer surface of `bytes` in the manager's table (the manager frees it). */
   GLSurface *MakeBuffer(int32_t id, uint32_t bytes)
   {
      // For a buffer the width argument is the size in bytes. The vertex-buffer bind flag is there
      // because the draw-auto test reads the captured data back as vertices.
      GLSurface *s = GLSurface_CreateSurface(id, SVGA3D_BUFFER, 0, 0, GLSURF_BIND_SO | GLSURF_BIND_VB,
                                             0, 1, 0, 0, bytes, 1, 1, 1, 0);
      // Not an ASSERT, because that returns without a value and does not compile in a function
      // that returns a pointer.
      EXPECT_NE(s, nullptr);
      // Surface ids are looked up one row further on: id 40 lives in row 41.
      glManager.surfaces[id + 1] = s;
      return s;
   }

   /* Context, a declaration of one vec4 per vertex into slot 0, a capture program. */
   void StartCapture(uint32_t stride = 16)
   {
      StartContext();
      // A fatal failure inside StartContext returns from that function only, so it has to be
      // checked here before the context is used.
      if (HasFatalFailure()) {
         return;
      }
      GLStreamOutElement e = El(0, 0, 0xF);
      uint32_t strides[4] = {stride, 0, 0, 0};
      decl = GLStreamOut_Define(1, 4, 0, strides, &e);
      static const char *const varyings[] = {"outValue"};
      // Each captured vertex is {id, 1, 2, 3}. The x value identifies the vertex and the constant
      // w value shows that whole vec4s arrived in place.
      captureProgram = GLTest_LinkProgram(
         "#version 150\nout vec4 outValue;\n"
         "void main() { outValue = vec4(gl_VertexID, 1.0, 2.0, 3.0);"
         " gl_Position = vec4(0.0); }\n",
         nullptr, varyings, 1);
      program.program = captureProgram;
      shim.streamOut = decl;
      shim.topology = 1;   /* triangle list */
      shim.soTargets[0] = kBufferId;
   }

   /* One draw of `vertices` as the draw path makes it, capturing. */
   void CaptureDraw(int vertices)
   {
      // Comes before BeginDraw because feedback captures the outputs of the current program, and a
      // program change during a capture would end it.
      GLState_UseProgram(captureProgram);
      GLStreamOut_BeginDraw(&shim, &program);
      // Follows BeginDraw, which sets up the capture's query, and precedes the draw, so that the
      // draw is counted.
      GLQuery_ResumeActive(ctx);
      // Discard acts after transform feedback, so the vertices are captured although nothing is
      // rasterized.
      kesh_glEnable(GL_RASTERIZER_DISCARD);
      kesh_glDrawArrays(GL_TRIANGLES, 0, vertices);
      kesh_glDisable(GL_RASTERIZER_DISCARD);
      GLStreamOut_Pause(ctx);
   }

   // Takes the offset in bytes but the length in floats.
   std::vector<float> ReadBuffer(GLSurface *s, uint32_t offset, uint32_t floats)
   {
      std::vector<float> out(floats);
      kesh_glBindBuffer(GL_COPY_READ_BUFFER, s->glName);
      kesh_glGetBufferSubData(GL_COPY_READ_BUFFER, offset, floats * sizeof(float), out.data());
      kesh_glBindBuffer(GL_COPY_READ_BUFFER, 0);
      // The binding was changed behind the state cache, so the cached row is set to what GL now
      // holds; otherwise a later bind could be skipped wrongly.
      glBufferBindings.rows[GLBUF_COPY_READ].name = 0;
      return out;
   }

   // Shared with shim.streamOut, so it has to live until the last draw; TearDown releases it.
   GLStreamOut *decl = nullptr;
   GLuint captureProgram = 0;
   GLShaderProgram program = {};
};

TEST_F(GLStreamOutTest, ACaptureResolvesItsWriteOffsetWhenAsked)
{
   StartCapture();
   GLSurface *b = MakeBuffer(kBufferId, 1024);
   // A start other than zero shows that the captured size is added to the old offset and does not
   // replace it.
   GLStreamOut_SetBufferOffset(kBufferId, 64);
   CaptureDraw(30);
   EXPECT_FALSE(ctx->feedbackActive);
   // The value 1 marks an offset that is still pending. Captured offsets here are multiples of 4,
   // so it cannot be mistaken for one.
   EXPECT_EQ(b->soOffset, 1u) << "nothing read back at the end of the capture";
   EXPECT_EQ(b->streamOutCtx, ctx);
   // One reference is the context's own, the other belongs to the buffer, which needs the context
   // later to read its query.
   EXPECT_EQ(ctx->refCount, 2) << "the buffer holds the context";
   EXPECT_EQ(b->soPrimitive, GL_TRIANGLES);

   // Thirty vertices are 10 triangles of 3 vertices at 16 bytes each, so 480 bytes plus the start
   // of 64 give 544. The call also drops the query and the context reference, as the next lines
   // check.
   EXPECT_EQ(GLStreamOut_GetBufferOffset(kBufferId), 16u * 10 * 3 + 64);
   EXPECT_EQ(b->streamOutCtx, nullptr);
   EXPECT_EQ(b->soQuery, GLQUERY_NONE);
   EXPECT_EQ(ctx->refCount, 1);

   std::vector<float> v = ReadBuffer(b, 64, 30 * 4);
   for (int i = 0; i < 30; i++) {
      EXPECT_EQ(v[4 * i], (float)i) << "vertex " << i;
      EXPECT_EQ(v[4 * i + 3], 3.0f) << "vertex " << i;
   }

   /* The next capture appends. */
   CaptureDraw(3);
   EXPECT_EQ(GLStreamOut_GetBufferOffset(kBufferId), 544u + 48u);
   // The second capture's vertex 0 sits directly behind the first capture's data.
   EXPECT_EQ(ReadBuffer(b, 544, 1)[0], 0.0f);
}

/*
 * Two streams into two buffers, each stream writing its own number of
 * points: every buffer's offset comes from what its own stream wrote.
 */
TEST_F(GLStreamOutTest, EachBufferResolvesTheCountOfItsOwnStream)
{
   StartContext();
   if (HasFatalFailure()) {
      return;
   }
   const GLStreamOutElement elements[] = {El(0, 0, 0xF, 0), El(1, 1, 0xF, 1)};
   const uint32_t strides[4] = {16, 16, 0, 0};
   decl = GLStreamOut_Define(2, 4, 0, strides, elements);
   ASSERT_NE(decl, nullptr);
   // The special name gl_NextBuffer captures nothing; it sends the varyings after it to the next
   // buffer.
   static const char *const varyings[] = {"outA", "gl_NextBuffer", "outB"};
   captureProgram = kesh_glCreateProgram();
   GLTest_AttachShader(captureProgram, GL_VERTEX_SHADER,
                       "#version 150\n"
                       "void main() { gl_Position = vec4(float(gl_VertexID), 0.0, 0.0, 1.0); }\n");
   // Each input point emits one vertex on stream 0 and two on stream 1. The added y of 1 or 2
   // tells the two apart, and max_vertices covers the sum over both streams. GLSL allows several
   // output streams with points only.
   GLTest_AttachShader(captureProgram, GL_GEOMETRY_SHADER,
                       "#version 400\n"
                       "layout(points) in;\n"
                       "layout(points, max_vertices = 3) out;\n"
                       "layout(stream = 0) out vec4 outA;\n"
                       "layout(stream = 1) out vec4 outB;\n"
                       "void main() {\n"
                       "   outA = gl_in[0].gl_Position;\n"
                       "   EmitStreamVertex(0);\n"
                       "   outB = gl_in[0].gl_Position + vec4(0.0, 1.0, 0.0, 0.0);\n"
                       "   EmitStreamVertex(1);\n"
                       "   outB = gl_in[0].gl_Position + vec4(0.0, 2.0, 0.0, 0.0);\n"
                       "   EmitStreamVertex(1);\n"
                       "}\n");
   // Varyings take effect at the next link, so they are named before it.
   kesh_glTransformFeedbackVaryings(captureProgram, 3, varyings, GL_INTERLEAVED_ATTRIBS);
   kesh_glLinkProgram(captureProgram);
   GLint linked = 0;
   kesh_glGetProgramiv(captureProgram, GL_LINK_STATUS, &linked);
   ASSERT_TRUE(linked);
   program.program = captureProgram;
   shim.streamOut = decl;
   shim.topology = 2;   /* point list */
   shim.soTargets[0] = kBufferId;
   shim.soTargets[1] = kOtherId;
   GLSurface *a = MakeBuffer(kBufferId, 1024);
   GLSurface *b = MakeBuffer(kOtherId, 1024);

   GLState_UseProgram(captureProgram);
   GLStreamOut_BeginDraw(&shim, &program);
   ASSERT_TRUE(ctx->feedbackActive);
   GLQuery_ResumeActive(ctx);
   kesh_glEnable(GL_RASTERIZER_DISCARD);
   kesh_glDrawArrays(GL_POINTS, 0, 3);
   kesh_glDisable(GL_RASTERIZER_DISCARD);
   GLStreamOut_Pause(ctx);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
   // The buffer remembers its stream, which tells the later resolve whose count to read.
   EXPECT_EQ(b->soStream, 1u);

   EXPECT_EQ(GLStreamOut_GetBufferOffset(kBufferId), 16u * 3) << "stream 0: one point each";
   EXPECT_EQ(GLStreamOut_GetBufferOffset(kOtherId), 16u * 6) << "stream 1: two points each";
   // Byte 80 is the sixth point of stream 1: the second vertex emitted for input point 2, so both
   // x and y are 2.
   std::vector<float> last = ReadBuffer(b, 16 * 5, 4);
   EXPECT_EQ(last[0], 2.0f);
   EXPECT_EQ(last[1], 2.0f) << "stream 1 wrote all six points";
   EXPECT_EQ(ReadBuffer(a, 16 * 2, 1)[0], 2.0f);
}

TEST_F(GLStreamOutTest, SettingTheOffset)
{
   StartCapture();
   GLSurface *b = MakeBuffer(kBufferId, 1024);
   CaptureDraw(3);
   // The name is kept because setting a new offset clears the field while the query itself still
   // has to be looked up.
   uint32_t query = b->soQuery;
   ASSERT_NE(query, GLQUERY_NONE);
   // The pending marker is itself the value in place here, so writing it back must not lose the
   // capture.
   GLStreamOut_SetBufferOffset(kBufferId, 1);
   EXPECT_EQ(b->soQuery, query) << "the value in place changes nothing";
   GLStreamOut_SetBufferOffset(kBufferId, 128);
   EXPECT_EQ(b->soQuery, GLQUERY_NONE) << "another drops the query";
   EXPECT_EQ(GLQuery_Lookup(query), nullptr);
   EXPECT_EQ(b->streamOutCtx, nullptr);
   EXPECT_EQ(GLStreamOut_GetBufferOffset(kBufferId), 128u);

   /* Ids without a surface are ignored. */
   GLStreamOut_SetBufferOffset(kOtherId, 5);
   EXPECT_EQ(GLStreamOut_GetBufferOffset(kOtherId), 0u);
}

TEST_F(GLStreamOutTest, DrawAutoDrawsWhatWasCaptured)
{
   StartCapture();
   GLSurface *b = MakeBuffer(kBufferId, 1024);
   CaptureDraw(30);
   // The initializer order is surface id, stride, offset. The offset 0 equals the start of the
   // capture, which permits a draw straight from the feedback object.
   shim.vertexBuffers[0] = {kBufferId, 16, 0, 0};
   GLState_UseProgram(rectProgram);
   // Installed after the capture, whose own glDrawArrays would otherwise be counted.
   DrawSpy::Install();
   GLStreamOut_DrawAuto(&shim);
   EXPECT_EQ(DrawSpy::feedbackDraws, 1) << "straight from the feedback object";
   EXPECT_EQ(DrawSpy::arrayDraws, 0);
   EXPECT_EQ(b->soOffset, 1u) << "nothing read back";

   struct Row {
      const char *name;
      int32_t vbOffset, vbStride;
      GLsizei count;
   } rows[] = {
      {"OffsetLessVertexOffsetOverStride", 32, 16, (480 - 32) / 16},
      {"StrideZeroDrawsNothing", 0, 0, 0},
      {"StrideAboveTheLimitDrawsNothing", 0, glManager.maxVertexAttribStride + 4, 0},
      {"VertexOffsetPastTheFillDrawsNothing", 496, 16, 0},
   };
   // Setting an offset drops the capture, so the rows below have to compute their count from the
   // known fill of 480 bytes. The first row gives (480 - 32) / 16 = 28.
   GLStreamOut_SetBufferOffset(kBufferId, 480);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      DrawSpy::arrayDraws = 0;
      shim.vertexBuffers[0] = {kBufferId, r.vbStride, r.vbOffset, 0};
      GLStreamOut_DrawAuto(&shim);
      // A draw that comes to nothing is still issued, with a count of 0.
      EXPECT_EQ(DrawSpy::arrayDraws, 1);
      EXPECT_EQ(DrawSpy::lastCount, r.count);
   }

   /* A capture whose start differs from the vertex buffer's offset resolves first. */
   DrawSpy::Remove();
   GLStreamOut_SetBufferOffset(kBufferId, 0);
   CaptureDraw(6);
   shim.vertexBuffers[0] = {kBufferId, 16, 16, 0};
   DrawSpy::Install();
   GLStreamOut_DrawAuto(&shim);
   EXPECT_EQ(DrawSpy::feedbackDraws, 0);
   // Six vertices fill 96 bytes and the vertex buffer skips the first 16, so 5 vertices remain.
   // The feedback object would have drawn 6.
   EXPECT_EQ(DrawSpy::lastCount, (96 - 16) / 16);
   EXPECT_EQ(b->soOffset, 96u);

   /* No surface behind vertex buffer 0: no draw. */
   DrawSpy::arrayDraws = 0;
   shim.vertexBuffers[0].surfaceId = kOtherId;
   GLStreamOut_DrawAuto(&shim);
   EXPECT_EQ(DrawSpy::arrayDraws, 0);
}

TEST_F(GLStreamOutTest, TargetsThatCannotTakeACaptureRunTheDrawWithout)
{
   StartCapture();
   struct Row {
      const char *name;
      bool surface;
      // The fill level in bytes, set before the draw; 256 leaves no room in the 256-byte buffer.
      uint32_t filled;
   } rows[] = {
      {"NoSurface", false, 0},
      {"Full", true, 256},
   };
   // The row without a surface has to come first, since a buffer made by a row stays in the
   // manager's table.
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      if (r.surface) {
         MakeBuffer(kBufferId, 256);
         GLStreamOut_SetBufferOffset(kBufferId, r.filled);
      }
      GLState_UseProgram(captureProgram);
      GLStreamOut_BeginDraw(&shim, &program);
      EXPECT_FALSE(ctx->feedbackActive);
      for (const auto &t : ctx->boundTargets) {
         EXPECT_EQ(t.buffer, nullptr);
      }
      EXPECT_EQ(ctx->activeMask, 0u) << "no statistics query";
      // The rest of the draw path runs as usual. GL reports an error for pausing feedback that is
      // not active, so the check below also shows that Pause did nothing to GL here.
      GLQuery_ResumeActive(ctx);
      kesh_glDrawArrays(GL_TRIANGLES, 0, 3);
      GLStreamOut_Pause(ctx);
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
   }
}

TEST_F(GLStreamOutTest, AProgramChangeEndsTheCaptureAndBuffersOutliveTheirContext)
{
   StartCapture();
   GLSurface *b = MakeBuffer(kBufferId, 1024);
   GLState_UseProgram(captureProgram);
   GLStreamOut_BeginDraw(&shim, &program);
   GLQuery_ResumeActive(ctx);
   kesh_glEnable(GL_RASTERIZER_DISCARD);
   kesh_glDrawArrays(GL_TRIANGLES, 0, 6);
   kesh_glDisable(GL_RASTERIZER_DISCARD);
   ASSERT_TRUE(ctx->feedbackActive);
   // No Pause came before this. GL refuses a program change while feedback runs unpaused, so the
   // state code has to end the capture first.
   GLState_UseProgram(rectProgram);
   EXPECT_FALSE(ctx->feedbackActive);
   EXPECT_EQ(b->soOffset, 1u);

   /* The destroyed context's record waits for the buffer. */
   GLContextMuxCtx *held = ctx;
   GLContextMux_DestroyContext(kContext);
   EXPECT_EQ(held->refCount, 1);
   // Two triangles are 6 * 16 = 96 bytes. Resolving gives up the buffer's reference, the last one,
   // and so frees the record.
   EXPECT_EQ(GLStreamOut_GetBufferOffset(kBufferId), 96u);
   EXPECT_EQ(QELMemMgr_GetCount(QELMemKind_GLContextMuxCtx), 0u) << "freed with the last reference";
   // The record is gone, so the fixture must not keep a pointer to it.
   ctx = nullptr;
}

}  // namespace
}  // namespace nvltest
