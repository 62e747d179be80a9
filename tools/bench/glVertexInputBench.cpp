/*
 * Vertex input on llvmpipe under an Xvfb the benchmark starts: a tiny
 * triangle of a six-input vertex shader drawn with every attribute
 * native, against the same draws with registers 4 and 5 pulled from
 * buffer textures (the attribute limit lowered to 4). Each draw binds the
 * vertex input first; both run a batch of 64 draws and a finish in every
 * iteration, so that the shader work counts ("ratio": the pulled time
 * over the native one).
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include "GLShaderURGOCommon.h"
#include "GLSurface.h"
#include "interleaved.h"
#include "GLTextureView.h"
#include "benchGL.h"
#include "urgoText.h"

namespace {

nvltest::Xvfb *xvfb;
bool started;
Shim3DState *shim;
Shim3DElementLayout layout;
GLMiscState misc;
GLTextureView target;
int32_t nativeLimit;

const char kVS[] =
   "VERT\nDCL IN[0], POSITION\nDCL IN[1], GENERIC[1]\nDCL IN[2], GENERIC[2]\n"
   "DCL IN[3], GENERIC[3]\nDCL IN[4], GENERIC[4]\nDCL IN[5], GENERIC[5]\n"
   "DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL TEMP[0]\n"
   "0: ADD TEMP[0], IN[4], IN[5]\n1: ADD TEMP[0], TEMP[0], IN[1]\n"
   "2: MOV OUT[0], IN[0]\n3: MOV OUT[1], TEMP[0]\n4: RET\n";
const char kPS[] = "FRAG\nDCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                   "0: MOV OUT[0], IN[1]\n1: RET\n";

void
DefineBuffer(int32_t id, const void *data, uint32_t bytes)
{
   GLSurface *s = GLSurface_CreateSurface(id, SVGA3D_BUFFER, 0, 0, GLSURF_BIND_VB, 0, 1, 0, 0,
                                          bytes, 1, 1, 1, 0);
   glManager.surfaces[id + 1] = s;
   GLState_BindBuffer(GLBUF_ARRAY, s->glName);
   kesh_glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, data);
}

bool
Start()
{
   if (started) {
      return true;
   }
   if (!benchgl::StartXvfb(xvfb, true) || !benchgl::StartHost(*xvfb) ||
       !benchgl::StartManager()) {
      return false;
   }
   nativeLimit = glManager.maxVertexAttribs;
   shim = new Shim3DState();
   memset(shim, 0, sizeof *shim);
   for (auto &s : shim->shaders) {
      s.id = -1;
   }
   for (auto &vb : shim->vertexBuffers) {
      vb.surfaceId = -1;
   }
   shim->topology = 1;
   shim->rs.lineWidth = 1.0f;
   shim->rs.multiSampleMask = ~0u;
   memset(&target, 0, sizeof target);
   target.requestedFormat = SVGA3D_R8G8B8A8_UNORM;
   target.dimension = GLVIEW_DIM_2D;
   shim->renderTargets[0] = &target;
   const float tri[12] = {-0.01f, -0.01f, 0, 1, 0.01f, -0.01f, 0, 1, 0, 0.01f, 0, 1};
   DefineBuffer(1, tri, sizeof tri);
   float attrs[3][16] = {};
   DefineBuffer(2, attrs, sizeof attrs);
   shim->vertexBuffers[0] = {1, 16, 0, 0};
   shim->vertexBuffers[1] = {2, 64, 0, 0};
   memset(&layout, 0, sizeof layout);
   layout.elements[0] = {0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0};
   for (uint32_t r = 1; r <= 5; r++) {
      layout.elements[r] = {1, 8 * (r - 1), SVGA3D_R16G16B16A16_SNORM, 0, 0, r};
   }
   layout.count = 6;
   layout.slotMask = 3;
   layout.definedByGuest = 1;
   shim->elementLayout = &layout;
   benchgl::DefineShader(1, kVS);
   benchgl::DefineShader(2, kPS);
   benchgl::DefineShader(3, kVS);
   shim->shaders[1].id = 2;
   started = true;
   return true;
}

/* The program of vertex shader `vs` built and current under attribute limit `limit`. */
GLShaderProgram *
Prepare(int32_t vs, int32_t limit)
{
   glManager.maxVertexAttribs = limit;
   shim->shaders[0].id = vs;
   Shim3D_SetAllDirty(&glManager.dirtyState);
   GLShaderProgram *p = GLShader_GetProgram(shim, &misc, 0);
   Shim3D_ResetDirtyState(&glManager.dirtyState);
   if (p != nullptr && p->program != 0) {
      GLState_UseProgram(p->program);
   }
   return p;
}

/* Draws per timed batch, each batch ending in glFinish. */
const int kBatch = 64;

/* One prepared path: its program and the attribute limit it was built under. */
struct Path {
   int32_t vs, limit;
   GLShaderProgram *program;
   uint8_t pulling = 0;

   void Draws()
   {
      glManager.maxVertexAttribs = limit;
      shim->shaders[0].id = vs;
      GLState_UseProgram(program->program);
      uint32_t inUse = 0;
      for (int i = 0; i < kBatch; i++) {
         GLDraw_BindVertexInput(shim, program, 0, 0, &inUse, &pulling);
         kesh_glDrawArrays(GL_TRIANGLES, 0, 3);
      }
      kesh_glFinish();
   }
};

void
BM_DrawPulledRegisters4And5VsNative(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL manager on llvmpipe");
      return;
   }
   Path native = {1, nativeLimit != 0 ? nativeLimit : 16, nullptr};
   native.program = Prepare(native.vs, native.limit);
   Path pulled = {3, 4, nullptr};
   pulled.program = Prepare(pulled.vs, pulled.limit);
   if (native.program == nullptr || native.program->program == 0 ||
       pulled.program == nullptr || pulled.program->program == 0) {
      state.SkipWithError("the program did not link");
      return;
   }
   /* Untimed first turns: llvmpipe compiles each draw's shaders on first use. */
   pulled.Draws();
   native.Draws();
   nvlbench::RunInterleaved(state, [&pulled] { pulled.Draws(); }, [&native] { native.Draws(); });
   if ((pulled.pulling != 0) != (pulled.limit < 6) || (native.pulling != 0) != (native.limit < 6)) {
      state.SkipWithError("the draws did not take the path asked for");
   }
   state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DrawPulledRegisters4And5VsNative)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
