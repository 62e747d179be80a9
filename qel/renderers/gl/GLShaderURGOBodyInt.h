/*
 * GLShaderURGOBodyInt.h --
 *
 *    The URGO-to-GLSL translator's state for one translation, shared by
 *    its two halves: the program half (GLShaderURGOBody.cpp: the token
 *    loop, declarations, immediates, properties and hull phases) and the
 *    per-instruction emitters (GLShaderURGOInst.cpp: the emission table,
 *    operands, assignments, arithmetic and flow control). Only those two
 *    files include this.
 */
#pragma once

#include <stdint.h>

#include "GLShaderURGOCommon.h"

typedef struct GLSLFlowEntry {
   const char *closeText;
   const char *elseText;
   uint32_t closeOpcode;
   uint32_t elseOpcode;
} GLSLFlowEntry;

typedef struct GLSLCallRecord {
   uint32_t caller;
   uint32_t callee;
} GLSLCallRecord;

typedef struct GLSLImmItem {
   uint32_t type;
   uint32_t words[4];
} GLSLImmItem;

typedef struct GLSLLineBuffer {
   char *data;
   uint32_t length;
   uint32_t capacity;
} GLSLLineBuffer;

enum { GLSL_MAX_SHARED = 64 };


typedef struct GLSLBodyState {
   DynBuf decls;
   DynBuf body;
   const GLShaderURGOOpcodeInfo *table;
   uint32_t stage;
   const char *const *formats;
   uint32_t formatCount;
   uint32_t instCount;
   uint32_t flowDepth, maxFlowDepth;
   uint32_t switchDepth, maxSwitchDepth;
   uint32_t loopDepth, maxLoopDepth;
   GLSLFlowEntry flow[GLSL_FLOW_STACK];
   bool mainOpen;
   uint32_t prevOpcode;
   GLShaderUsage *usage;
   uint64_t outputStreams;
   float maxTessFactor;
   bool instanceLoopOpen;
   uint32_t phaseKind;
   uint8_t forkCount, joinCount;
   uint8_t callCount;
   GLSLCallRecord calls[GLSL_MAX_CALL_RECORDS];
   uint32_t firstPhaseInst;
   uint32_t currentCaller;
   bool phaseOpen;
   GLShaderDeclEntry patchDecls[GLSL_MAX_DECLS];
   uint32_t immCount, immCapacity;
   GLSLImmItem *imms;
   const UrgoScanResources *resources;
   uint32_t uavStride[64];
   uint32_t resourceStride[128];
   uint32_t sharedKind[GLSL_MAX_SHARED];
   uint32_t sharedStride[GLSL_MAX_SHARED];
   uint32_t sharedSize[GLSL_MAX_SHARED];
   uint32_t declaredTemps, extraTemps, maxExtraTemps, totalTemps;
   bool supportWritten[URGO_OP_COUNT];
   bool structuredWordWritten;   /* StructuredWord is in the declarations */
   /* Why the translation stopped, if it did. */
   const char *failure;
   bool stop;
   uint32_t inputRegCount;
   uint32_t tempxSizes[64];
   uint32_t currentSub;
   bool subCalled;
   GLShader *shader;
   const SM4Signatures *iface;
} GLSLBodyState;

struct GLSLInstContext {
   GLSLBodyState *state;
   const UrgoToken *token;
   const GLShaderURGOOpcodeInfo *row;
   uint32_t dstNum;
   GLSLLineBuffer *line;
   GLSLLineBuffer *decl;
};

namespace glslBody {

/* Register names per file and stage (VERT FRAG GEOM HULL DOMA COMP). */
extern const char *const kRegisterFormats[URGO_FILE_COUNT][6];
/* The emission table as this file writes it, and the quirk patches over it. */
extern const GLShaderURGOOpcodeInfo (&glslOpcodeInfoDefaults)[URGO_OP_COUNT];
extern const GLShaderURGOOpcodePatch glslOpcodePatches[8];

void Fail(GLSLBodyState *s, const char *why);
void AppendBody(GLSLBodyState *s, const char *text);
void AppendDecls(GLSLBodyState *s, const char *text);
void TranslateInstruction(GLSLBodyState *s, const UrgoToken *token);

}  // namespace glslBody
