/*
 * Per-context GL state on llvmpipe under Xvfb: the context table, guest
 * queries counted from real draws, predication and the pause before the
 * context is released.
 */
#include "glContextFixture.h"

#include <algorithm>

#include "renderMain.h"
#include "triangleCoverage.h"

namespace nvltest {
namespace {

// The expected counts rest on a 16 by 16 target: a full draw passes 256 samples, a half 128 and a
// quarter 64. Sums of these don't collide, so a wrong total shows which draw was missed or counted
// twice.
class GLQueryTest : public GLContextFixture {};

TEST_F(GLQueryTest, ContextIdsAndTheHighWaterMark)
{
   StartManager();
   GLContextMux_Switch(-1, nullptr);
   EXPECT_EQ(GLContextMux_Current(), nullptr) << "no context selected";

   GLContextMux_CreateContext(2, 1);
   GLContextMux_CreateContext(9, 0);
   GLContextMux_CreateContext(5, 0);
   // The mark is the highest live id plus one, whatever the order of creation: 9 gives 10, and
   // creating 5 afterwards does not lower it.
   EXPECT_EQ(glContextMux.highWater, 10u);
   EXPECT_EQ(GLContextMux_Lookup(2)->internal, 1);

   GLContextMux_Switch(9, nullptr);
   EXPECT_EQ(GLContextMux_Current(), GLContextMux_Lookup(9));
   GLContextMux_DestroyContext(9);
   EXPECT_EQ(glContextMux.currentId, -1) << "destroying the current context selects none";
   EXPECT_EQ(GLContextMux_Current(), nullptr);
   // With 9 gone, 2 and 5 are live, so the mark drops past the empty ids to 5 + 1 = 6.
   EXPECT_EQ(glContextMux.highWater, 6u) << "just above the next live id";

   GLContextMux_DestroyContext(2);
   EXPECT_EQ(glContextMux.highWater, 6u) << "a lower id leaves the mark";

   /* A second creation over a live id replaces the record. */
   uint64_t before = QELMemMgr_GetCount(QELMemKind_GLContextMuxCtx);
   GLContextMux_CreateContext(5, 0);
   // An unchanged count shows that the replaced record was given back; a leaked one would raise it
   // by one.
   EXPECT_EQ(QELMemMgr_GetCount(QELMemKind_GLContextMuxCtx), before);

   GLContextMux_DestroyContext(5);
   // Id 2 went earlier, so no live id is left below 5 and the mark falls all the way to 0.
   EXPECT_EQ(glContextMux.highWater, 0u);
   EXPECT_EQ(QELMemMgr_GetCount(QELMemKind_GLContextMuxCtx), 0u);
}

TEST_F(GLQueryTest, OverlappingOcclusionQueriesCountTheDrawsInsideEach)
{
   StartContext();
   uint32_t a = Define(GLQUERY_TYPE_OCCLUSION);
   uint32_t b = Define(GLQUERY_TYPE_OCCLUSION64);
   GLQuery_Begin(a);
   DrawFull();     /* 256 */
   // GL runs only one samples-passed query per target at a time, so two overlapping guest queries
   // cannot each hold a GL query for their whole span. The half draw lies inside both and has to
   // be added to both totals.
   GLQuery_Begin(b);
   DrawHalf();     /* 128 */
   GLQuery_End(a);
   DrawQuarter();  /* 64 */
   GLQuery_End(b);
   EXPECT_EQ(Result32(a), 256u + 128u);
   EXPECT_EQ(Result64(b), 128u + 64u);
   EXPECT_EQ(GLQuery_Lookup(a)->state, GLQueryState_NonZero);
}

/* The same CPU reference the Vulkan renderer's occlusion counts are held to. */
TEST_F(GLQueryTest, OcclusionCountsThePixelCentresATriangleCovers)
{
   StartContext();
   // The corners come from uniforms indexed by gl_VertexID, so the draw needs no vertex buffer and
   // each triangle only changes the uniforms.
   GLuint program = GLTest_LinkProgram(
      "#version 150\n"
      "uniform vec4 ab;\n"
      "uniform vec4 c;\n"
      "void main() {\n"
      "   vec2 p[3] = vec2[3](ab.xy, ab.zw, c.xy);\n"
      "   gl_Position = vec4(p[gl_VertexID], 0.0, 1.0);\n"
      "}\n",
      kRectFS);
   ASSERT_NE(program, 0u);
   const Triangle triangles[] = {
      {{0.875f, 12.625f, 5.125f}, {0.625f, 2.375f, 11.375f}},
      {{2.375f, 15.125f, 7.625f}, {7.375f, 10.125f, 15.625f}},
      {{1.125f, 14.375f, 3.375f}, {13.875f, 1.625f, 9.125f}},
   };
   for (const Triangle &t : triangles) {
      uint32_t onEdge;
      uint32_t reference = CoveredPixelCentres(t, 16, 16, &onEdge);
      // A centre exactly on an edge would be counted or not by the rasteriser's tie rule.
      // Requiring none keeps the reference count exact for any correct rasteriser.
      ASSERT_EQ(onEdge, 0u);
      float ndc[6];
      for (int i = 0; i < 3; i++) {
         // Maps pixels 0 to 16 onto clip space -1 to 1: x = 12.625 becomes 12.625 / 8 - 1 =
         // 0.578125.
         ndc[2 * i] = t.x[i] / 8.0f - 1.0f;
         ndc[2 * i + 1] = t.y[i] / 8.0f - 1.0f;
      }
      uint32_t q = Define(GLQUERY_TYPE_OCCLUSION);
      GLQuery_Begin(q);
      GLState_UseProgram(program);
      kesh_glUniform4f(kesh_glGetUniformLocation(program, "ab"), ndc[0], ndc[1], ndc[2], ndc[3]);
      kesh_glUniform4f(kesh_glGetUniformLocation(program, "c"), ndc[4], ndc[5], 0.0f, 0.0f);
      kesh_glUniform4f(kesh_glGetUniformLocation(program, "colour"), 1, 0, 0, 1);
      // This draw goes straight to GL instead of through the fixture's helpers, so the begun query
      // has to be resumed by hand just before it.
      GLQuery_ResumeActive(GLContextMux_Current());
      kesh_glDrawArrays(GL_TRIANGLES, 0, 3);
      GLQuery_End(q);
      EXPECT_EQ(Result32(q), reference);
      GLQuery_Destroy(q);
   }
   // GL may give a deleted program's name to a later one, so the state layer has to let go of the
   // name first.
   GLState_ForgetProgram(program);
   kesh_glDeleteProgram(program);
}

TEST_F(GLQueryTest, AQueryWithoutDrawsReadsZero)
{
   StartContext();
   uint32_t q = Define(GLQUERY_TYPE_OCCLUSION);
   GLQuery_Begin(q);
   GLQuery_End(q);
   EXPECT_EQ(Result32(q), 0u);
   EXPECT_EQ(GLQuery_Lookup(q)->state, GLQueryState_Zero);

   /* A predicate that saw no sample at all reads 0 as well; one that saw some, 1. */
   uint32_t p = Define(GLQUERY_TYPE_OCCLUSION_PREDICATE);
   GLQuery_Begin(p);
   DrawNothing();
   GLQuery_End(p);
   EXPECT_EQ(Result32(p), 0u);
   // The same query is begun again after its 0 was read, so the 1 below can come only from the new
   // span.
   GLQuery_Begin(p);
   DrawQuarter();
   GLQuery_End(p);
   EXPECT_EQ(Result32(p), 1u) << "a second begin starts the query again";
}

TEST_F(GLQueryTest, TimestampsAndDisjoint)
{
   StartContext();
   uint32_t t = Define(GLQUERY_TYPE_TIMESTAMP);
   // A timestamp has no begin: the end alone records the time and gives the query its GL object.
   GLQuery_End(t);
   uint32_t name = GLQuery_Lookup(t)->glId;
   EXPECT_NE(name, 0u);
   DrawFull();
   GLuint raw = 0;
   kesh_glGenQueries(1, &raw);
   // Taken between the two ends, this raw time is a lower bound for the second and an upper bound
   // for the first, which tells the two apart. Equal times are allowed because the clock may not
   // advance between calls.
   kesh_glQueryCounter(raw, GL_TIMESTAMP);
   GLuint64 between = 0;
   kesh_glGetQueryObjectui64v(raw, GL_QUERY_RESULT, &between);
   kesh_glDeleteQueries(1, &raw);
   GLQuery_End(t);
   EXPECT_EQ(GLQuery_Lookup(t)->glId, name) << "one GL object, written twice";
   // Both writes are still waiting to be read, although they share one GL object. The read below
   // settles them and gives the object up, which leaves glId at 0.
   EXPECT_EQ(GLQuery_Lookup(t)->outstanding, 2);
   EXPECT_GE(Result64(t), (uint64_t)between) << "the read returns the second time";
   EXPECT_EQ(GLQuery_Lookup(t)->glId, 0u);

   uint32_t d = Define(GLQUERY_TYPE_TIMESTAMP_DISJOINT);
   // Sampled after the timestamp was read, so ring entries settled by that read cannot disturb the
   // comparison.
   uint32_t ringBefore = ctx->ringCount;
   GLQuery_Begin(d);
   GLQuery_End(d);
   EXPECT_EQ(Result64(d), 1000000000u);
   EXPECT_EQ(ctx->ringCount, ringBefore) << "no ring entry";
}

TEST_F(GLQueryTest, PipelineStatisticsCountTheDraws)
{
   StartContext();
   if (!KESH_HAS(GL_ARB_pipeline_statistics_query)) {
      GTEST_SKIP() << "this GL has no pipeline statistics";
   }
   uint32_t q = Define(GLQUERY_TYPE_PIPELINE_STATS);
   GLQuery_Begin(q);
   DrawFull();
   DrawHalf();
   GLQuery_End(q);
   uint8_t out[GLQUERY_RESULT_BYTES] = {};
   GLQuery_GetResult(q, out);
   uint64_t c[11];
   // Copies eleven 64-bit counters, 88 bytes, so GLQUERY_RESULT_BYTES must be at least that.
   // Copying also avoids reading the byte array through a misaligned pointer.
   memcpy(c, out, sizeof c);
   EXPECT_EQ(c[0], 8u) << "input-assembler vertices";
   EXPECT_EQ(c[1], 4u) << "input-assembler primitives";
   // Invocation counts are only lower bounds, since GL lets an implementation run shaders more
   // often than the vertices or covered pixels require. The input-assembler counts above are
   // exact.
   EXPECT_GE(c[2], 4u) << "vertex shader invocations";
   EXPECT_EQ(c[3], 0u) << "geometry shader invocations";
   EXPECT_GE(c[7], 256u + 128u) << "pixel shader invocations";
}

/* A transform-feedback capture of `vertices` points, counted by the queries running now. */
class GLStreamQueryTest : public GLContextFixture {
protected:
   // Queries run only from the resume to the pause, both inside the transform feedback, so they
   // count this one draw. The guest queries stay begun after the pause, and the caller ends them
   // later.
   void Capture(GLuint buffer, int vertices)
   {
      static const char *const varyings[] = {"outValue"};
      // Linked on the first call and kept for later ones; TearDown deletes it.
      if (captureProgram == 0) {
         // The program has no fragment shader, which works because rasterisation is discarded
         // around the draw. The varyings have to be named before linking, so they are passed in
         // here.
         captureProgram = GLTest_LinkProgram(
            "#version 150\nout vec4 outValue;\n"
            "void main() { outValue = vec4(gl_VertexID); gl_Position = vec4(0.0); }\n",
            nullptr, varyings, 1);
      }
      GLState_UseProgram(captureProgram);
      kesh_glEnable(GL_RASTERIZER_DISCARD);
      // GL refuses to change this binding while transform feedback is active, so it is set before
      // the begin and cleared after the end.
      kesh_glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
      kesh_glBeginTransformFeedback(GL_POINTS);
      GLQuery_ResumeActive(ctx);
      kesh_glDrawArrays(GL_POINTS, 0, vertices);
      GLQuery_PauseContext(ctx);
      kesh_glEndTransformFeedback();
      kesh_glDisable(GL_RASTERIZER_DISCARD);
      kesh_glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
   }

   GLuint Buffer(uint32_t bytes)
   {
      GLuint b = GLState_GenBuffer();
      GLState_DefineBuffer(GLBUF_TRANSFORM_FEEDBACK, b, bytes, nullptr, GL_STREAM_COPY);
      // Remembered so that TearDown deletes the buffer even when a failed assertion leaves the
      // test early.
      buffers.push_back(b);
      return b;
   }

   void TearDown() override
   {
      // The names can be deleted only while the GL manager is up, so this runs before the base
      // class tears down, and is skipped when a test never started it.
      if (glManager.initialized) {
         for (GLuint &b : buffers) {
            GLState_DeleteBuffer(&b);
         }
         if (captureProgram != 0) {
            GLState_ForgetProgram(captureProgram);
            kesh_glDeleteProgram(captureProgram);
         }
      }
      GLContextFixture::TearDown();
   }

   GLuint captureProgram = 0;
   std::vector<GLuint> buffers;
};

TEST_F(GLStreamQueryTest, StreamStatisticsAndOverflowPredicates)
{
   StartContext();
   struct Row {
      const char *name;
      uint32_t bufferVertices;
      uint32_t expectWritten;
      uint32_t expectOverflow;
      int32_t expectState;
   } rows[] = {
      {"EverythingFits", 16, 10, 0, GLQueryState_Zero},
      {"TheBufferOverflows", 4, 4, 1, GLQueryState_NonZero},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // One captured vec4 takes 16 bytes. In the second row the buffer holds 64 bytes while ten
      // points need 160, so four are written and ten are still reported as required.
      GLuint b = Buffer(16 * r.bufferVertices);
      uint32_t stats = Define(GLQUERY_TYPE_SO_STATS);
      uint32_t overflow = Define(GLQUERY_TYPE_SO_OVERFLOW_PREDICATE);
      uint32_t stream0 = Define(GLQUERY_TYPE_SO_OVERFLOW_STREAM0);
      GLQuery_Begin(stats);
      GLQuery_Begin(overflow);
      GLQuery_Begin(stream0);
      Capture(b, 10);
      GLQuery_End(stats);
      GLQuery_End(overflow);
      GLQuery_End(stream0);
      // The statistics result is two 64-bit values, written at byte 0 and required at byte 8. The
      // predicates compare the same pair: 10 of 10 gives 0, 4 of 10 gives 1.
      EXPECT_EQ(Result64(stats, 0), r.expectWritten) << "written";
      EXPECT_EQ(Result64(stats, 8), 10u) << "required";
      EXPECT_EQ(Result32(overflow), r.expectOverflow);
      EXPECT_EQ(GLQuery_Lookup(overflow)->state, r.expectState);
      EXPECT_EQ(Result32(stream0), r.expectOverflow);
      GLQuery_Destroy(stats);
      GLQuery_Destroy(overflow);
      GLQuery_Destroy(stream0);
   }
}

TEST_F(GLQueryTest, AFullRingIsWalkedBeforeThePush)
{
   StartContext();
   uint32_t q = Define(GLQUERY_TYPE_OCCLUSION);
   GLQuery_Begin(q);
   DrawQuarter();
   GLQuery_End(q);
   // The query's own entries already take up part of the ring, so this fills to the limit instead
   // of pushing a fixed number.
   while (ctx->ringCount < GLQUERY_RING_SIZE) {
      GLQuery_PushCommand(ctx, GLQueryCommand_Void);
   }
   EXPECT_EQ(GLQuery_Lookup(q)->outstanding, 1) << "nothing read so far";
   GLQuery_PushCommand(ctx, GLQueryCommand_Void);
   EXPECT_EQ(ctx->ringCount, 1u) << "walked empty, then the new entry";
   // No result was asked for: the walk forced by the push read the GL result and settled the query
   // by itself.
   EXPECT_EQ(GLQuery_Lookup(q)->state, GLQueryState_NonZero);
   EXPECT_EQ(GLQuery_Lookup(q)->outstanding, 0);
}

TEST_F(GLQueryTest, AbandonedQueriesAreTrimmedWithoutFullWalks)
{
   StartContext();
   uint32_t maxCount = 0;
   for (int i = 0; i < 1500; i++) {
      uint32_t q = Define(GLQUERY_TYPE_SO_STATS);
      GLQuery_Begin(q);
      // Resuming without a draw starts the GL side of the query, so the abandon has real work in
      // flight to drop.
      GLQuery_ResumeActive(ctx);
      GLQuery_Abandon(q);
      GLQuery_Destroy(q);
      maxCount = std::max(maxCount, ctx->ringCount);
   }
   EXPECT_LT(maxCount, (uint32_t)GLQUERY_RING_SIZE) << "never full";
   // If each of the 1500 rounds left even one entry behind, the ring would end above this bound of
   // 1280, so entries must have been removed along the way.
   EXPECT_LE(ctx->ringCount, 1024u + 256u);
   EXPECT_EQ(ctx->pendingMask, 0u);
   EXPECT_EQ(ctx->activeMask, 0u);

   /* Queries after the run still count. */
   uint32_t r = Define(GLQUERY_TYPE_OCCLUSION);
   GLQuery_Begin(r);
   DrawHalf();
   GLQuery_End(r);
   EXPECT_EQ(Result32(r), 128u);
}

TEST_F(GLQueryTest, QueriesOfUnknownIdsTypesAndContextsDoNothing)
{
   StartContext();
   uint8_t zero[GLQUERY_RESULT_BYTES] = {};
   EXPECT_EQ(GLQuery_Define(kContext, 16, 0, zero), GLQUERY_NONE) << "type outside the table";
   EXPECT_EQ(GLQuery_Define(kContext + 1, 0, 0, zero), GLQUERY_NONE) << "context without a record";
   EXPECT_EQ(GLQuery_Define(600, 0, 0, zero), GLQUERY_NONE) << "context id past the table";

   uint32_t q = Define(GLQUERY_TYPE_OCCLUSION);
   GLQuery_Destroy(q);
   // The first id is stale, as its query was just destroyed, so this also covers a second destroy.
   // The 0xAB fill reveals any write to the output, which a buffer of zeros would hide.
   for (uint32_t id : {q, 4112u, 9999u, GLQUERY_NONE}) {
      GLQuery_Begin(id);
      GLQuery_End(id);
      uint8_t out[4] = {0xAB, 0xAB, 0xAB, 0xAB};
      GLQuery_GetResult(id, out);
      EXPECT_EQ(out[0], 0xAB) << id << ": the caller's bytes stay";
      GLQuery_Destroy(id);
   }
   EXPECT_EQ(ctx->activeMask, 0u);

   /* An end without a begin does nothing; a begin of a begun query ends it first. */
   uint32_t r = Define(GLQUERY_TYPE_OCCLUSION);
   GLQuery_End(r);
   EXPECT_EQ(GLQuery_Lookup(r)->ended, 0);
   GLQuery_Begin(r);
   DrawFull();
   // The second begin has to give back the first one's slot use. Otherwise the count would be 2
   // here and stay at 1 after the single end, keeping the slot busy with no query on it.
   GLQuery_Begin(r);
   EXPECT_EQ(ctx->slotUsers[0], 1) << "one user of the samples-passed slot";
   DrawQuarter();
   GLQuery_End(r);
   // The 256 samples of the first span are dropped, not added: 64, not 320.
   EXPECT_EQ(Result32(r), 64u) << "counts only from the second begin";
   EXPECT_EQ(ctx->slotUsers[0], 0);
}

TEST_F(GLQueryTest, DestroyedQueriesLeaveNothingBehindInTheRing)
{
   StartContext();
   uint32_t q = Define(GLQUERY_TYPE_OCCLUSION);
   GLQuery_Begin(q);
   DrawFull();
   // Destroyed while still begun, so the destroy itself has to clear the active bit and the slot
   // use that an end would have released.
   GLQuery_Destroy(q);
   EXPECT_EQ(ctx->activeMask, 0u);
   EXPECT_EQ(ctx->slotUsers[0], 0);
   /* The record is reused by the next query; the old entries must not count for it. */
   uint32_t r = Define(GLQUERY_TYPE_OCCLUSION);
   GLQuery_Begin(r);
   DrawQuarter();
   GLQuery_End(r);
   EXPECT_EQ(Result32(r), 64u);
}

TEST_F(GLQueryTest, SixtyFifthActiveQueryIsFatal)
{
   StartContext();
   uint32_t ids[65];
   for (auto &id : ids) {
      id = Define(GLQUERY_TYPE_OCCLUSION);
   }
   for (int i = 0; i < 64; i++) {
      GLQuery_Begin(ids[i]);
   }
   // Each active query holds one bit of a 64-bit mask, so 64 begins set every bit and the next
   // query has none to take.
   EXPECT_EQ(ctx->activeMask, UINT64_MAX);
   // The death test runs the statement in a child process, so the failed begin does not stop the
   // tests that follow. The pattern accepts any line number, so edits to the source file do not
   // break it.
   EXPECT_DEATH(GLQuery_Begin(ids[64]), "VERIFY qel/renderers/gl/GLQuery:[0-9]+\n");
}

TEST_F(GLQueryTest, PredicationOnAnEndedOcclusionPredicate)
{
   const float blue[4] = {0, 0, 1, 1};
   // The target starts blue, so a full draw that GL skips leaves pixel (8, 8) at 0x0000FFFF.
   StartContext({}, blue);
   uint32_t p = Define(GLQUERY_TYPE_OCCLUSION_PREDICATE);
   // A result of 1 tells the caller to issue the work and 0 to drop it. A predicate with no
   // finished result cannot decide, so the work is performed.
   EXPECT_EQ(GLQuery_BeginPredication(ctx, GLQuery_Lookup(p), 0, 1), 1u) << "not begun";
   GLQuery_Begin(p);
   DrawNothing();
   EXPECT_EQ(GLQuery_BeginPredication(ctx, GLQuery_Lookup(p), 0, 1), 1u) << "not ended";
   GLQuery_End(p);
   // The steps below depend on the result being unread: once it is settled, the answer comes from
   // the state and GL conditional rendering is not needed.
   ASSERT_EQ(GLQuery_Lookup(p)->state, GLQueryState_ZeroLastPending);

   /* A draw: GL conditional rendering skips it, without a wait here. */
   EXPECT_EQ(GLQuery_BeginPredication(ctx, GLQuery_Lookup(p), 0, 1), 1u);
   EXPECT_TRUE(ctx->conditionalRenderActive);
   EXPECT_EQ(GLQuery_Lookup(p)->state, GLQueryState_ZeroLastPending) << "nothing read";
   DrawFull();
   GLQuery_EndPredication(ctx);
   EXPECT_FALSE(ctx->conditionalRenderActive);
   EXPECT_EQ(target->Pixel(8, 8), 0x0000FFFFu) << "the draw was skipped";

   /*
    * Internal work between two predicated draws pauses the context, which
    * ends GL conditional rendering: the next draw on the same predicate
    * must begin it again rather than take the remembered "perform".
    */
   EXPECT_EQ(GLQuery_BeginPredication(ctx, GLQuery_Lookup(p), 0, 1), 1u);
   GLQuery_PauseContext(ctx);
   EXPECT_FALSE(ctx->conditionalRenderActive);
   EXPECT_EQ(GLQuery_BeginPredication(ctx, GLQuery_Lookup(p), 0, 1), 1u);
   EXPECT_TRUE(ctx->conditionalRenderActive) << "conditional rendering begun again";
   DrawFull();
   GLQuery_EndPredication(ctx);
   EXPECT_EQ(target->Pixel(8, 8), 0x0000FFFFu) << "the draw after the pause was skipped too";

   /*
    * The same pause between the predicate's decision and its own draw, as
    * when the draw's state needs internal copies: GL's skip is back on when
    * the queries resume for the draw.
    */
   EXPECT_EQ(GLQuery_BeginPredication(ctx, GLQuery_Lookup(p), 0, 1), 1u);
   GLQuery_PauseContext(ctx);
   DrawFull();
   EXPECT_TRUE(ctx->conditionalRenderActive) << "begun again for the draw";
   GLQuery_EndPredication(ctx);
   EXPECT_EQ(target->Pixel(8, 8), 0x0000FFFFu) << "the draw after a pause in its state was skipped";

   /* A copy: the ring is walked and the settled state answers. */
   EXPECT_EQ(GLQuery_BeginPredication(ctx, GLQuery_Lookup(p), 0, 0), 0u);
   EXPECT_EQ(GLQuery_Lookup(p)->state, GLQueryState_Zero);
   EXPECT_FALSE(ctx->conditionalRenderActive);
   GLQuery_EndPredication(ctx);
   EXPECT_EQ(GLQuery_BeginPredication(ctx, GLQuery_Lookup(p), 1, 0), 1u)
      << "predicate value 1 performs on a zero count";

   /* A predicate that saw samples performs with value 0 and skips with 1. */
   uint32_t seen = Define(GLQUERY_TYPE_OCCLUSION_PREDICATE);
   GLQuery_Begin(seen);
   DrawQuarter();
   GLQuery_End(seen);
   GLQuery_EndPredication(ctx);
   // With a settled result, work is performed when "saw samples" differs from the predicate value:
   // seen with 0 gives 1, seen with 1 gives 0, and the empty query above gives the reverse.
   EXPECT_EQ(GLQuery_BeginPredication(ctx, GLQuery_Lookup(seen), 0, 0), 1u);
   GLQuery_EndPredication(ctx);
   // Asked as for a draw, yet the answer is 0 at once, because the call before it already settled
   // this query.
   EXPECT_EQ(GLQuery_BeginPredication(ctx, GLQuery_Lookup(seen), 1, 1), 0u);
   GLQuery_EndPredication(ctx);

   /* The hint performs at once. */
   uint32_t hinted = Define(GLQUERY_TYPE_OCCLUSION_PREDICATE, 1);
   GLQuery_Begin(hinted);
   GLQuery_End(hinted);
   EXPECT_EQ(GLQuery_BeginPredication(ctx, GLQuery_Lookup(hinted), 1, 1), 1u);
}

/* The full renderer's stand-in for the running renderer. */
bool StandInStart(RenderOpsCaps *) { return true; }
void StandInStop() {}
// A constant fence and an empty wait let renderer switches finish without any GPU work.
uint64_t StandInCreateFence() { return 1; }
void StandInWaitFence(uint64_t) {}
void StandInDestroyContext(int32_t) {}

TEST_F(GLQueryTest, ReleasingTheGLContextEndsTheCurrentQueriesOfTheFullRenderer)
{
   StartContext();
   uint32_t q = Define(GLQUERY_TYPE_OCCLUSION);
   GLQuery_Begin(q);
   DrawFull();
   // Each row needs a GL query that is really running; without one, the release would have nothing
   // to end and the comparison would prove nothing.
   ASSERT_NE(ctx->runningObject[0], nullptr);

   // Only the five callbacks below are filled in and the rest stay null, so the loop must not
   // reach any other operation of the table.
   RenderOps standIn = {};
   standIn.StartRenderer = StandInStart;
   standIn.StopRenderer = StandInStop;
   standIn.CreateFence = StandInCreateFence;
   standIn.WaitFence = StandInWaitFence;
   standIn.DestroyContext = StandInDestroyContext;
   QELRenderOps_PowerOn();
   struct Row {
      const char *name;
      int32_t renderer;   /* -1: none running */
      bool ends;
   } rows[] = {
      {"NoRenderer", -1, false},
      {"GLBasic", 5, false},
      {"FullGL", 4, true},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      if (r.renderer != -1) {
         RenderMain_SetTableForTest(r.renderer, &standIn);
         ASSERT_TRUE(RenderMain_SwitchRenderer(r.renderer, false));
      }
      ASSERT_EQ(RenderMain_GetCurrentRenderer(), r.renderer);
      GLHost_ReleaseCurrent();
      // The query is expected to stop only when the full GL renderer is the current one; for the
      // other rows the running object is left alone.
      EXPECT_EQ(ctx->runningObject[0] == nullptr, r.ends);
      RenderMain_SwitchRenderer(-1, false);
      if (r.renderer != -1) {
         RenderMain_SetTableForTest(r.renderer, nullptr);
      }
      // GL calls need a current context, so it is restored before the resume. The resume restarts
      // a query that the release ended, so each row begins with one running.
      GLHost_MakeCurrent();
      GLQuery_ResumeActive(ctx);
   }
   QELRenderOps_PowerOff();

   // Adds no samples, so the total must still be the 256 counted before the first release, carried
   // across every pause and resume in the loop.
   DrawNothing();
   GLQuery_End(q);
   EXPECT_EQ(Result32(q), 256u) << "the pause lost no count";
}

}  // namespace
}  // namespace nvltest
