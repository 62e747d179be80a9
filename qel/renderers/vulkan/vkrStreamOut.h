/*
 * vkrStreamOut.h --
 *
 *    Stream-output declarations of the Vulkan renderer: the guest's list
 *    of captured registers, merged into a compact reference-counted record
 *    that shader variants point to and the encoder binds buffers from.
 *    Its layout matches Urgo2SpirvStreamOutput, so a key may hand it to
 *    the translator as it is. Renderer thread only.
 */
#pragma once

#include <stdint.h>

#include "urgo2spirv.h"

struct VKRDevice;

enum { VKR_STREAM_OUTPUT_MAX_ENTRIES = 512, VKR_STREAM_OUTPUT_SLOTS = 4 };

/* One guest declaration entry, 16 bytes. */
struct VKRStreamOutputDecl {
   uint32_t outputSlot;
   uint32_t registerIndex;
   uint8_t registerMask;
   uint8_t pad[3];
   uint32_t stream;
};
static_assert(sizeof(VKRStreamOutputDecl) == 16);

struct VKRStreamOutputEntry {
   uint8_t outputSlot;
   uint8_t registerIndex;
   uint8_t componentMask;
   uint8_t stream;
};

struct VKRStreamOutput {
   uint32_t refCount;
   uint32_t entryCount;
   uint16_t slotMask;
   uint8_t slotCount;
   uint8_t rasterizedStream;
   uint16_t strides[VKR_STREAM_OUTPUT_SLOTS];
   VKRStreamOutputEntry entries[VKR_STREAM_OUTPUT_MAX_ENTRIES];
};
static_assert(sizeof(VKRStreamOutput) == sizeof(Urgo2SpirvStreamOutput));
static_assert(offsetof(VKRStreamOutput, slotMask) == offsetof(Urgo2SpirvStreamOutput, bufferMask));
static_assert(offsetof(VKRStreamOutput, strides) == offsetof(Urgo2SpirvStreamOutput, strides));
static_assert(offsetof(VKRStreamOutput, entries) == offsetof(Urgo2SpirvStreamOutput, entries));

/*
 * The record of a guest declaration, with one reference. The stride limit
 * comes from the device's transform-feedback properties (none: no check).
 */
VKRStreamOutput *VKR_DefineStreamOutput(const VKRDevice *dev, uint32_t entryCount,
                                        uint32_t strideCount, uint32_t rasterizedStream,
                                        const uint32_t *strides,
                                        const VKRStreamOutputDecl *entries);
void VKRStreamOutput_AddRef(VKRStreamOutput *so);
/* Drops one reference; the last frees the record. Null is ignored. */
void VKRStreamOutput_Release(VKRStreamOutput *so);
/* Whether two records capture the same outputs (everything after the count). */
bool VKRStreamOutput_Equal(const VKRStreamOutput *a, const VKRStreamOutput *b);
