/*
 * vkrDraw.h --
 *
 *    The work itself: draws, dispatches, stream output with its counters
 *    and the checks a draw makes of the guest's buffers before Vulkan
 *    sees them. The encoder operations live in vkrEncoderDraw.cpp; the
 *    state application that runs before each draw or dispatch and the
 *    backend slots around them in vkrDraw.cpp. Renderer thread only.
 */
#pragma once

#include <stdint.h>

#include <vulkan/vulkan.h>

struct VKRCommandEncoder;
struct VKRStreamOutput;
struct VKRSurface;

struct VKRDevice;

/* Bound to the stream-output slots that a declaration does not use. */
VKRSurface *VKRDevice_GetDummySOBuffer(VKRDevice *dev);
void VKRDevice_DestroyDummySOBuffer(VKRDevice *dev);

/* Who touched a stream-output counter last. */
enum {
   VKR_SO_COUNTER_UNTOUCHED = 0,
   VKR_SO_COUNTER_READ_INDIRECT = 1,
   VKR_SO_COUNTER_READ = 2,
   VKR_SO_COUNTER_WRITTEN = 3,
};

/* An soOffset with this bit continues where the counter stands. */
enum { VKR_SO_OFFSET_CONTINUE = 1 };

/*
 * Whether indices [first, first + count) of indexBytes each, read from
 * offset, lie inside a buffer of bufferSize bytes. Any 32-bit overflow on
 * the way counts as out of bounds.
 */
bool VKRDraw_IndexRangeInBounds(uint32_t offset, uint32_t indexBytes, uint32_t first,
                                uint32_t count, uint32_t bufferSize);

/*
 * What the non-indexed bounds check reads: the pipeline key's attributes
 * and bindings, the divisor of each binding (by position in bindings), and
 * per binding slot the bound buffer's size (0: none) and offset.
 */
struct VKRDrawBoundsInput {
   uint32_t attributeCount;
   const VkVertexInputAttributeDescription *attributes;
   uint32_t bindingCount;
   const VkVertexInputBindingDescription *bindings;
   const uint32_t *divisors;
   const uint64_t *bufferSizes;
   const uint64_t *bufferOffsets;
};

/*
 * The first attribute whose last element lies beyond its buffer, each
 * counted with its own binding's input rate; -1 when all fit. Sizes are
 * computed in 64 bits so no guest value can wrap them into range.
 */
int32_t VKRDraw_FirstAttributeOutOfBounds(const VKRDrawBoundsInput *in, uint32_t first,
                                          uint32_t count, uint32_t firstInstance,
                                          uint32_t instanceCount);
/* Logs the out-of-bounds warning with every attribute and binding. */
void VKRDraw_LogOutOfBounds(const VKRDrawBoundsInput *in, uint32_t first, uint32_t count);

/*
 * The vertex count of a draw over the byte count of a stream-output
 * buffer read from offset; 0 when the offset lies at or past the end or
 * the stride is 0.
 */
uint32_t VKRDraw_ByteCountVertices(uint32_t byteCount, uint32_t offset, uint32_t stride);

/*
 * Stream output. Targets are buffer surfaces (null: none); a bound
 * declaration streams from the next draw on.
 */
void VKRCommandEncoder_SetStreamOutput(VKRCommandEncoder *enc, VKRStreamOutput *decl,
                                       const int32_t targetIds[4]);
uint32_t VKRCommandEncoder_SetStreamOutputOffset(VKRCommandEncoder *enc, VKRSurface *surface,
                                                 uint32_t offset);
uint32_t VKRCommandEncoder_ReadStreamOutputCounter(VKRCommandEncoder *enc, VKRSurface *surface);
void VKRCommandEncoder_EndStreamOutput(VKRCommandEncoder *enc);
void VKRCommandEncoder_StreamOutputDestroyed(VKRCommandEncoder *enc, VKRStreamOutput *decl);

/*
 * The stream-output half of a draw's preparation, split so the render
 * pass can open between them: the first sets up buffers, counters and
 * barriers outside the pass, the second binds and begins inside it.
 */
struct VKRStreamOutputBinding {
   bool rebind;
   bool begin;
   VkBuffer buffers[4];
   VkDeviceSize offsets[4];
   VkDeviceSize sizes[4];
   VkBuffer counterBuffers[4];
   /* The targets' offsets before preparation, for a draw that is skipped. */
   VKRSurface *targets[4];
   uint32_t priorOffset[4];
   uint32_t priorBase[4];
};
void VKRCommandEncoder_PrepareStreamOutput(VKRCommandEncoder *enc,
                                           VKRStreamOutputBinding *binding);
void VKRCommandEncoder_AbandonStreamOutput(VKRCommandEncoder *enc,
                                           const VKRStreamOutputBinding *binding);
void VKRCommandEncoder_BindStreamOutput(VKRCommandEncoder *enc, VkCommandBuffer cmd,
                                        const VKRStreamOutputBinding *binding);

/* What runs after every recorded draw, or after one skipped by a bounds check. */
void VKRCommandEncoder_AfterDraw(VKRCommandEncoder *enc);

struct Shim3DState;
struct Shim3DVertexBuffer;

/*
 * Draws. Without an indirect-argument buffer a count or instance count of
 * 0 records nothing and skips AfterDraw; a draw refused by the bounds
 * check, or one with nothing valid to draw with, records nothing but runs
 * AfterDraw.
 */
void VKRCommandEncoder_Draw(int32_t contextId, VKRCommandEncoder *enc, uint32_t first,
                            uint32_t count, int32_t vertexOffset, uint32_t firstInstance,
                            uint32_t instanceCount, bool indexed);
/* The command buffer to draw into, inside the render pass; null when nothing may be drawn. */
VkCommandBuffer VKRCommandEncoder_PrepareDraw(int32_t contextId, VKRCommandEncoder *enc,
                                              uint32_t vertexCount, VKRSurface *indexSurface,
                                              VKRSurface *soCounterSurface);
/*
 * Patches read by a geometry shader from the patch buffer: its view into
 * the UA slot past the guest's, sized for vertexCount vertices of the
 * vertex shader's outputs.
 */
void VKRCommandEncoder_BindPatchBuffer(VKRCommandEncoder *enc, uint32_t vertexCount);
void VKRCommandEncoder_Dispatch(int32_t contextId, VKRCommandEncoder *enc, uint32_t x,
                                uint32_t y, uint32_t z);
void VKRCommandEncoder_DrawAuto(int32_t contextId, VKRCommandEncoder *enc,
                                const Shim3DState *shimContext);
void VKRCommandEncoder_DrawByteCount(int32_t contextId, VKRCommandEncoder *enc,
                                     uint32_t byteCount, const Shim3DVertexBuffer *binding);

/*
 * State application: the changed parts of a context's state turned into
 * the encoder's setters before each draw or dispatch, in a fixed order,
 * and the dirty block cleared.
 */
struct Shim3DDirtyState;
struct VKRDevice;
void VKRDraw_ApplyState(VKRDevice *device, VKRCommandEncoder *enc, uint32_t contextIndex,
                        const Shim3DState *dxState, Shim3DDirtyState *dirty,
                        bool internalContext);
/* False when no compute shader is bound; *computeUAVs tells whether its UA views changed. */
bool VKRDispatch_ApplyState(VKRCommandEncoder *enc, uint32_t contextIndex,
                            const Shim3DState *dxState, Shim3DDirtyState *dirty,
                            bool *computeUAVs);
bool VKRDraw_BindStageResources(VKRCommandEncoder *enc, const Shim3DState *dxState,
                                uint32_t firstStage, uint32_t endStage);
void VKRDraw_BindUAViews(VKRCommandEncoder *enc, const Shim3DState *dxState, bool forDraw);
void VKRClear_ContextTargets(VKRDevice *device, const Shim3DState *dxState, uint32_t flags,
                             const uint32_t color[4], uint32_t stencil, uint32_t rectCount,
                             const uint32_t *rects, float depth);
/* The guest's rasterizer (30 bytes) and depth-stencil (20 bytes) records of a context. */
void VKRDraw_RasterizerRecord(const Shim3DState *dxState, uint8_t record[32]);
void VKRDraw_DepthStencilRecord(const Shim3DState *dxState, uint8_t record[20]);

/* The Shim3D backend slots of draws, dispatches and the context clear. */
int32_t VKR_Draw(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, uint32_t vertexCount,
                 uint32_t startVertex);
int32_t VKR_DrawIndexed(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                        uint32_t indexCount, uint32_t startIndex, int32_t baseVertex);
int32_t VKR_DrawInstanced(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                          uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex,
                          uint32_t startInstance);
int32_t VKR_DrawInstancedIndirect(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                                  uint32_t argSid, uint32_t offset);
int32_t VKR_DrawIndexedInstanced(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                                 uint32_t indexCount, uint32_t instanceCount,
                                 uint32_t startIndex, int32_t baseVertex,
                                 uint32_t startInstance);
int32_t VKR_DrawIndexedInstancedIndirect(uint32_t cid, Shim3DState *state,
                                         Shim3DDirtyState *dirty, uint32_t argSid,
                                         uint32_t offset);
int32_t VKR_DrawAuto(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty);
void VKR_Dispatch(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, uint32_t x,
                  uint32_t y, uint32_t z);
void VKR_DispatchIndirect(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                          uint32_t argSid, uint32_t offset);
void VKR_ClearContext(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, uint32_t flags,
                      const float *color, float depth, uint32_t stencil, uint32_t rectCount,
                      const void *rects);

/*
 * The uint fill of a UA view's texels through the compute program, in
 * the current command buffer outside any render pass. The view keeps a
 * texel view of vkFormat for it; the program goes when the last such
 * view does (EndUintMetaFill).
 */
struct VKRMetaFillParams;
struct VKRView;
void VKRCommandEncoder_BeginUintMetaFill(VKRCommandEncoder *enc, VKRView *uaView,
                                         VkFormat vkFormat, const VKRMetaFillParams *params);
void VKRCommandEncoder_EndUintMetaFill(VKRCommandEncoder *enc);
