/*
 * GLShaderURGOBody.cpp --
 *
 *    URGO to GLSL, the program half: the token loop, declarations,
 *    immediates, properties and hull phases; the per-instruction half (the
 *    emission table, operands, assignments, arithmetic and flow control) is
 *    GLShaderURGOInst.cpp. A translation
 *    yields a declarations text and a body text defining shader_fn (or
 *    hull_ctrl and one hull_fn_ per phase), and fills the usage record
 *    that the stage assembly reads.
 *
 *    Programs come from our own translators, but a guest shapes them: a
 *    value the GLSL cannot express blanks the shader with a warning
 *    instead of ending the process, and every relative index into a
 *    generated array is clamped to that array (the GL driver may run the
 *    shader in this process).
 *
 *    Runs on the thread that owns the GL context, under the GL lock.
 */
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "GLManager.h"
#include "GLShaderURGOBodyInt.h"
#include "GLShaderURGOCommon.h"
#include "log.h"
#include "qelMemMgr.h"
#include "shaderDisasm.h"
#include "shaderParseSM4.h"
#include "strutil.h"
#include "urgoValidate.h"
#include "vm_assert.h"

namespace {

using glslBody::AppendBody;
using glslBody::AppendDecls;
using glslBody::Fail;
using glslBody::TranslateInstruction;
using glslBody::glslOpcodeInfoDefaults;
using glslBody::glslOpcodePatches;
using glslBody::kRegisterFormats;

/* ------------------------------------------------------------------ */
/* Declarations.                                                        */

enum { LIST_INPUT, LIST_OUTPUT, LIST_TESS, LIST_PATCH };

// Records one declared register in the list chosen by `list` and returns its entry, or NULL when
// no new entry was made: the register merged into an earlier one, sits on another stream, or found
// no room. A caller must not take NULL as an error. The input, output and tess lists are filled in
// order of arrival, while the patch list is indexed by register number and so can have gaps.
GLShaderDeclEntry *
AddRegisterDeclaration(GLSLBodyState *s, const UrgoToken *token, uint32_t list,
                       bool onePerRegister)
{
   GLShaderUsage *u = s->usage;
   // The upper half of the range is its last register, so a declaration that spans several
   // registers is entered under its last one.
   uint32_t reg = token->dcl.range >> 16;
   uint32_t *count, *mask, capacity;
   GLShaderDeclEntry *entries;
   const char *message;
   switch (list) {
   case LIST_INPUT:
      count = &u->inputDeclCount;
      mask = &u->inputMask;
      entries = u->inputs;
      capacity = GLSL_MAX_DECLS;
      message = "%s: Ran out of input decl slots.\n";
      break;
   case LIST_OUTPUT:
      count = &u->outputDeclCount;
      mask = &u->outputMask;
      entries = u->outputs;
      capacity = GLSL_MAX_DECLS;
      message = "%s: Ran out of output decl slots.\n";
      break;
   case LIST_TESS:
      count = &u->tessDeclCount;
      mask = &u->tessMask;
      entries = u->tess;
      capacity = GLSL_MAX_TESS_DECLS;
      message = "%s: Ran out of tess decl slots.\n";
      break;
   default:
      count = &u->patchDeclCount;
      mask = &u->patchMask;
      entries = s->patchDecls;
      capacity = GLSL_MAX_DECLS;
      message = "%s: Ran out of patch decl slots.\n";
      break;
   }
   // Bits 16 to 19 name the declared components. An empty mask is read as all four, so that an
   // entry never carries a mask of zero.
   uint32_t declMask = (token->word0 >> 16) & 0xF;
   if (declMask == 0) {
      declMask = 0xF;
   }
   /* Registers past the 32 the lists and masks hold count as a full list. */
   bool regFits = reg < 32;
   /*
    * A geometry output register keeps the stream of its first declaration:
    * one on another stream gives nothing, before any merge of its mask.
    */
   bool streamed = regFits && list == LIST_OUTPUT && s->stage == URGO_STAGE_GEOM &&
                   ((token->word0 >> 26) & 1);
   // The stream number shares the semantic word with the semantic (bits 0 to 7) and its index
   // (bits 8 to 23). It counts only when bit 26 of word0 says that a semantic word is present,
   // which `streamed` has already tested.
   uint32_t stream = (token->dcl.semantic >> 24) & 3;
   if (streamed && (*mask & (1u << reg)) != 0 &&
       ((s->outputStreams >> (2 * reg)) & 3) != stream) {
      return NULL;
   }
   // A repeated register widens the mask of its first entry instead of taking a new slot.
   // Components x (0x1) and y (0x2) declared apart end up as 0x3 in the upper four bits of
   // interpMask; the interpolation bits, semantic and index stay those of the first declaration.
   if (regFits && onePerRegister && (*mask & (1u << reg)) != 0) {
      GLShaderDeclEntry *e = list == LIST_PATCH ? &entries[reg] : NULL;
      for (uint32_t i = 0; e == NULL && i < *count; i++) {
         if (entries[i].reg == reg) {
            e = &entries[i];
         }
      }
      if (e != NULL) {
         e->interpMask |= (uint8_t)(declMask << 4);
      }
      return NULL;
   }
   // Geometry outputs that do not fit are dropped without the warning that the other lists give.
   // The test must come before the shifts and the array write below, which need reg under 32 and a
   // free slot.
   if (!regFits || *count >= capacity) {
      if (!(list == LIST_OUTPUT && s->stage == URGO_STAGE_GEOM)) {
         Log_Warning(message, "AddRegisterDeclaration");
      }
      return NULL;
   }
   // Two bits for each register, so 32 registers fill the 64-bit word. Register 5 on stream 2
   // stores 2 << 10. The test has to run before the register's mask bit is set, since a set bit
   // means that the stream is already fixed.
   if (streamed && (*mask & (1u << reg)) == 0) {
      s->outputStreams |= (uint64_t)stream << (2 * reg);
   }
   *mask |= 1u << reg;
   GLShaderDeclEntry *e = list == LIST_PATCH ? &entries[reg] : &entries[*count];
   (*count)++;
   memset(e, 0, sizeof *e);
   e->reg = (uint8_t)reg;
   bool hasSemantic = (token->word0 >> 26) & 1;
   uint32_t semantic = hasSemantic ? (token->dcl.semantic & 0xFF) : (uint32_t)URGO_SEM_NONE;
   uint32_t semIndex = hasSemantic ? ((token->dcl.semantic >> 8) & 0xFFFF) : 0;
   // Values above URGO_SEM_NONE collapse to it, which keeps an out-of-range semantic from running
   // into the flag bits that are ORed in below.
   if (semantic > URGO_SEM_NONE) {
      semantic = URGO_SEM_NONE;
   }
   if (list == LIST_PATCH) {
      semantic = (uint32_t)URGO_SEM_GENERIC | (uint32_t)GLSL_DECL_PATCH;
   } else if (list == LIST_TESS) {
      semantic |= GLSL_DECL_TESS;
   }
   e->semantic = (uint8_t)semantic;
   e->semanticIndex = (uint8_t)semIndex;
   // The low four bits hold the interpolation field of the token, the high four the component
   // mask. Mask 0x3 with interpolation 2 gives 0x32.
   e->interpMask = (uint8_t)(((token->word0 >> 20) & 0xF) | declMask << 4);
   uint8_t *regCount = list == LIST_INPUT ? &u->inputRegCount :
                       list == LIST_OUTPUT ? &u->outputRegCount :
                       list == LIST_TESS ? &u->tessRegCount : &u->patchRegCount;
   // The register count is the highest register plus one, not the number of entries: registers 0
   // and 6 alone give a count of 7 with two entries.
   if (reg + 1 > *regCount) {
      *regCount = (uint8_t)(reg + 1);
   }
   return e;
}

/* The D3D system value of a guest signature entry, mapped to a semantic. */
void
MatchSignature(GLSLBodyState *s, uint32_t file, GLShaderDeclEntry *e)
{
   // Rewrites the entry from the guest signatures. A patch entry gets a new semanticIndex, its
   // position among the patch constants without a system value. For other entries semanticIndex is
   // itself a position in a signature list, and the row found there supplies the semantic.
   const SM4Signatures *sig = s->iface;
   bool patch = (e->semantic & GLSL_DECL_PATCH) != 0;
   if (patch) {
      /* FindGenericOrdinal: the register's place among plain patch entries. */
      uint32_t ordinal = 0;
      // With patch constants in registers 0 (system value), 1 and 2 (both plain), register 2 gets
      // ordinal 1, because the system value is skipped and not counted. A register with no plain
      // row keeps the index it was declared with.
      for (uint32_t i = 0; i < sig->patchConstantCount; i++) {
         const SM4SignatureEntry *p = &sig->patchConstants[i];
         if (p->systemValue != 0) {
            continue;
         }
         if (p->registerIndex == e->reg) {
            e->semanticIndex = (uint8_t)ordinal;
            return;
         }
         ordinal++;
      }
      return;
   }
   const SM4SignatureEntry *list;
   uint32_t count;
   if (e->semantic & GLSL_DECL_TESS) {
      list = sig->patchConstants;
      count = sig->patchConstantCount;
   } else if (file == URGO_FILE_OUT) {
      list = sig->outputs;
      count = sig->outputCount;
   } else {
      list = sig->inputs;
      count = sig->inputCount;
   }
   // An index past the signature leaves the entry as declared, so the row read below always lies
   // inside the list.
   if (list == NULL || e->semanticIndex >= count) {
      return;
   }
   const SM4SignatureEntry *p = &list[e->semanticIndex];
   uint32_t semantic = p->systemValue != 0 ? ShaderParseSM4_SystemValueIndex(p->systemValue) :
                                              (uint32_t)URGO_SEM_GENERIC;
   if (semantic > URGO_SEM_NONE) {
      semantic = URGO_SEM_NONE;
   }
   // The tess flag is carried over, since the new semantic replaces everything else in the field.
   e->semantic = (uint8_t)((e->semantic & GLSL_DECL_TESS) | semantic);
}

// Picks the list for an input or output declaration and whether repeats of a register merge.
// Tessellation factors go to the tess list whether a hull phase writes them or a later stage reads
// them; what else the fork and join phases write goes to the patch list.
void
DeclareInOut(GLSLBodyState *s, const UrgoToken *token, uint32_t file)
{
   bool hasSemantic = (token->word0 >> 26) & 1;
   uint32_t semantic = hasSemantic ? (token->dcl.semantic & 0xFF) : (uint32_t)URGO_SEM_NONE;
   bool tessFactor = semantic >= URGO_SEM_FIRST_TESSFACTOR && semantic <= URGO_SEM_LAST_TESSFACTOR;
   // phaseKind holds the section number that TranslateSection stored; 3 and 4 are the two kinds of
   // phase that write patch constants rather than control points.
   bool forkJoin = s->stage == URGO_STAGE_HULL && (s->phaseKind == 3 || s->phaseKind == 4);
   uint32_t list;
   bool onePerRegister;
   if (file == URGO_FILE_IN || file == URGO_FILE_INPUT_CONTROL_POINT) {
      list = LIST_INPUT;
      // Only generic inputs of the domain and hull stages merge. Elsewhere each input declaration
      // takes its own slot, even when two of them share a register.
      onePerRegister = semantic == URGO_SEM_GENERIC &&
                       (s->stage == URGO_STAGE_DOMA || s->stage == URGO_STAGE_HULL);
      if (file == URGO_FILE_IN && semantic == URGO_SEM_VERTEXID) {
         s->usage->flagsD |= GLSL_D_VERTEX_ID;
      }
      if (file == URGO_FILE_IN && semantic == URGO_SEM_SAMPLE) {
         s->usage->flagsD |= GLSL_D_SAMPLE_INDEX;
      }
   } else if (file == URGO_FILE_OUT) {
      if (tessFactor) {
         list = LIST_TESS;
         onePerRegister = true;
      } else if (forkJoin) {
         list = LIST_PATCH;
         onePerRegister = true;
      } else {
         list = LIST_OUTPUT;
         onePerRegister = s->stage == URGO_STAGE_GEOM;
      }
   } else if (file == URGO_FILE_INPUT_PATCH_CONSTANT) {
      list = tessFactor ? LIST_TESS : LIST_PATCH;
      onePerRegister = true;
   } else {
      return;   /* OUTPUT_CONTROL_POINT: no entry */
   }
   GLShaderDeclEntry *e = AddRegisterDeclaration(s, token, list, onePerRegister);
   if (e == NULL) {
      return;
   }
   // The signatures are consulted only if the program came with them. The domain stage looks up
   // whatever it reads; the hull stage only generic and patch entries, so its tess factors keep
   // the semantic they were declared with. The 0x3F mask strips the flag bits before the
   // comparison.
   if (s->iface != NULL &&
       ((s->stage == URGO_STAGE_DOMA && file != URGO_FILE_OUT) ||
        (s->stage == URGO_STAGE_HULL &&
         ((e->semantic & 0x3F) == URGO_SEM_GENERIC || list == LIST_PATCH)))) {
      MatchSignature(s, file, e);
   }
}

// Raises a running count and never lowers it, so declarations may come in any order and may
// overlap.
void
CountMax(uint32_t *count, uint32_t value)
{
   if (value > *count) {
      *count = value;
   }
}

// Turns one declaration into usage counts and flags, table rows that the operand code needs, or
// GLSL text. Most files only record something; indexable temporaries and shared memory are written
// out at once, because each is an array of its own with its own size.
void
TranslateDeclaration(GLSLBodyState *s, const UrgoToken *token)
{
   uint32_t file = token->dcl.file;
   uint32_t first = token->dcl.range & 0xFFFF;
   uint32_t last = token->dcl.range >> 16;
   // A count, one past the highest register named. A range of 0x00050002 has first 2, last 5 and
   // end 6; if last is below first, first decides.
   uint32_t end = (last > first ? last : first) + 1;
   GLShaderUsage *u = s->usage;
   char text[GLSL_PIECE];
   switch (file) {
   case URGO_FILE_CONST:
      CountMax(&u->constCount, end);
      break;
   case URGO_FILE_IN:
   case URGO_FILE_INPUT_CONTROL_POINT:
   case URGO_FILE_OUT:
   case URGO_FILE_INPUT_PATCH_CONSTANT:
   case URGO_FILE_OUTPUT_CONTROL_POINT:
      DeclareInOut(s, token, file);
      // inputRegCount is kept apart from the usage record and follows the end of the range. An end
      // above 32 leaves it unchanged.
      if ((file == URGO_FILE_IN || file == URGO_FILE_INPUT_CONTROL_POINT) &&
          end > s->inputRegCount && end <= 32) {
         s->inputRegCount = end;
      }
      break;
   // Nothing is written here. TranslateBody emits a single R array once the last token is read, so
   // several temp declarations give one array of the largest size.
   case URGO_FILE_TEMP:
      CountMax(&s->declaredTemps, end);
      CountMax(&s->totalTemps, end);
      break;
   case URGO_FILE_SAMP:
   case URGO_FILE_IMM:
   case URGO_FILE_INPUT_FORK_INSTANCE_ID:
   case URGO_FILE_INPUT_JOIN_INSTANCE_ID:
      break;
   case URGO_FILE_TEMPX: {
      uint32_t id = token->dcl.array & 0xFFFF;
      uint32_t size = (token->dcl.range >> 16) + 1;
      snprintf(text, sizeof text, "vec4 RA%u[%u];\n", id, size);
      if (id < 64) {
         s->tempxSizes[id] = size;
      }
      // In a fork or join phase the array goes into the body text and becomes local to the current
      // hull_fn_. Two phases can then declare the same RA number with different sizes, which would
      // clash as globals.
      if (s->stage == URGO_STAGE_HULL && (s->phaseKind == 3 || s->phaseKind == 4)) {
         AppendBody(s, text);
      } else {
         AppendDecls(s, text);
      }
      break;
   }
   case URGO_FILE_RES:
      if (first < 128) {
         uint32_t word = token->dcl.resource;
         // Raw and structured buffers have no texture dimension of their own, so the low byte is
         // replaced by a buffer dimension. With neither bit or both bits set the word is stored as
         // it came. The stride is kept for structured buffers only.
         bool raw = (word >> 30) & 1, structured = (word >> 31) & 1;
         if (raw && !structured) {
            word = (word & ~0xFFu) | URGO_DIM_RAW_BUFFER;
         } else if (structured && !raw) {
            word = (word & ~0xFFu) | URGO_DIM_STRUCTURED_BUFFER;
            s->resourceStride[first] = token->dcl.valueA;
         }
         u->resourceDecls[first] = word;
      }
      break;
   case URGO_FILE_CONSTINT:
      CountMax(&u->constIntCount, end);
      break;
   case URGO_FILE_CONSTBOOL:
      CountMax(&u->constBoolCount, end);
      break;
   case URGO_FILE_CONSTSCRATCH:
      CountMax(&u->constScratchCount, end);
      break;
   // Zero in cbSizes means undeclared, and a declared size is at least 1 since it is last + 1. The
   // first declaration of a slot wins; a repeat or a slot above 15 is only logged, and translation
   // goes on.
   case URGO_FILE_CB: {
      uint32_t slot = token->dcl.array;
      if (slot > 15) {
         Log_Warning("Constant buffer %d out of range\n", (int)slot);
      } else if (u->cbSizes[slot] != 0) {
         Log_Warning("Constant buffer %d already declared\n", (int)slot);
      } else {
         u->cbSizes[slot] = last + 1;
         CountMax(&u->cbSlotCount, slot + 1);
      }
      break;
   }
   case URGO_FILE_PRIMID:
      u->flagsA |= GLSL_A_PRIMID;
      break;
   case URGO_FILE_OUTDEPTH:
      // The three depth files share one field with the values 0x20, 0x40 and 0x60, and the last
      // declaration wins. The field must be cleared first: 0x20 ORed with 0x40 would read as 0x60,
      // the less-equal case.
      u->flagsC = (uint8_t)((u->flagsC & ~GLSL_C_DEPTH_MASK) | 0x20);
      break;
   case URGO_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
      u->flagsC = (uint8_t)((u->flagsC & ~GLSL_C_DEPTH_MASK) | 0x40);
      break;
   case URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      u->flagsC = (uint8_t)((u->flagsC & ~GLSL_C_DEPTH_MASK) | 0x60);
      break;
   case URGO_FILE_OUTPUT_COVERAGE_MASK:
      u->flagsA |= GLSL_A_OUTPUT_COVERAGE;
      break;
   case URGO_FILE_INPUT_COVERAGE_MASK:
      u->flagsA |= GLSL_A_INPUT_COVERAGE;
      break;
   case URGO_FILE_OUTPUT_CONTROL_POINT_ID:
   // Both files raise the same flag, so whoever reads it needs the stage to tell a control point
   // id from a geometry instance id.
   case URGO_FILE_INPUT_GS_INSTANCE_ID:
      u->flagsA |= GLSL_A_CTRLPT_OR_GS_INSTANCE;
      break;
   case URGO_FILE_INPUT_DOMAIN_POINT:
      u->flagsA |= GLSL_A_DOMAIN_POINT;
      break;
   case URGO_FILE_INPUT_THREAD_ID:
      u->flagsB |= GLSL_B_THREAD_ID;
      break;
   case URGO_FILE_INPUT_THREAD_GROUP_ID:
      u->flagsB |= GLSL_B_THREAD_GROUP_ID;
      break;
   case URGO_FILE_INPUT_THREAD_ID_IN_GROUP:
      u->flagsB |= GLSL_B_THREAD_ID_IN_GROUP;
      break;
   case URGO_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
      u->flagsC |= GLSL_C_THREAD_ID_FLATTENED;
      break;
   case URGO_FILE_THREAD_GROUP_SHARED_MEMORY: {
      if (first >= GLSL_MAX_SHARED) {
         Fail(s, "a shared-memory block past the translator's table");
         break;
      }
      bool raw = (token->dcl.sharedKind & 0xF) == 0;
      // GLSL shared memory is an array of uint, so byte sizes become word counts. A structured
      // block with a stride of 16 and 100 elements gives 1600 / 4 = 400 words. The product is
      // formed in 64 bits because 0x10000 times 0x10000 would wrap to 0 before the division.
      uint32_t words = raw ? token->dcl.valueA / 4 :
                             (uint32_t)(((uint64_t)token->dcl.valueA * token->dcl.valueB) / 4);
      s->sharedKind[first] = raw ? (uint32_t)URGO_DIM_RAW_BUFFER : (uint32_t)URGO_DIM_STRUCTURED_BUFFER;
      s->sharedStride[first] = raw ? 0 : token->dcl.valueA;
      s->sharedSize[first] = words;
      snprintf(text, sizeof text, "shared uint TGSM%u[%u];\n", first, words);
      AppendDecls(s, text);
      break;
   }
   case URGO_FILE_UAV:
      if (first < 64) {
         uint32_t word = token->dcl.uav;
         // The kind sits in bits 0 to 3 and the dimension in bits 4 to 7. For raw and structured
         // views the dimension is overwritten with the matching buffer dimension, as for resources
         // above; other kinds keep the word unchanged.
         uint32_t kind = word & 0xF;
         if (kind == URGO_UAV_RAW) {
            word = (word & ~0xF0u) | URGO_DIM_RAW_BUFFER << 4;
         } else if (kind == URGO_UAV_STRUCTURED) {
            word = (word & ~0xF0u) | URGO_DIM_STRUCTURED_BUFFER << 4;
            s->uavStride[first] = token->dcl.valueA;
         }
         u->uavDecls[first] = word;
      }
      break;
   case URGO_FILE_FUNCTION_BODY:
   case URGO_FILE_FUNCTION_TABLE:
   case URGO_FILE_INTERFACE:
   case URGO_FILE_THIS_POINTER:
      // Only the flag is set. The token loop in TranslateBody tests it after this token and ends
      // the translation there.
      u->flagsD |= GLSL_D_DYNAMIC_LINKAGE;
      break;
   default:
      Fail(s, "a declaration of a register file that cannot be declared");
      break;
   }
}

// An immediate array becomes the global constant table IA at once. A single immediate is only
// stored in s->imms, in order of arrival, and writes no text here.
void
TranslateImmediate(GLSLBodyState *s, const UrgoToken *token)
{
   uint32_t type = (token->word0 >> 18) & 0xF;
   const uint32_t *v = token->imm.values;
   uint32_t count = token->imm.count;
   if (type == URGO_IMM_ARRAY32) {
      uint32_t groups = count / 4;
      char text[GLSL_PIECE];
      snprintf(text, sizeof text, "vec4 IA[%u] = vec4[](\n", groups);
      AppendDecls(s, text);
      for (uint32_t g = 0; g < groups; g++) {
         const uint32_t *w = v + 4 * g;
         float f[4];
         memcpy(f, w, sizeof f);
         // The values go out as raw bits, so integers, NaNs and negative zero survive exactly; a
         // decimal literal could not promise that. 1.0 appears as 1065353216u. The decimal form
         // follows only as a GLSL comment, which is why the comma must stand before it and the
         // line must end after it.
         snprintf(text, sizeof text, "   uintBitsToFloat(uvec4(%uu, %uu, %uu, %uu))%s"
                  " // (%f, %f, %f, %f)\n", w[0], w[1], w[2], w[3], g + 1 < groups ? "," : "",
                  (double)f[0], (double)f[1], (double)f[2], (double)f[3]);
         AppendDecls(s, text);
      }
      AppendDecls(s, ");\n");
      return;
   }
   if (type != URGO_IMM_FLT32 && type != URGO_IMM_UINT32 && type != URGO_IMM_INT32 &&
       type != URGO_IMM_BOOL && type != URGO_IMM_DOUBLE) {
      Fail(s, "an immediate of an unknown type");
      return;
   }
   // The list starts at 16 items and doubles when full. Growing may move it, so a pointer to an
   // item is good only until the next immediate is added. TranslateBody frees the list.
   if (s->immCount == s->immCapacity) {
      uint32_t capacity = s->immCapacity == 0 ? 16 : s->immCapacity * 2;
      s->imms = (GLSLImmItem *)QELMemMgr_Realloc(QELMemKind_GLTransient, s->imms,
                                                 capacity * sizeof *s->imms);
      s->immCapacity = capacity;
   }
   GLSLImmItem *item = &s->imms[s->immCount++];
   memset(item, 0, sizeof *item);
   item->type = type;
   // An immediate with fewer than four values leaves the remaining words at the zero set by the
   // memset.
   for (uint32_t i = 0; i < count && i < 4; i++) {
      item->words[i] = v[i];
   }
}

// Properties turn into layout lines in the declarations text, or into fields of the shader that
// are kept for later use. The hull instance counts are the exception: they write into the body, at
// the point the translation has reached.
void
TranslateProperty(GLSLBodyState *s, GLShader *shader, const UrgoToken *token)
{
   uint32_t id = (token->word0 >> 11) & 0xFF;
   const uint32_t *v = token->property.values;
   GLShaderUsage *u = s->usage;
   char text[GLSL_PIECE];
   switch (id) {
   case URGO_PROP_GS_INPUT_PRIMITIVE: {
      static const char *const kNames[11] = {"points", "lines", "triangles", "lines_adjacency",
                                             "triangles_adjacency", "points", "lines",
                                             "triangles", "lines_adjacency", NULL,
                                             "triangles_adjacency"};
      u->gsInputPrimitive = v[0];
      // The table has a hole at 9. That value and anything above 10 fall back to triangles, and
      // the flag records that the layout was not really named by the program.
      const char *name = v[0] < 11 ? kNames[v[0]] : NULL;
      if (name == NULL) {
         name = "triangles";
         u->flagsC |= GLSL_C_GS_INPUT_NO_LAYOUT;
      }
      snprintf(text, sizeof text, "layout(%s) in;\n", name);
      AppendDecls(s, text);
      break;
   }
   case URGO_PROP_GS_OUTPUT_PRIMITIVE: {
      static const char *const kNames[3] = {"points", "line_strip", "triangle_strip"};
      u->gsOutputTopology = v[0];
      if (v[1] != 0) {
         u->flagsC |= GLSL_C_GS_STREAMS;
      }
      snprintf(text, sizeof text, "layout(%s) out;\n", v[0] < 3 ? kNames[v[0]] : "");
      AppendDecls(s, text);
      break;
   }
   case URGO_PROP_GS_MAX_OUTPUT_VERTICES:
      snprintf(text, sizeof text, "layout(max_vertices=%u) out;\n", v[0]);
      AppendDecls(s, text);
      break;
   case URGO_PROP_INPUT_CONTROL_POINT_COUNT:
      shader->inputControlPoints = (uint8_t)v[0];
      break;
   case URGO_PROP_OUTPUT_CONTROL_POINT_COUNT:
      // A count of zero is stored as 1, so readers of this field never see an empty output patch.
      shader->outputControlPoints = (uint8_t)(v[0] == 0 ? 1 : v[0]);
      break;
   case URGO_PROP_TESS_DOMAIN:
   case URGO_PROP_TESS_PARTITIONING:
   case URGO_PROP_TESS_OUTPUT_PRIMITIVE:
      /* The domain stage's layout has no name for other values. */
      if (!UrgoScan_TessPropertyNamed(id, v[0])) {
         Fail(s, "a tessellation property out of range");
      } else if (id == URGO_PROP_TESS_DOMAIN) {
         shader->tessDomain = v[0];
      } else if (id == URGO_PROP_TESS_PARTITIONING) {
         shader->tessPartitioning = v[0];
      } else {
         shader->tessOutputPrimitive = v[0];
      }
      break;
   case URGO_PROP_HS_MAX_TESS_FACTOR:
      // The property word carries the bits of a float, so it is copied as bits; an assignment
      // would convert the integer value instead.
      memcpy(&s->maxTessFactor, &v[0], sizeof s->maxTessFactor);
      break;
   case URGO_PROP_HS_FORK_INSTANCE_COUNT:
   case URGO_PROP_HS_JOIN_INSTANCE_COUNT:
      // Opens a loop around the rest of the current hull phase, so the property has to follow the
      // section token that opened the function. instanceLoopOpen tells the code that ends the
      // phase to write one more closing brace. instID holds the integer's bits in a vec4, the form
      // that the other registers have.
      snprintf(text, sizeof text, "for ( int instIndex = 0; instIndex < %u; instIndex++ ) {\n",
               v[0]);
      AppendBody(s, text);
      AppendBody(s, "vec4 instID = intBitsToFloat(ivec4(instIndex));\n");
      s->instanceLoopOpen = true;
      break;
   case URGO_PROP_GS_INSTANCE_COUNT:
      snprintf(text, sizeof text, "layout(invocations=%u) in;\n", v[0]);
      AppendDecls(s, text);
      break;
   case URGO_PROP_FORCE_EARLY_DEPTH_STENCIL:
      AppendDecls(s, "layout(early_fragment_tests) in;\n");
      break;
   case URGO_PROP_THREAD_GROUP_COUNT:
      snprintf(text, sizeof text,
               "layout (local_size_x = %d, local_size_y = %d, local_size_z = %d) in;\n",
               (int)v[0], (int)v[1], (int)v[2]);
      AppendDecls(s, text);
      break;
   // Accepted without any effect on the GLSL. They need their own cases because the default
   // refuses the program.
   case URGO_PROP_INDEX_RANGE:
   case URGO_PROP_FS_KIND:
   case URGO_PROP_REFACTORING_ALLOWED:
   case URGO_PROP_ENABLE_RAW_AND_STRUCTURED_BUFFERS:
   case URGO_PROP_ENABLE_DOUBLE_PRECISION_FLOAT_OPS:
      break;
   default:
      Fail(s, "an unknown property");
      break;
   }
}

// Moves a hull program from one phase to the next. Each fork or join section closes the function
// before it and opens a new hull_fn_, so the braces in the body balance only if the phaseOpen,
// mainOpen and instanceLoopOpen flags match the text written so far.
void
TranslateSection(GLSLBodyState *s, GLShader *shader, const UrgoToken *token)
{
   // The low three bits are the token kind that the token loop switched on; the rest is the
   // section number.
   uint32_t section = token->word0 >> 3;
   switch (section) {
   case URGO_SECTION_HS_DECLS:
      s->phaseKind = 1;
      s->forkCount = s->joinCount = 0;
      break;
   case URGO_SECTION_HS_CONTROL_POINT_PHASE:
      s->phaseKind = 2;
      AppendBody(s, "\n/* hull ctrl pnt */\n");
      s->phaseOpen = true;
      s->usage->flagsC |= GLSL_C_HULL_CTRL_PHASE;
      break;
   case URGO_SECTION_HS_FORK_PHASE:
   case URGO_SECTION_HS_JOIN_PHASE: {
      bool first = s->forkCount + s->joinCount == 0;
      // TranslateBody has already written the opening of hull_ctrl. With no control point phase
      // nothing else would end that function, so it is closed here, before the first phase
      // function starts. With such a phase, phaseOpen leads to the closing brace below.
      if (first && (s->usage->flagsC & GLSL_C_HULL_CTRL_PHASE) == 0) {
         AppendBody(s, "/* No Ctrl Phase */\n}\n");
      }
      if (s->phaseOpen) {
         // The loop brace comes first, then the brace of the function around it. The flag is
         // cleared so that the next phase, which may have no instance count, does not get a stray
         // brace.
         if (s->instanceLoopOpen) {
            AppendBody(s, "}\n");
            s->instanceLoopOpen = false;
         }
         AppendBody(s, "}\n");
      }
      if (first) {
         // Remembers how many instructions came before the first fork or join phase, which marks
         // where the control part ends.
         s->firstPhaseInst = s->instCount;
      }
      s->phaseKind = section;
      char text[64];
      // One numbering runs through both kinds: two fork phases and a join phase become hull_fn_0,
      // hull_fn_1 and hull_fn_2. The name must be formed before the counter below goes up.
      snprintf(text, sizeof text, "\nvoid hull_fn_%d(){\n", s->forkCount + s->joinCount);
      AppendBody(s, text);
      s->phaseOpen = true;
      s->mainOpen = false;
      if (section == URGO_SECTION_HS_FORK_PHASE) {
         AppendBody(s, "/* hull fork phase */\n");
         s->forkCount++;
      } else {
         AppendBody(s, "/* hull join phase */\n");
         s->joinCount++;
      }
      break;
   }
   default:
      Fail(s, "an unknown section");
      return;
   }
   shader->phaseFunctions = (uint8_t)(s->forkCount + s->joinCount);
}

// The copy has to use the GLShader memory kind, because GLShader_FreeTranslation frees the texts
// under that kind.
char *
CopyText(const char *text)
{
   return QELMemMgr_Strdup(QELMemKind_GLShader, text);
}

// Runs the token loop over a program and stores the two texts in the shader. False means that the
// program could not be opened, and then no text is set; a program that cannot be expressed still
// returns true, with empty texts and blanked set. Usage is only added to (maxima, flags,
// first-wins slots) and not cleared here, so it must be zero on entry.
bool
TranslateBody(uint32_t stage, GLShader *shader, const uint32_t *program,
              const SM4Signatures *iface)
{
   UrgoParser parser;
   if (program == NULL || !UrgoParse_Begin(&parser, program)) {
      return false;
   }
   // The zeroed allocation matters: counts, flags, the failure pointer and the immediate list all
   // start from zero without being set one by one.
   GLSLBodyState *s = (GLSLBodyState *)QELMemMgr_Calloc(QELMemKind_GLTransient, 1, sizeof *s);
   DynBuf_Init(&s->decls);
   DynBuf_Init(&s->body);
   s->table = glslOpcodeInfo;
   s->stage = stage;
   s->usage = &shader->usage;
   s->shader = shader;
   s->iface = iface;
   s->resources = &shader->resources;
   if (stage > URGO_STAGE_COMP) {
      Fail(s, "an unknown stage");
   } else {
      // Points at this stage's column in the first row, so the entry for the next register file
      // lies a whole row further on, not in the next element.
      s->formats = &kRegisterFormats[0][stage];
      s->formatCount = URGO_FILE_COUNT;
      // The function is opened before the first token, so body text written by any token falls
      // inside it.
      AppendBody(s, stage == URGO_STAGE_HULL ? "void hull_ctrl() {\n" : "void shader_fn() {\n");
      s->mainOpen = true;
   }
   while (!s->stop && !UrgoParse_AtEnd(&parser)) {
      UrgoParse_Next(&parser);
      const UrgoToken *token = &parser.token;
      switch (token->word0 & 7) {
      case URGO_TOKEN_DCL:
         TranslateDeclaration(s, token);
         break;
      case URGO_TOKEN_IMM:
         TranslateImmediate(s, token);
         break;
      case URGO_TOKEN_INST:
         TranslateInstruction(s, token);
         break;
      case URGO_TOKEN_PROPERTY:
         TranslateProperty(s, shader, token);
         break;
      case URGO_TOKEN_SECTION:
         TranslateSection(s, shader, token);
         break;
      default:
         if (!parser.malformed) {
            Fail(s, "a token of an unknown kind");
         }
         break;
      }
      if (s->stop) {
         break;
      }
      if (s->instCount > GLSL_MAX_INSTRUCTIONS - 1) {
         Log_Warning("%s: Too many instructions, stopping translation.\n", "TranslateBody");
         break;
      }
      if (s->usage->flagsD & GLSL_D_DYNAMIC_LINKAGE) {
         Log_Info("%s: Dynamically linked shaders are not implemented.\n", "TranslateBody");
         break;
      }
   }
   UrgoParse_End(&parser);
   if (s->flowDepth != 0) {
      Log_Warning("Extra entries on the flow stack after translation completed.\n");
   }
   // The size of R is known only after the last token. A program without temporaries gets no
   // array, since GLSL does not allow one of size zero.
   if (s->totalTemps != 0) {
      StrUtil_SafeDynBufPrintf(&s->decls, "vec4 R[%u];\n", s->totalTemps);
   }
   // The buffers hold bare bytes; the empty string with length 1 adds the terminating NUL that
   // CopyText needs.
   DynBuf_SafeAppend(&s->decls, "", 1, __FILE__, __LINE__);
   DynBuf_SafeAppend(&s->body, "", 1, __FILE__, __LINE__);

   uint32_t limit;
   // The allowed nesting is below 36 levels, or below 24 with the driver quirk or with many
   // switches and loops. A depth of 30 passes with 4 loops and 3 switches (7 is under 11) but is
   // blanked with 6 loops and 5 switches (11).
   if (glManager.quirks.blankDeepNesting) {
      limit = 24;
   } else if (s->maxSwitchDepth + s->maxLoopDepth < 11) {
      limit = 36;
   } else {
      limit = 24;
   }
   bool blank = false;
   if (s->failure != NULL) {
      Log_Warning("%s: Cannot translate %s, blanking the shader.\n", "TranslateBody",
                  s->failure);
      blank = true;
   } else if (s->maxFlowDepth >= limit) {
      Log_Warning("%s: Control flow stack too deep (%d), blanking the shader.\n",
                  "TranslateBody", (int)s->maxFlowDepth);
      blank = true;
   }
   // A blanked shader still gets two allocated empty strings, so later code can read and free them
   // like any others.
   shader->declText = CopyText(blank ? "" : (const char *)DynBuf_Get(&s->decls));
   shader->bodyText = CopyText(blank ? "" : (const char *)DynBuf_Get(&s->body));
   shader->blanked = blank;
   // Counts become highest indices: 6 constants give 5, and none gives -1, which is why the cast
   // to a signed type comes before the subtraction.
   shader->highestConst = (int32_t)s->usage->constCount - 1;
   shader->highestConstScratch = (int32_t)s->usage->constScratchCount - 1;
   shader->highestConstInt = (int32_t)s->usage->constIntCount - 1;
   shader->highestConstBool = (int32_t)s->usage->constBoolCount - 1;
   /* One GL clip distance per declared component, as the output copies number them. */
   uint32_t clipEntries =
      GLShaderURGO_ClipDistanceFirst(s->usage->outputs, s->usage->outputDeclCount, NULL);
   // Sets one low bit for each clip distance: 3 give 0x7, none gives 0.
   shader->clipDistanceMask = (1u << clipEntries) - 1;
   DynBuf_Destroy(&s->decls);
   DynBuf_Destroy(&s->body);
   // The list hangs off the state, so it has to be freed before the state itself.
   if (s->imms != NULL) {
      QELMemMgr_Free(QELMemKind_GLTransient, s->imms);
   }
   QELMemMgr_Free(QELMemKind_GLTransient, s);
   return true;
}

}  // namespace


// Shared by all translations through s->table. It is all zero until GLShader_InitOpcodeTable has
// run, so that call must come before the first translation.
GLShaderURGOOpcodeInfo glslOpcodeInfo[URGO_OP_COUNT];


// Builds the table in three layers: the defaults, the operand counts from the common URGO opcode
// table, then the support text of the patches that apply. Copying the defaults first means that a
// second call starts afresh and drops earlier patches.
void
GLShader_InitOpcodeTable(void)
{
   memcpy(glslOpcodeInfo, glslOpcodeInfoDefaults, sizeof glslOpcodeInfo);
   for (uint32_t op = 0; op < URGO_OP_COUNT; op++) {
      const UrgoOpcodeInfo *info = UrgoOpcode_Info(op);
      // The source count sits in bits 3 to 5 of the operands byte: 0x11 gives 2. An opcode without
      // info gets no sources.
      glslOpcodeInfo[op].numSources = info != NULL ? (info->operands >> 3) & 7 : 0;
   }
   for (const GLShaderURGOOpcodePatch &p : glslOpcodePatches) {
      // The conditions are evaluated now and not for each shader, so whatever they test must be
      // settled before the table is built.
      if (p.applies()) {
         glslOpcodeInfo[p.opcode].supportText = p.supportText;
      }
   }
}


// Entry point for one shader. False means refused, with no texts made; true means that both texts
// exist, though they may be empty with blanked set. A non-NULL iface marks the shader as coming
// from SM4 and also switches on the signature matching in the declarations.
bool
GLShader_TranslateURGO(GLShader *shader, uint32_t stage, const uint32_t *program,
                       const SM4Signatures *iface)
{
   shader->stage = stage;
   shader->fromSM4 = iface != NULL;
   if (program == NULL) {
      return false;
   }
   URGO_VALIDATE(program, "GLShader_TranslateURGO");
   if (!UrgoScan_Program(program, stage, &shader->scan, NULL, &shader->resources)) {
      /* The scan bounds registers and slots that the tables below index. */
      UrgoParser parser;
      // A failed scan does not tell why in its result, so the header is tried again: without a
      // valid one the program is refused, otherwise the shader is blanked and the caller can carry
      // on with it.
      if (!UrgoParse_Begin(&parser, program)) {
         Log_Warning("%s: The program has no valid header, refused.\n",
                     "GLShader_TranslateURGO");
         return false;
      }
      Log_Warning("%s: The program does not scan (%s), blanking the shader.\n",
                  "GLShader_TranslateURGO", UrgoScan_Refusal());
      shader->declText = CopyText("");
      shader->bodyText = CopyText("");
      shader->blanked = 1;
      return true;
   }
   return TranslateBody(stage, shader, program, iface);
}


// Frees only the two texts. Setting the pointers to NULL makes a second call harmless and lets the
// same shader be translated again without leaving stale pointers; usage and the other results stay
// as they are.
void
GLShader_FreeTranslation(GLShader *shader)
{
   if (shader->declText != NULL) {
      QELMemMgr_Free(QELMemKind_GLShader, shader->declText);
      shader->declText = NULL;
   }
   if (shader->bodyText != NULL) {
      QELMemMgr_Free(QELMemKind_GLShader, shader->bodyText);
      shader->bodyText = NULL;
   }
}


// Returns the printed signatures as a string that the caller owns, since the buffer is detached
// and not destroyed here. The NUL must be appended before the detach, because the length is lost
// with the buffer.
char *
GLShader_GetSignatureListing(const SM4Signatures *signatures)
{
   DynBuf b;
   DynBuf_Init(&b);
   ShaderDisasmSM4_PrintSignatures(&b, signatures);
   DynBuf_SafeAppend(&b, "", 1, __FILE__, __LINE__);
   return (char *)DynBuf_Detach(&b);
}
