/*
 * stateRef.h --
 *
 *    State-reference tables: the values a translated fixed-function or
 *    shader model 1-3 program needs from pipeline state, addressed as
 *    CONSTSCRATCH[n], plus the guest constant ranges it reads and the
 *    constants it defines itself. The builder fills a table while a
 *    program is built; the 3D layer evaluates it at draw time into one vec4
 *    per reference. A table belongs to one program and a cache to one
 *    rendering context; neither takes a lock.
 */
#pragma once

#include <stdint.h>

#include "stateFFPKey.h"

#define STATEREF_MAX_REFS 184
#define STATEREF_MAX_IMMEDIATES 256

/* Reference kinds. */
enum {
   STATEREF_KIND_DERIVED = 0,
   STATEREF_KIND_COMBINER = 1,
   STATEREF_KIND_MATRIX = 2,
   STATEREF_KIND_LIGHT = 3,
   STATEREF_KIND_VSCONST = 4,
   STATEREF_KIND_PSCONST = 5,
};

enum {
   DERIVED_SCREEN_INV = 0,
   DERIVED_FOG_LINEAR = 1,
   DERIVED_FOG_EXP = 2,
   DERIVED_FOG_EXP2 = 3,
   DERIVED_FOG_COLOR = 4,
   DERIVED_AMBIENT = 5,
   DERIVED_MATERIAL_AMBIENT = 6,
   DERIVED_MATERIAL_DIFFUSE = 7,
   DERIVED_MATERIAL_SPECULAR = 8,
   DERIVED_MATERIAL_EMISSIVE = 9,
   DERIVED_MATERIAL_POWER = 10,
   DERIVED_POINT_SIZE = 11,
   DERIVED_POINT_SCALE = 12,
   DERIVED_POINT_SIZE_MINMAX = 13,
   DERIVED_ALPHAREF = 14,
   DERIVED_TEXTUREFACTOR = 15,
   DERIVED_POINT_RENDERING = 16,
   DERIVED_UCP_0 = 17,   /* 17-22: user clip planes 0-5 */
   DERIVED_LAST = 22,
};

enum {
   COMBINER_BUMPENVMAT = 0,
   COMBINER_BUMPENVL = 1,
   COMBINER_COLORKEY = 2,
   COMBINER_CONSTANT = 3,
};

enum {
   MATRIX_WORLD = 0,
   MATRIX_WORLD1 = 1,
   MATRIX_WORLD2 = 2,
   MATRIX_WORLD3 = 3,
   MATRIX_WV = 4,
   MATRIX_VIEW = 5,
   MATRIX_VP = 6,
   MATRIX_WVP = 7,
   MATRIX_NORMAL = 8,
   MATRIX_NORMAL1 = 9,
   MATRIX_NORMAL2 = 10,
   MATRIX_NORMAL3 = 11,
   MATRIX_TEXTURE0 = 12,   /* 12-19: texture transforms 0-7 */
   MATRIX_LAST = 19,
};

enum {
   LIGHT_EYEDIR = 0,
   LIGHT_EYEPOS = 1,
   LIGHT_AMBIENT = 2,
   LIGHT_DIFFUSE = 3,
   LIGHT_SPECULAR = 4,
   LIGHT_ATTENUATION = 5,
   LIGHT_SPOT_PARAMS = 6,
};

/* Dirty classes of the table's mask. */
enum {
   STATEREF_DIRTY_VIEWPORT = 0x1,
   STATEREF_DIRTY_RENDERSTATE = 0x10,
   STATEREF_DIRTY_TEXTURESTAGE = 0x20,
   STATEREF_DIRTY_MATERIAL = 0x40,
   STATEREF_DIRTY_CLIPPLANE = 0x80,
   STATEREF_DIRTY_TRANSFORM = 0x100,
   STATEREF_DIRTY_LIGHT = 0x200,
   STATEREF_DIRTY_CONSTANT = 0x1000,
};

typedef struct StateRefEntry {
   uint32_t kind;
   uint32_t item;
   uint32_t index;
} StateRefEntry;

typedef struct StateRefRange {
   uint32_t lowest;
   uint32_t highest;
} StateRefRange;

typedef struct StateRefImmediate {
   uint32_t reg;
   uint32_t values[4];
} StateRefImmediate;

typedef struct StateRefTable {
   StateRefEntry refs[STATEREF_MAX_REFS];
   uint32_t refCount;
   uint32_t nextScratch;
   StateRefRange floatRange;     /* starts [255, 0]: empty */
   StateRefRange scratchRange;   /* starts [183, 0] */
   StateRefRange intRange;       /* starts [15, 0] */
   StateRefRange boolRange;      /* starts [15, 0] */
   uint32_t dirtyMask;
   uint32_t immediateCount;
   StateRefImmediate *immediates;   /* STATEREF_MAX_IMMEDIATES, kind "Shim3D" */
} StateRefTable;

/* Stale bits of the cache. */
enum {
   STATEREF_STALE_WV = 0x1,
   STATEREF_STALE_VP = 0x2,
   STATEREF_STALE_WVP = 0x4,
   STATEREF_STALE_NORMAL = 0x8,
   STATEREF_STALE_NORMAL1 = 0x10,
   STATEREF_STALE_NORMAL2 = 0x20,
   STATEREF_STALE_NORMAL3 = 0x40,
   STATEREF_STALE_ALL = 0x7F,
};

typedef struct StateRefEvalCache {
   uint32_t stale;
   float worldView[16];
   float viewProj[16];
   float worldViewProj[16];
   float normal[16];
   float blendNormal[3][16];
} StateRefEvalCache;

void StateRef_Init(StateRefTable *table);
uint32_t StateRef_Add(StateRefTable *table, StateRefEntry ref);
uint32_t StateRef_NoteFloatRegister(StateRefTable *table, StateRefEntry ref);
uint32_t StateRef_NoteIntRegister(StateRefTable *table, StateRefEntry ref);
uint32_t StateRef_NoteBoolRegister(StateRefTable *table, StateRefEntry ref);
void StateRef_AddImmediate(StateRefTable *table, uint32_t reg, const uint32_t values[4]);
StateRefTable *StateRef_Move(StateRefTable *source, StateRefTable *destination);
void StateRef_Free(StateRefTable *table);

void StateRef_InitEvalState(StateRefEvalCache *cache);
void StateRef_Evaluate(uint32_t stage, const StateRefTable *table, const FFPLegacyState *state,
                       const FFPKey *key, StateRefEvalCache *cache, float (*out)[4]);
/*
 * Diagnostics: the guest constants, the references with their current
 * values, and the integer and boolean constants as text (stage 0 vertex,
 * else pixel). The caller frees the text with free().
 */
char *StateRef_Dump(uint32_t stage, const StateRefTable *table,
                    const StateRefShaderConsts *constants, const FFPLegacyState *state,
                    const FFPKey *key);
void StateRef_InvertMatrix4x4(const float *matrix, float *out);
