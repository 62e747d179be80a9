/*
 * stateFFPProgram.h --
 *
 *    The fixed-function programs: the record a finished program is handed
 *    back in, the builders that turn an FFPKey into the vertex, geometry
 *    and pixel programs of the three program caches, and the vertex
 *    program generator (transform, lighting, fog, point size, texture
 *    coordinates) with the working record its helpers share.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "shaderTransSM1.h"
#include "stateFFPKey.h"
#include "urgoEmit.h"

struct Shim3DCaps;

/* A finished program: words (kind "Shim3DEmit"), capacity and references. */
typedef UrgoProgramInfo FFPProgram;

/*
 * Usage and usage index of the element that feeds each vertex input
 * register; 0xFF, 0xFF where none does. One entry per possible key
 * element (31) and one spare, so no declaration writes past the map.
 */
#define FFP_VERTEX_INPUT_MAP_ENTRIES 32

typedef struct FFPVertexInputMap {
   uint8_t entries[FFP_VERTEX_INPUT_MAP_ENTRIES][2];
} FFPVertexInputMap;

/* The working record of one vertex-program build; zeroed at its start. */
typedef struct TnLGenState {
   ShaderTransInstState head;   /* first: the shared instruction helpers take it */
   const FFPKey *key;
   /* Inputs found among the vertex elements. */
   UrgoOperand preTransformed;
   UrgoOperand position;
   UrgoOperand normal;
   UrgoOperand colour0;
   UrgoOperand colour1;
   UrgoOperand blendWeights;
   UrgoOperand fog;
   UrgoOperand pointSize;
   UrgoOperand texCoords[8];
   uint8_t texCoordComponents[8];
   /* Cached vectors, computed on first use. */
   UrgoOperand eyePosition;
   UrgoOperand clipPosition;
   UrgoOperand lightVector;
   UrgoOperand eyeNormal;
   UrgoOperand attenuation;
   UrgoOperand spotFactor;
   UrgoOperand viewVector;
   UrgoOperand reflectionVector;
   UrgoOperand sphereMap;
   /* Lighting accumulators. */
   UrgoOperand ambient;
   UrgoOperand diffuse;
   UrgoOperand specular;
   /* The POSITION 0 output, or the temporary standing for it with clip planes. */
   UrgoOperand positionOutput;
} TnLGenState;

/* Operand shorthands of the vertex-processing generators. */
inline bool
TnLPresent(const UrgoOperand &op)
{
   return op.file != URGO_FILE_NULL;
}

inline UrgoOperand
TnLRep(UrgoOperand op, uint32_t c)
{
   return ShaderTransInst_ReplicateComponent(c, op);
}

inline UrgoOperand
TnLNeg(UrgoOperand op)
{
   op.negate = !op.negate;
   return op;
}

inline UrgoOperand
TnLSat(UrgoOperand op)
{
   op.saturate = 1;
   return op;
}

/* Vertex-part fields of the key read by the vertex program. */
static inline uint32_t
StateFFPKey_VertexBlend(const FFPKey *key)
{
   return (key->vertexBits >> 7) & 3;
}

static inline uint32_t
StateFFPKey_VertexFog(const FFPKey *key)
{
   return (key->vertexBits >> 5) & 3;
}

static inline uint32_t
StateFFPKey_PixelFog(const FFPKey *key)
{
   return (key->fogControl >> 3) & 3;
}

static inline uint32_t
StateFFPKey_LightCount(const FFPKey *key)
{
   return (key->vertexBits >> 13) & 0xF;
}

static inline uint32_t
StateFFPKey_MaterialSource(const FFPKey *key, uint32_t shift)
{
   return (key->vertexBits >> shift) & 3;
}

enum {
   FFP_MATERIAL_AMBIENT_SHIFT = 17,
   FFP_MATERIAL_DIFFUSE_SHIFT = 19,
   FFP_MATERIAL_SPECULAR_SHIFT = 21,
   FFP_MATERIAL_EMISSIVE_SHIFT = 23,
};

/* Program records and builders (stateFFPProgram.cpp). */
void StateFFPKey_FinishVertexProgram(UrgoEmitContext *builder, FFPProgram *program,
                                     UrgoEmitOutputList *outputs);
bool StateFFPKey_BuildGeometryProgram(const FFPKey *key, const uint8_t *geometryKey,
                                      const struct Shim3DCaps *caps, FFPProgram *program,
                                      const UrgoEmitOutputList *vertexOutputs);
bool StateFFPKey_BuildPixelProgram(const FFPKey *key, const uint8_t *pixelPart,
                                   uint32_t tokenCount, const uint32_t *tokens,
                                   FFPProgram *program, const struct Shim3DCaps *caps);
void StateFFPKey_FreeVertexProgram(FFPProgram *program);
void StateFFPKey_FreeGeometryProgram(FFPProgram *program);
void StateFFPKey_FreePixelProgram(FFPProgram *program);
/* Stage 1 pixel, else vertex; translates with an all-zero key. */
bool StateFFPKey_TestTranslateShader(uint32_t stage, const uint32_t *tokens,
                                     uint32_t byteLength);
/* The CPU encoding of a linear colour to sRGB, in place. */
void StateFFPKey_LinearToSRGB(float *red, float *green, float *blue);

/* Generators the builders call. */
bool StateFFPTransTSS_Build(UrgoEmitContext *builder, const FFPKey *key,
                            const uint8_t *pixelPart, const struct Shim3DCaps *caps);
bool StateFFPTransGS_Build(UrgoEmitContext *builder, const FFPKey *key,
                           const UrgoEmitOutputList *vertexOutputs,
                           const struct Shim3DCaps *caps);
bool ShaderTransPS_Translate(UrgoEmitContext *builder, const FFPKey *key,
                             const uint8_t *pixelKey, uint32_t tokenCount,
                             const uint32_t *tokens, const struct Shim3DCaps *caps);
/* Fog code 1 linear, 2 exponential, 3 squared exponential; saturated into dst. */
void StateFFPKey_EmitFogFactor(struct UrgoEmitContext *ctx, uint32_t fogCode, bool wBased,
                               struct UrgoOperand dst, struct UrgoOperand src);

/* The vertex program (stateFFPTransTnL.cpp). */
bool StateFFPTransTnL_Build(UrgoEmitContext *builder, const FFPKey *key,
                            const struct Shim3DCaps *caps, FFPVertexInputMap *inputMap);
void StateFFPTransTnL_TransformByMatrix(TnLGenState *st, uint32_t matrix, bool full,
                                        UrgoOperand dst, UrgoOperand src);
void StateFFPTransTnL_BlendTransform(TnLGenState *st, const uint32_t matrices[4], bool full,
                                     UrgoOperand dst, UrgoOperand src);
UrgoOperand StateFFPTransTnL_TransformedPosition(TnLGenState *st, bool eye,
                                                 UrgoOperand *cache);
UrgoOperand StateFFPTransTnL_EyeNormal(TnLGenState *st);
UrgoOperand StateFFPTransTnL_ViewVector(TnLGenState *st);
UrgoOperand StateFFPTransTnL_ReflectionVector(TnLGenState *st);
void StateFFPTransTnL_ReleaseCached(TnLGenState *st, UrgoOperand *cache);

/* Lighting (stateFFPLight.cpp). Light types as the legacy state numbers them. */
enum {
   FFP_LIGHT_POINT = 1,
   FFP_LIGHT_SPOT = 3,
   FFP_LIGHT_DIRECTIONAL = 4,
};

void StateFFPTransTnL_EmitUnlit(TnLGenState *st, UrgoOperand colour0Out,
                                UrgoOperand colour1Out);
void StateFFPTransTnL_EmitLit(TnLGenState *st, UrgoOperand colour0Out, UrgoOperand colour1Out);
void StateFFPTransTnL_EmitLight(TnLGenState *st, uint32_t type, uint32_t light);
UrgoOperand StateFFPTransTnL_LightVector(TnLGenState *st, uint32_t type, uint32_t light);
UrgoOperand StateFFPTransTnL_Attenuation(TnLGenState *st, uint32_t type, uint32_t light);
void StateFFPTransTnL_ApplyAttenuation(TnLGenState *st, uint32_t type, uint32_t light,
                                       UrgoOperand o);
UrgoOperand StateFFPTransTnL_MaterialSource(TnLGenState *st, uint32_t source,
                                            uint32_t materialRef);
