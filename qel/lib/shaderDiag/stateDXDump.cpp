/*
 * stateDXDump.cpp --
 *
 *    The DX pipeline state of a context as one line of JSON: every slot of
 *    every fixed-size array, bound or not, so two dumps line up field by
 *    field. Unbound object ids (0xFFFFFFFF) print as null where a binding
 *    can be absent; sampler, shader and state-object ids print as numbers.
 */
#include <stdarg.h>
#include <string.h>

#include "dynbuf.h"
#include "stateDump.h"
#include "str.h"
#include "svga3dNames.h"

namespace {

const uint32_t kUnbound = 0xFFFFFFFFu;

void
StateDXDumpId(DynBuf *b, uint32_t id)
{
   if (id == kUnbound) {
      DynBuf_Append(b, "null", 4);
   } else {
      StateDXDump_Printf(b, "%u", id);
   }
}

void
StateDXDumpUintArray(DynBuf *b, const int32_t *values, uint32_t count)
{
   StateDXDump_Printf(b, "[");
   for (uint32_t i = 0; i < count; i++) {
      StateDXDump_Printf(b, i == 0 ? "%u" : ", %u", (uint32_t)values[i]);
   }
   StateDXDump_Printf(b, "]");
}

void
StateDXDumpNamedValue(DynBuf *b, const char *key, uint32_t value, const char *text)
{
   StateDXDump_Printf(b, "\"%s\": { \"value\": %u, \"text\": \"%s\" }", key, value,
                      text != NULL ? text : "");
}

} // namespace

void
StateDXDump_Printf(DynBuf *buffer, const char *format, ...)
{
   char scratch[2048];
   va_list ap;

   va_start(ap, format);
   int n = Str_Vsnprintf(scratch, sizeof scratch, format, ap);
   va_end(ap);
   if (n >= 0 && (size_t)n < sizeof scratch) {
      DynBuf_Append(buffer, scratch, (size_t)n);
   }
}

void
StateDXDump_PrintBuffer(uint32_t id, uint32_t stride, uint32_t offset, DynBuf *buffer)
{
   StateDXDump_Printf(buffer, "{ \"buffer\": ");
   StateDXDumpId(buffer, id);
   StateDXDump_Printf(buffer, ", \"stride\": %u, \"offset\": %u }", stride, offset);
}

void
StateDXDump_PrintIdArray(const int32_t *ids, uint32_t count, DynBuf *buffer)
{
   StateDXDump_Printf(buffer, "[");
   for (uint32_t i = 0; i < count; i++) {
      if (i != 0) {
         StateDXDump_Printf(buffer, ", ");
      }
      StateDXDumpId(buffer, (uint32_t)ids[i]);
   }
   StateDXDump_Printf(buffer, "]");
}

void
StateDXDump_PrintStage(const DXPipelineStage *stage, DynBuf *buffer)
{
   StateDXDump_Printf(buffer, "{ \"shaderId\": %u, \"constantBuffers\": [",
                      (uint32_t)stage->shaderId);
   for (uint32_t i = 0; i < SHIM3D_NUM_CONSTANT_BUFFERS; i++) {
      const Shim3DConstantBuffer *cb = &stage->constantBuffers[i];
      StateDXDump_Printf(buffer, i == 0 ? "{ \"sid\": " : ", { \"sid\": ");
      StateDXDumpId(buffer, (uint32_t)cb->sid);
      StateDXDump_Printf(buffer, ", \"offsetInBytes\": %u, \"sizeInBytes\": %u }", cb->offset,
                         cb->size);
   }
   StateDXDump_Printf(buffer, "], \"shaderResources\": ");
   StateDXDump_PrintIdArray(stage->shaderResources, SHIM3D_NUM_SRVS, buffer);
   StateDXDump_Printf(buffer, ", \"samplers\": ");
   StateDXDumpUintArray(buffer, stage->samplers, SHIM3D_NUM_SAMPLERS);
   StateDXDump_Printf(buffer, ", \"codeSize\": %u }", stage->codeSize);
}

char *
StateDXDump_ToJSON(const DXPipelineState *state)
{
   /* The record keeps the stages VS, PS, GS, HS, DS, CS; the text lists DS before HS. */
   static const struct {
      const char *name;
      int index;
   } stages[] = {
      {"VS", 0}, {"PS", 1}, {"GS", 2}, {"DS", 4}, {"HS", 3}, {"CS", 5},
   };
   DynBuf b;
   DynBuf_Init(&b);

   StateDXDump_Printf(&b, "{ \"shader\": { ");
   for (size_t i = 0; i < sizeof stages / sizeof stages[0]; i++) {
      StateDXDump_Printf(&b, i == 0 ? "\"%s\": " : ", \"%s\": ", stages[i].name);
      StateDXDump_PrintStage(&state->stages[stages[i].index], &b);
   }
   StateDXDump_Printf(&b, "}");

   StateDXDump_Printf(&b, ", \"inputAssembly\": { \"layout\": %u, \"vertexBuffers\": [",
                      (uint32_t)state->elementLayoutId);
   for (uint32_t i = 0; i < SHIM3D_NUM_VERTEX_BUFFERS; i++) {
      if (i != 0) {
         StateDXDump_Printf(&b, ", ");
      }
      StateDXDump_PrintBuffer((uint32_t)state->vertexBuffers[i].sid,
                              state->vertexBuffers[i].stride, state->vertexBuffers[i].offset,
                              &b);
   }
   StateDXDump_Printf(&b, "], \"indexBuffer\": ");
   StateDXDump_PrintBuffer((uint32_t)state->indexBuffer.sid, state->indexBuffer.indexSize,
                           state->indexBuffer.offset, &b);
   StateDXDump_Printf(&b, ", ");
   StateDXDumpNamedValue(&b, "indexBufferFormat", state->indexFormat,
                         SVGA3d_FormatName(state->indexFormat));
   StateDXDump_Printf(&b, ", ");
   StateDXDumpNamedValue(&b, "topology", state->topology,
                         SVGA3d_PrimitiveTypeName(state->topology & 0xFF));
   StateDXDump_Printf(&b, " }");

   StateDXDump_Printf(&b,
                      ", \"renderState\": { \"blend\": %u, \"blendFactor\": [%.9g, %.9g, %.9g, "
                      "%.9g], \"sampleMask\": %u, \"depthStencil\": %u, \"stencilRef\": %u, "
                      "\"rasterizer\": %u, \"depthStencilView\": %u, \"renderTargetViews\": ",
                      (uint32_t)state->blendStateId, (double)state->blendFactor[0],
                      (double)state->blendFactor[1], (double)state->blendFactor[2],
                      (double)state->blendFactor[3], state->sampleMask,
                      state->depthStencilStateId, state->stencilRef, state->rasterizerStateId,
                      (uint32_t)state->depthStencilViewId);
   StateDXDump_PrintIdArray(state->renderTargetViewIds, SHIM3D_NUM_RENDER_TARGETS, &b);
   StateDXDump_Printf(&b, " }");

   StateDXDump_Printf(&b, ", \"streamOut\": { \"targets\": ");
   StateDXDumpUintArray(&b, state->soTargets, SHIM3D_NUM_SO_TARGETS);
   StateDXDump_Printf(&b, ", \"soid\": ");
   StateDXDumpId(&b, (uint32_t)state->streamOutputId);
   StateDXDump_Printf(&b, " }");

   StateDXDump_Printf(&b, ", \"viewports\": [");
   for (uint32_t i = 0; i < SHIM3D_NUM_VIEWPORTS; i++) {
      const Shim3DViewport *v = &state->viewports[i];
      StateDXDump_Printf(&b,
                         "%s{ \"x\": %.9g, \"y\": %.9g, \"width\": %.9g, \"height\": %.9g, "
                         "\"minDepth\": %.9g, \"maxDepth\": %.9g }",
                         i == 0 ? "" : ", ", (double)v->x, (double)v->y, (double)v->width,
                         (double)v->height, (double)v->minDepth, (double)v->maxDepth);
   }
   StateDXDump_Printf(&b, "], \"numViewports\": %u, \"numScissorRects\": %u, \"scissorRects\": [",
                      (uint32_t)state->numViewports, (uint32_t)state->numScissorRects);
   for (uint32_t i = 0; i < SHIM3D_NUM_VIEWPORTS; i++) {
      const Shim3DScissor *r = &state->scissors[i];
      StateDXDump_Printf(&b,
                         "%s{ \"left\": %d, \"top\": %d, \"right\": %d, \"bottom\": %d }",
                         i == 0 ? "" : ", ", r->left, r->top, r->right, r->bottom);
   }
   StateDXDump_Printf(&b, "]");

   StateDXDump_Printf(&b, ", \"predication\": { \"queryId\": ");
   StateDXDumpId(&b, (uint32_t)state->predicateId);
   StateDXDump_Printf(&b, ", \"predicateValue\": %u } }", state->predicateValue);

   return DynBuf_DetachString(&b);
}
