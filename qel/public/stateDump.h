/*
 * stateDump.h --
 *
 *    Diagnostic text of a context's pipeline state: the legacy
 *    fixed-function state through a self-contained snapshot, as an
 *    indented JSON-like text (the bound shaders appear as their assembly
 *    listing, unescaped), and the DX pipeline state as one JSON line.
 *    Beside them, the SVGA3D render-state, texture-stage-state and
 *    transform names in both directions. Every text is a NUL-terminated
 *    block of the C library's allocator that the caller frees.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stateFFPKey.h"
#include "shim3D.h"

struct DynBuf;

enum {
   STATEFFPDUMP_NUM_STAGES = 8,
   STATEFFPDUMP_NUM_LIGHTS = 8,
   STATEFFPDUMP_NUM_MATRICES = 15,
};

typedef struct FFPSnapshotShader {
   uint32_t id;            /* 0xFFFFFFFF: none */
   uint32_t numTokens;
   uint32_t *tokens;       /* owned by the snapshot */
} FFPSnapshotShader;

typedef struct FFPStateSnapshot {
   uint32_t zero;
   int32_t viewport[4];
   int32_t scissorRect[4];
   float zRange[2];
   uint32_t renderStates[SVGA3D_RS_MAX + 1];
   uint32_t numTextureStages;
   uint32_t textureStages[STATEFFPDUMP_NUM_STAGES][SVGA3D_TS_MAX];
   uint32_t face;
   FFPMaterial material;
   float clipPlanes[6][4];
   float matrices[STATEFFPDUMP_NUM_MATRICES][16];
   uint32_t numLights;
   FFPLight lights[STATEFFPDUMP_NUM_LIGHTS];
   StateRefShaderConsts shaderConsts[3];   /* vertex, fragment, a third never printed */
   FFPSnapshotShader vertexShader;
   FFPSnapshotShader pixelShader;
} FFPStateSnapshot;

typedef struct StateFFPDumpName {
   const char *name;
   uint32_t value;
} StateFFPDumpName;

extern const StateFFPDumpName svga3dRenderStateNames[100];
extern const StateFFPDumpName svga3dTextureStateNames[34];
extern const StateFFPDumpName svga3dTransformNames[16];

bool StateFFPDump_Snapshot(const FFPLegacyState *legacy, FFPStateSnapshot *snapshot);
void StateFFPDump_FreeSnapshot(FFPStateSnapshot *snapshot);
char *StateFFPDump_ToJSON(const FFPStateSnapshot *snapshot);
bool StateFFPDump_CopyShaderTokens(const FFPLegacyShader *shader, uint32_t *count,
                                   uint32_t **copy);

void StateFFPDump_PrintUint(struct DynBuf *buffer, uint32_t value);
void StateFFPDump_PrintFloat(struct DynBuf *buffer, float value);
void StateFFPDump_PrintFloat2(struct DynBuf *buffer, const float *values);
void StateFFPDump_PrintFloat4(struct DynBuf *buffer, const float *values);
void StateFFPDump_PrintInt4(struct DynBuf *buffer, const int32_t *values);
void StateFFPDump_PrintShaderConsts(const StateRefShaderConsts *consts, struct DynBuf *buffer);

uint32_t StateFFPDump_LookupByName(const StateFFPDumpName *table, size_t rows, const char *name,
                                   int *found);
uint32_t StateFFPDump_RenderStateByName(const char *name, int *found);
uint32_t StateFFPDump_TextureStateByName(const char *name, int *found);
uint32_t StateFFPDump_TransformByName(const char *name, int *found);
const char *StateFFPDump_RenderStateName(uint32_t value, int *found);
const char *StateFFPDump_TextureStateName(uint32_t value, int *found);
const char *StateFFPDump_TransformName(uint32_t value, int *found);

char *StateDXDump_ToJSON(const DXPipelineState *state);
void StateDXDump_Printf(struct DynBuf *buffer, const char *format, ...)
   __attribute__((format(printf, 2, 3)));
void StateDXDump_PrintBuffer(uint32_t id, uint32_t stride, uint32_t offset,
                             struct DynBuf *buffer);
void StateDXDump_PrintIdArray(const int32_t *ids, uint32_t count, struct DynBuf *buffer);
void StateDXDump_PrintStage(const DXPipelineStage *stage, struct DynBuf *buffer);
