/*
 * vkrShaderTransSPIRV.cpp --
 *
 *    The SPIR-V variant transformer. One walk over the input: the
 *    declarations are copied into the builder's sections in their order,
 *    then the bodies are copied instruction by instruction with the
 *    marked and key-dependent instructions replaced. New types are made
 *    only once every input declaration is in place, so none duplicates
 *    one of the input's.
 */
#include "vkrShaderTransSPIRV.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "hashMap.h"
#include "log.h"
#include "spirvEmit.h"
#include "spirvNumbers.h"
#include "spirvParse.h"
#include "svga3dSurface.h"
#include "urgo2spirv.h"
#include "util.h"

namespace {

// Instruction numbers of the private extended set, matched against w[4] in
// VKRTransPrivateInstruction. Other numbers of that set vanish without a trace.
enum { kPrivateSamplePosition = 1, kPrivateTextureSamplePosition = 2,
       kPrivateSampleCount = 3 };
enum { kSamplePositionCount = 32 };
// Stands in newBindings for a variable that was found but has no new number yet.
enum { kNoBinding = 0xFFFFFFFFu };

/* Element n + s is sample s of the n-sample pattern; element 0 is the centre. */
const float kSamplePositions[kSamplePositionCount][2] = {
   {0, 0},
   {0, 0},
   {0.25f, 0.25f}, {-0.25f, -0.25f},
   {-0.125f, -0.375f}, {0.375f, -0.125f}, {-0.375f, 0.125f}, {0.125f, 0.375f},
   {0.0625f, -0.1875f}, {-0.0625f, 0.1875f}, {0.3125f, 0.0625f}, {-0.1875f, -0.3125f},
   {-0.3125f, 0.3125f}, {-0.4375f, -0.0625f}, {0.1875f, 0.4375f}, {0.4375f, -0.4375f},
   {0.0625f, 0.0625f}, {-0.0625f, -0.1875f}, {-0.1875f, 0.125f}, {0.25f, -0.0625f},
   {-0.3125f, -0.125f}, {0.125f, 0.3125f}, {0.3125f, 0.1875f}, {0.1875f, -0.3125f},
   {-0.125f, 0.375f}, {0, -0.4375f}, {-0.25f, -0.375f}, {-0.375f, 0.25f},
   {-0.5f, 0}, {0.4375f, -0.25f}, {0.375f, 0.4375f}, {-0.4375f, -0.5f},
};

/* Binding classes, in the order of the variant's binding bases. */
enum { kClassSampled = 0, kClassTexelBuffer, kClassSampler, kClassStorage,
       // The first six values index next[] and rank[] in VKRTransPlanBindings, so this order and
       // the initializer there must change together. kClassKeep lies outside and must be filtered
       // out before either array is indexed.
       kClassStorageTexel, kClassCounter, kClassCount, kClassKeep = 255 };

// A resource variable on its way through the sort in VKRTransPlanBindings, with the binding number
// the input gave it.
struct VKRTransBinding {
   uint32_t id;
   uint32_t binding;
   uint32_t cls;
};

// Fixed table sizes. When splits, pieces or adapted variables run out, the variable keeps its
// declared form. An adapted image type that finds no room fails the whole transformation.
enum { kMaxSplits = 64, kMaxPieces = 256, kMaxImageTypes = 64, kMaxAdapted = 128 };

/* An input image type by its words: sampled type, Dim, Depth, Arrayed, MS, Sampled, format. */
struct VKRTransImageType {
   uint32_t id;
   // Same order as the operands of OpTypeImage after the result id. The code uses 0 for the
   // sampled type, 1 for Dim, 3 for arrayed, 4 for multisampled and 6 for the format.
   uint32_t words[7];
   uint32_t sampledImageId;   /* its OpTypeSampledImage, 0 none yet */
};

/* A sampled image whose arrayed or multisampled form follows its view. */
struct VKRTransAdapted {
   // The input's own id. The variable is declared again under it, so names, decorations and uses
   // in the bodies stay valid.
   uint32_t var;
   uint32_t inputType;        /* index into images */
   uint8_t arrayed;
   uint8_t multisampled;
   uint8_t combined;
   uint8_t storage;           /* a UAV: only its format follows the view */
   uint32_t format;
   uint32_t imageType;        /* ids of the adapted types, set with the declarations */
   uint32_t sampledImageType;
};

/* A run of an output's components that became a variable of its own. */
struct VKRTransPiece {
   uint32_t var;
   uint8_t first;       /* component of the register */
   uint8_t count;
   // When 0, no stream-output entry takes this piece, and slot and offset mean nothing.
   uint8_t captured;
   uint8_t slot;
   uint32_t offset;
};

// Describes one split output. first is its first component within the register, and its pieces lie
// side by side in the state's pieces array. A four-component output captured as xy and zw has
// first 0, components 4 and pieceCount 2.
struct VKRTransSplit {
   uint32_t var;
   uint32_t location;
   uint32_t first;
   uint32_t components;
   uint32_t stream;
   uint32_t pieceStart;
   uint32_t pieceCount;
};

// All that one transformation carries along. It starts zeroed, so 0 or null means "not there yet"
// for ids and maps. The parsed module, the builder, the maps and typeArray belong to it and go in
// VKRTransFreeState, while scan, variant and key are borrowed. Once failed is set the main loop
// stops and no module is returned.
struct VKRTransState {
   SPIRVParsedModule m;
   SPIRVEmit b;
   uint32_t stage;
   const UrgoScanInfo *scan;
   const VKRShaderVariant *variant;
   const VKRShaderKey *key;
   uint32_t privateSet;
   HashMap *newBindings;   /* variable id -> u32 binding */
   HashMap *typeOf;        /* result id -> type id, for ids past typeArray */
   uint32_t *typeArray;    /* result id -> type id, 0 unknown */
   uint32_t typeArrayCount;
   // Holds the root, not the previous step: a sampled image made from a load of variable 7 maps to
   // 7.
   HashMap *chainBase;     /* access chain, loaded image -> variable id */
   HashMap *resourceSlot;  /* resource variable id -> slot */
   HashMap *unbound;       /* ids of unbound UAVs and of values taken from them */
   HashMap *retyped;       /* re-typed variable or access chain -> its new pointee type */
   HashMap *retypedScalar; /* re-typed variable -> pointer to one component of it */
   uint32_t retypedVars[64];
   uint32_t retypedCodes[64];
   uint32_t retypedCount;
   HashMap *pointCoord;    /* point-coordinate variable -> pointer to one of its components */
   uint32_t pointVars[32];
   uint32_t pointCount;
   HashMap *uavSlot;       /* storage image variable -> UAV slot */
   int32_t sliceGroup;     /* register of the first 3D-UAV slice range, -1 none */
   uint32_t descriptorSet; /* of the first DescriptorSet decoration */
   bool haveDescriptorSet;
   SPIRVEmitUniformBuffer extra;
   /* Outputs split for stream output, and the pieces they became. */
   VKRTransSplit splits[kMaxSplits];
   uint32_t splitCount;
   VKRTransPiece pieces[kMaxPieces];
   uint32_t pieceCount;
   HashMap *splitOf;       /* split variable, or chain into one -> split index, component */
   uint32_t floatOutputPointer;
   VKRTransImageType images[kMaxImageTypes];
   uint32_t imageCount;
   VKRTransAdapted adapted[kMaxAdapted];
   uint32_t adaptedCount;
   HashMap *adaptedOf;     /* adapted variable, or an image value of one -> index */
   bool declarationsDone;
   // This flag and the next two time the store that fills the sample-position table: it has to
   // wait until the entry function's first block is open and its variables are past.
   bool inEntry;
   bool entryStorePending;
   bool entryBlockOpen;
   // Stays 0 when the shader asks for no sample positions, and VKRTransSamplePosition tests for
   // that.
   uint32_t samplePosVar;
   uint32_t samplePosArray;
   uint32_t privateVec4Pointer;
   bool failed;
};

// Null means the key is absent, so a stored 0 can be told from no entry.
const uint32_t *
VKRTransGetU32(HashMap *map, uint32_t key)
{
   return static_cast<const uint32_t *>(HashMap_Get(map, &key));
}

void
VKRTransPutU32(HashMap *map, uint32_t key, uint32_t value)
{
   VERIFY(HashMap_Put(map, &key, &value));
}

// For instructions with both a result type and a result id. It hands the result back so that calls
// can feed one another. Stores and other instructions without a result go through SPIRVEmit_Inst.
uint32_t
VKRTransEmit(VKRTransState *t, uint32_t opcode, uint32_t type, uint32_t result, uint32_t n,
             const uint32_t *operands)
{
   uint32_t *w = SPIRVEmit_BeginInstruction(&t->b, SPIRV_SECTION_BODY, opcode, 2 + n);
   w[0] = type;
   w[1] = result;
   memcpy(w + 2, operands, 4 * (size_t)n);
   return result;
}

/* The type of a result id, or null when it is not known. */
const uint32_t *
VKRTransTypeOf(VKRTransState *t, uint32_t id)
{
   if (id < t->typeArrayCount) {
      return t->typeArray[id] != 0 ? &t->typeArray[id] : nullptr;
   }
   return VKRTransGetU32(t->typeOf, id);
}

void
VKRTransSetTypeOf(VKRTransState *t, uint32_t id, uint32_t type)
{
   if (id < t->typeArrayCount) {
      t->typeArray[id] = type;
   } else {
      VKRTransPutU32(t->typeOf, id, type);
   }
}

/* The type code of a scalar or vector type id, or SPIRV_TYPE_CODE_COUNT. */
uint32_t
VKRTransTypeCode(VKRTransState *t, uint32_t typeId)
{
   // Types of the input are found in the parsed module. Types made during this run are missing
   // there, so the builder's own table is searched next.
   const SPIRVParseIdRecord *rec = SPIRVParse_LookupId(&t->m, typeId, nullptr);
   if (rec != nullptr && rec->kind < SPIRV_TYPE_VOID) {
      return rec->kind;
   }
   for (uint32_t code = 0; code < SPIRV_TYPE_VOID; code++) {
      // An id of 0 would match the entries of types that do not exist yet.
      if (t->b.typeIds[code] == typeId && typeId != 0) {
         return code;
      }
   }
   return SPIRV_TYPE_CODE_COUNT;
}

/* Declares a 32-bit scalar or vector type the input lacks, after its declarations. */
uint32_t
VKRTransEnsureType(VKRTransState *t, uint32_t code)
{
   // A type that the input or an earlier call has declared is reused, since SPIR-V forbids
   // declaring the same scalar or vector type twice.
   if (t->b.typeIds[code] != 0) {
      return t->b.typeIds[code];
   }
   uint32_t id = SPIRVEmit_NewId(&t->b);
   // The low two bits of a type code hold the component count less one, and the rest is the
   // scalar. A three-component float is SPIRV_TYPE_FLOAT + 2.
   uint32_t scalar = code & ~3u;
   if (code != scalar) {
      // The component type has to stand before the vector that names it, hence the recursion
      // before the vector is written.
      uint32_t component = VKRTransEnsureType(t, scalar);
      const uint32_t w[3] = {id, component, (code & 3) + 1};
      SPIRVEmit_Inst(&t->b, SPIRV_SECTION_TYPE, SpvOpTypeVector, 3, w);
   } else if (code == SPIRV_TYPE_FLOAT) {
      const uint32_t w[2] = {id, 32};
      SPIRVEmit_Inst(&t->b, SPIRV_SECTION_TYPE, SpvOpTypeFloat, 2, w);
   } else if (code == SPIRV_TYPE_BOOL) {
      SPIRVEmit_Inst(&t->b, SPIRV_SECTION_TYPE, SpvOpTypeBool, 1, &id);
   } else {
      const uint32_t w[3] = {id, 32, code == SPIRV_TYPE_INT ? 1u : 0u};
      SPIRVEmit_Inst(&t->b, SPIRV_SECTION_TYPE, SpvOpTypeInt, 3, w);
   }
   t->b.typeIds[code] = id;
   return id;
}

/* A zero or one of a 32-bit scalar or vector type code. */
uint32_t
VKRTransConstant(VKRTransState *t, uint32_t code, bool one)
{
   // The vector type and its component type both have to be in place before the builder makes a
   // constant from them.
   VKRTransEnsureType(t, code);
   VKRTransEnsureType(t, code & ~3u);
   return one ? SPIRVEmit_OneConstant(&t->b, code) : SPIRVEmit_ZeroConstant(&t->b, code);
}

// Callers also pass the SPIRV_TYPE_CODE_COUNT of an unknown type and rely on the answer being
// false.
bool
VKRTransIs32BitCode(uint32_t code)
{
   return code < SPIRV_TYPE_DOUBLE;
}

bool
VKRTransIsUnbound(VKRTransState *t, uint32_t id)
{
   return VKRTransGetU32(t->unbound, id) != nullptr;
}

/* Records the types the input declares, so the builder's constants reuse them. */
void
VKRTransSeedType(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   uint32_t opcode = w[0] & 0xFFFF;
   if (count < 2) {
      return;
   }
   uint32_t id = w[1];
   int32_t code = -1;
   if (opcode == SpvOpTypeFloat && count >= 3 && w[2] == 32) {
      code = SPIRV_TYPE_FLOAT;
   } else if (opcode == SpvOpTypeInt && count >= 4 && w[2] == 32) {
      code = w[3] ? SPIRV_TYPE_INT : SPIRV_TYPE_UINT;
   } else if (opcode == SpvOpTypeBool) {
      code = SPIRV_TYPE_BOOL;
   } else if (opcode == SpvOpTypeVoid) {
      code = SPIRV_TYPE_VOID;
   } else if (opcode == SpvOpTypeVector && count >= 4 && w[3] >= 2 && w[3] <= 4) {
      // SPIR-V declares a component type before its vectors, so the scalar is already in the table
      // here. A three-component vector of the recorded int type gets SPIRV_TYPE_INT + 2.
      for (uint32_t scalar : {SPIRV_TYPE_FLOAT, SPIRV_TYPE_INT, SPIRV_TYPE_UINT, SPIRV_TYPE_BOOL}) {
         if (t->b.typeIds[scalar] == w[2] && w[2] != 0) {
            code = (int32_t)(scalar + w[3] - 1);
         }
      }
   } else if (opcode == SpvOpExtInstImport && count >= 3) {
      // Thirteen bytes take in the terminating zero, so a longer name with this beginning does not
      // match. Six words are the opcode, the id and the padded string.
      if (count >= 6 && memcmp(&w[2], "GLSL.std.450", 13) == 0) {
         t->b.typeIds[SPIRV_TYPE_GLSL_STD_450] = id;
      }
      return;
   }
   // The first declaration of a code stays. VKRTransSeedAll and the copying walk both pass through
   // here, and the second pass changes nothing.
   if (code >= 0 && t->b.typeIds[code] == 0) {
      t->b.typeIds[code] = id;
   }
}

/* The binding class of a resource variable, from what its pointer points at. */
uint32_t
VKRTransBindingClass(VKRTransState *t, uint32_t varId)
{
   // Follows the variable to its pointee and through a combined image sampler to the image inside.
   // Whatever cannot be followed is kClassKeep, and its binding is copied as it is.
   const SPIRVParseIdRecord *var = SPIRVParse_LookupId(&t->m, varId, nullptr);
   if (var == nullptr || var->kind != SPIRV_KIND_VARIABLE) {
      return kClassKeep;
   }
   const SPIRVParseIdRecord *pointee = SPIRVParse_LookupId(&t->m, var->word1, nullptr);
   if (pointee == nullptr) {
      return kClassKeep;
   }
   if (pointee->kind == SPIRV_KIND_SAMPLED_IMAGE) {
      pointee = SPIRVParse_LookupId(&t->m, pointee->word1, nullptr);
      if (pointee == nullptr) {
         return kClassKeep;
      }
   }
   switch (pointee->kind) {
   case SPIRV_KIND_SAMPLER:
      return kClassSampler;
   case SPIRV_KIND_IMAGE: {
      // The parser packs an image type into one word, with Dim in bits 6 to 8 and the Sampled
      // operand in bits 13 and 14. A Sampled value of 2 is SPIR-V's mark for an image used without
      // a sampler.
      uint32_t dim = (pointee->word1 >> 6) & 7;
      uint32_t sampled = (pointee->word1 >> 13) & 3;
      bool buffer = dim == SpvDimBuffer;
      if (sampled == 2) {
         return buffer ? kClassStorageTexel : kClassStorage;
      }
      return buffer ? kClassTexelBuffer : kClassSampled;
   }
   case SPIRV_KIND_STRUCT:
      /* Uniform buffers keep their bindings; storage buffers hold UAV counters. */
      return var->word2 == SpvStorageClassStorageBuffer ? kClassCounter : kClassKeep;
   default:
      return kClassKeep;
   }
}

// qsort gives no order to equal elements, so equal bindings are ordered by id and the result is
// the same on every run.
int
VKRTransCompareBinding(const void *a, const void *b)
{
   const VKRTransBinding *x = static_cast<const VKRTransBinding *>(a);
   const VKRTransBinding *y = static_cast<const VKRTransBinding *>(b);
   if (x->binding != y->binding) {
      return x->binding < y->binding ? -1 : 1;
   }
   return x->id < y->id ? -1 : (x->id > y->id ? 1 : 0);
}

void VKRTransPlanAdaptation(VKRTransState *t, uint32_t var, uint32_t slot);
void VKRTransPlanStorageFormat(VKRTransState *t, uint32_t var, uint32_t uav);

/* Renumbers the resource bindings, each class counting up from its base in binding order. */
void
VKRTransPlanBindings(VKRTransState *t, const uint32_t *words, uint32_t wordCount)
{
   uint32_t capacity = 0;
   // Instructions start after the five header words. A word count of 0 would hold the loop in
   // place and one past the end would read beyond the module, so both end the scan. This first
   // pass finds just the size of the list.
   for (uint32_t at = 5; at < wordCount;) {
      uint32_t count = words[at] >> 16;
      if (count == 0 || count > wordCount - at) {
         break;
      }
      if ((words[at] & 0xFFFF) == SpvOpDecorate && count >= 4 &&
          words[at + 2] == SpvDecorationBinding) {
         capacity++;
      }
      at += count;
   }
   if (capacity == 0) {
      return;
   }
   VKRTransBinding *list = static_cast<VKRTransBinding *>(
      Util_SafeCalloc(capacity, sizeof *list));
   uint32_t n = 0;
   for (uint32_t at = 5; at < wordCount && n < capacity;) {
      uint32_t count = words[at] >> 16;
      if (count == 0 || count > wordCount - at) {
         break;
      }
      if ((words[at] & 0xFFFF) == SpvOpDecorate && count >= 4 &&
          words[at + 2] == SpvDecorationBinding) {
         uint32_t cls = VKRTransBindingClass(t, words[at + 1]);
         // The placeholder entry keeps a variable with two Binding decorations from entering the
         // list twice.
         if (cls != kClassKeep && VKRTransGetU32(t->newBindings, words[at + 1]) == nullptr) {
            list[n++] = {words[at + 1], words[at + 3], cls};
            VKRTransPutU32(t->newBindings, words[at + 1], kNoBinding);
         }
      }
      at += count;
   }
   // Numbers are handed out in sorted order. Sampled images with bindings 3, 0 and 7 and a base of
   // 8 become 9, 8 and 10.
   qsort(list, n, sizeof *list, VKRTransCompareBinding);
   const VKRShaderVariant *v = t->variant;
   uint32_t next[kClassCount] = {v->bindingBase[URGO2SPIRV_BASE_IMAGE],
                                 v->bindingBase[URGO2SPIRV_BASE_BUFFER],
                                 v->bindingBase[URGO2SPIRV_BASE_SAMPLER],
                                 v->bindingBase[URGO2SPIRV_BASE_IMAGE_UAV],
                                 v->bindingBase[URGO2SPIRV_BASE_TEXEL_UAV],
                                 v->counterBase};
   // Counts, for each class, how many variables were met so far. That rank is what ties a variable
   // to its slot below.
   uint32_t rank[kClassCount] = {};
   for (uint32_t i = 0; i < n; i++) {
      VKRTransPutU32(t->newBindings, list[i].id, next[list[i].cls]++);
      uint32_t cls = list[i].cls;
      if ((cls == kClassSampled || cls == kClassTexelBuffer) && t->scan != nullptr) {
         /* Resources are declared in slot order, textures and buffers counted apart. */
         uint32_t r = rank[cls]++;
         // Looks for the slot that belongs to the variable's rank, since the module itself records
         // no slot numbers.
         for (uint32_t slot = 0; slot < 128; slot++) {
            uint32_t d = t->scan->resourceDims[slot];
            if (d == URGO_DIM_UNKNOWN || d > URGO_DIM_STRUCTURED_BUFFER) {
               continue;
            }
            bool buffer = d == URGO_DIM_BUFFER || d == URGO_DIM_RAW_BUFFER ||
                          d == URGO_DIM_STRUCTURED_BUFFER;
            // The order of the two tests matters: r counts down only at slots of the right kind.
            // With slots 0 = 2D, 1 = buffer, 2 = 2D, the second sampled image has r = 1, passes
            // slot 0, ignores slot 1 and stops at slot 2.
            if (buffer == (cls == kClassTexelBuffer) && r-- == 0) {
               VKRTransPutU32(t->resourceSlot, list[i].id, slot);
               if (cls == kClassSampled) {
                  VKRTransPlanAdaptation(t, list[i].id, slot);
               }
               break;
            }
         }
      } else if (cls == kClassCounter && t->scan != nullptr) {
         /* Counters follow their UAVs' slots; one the key does not keep loses its buffer. */
         uint32_t r = rank[cls]++;
         for (uint32_t u = 0; u < 64; u++) {
            // As with the resources, r goes down only at slots whose UAV has a counter.
            if ((t->scan->uavCounters >> u & 1) && r-- == 0) {
               if ((t->key->uavCounterMask >> u & 1) == 0) {
                  VKRTransPutU32(t->unbound, list[i].id, 1);
               }
               break;
            }
         }
      } else if ((cls == kClassStorage || cls == kClassStorageTexel) && t->scan != nullptr) {
         /* UAVs likewise, in slot order; one without a bound view loses its variable. */
         uint32_t r = rank[cls]++;
         for (uint32_t u = 0; u < 64; u++) {
            uint32_t d = t->scan->uavDims[u];
            if (d == URGO_DIM_UNKNOWN || d > URGO_DIM_STRUCTURED_BUFFER) {
               continue;
            }
            bool buffer = d == URGO_DIM_BUFFER || d == URGO_DIM_RAW_BUFFER ||
                          d == URGO_DIM_STRUCTURED_BUFFER;
            if (buffer == (cls == kClassStorageTexel) && r-- == 0) {
               VKRTransPutU32(t->uavSlot, list[i].id, u);
               // VKRShader_KeyResources writes a format only for a slot with a view, so 0 means
               // none. Variables put into unbound lose their declaration, names and decorations,
               // and VKRTransUnboundUse replaces their uses.
               if (t->key->uavFormat[u] == 0) {
                  VKRTransPutU32(t->unbound, list[i].id, 1);
               } else if (cls == kClassStorage || cls == kClassStorageTexel) {
                  VKRTransPlanStorageFormat(t, list[i].id, u);
               }
               break;
            }
         }
      }
   }
   free(list);
}

const SPIRVParseIdRecord *
VKRTransVariable(VKRTransState *t, uint32_t id)
{
   const SPIRVParseIdRecord *rec = SPIRVParse_LookupId(&t->m, id, nullptr);
   return rec != nullptr && rec->kind == SPIRV_KIND_VARIABLE ? rec : nullptr;
}

/* A non-built-in variable of a storage class, and its location. */
bool
VKRTransUserVariable(VKRTransState *t, uint32_t id, uint32_t storageClass, uint32_t *location)
{
   // Fails for a variable without decorations and for built-ins such as the position. location is
   // written only when the answer is true.
   const SPIRVParseIdRecord *var = VKRTransVariable(t, id);
   if (var == nullptr || var->word2 != storageClass) {
      return false;
   }
   const SPIRVParseDecoration *dec =
      static_cast<const SPIRVParseDecoration *>(HashMap_Get(t->m.decorations, &id));
   if (dec == nullptr || dec->builtIn != SPIRV_BUILTIN_NONE) {
      return false;
   }
   *location = dec->location;
   return true;
}

/* Under point sprites every user input of a fragment shader is the point coordinate. */
bool
VKRTransIsPointCoord(VKRTransState *t, uint32_t id)
{
   uint32_t location;
   return t->stage == URGO_STAGE_FRAG && t->key->stageArea.ps.pointSpriteMask != 0 &&
          VKRTransUserVariable(t, id, SpvStorageClassInput, &location);
}

/* Copies a decoration, renumbering bindings and adding dual-source indices. */
void
VKRTransDecoration(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   if ((w[0] & 0xFFFF) == SpvOpDecorate && count >= 3 && VKRTransIsPointCoord(t, w[1]) &&
       (w[2] == SpvDecorationLocation || w[2] == SpvDecorationComponent ||
        w[2] == SpvDecorationFlat || w[2] == SpvDecorationNoPerspective ||
        w[2] == SpvDecorationCentroid || w[2] == SpvDecorationSample)) {
      /* The point coordinate is a built-in: no location, no interpolation. */
      return;
   }
   // The builder adds the opcode word itself, so out[i] corresponds to w[i + 1]: the literal in
   // w[3] is out[2], and that is the word patched below.
   uint32_t *out = SPIRVEmit_BeginInstruction(&t->b, SPIRV_SECTION_DECORATION, w[0] & 0xFFFF,
                                       count - 1);
   memcpy(out, w + 1, 4 * (size_t)(count - 1));
   if ((w[0] & 0xFFFF) != SpvOpDecorate || count < 4) {
      return;
   }
   // The extra uniform block is put into the same set as the input's own resources, so the first
   // set seen is remembered for VKRTransDeclareExtra.
   if (w[2] == SpvDecorationDescriptorSet && !t->haveDescriptorSet) {
      t->haveDescriptorSet = true;
      t->descriptorSet = w[3];
   }
   if (w[2] == SpvDecorationBinding) {
      const uint32_t *binding = VKRTransGetU32(t->newBindings, w[1]);
      if (binding != nullptr && *binding != kNoBinding) {
         out[2] = *binding;
      }
   } else if (w[2] == SpvDecorationLocation && t->stage == URGO_STAGE_FRAG &&
              t->key->stageArea.ps.dualSource && w[3] < 2 &&
              VKRTransVariable(t, w[1]) != nullptr &&
              VKRTransVariable(t, w[1])->word2 == SpvStorageClassOutput) {
      /* Both colours of a dual-source blend go to attachment 0. */
      out[2] = 0;
      // The old location becomes the index: location 1 turns into location 0 with index 1, and
      // location 0 gets index 0.
      const uint32_t index[3] = {w[1], SpvDecorationIndex, w[3]};
      SPIRVEmit_Inst(&t->b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, index);
   }
}

/* Transform-feedback decorations for outputs an entry captures exactly. */
void
VKRTransStreamOutput(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   const VKRStreamOutput *so = t->key->streamOut;
   if (so == nullptr || count < 4 || VKRTransVariable(t, w[2]) == nullptr ||
       VKRTransVariable(t, w[2])->word2 != SpvStorageClassOutput) {
      return;
   }
   uint32_t id = w[2];
   const SPIRVParseDecoration *dec =
      static_cast<const SPIRVParseDecoration *>(HashMap_Get(t->m.decorations, &id));
   if (dec == nullptr) {
      return;
   }
   const SPIRVParseIdRecord *pointee = SPIRVParse_LookupId(&t->m, w[1], nullptr);
   const SPIRVParseIdRecord *type =
      pointee != nullptr ? SPIRVParse_LookupId(&t->m, pointee->word1, nullptr) : nullptr;
   if (type == nullptr || type->kind >= SPIRV_TYPE_VOID) {
      return;
   }
   uint32_t components = (type->kind & 3) + 1;
   // The parser keeps the Component decoration in bits 0 and 1 of this word and the stream in bits
   // 2 and 3.
   uint32_t first = dec->bits & 3;
   uint32_t stream = (dec->bits >> 2) & 3;
   // The components the variable covers in its register: two components from component 1 on give
   // 0b11 << 1 = 0b110. An entry has to name exactly these to be handled here, and outputs
   // captured in part are split instead.
   uint32_t declared = ((1u << components) - 1) << first;
   uint32_t offsets[VKR_STREAM_OUTPUT_SLOTS] = {};
   for (uint32_t i = 0; i < so->entryCount && i < VKR_STREAM_OUTPUT_MAX_ENTRIES; i++) {
      const VKRStreamOutputEntry *e = &so->entries[i];
      if (e->outputSlot >= VKR_STREAM_OUTPUT_SLOTS) {
         continue;
      }
      if (e->registerIndex == dec->location && e->stream == stream &&
          e->componentMask == declared) {
         const uint32_t buffer[3] = {id, SpvDecorationXfbBuffer, e->outputSlot};
         const uint32_t stride[3] = {id, SpvDecorationXfbStride, so->strides[e->outputSlot]};
         const uint32_t offset[3] = {id, SpvDecorationOffset, offsets[e->outputSlot]};
         SPIRVEmit_Inst(&t->b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, buffer);
         SPIRVEmit_Inst(&t->b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, stride);
         SPIRVEmit_Inst(&t->b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, offset);
         return;
      }
      // Entries of other outputs take room in the buffer too, so they count towards the offset. If
      // slot 0 first gets four components of register 0, the next entry for that slot starts at
      // byte 16.
      offsets[e->outputSlot] += 4 * (uint32_t)__builtin_popcount(e->componentMask);
   }
}

// Makes a new pointer type on each call. SPIR-V's rule against repeated types leaves pointers out,
// so no lookup is needed.
uint32_t
VKRTransPointerType(VKRTransState *t, uint32_t storageClass, uint32_t type)
{
   uint32_t id = SPIRVEmit_NewId(&t->b);
   const uint32_t p[3] = {id, storageClass, type};
   SPIRVEmit_Inst(&t->b, SPIRV_SECTION_TYPE, SpvOpTypePointer, 3, p);
   return id;
}

/*
 * The word count of the instruction at a position among the declarations
 * before the first function; 0 past them or at a broken count.
 */
uint32_t
VKRTransDeclarationLength(const uint32_t *words, uint32_t wordCount, uint32_t at)
{
   if (at >= wordCount) {
      return 0;
   }
   uint32_t count = words[at] >> 16;
   if (count == 0 || count > wordCount - at || (words[at] & 0xFFFF) == SpvOpFunction) {
      return 0;
   }
   return count;
}

/* The input's image types and sampled-image types, before anything is copied. */
void
VKRTransCollectImages(VKRTransState *t, const uint32_t *words, uint32_t wordCount)
{
   // Has to run before VKRTransPlanBindings, whose adaptation steps look images up in this table.
   // Image types beyond its size are left out, and variables that use them keep their declared
   // form.
   for (uint32_t at = 5, count; (count = VKRTransDeclarationLength(words, wordCount, at)) != 0;
        at += count) {
      const uint32_t *w = words + at;
      uint32_t opcode = w[0] & 0xFFFF;
      // Nine words are the opcode, the result id and the seven words kept in the table.
      if (opcode == SpvOpTypeImage && count >= 9 && t->imageCount < kMaxImageTypes) {
         VKRTransImageType *img = &t->images[t->imageCount++];
         img->id = w[1];
         memcpy(img->words, w + 2, sizeof img->words);
         img->sampledImageId = 0;
      } else if (opcode == SpvOpTypeSampledImage && count >= 3) {
         // An image type is declared before the sampled-image type built on it, so its entry
         // already exists.
         for (uint32_t i = 0; i < t->imageCount; i++) {
            if (t->images[i].id == w[2] && t->images[i].sampledImageId == 0) {
               t->images[i].sampledImageId = w[1];
            }
         }
      }
   }
}

int32_t
VKRTransFindImage(VKRTransState *t, uint32_t id)
{
   for (uint32_t i = 0; i < t->imageCount; i++) {
      if (t->images[i].id == id) {
         return (int32_t)i;
      }
   }
   return -1;
}

/* A sampled image takes the arrayed and multisampled form of its slot's adapted dimension. */
void
VKRTransPlanAdaptation(VKRTransState *t, uint32_t var, uint32_t slot)
{
   const SPIRVParseIdRecord *v = VKRTransVariable(t, var);
   const SPIRVParseIdRecord *pointee = v != nullptr ? SPIRVParse_LookupId(&t->m, v->word1, nullptr)
                                                    : nullptr;
   if (pointee == nullptr) {
      return;
   }
   // A combined image sampler has its image one level deeper than a separate image.
   bool combined = pointee->kind == SPIRV_KIND_SAMPLED_IMAGE;
   int32_t image = VKRTransFindImage(t, combined ? pointee->word1 : v->word1);
   if (image < 0 || t->adaptedCount == kMaxAdapted) {
      return;
   }
   const uint32_t *iw = t->images[image].words;
   // The same function is asked with the same view bits in VKRTransTextureHasPattern, so both
   // places agree on the form a slot has.
   uint32_t d = VKRTransSPIRV_ResourceDimension(
      t->scan->resourceDims[slot], VKRShaderKey_ViewBit(t->key, VKR_VIEWBITS_MULTISAMPLED, slot),
      VKRShaderKey_ViewBit(t->key, VKR_VIEWBITS_ARRAYED, slot));
   bool arrayed = d == URGO_DIM_1DARRAY || d == URGO_DIM_2DARRAY || d == URGO_DIM_2DMSARRAY ||
                  d == URGO_DIM_CUBEARRAY;
   bool ms = d == URGO_DIM_2DMS || d == URGO_DIM_2DMSARRAY;
   /* Only 2D images have a multisampled form. */
   if (iw[1] != SpvDim2D) {
      ms = iw[4] != 0;
   }
   // When the declared form already fits, no record is made and the variable and its uses are
   // copied untouched.
   if ((iw[3] != 0) == arrayed && (iw[4] != 0) == ms) {
      return;
   }
   VKRTransAdapted *a = &t->adapted[t->adaptedCount];
   *a = {var, (uint32_t)image, arrayed, ms, combined, 0, iw[6], 0, 0};
   VKRTransPutU32(t->adaptedOf, var, t->adaptedCount++);
}

/* The surface formats a storage image can be declared with. */
bool
VKRTransKnownUavFormat(uint32_t format)
{
   switch (format) {
   case SVGA3D_R32_TYPELESS: case SVGA3D_R32_UINT: case SVGA3D_R32G32B32A32_UINT:
   case SVGA3D_R32G32B32A32_SINT: case SVGA3D_R32G32B32A32_FLOAT:
   case SVGA3D_R16G16B16A16_UINT: case SVGA3D_R16G16B16A16_SINT:
   case SVGA3D_R16G16B16A16_SNORM: case SVGA3D_R16G16B16A16_UNORM:
   case SVGA3D_R16G16B16A16_FLOAT: case SVGA3D_R32G32_UINT: case SVGA3D_R32G32_SINT:
   case SVGA3D_R32G32_FLOAT: case SVGA3D_R10G10B10A2_UINT: case SVGA3D_R10G10B10A2_UNORM:
   case SVGA3D_R11G11B10_FLOAT: case SVGA3D_R8G8B8A8_UNORM: case SVGA3D_B8G8R8A8_UNORM:
   case SVGA3D_R8G8B8A8_SNORM: case SVGA3D_R8G8B8A8_UINT: case SVGA3D_R8G8B8A8_SINT:
   case SVGA3D_R16G16_UINT: case SVGA3D_R16G16_SINT: case SVGA3D_R16G16_UNORM:
   case SVGA3D_R16G16_SNORM: case SVGA3D_R16G16_FLOAT: case SVGA3D_R32_SINT:
   case SVGA3D_R32_FLOAT: case SVGA3D_R8G8_UNORM: case SVGA3D_R8G8_SNORM: case SVGA3D_R8G8_UINT:
   case SVGA3D_R8G8_SINT: case SVGA3D_R16_UNORM: case SVGA3D_R16_SNORM: case SVGA3D_R16_UINT:
   case SVGA3D_R16_SINT: case SVGA3D_R16_FLOAT: case SVGA3D_R8_UNORM: case SVGA3D_A8_UNORM:
   case SVGA3D_R8_SNORM: case SVGA3D_R8_UINT: case SVGA3D_R8_SINT:
      return true;
   // For a format not listed here VKRTransPlanStorageFormat leaves the image with the format it
   // was declared with.
   default:
      return false;
   }
}

/* A bound storage image is declared with its view's format, where the sampled type allows. */
void
VKRTransPlanStorageFormat(VKRTransState *t, uint32_t var, uint32_t uav)
{
   const SPIRVParseIdRecord *v = VKRTransVariable(t, var);
   int32_t image = v != nullptr ? VKRTransFindImage(t, v->word1) : -1;
   uint32_t surface = t->key->uavFormat[uav];
   if (image < 0 || t->adaptedCount == kMaxAdapted || !VKRTransKnownUavFormat(surface)) {
      return;
   }
   const uint32_t *iw = t->images[image].words;
   uint32_t format = SPIRVEmit_ImageFormat(surface);
   /* Float, signed and unsigned formats as SPIR-V numbers them. */
   uint32_t formatCode = format >= SpvImageFormatRgba32ui ? SPIRV_TYPE_UINT
                       : format >= SpvImageFormatRgba32i ? SPIRV_TYPE_INT
                                                         : SPIRV_TYPE_FLOAT;
   // SPIR-V wants the format to agree with the sampled type. A float image seen through an
   // R32_UINT view therefore keeps its own format.
   if (format == iw[6] || VKRTransTypeCode(t, iw[0]) != formatCode) {
      return;
   }
   VKRTransAdapted *a = &t->adapted[t->adaptedCount];
   *a = {var, (uint32_t)image, (uint8_t)(iw[3] != 0), (uint8_t)(iw[4] != 0), 0, 1, format, 0, 0};
   // The record has storage set and repeats the declared arrayed and multisampled flags, so just
   // the format differs from the input.
   VKRTransPutU32(t->adaptedOf, var, t->adaptedCount++);
}

/* The adapted types, reusing the input's where they match, and the variables again. */
void
VKRTransDeclareAdapted(VKRTransState *t)
{
   for (uint32_t i = 0; i < t->adaptedCount; i++) {
      VKRTransAdapted *a = &t->adapted[i];
      uint32_t want[7];
      memcpy(want, t->images[a->inputType].words, sizeof want);
      // The wanted type is the declared one with three words replaced. Sampled type, Dim and Depth
      // stay.
      want[3] = a->arrayed;
      want[4] = a->multisampled;
      want[6] = a->format;
      int32_t found = -1;
      // The search includes types added by earlier rounds, so two variables adapted to the same
      // form share one type, as SPIR-V demands.
      for (uint32_t j = 0; j < t->imageCount; j++) {
         if (memcmp(t->images[j].words, want, sizeof want) == 0) {
            found = (int32_t)j;
         }
      }
      if (found < 0) {
         // Returning here would leave variables without a declaration, so the run is marked as
         // failed and gives no module.
         if (t->imageCount == kMaxImageTypes) {
            t->failed = true;
            return;
         }
         VKRTransImageType *img = &t->images[t->imageCount];
         img->id = SPIRVEmit_NewId(&t->b);
         memcpy(img->words, want, sizeof want);
         img->sampledImageId = 0;
         uint32_t *w = SPIRVEmit_BeginInstruction(&t->b, SPIRV_SECTION_TYPE, SpvOpTypeImage, 8);
         w[0] = img->id;
         memcpy(w + 1, want, sizeof want);
         found = (int32_t)t->imageCount++;
      }
      VKRTransImageType *img = &t->images[found];
      // A storage image is never combined with a sampler here, so it needs no sampled-image type.
      if (img->sampledImageId == 0 && !a->storage) {
         img->sampledImageId = SPIRVEmit_NewId(&t->b);
         const uint32_t si[2] = {img->sampledImageId, img->id};
         SPIRVEmit_Inst(&t->b, SPIRV_SECTION_TYPE, SpvOpTypeSampledImage, 2, si);
      }
      a->imageType = img->id;
      a->sampledImageType = img->sampledImageId;
      uint32_t pointer = VKRTransPointerType(t, SpvStorageClassUniformConstant,
                                             a->combined ? a->sampledImageType : a->imageType);
      // Declares the variable under its old id. The input's declaration of it was left out by
      // VKRTransDeclaration.
      const uint32_t v[3] = {pointer, a->var, SpvStorageClassUniformConstant};
      SPIRVEmit_Inst(&t->b, SPIRV_SECTION_TYPE, SpvOpVariable, 3, v);
   }
}

/* A coordinate with zero components appended up to a count: layer 0 of an arrayed view. */
uint32_t
VKRTransExtendCoordinate(VKRTransState *t, uint32_t coordinate, uint32_t needed)
{
   const uint32_t *type = VKRTransTypeOf(t, coordinate);
   uint32_t code = SPIRV_TYPE_CODE_COUNT;
   if (type != nullptr) {
      code = VKRTransTypeCode(t, *type);
   }
   if (!VKRTransIs32BitCode(code) || needed > 4) {
      t->failed = true;
      return coordinate;
   }
   uint32_t n = (code & 3) + 1;
   // The same id comes back when nothing had to be added, and callers compare ids to learn whether
   // the instruction changes.
   if (n >= needed) {
      return coordinate;
   }
   uint32_t scalar = code & ~3u;
   uint32_t parts[4] = {coordinate};
   uint32_t count = 1;
   // A float pair that needs three components becomes the construct (uv, 0.0).
   // OpCompositeConstruct accepts a vector among its parts, so the old coordinate goes in whole.
   for (uint32_t c = n; c < needed; c++) {
      parts[count++] = SPIRVEmit_ConstantScalar(&t->b, 0, scalar);
   }
   uint32_t wide = VKRTransEnsureType(t, scalar + needed - 1);
   uint32_t id = VKRTransEmit(t, SpvOpCompositeConstruct, wide, SPIRVEmit_NewId(&t->b), count,
                              parts);
   VKRTransSetTypeOf(t, id, wide);
   return id;
}

/* The coordinate components an access to the adapted image needs. */
uint32_t
VKRTransCoordinateCount(VKRTransState *t, const VKRTransAdapted *a)
{
   // Counts a cube as 3 because it is addressed by a direction: a 2D array needs 3 components and
   // a cube array 4. VKRTransAdaptedSize counts a cube as 2, since its size is a width and a
   // height.
   const uint32_t *iw = t->images[a->inputType].words;
   uint32_t dims = iw[1] == SpvDim1D || iw[1] == SpvDimBuffer ? 1 : (iw[1] == SpvDim2D ? 2 : 3);
   return dims + a->arrayed;
}

/* A multisampled texture sampled as a single-sampled one: fetch sample 0 at the texel. */
void
VKRTransSampleAsFetch(VKRTransState *t, const uint32_t *w, const VKRTransAdapted *a)
{
   // A fetch takes a plain image, so the sampler is stripped first. The coordinate is widened
   // before its type is read, because the scale vector must match it. Filtering, level and other
   // image operands of the sampling instruction do not carry over.
   uint32_t image = VKRTransEmit(t, SpvOpImage, a->imageType, SPIRVEmit_NewId(&t->b), 1, w + 3);
   uint32_t coordinate = VKRTransExtendCoordinate(t, w[4], VKRTransCoordinateCount(t, a));
   uint32_t sizeCode = a->arrayed ? SPIRV_TYPE_IVEC3 : SPIRV_TYPE_IVEC2;
   uint32_t size = VKRTransEmit(t, SpvOpImageQuerySize, VKRTransEnsureType(t, sizeCode),
                                SPIRVEmit_NewId(&t->b), 1, &image);
   const uint32_t *coordType = VKRTransTypeOf(t, coordinate);
   uint32_t code = SPIRV_TYPE_CODE_COUNT;
   if (coordType != nullptr) {
      code = VKRTransTypeCode(t, *coordType);
   }
   uint32_t n = (code & 3) + 1;
   // The size scales x and y, so the coordinate has to be a float vector of at least two
   // components.
   if (t->failed || (code & ~3u) != SPIRV_TYPE_FLOAT || n < 2) {
      t->failed = true;
      return;
   }
   uint32_t floatType = VKRTransEnsureType(t, SPIRV_TYPE_FLOAT);
   uint32_t parts[4];
   for (uint32_t c = 0; c < n; c++) {
      // Only x and y are normalized. A 640 by 480 image turns (0.5, 0.25) into texel (320, 120),
      // and a layer in the third component is multiplied by 1 and keeps its value.
      if (c < 2) {
         const uint32_t ex[2] = {size, c};
         uint32_t dim = VKRTransEmit(t, SpvOpCompositeExtract, t->b.typeIds[SPIRV_TYPE_INT],
                                     SPIRVEmit_NewId(&t->b), 2, ex);
         parts[c] = VKRTransEmit(t, SpvOpConvertSToF, floatType, SPIRVEmit_NewId(&t->b), 1, &dim);
      } else {
         parts[c] = SPIRVEmit_ConstantFloat(&t->b, 1.0f);
      }
   }
   uint32_t scale = VKRTransEmit(t, SpvOpCompositeConstruct, *coordType, SPIRVEmit_NewId(&t->b),
                                 n, parts);
   const uint32_t mul[2] = {coordinate, scale};
   uint32_t texel = VKRTransEmit(t, SpvOpFMul, *coordType, SPIRVEmit_NewId(&t->b), 2, mul);
   uint32_t intCoord = VKRTransEmit(t, SpvOpConvertFToS,
                                    VKRTransEnsureType(t, SPIRV_TYPE_INT + n - 1),
                                    SPIRVEmit_NewId(&t->b), 1, &texel);
   const uint32_t fetch[4] = {image, intCoord, SpvImageOperandsSample,
                              SPIRVEmit_ConstantInt(&t->b, 0)};
   // The fetch takes over the result id of the sampling instruction, so later uses need no change.
   VKRTransEmit(t, SpvOpImageFetch, w[1], w[2], 4, fetch);
}

/* A fetch with its operands in the order the adapted image takes. */
void
VKRTransAdaptedFetch(VKRTransState *t, const uint32_t *w, uint32_t count,
                     const VKRTransAdapted *a)
{
   uint32_t mask = count > 5 ? w[5] : 0;
   uint32_t lod = 0, offset = 0, sample = 0;
   VKRTransEnsureType(t, SPIRV_TYPE_INT);   /* for a sample index of 0 */
   uint32_t at = 6;
   // SPIR-V lists image operands in the order of their mask bits, lowest first. Walking the bits
   // upwards while at moves along the words pairs each bit with its operand.
   for (uint32_t bit = 0; bit < 16 && at <= count; bit++) {
      if (!(mask >> bit & 1)) {
         continue;
      }
      uint32_t operand = at < count ? w[at] : 0;
      if ((1u << bit) == SpvImageOperandsLod) {
         lod = operand;
      } else if ((1u << bit) == SpvImageOperandsConstOffset) {
         offset = operand;
      } else if ((1u << bit) == SpvImageOperandsSample) {
         sample = operand;
      } else {
         t->failed = true;   /* an operand a fetch of the translator never has */
         return;
      }
      at++;
   }
   if (at > count) {
      t->failed = true;
      return;
   }
   uint32_t ops[6] = {w[3], VKRTransExtendCoordinate(t, w[4], VKRTransCoordinateCount(t, a)), 0};
   uint32_t n = 3;
   // A multisampled image has a single level, so a level of detail is dropped for it.
   if (!a->multisampled && lod != 0) {
      ops[2] |= SpvImageOperandsLod;
      ops[n++] = lod;
   }
   if (offset != 0) {
      ops[2] |= SpvImageOperandsConstOffset;
      ops[n++] = offset;
   }
   // A multisampled fetch must name a sample. Code written for a single-sampled image has none and
   // gets sample 0, so a Lod operand in the input ends up as a Sample operand.
   if (a->multisampled) {
      ops[2] |= SpvImageOperandsSample;
      ops[n++] = sample != 0 ? sample : SPIRVEmit_ConstantInt(&t->b, 0);
   }
   // With an empty mask the mask word is left out too, and just image and coordinate are written.
   VKRTransEmit(t, SpvOpImageFetch, w[1], w[2], ops[2] != 0 ? n : 2, ops);
}

/* A size query on the adapted type, brought back to the size the code expects. */
void
VKRTransAdaptedSize(VKRTransState *t, const uint32_t *w, uint32_t count,
                    const VKRTransAdapted *a)
{
   uint32_t opcode = w[0] & 0xFFFF;
   const uint32_t *iw = t->images[a->inputType].words;
   uint32_t dims = iw[1] == SpvDim1D || iw[1] == SpvDimBuffer ? 1 : (iw[1] == SpvDim3D ? 3 : 2);
   // The number of components the query returns for the adapted type, which may be more or fewer
   // than the code expects.
   uint32_t adaptedCount = dims + a->arrayed;
   uint32_t resultCode = VKRTransTypeCode(t, w[1]);
   if (!VKRTransIs32BitCode(resultCode) || (resultCode & ~3u) == SPIRV_TYPE_FLOAT ||
       adaptedCount > 4) {
      t->failed = true;
      return;
   }
   uint32_t scalar = resultCode & ~3u;
   uint32_t sizeType = VKRTransEnsureType(t, scalar + adaptedCount - 1);
   VKRTransEnsureType(t, SPIRV_TYPE_INT);   /* for a level of 0 */
   /* The image of a sampled image, for queries. */
   uint32_t image = w[3];
   const uint32_t *valueType = VKRTransTypeOf(t, w[3]);
   // Size queries work on an image. If the value is a sampled image, its image is taken out first.
   if (valueType != nullptr && *valueType == a->sampledImageType) {
      image = VKRTransEmit(t, SpvOpImage, a->imageType, SPIRVEmit_NewId(&t->b), 1, w + 3);
   }
   bool exact = sizeType == w[1];
   // When the sizes agree the query writes straight to the original result id and nothing has to
   // be converted.
   uint32_t id = exact ? w[2] : SPIRVEmit_NewId(&t->b);
   // Multisampled images have no levels, so their query takes no level. Other adapted images are
   // asked for a level, 0 if the input named none.
   if (a->multisampled || (opcode == SpvOpImageQuerySizeLod && count < 5)) {
      VKRTransEmit(t, SpvOpImageQuerySize, sizeType, id, 1, &image);
   } else {
      uint32_t level = opcode == SpvOpImageQuerySizeLod ? w[4] : SPIRVEmit_ConstantInt(&t->b, 0);
      const uint32_t ops[2] = {image, level};
      VKRTransEmit(t, SpvOpImageQuerySizeLod, sizeType, id, 2, ops);
   }
   if (exact) {
      return;
   }
   uint32_t want = (resultCode & 3) + 1;
   uint32_t parts[4];
   // Rebuilds the size with the component count the code declared. For a 2D image adapted to an
   // array, width and height are taken and the layer count is dropped. A component the adapted
   // image lacks becomes 0.
   for (uint32_t c = 0; c < want; c++) {
      if (c < adaptedCount && !(a->arrayed && c == adaptedCount - 1 && want < adaptedCount)) {
         const uint32_t ex[2] = {id, c};
         parts[c] = VKRTransEmit(t, SpvOpCompositeExtract, t->b.typeIds[scalar],
                                 SPIRVEmit_NewId(&t->b), 2, ex);
      } else {
         parts[c] = SPIRVEmit_ConstantScalar(&t->b, 0, scalar);
      }
   }
   // OpCompositeConstruct cannot make a scalar, so a single component is passed on with a copy.
   if (want == 1) {
      VKRTransEmit(t, SpvOpCopyObject, w[1], w[2], 1, parts);
   } else {
      VKRTransEmit(t, SpvOpCompositeConstruct, w[1], w[2], want, parts);
   }
}

/* Uses of an image whose type was adapted. */
bool
VKRTransAdaptedUse(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   uint32_t opcode = w[0] & 0xFFFF;
   // Instructions with a result have their first operand in w[3]. adaptedOf starts with the
   // variables and grows with each load, combination and extraction below, so an image is
   // recognized however many steps it is from its variable.
   const uint32_t *index = count >= 4 ? VKRTransGetU32(t->adaptedOf, w[3]) : nullptr;
   if (index == nullptr) {
      return false;
   }
   const VKRTransAdapted *a = &t->adapted[*index];
   if (a->storage && opcode != SpvOpLoad) {
      return false;   /* reads, writes and queries take the image as it comes */
   }
   switch (opcode) {
   case SpvOpLoad:
      // The input's result type names the old image type, so it is replaced, and the new type is
      // recorded over the one VKRTransBodyInstruction stored.
      VKRTransEmit(t, SpvOpLoad, a->combined ? a->sampledImageType : a->imageType, w[2],
                   count - 3, w + 3);
      VKRTransSetTypeOf(t, w[2], a->combined ? a->sampledImageType : a->imageType);
      VKRTransPutU32(t->adaptedOf, w[2], *index);
      return true;
   case SpvOpSampledImage:
      VKRTransEmit(t, SpvOpSampledImage, a->sampledImageType, w[2], count - 3, w + 3);
      VKRTransSetTypeOf(t, w[2], a->sampledImageType);
      VKRTransPutU32(t->adaptedOf, w[2], *index);
      return true;
   case SpvOpImage:
      VKRTransEmit(t, SpvOpImage, a->imageType, w[2], count - 3, w + 3);
      VKRTransSetTypeOf(t, w[2], a->imageType);
      VKRTransPutU32(t->adaptedOf, w[2], *index);
      return true;
   case SpvOpImageSampleImplicitLod:
   case SpvOpImageSampleExplicitLod:
   case SpvOpImageSampleDrefImplicitLod:
   case SpvOpImageSampleDrefExplicitLod:
   case SpvOpImageGather:
   case SpvOpImageDrefGather:
      // Three ways for sampling. Plain sampling of a multisampled image becomes a fetch, depth
      // comparison and gathering of one fail, and single-sampled images just get their coordinate
      // widened.
      if (!a->multisampled || (opcode != SpvOpImageSampleImplicitLod &&
                               opcode != SpvOpImageSampleExplicitLod)) {
         if (a->multisampled || count < 5) {
            t->failed = true;   /* no multisampled form of these */
            return true;
         }
         uint32_t coordinate = VKRTransExtendCoordinate(t, w[4], VKRTransCoordinateCount(t, a));
         // Nothing was added, so the caller copies the instruction unchanged.
         if (coordinate == w[4]) {
            return false;
         }
         uint32_t *out = SPIRVEmit_BeginInstruction(&t->b, SPIRV_SECTION_BODY, opcode, count - 1);
         memcpy(out, w + 1, 4 * (size_t)(count - 1));
         // out[3] is w[4], the coordinate. The remaining operands stay as copied.
         out[3] = coordinate;
         return true;
      }
      if (count < 5) {
         t->failed = true;
         return true;
      }
      VKRTransSampleAsFetch(t, w, a);
      return true;
   case SpvOpImageFetch:
      if (count < 5) {
         t->failed = true;
         return true;
      }
      VKRTransAdaptedFetch(t, w, count, a);
      return true;
   case SpvOpImageQuerySizeLod:
   case SpvOpImageQuerySize:
      VKRTransAdaptedSize(t, w, count, a);
      return true;
   case SpvOpImageQuerySamples:
      // Left to VKRTransBodyInstruction, which answers 1 for a single-sampled view and copies the
      // query otherwise.
      return false;
   default:
      /* Other sampling of a multisampled image has no meaning. */
      if (a->multisampled && opcode >= SpvOpImageSampleImplicitLod && opcode <= SpvOpImageQueryLevels) {
         t->failed = true;
         return true;
      }
      return false;
   }
}

/* Split index (low 16 bits) and component (high bits) of a split output or a chain into one. */
const uint32_t *
VKRTransSplitOf(VKRTransState *t, uint32_t id)
{
   return VKRTransGetU32(t->splitOf, id);
}

/* The pieces of one output that the stream-output entries capture in part. */
bool
VKRTransPlanSplit(VKRTransState *t, uint32_t var, const SPIRVParseDecoration *dec,
                  uint32_t components)
{
   // Works out the pieces of one output, first those the entries capture and then the rest in
   // runs. False leaves the variable whole, and VKRTransStreamOutput may still capture it. For
   // four components of which an entry takes xyz, the pieces are xyz, captured, and w, not
   // captured.
   const VKRStreamOutput *so = t->key->streamOut;
   uint32_t first = dec->bits & 3;
   uint32_t stream = (dec->bits >> 2) & 3;
   uint32_t declared = ((1u << components) - 1) << first;
   uint32_t offsets[VKR_STREAM_OUTPUT_SLOTS] = {};
   VKRTransPiece found[8];
   uint32_t n = 0;
   uint32_t covered = 0;
   for (uint32_t i = 0; i < so->entryCount && i < VKR_STREAM_OUTPUT_MAX_ENTRIES; i++) {
      const VKRStreamOutputEntry *e = &so->entries[i];
      if (e->outputSlot >= VKR_STREAM_OUTPUT_SLOTS) {
         continue;
      }
      uint32_t mask = e->componentMask & declared;
      if (e->registerIndex == dec->location && e->stream == stream && mask != 0) {
         // A captured mask of 0b110 gives low = 1 and bits = 2. A mask with a gap such as 0b101
         // has bits = 2, but 0b101 is not 0b11, so the output is not split.
         uint32_t low = (uint32_t)__builtin_ctz(mask);
         uint32_t bits = (uint32_t)__builtin_popcount(mask);
         /* A piece is a vector: its components follow each other, once. */
         if ((mask >> low) != (1u << bits) - 1 || (covered & mask) != 0 || n == 8) {
            return false;
         }
         covered |= mask;
         found[n++] = {0, (uint8_t)low, (uint8_t)bits, 1, e->outputSlot,
                       offsets[e->outputSlot]};
      }
      // Must count entries of other outputs as well, in the same way as VKRTransStreamOutput, or
      // the offsets would disagree with the buffer layout.
      offsets[e->outputSlot] += 4 * (uint32_t)__builtin_popcount(e->componentMask);
   }
   if (n == 0 || (n == 1 && found[0].first == first && found[0].count == components)) {
      return false;   /* not captured, or captured whole */
   }
   /* The components no entry captures, in runs. */
   for (uint32_t c = first; c < first + components && n < 8;) {
      if (covered >> c & 1) {
         c++;
         continue;
      }
      uint32_t start = c;
      while (c < first + components && !(covered >> c & 1)) {
         c++;
      }
      found[n++] = {0, (uint8_t)start, (uint8_t)(c - start), 0, 0, 0};
   }
   // Room is checked before any id is taken or anything stored, so a refusal leaves the tables as
   // they were.
   if (t->splitCount == kMaxSplits || t->pieceCount + n > kMaxPieces) {
      return false;
   }
   VKRTransSplit *sp = &t->splits[t->splitCount];
   *sp = {var, dec->location, first, components, stream, t->pieceCount, n};
   for (uint32_t i = 0; i < n; i++) {
      found[i].var = SPIRVEmit_NewId(&t->b);
      t->pieces[t->pieceCount++] = found[i];
   }
   // An entry for the variable itself has component 0 in its high bits. Chains into it are added
   // later with their own component.
   VKRTransPutU32(t->splitOf, var, t->splitCount++);
   return true;
}

/* Before anything is copied: which outputs stream output splits. */
void
VKRTransPlanStreamOutput(VKRTransState *t, const uint32_t *words, uint32_t wordCount)
{
   if (t->key->streamOut == nullptr) {
      return;
   }
   // This needs a pass of its own. The entry point and the decorations come before the variables
   // in a module, and copying them already requires knowing which outputs are split.
   for (uint32_t at = 5, count; (count = VKRTransDeclarationLength(words, wordCount, at)) != 0;
        at += count) {
      const uint32_t *w = words + at;
      uint32_t location;
      if ((w[0] & 0xFFFF) != SpvOpVariable || count < 4 ||
          !VKRTransUserVariable(t, w[2], SpvStorageClassOutput, &location)) {
         continue;
      }
      uint32_t id = w[2];
      const SPIRVParseDecoration *dec =
         static_cast<const SPIRVParseDecoration *>(HashMap_Get(t->m.decorations, &id));
      uint32_t code = VKRTransTypeCode(t, VKRTransVariable(t, id)->word1);
      // Only 32-bit float outputs are split, because the pieces are declared as float vectors and
      // their stores go through a float pointer.
      if (dec == nullptr || (code & ~3u) != SPIRV_TYPE_FLOAT) {
         continue;
      }
      VKRTransPlanSplit(t, id, dec, (code & 3) + 1);
   }
}

/* The pieces, declared after the input's declarations. */
void
VKRTransDeclarePieces(VKRTransState *t)
{
   if (t->splitCount == 0) {
      return;
   }
   const VKRStreamOutput *so = t->key->streamOut;
   VKRTransEnsureType(t, SPIRV_TYPE_FLOAT);
   t->floatOutputPointer = SPIRVEmit_OutputPointerType(&t->b, SPIRV_TYPE_FLOAT);
   for (uint32_t s = 0; s < t->splitCount; s++) {
      const VKRTransSplit *sp = &t->splits[s];
      for (uint32_t i = 0; i < sp->pieceCount; i++) {
         const VKRTransPiece *p = &t->pieces[sp->pieceStart + i];
         VKRTransEnsureType(t, SPIRV_TYPE_FLOAT + p->count - 1);
         uint32_t pointer = SPIRVEmit_OutputPointerType(&t->b, SPIRV_TYPE_FLOAT + p->count - 1);
         const uint32_t v[3] = {pointer, p->var, SpvStorageClassOutput};
         SPIRVEmit_Inst(&t->b, SPIRV_SECTION_TYPE, SpvOpVariable, 3, v);
         // Location and Component put each piece at the components it had in the whole output, so
         // the next stage finds its inputs where it did before.
         const uint32_t decs[6][3] = {
            {p->var, SpvDecorationLocation, sp->location},
            {p->var, SpvDecorationComponent, p->first},
            {p->var, SpvDecorationStream, sp->stream},
            {p->var, SpvDecorationXfbBuffer, p->slot},
            {p->var, SpvDecorationXfbStride, so->strides[p->slot]},
            {p->var, SpvDecorationOffset, p->offset},
         };
         uint32_t n = p->captured ? 6 : 3;
         for (uint32_t d = 0; d < n; d++) {
            // Stream 0 is the default and needs no decoration.
            if (d == 2 && sp->stream == 0) {
               continue;
            }
            SPIRVEmit_Inst(&t->b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, decs[d]);
         }
      }
   }
}

/* The entry point's interface without the split outputs and with their pieces. */
void
VKRTransEntryPoint(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   // The name is a zero-terminated string padded to whole words and starts at w[3]. The first word
   // with a zero byte ends it. For "main" that is the word after the four letters, so after
   // becomes 5 and the interface ids start there.
   uint32_t after = 3;
   while (after < count) {
      uint32_t word = w[after++];
      if ((word & 0xFF000000u) == 0 || (word & 0xFF0000u) == 0 || (word & 0xFF00u) == 0 ||
          (word & 0xFFu) == 0) {
         break;
      }
   }
   // The total has to equal the words written below: what stands before the interface, the ids
   // that are not split, and one id for each piece.
   uint32_t total = after - 1;
   for (uint32_t i = after; i < count; i++) {
      total += VKRTransSplitOf(t, w[i]) == nullptr;
   }
   for (uint32_t s = 0; s < t->splitCount; s++) {
      total += t->splits[s].pieceCount;
   }
   uint32_t *out = SPIRVEmit_BeginInstruction(&t->b, SPIRV_SECTION_HEADER, SpvOpEntryPoint, total);
   memcpy(out, w + 1, 4 * (size_t)(after - 1));
   uint32_t at = after - 1;
   for (uint32_t i = after; i < count; i++) {
      if (VKRTransSplitOf(t, w[i]) == nullptr) {
         out[at++] = w[i];
      }
   }
   for (uint32_t p = 0; p < t->pieceCount; p++) {
      out[at++] = t->pieces[p].var;
   }
}

/* Stores to a split output go component by component to its pieces. */
bool
VKRTransSplitStore(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   const uint32_t *split = count >= 3 ? VKRTransSplitOf(t, w[1]) : nullptr;
   if (split == nullptr) {
      return false;
   }
   const VKRTransSplit *sp = &t->splits[*split & 0xFFFF];
   VKRTransEnsureType(t, SPIRV_TYPE_INT);   /* for the component indices */
   // VKRTransBodyInstruction records chains in chainBase but not variables, so a missing entry
   // means a store to the whole output. Otherwise the high bits of the split entry name the one
   // component.
   bool whole = VKRTransGetU32(t->chainBase, w[1]) == nullptr;
   uint32_t from = whole ? 0 : (*split >> 16);
   uint32_t to = whole ? sp->components : from + 1;
   uint32_t floatType = t->b.typeIds[SPIRV_TYPE_FLOAT];
   for (uint32_t c = from; c < to; c++) {
      // Pieces count in register components. With first = 1, component 1 of the variable is
      // register component 2, and a piece starting at 2 takes it at its index 0.
      uint32_t reg = sp->first + c;
      const VKRTransPiece *piece = nullptr;
      for (uint32_t i = 0; i < sp->pieceCount; i++) {
         const VKRTransPiece *p = &t->pieces[sp->pieceStart + i];
         if (reg >= p->first && reg < (uint32_t)p->first + p->count) {
            piece = p;
         }
      }
      if (piece == nullptr) {
         t->failed = true;
         return true;
      }
      uint32_t value = w[2];
      if (whole && sp->components > 1) {
         const uint32_t ex[2] = {w[2], c};
         value = VKRTransEmit(t, SpvOpCompositeExtract, floatType, SPIRVEmit_NewId(&t->b), 2, ex);
      }
      uint32_t pointer = piece->var;
      // A piece of one component is a scalar and is stored to directly. A vector needs a chain to
      // the component.
      if (piece->count > 1) {
         const uint32_t chain[2] = {piece->var,
                                    SPIRVEmit_ConstantInt(&t->b, (int32_t)(reg - piece->first))};
         pointer = VKRTransEmit(t, SpvOpAccessChain, t->floatOutputPointer,
                                SPIRVEmit_NewId(&t->b), 2, chain);
      }
      const uint32_t store[2] = {pointer, value};
      SPIRVEmit_Inst(&t->b, SPIRV_SECTION_BODY, SpvOpStore, 2, store);
   }
   return true;
}

/* Chains into a split output are resolved at the store; loads of one are not handled. */
bool
VKRTransSplitUse(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   uint32_t opcode = w[0] & 0xFFFF;
   if ((opcode == SpvOpAccessChain || opcode == SpvOpInBoundsAccessChain) && count >= 4) {
      const uint32_t *split = VKRTransSplitOf(t, w[3]);
      if (split == nullptr) {
         return false;
      }
      // One constant index is all that is accepted, because the piece is chosen now and not when
      // the shader runs.
      uint32_t index = count == 5 ? w[4] : 0;
      const SPIRVParseConstant *c =
         static_cast<const SPIRVParseConstant *>(HashMap_Get(t->m.constants, &index));
      if (count != 5 || c == nullptr || c->values[0] >= t->splits[*split].components) {
         t->failed = true;
         return true;
      }
      // The chain itself is not written out. Its id stands for the split and the component from
      // here on: component 2 of split 3 is stored as 0x20003.
      VKRTransPutU32(t->splitOf, w[2], *split | (c->values[0] << 16));
      return true;
   }
   if (opcode == SpvOpStore) {
      return VKRTransSplitStore(t, w, count);
   }
   if (opcode == SpvOpLoad && count >= 4 && VKRTransSplitOf(t, w[3]) != nullptr) {
      t->failed = true;
      return true;
   }
   return false;
}

/* Every type of the input, known before any is copied, so none is made twice. */
void
VKRTransSeedAll(VKRTransState *t, const uint32_t *words, uint32_t wordCount)
{
   for (uint32_t at = 5, count; (count = VKRTransDeclarationLength(words, wordCount, at)) != 0;
        at += count) {
      VKRTransSeedType(t, words + at, count);
   }
}

/*
 * Vertex inputs and colour outputs take the component type of the element
 * or target bound at their location. A variable to re-type is declared
 * again after the input's declarations, under the same id.
 */
bool
VKRTransPlanRetype(VKRTransState *t, uint32_t var)
{
   uint32_t location;
   uint32_t cls;
   // The key's stage area has a different meaning for each stage: conversion codes by location for
   // vertex shaders, target classes for fragment shaders.
   if (t->stage == URGO_STAGE_VERT &&
       VKRTransUserVariable(t, var, SpvStorageClassInput, &location) && location < 32) {
      cls = t->key->stageArea.bytes[location];
      // An input that no element feeds counts as float. Its loads are replaced by zero anyway.
      if (cls == 0) {
         cls = 1;
      }
   } else if (t->stage == URGO_STAGE_FRAG &&
              VKRTransUserVariable(t, var, SpvStorageClassOutput, &location) && location < 8) {
      cls = t->key->stageArea.ps.targetClass[location];
      // Without a target the output stays as declared, since VKRTransFragmentStore drops the
      // stores to it.
      if (cls == 0) {
         return false;
      }
   } else {
      return false;
   }
   // The classes are 1 for float, 2 for int and 3 for unsigned.
   static const uint32_t kScalars[4] = {0, SPIRV_TYPE_FLOAT, SPIRV_TYPE_INT, SPIRV_TYPE_UINT};
   if (cls > 3) {
      NOT_IMPLEMENTED();
   }
   uint32_t code = VKRTransTypeCode(t, VKRTransVariable(t, var)->word1);
   if (!VKRTransIs32BitCode(code) || t->retypedCount == 64) {
      return false;
   }
   // Changes the scalar and keeps the component count: a four-component float of class 3 becomes a
   // four-component unsigned vector.
   uint32_t newCode = kScalars[cls] | (code & 3);
   if (newCode == code) {
      return false;
   }
   // This only notes the variable. The caller then skips its declaration, so each variable must
   // come through here once and be declared later by VKRTransDeclareRetyped.
   t->retypedVars[t->retypedCount] = var;
   t->retypedCodes[t->retypedCount++] = newCode;
   return true;
}


void
VKRTransDeclareRetyped(VKRTransState *t)
{
   for (uint32_t i = 0; i < t->retypedCount; i++) {
      uint32_t var = t->retypedVars[i];
      uint32_t code = t->retypedCodes[i];
      uint32_t storage = VKRTransVariable(t, var)->word2;
      uint32_t type = VKRTransEnsureType(t, code);
      uint32_t scalar = VKRTransEnsureType(t, code & ~3u);
      uint32_t pointer = VKRTransPointerType(t, storage, type);
      const uint32_t v[3] = {pointer, var, storage};
      SPIRVEmit_Inst(&t->b, SPIRV_SECTION_TYPE, SpvOpVariable, 3, v);
      // Loads and stores look here for the type the pointer really has, and cast when they find an
      // entry.
      VKRTransPutU32(t->retyped, var, type);
      // Only a vector can have a chain to one of its components, so a scalar needs no such
      // pointer.
      if ((code & 3) != 0) {
         VKRTransPutU32(t->retypedScalar, var, VKRTransPointerType(t, storage, scalar));
      }
   }
}

/*
 * Access chains into re-typed variables point at the new component type;
 * a chain to one component of an alpha-only target swaps red and alpha.
 */
bool
VKRTransAccessChain(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   if (count < 4) {
      return false;
   }
   const uint32_t *scalarPointer = VKRTransGetU32(t->retypedScalar, w[3]);
   const uint32_t *pointComponent = VKRTransGetU32(t->pointCoord, w[3]);
   if (pointComponent != nullptr) {
      /* x and y of the point coordinate; z and w are constants it does not have. */
      uint32_t index = count == 5 ? w[4] : 0;
      const SPIRVParseConstant *c =
         static_cast<const SPIRVParseConstant *>(HashMap_Get(t->m.constants, &index));
      if (count != 5 || c == nullptr || c->values[0] >= 2) {
         t->failed = true;
         return true;
      }
      // The chain keeps its index but gets the component pointer of the new two-component input in
      // place of the declared type.
      const uint32_t ops[2] = {w[3], w[4]};
      VKRTransEmit(t, w[0] & 0xFFFF, *pointComponent, w[2], 2, ops);
      return true;
   }
   uint32_t location;
   bool alphaOnly = t->stage == URGO_STAGE_FRAG && count == 5 &&
                    VKRTransUserVariable(t, w[3], SpvStorageClassOutput, &location) &&
                    location < 8 && (t->key->stageArea.ps.alphaOnlyTargets >> location & 1);
   if (scalarPointer == nullptr && !alphaOnly) {
      return false;
   }
   if (count != 5) {
      t->failed = true;   /* a chain past one component of a vector */
      return true;
   }
   uint32_t index = w[4];
   if (alphaOnly) {
      const SPIRVParseConstant *c =
         static_cast<const SPIRVParseConstant *>(HashMap_Get(t->m.constants, &index));
      if (c == nullptr || (c->kind != SPIRV_TYPE_INT && c->kind != SPIRV_TYPE_UINT)) {
         t->failed = true;
         return true;
      }
      // Index 0 becomes 3, 3 becomes 0, and 1 and 2 stay. The new index keeps the integer type of
      // the old one.
      uint32_t value = c->values[0] == 0 ? 3 : (c->values[0] == 3 ? 0 : c->values[0]);
      index = SPIRVEmit_ConstantScalar(&t->b, value, c->kind);
   }
   // A target that is alpha-only without being re-typed still has its declared component type.
   uint32_t type = scalarPointer != nullptr ? *scalarPointer : w[1];
   const uint32_t ops[2] = {w[3], index};
   VKRTransEmit(t, w[0] & 0xFFFF, type, w[2], 2, ops);
   if (scalarPointer != nullptr) {
      uint32_t code = VKRTransTypeCode(t, *VKRTransGetU32(t->retyped, w[3]));
      // The chain's result is entered as re-typed too, so that loads and stores through it are
      // cast like those of the variable.
      VKRTransPutU32(t->retyped, w[2], t->b.typeIds[code & ~3u]);
   }
   return true;
}

void
VKRTransDeclarePointCoords(VKRTransState *t)
{
   if (t->pointCount == 0) {
      return;
   }
   // The point coordinate has two components, whatever size the input declared.
   // VKRTransPointCoordLoad makes up the difference at each load.
   uint32_t vec2 = VKRTransEnsureType(t, SPIRV_TYPE_VEC2);
   uint32_t pointer = VKRTransPointerType(t, SpvStorageClassInput, vec2);
   uint32_t component = VKRTransPointerType(t, SpvStorageClassInput,
                                            VKRTransEnsureType(t, SPIRV_TYPE_FLOAT));
   for (uint32_t i = 0; i < t->pointCount; i++) {
      const uint32_t v[3] = {pointer, t->pointVars[i], SpvStorageClassInput};
      SPIRVEmit_Inst(&t->b, SPIRV_SECTION_TYPE, SpvOpVariable, 3, v);
      const uint32_t d[3] = {t->pointVars[i], SpvDecorationBuiltIn, SpvBuiltInPointCoord};
      SPIRVEmit_Inst(&t->b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, d);
      // The entry marks the variable as a point coordinate for loads and gives chains their
      // pointer type.
      VKRTransPutU32(t->pointCoord, t->pointVars[i], component);
   }
}

/* A load of the point coordinate: (x, y, 0, 1) as far as the declared type reaches. */
bool
VKRTransPointCoordLoad(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   if (count < 4 || VKRTransGetU32(t->pointCoord, w[3]) == nullptr) {
      return false;
   }
   uint32_t code = VKRTransTypeCode(t, w[1]);
   if ((code & ~3u) != SPIRV_TYPE_FLOAT) {
      t->failed = true;
      return true;
   }
   uint32_t vec2 = t->b.typeIds[SPIRV_TYPE_VEC2];
   uint32_t n = (code & 3) + 1;
   if (n == 2) {
      VKRTransEmit(t, SpvOpLoad, vec2, w[2], count - 3, w + 3);
      return true;
   }
   uint32_t xy = VKRTransEmit(t, SpvOpLoad, vec2, SPIRVEmit_NewId(&t->b), count - 3, w + 3);
   if (n == 1) {
      const uint32_t ex[2] = {xy, 0};
      VKRTransEmit(t, SpvOpCompositeExtract, w[1], w[2], 2, ex);
      return true;
   }
   // n - 1 parts are used: (xy, 0) for three components and (xy, 0, 1) for four.
   const uint32_t parts[3] = {xy, SPIRVEmit_ConstantFloat(&t->b, 0.0f),
                              SPIRVEmit_ConstantFloat(&t->b, 1.0f)};
   VKRTransEmit(t, SpvOpCompositeConstruct, w[1], w[2], n - 1, parts);
   return true;
}

/* A load through a re-typed pointer, cast back to the type the code expects. */
bool
VKRTransRetypedLoad(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   const uint32_t *type = count >= 4 ? VKRTransGetU32(t->retyped, w[3]) : nullptr;
   if (type == nullptr) {
      return false;
   }
   // The load gets a new id and the cast takes the original one. The bits pass unchanged, since
   // both types have the same number of 32-bit components.
   uint32_t loaded = VKRTransEmit(t, SpvOpLoad, *type, SPIRVEmit_NewId(&t->b), count - 3, w + 3);
   VKRTransEmit(t, SpvOpBitcast, w[1], w[2], 1, &loaded);
   return true;
}

/* A store through a re-typed pointer of a value cast to the new type. */
void
VKRTransStoreValue(VKRTransState *t, const uint32_t *w, uint32_t count, uint32_t value)
{
   const uint32_t *type = VKRTransGetU32(t->retyped, w[1]);
   if (type != nullptr) {
      value = VKRTransEmit(t, SpvOpBitcast, *type, SPIRVEmit_NewId(&t->b), 1, &value);
   }
   // Words after the value, such as memory operands, are carried over. Only the value, out[1], is
   // replaced.
   uint32_t *out = SPIRVEmit_BeginInstruction(&t->b, SPIRV_SECTION_BODY, SpvOpStore, count - 1);
   memcpy(out, w + 1, 4 * (size_t)(count - 1));
   out[1] = value;
}

/* The private sample-position table, declared once the input's declarations are in. */
void
VKRTransDeclareSamplePositions(VKRTransState *t)
{
   // The table is a constant array copied into a private variable, because a constant composite
   // can be indexed only by literals while the sample number may be known only at run time. An
   // access chain into the variable accepts any index.
   uint32_t vec4 = VKRTransEnsureType(t, SPIRV_TYPE_VEC4);
   uint32_t elements[kSamplePositionCount];
   for (uint32_t i = 0; i < kSamplePositionCount; i++) {
      elements[i] = SPIRVEmit_ConstantVec4(&t->b, kSamplePositions[i][0],
                                           kSamplePositions[i][1], 0, 0);
   }
   VKRTransEnsureType(t, SPIRV_TYPE_UINT);
   uint32_t length = SPIRVEmit_ConstantUint(&t->b, kSamplePositionCount);
   uint32_t arrayType = SPIRVEmit_NewId(&t->b);
   const uint32_t arr[3] = {arrayType, vec4, length};
   SPIRVEmit_Inst(&t->b, SPIRV_SECTION_GLOBAL, SpvOpTypeArray, 3, arr);
   t->samplePosArray = SPIRVEmit_NewId(&t->b);
   uint32_t *c = SPIRVEmit_BeginInstruction(&t->b, SPIRV_SECTION_ARRAYCONST, SpvOpConstantComposite,
                                     2 + kSamplePositionCount);
   c[0] = arrayType;
   c[1] = t->samplePosArray;
   memcpy(c + 2, elements, sizeof elements);
   uint32_t arrayPointer = SPIRVEmit_NewId(&t->b);
   const uint32_t ptr[3] = {arrayPointer, SpvStorageClassPrivate, arrayType};
   SPIRVEmit_Inst(&t->b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, ptr);
   t->privateVec4Pointer = SPIRVEmit_NewId(&t->b);
   const uint32_t eptr[3] = {t->privateVec4Pointer, SpvStorageClassPrivate, vec4};
   SPIRVEmit_Inst(&t->b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, eptr);
   t->samplePosVar = SPIRVEmit_NewId(&t->b);
   const uint32_t var[3] = {arrayPointer, t->samplePosVar, SpvStorageClassPrivate};
   SPIRVEmit_Inst(&t->b, SPIRV_SECTION_GLOBAL, SpvOpVariable, 3, var);
   // The declaration leaves the variable empty. VKRTransBodyInstruction writes the store that
   // fills it at the start of the entry function.
   t->entryStorePending = true;
}

void VKRTransDeclareExtra(VKRTransState *t);

// Runs once, when the walk reaches the first function. It adds what could not be made earlier: by
// now the input's types are in the output, and its descriptor set is known for the extra block.
void
VKRTransEndDeclarations(VKRTransState *t)
{
   t->declarationsDone = true;
   VKRTransDeclareRetyped(t);
   VKRTransDeclarePointCoords(t);
   VKRTransDeclareExtra(t);
   VKRTransDeclarePieces(t);
   VKRTransDeclareAdapted(t);
   if (t->scan != nullptr &&
       (t->scan->samplePosition ||
        (t->stage == URGO_STAGE_FRAG && t->scan->rasterizerSamplePosition))) {
      VKRTransDeclareSamplePositions(t);
   }
}


/*
 * A sample position: the table entry of sample s of the n-sample pattern,
 * or (0, 0, 0, 0). n is a constant, or an id (nId) known only at run time.
 */
void
VKRTransSamplePosition(VKRTransState *t, uint32_t resultType, uint32_t result,
                       uint32_t sampleIndex, uint32_t n, uint32_t nId)
{
   uint32_t vec4 = VKRTransEnsureType(t, SPIRV_TYPE_VEC4);
   if (resultType != vec4) {
      t->failed = true;
      return;
   }
   // With fewer than two samples, or without the table, the position is the constant zero vector
   // and no lookup is written.
   if ((nId == 0 && n < 2) || t->samplePosVar == 0) {
      uint32_t zero = VKRTransConstant(t, SPIRV_TYPE_VEC4, false);
      VKRTransEmit(t, SpvOpCopyObject, resultType, result, 1, &zero);
      return;
   }
   uint32_t intType = VKRTransEnsureType(t, SPIRV_TYPE_INT);
   const uint32_t *indexType = VKRTransTypeOf(t, sampleIndex);
   uint32_t code = SPIRV_TYPE_CODE_COUNT;
   if (indexType != nullptr) {
      code = VKRTransTypeCode(t, *indexType);
   }
   if (code >= SPIRV_TYPE_DOUBLE || (code & ~3u) == SPIRV_TYPE_FLOAT) {
      t->failed = true;
      return;
   }
   uint32_t s = sampleIndex;
   // The index may come as a vector, of which the first component counts.
   if ((code & 3) != 0) {
      const uint32_t ex[2] = {s, 0};
      s = VKRTransEmit(t, SpvOpCompositeExtract, t->b.typeIds[code & ~3u],
                       SPIRVEmit_NewId(&t->b), 2, ex);
   }
   if ((code & ~3u) != SPIRV_TYPE_INT) {
      s = VKRTransEmit(t, SpvOpBitcast, intType, SPIRVEmit_NewId(&t->b), 1, &s);
   }
   /* Patterns beyond 16 samples are not in the table: the centre. */
   uint32_t index;
   uint32_t zeroInt = SPIRVEmit_ConstantInt(&t->b, 0);
   // The table ends at element 31, which is sample 15 of 16, so larger patterns must not form an
   // index.
   if (nId == 0 && n > 16) {
      index = zeroInt;
   } else {
      uint32_t boolType = VKRTransEnsureType(t, SPIRV_TYPE_BOOL);
      uint32_t count = nId != 0 ? nId : SPIRVEmit_ConstantInt(&t->b, (int32_t)n);
      const uint32_t lt[2] = {s, count};
      uint32_t inRange = VKRTransEmit(t, SpvOpSLessThan, boolType, SPIRVEmit_NewId(&t->b), 2, lt);
      // A count read at run time cannot be checked here, so the shader tests both that the sample
      // is below the count and that the count is at most 16.
      if (nId != 0) {
         const uint32_t le[2] = {count, SPIRVEmit_ConstantInt(&t->b, 16)};
         uint32_t known = VKRTransEmit(t, SpvOpSLessThanEqual, boolType, SPIRVEmit_NewId(&t->b), 2,
                                       le);
         const uint32_t both[2] = {inRange, known};
         inRange = VKRTransEmit(t, SpvOpLogicalAnd, boolType, SPIRVEmit_NewId(&t->b), 2, both);
      }
      // Sample 2 of 4 reads element 6, (-0.375, 0.125). Sample 5 of 4 is out of range and selects
      // element 0, the centre. A run-time count of 1 leads to element 1, which is also the centre.
      const uint32_t add[2] = {count, s};
      uint32_t sum = VKRTransEmit(t, SpvOpIAdd, intType, SPIRVEmit_NewId(&t->b), 2, add);
      const uint32_t sel[3] = {inRange, sum, zeroInt};
      index = VKRTransEmit(t, SpvOpSelect, intType, SPIRVEmit_NewId(&t->b), 3, sel);
   }
   const uint32_t chain[2] = {t->samplePosVar, index};
   uint32_t pointer = VKRTransEmit(t, SpvOpAccessChain, t->privateVec4Pointer,
                                   SPIRVEmit_NewId(&t->b), 2, chain);
   VKRTransEmit(t, SpvOpLoad, resultType, result, 1, &pointer);
}

/*
 * Whether the texture behind an image value is multisampled with its own
 * pattern: bound, adapted to a multisampled dimension, not centred, and
 * declared multisampled so that its samples can be queried.
 */
bool
VKRTransTextureHasPattern(VKRTransState *t, uint32_t image)
{
   // The image value is traced to its variable and from there to its slot, which the key's view
   // bits are indexed by.
   const uint32_t *var = VKRTransGetU32(t->chainBase, image);
   const uint32_t *slot = var != nullptr ? VKRTransGetU32(t->resourceSlot, *var) : nullptr;
   const uint32_t *type = VKRTransTypeOf(t, image);
   if (slot == nullptr || type == nullptr || t->scan == nullptr ||
       !VKRShaderKey_ResourceBound(t->key, *slot) ||
       VKRShaderKey_ViewBit(t->key, VKR_VIEWBITS_CENTER, *slot)) {
      return false;
   }
   uint32_t dim = VKRTransSPIRV_ResourceDimension(
      t->scan->resourceDims[*slot], VKRShaderKey_ViewBit(t->key, VKR_VIEWBITS_MULTISAMPLED, *slot),
      VKRShaderKey_ViewBit(t->key, VKR_VIEWBITS_ARRAYED, *slot));
   const SPIRVParseIdRecord *rec = SPIRVParse_LookupId(&t->m, *type, nullptr);
   return (dim == URGO_DIM_2DMS || dim == URGO_DIM_2DMSARRAY) && rec != nullptr &&
          rec->kind == SPIRV_KIND_IMAGE && ((rec->word1 >> 12) & 1) != 0;
}

/* An instruction of the private set: code for the key, or nothing. */
void
VKRTransPrivateInstruction(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   uint32_t resultType = w[1];
   uint32_t result = w[2];
   // w[3] is the set and w[4] the instruction number, so the operands begin at w[5].
   switch (w[4]) {
   case kPrivateSamplePosition:
      if (count < 6) {
         t->failed = true;
         return;
      }
      VKRTransSamplePosition(t, resultType, result, w[5], t->key->stageArea.ps.samplePosCount,
                             0);
      return;
   case kPrivateTextureSamplePosition: {
      if (count < 7) {
         t->failed = true;
         return;
      }
      uint32_t n = 0;
      // If the texture has no pattern n stays 0, which is no valid id. VKRTransSamplePosition then
      // uses the constant count of 1 and gives zero.
      if (VKRTransTextureHasPattern(t, w[5])) {
         uint32_t intType = VKRTransEnsureType(t, SPIRV_TYPE_INT);
         n = VKRTransEmit(t, SpvOpImageQuerySamples, intType, SPIRVEmit_NewId(&t->b), 1, w + 5);
      }
      VKRTransSamplePosition(t, resultType, result, w[6], 1, n);
      return;
   }
   case kPrivateSampleCount: {
      uint32_t code = VKRTransTypeCode(t, resultType);
      if (code != SPIRV_TYPE_INT && code != SPIRV_TYPE_UINT) {
         t->failed = true;
         return;
      }
      // The count is part of the key, so it becomes a constant of the variant and nothing is read
      // at run time.
      uint32_t value = SPIRVEmit_ConstantScalar(&t->b, t->key->stageArea.ps.sampleInfoCount,
                                                code);
      VKRTransEmit(t, SpvOpCopyObject, resultType, result, 1, &value);
      return;
   }
   default:
      /* Declaration markers carry nothing the rewritten module needs. */
      return;
   }
}

// Decides whether w[1] and w[2] are a type and a result. The opcodes listed carry operands there,
// and recording those would put wrong types into the table VKRTransTypeOf reads.
bool
VKRTransHasResult(uint32_t opcode)
{
   switch (opcode) {
   case SpvOpStore: case SpvOpBranch: case SpvOpBranchConditional: case SpvOpLabel:
   case SpvOpReturn: case SpvOpReturnValue: case SpvOpSelectionMerge: case SpvOpLoopMerge:
   case SpvOpSwitch: case SpvOpKill: case SpvOpImageWrite: case SpvOpFunctionEnd:
   case SpvOpEmitVertex: case SpvOpEndPrimitive: case SpvOpEmitStreamVertex:
   case SpvOpEndStreamPrimitive: case SpvOpControlBarrier: case SpvOpMemoryBarrier:
   case SpvOpNop: case SpvOpLine: case SpvOpNoLine: case SpvOpCopyMemory:
   case SpvOpUnreachable: case SpvOpAtomicStore: case SpvOpDemoteToHelperInvocationEXT:
   case SpvOpTerminateInvocation:
      return false;
   default:
      return true;
   }
}

/* Loads of vertex inputs that no element feeds read zero; alpha-one inputs get w = 1. */
bool
VKRTransVertexLoad(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   uint32_t location;
   if (count < 4 || t->stage != URGO_STAGE_VERT ||
       !VKRTransUserVariable(t, w[3], SpvStorageClassInput, &location) || location >= 32) {
      return false;
   }
   uint32_t code = VKRTransTypeCode(t, w[1]);
   if (!VKRTransIs32BitCode(code)) {
      return false;
   }
   // An unfed input has no data, so this test comes before any load is written for it.
   if ((t->key->fedInputs >> location & 1) == 0) {
      uint32_t zero = VKRTransConstant(t, code, false);
      VKRTransEmit(t, SpvOpCopyObject, w[1], w[2], 1, &zero);
      return true;
   }
   if (VKRTransRetypedLoad(t, w, count)) {
      return true;
   }
   // Applies to four-component loads only: the vector is loaded under a new id and component 3 is
   // replaced by a one of the same type.
   if ((t->key->inputFlags >> location & 1) != 0 && (code & 3) == 3) {
      uint32_t loaded = VKRTransEmit(t, SpvOpLoad, w[1], SPIRVEmit_NewId(&t->b), count - 3,
                                     w + 3);
      const uint32_t insert[3] = {VKRTransConstant(t, code & ~3u, true), loaded, 3};
      VKRTransEmit(t, SpvOpCompositeInsert, w[1], w[2], 3, insert);
      return true;
   }
   return false;
}

/* Stores to colour outputs: none without a target, alpha everywhere for alpha-only ones. */
bool
VKRTransFragmentStore(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   if (count < 3 || t->stage != URGO_STAGE_FRAG) {
      return false;
   }
   uint32_t pointer = w[1];
   // A store through a chain is judged by the variable at its root.
   const uint32_t *base = VKRTransGetU32(t->chainBase, pointer);
   uint32_t var = base != nullptr ? *base : pointer;
   uint32_t location;
   if (!VKRTransUserVariable(t, var, SpvStorageClassOutput, &location) || location >= 8) {
      return false;
   }
   const VKRShaderKey *key = t->key;
   // Output 1 of a dual-source blend has no target of its own and must still be written.
   if (key->stageArea.ps.targetClass[location] == 0 &&
       !(key->stageArea.ps.dualSource && location == 1)) {
      return true;
   }
   // The value (r, g, b, a) is stored as (a, a, a, a), so that alpha is found in whichever channel
   // the target keeps. Stores through a chain are left out because VKRTransAccessChain has already
   // swapped their component.
   if (base == nullptr && (key->stageArea.ps.alphaOnlyTargets >> location & 1)) {
      const SPIRVParseIdRecord *v = VKRTransVariable(t, var);
      uint32_t code = VKRTransTypeCode(t, v->word1);
      if ((code & 3) == 3 && VKRTransIs32BitCode(code)) {
         const uint32_t shuffle[6] = {w[2], w[2], 3, 3, 3, 3};
         uint32_t alpha = VKRTransEmit(t, SpvOpVectorShuffle, v->word1,
                                       SPIRVEmit_NewId(&t->b), 6, shuffle);
         VKRTransStoreValue(t, w, count, alpha);
         return true;
      }
   }
   if (VKRTransGetU32(t->retyped, pointer) != nullptr) {
      VKRTransStoreValue(t, w, count, w[2]);
      return true;
   }
   return false;
}

/* Where the 3D-UAV slice ranges start in the extra block, -1 when it has none. */
int32_t
VKRTransSliceGroup(const UrgoScanInfo *scan, const VKRShaderVariant *variant,
                   const int32_t *groupOffsets)
{
   // A caller that laid out the extra block passes its offsets. Otherwise the offset is worked out
   // from the same counts that sized the block for the key.
   if (groupOffsets != nullptr) {
      return groupOffsets[VKR_EXTRA_UAV_SLICES];
   }
   uint32_t uav3D = 0;
   for (uint32_t u = 0; scan != nullptr && u < 64; u++) {
      uav3D += scan->uavDims[u] == URGO_DIM_3D;
   }
   return VKRShader_ExtraConstantOffset(0, uav3D, variant->key.minLodCount,
                                        variant->key.uav3DSlices, VKR_EXTRA_UAV_SLICES);
}

/* The variant's extra constants, a uniform block of vec4 registers. */
void
VKRTransDeclareExtra(VKRTransState *t)
{
   uint32_t regs = t->variant->constRegs[URGO2SPIRV_CB_EXTRA];
   // Without registers variableId stays 0, and the slice code takes that as "no block".
   if (regs == 0) {
      return;
   }
   VKRTransEnsureType(t, SPIRV_TYPE_VEC4);
   VKRTransEnsureType(t, SPIRV_TYPE_INT);
   VKRTransEnsureType(t, SPIRV_TYPE_UINT);
   uint32_t elementPointer = VKRTransPointerType(t, SpvStorageClassUniform,
                                                 t->b.typeIds[SPIRV_TYPE_VEC4]);
   uint32_t set = t->haveDescriptorSet ? t->descriptorSet : Urgo2Spirv_DescriptorSet(t->stage);
   SPIRVEmit_UniformBuffer(&t->b, &t->extra, SPIRV_TYPE_VEC4, elementPointer, regs, set,
                           t->variant->bindingBase[URGO2SPIRV_CB_EXTRA]);
   uint32_t *name = SPIRVEmit_BeginInstruction(&t->b, SPIRV_SECTION_NAME, SpvOpName, 3);
   name[0] = t->extra.variableId;
   // The name with its padding fills two words: five letters, the two zeros written out and the
   // string's own terminator make 8 bytes.
   memcpy(&name[1], "extra\0\0", 8);
}

/*
 * The coordinate of an access to a 3D UAV that sees a range of slices:
 * z moves by the range's first slice, read from the extra block.
 */
uint32_t
VKRTransSPIRV_UAVSliceCoordinate(VKRTransState *t, uint32_t image, uint32_t coordinate)
{
   const uint32_t *base = VKRTransGetU32(t->chainBase, image);
   const uint32_t *slot = VKRTransGetU32(t->uavSlot, base != nullptr ? *base : image);
   // Whatever is not a 3D UAV with a slice range gets its coordinate back unchanged, and the
   // caller sees from the equal id that nothing is to be done.
   if (slot == nullptr || t->scan == nullptr || t->scan->uavDims[*slot] != URGO_DIM_3D ||
       ((t->key->uav3DSlices >> *slot) & 1) == 0 || t->sliceGroup < 0 ||
       t->extra.variableId == 0) {
      return coordinate;
   }
   const uint32_t *coordType = VKRTransTypeOf(t, coordinate);
   uint32_t code = SPIRV_TYPE_CODE_COUNT;
   if (coordType != nullptr) {
      code = VKRTransTypeCode(t, *coordType);
   }
   uint32_t scalar = code & ~3u;
   if (code >= SPIRV_TYPE_DOUBLE || (code & 3) < 2 || scalar == SPIRV_TYPE_FLOAT) {
      t->failed = true;
      return coordinate;
   }
   // The ranges are packed in slot order for sliced UAVs only. With uav3DSlices = 0b10110, slot 4
   // has two sliced slots below it, so with a group start of 3 its range is in register 5.
   uint32_t lower = (uint32_t)__builtin_popcountll(t->key->uav3DSlices & ((1ull << *slot) - 1));
   const uint32_t chain[3] = {t->extra.variableId, SPIRVEmit_ConstantInt(&t->b, 0),
                              SPIRVEmit_ConstantInt(&t->b, t->sliceGroup + (int32_t)lower)};
   uint32_t pointer = VKRTransEmit(t, SpvOpAccessChain, t->extra.elementPointerTypeId,
                                   SPIRVEmit_NewId(&t->b), 3, chain);
   uint32_t range = VKRTransEmit(t, SpvOpLoad, t->b.typeIds[SPIRV_TYPE_VEC4],
                                 SPIRVEmit_NewId(&t->b), 1, &pointer);
   const uint32_t ex[2] = {range, 0};
   uint32_t first = VKRTransEmit(t, SpvOpCompositeExtract, t->b.typeIds[SPIRV_TYPE_FLOAT],
                                 SPIRVEmit_NewId(&t->b), 2, ex);
   // The register is declared as floats but holds the slice number's integer bits, so they are
   // reinterpreted and not converted.
   first = VKRTransEmit(t, SpvOpBitcast, t->b.typeIds[scalar], SPIRVEmit_NewId(&t->b), 1, &first);
   const uint32_t exz[2] = {coordinate, 2};
   uint32_t z = VKRTransEmit(t, SpvOpCompositeExtract, t->b.typeIds[scalar],
                             SPIRVEmit_NewId(&t->b), 2, exz);
   const uint32_t add[2] = {z, first};
   z = VKRTransEmit(t, SpvOpIAdd, t->b.typeIds[scalar], SPIRVEmit_NewId(&t->b), 2, add);
   // Puts the moved z back at index 2, leaving x and y as they were.
   const uint32_t ins[3] = {z, coordinate, 2};
   return VKRTransEmit(t, SpvOpCompositeInsert, *coordType, SPIRVEmit_NewId(&t->b), 3, ins);
}

/* Reads, writes, fetches and texel pointers of a sliced 3D UAV. */
bool
VKRTransSlicedAccess(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   uint32_t opcode = w[0] & 0xFFFF;
   uint32_t imageAt, coordAt;
   // A write has no result, so its image and coordinate stand two words earlier than in the
   // instructions below.
   if (opcode == SpvOpImageWrite && count >= 4) {
      imageAt = 1;
      coordAt = 2;
   } else if ((opcode == SpvOpImageRead || opcode == SpvOpImageTexelPointer ||
               opcode == SpvOpImageFetch) && count >= 5) {
      imageAt = 3;
      coordAt = 4;
   } else {
      return false;
   }
   uint32_t coordinate = VKRTransSPIRV_UAVSliceCoordinate(t, w[imageAt], w[coordAt]);
   if (coordinate == w[coordAt]) {
      return false;
   }
   uint32_t *out = SPIRVEmit_BeginInstruction(&t->b, SPIRV_SECTION_BODY, opcode, count - 1);
   memcpy(out, w + 1, 4 * (size_t)(count - 1));
   out[coordAt - 1] = coordinate;
   return true;
}

/*
 * Uses of a UAV without a view: loads and texel pointers of it vanish,
 * writes are dropped, reads, atomics and queries give zero.
 */
bool
VKRTransUnboundUse(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   uint32_t opcode = w[0] & 0xFFFF;
   switch (opcode) {
   case SpvOpLoad: {
      if (count < 4 || !VKRTransIsUnbound(t, w[3])) {
         return false;
      }
      uint32_t code = VKRTransTypeCode(t, w[1]);
      if (!VKRTransIs32BitCode(code)) {
         // The image value cannot be replaced by a zero. Its id is entered as unbound instead, and
         // the reads, writes and queries that use it come through this function again.
         VKRTransPutU32(t->unbound, w[2], 1);   /* an image: its uses go too */
         return true;
      }
      uint32_t zero = VKRTransConstant(t, code, false);
      VKRTransEmit(t, SpvOpCopyObject, w[1], w[2], 1, &zero);
      return true;
   }
   case SpvOpAccessChain:
   case SpvOpInBoundsAccessChain:
   case SpvOpImageTexelPointer:
      if (count >= 4 && VKRTransIsUnbound(t, w[3])) {
         // The pointer is not written out, and the atomics and stores that use it are caught by
         // its entry.
         VKRTransPutU32(t->unbound, w[2], 1);
         return true;
      }
      return false;
   case SpvOpStore:
   case SpvOpImageWrite:
   case SpvOpAtomicStore:
      // True without writing anything, which drops the store.
      return count >= 2 && VKRTransIsUnbound(t, w[1]);
   case SpvOpImageRead:
   case SpvOpImageQuerySizeLod:
   case SpvOpImageQuerySize:
   case SpvOpImageQueryLevels:
   case SpvOpImageQuerySamples:
   case SpvOpAtomicLoad:
   case SpvOpAtomicExchange:
   case SpvOpAtomicCompareExchange:
   case SpvOpAtomicIIncrement:
   case SpvOpAtomicIDecrement:
   case SpvOpAtomicIAdd:
   case SpvOpAtomicISub:
   case SpvOpAtomicSMin:
   case SpvOpAtomicUMin:
   case SpvOpAtomicSMax:
   case SpvOpAtomicUMax:
   case SpvOpAtomicAnd:
   case SpvOpAtomicOr:
   case SpvOpAtomicXor: {
      if (count < 4 || !VKRTransIsUnbound(t, w[3])) {
         return false;
      }
      uint32_t code = VKRTransTypeCode(t, w[1]);
      if (!VKRTransIs32BitCode(code)) {
         t->failed = true;
         return true;
      }
      uint32_t zero = VKRTransConstant(t, code, false);
      // The zero takes the original result id, so the code that uses the value stays valid.
      VKRTransEmit(t, SpvOpCopyObject, w[1], w[2], 1, &zero);
      return true;
   }
   default:
      return false;
   }
}

/* The store that fills the sample-position table, after the entry block's variables. */
void
VKRTransEntryStore(VKRTransState *t)
{
   const uint32_t store[2] = {t->samplePosVar, t->samplePosArray};
   SPIRVEmit_Inst(&t->b, SPIRV_SECTION_BODY, SpvOpStore, 2, store);
   t->entryStorePending = false;
}

// Offers one instruction to the rewriters in turn. The first that answers true has dealt with it,
// and an instruction nobody claims is copied at the end. The bookkeeping at the top has to come
// first, because the rewriters look up types and root variables there.
void
VKRTransBodyInstruction(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   uint32_t opcode = w[0] & 0xFFFF;
   if (opcode == SpvOpFunction && count >= 3) {
      t->inEntry = w[2] == t->m.entryFunctionId;
      t->entryBlockOpen = false;
   }
   // SPIR-V wants a function's variables at the start of its first block, so the store waits for
   // the first instruction that is neither a variable nor a line mark.
   if (t->inEntry && t->entryStorePending && t->entryBlockOpen && opcode != SpvOpVariable &&
       opcode != SpvOpLine && opcode != SpvOpNoLine) {
      VKRTransEntryStore(t);
   }
   // Set after the test above, so that the label itself is written before the store.
   if (opcode == SpvOpLabel && t->inEntry) {
      t->entryBlockOpen = true;
   }
   if (VKRTransHasResult(opcode) && opcode != SpvOpFunction && count >= 3) {
      VKRTransSetTypeOf(t, w[2], w[1]);
   }
   if ((opcode == SpvOpAccessChain || opcode == SpvOpInBoundsAccessChain || opcode == SpvOpLoad ||
        opcode == SpvOpImage || opcode == SpvOpSampledImage) &&
       count >= 4) {
      const uint32_t *base = VKRTransGetU32(t->chainBase, w[3]);
      // If the operand already has a root it is passed on, so a chain, load and sampled image in a
      // row all lead to the same variable.
      VKRTransPutU32(t->chainBase, w[2], base != nullptr ? *base : w[3]);
   }
   // Comes before the other rewriters: the variable has no declaration in the output, and a copied
   // use would name an id that does not exist.
   if (VKRTransUnboundUse(t, w, count)) {
      return;
   }
   if (VKRTransSlicedAccess(t, w, count)) {
      return;
   }
   if (t->splitCount != 0 && VKRTransSplitUse(t, w, count)) {
      return;
   }
   if (t->adaptedCount != 0 && VKRTransAdaptedUse(t, w, count)) {
      return;
   }
   if (opcode == SpvOpExtInst && count >= 5 && t->privateSet != 0 && w[3] == t->privateSet) {
      VKRTransPrivateInstruction(t, w, count);
      return;
   }
   if (opcode == SpvOpImageQuerySamples && count >= 4) {
      const uint32_t *var = VKRTransGetU32(t->chainBase, w[3]);
      const uint32_t *slot = var != nullptr ? VKRTransGetU32(t->resourceSlot, *var) : nullptr;
      if (slot != nullptr && !VKRShaderKey_ViewBit(t->key, VKR_VIEWBITS_MULTISAMPLED, *slot)) {
         uint32_t code = VKRTransTypeCode(t, w[1]);
         if (code == SPIRV_TYPE_INT || code == SPIRV_TYPE_UINT) {
            /* A single-sampled view has one sample. */
            uint32_t one = SPIRVEmit_ConstantScalar(&t->b, 1, code);
            VKRTransEmit(t, SpvOpCopyObject, w[1], w[2], 1, &one);
            return;
         }
      }
   }
   if ((opcode == SpvOpAccessChain || opcode == SpvOpInBoundsAccessChain) &&
       VKRTransAccessChain(t, w, count)) {
      return;
   }
   // The vertex rule goes first, because an unfed input must read as zero even if its type was
   // changed.
   if (opcode == SpvOpLoad &&
       (VKRTransVertexLoad(t, w, count) || VKRTransRetypedLoad(t, w, count) ||
        VKRTransPointCoordLoad(t, w, count))) {
      return;
   }
   if (opcode == SpvOpStore && VKRTransFragmentStore(t, w, count)) {
      return;
   }
   uint32_t *out = SPIRVEmit_BeginInstruction(&t->b, SPIRV_SECTION_BODY, opcode, count - 1);
   memcpy(out, w + 1, 4 * (size_t)(count - 1));
}

/* Where a declaration goes; false for the body. */
bool
VKRTransDeclaration(VKRTransState *t, const uint32_t *w, uint32_t count)
{
   uint32_t opcode = w[0] & 0xFFFF;
   uint32_t section;
   switch (opcode) {
   case SpvOpEntryPoint:
      // With split outputs the interface list has to change. Otherwise the entry point is copied
      // like any header instruction.
      if (t->splitCount != 0) {
         VKRTransEntryPoint(t, w, count);
         return true;
      }
      section = SPIRV_SECTION_HEADER;
      break;
   case SpvOpCapability:
   case SpvOpExtension:
   case SpvOpMemoryModel:
      section = SPIRV_SECTION_HEADER;
      break;
   case SpvOpExtInstImport:
      // Each instruction of the private set is replaced or dropped, so its import goes as well.
      if (count >= 3 && w[1] == t->privateSet) {
         return true;
      }
      VKRTransSeedType(t, w, count);
      section = SPIRV_SECTION_HEADER;
      break;
   case SpvOpExecutionMode:
   case SpvOpExecutionModeId:
      section = SPIRV_SECTION_EXECMODE;
      break;
   case SpvOpString:
   case SpvOpSource:
   case SpvOpSourceContinued:
   case SpvOpSourceExtension:
      section = SPIRV_SECTION_STRING;
      break;
   case SpvOpName:
   case SpvOpMemberName:
      // The name would refer to an id that is no longer declared.
      if (count >= 2 && (VKRTransIsUnbound(t, w[1]) || VKRTransSplitOf(t, w[1]) != nullptr)) {
         return true;
      }
      section = SPIRV_SECTION_NAME;
      break;
   case SpvOpModuleProcessed:
      section = SPIRV_SECTION_NAME;
      break;
   case SpvOpDecorate:
   case SpvOpMemberDecorate:
   case SpvOpDecorationGroup:
   case SpvOpGroupDecorate:
   case SpvOpGroupMemberDecorate:
   case SpvOpDecorateId:
      // Same for decorations. The pieces of a split output get their own in VKRTransDeclarePieces.
      if (count >= 2 && (VKRTransIsUnbound(t, w[1]) || VKRTransSplitOf(t, w[1]) != nullptr)) {
         return true;
      }
      VKRTransDecoration(t, w, count);
      return true;
   case SpvOpFunction:
      return false;
   default:
      VKRTransSeedType(t, w, count);
      if ((opcode == SpvOpConstant || opcode == SpvOpConstantComposite ||
           opcode == SpvOpConstantTrue || opcode == SpvOpConstantFalse ||
           opcode == SpvOpConstantNull || opcode == SpvOpUndef || opcode == SpvOpVariable) &&
          count >= 3) {
         // Bodies use constants and variables as operands, and the rewriters ask for the types of
         // those.
         VKRTransSetTypeOf(t, w[2], w[1]);
      }
      if (opcode == SpvOpVariable) {
         // The order of these tests decides who declares the variable: unbound and split ones go
         // away, while re-typed, adapted and point-coordinate ones are declared again by
         // VKRTransEndDeclarations.
         if (count >= 3 && (VKRTransIsUnbound(t, w[2]) || VKRTransSplitOf(t, w[2]) != nullptr)) {
            return true;
         }
         if (count >= 3 && VKRTransPlanRetype(t, w[2])) {
            return true;
         }
         if (count >= 3 && VKRTransGetU32(t->adaptedOf, w[2]) != nullptr) {
            return true;   /* declared again with the adapted type */
         }
         if (count >= 3 && VKRTransIsPointCoord(t, w[2])) {
            if (t->pointCount == 32) {
               t->failed = true;
            } else {
               t->pointVars[t->pointCount++] = w[2];
            }
            return true;
         }
         // Only variables copied as they are reach this, so a split output is not given capture
         // decorations for the whole.
         VKRTransStreamOutput(t, w, count);
      }
      section = SPIRV_SECTION_TYPE;
      break;
   }
   uint32_t *out = SPIRVEmit_BeginInstruction(&t->b, section, opcode, count - 1);
   memcpy(out, w + 1, 4 * (size_t)(count - 1));
   return true;
}

// Releases what the state owns but not the state itself. The maps are tested because one that
// could not be made is null.
void
VKRTransFreeState(VKRTransState *t)
{
   free(t->typeArray);
   SPIRVParse_Free(&t->m);
   SPIRVEmit_Destroy(&t->b);
   for (HashMap **map :
        {&t->newBindings, &t->typeOf, &t->chainBase, &t->resourceSlot, &t->unbound,
         &t->retyped, &t->retypedScalar, &t->pointCoord, &t->uavSlot, &t->splitOf,
         &t->adaptedOf}) {
      if (*map != nullptr) {
         HashMap_DestroyMap(*map);
      }
   }
}

}  // namespace

uint32_t
VKRTransSPIRV_ResourceDimension(uint32_t d, bool m, bool a)
{
   return Urgo2Spirv_ViewDimension(d, m, a);
}

namespace {

uint32_t *
VKRTransTransform(uint32_t stage, const UrgoScanInfo *scan, const uint32_t *words,
                  uint32_t wordCount, const VKRShaderVariant *variant,
                  const int32_t *groupOffsets, uint32_t *sizeBytes)
{
   *sizeBytes = 0;
   VKRTransState *t = static_cast<VKRTransState *>(Util_SafeCalloc(1, sizeof *t));
   // Only the parsed module has been touched at this point, so the state is freed directly.
   if (words == nullptr || !SPIRVParse_Module(&t->m, words, wordCount)) {
      free(t);
      return nullptr;
   }
   t->stage = stage;
   t->scan = scan;
   t->variant = variant;
   t->key = &variant->key;
   t->privateSet = t->m.privateSetId;
   SPIRVEmit_Init(&t->b, false);
   // New ids start where the input's end, so none can collide with an id of the input.
   t->b.nextId = t->m.idBound;
   t->newBindings = HashMap_AllocMap(64, 4, 4);
   t->typeOf = HashMap_AllocMap(64, 4, 4);
   /* Most ids lie below the input's bound; a bound from outside may be absurd. */
   if (t->m.idBound <= 4 * (uint64_t)wordCount + 64) {
      t->typeArrayCount = t->m.idBound;
      t->typeArray = static_cast<uint32_t *>(Util_SafeCalloc(t->typeArrayCount + 1, 4));
   }
   t->chainBase = HashMap_AllocMap(64, 4, 4);
   t->resourceSlot = HashMap_AllocMap(64, 4, 4);
   t->adaptedOf = HashMap_AllocMap(64, 4, 4);
   VERIFY(t->adaptedOf != nullptr);
   // Must come before VKRTransPlanBindings, which plans the adaptation of images from this table.
   VKRTransCollectImages(t, words, wordCount);
   t->unbound = HashMap_AllocMap(64, 4, 4);
   t->retyped = HashMap_AllocMap(64, 4, 4);
   t->retypedScalar = HashMap_AllocMap(64, 4, 4);
   t->pointCoord = HashMap_AllocMap(32, 4, 4);
   t->uavSlot = HashMap_AllocMap(64, 4, 4);
   t->splitOf = HashMap_AllocMap(64, 4, 4);
   VERIFY(t->pointCoord != nullptr && t->uavSlot != nullptr && t->splitOf != nullptr);
   // Needs the splitOf map and takes new ids for the pieces, so it follows the map and the nextId
   // set above.
   VKRTransPlanStreamOutput(t, words, wordCount);
   t->sliceGroup = VKRTransSliceGroup(scan, variant, groupOffsets);
   VERIFY(t->newBindings != nullptr && t->typeOf != nullptr && t->chainBase != nullptr &&
          t->resourceSlot != nullptr && t->unbound != nullptr && t->retyped != nullptr &&
          t->retypedScalar != nullptr);
   VKRTransSeedAll(t, words, wordCount);

   // Version and generator words are taken over from the input. The id bound is not, as new ids
   // will be added.
   SPIRVEmit_Header(&t->b.sections[SPIRV_SECTION_HEADER], words[1], words[2]);
   if (t->key->streamOut != nullptr) {
      const uint32_t cap = SpvCapTransformFeedback;
      SPIRVEmit_Inst(&t->b, SPIRV_SECTION_HEADER, SpvOpCapability, 1, &cap);
   }
   if (t->key->streamOut != nullptr && stage != URGO_STAGE_FRAG && stage != URGO_STAGE_COMP &&
       t->m.entryFunctionId != 0) {
      /* Capture happens only for an entry point that declares it. */
      const uint32_t mode[2] = {t->m.entryFunctionId, SpvModeXfb};
      SPIRVEmit_Inst(&t->b, SPIRV_SECTION_EXECMODE, SpvOpExecutionMode, 2, mode);
   }
   if (scan != nullptr && scan->samplePosition) {
      /* Texture sample positions query the texture's sample count. */
      const uint32_t cap = SpvCapImageQuery;
      SPIRVEmit_Inst(&t->b, SPIRV_SECTION_HEADER, SpvOpCapability, 1, &cap);
   }
   // Runs before the walk because names and decorations come before the variables in a module, and
   // whether a variable is unbound must be known when they are copied.
   VKRTransPlanBindings(t, words, wordCount);
   for (uint32_t i = 0; i < t->adaptedCount; i++) {
      if (t->adapted[i].multisampled) {
         /* Sampling a multisampled view fetches at a texel found from its size. */
         const uint32_t cap = SpvCapImageQuery;
         SPIRVEmit_Inst(&t->b, SPIRV_SECTION_HEADER, SpvOpCapability, 1, &cap);
         break;
      }
   }

   // The one walk that writes output. Instructions go to VKRTransDeclaration until it refuses the
   // first function, and from there on to VKRTransBodyInstruction.
   for (uint32_t at = 5; at < wordCount && !t->failed;) {
      const uint32_t *w = words + at;
      uint32_t count = w[0] >> 16;
      if (count == 0 || count > wordCount - at) {
         t->failed = true;
         break;
      }
      if (!t->declarationsDone && VKRTransDeclaration(t, w, count)) {
         at += count;
         continue;
      }
      // Reached once: the first function closes the declarations and is then handled as a body
      // instruction itself.
      if (!t->declarationsDone) {
         VKRTransEndDeclarations(t);
      }
      VKRTransBodyInstruction(t, w, count);
      at += count;
   }
   /* The id bound must cover whatever the input used. */
   if (t->b.nextId < t->m.idBound) {
      t->b.nextId = t->m.idBound;
   }
   uint32_t *out = nullptr;
   // 0x3FFFFF is the largest id bound SPIR-V guarantees to be accepted. A module without any
   // function never sets declarationsDone and gives null too.
   if (!t->failed && t->declarationsDone && t->b.nextId <= 0x3FFFFF) {
      out = SPIRVEmit_Assemble(&t->b, true, sizeBytes);
   }
   // The words are assembled first, since this destroys the builder with its sections.
   VKRTransFreeState(t);
   free(t);
   return out;
}

}  // namespace

uint32_t *
VKRTransSPIRV_TransformWords(uint32_t stage, const UrgoScanInfo *scan, const uint32_t *words,
                             uint32_t wordCount, const VKRShaderVariant *variant,
                             uint32_t *sizeBytes)
{
   // No group offsets are passed, so the start of the slice ranges is derived from the scan and
   // the variant's key.
   return VKRTransTransform(stage, scan, words, wordCount, variant, nullptr, sizeBytes);
}

uint32_t *
VKRTransSPIRV_Transform(const VKRDevice *dev, const VKRShader *shader,
                        const VKRShaderVariant *variant, const int32_t groupOffsets[3],
                        uint32_t *sizeBytes)
{
   (void)dev;
   const SPIRVShaderInfo *info = static_cast<const SPIRVShaderInfo *>(shader->code);
   if (info == nullptr) {
      *sizeBytes = 0;
      return nullptr;
   }
   // moduleSize is in bytes, while the transformer counts 32-bit words.
   return VKRTransTransform(shader->stage, &shader->scan, info->moduleWords,
                            info->moduleSize / 4, variant, groupOffsets, sizeBytes);
}
