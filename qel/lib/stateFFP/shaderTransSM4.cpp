/*
 * shaderTransSM4.cpp --
 *
 *    Shader-model 4/5 programs to URGO: declarations and hull-shader
 *    sections, operands, and the instruction families.
 */
#include "shaderTransSM4.h"

#include <string.h>

#include "log.h"

#include "vm_assert.h"

namespace {

// Operand type numbers as the guest tokens carry them. They also index the file table in
// ShaderTransSM4_RegisterOperand, and SM4TransIsSaved tests 32 to 37 as one range, so the values
// cannot be renumbered.
enum {
   T_LABEL = 10,
   T_PRIM_ID = 11,
   T_DEPTH = 12,
   T_RASTERIZER = 14,
   T_MASK = 15,
   T_STREAM = 16,
   T_FUNCTION_BODY = 17,
   T_INTERFACE = 19,
   T_OUTPUT_CP_ID = 22,
   T_FORK_INSTANCE_ID = 23,
   T_JOIN_INSTANCE_ID = 24,
   T_INPUT_CP = 25,
   T_OUTPUT_CP = 26,
   T_PATCH_CONSTANT = 27,
   T_DOMAIN = 28,
   T_UAV = 30,
   T_THREAD_ID = 32,
   T_THREAD_GROUP_ID = 33,
   T_THREAD_ID_IN_GROUP = 34,
   T_COVERAGE_MASK = 35,
   T_THREAD_ID_IN_GROUP_FLATTENED = 36,
   T_GS_INSTANCE_ID = 37,
   T_DEPTH_GE = 38,
   T_DEPTH_LE = 39,
   T_CYCLE_COUNTER = 40,
};

// Guest opcode numbers, the same ones that index sm4UrgoOpcodeMap. The span from OP_HS_DECLS to
// OP_HS_JOIN_PHASE is used as a range, and a marker's distance from its start gives the builder's
// section number.
enum {
   OP_BREAKC = 3, OP_CALL = 4, OP_CALLC = 5, OP_CONTINUEC = 8, OP_CUT = 9, OP_DISCARD = 13,
   OP_EMIT = 19, OP_EMIT_THEN_CUT = 20, OP_LABEL = 44, OP_CUSTOMDATA = 53, OP_NOP = 58,
   OP_RETC = 63, OP_DCL_RESOURCE = 88, OP_DCL_CONSTANT_BUFFER = 89, OP_DCL_INDEX_RANGE = 91,
   OP_DCL_OUTPUT_TOPOLOGY = 92, OP_DCL_INPUT_PRIMITIVE = 93, OP_DCL_MAX_OUTPUT_VERTEX_COUNT = 94,
   OP_DCL_INPUT = 95, OP_DCL_OUTPUT = 101, OP_DCL_INDEXABLE_TEMP = 105, OP_HS_DECLS = 113,
   OP_HS_JOIN_PHASE = 116, OP_EMIT_THEN_CUT_STREAM = 119, OP_DCL_STREAM = 143,
   OP_DCL_FUNCTION_BODY = 144, OP_DCL_FUNCTION_TABLE = 145, OP_DCL_INTERFACE = 146,
   OP_DCL_INPUT_CP_COUNT = 147, OP_DCL_OUTPUT_CP_COUNT = 148, OP_DCL_TESS_DOMAIN = 149,
   OP_DCL_TESS_PARTITIONING = 150, OP_DCL_TESS_OUTPUT_PRIMITIVE = 151,
   OP_DCL_HS_MAX_TESSFACTOR = 152, OP_DCL_FORK_INSTANCES = 153, OP_DCL_JOIN_INSTANCES = 154,
   OP_DCL_THREAD_GROUP = 155, OP_DCL_UAV_TYPED = 156, OP_DCL_UAV_RAW = 157,
   OP_DCL_UAV_STRUCTURED = 158, OP_DCL_TGSM_RAW = 159, OP_DCL_TGSM_STRUCTURED = 160,
   OP_DCL_RESOURCE_RAW = 161, OP_DCL_RESOURCE_STRUCTURED = 162, OP_DCL_GS_INSTANCE_COUNT = 206,
};

// Both markers lie at or above URGO_OP_COUNT, so one comparison in ShaderTransSM4_Instruction
// catches them. They share the map's 8-bit entries with the real opcodes and have to fit there.
constexpr uint8_t kNever = URGO_OP_COUNT;         /* no URGO instruction */
// An entry with this mark must be dispatched by opcode before the map is consulted; otherwise the
// instruction emits nothing.
constexpr uint8_t kSpecial = URGO_OP_COUNT + 1;   /* translated by its own routine */

/* Index fields of operands: sources carry 15 bits, destinations 16. */
constexpr uint32_t kSrcIndexBits = 15;
// SM4TransEmit applies this limit to destinations and the narrower one to sources, so a register
// can be in range as a destination and still be refused when it is read.
constexpr uint32_t kDstIndexBits = 16;

// Guest numbers index the tables below only through this bounds check; a value at or past count
// takes the fallback instead of reading beyond the table.
uint32_t
SM4TransMap(uint32_t value, const uint32_t *map, uint32_t count, uint32_t fallback)
{
   return value < count ? map[value] : fallback;
}

// Covers guest codes 0 to 12. Code 3 gives 2D, 12 a structured buffer, and 13 or more falls back
// to 2D. The state keeps the guest code, not this result, for resinfo.
uint32_t
SM4TransDimension(uint32_t d)
{
   static const uint32_t map[] = {
      URGO_DIM_UNKNOWN, URGO_DIM_BUFFER, URGO_DIM_1D, URGO_DIM_2D, URGO_DIM_2DMS, URGO_DIM_3D,
      URGO_DIM_CUBE, URGO_DIM_1DARRAY, URGO_DIM_2DARRAY, URGO_DIM_2DMSARRAY,
      URGO_DIM_CUBEARRAY, URGO_DIM_RAW_BUFFER, URGO_DIM_STRUCTURED_BUFFER};
   return SM4TransMap(d, map, 13, URGO_DIM_2D);
}

// Used for each of the four components of a typed resource. Code 5 gives FLOAT, as does a code
// past 9.
uint32_t
SM4TransReturnType(uint32_t t)
{
   static const uint32_t map[] = {
      9, URGO_RET_UNORM, URGO_RET_SNORM, URGO_RET_SINT, URGO_RET_UINT, URGO_RET_FLOAT,
      URGO_RET_MIXED, URGO_RET_DOUBLE, URGO_RET_CONTINUED, URGO_RET_UNUSED};
   return SM4TransMap(t, map, 10, URGO_RET_FLOAT);
}

// Reads the control field of a pixel shader input declaration. Modes past 7 fall back to
// perspective interpolation.
uint32_t
SM4TransInterpolation(uint32_t m)
{
   static const uint32_t map[] = {
      7, URGO_INTERP_CONSTANT, URGO_INTERP_PERSPECTIVE, URGO_INTERP_PERSPECTIVE_CENTROID,
      URGO_INTERP_LINEAR, URGO_INTERP_LINEAR_CENTROID, URGO_INTERP_PERSPECTIVE_SAMPLE,
      URGO_INTERP_LINEAR_SAMPLE};
   return SM4TransMap(m, map, 8, URGO_INTERP_PERSPECTIVE);
}

/* URGO primitive numbers named by the property printer. */
enum { U_POINTS = 0, U_LINE_STRIP = 1, U_TRIANGLE_STRIP = 2 };

// Codes 1, 3 and 5 give points, line strip and triangle strip. Other codes up to 13 give 3, and
// anything larger gives points.
uint32_t
SM4TransOutputTopology(uint32_t t)
{
   if (t > 13) {
      return U_POINTS;
   }
   return t == 1 ? U_POINTS : t == 3 ? U_LINE_STRIP : t == 5 ? U_TRIANGLE_STRIP : 3;
}

// Patch codes run from 8 to 39 for 1 to 32 control points, so p - 8 + 5 turns 8 into 5 and 39 into
// 36. Codes 0, 4 and 5 name no primitive and give 37; codes past 39 give 0.
uint32_t
SM4TransInputPrimitive(uint32_t p)
{
   /* URGO: 0 point, 1 line, 2 triangle, 3 line adjacency, 4 triangle adjacency,
    * 5-36 patches of 1-32 control points, 37 none. */
   switch (p) {
   case 1: return 0;
   case 2: return 1;
   case 3: return 2;
   case 6: return 3;
   case 7: return 4;
   case 0:
   case 4:
   case 5: return 37;
   default: return p <= 39 ? p - 8 + 5 : 0;
   }
}

// The argument none is both the number for "not given" and the highest valid guest value. With
// none = 3, guest 0 gives 3, guest 1 to 3 give 0 to 2, and guest 4 gives 0.
uint32_t
SM4TransTessValue(uint32_t v, uint32_t none)
{
   /* Domain, partitioning and output primitive all count from 1 in the guest. */
   if (v == 0) {
      return none;
   }
   return v <= none ? v - 1 : 0;
}

// Index dimension 0 and no relative parts mean SM4TransCheckIndices has nothing to refuse in it.
// It also stands in for a value that could not be built once the translation has been refused.
UrgoOperand
SM4TransNullOperand()
{
   UrgoOperand op;
   memset(&op, 0, sizeof op);
   op.swizzle = URGO_SWIZZLE_IDENTITY;
   op.writeMask = 0xF;
   return op;
}

// A mask is present only on a four-component operand in mask mode, where it sits in swizzle[0]. An
// operand of any other shape counts as writing all four components.
uint32_t
SM4TransMask(const SM4Operand *op)
{
   return op->numComponents == 2 && op->selectionMode == 0 ? op->swizzle[0] & 0xF : 0xF;
}

// Names the inputs that have no register number: their declaration stores an operand in the state
// and reads fetch it from there. A type accepted here needs a case in SM4TransSavedOperand,
// because ShaderTransSM4_SrcOperand dereferences that result without a test.
bool
SM4TransIsSaved(uint32_t type)
{
   return type == T_PRIM_ID || type == T_OUTPUT_CP_ID || type == T_FORK_INSTANCE_ID ||
          type == T_JOIN_INSTANCE_ID || type == T_DOMAIN ||
          (type >= T_THREAD_ID && type <= T_GS_INSTANCE_ID);
}

// Maps such a type to its slot in the state. The pointer is NULL for other types, so callers check
// the type first.
UrgoOperand *
SM4TransSavedOperand(SM4TransState *st, uint32_t type)
{
   switch (type) {
   case T_PRIM_ID: return &st->primitiveId;
   case T_OUTPUT_CP_ID: return &st->outputControlPointId;
   case T_FORK_INSTANCE_ID: return &st->forkInstanceId;
   case T_JOIN_INSTANCE_ID: return &st->joinInstanceId;
   case T_DOMAIN: return &st->domainPoint;
   case T_THREAD_ID: return &st->threadId;
   case T_THREAD_GROUP_ID: return &st->threadGroupId;
   case T_THREAD_ID_IN_GROUP: return &st->threadIdInGroup;
   case T_COVERAGE_MASK: return &st->inputCoverageMask;
   case T_THREAD_ID_IN_GROUP_FLATTENED: return &st->threadIdInGroupFlattened;
   case T_GS_INSTANCE_ID: return &st->gsInstanceId;
   default: return NULL;
   }
}

/* Marks the translation failed; the first reason goes to the log once it ends. */
void
SM4TransRefuse(SM4TransState *st, const char *reason)
{
   // Only the first call stores its reason; later ones are often consequences of the first. The
   // flag is never cleared during a translation and makes the emitters and loops stop early.
   if (!st->overLimit) {
      st->refusal = reason;
   }
   st->overLimit = true;
}

/* Marks the translation failed when an index does not fit its field. */
void
SM4TransCheckIndices(SM4TransState *st, const UrgoOperand &op, uint32_t bits)
{
   // A relatively addressed operand has one bit less for its base. For sources that means 32768
   // registers directly but 16384 as a relative base; for destinations 65536 and 32768. The
   // register that supplies the relative index has the full limit of the field.
   const uint32_t limit = 1u << bits, relLimit = 1u << (bits - 1);
   if (op.indexDim >= 1 && op.index0 >= (op.rel0.relative ? relLimit : limit)) {
      SM4TransRefuse(st, "a register index past its field");
   }
   if (op.indexDim == 2 && op.index1 >= (op.rel1.relative ? relLimit : limit)) {
      SM4TransRefuse(st, "a register index past its field");
   }
   if ((op.rel0.relative && op.rel0Index0 >= limit) ||
       (op.rel1.relative && op.rel1Index0 >= limit)) {
      SM4TransRefuse(st, "a relative index register past its field");
   }
}

/* Immediates: one more entry may be needed; refuse before the builder would. */
bool
SM4TransImmRoom(SM4TransState *st)
{
   // The refusal comes while one entry is still free, so the builder is not asked for an immediate
   // at its limit.
   if (st->builder->immediateCount + 1 >= URGO_EMIT_MAX_IMMEDIATES) {
      SM4TransRefuse(st, "more immediates than the builder holds");
      return false;
   }
   return true;
}

// When there is no room the null operand only keeps the caller going: the refusal is already
// recorded, so SM4TransEmit drops the instruction that would have used it.
UrgoOperand
SM4TransImmInt(SM4TransState *st, int32_t value)
{
   if (!SM4TransImmRoom(st)) {
      return SM4TransNullOperand();
   }
   return UrgoEmit_ImmInt(st->builder, &value, 1);
}

UrgoOperand
SM4TransImmFloat(SM4TransState *st, float value)
{
   if (!SM4TransImmRoom(st)) {
      return SM4TransNullOperand();
   }
   return UrgoEmit_ImmFloat(st->builder, &value, 1);
}

// Component c is looked up through the operand's existing swizzle, not taken as a raw channel. For
// an operand swizzled .wzyx, c = 0 spreads w over the four positions.
UrgoOperand
SM4TransReplicate(UrgoOperand op, uint32_t c)
{
   c = (op.swizzle >> (2 * c)) & 3;
   op.swizzle = (uint8_t)URGO_SWIZZLE(c, c, c, c);
   return op;
}

// Stores the mask as given, without trimming it to four bits, so callers pass a value from 0 to
// 0xF.
UrgoOperand
SM4TransMasked(UrgoOperand op, uint32_t mask)
{
   op.writeMask = mask;
   return op;
}

// The payload is an array of 32-bit words that can hold a host pointer across two of them. memcpy
// reads it without assuming pointer alignment. The words are an address in this process, so the
// data it points to must still exist when the declaration is translated.
const uint32_t *
SM4TransPointer(const uint32_t *payload)
{
   const uint32_t *p;
   memcpy(&p, payload, sizeof p);
   return p;
}

// Checks the operands before anything is written, so a refused instruction leaves no partial words
// in the builder. After a refusal from any source this emits nothing, which lets callers run on
// without testing overLimit after each step.
void
SM4TransEmit(SM4TransState *st, uint32_t opcode, uint32_t dstCount, const UrgoOperand *dsts,
             uint32_t srcCount, const UrgoOperand *srcs, UrgoInstExtras extras = UrgoInstExtras{})
{
   for (uint32_t i = 0; i < dstCount; i++) {
      SM4TransCheckIndices(st, dsts[i], kDstIndexBits);
   }
   for (uint32_t i = 0; i < srcCount; i++) {
      SM4TransCheckIndices(st, srcs[i], kSrcIndexBits);
   }
   if (st->overLimit) {
      return;   /* the translation is dropped; keep the builder's checks quiet */
   }
   UrgoEmit_Inst(st->builder, opcode, dstCount, dsts, srcCount, srcs, extras);
}

void
SM4TransEmit0(SM4TransState *st, uint32_t opcode)
{
   SM4TransEmit(st, opcode, 0, NULL, 0, NULL);
}

} // namespace


// Indexed directly by guest opcode, so position is meaning: an inserted or missing row shifts each
// later one. Signed add, multiply-add and equality share the unsigned opcodes because the low 32
// bits of the result are the same in two's complement; division, ordering and right shift keep
// separate signed forms. Some rows with a real opcode, such as call, label and interface_call, are
// still handled by their own routines before the map is read.
const uint8_t sm4UrgoOpcodeMap[SM4_OP_COUNT] = {
   /*   0 add */ URGO_OP_ADD,
   /*   1 and */ URGO_OP_AND,
   /*   2 break */ URGO_OP_BRK,
   /*   3 breakc */ URGO_OP_BREAKC,
   /*   4 call */ URGO_OP_CAL,
   /*   5 callc */ URGO_OP_CALLC,
   /*   6 case */ URGO_OP_CASE,
   /*   7 continue */ URGO_OP_CONT,
   /*   8 continuec */ URGO_OP_CONTC,
   /*   9 cut */ kSpecial,
   /*  10 default */ URGO_OP_DEFAULT,
   /*  11 deriv_rtx */ URGO_OP_DDX,
   /*  12 deriv_rty */ URGO_OP_DDY,
   /*  13 discard */ URGO_OP_DISCARDC,
   /*  14 div */ URGO_OP_DIV,
   /*  15 dp2 */ URGO_OP_DP2,
   /*  16 dp3 */ URGO_OP_DP3,
   /*  17 dp4 */ URGO_OP_DP4,
   /*  18 else */ URGO_OP_ELSE,
   /*  19 emit */ kSpecial,
   /*  20 emitThenCut */ kSpecial,
   /*  21 endif */ URGO_OP_ENDIF,
   /*  22 endloop */ URGO_OP_ENDLOOP,
   /*  23 endswitch */ URGO_OP_ENDSWITCH,
   /*  24 eq */ URGO_OP_EQ,
   /*  25 exp */ URGO_OP_EX2,
   /*  26 frc */ URGO_OP_FRC,
   /*  27 ftoi */ URGO_OP_F2I,
   /*  28 ftou */ URGO_OP_F2U,
   /*  29 ge */ URGO_OP_GE,
   /*  30 iadd */ URGO_OP_UADD,
   /*  31 if */ URGO_OP_UIF,
   /*  32 ieq */ URGO_OP_USEQ,
   /*  33 ige */ URGO_OP_ISGE,
   /*  34 ilt */ URGO_OP_ISLT,
   /*  35 imad */ URGO_OP_UMAD,
   /*  36 imax */ URGO_OP_IMAX,
   /*  37 imin */ URGO_OP_IMIN,
   /*  38 imul */ URGO_OP_IMUL,
   /*  39 ine */ URGO_OP_USNE,
   /*  40 ineg */ URGO_OP_INEG,
   /*  41 ishl */ URGO_OP_SHL,
   /*  42 ishr */ URGO_OP_ISHR,
   /*  43 itof */ URGO_OP_I2F,
   /*  44 label */ URGO_OP_BGNSUB,
   /*  45 ld */ URGO_OP_LOAD,
   /*  46 ld_ms */ URGO_OP_LOAD_MS,
   /*  47 log */ URGO_OP_LG2,
   /*  48 loop */ URGO_OP_BGNLOOP,
   /*  49 lt */ URGO_OP_LT,
   /*  50 mad */ URGO_OP_MAD,
   /*  51 min */ URGO_OP_MIN,
   /*  52 max */ URGO_OP_MAX,
   /*  53 customdata */ kNever,
   /*  54 mov */ URGO_OP_MOV,
   /*  55 movc */ URGO_OP_MOVC,
   /*  56 mul */ URGO_OP_MUL,
   /*  57 ne */ URGO_OP_NE,
   /*  58 nop */ kNever,
   /*  59 not */ URGO_OP_NOT,
   /*  60 or */ URGO_OP_OR,
   /*  61 resinfo */ kSpecial,
   /*  62 ret */ URGO_OP_RET,
   /*  63 retc */ URGO_OP_RETC,
   /*  64 round_ne */ URGO_OP_ROUND,
   /*  65 round_ni */ URGO_OP_FLR,
   /*  66 round_pi */ URGO_OP_CEIL,
   /*  67 round_z */ URGO_OP_TRUNC,
   /*  68 rsq */ URGO_OP_RSQ,
   /*  69 sample */ URGO_OP_SAMPLE,
   /*  70 sample_c */ URGO_OP_SAMPLE_C,
   /*  71 sample_c_lz */ URGO_OP_SAMPLE_C_LZ,
   /*  72 sample_l */ URGO_OP_SAMPLE_L,
   /*  73 sample_d */ URGO_OP_SAMPLE_D,
   /*  74 sample_b */ URGO_OP_SAMPLE_B,
   /*  75 sqrt */ URGO_OP_SQRT,
   /*  76 switch */ URGO_OP_SWITCH,
   /*  77 sincos */ URGO_OP_SINCOS,
   /*  78 udiv */ URGO_OP_UDIV,
   /*  79 ult */ URGO_OP_USLT,
   /*  80 uge */ URGO_OP_USGE,
   /*  81 umul */ URGO_OP_UMUL,
   /*  82 umad */ URGO_OP_UMAD,
   /*  83 umax */ URGO_OP_UMAX,
   /*  84 umin */ URGO_OP_UMIN,
   /*  85 ushr */ URGO_OP_USHR,
   /*  86 utof */ URGO_OP_U2F,
   /*  87 xor */ URGO_OP_XOR,
   /*  88 dcl_resource */ kNever,
   /*  89 dcl_constantBuffer */ kNever,
   /*  90 dcl_sampler */ kNever,
   /*  91 dcl_indexRange */ kNever,
   /*  92 dcl_outputTopology */ kNever,
   /*  93 dcl_inputPrimitive */ kNever,
   /*  94 dcl_max_output_vertex_count */ kNever,
   /*  95 dcl_input */ kNever,
   /*  96 dcl_input_sgv */ kNever,
   /*  97 dcl_input_siv */ kNever,
   /*  98 dcl_input_ps */ kNever,
   /*  99 dcl_input_ps_sgv */ kNever,
   /* 100 dcl_input_ps_siv */ kNever,
   /* 101 dcl_output */ kNever,
   /* 102 dcl_output_sgv */ kNever,
   /* 103 dcl_output_siv */ kNever,
   /* 104 dcl_temps */ kNever,
   /* 105 dcl_indexableTemp */ kNever,
   /* 106 dcl_globalFlags */ kNever,
   /* 107 nelvor */ kSpecial,
   /* 108 lod */ URGO_OP_LOD,
   /* 109 gather4 */ URGO_OP_GATHER4,
   /* 110 samplepos */ URGO_OP_SAMPLE_POS,
   /* 111 sampleinfo */ kSpecial,
   /* 112 reserved1 */ kNever,
   /* 113 hs_decls */ kNever,
   /* 114 hs_control_point_phase */ kNever,
   /* 115 hs_fork_phase */ kNever,
   /* 116 hs_join_phase */ kNever,
   /* 117 emit_stream */ URGO_OP_EMIT_STREAM,
   /* 118 cut_stream */ URGO_OP_CUT_STREAM,
   /* 119 emitThenCut_stream */ kSpecial,
   /* 120 interface_call */ URGO_OP_INTERFACE_CALL,
   /* 121 bufinfo */ URGO_OP_BUFINFO,
   /* 122 deriv_rtx_coarse */ URGO_OP_DERIV_RTX_COARSE,
   /* 123 deriv_rtx_fine */ URGO_OP_DERIV_RTX_FINE,
   /* 124 deriv_rty_coarse */ URGO_OP_DERIV_RTY_COARSE,
   /* 125 deriv_rty_fine */ URGO_OP_DERIV_RTY_FINE,
   /* 126 gather4_c */ URGO_OP_GATHER4_C,
   /* 127 gather4_po */ URGO_OP_GATHER4_PO,
   /* 128 gather4_po_c */ URGO_OP_GATHER4_PO_C,
   /* 129 rcp */ URGO_OP_RCP,
   /* 130 f32tof16 */ URGO_OP_F32TOF16,
   /* 131 f16tof32 */ URGO_OP_F16TOF32,
   /* 132 uaddc */ URGO_OP_UADDC,
   /* 133 usubb */ URGO_OP_USUBB,
   /* 134 countbits */ URGO_OP_COUNTBITS,
   /* 135 firstbit_hi */ URGO_OP_FIRSTBIT_HI,
   /* 136 firstbit_lo */ URGO_OP_FIRSTBIT_LO,
   /* 137 firstbit_shi */ URGO_OP_FIRSTBIT_SHI,
   /* 138 ubfe */ URGO_OP_UBFE,
   /* 139 ibfe */ URGO_OP_IBFE,
   /* 140 bfi */ URGO_OP_BFI,
   /* 141 bfrev */ URGO_OP_BFREV,
   /* 142 swapc */ URGO_OP_SWAPC,
   /* 143 dcl_stream */ kNever,
   /* 144 dcl_function_body */ kNever,
   /* 145 dcl_function_table */ kNever,
   /* 146 dcl_interface */ kNever,
   /* 147 dcl_input_control_point_count */ kNever,
   /* 148 dcl_output_control_point_count */ kNever,
   /* 149 dcl_tess_domain */ kNever,
   /* 150 dcl_tess_partitioning */ kNever,
   /* 151 dcl_tess_output_primitive */ kNever,
   /* 152 dcl_hs_max_tessfactor */ kNever,
   /* 153 dcl_hs_fork_phase_instance_count */ kNever,
   /* 154 dcl_hs_join_phase_instance_count */ kNever,
   /* 155 dcl_thread_group */ kNever,
   /* 156 dcl_uav_typed */ kNever,
   /* 157 dcl_uav_raw */ kNever,
   /* 158 dcl_uav_structured */ kNever,
   /* 159 dcl_tgsm_raw */ kNever,
   /* 160 dcl_tgsm_structured */ kNever,
   /* 161 dcl_resource_raw */ kNever,
   /* 162 dcl_resource_structured */ kNever,
   /* 163 ld_uav_typed */ URGO_OP_LD_UAV_TYPED,
   /* 164 store_uav_typed */ URGO_OP_STORE_UAV_TYPED,
   /* 165 ld_raw */ URGO_OP_LD_RAW,
   /* 166 store_raw */ URGO_OP_STORE_RAW,
   /* 167 ld_structured */ URGO_OP_LD_STRUCTURED,
   /* 168 store_structured */ URGO_OP_STORE_STRUCTURED,
   /* 169 atomic_and */ URGO_OP_ATOMIC_AND,
   /* 170 atomic_or */ URGO_OP_ATOMIC_OR,
   /* 171 atomic_xor */ URGO_OP_ATOMIC_XOR,
   /* 172 atomic_cmp_store */ URGO_OP_ATOMIC_CMP_STORE,
   /* 173 atomic_iadd */ URGO_OP_ATOMIC_IADD,
   /* 174 atomic_imax */ URGO_OP_ATOMIC_IMAX,
   /* 175 atomic_imin */ URGO_OP_ATOMIC_IMIN,
   /* 176 atomic_umax */ URGO_OP_ATOMIC_UMAX,
   /* 177 atomic_umin */ URGO_OP_ATOMIC_UMIN,
   /* 178 imm_atomic_alloc */ URGO_OP_IMM_ATOMIC_ALLOC,
   /* 179 imm_atomic_consume */ URGO_OP_IMM_ATOMIC_CONSUME,
   /* 180 imm_atomic_iadd */ URGO_OP_IMM_ATOMIC_IADD,
   /* 181 imm_atomic_and */ URGO_OP_IMM_ATOMIC_AND,
   /* 182 imm_atomic_or */ URGO_OP_IMM_ATOMIC_OR,
   /* 183 imm_atomic_xor */ URGO_OP_IMM_ATOMIC_XOR,
   /* 184 imm_atomic_exch */ URGO_OP_IMM_ATOMIC_EXCH,
   /* 185 imm_atomic_cmp_exch */ URGO_OP_IMM_ATOMIC_CMP_EXCH,
   /* 186 imm_atomic_imax */ URGO_OP_IMM_ATOMIC_IMAX,
   /* 187 imm_atomic_imin */ URGO_OP_IMM_ATOMIC_IMIN,
   /* 188 imm_atomic_umax */ URGO_OP_IMM_ATOMIC_UMAX,
   /* 189 imm_atomic_umin */ URGO_OP_IMM_ATOMIC_UMIN,
   /* 190 sync */ URGO_OP_SYNC,
   /* 191 dadd */ URGO_OP_DADD,
   /* 192 dmax */ URGO_OP_DMAX,
   /* 193 dmin */ URGO_OP_DMIN,
   /* 194 dmul */ URGO_OP_DMUL,
   /* 195 deq */ URGO_OP_DEQ,
   /* 196 dge */ URGO_OP_DGE,
   /* 197 dlt */ URGO_OP_DLT,
   /* 198 dne */ URGO_OP_DNE,
   /* 199 dmov */ URGO_OP_DMOV,
   /* 200 dmovc */ URGO_OP_DMOVC,
   /* 201 dtof */ URGO_OP_DTOF,
   /* 202 ftod */ URGO_OP_FTOD,
   /* 203 eval_snapped */ URGO_OP_EVAL_SNAPPED,
   /* 204 eval_sample_index */ URGO_OP_EVAL_SAMPLE_INDEX,
   /* 205 eval_centroid */ URGO_OP_EVAL_CENTROID,
   /* 206 dcl_gs_instance_count */ kNever,
   /* 207 abort */ kNever,
   /* 208 debug_break */ kNever,
   /* 209 reserved0 */ kNever,
   /* 210 ddiv */ URGO_OP_DDIV,
   /* 211 dfma */ URGO_OP_DFMA,
   /* 212 drcp */ URGO_OP_DRCP,
   /* 213 msad */ URGO_OP_MSAD,
   /* 214 dtoi */ URGO_OP_DTOI,
   /* 215 dtou */ URGO_OP_DTOU,
   /* 216 itod */ URGO_OP_ITOD,
   /* 217 utod */ URGO_OP_UTOD,
};


// Turns a guest system-value number and its register into a semantic name and index. Numbers 11 to
// 22 are the tessellation factors and map in order, so 13 gives URGO_SEM_FIRST_TESSFACTOR + 2.
// Numbers past 22 are treated as a position.
SM4Semantic
ShaderTransSM4_SystemValueSemantic(uint32_t systemValue,   // IN
                                   uint32_t reg)           // IN
{
   static const uint32_t map[] = {
      URGO_SEM_NONE, URGO_SEM_POSITION, URGO_SEM_CLIP_DISTANCE, URGO_SEM_CULL_DISTANCE,
      URGO_SEM_LAYER, URGO_SEM_VIEWPORTINDEX, URGO_SEM_VERTEXID, URGO_SEM_PRIM_ID,
      URGO_SEM_INSTANCEID, URGO_SEM_IS_FRONTFACE, URGO_SEM_SAMPLE};
   uint32_t semantic;
   if (systemValue <= 10) {
      semantic = map[systemValue];
   } else if (systemValue <= 22) {
      semantic = URGO_SEM_FIRST_TESSFACTOR + systemValue - 11;
   } else {
      semantic = URGO_SEM_POSITION;
   }
   // Values such as position, layer or vertex id exist once, so their index is 0 wherever the
   // guest put them. Clip and cull distances, the sample index and the tessellation factors keep
   // the register number, which tells several declarations apart.
   const bool indexZero = systemValue == 1 || (systemValue >= 4 && systemValue <= 9);
   return SM4Semantic{semantic, indexZero ? 0 : reg};
}


/*
 * Operands.
 */

UrgoOperand
ShaderTransSM4_RegisterOperand(uint32_t tempBase,   // IN
                               uint32_t type,       // IN
                               uint32_t index)      // IN
{
   // One entry for each guest operand type from 0 to 40, in numeric order. Types with no register
   // file of their own are NULL, and so are types past the end.
   static const uint8_t files[41] = {
      URGO_FILE_TEMP, URGO_FILE_IN, URGO_FILE_OUT, URGO_FILE_TEMPX, URGO_FILE_NULL,
      URGO_FILE_NULL, URGO_FILE_SAMP, URGO_FILE_RES, URGO_FILE_CB, URGO_FILE_IMMX,
      URGO_FILE_NULL, URGO_FILE_PRIMID, URGO_FILE_OUTDEPTH, URGO_FILE_NULL,
      URGO_FILE_RASTERIZER, URGO_FILE_OUTPUT_COVERAGE_MASK, URGO_FILE_STREAM, URGO_FILE_NULL,
      URGO_FILE_NULL, URGO_FILE_INTERFACE, URGO_FILE_NULL, URGO_FILE_NULL,
      URGO_FILE_OUTPUT_CONTROL_POINT_ID, URGO_FILE_INPUT_FORK_INSTANCE_ID,
      URGO_FILE_INPUT_JOIN_INSTANCE_ID, URGO_FILE_INPUT_CONTROL_POINT,
      URGO_FILE_OUTPUT_CONTROL_POINT, URGO_FILE_INPUT_PATCH_CONSTANT,
      URGO_FILE_INPUT_DOMAIN_POINT, URGO_FILE_THIS_POINTER, URGO_FILE_UAV,
      URGO_FILE_THREAD_GROUP_SHARED_MEMORY, URGO_FILE_INPUT_THREAD_ID,
      URGO_FILE_INPUT_THREAD_GROUP_ID, URGO_FILE_INPUT_THREAD_ID_IN_GROUP,
      URGO_FILE_INPUT_COVERAGE_MASK, URGO_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED,
      URGO_FILE_INPUT_GS_INSTANCE_ID, URGO_FILE_OUTPUT_DEPTH_GREATER_EQUAL,
      URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL, URGO_FILE_NULL};
   UrgoOperand op = SM4TransNullOperand();
   op.file = type <= 40 ? files[type] : (uint8_t)URGO_FILE_NULL;
   op.indexDim = 1;
   // Guest temporaries are numbered from 0, while dcl_temps reserved a block in the builder
   // starting at tempBase. With a base of 2, r3 becomes temporary 5. Other files keep the guest's
   // number.
   op.index0 = type == SM4_OPERAND_TEMP ? tempBase + index : index;
   return op;
}

// Builds the register that supplies a relative index. For a two-dimensional one the order is
// reversed, as in the source operands: x1[2] has relativeIndex0 = 1 and relativeIndex1 = 2, and
// comes out with index0 = 2 and index1 = 1. The chosen component is replicated so that each
// position of the swizzle names it.
UrgoOperand
ShaderTransSM4_RelativeAddress(SM4TransState *st,            // IN
                               const SM4OperandIndex *index) // IN
{
   const SM4OperandHeader *r = &index->relative;
   UrgoOperand addr;
   if (r->indexDimension == 2) {
      addr = ShaderTransSM4_RegisterOperand(st->tempBase, r->type, index->relativeIndex1);
      addr.indexDim = 2;
      addr.index1 = index->relativeIndex0;
   } else {
      addr = ShaderTransSM4_RegisterOperand(st->tempBase, r->type, index->relativeIndex0);
   }
   const uint32_t c = r->swizzle[0] & 3;
   addr.swizzle = (uint8_t)URGO_SWIZZLE(c, c, c, c);
   return addr;
}

namespace {

// Packs the address register into the operand's compact relative fields: rel0 modifies index0, and
// rel1, chosen by second, modifies index1. Because the address swizzle is replicated, its low two
// bits are enough to name the component. The caller still sets the constant part of the index.
void
SM4TransSetRelative(SM4TransState *st, UrgoOperand *op, bool second,
                    const SM4OperandIndex *index)
{
   const UrgoOperand addr = ShaderTransSM4_RelativeAddress(st, index);
   UrgoOperandRel rel;
   memset(&rel, 0, sizeof rel);
   rel.file = addr.file;
   rel.component = addr.swizzle & 3;
   rel.relative = 1;
   rel.indexDim = addr.indexDim;
   if (second) {
      op->rel1 = rel;
      op->rel1Index0 = addr.index0;
      op->rel1Index1 = addr.indexDim == 2 ? addr.index1 : 0;
   } else {
      op->rel0 = rel;
      op->rel0Index0 = addr.index0;
      op->rel0Index1 = addr.indexDim == 2 ? addr.index1 : 0;
   }
}

// Representation 2 is a register alone and 3 is a register plus a constant. Callers that replace
// the constant part therefore use 0 for 2 and the immediate for 3.
bool
SM4TransIsRelative(const SM4OperandIndex *index)
{
   return index->representation == 2 || index->representation == 3;
}

} // namespace

// Puts the guest's selection on top of the operand's own swizzle. If the operand reads .yxwz and
// the guest asks for .zzxy, position 0 takes the operand's third selector, w, and the result is
// .wwyx. Other selection modes leave the operand as it is.
UrgoOperand
ShaderTransSM4_ApplySwizzle(UrgoOperand op,          // IN
                            const SM4Operand *src)   // IN
{
   const uint32_t own = op.swizzle;
   if (src->selectionMode == 1) {
      uint32_t s = 0;
      for (uint32_t i = 0; i < 4; i++) {
         s |= ((own >> (2 * (src->swizzle[i] & 3))) & 3) << (2 * i);
      }
      op.swizzle = (uint8_t)s;
   } else if (src->selectionMode == 2) {
      const uint32_t c = (own >> (2 * (src->swizzle[0] & 3))) & 3;
      // Select-one mode changes only the lowest selector and sets scalar; the upper three keep
      // their old values. Code that later widens such an operand has to replicate the selector and
      // clear scalar, as the guarded callc does.
      op.swizzle = (uint8_t)((own & ~3u) | c);
      op.scalar = 1;
   }
   return op;
}

// Decodes one source in three stages: find the register, system value or immediate, apply the
// swizzle, then apply the modifier. dataClass matters for immediates alone: 1 makes them floats, 2
// and 3 integers, 4 doubles. It may add an immediate to the builder and can therefore refuse the
// translation.
UrgoOperand
ShaderTransSM4_SrcOperand(SM4TransState *st,       // IN/OUT
                          const SM4Operand *src,   // IN
                          uint32_t dataClass)      // IN
{
   UrgoOperand op;
   const uint32_t type = src->type;
   const bool four = src->numComponents == 2;
   if (type == SM4_OPERAND_IMM32 || type == SM4_OPERAND_IMM64) {
      uint32_t w[4];
      // An immediate operand has no register index, and its literal words are read from the
      // storage where the index array begins. Four words are copied even for a scalar, of which
      // only the first is then used.
      memcpy(w, &src->index[0], sizeof w);
      const uint32_t count = four ? 4 : 1;
      if (!SM4TransImmRoom(st)) {
         op = SM4TransNullOperand();
      } else if (dataClass == 1 && (type == SM4_OPERAND_IMM32 || four)) {
         float f[4];
         memcpy(f, w, sizeof f);
         op = UrgoEmit_ImmFloat(st->builder, f, count);
      } else if ((dataClass == 2 || dataClass == 3) && (type == SM4_OPERAND_IMM32 || four)) {
         op = UrgoEmit_ImmInt(st->builder, reinterpret_cast<const int32_t *>(w), count);
      } else if (dataClass == 4 && four) {
         // A double arrives as two words with the low half first, so w[1] supplies the upper 32
         // bits of the first value and w[3] those of the second.
         uint64_t a = (uint64_t)w[1] << 32 | w[0], b = (uint64_t)w[3] << 32 | w[2];
         double da, db;
         memcpy(&da, &a, sizeof da);
         memcpy(&db, &b, sizeof db);
         op = UrgoEmit_ImmDouble(st->builder, da, db);
      } else {
         // Reached by an immediate whose instruction has no usable data class, or by a
         // one-component 64-bit literal. No refusal is recorded here.
         op = SM4TransNullOperand();
      }
   } else if (type == T_LABEL) {
      // A label is a number, not a register: index0 carries it and the file stays empty.
      op = SM4TransNullOperand();
      op.indexDim = 1;
      op.index0 = src->index[0].immediate;
   } else if (type == T_PRIM_ID || type == T_OUTPUT_CP_ID || type == T_GS_INSTANCE_ID) {
      // These single values are returned as their declaration stored them; the guest's swizzle is
      // not applied.
      op = *SM4TransSavedOperand(st, type);
   } else if (type == T_FORK_INSTANCE_ID || type == T_JOIN_INSTANCE_ID) {
      op = *SM4TransSavedOperand(st, type);
      if (four) {
         op = ShaderTransSM4_ApplySwizzle(op, src);
      } else {
         op.scalar = 1;
      }
   } else if (type == T_RASTERIZER) {
      op = ShaderTransSM4_RegisterOperand(0, type, 0);
      op = ShaderTransSM4_ApplySwizzle(op, src);
   } else if (SM4TransIsSaved(type)) {
      op = ShaderTransSM4_ApplySwizzle(*SM4TransSavedOperand(st, type), src);
   } else if (type == T_CYCLE_COUNTER) {
      // The cycle counter has no URGO counterpart here, so a read gives the constant 0.
      op = SM4TransImmInt(st, 0);
   } else {
      if (src->indexDimension == 2) {
         // The guest writes the outer index first, and URGO wants it second. For cb2[5] the guest
         // has index[0] = 2 and index[1] = 5, and the operand gets index0 = 5 and index1 = 2.
         op = ShaderTransSM4_RegisterOperand(st->tempBase, type, src->index[1].immediate);
         op.indexDim = 2;
         op.index1 = src->index[0].representation == 2 ? 0 : src->index[0].immediate;
         if (SM4TransIsRelative(&src->index[0])) {
            SM4TransSetRelative(st, &op, true, &src->index[0]);
         }
         if (SM4TransIsRelative(&src->index[1])) {
            SM4TransSetRelative(st, &op, false, &src->index[1]);
         }
      } else {
         if (src->indexDimension == 1 && type == SM4_OPERAND_INPUT &&
             src->index[0].immediate < 32) {
            // A declared input is read through the operand its declaration saved, not rebuilt from
            // the number. That is what makes a converted front face take effect: the slot then
            // holds a temporary, and reads of the register follow it.
            op = st->inputs[src->index[0].immediate];
            if (op.file == URGO_FILE_NULL) {
               /* Read without a declaration: the register itself. */
               op = ShaderTransSM4_RegisterOperand(0, type, src->index[0].immediate);
            }
         } else {
            op = ShaderTransSM4_RegisterOperand(
               st->tempBase, type, src->indexDimension >= 1 ? src->index[0].immediate : 0);
         }
         if (src->indexDimension >= 1 && SM4TransIsRelative(&src->index[0])) {
            SM4TransSetRelative(st, &op, false, &src->index[0]);
            // Sets the constant part of a relative index explicitly, since the operand may have
            // come from the saved inputs with an index of its own.
            op.index0 = src->index[0].representation == 2 ? 0 : src->index[0].immediate;
            if (op.indexDim < 1) {
               op.indexDim = 1;
            }
         }
      }
      // One-component operands carry no meaningful selection, so only four-component ones in
      // swizzle or select-one mode are changed.
      if (four && (src->selectionMode == 1 || src->selectionMode == 2)) {
         op = ShaderTransSM4_ApplySwizzle(op, src);
      }
   }
   // Modifiers go on last, over whatever the saved operand already carried. Plain negation
   // toggles, so two negations cancel; the absolute forms overwrite negate, giving |x| for 2 and
   // -|x| for 3.
   switch (src->modifier) {
   case 1:
      op.negate = !op.negate;
      break;
   case 2:
      op.absolute = 1;
      op.negate = 0;
      break;
   case 3:
      op.absolute = 1;
      op.negate = 1;
      break;
   default:
      break;
   }
   return op;
}

// Mirrors the source decoding for registers, including the reversed order of a two-dimensional
// index, but a destination takes a write mask where a source takes a swizzle.
UrgoOperand
ShaderTransSM4_DstOperand(SM4TransState *st,       // IN/OUT
                          const SM4Operand *dst,   // IN
                          bool saturate)           // IN
{
   UrgoOperand op;
   if (dst->indexDimension == 2) {
      op = ShaderTransSM4_RegisterOperand(st->tempBase, dst->type, dst->index[1].immediate);
      op.indexDim = 2;
      op.index1 = dst->index[0].immediate;
      if (SM4TransIsRelative(&dst->index[1])) {
         SM4TransSetRelative(st, &op, false, &dst->index[1]);
      }
      op.writeMask = SM4TransMask(dst);
   } else if (dst->indexDimension == 1) {
      op = ShaderTransSM4_RegisterOperand(st->tempBase, dst->type, dst->index[0].immediate);
      if (SM4TransIsRelative(&dst->index[0])) {
         SM4TransSetRelative(st, &op, false, &dst->index[0]);
         op.index0 = dst->index[0].representation == 2 ? 0 : dst->index[0].immediate;
      }
      // The mask comes from the guest operand each time, since RegisterOperand always returns a
      // full one.
      op.writeMask = SM4TransMask(dst);
   } else if (dst->type == T_DEPTH || dst->type == T_DEPTH_GE || dst->type == T_DEPTH_LE) {
      // Depth and coverage outputs have no index. They use the operand stored by
      // SM4TransDeclareOutput, so the declaration must have run first; the three depth kinds share
      // one slot.
      op = st->depthOutput;
   } else if (dst->type == T_MASK) {
      op = st->coverageOutput;
   } else {
      // An unindexed destination of any other type, such as the guest's null register, discards
      // its result. Instructions with two results use this for the one they do not want.
      op = SM4TransNullOperand();
   }
   op.saturate = saturate;
   return op;
}


/*
 * Declarations.
 */

namespace {

/*
 * An input register declared with a semantic; false past the builder's
 * table or for a register declared again under another semantic index,
 * which URGO cannot express, except for a pixel shader's system value
 * packed into components the register's other declarations leave free
 * (v2.xy a user value, v2.z the primitive id), which keeps a declaration
 * of its own.
 */
bool
SM4TransInputRoom(SM4TransState *st, uint32_t reg, uint32_t semanticIndex, uint32_t mask = 0)
{
   const UrgoEmitContext *b = st->builder;
   for (uint32_t i = 0; i < b->inputCount; i++) {
      if (b->inputs[i].reg == reg) {
         if (b->inputs[i].semanticIndex != semanticIndex) {
            // The exception needs a nonzero mask, and only the pixel shader path passes one. The
            // search continues past a non-overlapping entry because a later entry for the same
            // register may still collide.
            if (mask != 0 && (b->inputs[i].mask & mask) == 0) {
               continue;
            }
            SM4TransRefuse(st, "an input register declared again under another index");
            return false;
         }
         return true;
      }
   }
   // The limit of 32 is also the size of st->inputs, where the declared operand will be stored.
   if (reg >= 32 || b->inputCount >= URGO_EMIT_MAX_INPUTS) {
      SM4TransRefuse(st, "an input register past the builder's table");
      return false;
   }
   return true;
}

/* The same for geometry inputs, which packed declarations keep one per mask. */
bool
SM4TransGSInputRoom(SM4TransState *st, uint32_t reg, uint32_t semanticIndex, uint32_t mask)
{
   const UrgoEmitContext *b = st->builder;
   for (uint32_t i = 0; i < b->inputCount; i++) {
      const UrgoEmitRegDecl *d = &b->inputs[i];
      if (d->reg != reg) {
         continue;
      }
      // In packed mode a register may have several entries as long as their masks are disjoint:
      // .xy followed by .z is accepted, .xy followed by .yz is refused. Each accepted part then
      // needs a free table entry, so the search goes on to the capacity test. Without packing, a
      // repeat under the same index is accepted at once.
      if (b->packedDeclarations) {
         if (d->mask & mask) {
            SM4TransRefuse(st, "geometry input components declared twice");
            return false;
         }
         continue;
      }
      if (d->semanticIndex != semanticIndex) {
         SM4TransRefuse(st, "a geometry input register declared again under another index");
         return false;
      }
      return true;
   }
   if (reg >= 32 || b->inputCount >= URGO_EMIT_MAX_INPUTS) {
      SM4TransRefuse(st, "a geometry input register past the builder's table");
      return false;
   }
   return true;
}

// Keeps the operand that later reads of the register will return. The bound repeats the one in
// SM4TransInputRoom so that the array is never written past its end.
void
SM4TransSaveInput(SM4TransState *st, uint32_t reg, UrgoOperand op)
{
   if (reg < 32) {
      st->inputs[reg] = op;
   }
}

// Outputs are collected here and declared together once the declarations of the pass have been
// read. The stream is recorded now because a later dcl_stream changes currentStream, and the entry
// belongs to the stream in force at this point.
void
SM4TransAddPending(SM4TransState *st, uint32_t semantic, uint32_t index, uint32_t reg,
                   uint32_t mask)
{
   if (st->pendingOutputCount >= SM4_TRANS_MAX_PENDING_OUTPUTS) {
      SM4TransRefuse(st, "more outputs than the pending list holds");
      return;
   }
   st->pendingOutputs[st->pendingOutputCount++] =
      SM4PendingOutput{semantic, index, reg, (uint8_t)mask, st->currentStream};
}

// Sorts input declarations by shape: pixel shader forms by opcode, then register inputs and patch
// constants with one index, per-vertex and control-point inputs with two, and finally system
// values with none. The system-value forms carry their value number in payload[5].
void
SM4TransDeclareInput(SM4TransState *st, const SM4Instruction *inst, UrgoEmitContext *b)
{
   const SM4Operand *d = &inst->dst[0];
   const uint32_t mask = SM4TransMask(d);
   const uint32_t op = inst->opcode;
   const bool sgv = op == SM4_OP_DCL_INPUT_SGV || op == SM4_OP_DCL_INPUT_SIV;
   const uint32_t i0 = d->index[0].immediate, i1 = d->index[1].immediate;

   if (op == SM4_OP_DCL_INPUT_PS || op == SM4_OP_DCL_INPUT_PS_SGV ||
       op == SM4_OP_DCL_INPUT_PS_SIV) {
      SM4Semantic sem = {URGO_SEM_GENERIC, i0};
      uint32_t interp = SM4TransInterpolation(inst->control);
      if (op != SM4_OP_DCL_INPUT_PS) {
         sem = ShaderTransSM4_SystemValueSemantic(inst->payload[5], i0);
         // Generated values are the same over the whole primitive and take constant interpolation.
         // Position (1) is the exception and keeps the mode the guest declared.
         if (op == SM4_OP_DCL_INPUT_PS_SGV && inst->payload[5] != 1) {
            interp = URGO_INTERP_CONSTANT;
         }
      }
      if (!SM4TransInputRoom(st, i0, sem.index, mask)) {
         return;
      }
      SM4TransSaveInput(st, i0, UrgoEmit_Input(b, sem.semantic, sem.index, i0, interp, mask));
      // Value 9 is the front-face flag. Its register and mask are remembered because
      // ShaderTransSM4_ConvertFrontFace may have to rewrite it before the body; a nonzero
      // frontFaceMask is the sign that there is work to do.
      if (op == SM4_OP_DCL_INPUT_PS_SGV && inst->payload[5] == 9) {
         st->frontFaceRegister = i0;
         st->frontFaceMask = mask;
      }
      return;
   }

   if (d->indexDimension == 1) {
      if (d->type == SM4_OPERAND_INPUT) {
         SM4Semantic sem = {URGO_SEM_GENERIC, i0};
         if (sgv) {
            sem = ShaderTransSM4_SystemValueSemantic(inst->payload[5], i0);
         }
         // No mask is passed, so a register declared again under another semantic index is refused
         // even if the components differ.
         if (SM4TransInputRoom(st, i0, sem.index)) {
            SM4TransSaveInput(st, i0, UrgoEmit_InputAt(b, i0, sem.semantic, sem.index, mask));
         }
      } else if (sgv) {
         // A system value with one index that is not in the ordinary input file belongs to the
         // patch, typically a tessellation factor read by a domain shader. It is not stored in
         // st->inputs, because that table is consulted for the input file alone.
         SM4Semantic sem = ShaderTransSM4_SystemValueSemantic(inst->payload[5], i0);
         UrgoEmit_DeclarePatchInput(b, i0, sem.semantic, sem.index, mask);
      } else if (d->type == T_PATCH_CONSTANT) {
         UrgoEmit_DeclarePatchInputPlain(b, i0, mask);
      }
      return;
   }

   if (d->indexDimension == 2) {
      if (d->type == SM4_OPERAND_INPUT || sgv) {
         // With two indices the register is the second one, i1; the first is handed to the builder
         // beside it. The semantic index and the room check both use the register.
         SM4Semantic sem = {URGO_SEM_GENERIC, i1};
         if (sgv) {
            sem = ShaderTransSM4_SystemValueSemantic(inst->payload[5], i1);
         }
         if (SM4TransGSInputRoom(st, i1, sem.index, mask)) {
            UrgoEmit_DeclareGSInput(b, i0, i1, sem.semantic, sem.index, mask);
         }
      } else if (d->type == T_INPUT_CP) {
         UrgoEmit_DeclareInputControlPoint(b, i0, i1, mask);
      } else if (d->type == T_OUTPUT_CP) {
         UrgoEmit_DeclareOutputControlPoint(b, i0, i1, mask);
      }
      return;
   }

   // These inputs have no index, and the operand returned by the builder is the only way to reach
   // them, so it must be saved here for the reads in the body. The vector values also pass the
   // mask of declared components.
   switch (d->type) {
   case T_PRIM_ID: st->primitiveId = UrgoEmit_PrimitiveId(b); break;
   case T_OUTPUT_CP_ID: st->outputControlPointId = UrgoEmit_OutputControlPointId(b); break;
   case T_FORK_INSTANCE_ID: st->forkInstanceId = UrgoEmit_ForkInstanceId(b); break;
   case T_JOIN_INSTANCE_ID: st->joinInstanceId = UrgoEmit_JoinInstanceId(b); break;
   case T_THREAD_ID_IN_GROUP_FLATTENED:
      st->threadIdInGroupFlattened = UrgoEmit_ThreadIdInGroupFlattened(b);
      break;
   case T_GS_INSTANCE_ID: st->gsInstanceId = UrgoEmit_GSInstanceId(b); break;
   case T_COVERAGE_MASK: st->inputCoverageMask = UrgoEmit_InputCoverageMask(b); break;
   case T_DOMAIN: st->domainPoint = UrgoEmit_DomainPoint(b, mask); break;
   case T_THREAD_ID: st->threadId = UrgoEmit_ThreadId(b, mask); break;
   case T_THREAD_GROUP_ID: st->threadGroupId = UrgoEmit_ThreadGroupId(b, mask); break;
   case T_THREAD_ID_IN_GROUP: st->threadIdInGroup = UrgoEmit_ThreadIdInGroup(b, mask); break;
   default: break;   /* the cycle counter needs no declaration */
   }
}

// Depth and coverage outputs are declared at once and leave their operand in the state for
// SM4TransDstOperand's lookup. Ordinary registers go to the pending list instead.
void
SM4TransDeclareOutput(SM4TransState *st, const SM4Instruction *inst, UrgoEmitContext *b)
{
   const SM4Operand *d = &inst->dst[0];
   const uint32_t mask = SM4TransMask(d);
   switch (d->type) {
   case T_DEPTH:
      st->depthOutput = UrgoEmit_SpecialOutput(b, URGO_FILE_OUTDEPTH);
      return;
   case T_DEPTH_GE:
      st->depthOutput = UrgoEmit_SpecialOutput(b, URGO_FILE_OUTPUT_DEPTH_GREATER_EQUAL);
      return;
   case T_DEPTH_LE:
      st->depthOutput = UrgoEmit_SpecialOutput(b, URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL);
      return;
   case T_MASK:
      st->coverageOutput = UrgoEmit_SpecialOutput(b, URGO_FILE_OUTPUT_COVERAGE_MASK);
      return;
   default:
      break;
   }
   const uint32_t reg = d->index[0].immediate;
   if (inst->opcode == OP_DCL_OUTPUT) {
      // A plain output of a pixel shader is a render target, so o2 becomes COLOR with index 2. In
      // other stages the same declaration gives GENERIC with the register number as index.
      SM4TransAddPending(st, st->programType == SM4_PROGRAM_PS ? URGO_SEM_COLOR : URGO_SEM_GENERIC,
                         reg, reg, mask);
   } else {
      SM4Semantic sem = ShaderTransSM4_SystemValueSemantic(inst->payload[5], reg);
      SM4TransAddPending(st, sem.semantic, sem.index, reg, mask);
   }
}

// Declares a run of registers that may be indexed relatively; the length is in the control field.
// RegisterOperand serves only to translate the operand type into a URGO file, so the base and
// index passed to it do not matter.
void
SM4TransIndexRange(SM4TransState *st, const SM4Instruction *inst, UrgoEmitContext *b)
{
   if (b->indexRangeCount >= URGO_EMIT_MAX_INDEX_RANGES) {
      SM4TransRefuse(st, "more index ranges than the builder holds");
      return;
   }
   const SM4Operand *d = &inst->dst[0];
   const uint32_t file = ShaderTransSM4_RegisterOperand(0, d->type, 0).file;
   if (d->indexDimension == 2) {
      UrgoEmit_AddIndexRange2D(b, file, SM4TransMask(d), d->index[0].immediate,
                               d->index[1].immediate, inst->control);
   } else {
      UrgoEmit_AddIndexRange(b, file, SM4TransMask(d), d->index[0].immediate, inst->control);
   }
}

} // namespace

// Called for each instruction of a pass, executable ones included; those reach the default case,
// change nothing and return false. Builder settings are applied directly, while facts needed later
// (inputs, dimensions, temporary base, stream) go into the state.
bool
ShaderTransSM4_Declaration(SM4TransState *st,           // IN/OUT
                           const SM4Instruction *inst,  // IN
                           UrgoEmitContext *b)          // IN/OUT
{
   const SM4Operand *s0 = &inst->src[0];
   const uint32_t slot = s0->index[0].immediate;
   const uint32_t *p = inst->payload;
   switch (inst->opcode) {
   case OP_CUSTOMDATA:
      // Only custom data of kind 3 has an effect: it is the immediate constant buffer, with its
      // data pointer in the words from p[1] and its size in p[3]. Other kinds are accepted and
      // ignored.
      if (inst->control == 3) {
         UrgoEmit_SetImmediateConstantBuffer(b, SM4TransPointer(&p[1]), p[3]);
      }
      return true;
   case OP_DCL_RESOURCE:
      UrgoEmit_Resource(b, slot, SM4TransDimension(inst->control), SM4TransReturnType(p[1]),
                        SM4TransReturnType(p[2]), SM4TransReturnType(p[3]),
                        SM4TransReturnType(p[4]), p[0]);
      // Keeps the guest's dimension code for SM4TransResinfo, which needs to know how many of the
      // reported values are sizes. Slots from 128 on are still declared but not remembered.
      if (slot < 128) {
         st->resourceDims[slot] = inst->control;
      }
      return true;
   case OP_DCL_CONSTANT_BUFFER: {
      const uint32_t size = s0->index[1].immediate;
      // A size of 0 or above 4096 is declared as 4096, the largest constant buffer in Direct3D 10
      // and 11, so a buffer without a stated size can be read over its full range.
      UrgoEmit_DeclareConstantBuffer(b, slot, size >= 1 && size <= 4096 ? size : 4096);
      return true;
   }
   case SM4_OP_DCL_SAMPLER:
      UrgoEmit_Sampler(b, slot, inst->control == 1);
      return true;
   case OP_DCL_INDEX_RANGE:
      SM4TransIndexRange(st, inst, b);
      return true;
   case OP_DCL_OUTPUT_TOPOLOGY:
      // The topology belongs to the stream selected last, so the order of dcl_stream and this
      // declaration in the guest program matters.
      UrgoEmit_SetGSOutputTopology(b, SM4TransOutputTopology(inst->control), st->currentStream);
      return true;
   case OP_DCL_INPUT_PRIMITIVE:
      UrgoEmit_SetGSInputPrimitive(b, (int32_t)SM4TransInputPrimitive(inst->control));
      return true;
   case OP_DCL_MAX_OUTPUT_VERTEX_COUNT:
      UrgoEmit_SetGSMaxOutputVertices(b, (int32_t)inst->control);
      return true;
   case OP_DCL_INPUT:
   case SM4_OP_DCL_INPUT_SGV:
   case SM4_OP_DCL_INPUT_SIV:
   case SM4_OP_DCL_INPUT_PS:
   case SM4_OP_DCL_INPUT_PS_SGV:
   case SM4_OP_DCL_INPUT_PS_SIV:
      SM4TransDeclareInput(st, inst, b);
      return true;
   case OP_DCL_OUTPUT:
   case SM4_OP_DCL_OUTPUT_SGV:
   case SM4_OP_DCL_OUTPUT_SIV:
      SM4TransDeclareOutput(st, inst, b);
      return true;
   case SM4_OP_DCL_TEMPS:
      // Reserves the guest's registers as one block, which lets RegisterOperand translate them by
      // adding the base. With a count of 0 nothing is allocated and the base stays as it was.
      if (inst->control > 0) {
         st->tempBase = UrgoEmit_AllocTemps(b, inst->control);
      }
      return true;
   case OP_DCL_INDEXABLE_TEMP:
      // p[1] is a component count and becomes a mask: 3 components give (1 << 3) - 1 = 0x7.
      UrgoEmit_DeclareIndexableTemp(b, inst->control, p[0], (1u << p[1]) - 1);
      return true;
   case SM4_OP_DCL_GLOBAL_FLAGS:
      // Each flag is tested by itself because a shader can set several; bits that are not listed
      // here have no effect.
      if (inst->control & 1) {
         UrgoEmit_SetRefactoringAllowed(b);
      }
      if (inst->control & 1u << 8) {
         UrgoEmit_EnableDoublePrecision(b);
      }
      if (inst->control & 1u << 24) {
         UrgoEmit_EnableRawAndStructuredBuffers(b);
      }
      if (inst->control & 1u << 16) {
         UrgoEmit_ForceEarlyDepthStencil(b);
      }
      return true;
   case OP_DCL_STREAM:
      // Affects the output and topology declarations that follow, until the next dcl_stream.
      st->currentStream = (uint8_t)slot;
      return true;
   case OP_DCL_FUNCTION_BODY:
      UrgoEmit_AddFunctionBody(b, inst->control);
      return true;
   case OP_DCL_FUNCTION_TABLE:
      UrgoEmit_AddFunctionTable(b, inst->control, p[0], SM4TransPointer(&p[1]));
      return true;
   case OP_DCL_INTERFACE:
      // p[2] packs two 16-bit counts, passed on low half first, and the table's host pointer
      // starts at p[3].
      UrgoEmit_AddInterface(b, inst->control, p[0], p[1], p[2] & 0xFFFF, p[2] >> 16,
                            SM4TransPointer(&p[3]));
      return true;
   case OP_DCL_INPUT_CP_COUNT:
      UrgoEmit_SetInputControlPointCount(b, (int32_t)inst->control);
      return true;
   case OP_DCL_OUTPUT_CP_COUNT:
      UrgoEmit_SetOutputControlPointCount(b, (int32_t)inst->control);
      return true;
   case OP_DCL_TESS_DOMAIN:
      // The second argument is both the number of valid values and the result for an undefined
      // one: 3 for the domain, 4 for the partitioning and the output primitive.
      UrgoEmit_SetTessDomain(b, SM4TransTessValue(inst->control, 3));
      return true;
   case OP_DCL_TESS_PARTITIONING:
      UrgoEmit_SetTessPartitioning(b, SM4TransTessValue(inst->control, 4));
      return true;
   case OP_DCL_TESS_OUTPUT_PRIMITIVE:
      UrgoEmit_SetTessOutputPrimitive(b, SM4TransTessValue(inst->control, 4));
      return true;
   case OP_DCL_HS_MAX_TESSFACTOR: {
      float f;
      // The control field holds the bits of a float, not an integer. memcpy reinterprets them,
      // where a cast would convert the number.
      memcpy(&f, &inst->control, sizeof f);
      UrgoEmit_SetMaxTessFactor(b, f);
      return true;
   }
   case OP_DCL_FORK_INSTANCES:
      UrgoEmit_SetForkInstanceCount(b, (int32_t)inst->control);
      return true;
   case OP_DCL_JOIN_INSTANCES:
      UrgoEmit_SetJoinInstanceCount(b, (int32_t)inst->control);
      return true;
   case OP_DCL_THREAD_GROUP:
      UrgoEmit_SetThreadGroupSize(b, inst->control, p[0], p[1]);
      return true;
   case OP_DCL_UAV_TYPED:
      UrgoEmit_TypedUAV(b, slot, SM4TransDimension(inst->control), SM4TransReturnType(p[1]),
                        p[0]);
      if (slot < 64) {
         st->uavDims[slot] = inst->control;
      }
      return true;
   case OP_DCL_UAV_RAW:
      UrgoEmit_RawUAV(b, slot, inst->control & 1);
      return true;
   case OP_DCL_UAV_STRUCTURED:
      UrgoEmit_StructuredUAV(b, slot, p[0], inst->control & 1, (inst->control >> 8) & 1);
      return true;
   case OP_DCL_TGSM_RAW:
      UrgoEmit_DeclareSharedMemoryRaw(b, slot, inst->control);
      return true;
   case OP_DCL_TGSM_STRUCTURED:
      UrgoEmit_DeclareSharedMemoryStructured(b, slot, inst->control, p[0]);
      return true;
   case OP_DCL_RESOURCE_RAW:
      UrgoEmit_RawBuffer(b, slot);
      if (slot < 128) {
         // Dimension 0 has no size components in SM4TransDimComponents, so resinfo will not take a
         // reciprocal for a raw or structured buffer. It also overwrites the code left by an
         // earlier typed declaration of the same slot.
         st->resourceDims[slot] = 0;
      }
      return true;
   case OP_DCL_RESOURCE_STRUCTURED:
      UrgoEmit_StructuredBuffer(b, slot, inst->control);
      if (slot < 128) {
         st->resourceDims[slot] = 0;
      }
      return true;
   case OP_DCL_GS_INSTANCE_COUNT:
      UrgoEmit_SetGSInstanceCount(b, (int32_t)inst->control);
      return true;
   default:
      return false;
   }
}

// Flushes the pending list in the order of the guest's declarations. The table is checked before
// each entry because every call can fill another row, and a refusal leaves the remaining outputs
// undeclared.
void
ShaderTransSM4_DeclareOutputs(SM4TransState *st)   // IN/OUT
{
   for (uint32_t i = 0; i < st->pendingOutputCount; i++) {
      const SM4PendingOutput *o = &st->pendingOutputs[i];
      if (st->builder->outputCount >= URGO_EMIT_MAX_TABLE) {
         SM4TransRefuse(st, "more outputs than the builder's table");
         return;
      }
      UrgoEmit_OutputAtStream(st->builder, o->semantic, o->semanticIndex, o->reg, o->mask,
                              o->stream);
   }
}

// Rewrites the front-face input as the result of value >= 0 and points the saved input at that
// temporary, so the body needs no special case. It must run after the declarations, which supply
// the register and mask, and before the body, whose reads should see the converted value. The
// temporary is not given back, since any later instruction may read it.
void
ShaderTransSM4_ConvertFrontFace(SM4TransState *st)   // IN/OUT
{
   const uint32_t t = UrgoEmit_AllocTemps(st->builder, 1);
   UrgoOperand dst = SM4TransMasked(UrgoEmit_Temp(t), st->frontFaceMask);
   UrgoOperand srcs[2] = {st->inputs[st->frontFaceRegister & 31], SM4TransImmFloat(st, 0.0f)};
   UrgoInstExtras none{};
   if (st->overLimit) {
      return;
   }
   const uint32_t pos = UrgoEmit_BeginInst(st->builder, URGO_OP_GE, 0, srcs[0].testNonZero, 1, 2,
                                           none);
   UrgoEmit_AddDst(st->builder, dst);
   UrgoEmit_AddSrc(st->builder, srcs[0]);
   UrgoEmit_AddSrc(st->builder, srcs[1]);
   UrgoEmit_EndInst(st->builder, pos);
   st->inputs[st->frontFaceRegister & 31] = UrgoEmit_Temp(t);
}

// Gives the current section a counter of the calls it may still nest and sets its x component to
// SM4_TRANS_CALL_DEPTH. A program with fewer labels than that limit gets no counter, and its calls
// are emitted plainly. For hull shaders sections 0 and 1 are skipped. Running before the body puts
// the MOV ahead of the first call.
void
ShaderTransSM4_SetupCallCounter(SM4TransState *st)   // IN/OUT
{
   const uint32_t s = UrgoEmit_CurrentSub(st->builder);
   if (st->programType == SM4_PROGRAM_HS && s <= 1) {
      return;
   }
   if (st->labelCount < SM4_TRANS_CALL_DEPTH || s >= 5) {
      return;
   }
   /* A hull shader's fork and join phases each get their own counter: the
    * builder reuses temporaries per section, so a counter kept from an
    * earlier phase of the same number could be another phase's register. */
   if (st->callCounters[s].file != URGO_FILE_NULL && st->programType != SM4_PROGRAM_HS) {
      return;
   }
   const uint32_t t = UrgoEmit_AllocTemps(st->builder, 1);
   st->callCounters[s] = UrgoEmit_Temp(t);
   UrgoOperand dst = SM4TransMasked(UrgoEmit_Temp(t), 0x1);
   UrgoOperand src = SM4TransImmInt(st, SM4_TRANS_CALL_DEPTH);
   SM4TransEmit(st, URGO_OP_MOV, 1, &dst, 1, &src);
}


/*
 * Instructions.
 */

namespace {

/* Components of a resource dimension, as "resinfo" reports them. */
uint32_t
SM4TransDimComponents(uint32_t dim)
{
   // Counts only the components that are sizes in texels. Array layers are left out, so a 1D array
   // (7) has 1 and a 2D array (8) has 2, and a cube (6) has 2 for its faces. Buffers and unknown
   // dimensions have 0.
   static const uint8_t n[13] = {0, 0, 1, 2, 2, 3, 2, 1, 2, 2, 2, 0, 0};
   return dim < 13 ? n[dim] : 0;
}

// The escape opcode carries extension instructions that are told apart by their control field, so
// the map cannot hold them. An unknown extension or opcode gives a marker value, which the caller
// skips.
uint32_t
SM4TransUrgoOpcode(const SM4Instruction *inst)
{
   if (inst->opcode == SM4_OP_ESCAPE) {
      switch (inst->control) {
      case 0: return URGO_OP_IDIV;
      case 1: return URGO_OP_DFRC;
      case 2: return URGO_OP_DRSQ;
      default: return kSpecial;
      }
   }
   return inst->opcode < SM4_OP_COUNT ? sm4UrgoOpcodeMap[inst->opcode] : kNever;
}

// Tells ShaderTransSM4_SrcOperand how to read immediates. An instruction without a row gives class
// 0, for which an immediate becomes a null operand.
uint32_t
SM4TransDataClass(const SM4Instruction *inst)
{
   const SM4OpcodeInfo *row = ShaderParseSM4_OpcodeInfo(inst->opcode, inst->control);
   return row != NULL ? row->dataClass : 0;
}

// Lists the instructions whose first source is a condition and whose control field says whether
// zero or nonzero makes it true. callc has the same convention but is translated separately.
bool
SM4TransHasTest(uint32_t opcode)
{
   return opcode == OP_BREAKC || opcode == OP_CONTINUEC || opcode == OP_DISCARD ||
          opcode == SM4_OP_IF || opcode == OP_RETC;
}

// Translates an instruction that has exactly one URGO counterpart: decode destinations, decode
// sources, copy the modifiers, emit. Operand counts are cut to the local arrays first, so a long
// operand list cannot run past them.
void
SM4TransGeneric(SM4TransState *st, const SM4Instruction *inst, uint32_t opcode)
{
   UrgoOperand dsts[URGO_MAX_DST], srcs[URGO_MAX_SRC];
   uint32_t dstCount = inst->dstCount > URGO_MAX_DST ? URGO_MAX_DST : inst->dstCount;
   if (inst->opcode == SM4_OP_ESCAPE && inst->control == 0) {
      dstCount = dstCount > 1 ? 1 : dstCount;   /* idiv keeps the quotient only */
   }
   const uint32_t srcCount = inst->srcCount > URGO_MAX_SRC ? URGO_MAX_SRC : inst->srcCount;
   const uint32_t dataClass = SM4TransDataClass(inst);
   for (uint32_t i = 0; i < dstCount; i++) {
      dsts[i] = ShaderTransSM4_DstOperand(st, &inst->dst[i], inst->saturate != 0);
   }
   for (uint32_t i = 0; i < srcCount; i++) {
      srcs[i] = ShaderTransSM4_SrcOperand(st, &inst->src[i], dataClass);
   }
   if (SM4TransHasTest(inst->opcode) && srcCount > 0) {
      // Control 1 means the test succeeds on a nonzero value; any other control means it succeeds
      // on zero.
      srcs[0].testNonZero = inst->control == 1;
   }
   UrgoInstExtras extras{};
   extras.offsetU = inst->offsetU;
   extras.offsetV = inst->offsetV;
   extras.offsetW = inst->offsetW;
   if (inst->hasResourceDim) {
      // The dimension and the return types are separate options with their own flags, as an
      // instruction may carry either one alone.
      extras.hasDim = 1;
      extras.dim = SM4TransDimension(inst->resourceDim);
   }
   if (inst->hasReturnType) {
      extras.hasReturnTypes = 1;
      extras.returnX = SM4TransReturnType(inst->returnType[0]);
      extras.returnY = SM4TransReturnType(inst->returnType[1]);
      extras.returnZ = SM4TransReturnType(inst->returnType[2]);
      extras.returnW = SM4TransReturnType(inst->returnType[3]);
   }
   if (inst->opcode == SM4_OP_SYNC) {
      // The guest's four sync flags lie at bits 16, 24, 0 and 8 and are gathered into bits 0 to 3
      // in that order. A control of 0x01000001 has bits 24 and 0 set and gives 2 | 4 = 6.
      const uint32_t c = inst->control;
      extras.hasExtraFlags = 1;
      extras.extraFlags = ((c >> 16) & 1) | ((c >> 24) & 1) << 1 | (c & 1) << 2 |
                          ((c >> 8) & 1) << 3;
   }
   SM4TransEmit(st, opcode, dstCount, dsts, srcCount, srcs, extras);
}

/* One instruction with a label reference. */
void
SM4TransLabelInst(SM4TransState *st, uint32_t opcode, uint32_t testNonZero, uint32_t srcCount,
                  const UrgoOperand *srcs, uint32_t label)
{
   // This path writes through the builder's step-by-step calls, not SM4TransEmit, so it repeats
   // that routine's index checks and its stop after a refusal. Both must come before
   // UrgoEmit_BeginInst, or an instruction would be left half written.
   for (uint32_t i = 0; i < srcCount; i++) {
      SM4TransCheckIndices(st, srcs[i], kSrcIndexBits);
   }
   if (st->overLimit) {
      return;
   }
   /* The label word comes right after the token, before the sources. */
   const uint32_t pos =
      UrgoEmit_BeginInst(st->builder, opcode, 0, testNonZero, 0, srcCount, UrgoInstExtras{});
   UrgoEmit_AddLabelRef(st->builder, pos, label);
   for (uint32_t i = 0; i < srcCount; i++) {
      UrgoEmit_AddSrc(st->builder, srcs[i]);
   }
   UrgoEmit_EndInst(st->builder, pos);
}

// Translates call and callc. Without a counter the call is emitted as it stands. With one, x
// counts the levels still allowed: it is lowered, tested, and raised again after the call. If x is
// 0, it becomes -1, the test x >= 0 fails, the call is skipped, and the final addition restores 0.
// The call thus becomes conditional even when the guest's was not.
void
SM4TransCall(SM4TransState *st, const SM4Instruction *inst)
{
   const bool conditional = inst->opcode == OP_CALLC;
   // callc has its condition as the first source and the label as the second; a plain call has the
   // label alone.
   const uint32_t label = inst->src[conditional ? 1 : 0].index[0].immediate;
   UrgoOperand cond{};
   if (conditional) {
      cond = ShaderTransSM4_SrcOperand(st, &inst->src[0], SM4TransDataClass(inst));
   }
   const uint32_t s = UrgoEmit_CurrentSub(st->builder);
   // These conditions follow the ones under which ShaderTransSM4_SetupCallCounter makes a counter.
   // A section it skipped still has the zeroed operand and falls through to the plain form.
   const bool guarded = st->labelCount >= SM4_TRANS_CALL_DEPTH && s < 5 &&
                        st->callCounters[s].file != URGO_FILE_NULL;
   if (!guarded) {
      if (conditional) {
         cond.testNonZero = inst->control == 1;
         SM4TransLabelInst(st, URGO_OP_CALLC, inst->control == 1, 1, &cond, label);
      } else {
         SM4TransLabelInst(st, URGO_OP_CAL, 0, 0, NULL, label);
      }
      return;
   }
   const UrgoOperand k = st->callCounters[s];
   const UrgoOperand kx = SM4TransReplicate(k, 0), ky = SM4TransReplicate(k, 1);
   const UrgoOperand kz = SM4TransReplicate(k, 2);
   // The counter register has three uses: x is the remaining depth, y the value the call tests,
   // and z an intermediate for callc.
   UrgoOperand d = SM4TransMasked(k, 0x1);
   UrgoOperand srcs[2] = {kx, SM4TransImmInt(st, -1)};
   SM4TransEmit(st, URGO_OP_UADD, 1, &d, 2, srcs);
   bool nonZero = true;
   // An unconditional call needs only the depth test, and that result goes straight into y.
   if (!conditional) {
      d = SM4TransMasked(k, 0x2);
      srcs[0] = kx;
      srcs[1] = SM4TransImmInt(st, 0);
      SM4TransEmit(st, URGO_OP_ISGE, 1, &d, 2, srcs);
   } else {
      // Depth and guest condition have to be merged into one test. For call-if-nonzero, y = (x >=
      // 0) AND cond. For call-if-zero the logic is inverted, y = (x < 0) OR cond, so y is zero
      // only when depth remains and the guest's condition is zero too.
      nonZero = inst->control == 1;
      d = SM4TransMasked(k, 0x4);
      srcs[0] = kx;
      srcs[1] = SM4TransImmInt(st, 0);
      SM4TransEmit(st, nonZero ? URGO_OP_ISGE : URGO_OP_ISLT, 1, &d, 2, srcs);
      d = SM4TransMasked(k, 0x2);
      srcs[0] = kz;
      srcs[1] = SM4TransReplicate(cond, 0);
      // The condition has just been replicated to the four positions, so the scalar flag from
      // select-one mode no longer applies.
      srcs[1].scalar = 0;
      SM4TransEmit(st, nonZero ? (uint32_t)URGO_OP_AND : (uint32_t)URGO_OP_OR, 1, &d, 2, srcs);
   }
   UrgoOperand test = ky;
   test.testNonZero = nonZero;
   SM4TransLabelInst(st, URGO_OP_CALLC, nonZero, 1, &test, label);
   // Runs whether or not the call was taken, because the decrement did too. Leaving it out would
   // use up a level on every call, including those in a loop.
   d = SM4TransMasked(k, 0x1);
   srcs[0] = kx;
   srcs[1] = SM4TransImmInt(st, 1);
   SM4TransEmit(st, URGO_OP_UADD, 1, &d, 2, srcs);
}

// Starts a subroutine. The guest has no token that closes one, so the open subroutine ends where
// the next label begins, and ShaderTransSM4_Translate closes the last one at the end of the
// program.
void
SM4TransLabel(SM4TransState *st, const SM4Instruction *inst)
{
   if (st->subroutineOpen) {
      SM4TransEmit0(st, URGO_OP_ENDSUB);
   }
   const bool body = inst->src[0].type == T_FUNCTION_BODY;
   const uint32_t n = inst->src[0].index[0].immediate;
   if (!SM4TransImmRoom(st)) {
      return;   /* the builder keeps the label number as an immediate */
   }
   // Only ordinary labels are resolved for call instructions to refer to; a function body is
   // passed to UrgoEmit_BeginSub by its own number.
   if (!body) {
      UrgoEmit_ResolveLabel(st->builder, n);
   }
   UrgoEmit_BeginSub(st->builder, body, n);
   st->subroutineOpen = true;
}

// The older emit and cut instructions name no stream and mean stream 0, while the URGO forms
// always take a stream operand.
UrgoOperand
SM4TransStreamZero()
{
   return ShaderTransSM4_RegisterOperand(0, T_STREAM, 0);
}

// Four guest opcodes share two tests: everything but cut emits, and everything but emit cuts. Both
// conditions hold for the combined forms, and the vertex has to be emitted before the strip is
// cut.
void
SM4TransEmission(SM4TransState *st, const SM4Instruction *inst)
{
   UrgoOperand stream = inst->opcode == OP_EMIT_THEN_CUT_STREAM
                           ? ShaderTransSM4_SrcOperand(st, &inst->src[0], 0)
                           : SM4TransStreamZero();
   if (inst->opcode != OP_CUT) {
      SM4TransEmit(st, URGO_OP_EMIT_STREAM, 0, NULL, 1, &stream);
   }
   if (inst->opcode != OP_EMIT) {
      SM4TransEmit(st, URGO_OP_CUT_STREAM, 0, NULL, 1, &stream);
   }
}

// Queries the resource into a temporary with no swizzle, then converts while copying to the
// destination. The control field picks the result: 2 keeps integers, 0 converts to float, and
// other values give floats with the sizes inverted.
void
SM4TransResinfo(SM4TransState *st, const SM4Instruction *inst)
{
   const UrgoOperand d = ShaderTransSM4_DstOperand(st, &inst->dst[0], inst->saturate != 0);
   const UrgoOperand mip = ShaderTransSM4_SrcOperand(st, &inst->src[0], SM4TransDataClass(inst));
   UrgoOperand r = ShaderTransSM4_SrcOperand(st, &inst->src[1], SM4TransDataClass(inst));
   const uint32_t rSwizzle = r.swizzle;
   // The guest's swizzle on the resource rearranges the answer. It is taken off for the query so
   // that t holds the values in their natural order, and applied when t is read. The reciprocal
   // branch relies on that order to tell sizes from counts.
   r.swizzle = URGO_SWIZZLE_IDENTITY;
   r.scalar = 0;

   const uint32_t tReg = UrgoEmit_AllocTemps(st->builder, 1);
   const UrgoOperand t = UrgoEmit_Temp(tReg);
   UrgoOperand srcs[2] = {mip, r};
   SM4TransEmit(st, URGO_OP_RESINFO, 1, &t, 2, srcs);

   UrgoOperand tSwizzled = t;
   tSwizzled.swizzle = (uint8_t)rSwizzle;
   if (inst->control == 2) {
      SM4TransEmit(st, URGO_OP_MOV, 1, &d, 1, &tSwizzled);
   } else if (inst->control == 0) {
      SM4TransEmit(st, URGO_OP_I2F, 1, &d, 1, &tSwizzled);
   } else {
      // Converts in place first, because both the division and the plain copy below read floats
      // from t.
      SM4TransEmit(st, URGO_OP_I2F, 1, &t, 1, &t);
      /* Slots past the tables (reached through a relative index) count as 0. */
      const SM4Operand *res = &inst->src[1];
      const uint32_t slot = res->index[0].immediate;
      const bool relative = res->indexDimension >= 1 && SM4TransIsRelative(&res->index[0]);
      uint32_t dim = 0;
      if (!relative && res->type == SM4_OPERAND_RESOURCE && slot < 128) {
         dim = st->resourceDims[slot];
      } else if (!relative && res->type == T_UAV && slot < 64) {
         dim = st->uavDims[slot];
      }
      const uint32_t components = SM4TransDimComponents(dim);
      // Goes component by component since sizes and counts need different instructions. c is the
      // queried value that ends up in position i. For a 2D array, c = 0 and 1 are width and height
      // and become 1/size, while the layer count in z and the mip count in w are copied as they
      // are.
      for (uint32_t i = 0; i < 4; i++) {
         if (((d.writeMask >> i) & 1) == 0) {
            continue;
         }
         const uint32_t c = (rSwizzle >> (2 * i)) & 3;
         UrgoOperand di = SM4TransMasked(d, 1u << i);
         UrgoOperand tc = t;
         tc.swizzle = (uint8_t)URGO_SWIZZLE(c, c, c, c);
         if (c < components) {
            UrgoOperand divSrcs[2] = {SM4TransImmFloat(st, 1.0f), tc};
            SM4TransEmit(st, URGO_OP_DIV, 1, &di, 2, divSrcs);
         } else {
            SM4TransEmit(st, URGO_OP_MOV, 1, &di, 1, &tc);
         }
      }
   }
   UrgoEmit_FreeTemp(st->builder, t);
}

// With control 1 the result is wanted as an integer and can go straight to the destination.
// Otherwise it passes through a temporary, so that conversion to float is a separate instruction
// and the destination's mask and saturate apply to the converted value.
void
SM4TransSampleInfo(SM4TransState *st, const SM4Instruction *inst)
{
   const UrgoOperand d = ShaderTransSM4_DstOperand(st, &inst->dst[0], inst->saturate != 0);
   const UrgoOperand r = ShaderTransSM4_SrcOperand(st, &inst->src[0], SM4TransDataClass(inst));
   if (inst->control == 1) {
      SM4TransEmit(st, URGO_OP_SAMPLE_INFO, 1, &d, 1, &r);
      return;
   }
   const UrgoOperand t = UrgoEmit_Temp(UrgoEmit_AllocTemps(st->builder, 1));
   SM4TransEmit(st, URGO_OP_SAMPLE_INFO, 1, &t, 1, &r);
   SM4TransEmit(st, URGO_OP_I2F, 1, &d, 1, &t);
   UrgoEmit_FreeTemp(st->builder, t);
}

// The function's number is in the control field, not in an operand, so it is passed as an integer
// immediate ahead of the interface operand.
void
SM4TransInterfaceCall(SM4TransState *st, const SM4Instruction *inst)
{
   UrgoOperand srcs[2] = {SM4TransImmInt(st, (int32_t)inst->control),
                          ShaderTransSM4_SrcOperand(st, &inst->src[0], 0)};
   SM4TransEmit(st, URGO_OP_INTERFACE_CALL, 0, NULL, 2, srcs);
}

} // namespace

// Instructions that need more than one URGO instruction, a label word or an extra operand go to
// their own routines; the rest take their opcode from the map. The special cases come first
// because the map also has ordinary entries for some of them.
void
ShaderTransSM4_Instruction(SM4TransState *st,           // IN/OUT
                           const SM4Instruction *inst)  // IN
{
   switch (inst->opcode) {
   case OP_CALL:
   case OP_CALLC:
      SM4TransCall(st, inst);
      return;
   case OP_LABEL:
      SM4TransLabel(st, inst);
      return;
   case OP_CUT:
   case OP_EMIT:
   case OP_EMIT_THEN_CUT:
   case OP_EMIT_THEN_CUT_STREAM:
      SM4TransEmission(st, inst);
      return;
   case SM4_OP_RESINFO:
      SM4TransResinfo(st, inst);
      return;
   case SM4_OP_SAMPLEINFO:
      SM4TransSampleInfo(st, inst);
      return;
   case SM4_OP_INTERFACE_CALL:
      SM4TransInterfaceCall(st, inst);
      return;
   default:
      break;
   }
   const uint32_t opcode = SM4TransUrgoOpcode(inst);
   if (opcode >= URGO_OP_COUNT) {
      return;   /* the parser admits none of these here */
   }
   SM4TransGeneric(st, inst, opcode);
}

// The gaps between these ranges include custom data (53), nop (58), the declarations (88-106,
// 143-162 and 206) and the hull shader phase markers (113-116). Those return false without
// emitting, so a pass can offer the same instructions to the declaration and body steps in turn.
bool
ShaderTransSM4_BodyInstruction(SM4TransState *st,           // IN/OUT
                               const SM4Instruction *inst)  // IN
{
   const uint32_t op = inst->opcode;
   const bool executable = op <= 52 || (op >= 54 && op <= 57) || (op >= 59 && op <= 87) ||
                           (op >= 107 && op <= 111) || (op >= 117 && op <= 142) ||
                           (op >= 163 && op <= 205) || (op >= 210 && op <= 217);
   if (!executable) {
      return false;
   }
   ShaderTransSM4_Instruction(st, inst);
   return true;
}


/*
 * The entry.
 */

namespace {

// Translates the instructions from start up to, but not including, end in two sweeps. Declarations
// come first, wherever they stand, because the body reads the inputs, dimensions and temporary
// base they leave in the state. Outputs, the front-face conversion and the call counter follow in
// between, the last two being code that must precede the body. After a refusal the remaining steps
// are skipped.
void
SM4TransPass(SM4TransState *st, const SM4Program *program, uint32_t start, uint32_t end)
{
   for (uint32_t i = start; i < end && !st->overLimit; i++) {
      ShaderTransSM4_Declaration(st, &program->instructions[i], st->builder);
   }
   if (st->pendingOutputCount > 0 && !st->overLimit) {
      ShaderTransSM4_DeclareOutputs(st);
   }
   // The list belongs to one pass. A hull shader runs several with the same state, and entries
   // left over would be declared again in the next phase.
   st->pendingOutputCount = 0;
   memset(st->pendingOutputs, 0, sizeof st->pendingOutputs);
   if (!st->nativeFrontFace && st->frontFaceMask != 0 && !st->overLimit) {
      ShaderTransSM4_ConvertFrontFace(st);
      st->frontFaceMask = 0;   /* converted once; later phases read the temporary */
   }
   if (!st->overLimit) {
      ShaderTransSM4_SetupCallCounter(st);
   }
   for (uint32_t i = start; i < end && !st->overLimit; i++) {
      ShaderTransSM4_BodyInstruction(st, &program->instructions[i]);
   }
}

bool
SM4TransIsPhaseMarker(uint32_t opcode)
{
   return opcode >= OP_HS_DECLS && opcode <= OP_HS_JOIN_PHASE;
}

} // namespace

// Translates a parsed program into the builder and reports success. On false the builder may hold
// an incomplete program, so its contents must not be used. The builder has to be ready for
// emission on entry; all other working state is local to the call.
bool
ShaderTransSM4_Translate(const SM4Program *program,   // IN
                         const Shim3DCaps *caps,      // IN
                         UrgoEmitContext *builder)    // IN/OUT
{
   SM4TransState state;
   // Zero is the starting value the rest relies on: no refusal, stream 0, no open subroutine, and
   // operands whose file reads as not yet declared.
   memset(&state, 0, sizeof state);
   SM4TransState *st = &state;
   st->builder = builder;
   st->programType = program->programType;
   st->nativeFrontFace = caps->nativeFrontFace != 0;
   st->labelCount = program->labelCount;

   const uint32_t count = program->instructionCount;
   if (program->programType != SM4_PROGRAM_HS) {
      SM4TransPass(st, program, 0, count);
   } else {
      // Splits a hull shader at its phase markers, and each stretch becomes a pass. With 20
      // instructions and markers at 3 and 10, the passes cover 0-2, 4-9 and 11-19. The markers
      // themselves are not translated; they only open the next section.
      uint32_t start = 0;
      while (start < count && !st->overLimit) {
         uint32_t end = start;
         while (end < count && !SM4TransIsPhaseMarker(program->instructions[end].opcode)) {
            end++;
         }
         SM4TransPass(st, program, start, end);
         // Each phase declares its own temporaries, so a phase without dcl_temps must not inherit
         // the previous base.
         st->tempBase = 0;
         if (end == count || st->overLimit) {
            break;
         }
         // The marker's position gives the section: declarations 1, control point phase 2, fork 3,
         // join 4. It is opened after the previous pass has finished and before the next one
         // declares anything.
         UrgoEmit_BeginSection(builder, program->instructions[end].opcode - OP_HS_DECLS + 1);
         memset(st->callCounters, 0, sizeof st->callCounters);
         start = end + 1;
      }
   }
   // Closes the last subroutine, which no further label will end. It has to precede END.
   if (st->subroutineOpen) {
      SM4TransEmit0(st, URGO_OP_ENDSUB);
   }
   SM4TransEmit0(st, URGO_OP_END);
   // Two things can fail: a limit met on the way, or a call whose label never appeared. The second
   // can be judged only here, because a call may come before its label.
   const bool ok = !st->overLimit && UrgoEmit_LabelsComplete(builder);
   if (!ok) {
      Log_Warning("ShaderTransSM4: program type %u refused: %s.\n", program->programType,
                  st->overLimit ? st->refusal : "a call to a label never defined");
   }
   return ok;
}
