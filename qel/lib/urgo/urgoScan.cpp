/*
 * urgoScan.cpp --
 *
 *    The program scanner: one pass over an URGO program that summarises
 *    what it declares and uses (UrgoScanInfo, and on request the
 *    resource/sampler pairs), then the stage-interface normalisation that
 *    links one stage's outputs to the next one's inputs.
 *
 *    Programs reach the scanner from guest shader bytecode by way of a
 *    translator, so everything the summary's fixed-size fields cannot hold
 *    (registers and slots past them, more pairs than there is room for,
 *    index ranges over other files, tokens that run past the program) makes
 *    the scan return false instead of writing beyond a field.
 */
#include <string.h>

#include "urgoParseInt.h"
#include "urgoScan.h"
#include "vm_assert.h"

namespace {

/* Why the last scan on this thread refused its program. */
thread_local const char *urgoScanRefusal;

// Keeps the pointer, not a copy, so why must outlive the scan; the callers here pass string
// literals. Returning false lets a caller record the reason and fail in one statement.
bool
UrgoScanRefuse(const char *why)
{
   urgoScanRefusal = why;
   return false;
}

// What one scan carries from token to token. The section changes how later declarations and index
// ranges are filed, so tokens must be handled in program order. functions and resources are NULL
// when the caller did not ask for them and are tested before each use.
struct UrgoScanState {
   UrgoScanInfo *info;
   UrgoScanFunctions *functions;
   UrgoScanResources *resources;
   uint32_t section;
   uint32_t immCount;
};

// Keeps the largest index seen. The fields start at -1, meaning that no register of the file was
// seen, so index 0 already raises them.
bool
UrgoScanRaise(int16_t *highest, uint32_t value)
{
   // The field is a signed 16-bit number; a larger value would turn negative in the cast below and
   // read as an unused file.
   if (value > 0x7FFF) {
      return UrgoScanRefuse("an index past 32767");
   }
   if ((int32_t)value > *highest) {
      *highest = (int16_t)value;
   }
   return true;
}

/* Source dimension of a RES or UAV declaration: raw 11, structured 12. */
uint8_t
UrgoScanResourceDim(uint32_t desc)
{
   // Bit 31 is tested first, so it decides when both flag bits are set. Without either flag the
   // low byte is the dimension itself.
   if (desc & (1u << 31)) {
      return URGO_DIM_STRUCTURED_BUFFER;
   }
   if (desc & (1u << 30)) {
      return URGO_DIM_RAW_BUFFER;
   }
   return (uint8_t)(desc & 0xFF);
}

// Only the components in mask take the semantic, so two declarations can share a register: mask
// 0x3 and then mask 0xC fill components 0-1 and 2-3 separately. The caller must have checked that
// r is at most 31, for the shift and for the array.
void
UrgoScanInputComponents(UrgoScanInfo *info, uint32_t r, uint32_t mask, uint32_t semantic,
                        uint32_t interpolation)
{
   info->inputMask |= 1u << r;
   for (uint32_t c = 0; c < 4; c++) {
      if (mask & (1u << c)) {
         info->inputSemantics[r][c] = (uint8_t)semantic;
      }
   }
   // Sticky for the whole program: one input with the sample semantic or a sample interpolation
   // mode is enough, and nothing clears it again.
   if (semantic == URGO_SEM_SAMPLE || interpolation == URGO_INTERP_LINEAR_SAMPLE ||
       interpolation == URGO_INTERP_PERSPECTIVE_SAMPLE) {
      info->perSampleInput = 1;
   }
}

// Files a declaration under its register file, one register of the range at a time. Limits are
// tested inside the loop before each write, so a range that crosses a limit is refused part way,
// with its lower registers already recorded.
bool
UrgoScanDcl(UrgoScanState *st, const UrgoToken *t)
{
   UrgoScanInfo *info = st->info;
   uint32_t w = t->word0;
   uint32_t file = t->dcl.file;
   uint32_t mask = (w >> 16) & 0xF;
   uint32_t interpolation = (w >> 20) & 0xF;
   // The range packs the first register in the low half and the last, inclusive, in the high half:
   // 0x00050002 declares registers 2 to 5. If last is below first the loop does not run and no
   // register is recorded.
   uint32_t first = t->dcl.range & 0xFFFF;
   uint32_t last = t->dcl.range >> 16;
   // Bit 26 tells whether the declaration carries a semantic; without it the semantic field is not
   // consulted and NONE is used.
   uint32_t semantic = (w & (1u << 26)) ? (t->dcl.semantic & 0xFF) : (uint32_t)URGO_SEM_NONE;

   // This must come before the loop, which uses file as an index into highestIndex.
   if (file >= URGO_FILE_COUNT) {
      return UrgoScanRefuse("a declaration of an unknown register file");
   }
   if (file == URGO_FILE_FUNCTION_BODY || file == URGO_FILE_FUNCTION_TABLE ||
       file == URGO_FILE_INTERFACE) {
      // Any of these three files marks the program as using dynamic linkage, even when the caller
      // wants no counts. The counts below are of declarations, not of the registers in their
      // ranges.
      info->dynamicLinkage = 1;
      if (st->functions != NULL) {
         if (file == URGO_FILE_FUNCTION_BODY) {
            st->functions->bodyCount++;
         } else if (file == URGO_FILE_FUNCTION_TABLE) {
            st->functions->tableCount++;
         } else {
            st->functions->interfaceCount++;
         }
      }
   }
   for (uint32_t r = first; r <= last; r++) {
      if (!UrgoScanRaise(&info->highestIndex[file], r)) {
         return false;
      }
      switch (file) {
      case URGO_FILE_IN:
         if (r > 31) {
            return UrgoScanRefuse("an input register past 31");
         }
         UrgoScanInputComponents(info, r, mask, semantic, interpolation);
         break;
      case URGO_FILE_OUT:
         if (r > 31) {
            return UrgoScanRefuse("an output register past 31");
         }
         // Control point phase outputs go into a mask of their own and their semantics are not
         // kept. Otherwise they would mix with the outputs of the other phases, which can use the
         // same register numbers.
         if (st->section == URGO_SECTION_HS_CONTROL_POINT_PHASE) {
            info->controlPointOutputMask |= 1u << r;
         } else {
            info->outputMask |= 1u << r;
            for (uint32_t c = 0; c < 4; c++) {
               if (mask & (1u << c)) {
                  info->outputSemantics[r][c] = (uint8_t)semantic;
               }
            }
         }
         break;
      case URGO_FILE_TEMPX:
         // indexableArrays is the highest array number plus one, so declaring only array 3 gives
         // 4. For UINT32_MAX the addition wraps to 0, and the second test rules that value out
         // explicitly.
         if (t->dcl.array + 1 > info->indexableArrays && t->dcl.array != UINT32_MAX) {
            info->indexableArrays = t->dcl.array + 1;
         }
         break;
      case URGO_FILE_RES:
         if (r > 127) {
            return UrgoScanRefuse("a resource past 127");
         }
         info->resourceDims[r] = UrgoScanResourceDim(t->dcl.resource);
         if (st->resources != NULL) {
            // A descriptor with either of the top two bits set is raw or structured and has no
            // return type of its own, so UINT is stored. Otherwise bits 8-11 hold the type.
            st->resources->resourceReturnTypes[r] =
               (t->dcl.resource >> 30) != 0 ? (uint8_t)URGO_RET_UINT : (uint8_t)((t->dcl.resource >> 8) & 0xF);
         }
         break;
      case URGO_FILE_CB: {
         // For constant buffers the slot is in the array field, while the register range gives the
         // size: slot 2 with registers 0 to 9 sets bit 2 of cbSlots and a size of 10.
         uint32_t slot = t->dcl.array;
         if (slot > 15) {
            return UrgoScanRefuse("a constant buffer past 15");
         }
         info->cbSlots |= (uint16_t)(1u << slot);
         info->cbSizes[slot] = (uint16_t)(last + 1);
         break;
      }
      case URGO_FILE_INPUT_CONTROL_POINT:
         if (r > 31) {
            return UrgoScanRefuse("an input control point register past 31");
         }
         // The section is 0 from the start of the scan until a section token changes it.
         // Declarations made there only mark the register; those in a later section also record
         // semantics and interpolation.
         if (st->section == 0) {
            info->controlPointInputMask |= 1u << r;
         } else {
            UrgoScanInputComponents(info, r, mask, semantic, interpolation);
         }
         break;
      case URGO_FILE_INPUT_PATCH_CONSTANT:
         if (r > 31) {
            return UrgoScanRefuse("a patch constant register past 31");
         }
         if (st->section == 0) {
            bool factor = semantic >= URGO_SEM_FIRST_TESSFACTOR &&
                          semantic <= URGO_SEM_LAST_TESSFACTOR;
            // Tessellation factors keep their semantic and everything else is stored as GENERIC.
            // UrgoScanProperty later relies on this to recognise index ranges that cover factors.
            UrgoScanInputComponents(info, r, mask, factor ? semantic : (uint32_t)URGO_SEM_GENERIC,
                                    interpolation);
         }
         break;
      case URGO_FILE_UAV: {
         if (r > 63) {
            return UrgoScanRefuse("a UAV past 63");
         }
         uint32_t kind = t->dcl.uav & 0xF;
         // Raw and structured views have a fixed dimension that depends on the kind alone; for the
         // other kinds it is read from bits 4-11.
         info->uavDims[r] = kind == URGO_UAV_RAW          ? (uint8_t)URGO_DIM_RAW_BUFFER
                            : kind == URGO_UAV_STRUCTURED ? (uint8_t)URGO_DIM_STRUCTURED_BUFFER
                                                          : (uint8_t)((t->dcl.uav >> 4) & 0xFF);
         if (st->resources != NULL) {
            st->resources->uavReturnTypes[r] =
               kind == URGO_UAV_TYPED ? (uint8_t)((t->dcl.uav >> 12) & 0xF) : (uint8_t)URGO_RET_UINT;
         }
         break;
      }
      case URGO_FILE_OUTPUT_CONTROL_POINT:
         if (r > 31) {
            return UrgoScanRefuse("an output control point register past 31");
         }
         info->outputControlPoints |= 1u << r;
         break;
      case URGO_FILE_SAMP:
         if (r > 15) {
            return UrgoScanRefuse("a sampler past 15");
         }
         break;
      default:
         break;
      }
   }
   return true;
}

/* Records or reuses the pair of a resource read by an instruction. */
bool
UrgoScanPairs(UrgoScanResources *res, uint32_t resource, uint32_t sampler, uint8_t comparison)
{
   // A pair is keyed by resource, sampler and comparison, with 255 standing for no sampler. A read
   // without a sampler is satisfied by any pair of its resource. A sampled read can fill in a pair
   // still at 255: (2, 255, 0) followed by resource 2 with sampler 1 becomes (2, 1, 0), but a
   // comparison read with the same sampler then adds (2, 1, 1).
   for (uint32_t i = 0; i < res->pairCount; i++) {
      UrgoScanPair *p = &res->pairs[i];
      if (p->resource != resource) {
         continue;
      }
      if (sampler == 255 || (p->comparison == comparison && (p->sampler == 255 || p->sampler == sampler))) {
         if (p->sampler == 255) {
            p->sampler = (uint8_t)sampler;
         }
         return true;
      }
   }
   // Reached only when no pair could be reused, so a full table still accepts repeated pairs.
   if (res->pairCount >= 128) {
      return UrgoScanRefuse("more than 128 resource and sampler pairs");
   }
   res->pairs[res->pairCount++] = {(uint8_t)resource, (uint8_t)sampler, comparison};
   return true;
}

bool
UrgoScanIsComparison(uint32_t opcode)
{
   return opcode == URGO_OP_SAMPLE_C || opcode == URGO_OP_SAMPLE_C_LZ ||
          opcode == URGO_OP_GATHER4_C || opcode == URGO_OP_GATHER4_PO_C;
}

// Adds one instruction to the summary: first what the opcode alone implies, then the atomics, the
// destinations and the sources. The resource and sampler are paired last because they may be found
// in any order among the sources.
bool
UrgoScanInst(UrgoScanState *st, const UrgoInstBrief *inst)
{
   UrgoScanInfo *info = st->info;
   uint32_t opcode = inst->opcode;
   uint32_t ndst = inst->dstCount;
   uint32_t nsrc = inst->srcCount;

   if (opcode >= URGO_OP_COUNT) {
      return UrgoScanRefuse("an opcode past the table");
   }
   if (UrgoOpcode_IsDouble(opcode)) {
      info->doubles = 1;
   }
   uint32_t firstSrcFile = nsrc > 0 ? inst->src[0].file : (uint32_t)URGO_FILE_NULL;
   switch (opcode) {
   case URGO_OP_SAMPLE_POS:
      info->samplePosition = 1;
      if (firstSrcFile == URGO_FILE_RASTERIZER) {
         info->rasterizerSamplePosition = 1;
         // Index 0 cannot exceed the limit, so the result needs no check. The raise marks the
         // rasterizer file as used, since it would otherwise stay at -1.
         UrgoScanRaise(&info->highestIndex[URGO_FILE_RASTERIZER], 0);
      }
      break;
   case URGO_OP_SAMPLE_INFO:
      if (firstSrcFile == URGO_FILE_RASTERIZER) {
         info->rasterizerSampleInfo = 1;
         UrgoScanRaise(&info->highestIndex[URGO_FILE_RASTERIZER], 0);
      }
      break;
   case URGO_OP_DISCARDC:
      info->discard = 1;
      break;
   case URGO_OP_BGNSUB:
      info->subroutineCount++;
      break;
   case URGO_OP_CALLC:
      info->conditionalCallCount++;
      // A conditional call counts in both totals, so callCount covers all calls and
      // conditionalCallCount is a subset of it.
      info->callCount++;
      break;
   case URGO_OP_CAL:
      info->callCount++;
      break;
   default:
      break;
   }
   // This and the test on ATOMIC_UMIN below compare opcode values, so they depend on the order of
   // the opcode list: plain atomics first, then the immediate ones.
   if (opcode >= URGO_OP_ATOMIC_AND && opcode <= URGO_OP_IMM_ATOMIC_UMIN) {
      if (opcode == URGO_OP_IMM_ATOMIC_ALLOC || opcode == URGO_OP_IMM_ATOMIC_CONSUME) {
         // The counter operations name their UAV as the first source, unlike the other atomics,
         // which name it as a destination.
         if (nsrc > 0 && firstSrcFile == URGO_FILE_UAV) {
            uint32_t slot = inst->src[0].index;
            if (slot > 63) {
               return UrgoScanRefuse("a UAV counter past 63");
            }
            info->uavCounters |= 1ull << slot;
         }
      } else {
         // An immediate atomic also returns a value, which takes destination 0 and moves the UAV
         // to destination 1. The test against ndst below keeps a short operand list from being
         // read past its end.
         uint32_t d = opcode <= URGO_OP_ATOMIC_UMIN ? 0 : 1;
         if (d < ndst && inst->dst[d].file == URGO_FILE_UAV) {
            uint32_t slot = inst->dst[d].index;
            if (slot > 63) {
               return UrgoScanRefuse("an atomic UAV past 63");
            }
            info->atomicUAVs |= 1ull << slot;
         }
      }
   }
   for (uint32_t i = 0; i < ndst; i++) {
      const UrgoOperandBrief *d = &inst->dst[i];
      uint32_t file = d->file;
      if (file == URGO_FILE_OUT && d->relative) {
         info->relativeOutput = 1;
      } else if (file == URGO_FILE_UAV) {
         uint32_t slot = d->index;
         if (slot > 63) {
            return UrgoScanRefuse("a UAV past 63");
         }
         info->referencedUAVs |= 1ull << slot;
      }
   }
   int32_t resource = -1;
   uint32_t sampler = 255;
   /* The source files the summary looks at; most sources (temporaries, constants) are none. */
   constexpr uint64_t kNotedSources =
      1ull << URGO_FILE_IN | 1ull << URGO_FILE_SAMP | 1ull << URGO_FILE_RES | 1ull << URGO_FILE_CB |
      1ull << URGO_FILE_INPUT_CONTROL_POINT | 1ull << URGO_FILE_INPUT_PATCH_CONSTANT |
      1ull << URGO_FILE_UAV;
   for (uint32_t i = 0; i < nsrc; i++) {
      const UrgoOperandBrief *s = &inst->src[i];
      uint32_t file = s->file;
      // A quick exit before the switch. A new case in the switch below has no effect until its
      // file is added to kNotedSources.
      if (((kNotedSources >> file) & 1) == 0) {
         continue;
      }
      bool relative = s->relative;
      uint32_t index = s->index;
      switch (file) {
      case URGO_FILE_IN:
         // With relative addressing the register is known only at run time, so the limit is
         // applied to direct indices only.
         if (relative) {
            info->relativeInput = 1;
         } else if (index > 31) {
            return UrgoScanRefuse("an input register past 31");
         }
         break;
      case URGO_FILE_SAMP:
         if (!relative) {
            if (index > 15) {
               return UrgoScanRefuse("a sampler past 15");
            }
            info->directSamplers |= (uint16_t)(1u << index);
         }
         // The first sampler operand wins; later ones still mark directSamplers but do not change
         // the pair.
         if (sampler == 255) {
            sampler = index;
         }
         break;
      case URGO_FILE_RES:
         if (index > 127) {
            return UrgoScanRefuse("a resource past 127");
         }
         if (UrgoScanIsComparison(opcode)) {
            // One bit per resource in 32-bit words: resource 70 is bit 6 of word 2.
            info->comparisonResources[index / 32] |= 1u << (index % 32);
         }
         if (resource < 0) {
            resource = (int32_t)index;
         }
         break;
      case URGO_FILE_CB:
         if (s->hasIndex2) {
            if (s->relative2) {
               // The buffer slot itself is computed at run time, so every slot declared so far
               // counts as dynamically indexed. This depends on the constant buffer declarations
               // coming before the instructions that use them. When only the offset is relative,
               // the slot in index2 is known and just that one is marked.
               info->dynamicCBs |= info->cbSlots;
            } else if (relative) {
               uint32_t slot = s->index2;
               if (slot > 15) {
                  return UrgoScanRefuse("a constant buffer past 15");
               }
               info->dynamicCBs |= (uint16_t)(1u << slot);
            }
         }
         break;
      case URGO_FILE_INPUT_CONTROL_POINT:
         if (relative) {
            info->relativeControlPointInput = 1;
         }
         break;
      case URGO_FILE_INPUT_PATCH_CONSTANT:
         if (relative) {
            info->relativePatchInput = 1;
         }
         break;
      case URGO_FILE_UAV:
         if (index > 63) {
            return UrgoScanRefuse("a UAV past 63");
         }
         info->referencedUAVs |= 1ull << index;
         break;
      default:
         break;
      }
   }
   // Only the first resource operand is recorded as used and paired; instructions that read no
   // resource add nothing.
   if (st->resources != NULL && resource >= 0) {
      st->resources->usedResources[resource / 32] |= 1u << (resource % 32);
      if (!UrgoScanPairs(st->resources, (uint32_t)resource, sampler,
                         UrgoScanIsComparison(opcode) ? 1 : 0)) {
         return false;
      }
   }
   return true;
}

bool
UrgoScanIsFactor(uint32_t semantic)
{
   return semantic >= URGO_SEM_FIRST_TESSFACTOR && semantic <= URGO_SEM_LAST_TESSFACTOR;
}

bool
UrgoScanProperty(UrgoScanState *st, const UrgoToken *t)
{
   UrgoScanInfo *info = st->info;
   uint32_t id = (t->word0 >> 11) & 0xFF;
   // The mask has 32 bits; a larger id would make the shift undefined, so such a property leaves
   // no trace in it.
   if (id < 32) {
      info->propertyMask |= 1u << id;
   }
   const uint32_t *v = t->property.values;
   switch (id) {
   case URGO_PROP_GS_INPUT_PRIMITIVE:
      /* Points to patches of 32: the name table's 37, all the renderers take. */
      if (v[0] > 36) {
         return UrgoScanRefuse("an input primitive past PATCH_32");
      }
      break;
   case URGO_PROP_THREAD_GROUP_COUNT:
      /* The text form prints each size as a signed number. */
      if (v[0] > 0x7FFFFFFFu || v[1] > 0x7FFFFFFFu || v[2] > 0x7FFFFFFFu) {
         return UrgoScanRefuse("a thread group size of 2^31 or more");
      }
      break;
   case URGO_PROP_GS_OUTPUT_PRIMITIVE:
      info->gsOutputTopology = (uint8_t)v[0];
      // gsStreamMask has eight bits, so a stream number of 8 or more is not recorded.
      // UrgoScan_Interface reads this mask to tell whether streams other than 0 are in use.
      if (v[1] < 8) {
         info->gsStreamMask |= (uint8_t)(1u << v[1]);
      }
      break;
   case URGO_PROP_TESS_DOMAIN:
      info->tessDomain = (uint8_t)v[0];
      break;
   case URGO_PROP_INDEX_RANGE: {
      // The first word packs the file in bits 0-26, the component mask in bits 27-30 and the
      // two-dimensional flag in bit 31. For example, 0xF8000001 is file 1 with all four
      // components, two-dimensional, so its first register comes from v[2].
      uint32_t file = v[0] & 0x7FFFFFF;
      uint32_t mask = (v[0] >> 27) & 0xF;
      /* A two-dimensional range names its outer index first: the registers are the inner ones. */
      uint32_t first = v[0] >> 31 ? v[2] : v[1];
      uint32_t count = v[3];
      int group;
      switch (file) {
      case URGO_FILE_IN:
      case URGO_FILE_INPUT_CONTROL_POINT:
         group = 0;
         break;
      case URGO_FILE_OUTPUT_CONTROL_POINT:
         group = 1;
         break;
      case URGO_FILE_OUT:
         // Outputs belong to the control point extent up to and including the control point phase,
         // and to the patch constant extent, group 2, in later sections.
         group = st->section <= URGO_SECTION_HS_CONTROL_POINT_PHASE ? 1 : 2;
         break;
      case URGO_FILE_INPUT_PATCH_CONSTANT:
         group = 2;
         break;
      default:
         /* Other files have no extent to widen. */
         return UrgoScanRefuse("an index range over a file without an extent");
      }
      // Set before the early exits below, so a file is marked even when its range is too short to
      // widen an extent or covers tessellation factors. The switch above has limited file to a few
      // known values.
      info->indexRangeFiles |= 1ull << file;
      if (count <= 1) {
         break;
      }
      // first indexes the 32-entry semantic arrays below, and the sum must fit the 8-bit end
      // field. Testing each term first also keeps the sum from wrapping.
      if (first > 31 || count > 255 || first + count > 255) {
         return UrgoScanRefuse("an index range past register 255");
      }
      // In these two cases UrgoScanDcl stored only a register mask and no semantics, so there is
      // nothing to look up.
      bool skipTest = (file == URGO_FILE_INPUT_CONTROL_POINT && st->section == 0) ||
                      (file == URGO_FILE_OUT &&
                       st->section == URGO_SECTION_HS_CONTROL_POINT_PHASE);
      // The lowest component in the mask stands for the whole range: mask 0x6 looks at component
      // 1. A zero mask must not reach __builtin_ctz, whose result is undefined for 0.
      if (!skipTest && mask != 0) {
         uint32_t c = (uint32_t)__builtin_ctz(mask);
         uint32_t semantic = file == URGO_FILE_OUT ? info->outputSemantics[first][c]
                                                    : info->inputSemantics[first][c];
         if (UrgoScanIsFactor(semantic)) {
            // A range over tessellation factors does not widen the extent; this break leaves the
            // switch and the scan goes on.
            break;
         }
      }
      // An extent runs from lowest up to but not including end. Registers 4 to 6 give lowest 4 and
      // end 7; a later range of registers 1 and 2 lowers lowest to 1 and leaves end at 7. The gap
      // between two ranges becomes part of the extent.
      UrgoIndexRangeExtent *e = &info->rangeExtents[group];
      if (first < e->lowest) {
         e->lowest = (uint8_t)first;
      }
      if (first + count > e->end) {
         e->end = (uint8_t)(first + count);
      }
      e->mask |= (uint8_t)mask;
      break;
   }
   default:
      break;
   }
   return true;
}

/*
 * Generic-like semantics become GENERIC; the last position register keeps
 * POSITION in all four components. Returns the registers that held a
 * GENERIC component before the pass.
 */
uint32_t
UrgoScanNormalize(uint8_t (*semantics)[4], uint32_t count, bool positionGeneric)
{
   uint32_t generic = 0;
   int32_t positionReg = -1;
   // Registers from 32 on are ignored, as the returned mask has only 32 bits.
   for (uint32_t r = 0; r < count && r < 32; r++) {
      for (uint32_t c = 0; c < 4; c++) {
         uint8_t *s = &semantics[r][c];
         switch (*s) {
         case URGO_SEM_COLOR:
         case URGO_SEM_FOG:
         case URGO_SEM_NORMAL:
         case URGO_SEM_BLENDWEIGHT:
         case URGO_SEM_BLENDINDICES:
         case URGO_SEM_TANGENT:
         case URGO_SEM_BINORMAL:
         case URGO_SEM_TESSFACTOR:
         case URGO_SEM_DEPTH:
            *s = URGO_SEM_GENERIC;
            break;
         case URGO_SEM_GENERIC:
            // Components converted above are not counted: a register holding only COLOR becomes
            // GENERIC but leaves its bit clear.
            generic |= 1u << r;
            break;
         case URGO_SEM_POSITION:
            // With positionGeneric set, POSITION is treated like the other generic semantics, so
            // positionReg stays -1 and the fill after the loop does not run.
            if (positionGeneric) {
               *s = URGO_SEM_GENERIC;
               break;
            }
            positionReg = (int32_t)r;
            // The break below leaves only the switch, so c is pushed past the end to stop the
            // component loop. Components after the position are thus neither converted nor
            // counted.
            c = 4;   /* the rest of this register is skipped */
            break;
         default:
            break;
         }
      }
   }
   // Done after the loop so that only the last position register is filled. An earlier one keeps
   // POSITION just in the components that had it.
   if (positionReg >= 0) {
      for (uint32_t c = 0; c < 4; c++) {
         semantics[positionReg][c] = URGO_SEM_POSITION;
      }
   }
   return generic;
}

} // namespace

// Describes the last scan on the calling thread and never returns NULL. The text is a string
// literal, so it stays valid and must not be freed.
const char *
UrgoScan_Refusal(void)
{
   return urgoScanRefusal != NULL ? urgoScanRefusal : "no refusal";
}

// Fills info from one pass over the program. After a false return the outputs hold only what was
// seen up to the refusal and must not be used as a summary; UrgoScan_Refusal then gives the
// reason.
bool
UrgoScan_Program(const uint32_t *words, uint32_t expectedStage, UrgoScanInfo *info,
                 UrgoScanFunctions *functions, UrgoScanResources *resources)
{
   urgoScanRefusal = NULL;
   memset(info, 0, sizeof *info);
   // The zero fill is not enough for the semantics: a component that is never declared has to read
   // as NONE.
   memset(info->inputSemantics, URGO_SEM_NONE, sizeof info->inputSemantics);
   memset(info->outputSemantics, URGO_SEM_NONE, sizeof info->outputSemantics);
   // With 0 here, a program that uses only register 0 of a file would look the same as one that
   // does not use the file.
   for (int16_t &h : info->highestIndex) {
      h = -1;
   }
   for (UrgoIndexRangeExtent &e : info->rangeExtents) {
      // The first range can then only lower it. An extent that no range touched keeps lowest 255
      // and end 0, which reads as empty.
      e.lowest = 255;
   }
   if (functions != NULL) {
      memset(functions, 0, sizeof *functions);
   }
   if (resources != NULL) {
      memset(resources, 0, sizeof *resources);
   }

   UrgoParser parser;
   if (!UrgoParse_Begin(&parser, words)) {
      return UrgoScanRefuse("a header that does not parse");
   }
   if (UrgoParse_Stage(&parser) != expectedStage) {
      return UrgoScanRefuse("a program of another stage");
   }
   info->length = UrgoParse_Length(&parser);

   UrgoScanState st = {info, functions, resources, 0, 0};
   uint32_t end = UrgoParse_Length(&parser);
   while (parser.position < end) {
      // The kind is in the low three bits and is read before the parser moves on, because it
      // decides which of the two parse calls to use. Each token must go through exactly one of
      // them, since they advance the position.
      uint32_t kind = words[parser.position] & 7;
      if (kind == URGO_TOKEN_INST) {
         /* Instructions, most of a program, are read only for the fields the summary needs. */
         UrgoInstBrief brief;
         UrgoParseNextInstBrief(&parser, &brief);
         // Tested before brief is used, as the operands of a token that runs past the end cannot
         // be relied on.
         if (parser.malformed) {
            return UrgoScanRefuse("a token running past the program");
         }
         if (!UrgoScanInst(&st, &brief)) {
            return false;
         }
         continue;
      }
      UrgoParse_Next(&parser);
      if (parser.malformed) {
         return UrgoScanRefuse("a token running past the program");
      }
      const UrgoToken *t = &parser.token;
      bool ok = true;
      switch (kind) {
      case URGO_TOKEN_DCL:
         ok = UrgoScanDcl(&st, t);
         break;
      case URGO_TOKEN_IMM: {
         uint32_t type = (t->word0 >> 18) & 0xF;
         // Array immediates and plain ones raise different files but share one counter. A plain
         // immediate followed by an array leaves IMM at 0 and IMMX at 1, so the highest index is a
         // position among all immediates, not a count per file.
         int16_t *h = &info->highestIndex[type == URGO_IMM_ARRAY32 ? URGO_FILE_IMMX : URGO_FILE_IMM];
         ok = UrgoScanRaise(h, st.immCount);
         st.immCount++;
         if (type == URGO_IMM_DOUBLE) {
            info->doubles = 1;
         }
         break;
      }
      case URGO_TOKEN_PROPERTY:
         ok = UrgoScanProperty(&st, t);
         break;
      case URGO_TOKEN_SECTION:
         // The bits above the three kind bits are the section number. It stays in force for all
         // following tokens until the next section token.
         st.section = t->word0 >> 3;
         if (st.section == URGO_SECTION_HS_CONTROL_POINT_PHASE) {
            info->controlPointSection = 1;
         }
         break;
      default:
         break;
      }
      if (!ok) {
         return false;
      }
   }
   UrgoParse_End(&parser);
   return true;
}

// Needs an info already filled by UrgoScan_Program and changes it in place. It should run once per
// scan: the first call turns other semantics into GENERIC, and a second call would then report
// their registers in the result as well.
uint32_t
UrgoScan_Interface(const SM4Signatures *signatures, uint32_t stage, UrgoScanInfo *info,
                   UrgoInterface *iface)
{
   bool hull = stage == URGO_STAGE_HULL;
   // The number of input registers to normalise; an unused file has -1 and gives 0. Signature
   // entries below can raise it.
   uint32_t n = (uint32_t)(info->highestIndex[URGO_FILE_IN] + 1);
   memset(iface, 0, sizeof *iface);

   if (signatures != NULL &&
       (stage == URGO_STAGE_FRAG || stage == URGO_STAGE_GEOM || hull)) {
      for (uint32_t i = 0; i < signatures->inputCount; i++) {
         const SM4SignatureEntry *e = &signatures->inputs[i];
         /* Elements without a register (0xFFFFFFFF) and registers past the summary change nothing. */
         if (e->registerIndex >= 32) {
            continue;
         }
         uint32_t semantic;
         switch (e->systemValue) {
         case URGO_SV_POSITION:
            semantic = URGO_SEM_POSITION;
            break;
         case URGO_SV_CLIP_DISTANCE:
            semantic = URGO_SEM_CLIP_DISTANCE;
            break;
         case URGO_SV_CULL_DISTANCE:
            semantic = URGO_SEM_CULL_DISTANCE;
            break;
         case URGO_SV_UNDEFINED:
            if (hull) {
               semantic = URGO_SEM_GENERIC;
               break;
            }
            continue;
         default:
            continue;
         }
         for (uint32_t c = 0; c < 4; c++) {
            uint8_t *s = &info->inputSemantics[e->registerIndex][c];
            // The signature only refines components the program left as GENERIC; a more specific
            // semantic from a declaration is kept. For a hull program, components that were never
            // declared are filled in too.
            if ((e->mask & (1u << c)) &&
                (*s == URGO_SEM_GENERIC || (hull && *s == URGO_SEM_NONE))) {
               *s = (uint8_t)semantic;
            }
         }
         n = e->registerIndex + 1 > n ? e->registerIndex + 1 : n;
      }
   }

   uint32_t result = 0;
   // The inputs of a domain program are left as scanned, so its result is 0 and its highest input
   // index does not change.
   if (stage != URGO_STAGE_DOMA) {
      info->highestIndex[URGO_FILE_IN] = (int16_t)(n - 1);
      result = UrgoScanNormalize(info->inputSemantics, n, stage == URGO_STAGE_VERT);
   }
   if (hull) {
      if (signatures != NULL) {
         for (uint32_t i = 0; i < signatures->patchConstantCount; i++) {
            const SM4SignatureEntry *e = &signatures->patchConstants[i];
            if (e->registerIndex >= 32) {
               continue;
            }
            for (uint32_t c = 0; c < 4; c++) {
               if (e->mask & (1u << c)) {
                  // Four bits per register, in 64-bit words: register 20, component 1 is bit 81,
                  // which is bit 17 of word 1.
                  uint32_t bit = 4 * e->registerIndex + c;
                  iface->words[bit / 64] |= 1ull << (bit % 64);
               }
            }
         }
      }
      // Hull programs stop here, so their output semantics are not normalised.
      return result;
   }
   // True when no stream was recorded or only stream 0. With any other stream in use the output
   // semantics stay as declared. The mask returned by this pass is dropped, as the function
   // reports input registers only.
   if (info->gsStreamMask <= 1) {
      UrgoScanNormalize(info->outputSemantics, (uint32_t)(info->highestIndex[URGO_FILE_OUT] + 1),
                        false);
   }
   return result;
}

void
UrgoScan_SemanticFromUsage(uint32_t usage, uint32_t usageIndex, uint32_t *semantic,
                           uint32_t *semanticIndex)
{
   // Indexed directly by usage, so the order of the entries matters. Two usages, 0 and 9, both
   // give POSITION.
   static const uint8_t kSemantics[14] = {
      URGO_SEM_POSITION, URGO_SEM_BLENDWEIGHT, URGO_SEM_BLENDINDICES, URGO_SEM_NORMAL,
      URGO_SEM_PSIZE,    URGO_SEM_GENERIC,     URGO_SEM_TANGENT,      URGO_SEM_BINORMAL,
      URGO_SEM_TESSFACTOR, URGO_SEM_POSITION,  URGO_SEM_COLOR,        URGO_SEM_FOG,
      URGO_SEM_DEPTH,    URGO_SEM_SAMPLE,
   };
   // The table has 14 entries, so this has to hold before the lookup.
   VERIFY(usage < 14);
   *semantic = kSemantics[usage];
   *semanticIndex = usage == 4 || usage == 9 ? 0 : usageIndex;
}
