/*
 * shim3D.h --
 *
 *    Records that the Shim3D layer shares with the renderers and with the
 *    built-in shader generators: the dirty-state block (what changed in a
 *    3D context since a backend last consumed it; the GL renderer keeps its
 *    own copy and marks it after its internal draws so the next guest draw
 *    resends its state) and the vertex element layout. The layer itself
 *    keeps its own tables; only the records that cross module lines are
 *    laid out here.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
   SHIM3D_NUM_STAGES = 6,
   SHIM3D_NUM_LEGACY_STAGES = 3,
};

/* Dirty flags, bit n = what changed. */
enum {
   SHIM3D_DIRTY_VIEWPORTS = 1u << 0,
   SHIM3D_DIRTY_SCISSORS = 1u << 1,
   SHIM3D_DIRTY_RENDER_TARGETS = 1u << 2,
   SHIM3D_DIRTY_RENDER_STATES = 1u << 3,
   SHIM3D_DIRTY_SHADERS = 1u << 4,
   SHIM3D_DIRTY_LEGACY_CONSTANTS = 1u << 5,
   SHIM3D_DIRTY_INPUT_ASSEMBLY = 1u << 6,
   SHIM3D_DIRTY_ELEMENT_LAYOUT = 1u << 7,
   SHIM3D_DIRTY_TOPOLOGY = 1u << 8,
   SHIM3D_DIRTY_SHADER_RESOURCES = 1u << 9,
   SHIM3D_DIRTY_STREAM_OUTPUT = 1u << 10,
   SHIM3D_DIRTY_PREDICATION = 1u << 11,
   SHIM3D_DIRTY_BLEND_STATE = 1u << 12,
   SHIM3D_DIRTY_SAMPLERS = 1u << 13,
   SHIM3D_DIRTY_CONSTANT_BUFFERS = 1u << 14,
   SHIM3D_DIRTY_UA_VIEWS = 1u << 15,
   SHIM3D_DIRTY_COMPUTE_UA_VIEWS = 1u << 16,
   SHIM3D_DIRTY_SHADER_INTERFACES = 1u << 17,
   SHIM3D_DIRTY_ALL_FLAGS = 0x3FFFF,
};

/* A range of constants; empty when first > last. */
/*
 * What the running backend can do, filled by its GetCaps slot into a
 * cleared record: thirteen flag bytes, then two floats.
 */
typedef struct Shim3DCaps {
   uint8_t hasAlphaTest;
   uint8_t hasPointSprites;
   uint8_t hasPointFill;
   uint8_t hasPointDepthBias;
   uint8_t nativeFrontFace;        /* the backend reads the front face as a boolean */
   uint8_t useQuadBuffers;
   uint8_t detectKnownShaders;
   uint8_t packedDeclarations;
   uint8_t explicitVaryingLayout;
   uint8_t fixupBumpFormats;
   uint8_t blitRGBA;
   uint8_t wantsSPIRV;
   uint8_t convertIntegerInputs;
   float maxAliasedLineWidth;
   float maxSmoothLineWidth;
} Shim3DCaps;

typedef struct Shim3DDirtyRange {
   uint8_t first;
   uint8_t last;
} Shim3DDirtyRange;

typedef struct Shim3DStageDirtyMasks {
   uint16_t constantBuffers;
   uint16_t samplers;
   uint8_t interfacesChanged;   /* bit 0 */
   uint64_t resources[2];       /* shader-resource slots 0-63, 64-127 */
} Shim3DStageDirtyMasks;

typedef struct Shim3DDirtyState {
   uint32_t flags;
   uint8_t stageMask;
   uint8_t vertexBufferCount;
   uint8_t renderTargetCount;
   uint8_t uaViewCount;
   uint8_t viewportCount;
   uint8_t scissorCount;
   uint8_t computeUAViewCount;
   uint64_t renderStates;
   Shim3DDirtyRange floatConstants[SHIM3D_NUM_LEGACY_STAGES];
   Shim3DDirtyRange intConstants[SHIM3D_NUM_LEGACY_STAGES];
   Shim3DDirtyRange boolConstants[SHIM3D_NUM_LEGACY_STAGES];
   Shim3DDirtyRange stateRefs[SHIM3D_NUM_LEGACY_STAGES];
   Shim3DStageDirtyMasks stages[SHIM3D_NUM_STAGES];
} Shim3DDirtyState;

void Shim3D_SetAllDirty(Shim3DDirtyState *dirty);

/* The sRGB twin of a format; formats without one come back unchanged. */
uint32_t Shim3D_SRGBFormat(uint32_t format);


#define SHIM3D_MAX_ELEMENTS 32

/* One vertex element: six words, in the order the host defines them. */
typedef struct Shim3DInputElement {
   uint32_t inputSlot;
   uint32_t alignedByteOffset;
   uint32_t format;            /* SVGA3dSurfaceFormat */
   uint32_t inputSlotClass;    /* 0: per vertex */
   uint32_t instanceStepRate;
   uint32_t inputRegister;
} Shim3DInputElement;

/*
 * A vertex element layout (memory kind "Shim3DContext"). Layouts defined
 * by the guest fill every field and set definedByGuest; the built-in
 * layouts fill only the elements and the count.
 */
typedef struct Shim3DElementLayout {
   Shim3DInputElement elements[SHIM3D_MAX_ELEMENTS];
   uint32_t slotMask;          /* bit (input slot & 31) per element */
   uint8_t count;
   uint8_t highestRegister;
   uint8_t definedByGuest;
} Shim3DElementLayout;

static_assert(sizeof(Shim3DInputElement) == 24, "six words per element");
static_assert(offsetof(Shim3DElementLayout, slotMask) == 768, "mask after 32 elements");
static_assert(offsetof(Shim3DElementLayout, count) == 772, "count after the mask");

/* One vertex-buffer binding of a context. */
typedef struct Shim3DVertexBuffer {
   int32_t surfaceId;          /* -1: unbound */
   int32_t stride;
   int32_t offset;
   uint32_t reserved;
} Shim3DVertexBuffer;

#define SHIM3D_MAX_VERTEX_BUFFERS 32
#define SHIM3D_MAX_SO_TARGETS 4

/*
 * A context's resolved pipeline state, as far as the renderers read it so
 * far: the vertex buffers, the topology, the stream-output targets and
 * declaration, and the predicate.
 */
typedef struct Shim3DState {
   Shim3DVertexBuffer vertexBuffers[SHIM3D_MAX_VERTEX_BUFFERS];
   uint32_t topology;          /* SVGA3D primitive type */
   int32_t soTargets[SHIM3D_MAX_SO_TARGETS];   /* surface ids by output slot, -1: unbound */
   void *streamOut;            /* the backend's stream-output declaration, or null */
   int32_t predicateId;        /* -1: none */
   uint32_t predicateValue;
} Shim3DState;

/* The per-context Shim3D record; its state comes first. */
typedef struct Shim3DContext {
   Shim3DState state;
   Shim3DDirtyState dirty;
} Shim3DContext;

#ifdef __cplusplus
}
#endif
