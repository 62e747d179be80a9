/*
 * shaderParseSM4.cpp --
 *
 *    Guest shader-model 4/5 bytecode in: the opcode table, and the strict
 *    one-pass parser that checks every token and turns the program into
 *    SM4Instruction records. Rows of the table follow the opcode numbering
 *    of the Direct3D 10/11 tokenized program format; the escape opcode 107
 *    is answered from three rows of its own, keyed by its sub-opcode.
 *
 *    The bytecode is guest input: every count, length, register, slot or
 *    stream number is checked before it drives a read, an allocation, a
 *    loop or an index into the parse state. Runs on the caller's thread;
 *    the scratch state lives on its stack and its lists are freed before
 *    a parse returns. One record array of the full instruction limit is
 *    kept for the whole process and lent to one large program at a time
 *    (see SM4TakeKeptRecords).
 *
 *    Buffer layout (32-bit little-endian words):
 *
 *       word     meaning
 *       0        version byte (bits 0-7), bytecode program type (16-31)
 *       1        program length in words, including words 0 and 1
 *       2..L-1   instructions
 *       L..      optional signature trailer: magic 0x08A92D12, three
 *                counts (inputs, outputs, patch constants; each <= 256),
 *                then five words per entry
 */
#include "shaderParseSM4.h"

#include <atomic>

namespace {

// A row gives the name, the destination count, the source count, the data class, the stage mask,
// the flags and one flag word per source. ShaderParseSM4_OpcodeInfo indexes the table with the
// opcode, so a row's place is its meaning and none may be moved or dropped. The counts drive the
// operand loops of SM4ParseInstruction: "mad" at 50 reads one destination at position 0 and three
// sources at positions 1-3. A data class of 0 makes SM4ReadOperandBody refuse literal operands for
// that opcode.
const SM4OpcodeInfo sm4OpcodeTable[SM4_OP_COUNT] = {
   /*   0 */ {"add", 1, 2, 1, 0x3FFF, 0x5, {0x38, 0x38}},
   /*   1 */ {"and", 1, 2, 2, 0x3FFF, 0x4, {0x20, 0x20}},
   /*   2 */ {"break", 0, 0, 0, 0x3FFF, 0x0, {}},
   /*   3 */ {"breakc", 0, 1, 2, 0x3FFF, 0x0, {0x140}},
   /*   4 */ {"call", 0, 1, 0, 0x3FFF, 0x0, {0x0}},
   /*   5 */ {"callc", 0, 2, 2, 0x3FFF, 0x0, {0x140, 0x0}},
   /*   6 */ {"case", 0, 1, 2, 0x3FFF, 0x0, {0x200}},
   /*   7 */ {"continue", 0, 0, 0, 0x3FFF, 0x0, {}},
   /*   8 */ {"continuec", 0, 1, 2, 0x3FFF, 0x0, {0x140}},
   /*   9 */ {"cut", 0, 0, 0, 0x0822, 0x0, {}},
   /*  10 */ {"default", 0, 0, 0, 0x3FFF, 0x0, {}},
   /*  11 */ {"deriv_rtx", 1, 1, 1, 0x1044, 0x5, {0x38}},
   /*  12 */ {"deriv_rty", 1, 1, 1, 0x1044, 0x5, {0x38}},
   /*  13 */ {"discard", 0, 1, 2, 0x1044, 0x0, {0x140}},
   /*  14 */ {"div", 1, 2, 1, 0x3FFF, 0x5, {0x38, 0x38}},
   /*  15 */ {"dp2", 1, 2, 1, 0x3FFF, 0x5, {0x38, 0x38}},
   /*  16 */ {"dp3", 1, 2, 1, 0x3FFF, 0x5, {0x38, 0x38}},
   /*  17 */ {"dp4", 1, 2, 1, 0x3FFF, 0x5, {0x38, 0x38}},
   /*  18 */ {"else", 0, 0, 0, 0x3FFF, 0x0, {}},
   /*  19 */ {"emit", 0, 0, 0, 0x0822, 0x0, {}},
   /*  20 */ {"emitThenCut", 0, 0, 0, 0x0822, 0x0, {}},
   /*  21 */ {"endif", 0, 0, 0, 0x3FFF, 0x0, {}},
   /*  22 */ {"endloop", 0, 0, 0, 0x3FFF, 0x0, {}},
   /*  23 */ {"endswitch", 0, 0, 0, 0x3FFF, 0x0, {}},
   /*  24 */ {"eq", 1, 2, 1, 0x3FFF, 0x4, {0x38, 0x38}},
   /*  25 */ {"exp", 1, 1, 1, 0x3FFF, 0x5, {0x38}},
   /*  26 */ {"frc", 1, 1, 1, 0x3FFF, 0x5, {0x38}},
   /*  27 */ {"ftoi", 1, 1, 1, 0x3FFF, 0x4, {0x38}},
   /*  28 */ {"ftou", 1, 1, 1, 0x3FFF, 0x4, {0x38}},
   /*  29 */ {"ge", 1, 2, 1, 0x3FFF, 0x4, {0x38, 0x38}},
   /*  30 */ {"iadd", 1, 2, 3, 0x3FFF, 0x4, {0x28, 0x28}},
   /*  31 */ {"if", 0, 1, 2, 0x3FFF, 0x0, {0x140}},
   /*  32 */ {"ieq", 1, 2, 3, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  33 */ {"ige", 1, 2, 3, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  34 */ {"ilt", 1, 2, 3, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  35 */ {"imad", 1, 3, 3, 0x3FFF, 0x4, {0x28, 0x28, 0x28}},
   /*  36 */ {"imax", 1, 2, 3, 0x3FFF, 0x4, {0x28, 0x28}},
   /*  37 */ {"imin", 1, 2, 3, 0x3FFF, 0x4, {0x28, 0x28}},
   /*  38 */ {"imul", 2, 2, 3, 0x3FFF, 0x4, {0x28, 0x28}},
   /*  39 */ {"ine", 1, 2, 3, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  40 */ {"ineg", 1, 1, 3, 0x3FFF, 0x4, {0x20}},
   /*  41 */ {"ishl", 1, 2, 3, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  42 */ {"ishr", 1, 2, 3, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  43 */ {"itof", 1, 1, 3, 0x3FFF, 0x4, {0x28}},
   /*  44 */ {"label", 0, 1, 0, 0x3FFF, 0x0, {0x0}},
   /*  45 */ {"ld", 1, 2, 2, 0x3FFF, 0x6, {0x20, 0x20}},
   /*  46 */ {"ld_ms", 1, 3, 2, 0x3FFF, 0x6, {0x20, 0x20, 0x40}},
   /*  47 */ {"log", 1, 1, 1, 0x3FFF, 0x5, {0x38}},
   /*  48 */ {"loop", 0, 0, 0, 0x3FFF, 0x0, {}},
   /*  49 */ {"lt", 1, 2, 1, 0x3FFF, 0x4, {0x38, 0x38}},
   /*  50 */ {"mad", 1, 3, 1, 0x3FFF, 0x5, {0x38, 0x38, 0x38}},
   /*  51 */ {"min", 1, 2, 1, 0x3FFF, 0x5, {0x38, 0x38}},
   /*  52 */ {"max", 1, 2, 1, 0x3FFF, 0x5, {0x38, 0x38}},
   /*  53 */ {"customdata", 0, 0, 0, 0x3FFF, 0x0, {}},
   /*  54 */ {"mov", 1, 1, 2, 0x3FFF, 0x5, {0x38}},
   /*  55 */ {"movc", 1, 3, 2, 0x3FFF, 0x5, {0x20, 0x38, 0x38}},
   /*  56 */ {"mul", 1, 2, 1, 0x3FFF, 0x5, {0x38, 0x38}},
   /*  57 */ {"ne", 1, 2, 1, 0x3FFF, 0x4, {0x38, 0x38}},
   /*  58 */ {"nop", 0, 0, 0, 0x3FFF, 0x0, {}},
   /*  59 */ {"not", 1, 1, 2, 0x3FFF, 0x4, {0x20}},
   /*  60 */ {"or", 1, 2, 2, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  61 */ {"resinfo", 1, 2, 2, 0x3FFF, 0x4, {0x40, 0x20}},
   /*  62 */ {"ret", 0, 0, 0, 0x3FFF, 0x0, {}},
   /*  63 */ {"retc", 0, 1, 2, 0x3FFF, 0x0, {0x140}},
   /*  64 */ {"round_ne", 1, 1, 1, 0x3FFF, 0x5, {0x38}},
   /*  65 */ {"round_ni", 1, 1, 1, 0x3FFF, 0x5, {0x38}},
   /*  66 */ {"round_pi", 1, 1, 1, 0x3FFF, 0x5, {0x38}},
   /*  67 */ {"round_z", 1, 1, 1, 0x3FFF, 0x5, {0x38}},
   /*  68 */ {"rsq", 1, 1, 1, 0x3FFF, 0x5, {0x38}},
   /*  69 */ {"sample", 1, 3, 1, 0x1044, 0x6, {0x20, 0x20, 0x0}},
   /*  70 */ {"sample_c", 1, 4, 1, 0x1044, 0x6, {0x20, 0x80, 0x0, 0x40}},
   /*  71 */ {"sample_c_lz", 1, 4, 1, 0x3FFF, 0x6, {0x20, 0x80, 0x0, 0x40}},
   /*  72 */ {"sample_l", 1, 4, 1, 0x3FFF, 0x6, {0x20, 0x20, 0x0, 0x40}},
   /*  73 */ {"sample_d", 1, 5, 1, 0x3FFF, 0x6, {0x20, 0x20, 0x0, 0x20, 0x20}},
   /*  74 */ {"sample_b", 1, 4, 1, 0x1044, 0x6, {0x20, 0x20, 0x0, 0x40}},
   /*  75 */ {"sqrt", 1, 1, 1, 0x3FFF, 0x5, {0x38}},
   /*  76 */ {"switch", 0, 1, 2, 0x3FFF, 0x0, {0x40}},
   /*  77 */ {"sincos", 2, 1, 1, 0x3FFF, 0x5, {0x38}},
   /*  78 */ {"udiv", 2, 2, 2, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  79 */ {"ult", 1, 2, 2, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  80 */ {"uge", 1, 2, 2, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  81 */ {"umul", 2, 2, 2, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  82 */ {"umad", 1, 3, 2, 0x3FFF, 0x4, {0x20, 0x20, 0x20}},
   /*  83 */ {"umax", 1, 2, 2, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  84 */ {"umin", 1, 2, 2, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  85 */ {"ushr", 1, 2, 2, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  86 */ {"utof", 1, 1, 2, 0x3FFF, 0x4, {0x20}},
   /*  87 */ {"xor", 1, 2, 2, 0x3FFF, 0x4, {0x20, 0x20}},
   /*  88 */ {"dcl_resource", 0, 1, 0, 0x3FFF, 0x0, {0x0}},
   /*  89 */ {"dcl_constantBuffer", 0, 1, 0, 0x3FFF, 0x0, {0x0}},
   /*  90 */ {"dcl_sampler", 0, 1, 0, 0x3FFF, 0x0, {0x0}},
   /*  91 */ {"dcl_indexRange", 1, 0, 0, 0x3FFF, 0x0, {}},
   /*  92 */ {"dcl_outputTopology", 0, 0, 0, 0x0822, 0x0, {}},
   /*  93 */ {"dcl_inputPrimitive", 0, 0, 0, 0x0822, 0x0, {}},
   /*  94 */ {"dcl_max_output_vertex_count", 0, 0, 0, 0x0822, 0x0, {}},
   /*  95 */ {"dcl_input", 1, 0, 0, 0x3FBB, 0x0, {}},
   /*  96 */ {"dcl_input_sgv", 1, 0, 0, 0x0933, 0x0, {}},
   /*  97 */ {"dcl_input_siv", 1, 0, 0, 0x0D33, 0x0, {}},
   /*  98 */ {"dcl_input_ps", 1, 0, 0, 0x1044, 0x0, {}},
   /*  99 */ {"dcl_input_ps_sgv", 1, 0, 0, 0x1044, 0x0, {}},
   /* 100 */ {"dcl_input_ps_siv", 1, 0, 0, 0x1044, 0x0, {}},
   /* 101 */ {"dcl_output", 1, 0, 0, 0x3FFF, 0x0, {}},
   /* 102 */ {"dcl_output_sgv", 1, 0, 0, 0x0822, 0x0, {}},
   /* 103 */ {"dcl_output_siv", 1, 0, 0, 0x0F33, 0x0, {}},
   /* 104 */ {"dcl_temps", 0, 0, 0, 0x3FFF, 0x0, {}},
   /* 105 */ {"dcl_indexableTemp", 0, 0, 0, 0x3FFF, 0x0, {}},
   /* 106 */ {"dcl_globalFlags", 0, 0, 0, 0x3FFF, 0x0, {}},
   /* 107 */ {"nelvor", 0, 0, 0, 0x3FFF, 0x0, {}},
   /* 108 */ {"lod", 1, 3, 1, 0x1040, 0x4, {0x20, 0x20, 0x0}},
   /* 109 */ {"gather4", 1, 3, 1, 0x3F70, 0x6, {0x20, 0x20, 0x40}},
   /* 110 */ {"samplepos", 1, 2, 1, 0x1040, 0x4, {0x20, 0x40}},
   /* 111 */ {"sampleinfo", 1, 1, 2, 0x3F70, 0x4, {0x20}},
   /* 112 */ {"reserved1", 0, 0, 0, 0x3F00, 0x0, {}},
   /* 113 */ {"hs_decls", 0, 0, 0, 0x0200, 0x0, {}},
   /* 114 */ {"hs_control_point_phase", 0, 0, 0, 0x0200, 0x0, {}},
   /* 115 */ {"hs_fork_phase", 0, 0, 0, 0x0200, 0x0, {}},
   /* 116 */ {"hs_join_phase", 0, 0, 0, 0x0200, 0x0, {}},
   /* 117 */ {"emit_stream", 0, 1, 0, 0x0800, 0x0, {0x0}},
   /* 118 */ {"cut_stream", 0, 1, 0, 0x0800, 0x0, {0x0}},
   /* 119 */ {"emitThenCut_stream", 0, 1, 0, 0x0800, 0x0, {0x0}},
   /* 120 */ {"interface_call", 0, 1, 2, 0x3F00, 0x0, {0x0}},
   /* 121 */ {"bufinfo", 1, 1, 0, 0x3F00, 0x4, {0x0}},
   /* 122 */ {"deriv_rtx_coarse", 1, 1, 1, 0x1000, 0x5, {0x38}},
   /* 123 */ {"deriv_rtx_fine", 1, 1, 1, 0x1000, 0x5, {0x38}},
   /* 124 */ {"deriv_rty_coarse", 1, 1, 1, 0x1000, 0x5, {0x38}},
   /* 125 */ {"deriv_rty_fine", 1, 1, 1, 0x1000, 0x5, {0x38}},
   /* 126 */ {"gather4_c", 1, 4, 1, 0x3F00, 0x6, {0x20, 0x20, 0x40, 0x40}},
   /* 127 */ {"gather4_po", 1, 4, 1, 0x3F00, 0x4, {0x20, 0x20, 0x20, 0x40}},
   /* 128 */ {"gather4_po_c", 1, 5, 1, 0x3F00, 0x4, {0x20, 0x20, 0x20, 0x80, 0x40}},
   /* 129 */ {"rcp", 1, 1, 1, 0x3F00, 0x5, {0x38}},
   /* 130 */ {"f32tof16", 1, 1, 1, 0x3F00, 0x4, {0x38}},
   /* 131 */ {"f16tof32", 1, 1, 1, 0x3F00, 0x4, {0x28}},
   /* 132 */ {"uaddc", 2, 2, 2, 0x3F00, 0x4, {0x20, 0x20}},
   /* 133 */ {"usubb", 2, 2, 2, 0x3F00, 0x4, {0x20, 0x20}},
   /* 134 */ {"countbits", 1, 1, 2, 0x3F00, 0x4, {0x20}},
   /* 135 */ {"firstbit_hi", 1, 1, 2, 0x3F00, 0x4, {0x20}},
   /* 136 */ {"firstbit_lo", 1, 1, 2, 0x3F00, 0x4, {0x20}},
   /* 137 */ {"firstbit_shi", 1, 1, 2, 0x3F00, 0x4, {0x20}},
   /* 138 */ {"ubfe", 1, 3, 2, 0x3F00, 0x4, {0x20, 0x20, 0x20}},
   /* 139 */ {"ibfe", 1, 3, 3, 0x3F00, 0x4, {0x20, 0x20, 0x20}},
   /* 140 */ {"bfi", 1, 4, 2, 0x3F00, 0x4, {0x20, 0x20, 0x20, 0x20}},
   /* 141 */ {"bfrev", 1, 1, 2, 0x3F00, 0x4, {0x20}},
   /* 142 */ {"swapc", 2, 3, 2, 0x3F00, 0x4, {0x20, 0x20, 0x20}},
   /* 143 */ {"dcl_stream", 0, 1, 0, 0x0800, 0x0, {0x0}},
   /* 144 */ {"dcl_function_body", 0, 0, 0, 0x3F00, 0x0, {}},
   /* 145 */ {"dcl_function_table", 0, 0, 0, 0x3F00, 0x0, {}},
   /* 146 */ {"dcl_interface", 0, 0, 0, 0x3F00, 0x0, {}},
   /* 147 */ {"dcl_input_control_point_count", 0, 0, 0, 0x0600, 0x0, {}},
   /* 148 */ {"dcl_output_control_point_count", 0, 0, 0, 0x0200, 0x0, {}},
   /* 149 */ {"dcl_tess_domain", 0, 0, 0, 0x0600, 0x0, {}},
   /* 150 */ {"dcl_tess_partitioning", 0, 0, 0, 0x0200, 0x0, {}},
   /* 151 */ {"dcl_tess_output_primitive", 0, 0, 0, 0x0200, 0x0, {}},
   /* 152 */ {"dcl_hs_max_tessfactor", 0, 0, 0, 0x0200, 0x0, {}},
   /* 153 */ {"dcl_hs_fork_phase_instance_count", 0, 0, 0, 0x0200, 0x0, {}},
   /* 154 */ {"dcl_hs_join_phase_instance_count", 0, 0, 0, 0x0200, 0x0, {}},
   /* 155 */ {"dcl_thread_group", 0, 0, 0, 0x2088, 0x0, {}},
   /* 156 */ {"dcl_uav_typed", 0, 1, 0, 0x3F00, 0x0, {0x0}},
   /* 157 */ {"dcl_uav_raw", 0, 1, 0, 0x3F88, 0x0, {0x0}},
   /* 158 */ {"dcl_uav_structured", 0, 1, 0, 0x3F88, 0x0, {0x0}},
   /* 159 */ {"dcl_tgsm_raw", 0, 1, 0, 0x2000, 0x0, {0x0}},
   /* 160 */ {"dcl_tgsm_structured", 0, 1, 0, 0x2088, 0x0, {0x0}},
   /* 161 */ {"dcl_resource_raw", 0, 1, 0, 0x3FFF, 0x0, {0x0}},
   /* 162 */ {"dcl_resource_structured", 0, 1, 0, 0x3FFF, 0x0, {0x0}},
   /* 163 */ {"ld_uav_typed", 1, 2, 2, 0x3F00, 0x4, {0x20, 0x20}},
   /* 164 */ {"store_uav_typed", 1, 2, 2, 0x3F00, 0x4, {0x20, 0x20}},
   /* 165 */ {"ld_raw", 1, 2, 2, 0x3FFF, 0x4, {0x40, 0x20}},
   /* 166 */ {"store_raw", 1, 2, 2, 0x3F88, 0x4, {0x40, 0x20}},
   /* 167 */ {"ld_structured", 1, 3, 2, 0x3FFF, 0x4, {0x40, 0x40, 0x20}},
   /* 168 */ {"store_structured", 1, 3, 2, 0x3F88, 0x4, {0x40, 0x40, 0x20}},
   /* 169 */ {"atomic_and", 1, 2, 2, 0x3F00, 0x400, {0x20, 0x40}},
   /* 170 */ {"atomic_or", 1, 2, 2, 0x3F00, 0x400, {0x20, 0x40}},
   /* 171 */ {"atomic_xor", 1, 2, 2, 0x3F00, 0x400, {0x20, 0x40}},
   /* 172 */ {"atomic_cmp_store", 1, 3, 2, 0x3F00, 0x400, {0x20, 0x40, 0x40}},
   /* 173 */ {"atomic_iadd", 1, 2, 3, 0x3F00, 0x400, {0x20, 0x40}},
   /* 174 */ {"atomic_imax", 1, 2, 3, 0x3F00, 0x400, {0x20, 0x40}},
   /* 175 */ {"atomic_imin", 1, 2, 3, 0x3F00, 0x400, {0x20, 0x40}},
   /* 176 */ {"atomic_umax", 1, 2, 2, 0x3F00, 0x400, {0x20, 0x40}},
   /* 177 */ {"atomic_umin", 1, 2, 2, 0x3F00, 0x400, {0x20, 0x40}},
   /* 178 */ {"imm_atomic_alloc", 1, 1, 0, 0x3F00, 0x400, {0x0}},
   /* 179 */ {"imm_atomic_consume", 1, 1, 0, 0x3F00, 0x400, {0x0}},
   /* 180 */ {"imm_atomic_iadd", 2, 2, 3, 0x3F00, 0x400, {0x20, 0x40}},
   /* 181 */ {"imm_atomic_and", 2, 2, 2, 0x3F00, 0x400, {0x20, 0x40}},
   /* 182 */ {"imm_atomic_or", 2, 2, 2, 0x3F00, 0x400, {0x20, 0x40}},
   /* 183 */ {"imm_atomic_xor", 2, 2, 2, 0x3F00, 0x400, {0x20, 0x40}},
   /* 184 */ {"imm_atomic_exch", 2, 2, 2, 0x3F00, 0x400, {0x20, 0x40}},
   /* 185 */ {"imm_atomic_cmp_exch", 2, 3, 2, 0x3F00, 0x400, {0x20, 0x40, 0x40}},
   /* 186 */ {"imm_atomic_imax", 2, 2, 3, 0x3F00, 0x400, {0x20, 0x40}},
   /* 187 */ {"imm_atomic_imin", 2, 2, 3, 0x3F00, 0x400, {0x20, 0x40}},
   /* 188 */ {"imm_atomic_umax", 2, 2, 2, 0x3F00, 0x400, {0x20, 0x40}},
   /* 189 */ {"imm_atomic_umin", 2, 2, 2, 0x3F00, 0x400, {0x20, 0x40}},
   /* 190 */ {"sync", 0, 0, 0, 0x3F88, 0x0, {}},
   /* 191 */ {"dadd", 1, 2, 4, 0x3F00, 0x5, {0x38, 0x38}},
   /* 192 */ {"dmax", 1, 2, 4, 0x3F00, 0x5, {0x38, 0x38}},
   /* 193 */ {"dmin", 1, 2, 4, 0x3F00, 0x5, {0x38, 0x38}},
   /* 194 */ {"dmul", 1, 2, 4, 0x3F00, 0x5, {0x38, 0x38}},
   /* 195 */ {"deq", 1, 2, 4, 0x3F00, 0x5, {0x38, 0x38}},
   /* 196 */ {"dge", 1, 2, 4, 0x3F00, 0x5, {0x38, 0x38}},
   /* 197 */ {"dlt", 1, 2, 4, 0x3F00, 0x5, {0x38, 0x38}},
   /* 198 */ {"dne", 1, 2, 4, 0x3F00, 0x5, {0x38, 0x38}},
   /* 199 */ {"dmov", 1, 1, 4, 0x3F00, 0x5, {0x38}},
   /* 200 */ {"dmovc", 1, 3, 4, 0x3F00, 0x5, {0x20, 0x38, 0x38}},
   /* 201 */ {"dtof", 1, 1, 4, 0x3F00, 0x4, {0x38}},
   /* 202 */ {"ftod", 1, 1, 1, 0x3F00, 0x4, {0x38}},
   /* 203 */ {"eval_snapped", 1, 2, 3, 0x1000, 0x4, {0x20, 0x20}},
   /* 204 */ {"eval_sample_index", 1, 2, 2, 0x1000, 0x4, {0x20, 0x40}},
   /* 205 */ {"eval_centroid", 1, 1, 0, 0x1000, 0x4, {0x20}},
   /* 206 */ {"dcl_gs_instance_count", 0, 0, 0, 0x0800, 0x0, {}},
   /* 207 */ {"abort", 0, 0, 0, 0x3F00, 0x0, {}},
   /* 208 */ {"debug_break", 0, 0, 0, 0x3F00, 0x0, {}},
   /* 209 */ {"reserved0", 0, 0, 0, 0x3F00, 0x0, {}},
   /* 210 */ {"ddiv", 1, 2, 4, 0x3F00, 0x5, {0x38, 0x38}},
   /* 211 */ {"dfma", 1, 3, 4, 0x3F00, 0x5, {0x38, 0x38, 0x38}},
   /* 212 */ {"drcp", 1, 1, 4, 0x3F00, 0x5, {0x38}},
   /* 213 */ {"msad", 1, 3, 2, 0x3F00, 0x4, {0x20, 0x20, 0x20}},
   /* 214 */ {"dtoi", 1, 1, 4, 0x3F00, 0x4, {0x38}},
   /* 215 */ {"dtou", 1, 1, 4, 0x3F00, 0x4, {0x38}},
   /* 216 */ {"itod", 1, 1, 3, 0x3F00, 0x4, {0x28}},
   /* 217 */ {"utod", 1, 1, 2, 0x3F00, 0x4, {0x20}},
};

// Indexed by the four control bits of the escape token: 0 is "idiv", 1 is "dfrc", 2 is "drsq". The
// operand rules refer to these rows by the same numbers (control 0, 1 and 2), so a new row belongs
// at the end.
const SM4OpcodeInfo sm4EscapeTable[] = {
   {"idiv", 2, 2, 0, 0x3FFF, 0x0, {0x0, 0x0}},
   {"dfrc", 1, 1, 4, 0x3F00, 0x5, {0x38}},
   {"drsq", 1, 1, 4, 0x3F00, 0x5, {0x38}},
};

} // namespace

// Both parameters come from a guest token, so both are bounded here and null means there is no
// such opcode. For every opcode but the escape the control is ignored, which lets
// SM4ParseInstruction pass bits 11-14 of the token without looking at the opcode first.
const SM4OpcodeInfo *
ShaderParseSM4_OpcodeInfo(uint32_t opcode,   // IN
                          uint32_t control)  // IN: sub-opcode of the escape
{
   if (opcode == SM4_OP_ESCAPE) {
      if (control >= sizeof sm4EscapeTable / sizeof sm4EscapeTable[0]) {
         return nullptr;
      }
      return &sm4EscapeTable[control];
   }
   if (opcode >= SM4_OP_COUNT) {
      return nullptr;
   }
   return &sm4OpcodeTable[opcode];
}


/*
 * The parser.
 */

#include <stddef.h>
#include <string.h>

#include "log.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

/*
 * The first check that fails in a parse is the reason the program is
 * refused (the checks around it fail only because it did); it is kept
 * for the one line ShaderParseSM4_ParseProgram logs.
 */
static thread_local const char *sm4Refusal;

// Returns false from the function it stands in and keeps the text of the first condition that
// failed. Checks nest: when an inner check fails, the outer SM4_REQUIRE around the call fails too,
// but finds sm4Refusal set and leaves it. A function that says plain "return false" records
// nothing, so the reason becomes the text of the caller's check. Because it returns at once, it
// must not be used while a function still holds blocks that nothing else would free;
// SM4CheckCallGraph carries an ok flag for that reason.
#define SM4_REQUIRE(cond)                \
   do {                                  \
      if (!(cond)) {                     \
         if (sm4Refusal == nullptr) {    \
            sm4Refusal = #cond;          \
         }                               \
         return false;                   \
      }                                  \
   } while (0)

namespace {

// Every allocation and free in the parser passes this kind, including the blocks handed out with
// the program, so they must come back through ShaderParseSM4_FreeProgram.
constexpr QELMemKind kParseKind = QELMemKind_Shim3DParse;
constexpr uint32_t kMaxFlowDepth = 64;
constexpr uint32_t kMaxCaseValues = 1000;
// Must stay a power of two, since SM4AddCase masks with kCaseSlots - 1. With at most 1000 values
// stored, at least 1048 slots are always empty, so a probe always ends.
constexpr uint32_t kCaseSlots = 2048;            /* open addressing, under half full */
// One budget for r# registers and x# elements together, summed over the whole program in
// tempsAndElements.
constexpr uint32_t kMaxTempsAndElements = 4096;
constexpr uint32_t kMaxIndexableTemps = 4096;
constexpr uint32_t kNoLabel = 0xFFFFFFFFu;

// ELSE is a kind of its own so that a second "else" in the same block finds no IF on top and is
// refused, while "endif" accepts either.
enum { SM4_FLOW_LOOP = 0, SM4_FLOW_SWITCH = 1, SM4_FLOW_IF = 2, SM4_FLOW_ELSE = 3 };

/* Hull-shader phases. */
enum {
   // The order of the values is used: SM4HullPhase compares with >= and <=, so "from the control
   // point phase on" includes the fork phase, the join phase and the code after a top-level "ret".
   // A new phase has to be placed with those comparisons in mind.
   SM4_PHASE_NONE = 0,
   SM4_PHASE_DECLS = 1,
   SM4_PHASE_CONTROL_POINT = 2,
   SM4_PHASE_FORK = 3,
   SM4_PHASE_JOIN = 4,
   SM4_PHASE_AFTER_RET = 5,
};

/* Opcodes the parser treats specially. */
enum {
   // The values are the row numbers of sm4OpcodeTable. Several rules use ranges between two of
   // them, such as OP_DCL_RESOURCE to OP_DCL_INDEX_RANGE, so the numbers carry meaning beyond
   // identity.
   OP_BREAK = 2, OP_BREAKC = 3, OP_CALL = 4, OP_CALLC = 5, OP_CASE = 6, OP_CONTINUE = 7,
   OP_CONTINUEC = 8, OP_DEFAULT = 10, OP_DISCARD = 13, OP_ELSE = 18, OP_ENDIF = 21,
   OP_ENDLOOP = 22, OP_ENDSWITCH = 23, OP_LABEL = 44, OP_LOOP = 48, OP_CUSTOMDATA = 53,
   OP_RET = 62, OP_RETC = 63, OP_SAMPLE_C = 70, OP_SWITCH = 76, OP_DCL_RESOURCE = 88,
   OP_DCL_CONSTANT_BUFFER = 89, OP_DCL_INDEX_RANGE = 91, OP_DCL_OUTPUT_TOPOLOGY = 92,
   OP_DCL_INPUT_PRIMITIVE = 93, OP_DCL_MAX_OUTPUT_VERTEX_COUNT = 94, OP_DCL_INPUT = 95,
   OP_DCL_OUTPUT = 101, OP_DCL_INDEXABLE_TEMP = 105, OP_HS_DECLS = 113,
   OP_HS_CONTROL_POINT_PHASE = 114, OP_HS_FORK_PHASE = 115, OP_HS_JOIN_PHASE = 116,
   OP_DCL_STREAM = 143, OP_DCL_FUNCTION_BODY = 144, OP_DCL_FUNCTION_TABLE = 145,
   OP_DCL_INTERFACE = 146, OP_DCL_INPUT_CP_COUNT = 147, OP_DCL_OUTPUT_CP_COUNT = 148,
   OP_DCL_TESS_DOMAIN = 149, OP_DCL_TESS_PARTITIONING = 150, OP_DCL_TESS_OUTPUT_PRIMITIVE = 151,
   OP_DCL_HS_MAX_TESSFACTOR = 152, OP_DCL_FORK_INSTANCES = 153, OP_DCL_JOIN_INSTANCES = 154,
   OP_DCL_THREAD_GROUP = 155, OP_DCL_UAV_TYPED = 156, OP_DCL_UAV_RAW = 157,
   OP_DCL_UAV_STRUCTURED = 158, OP_DCL_TGSM_RAW = 159, OP_DCL_TGSM_STRUCTURED = 160,
   OP_DCL_RESOURCE_RAW = 161, OP_DCL_RESOURCE_STRUCTURED = 162, OP_DCL_GS_INSTANCE_COUNT = 206,
};

/* Operand types beyond those of the header. */
enum {
   // These values come from bits 12-19 of an operand token. They also serve as bit numbers in the
   // 64-bit specialDeclared, which works because the decoder refuses a type above T_CYCLE, 40.
   T_ICB = 9, T_LABEL = 10, T_PRIM = 11, T_DEPTH = 12, T_RASTERIZER = 14, T_MASK = 15,
   T_STREAM = 16, T_FUNCTION_BODY = 17, T_INTERFACE = 19, T_FORK_INSTANCE = 23,
   T_JOIN_INSTANCE = 24, T_OUTPUT_CP_ID = 22, T_INPUT_CP = 25, T_OUTPUT_CP = 26,
   T_PATCH_CONSTANT = 27, T_DOMAIN = 28, T_THIS = 29, T_UAV = 30, T_TGSM = 31,
   T_THREAD_ID = 32, T_COVERAGE = 35, T_FLATTENED = 36, T_GS_INSTANCE = 37,
   T_DEPTH_GE = 38, T_DEPTH_LE = 39, T_CYCLE = 40,
};

// The set of values seen in one switch, an open-addressed hash. The used array is separate from
// the values because 0 is a legal case value and cannot mark an empty slot. A block takes about 10
// KB, which is why it is allocated for each "switch" and is not part of the flow stack.
struct SM4CaseBlock {
   uint32_t count;
   bool defaultSeen;
   uint8_t used[kCaseSlots];
   uint32_t value[kCaseSlots];
};

// One open block. The cases pointer is set for a switch and null for the other kinds; "endswitch"
// frees it, and SM4FreeScratch frees those of switches still open when a parse is refused.
struct SM4FlowEntry {
   uint32_t kind;
   SM4CaseBlock *cases;
};

/*
 * A register table. A hull shader reuses one phase table for all its fork
 * and join phases: the list of declared x# lets a new phase clear only
 * what the last one set. The x# arrays are allocated by the first
 * "dcl_indexableTemp", which most programs never have, so that a parse
 * does not zero 16 KB it does not use.
 */
struct SM4RegTable {
   // Temporaries r0 to r(tempCount - 1) may be used. The flag next to it is needed because
   // "dcl_temps 0" is a declaration too, and a second one must be refused even after a count of
   // zero.
   uint32_t tempCount;
   bool tempsDeclared;
   uint16_t *xElements;   /* kMaxIndexableTemps entries, 0: not declared; or null */
   uint16_t *xDeclared;   /* xDeclaredCount entries */
   uint32_t xDeclaredCount;
};

// Hides the lazy allocation: before the first "dcl_indexableTemp" there is no array, and every x#
// reads as 0 elements, which is the same answer as for an undeclared one. Any element index then
// fails the "index < elements" test.
inline uint32_t
SM4XElements(const SM4RegTable *t, uint32_t x)   // IN: x below kMaxIndexableTemps
{
   return t->xElements != nullptr ? t->xElements[x] : 0;
}

// A label known by its definition, by a call to it, or by both, in whichever order they come. A
// call may precede its label, so a node can be called and not yet defined; SM4CheckCallGraph
// settles that once the whole program has been read.
struct SM4LabelNode {
   uint32_t id;
   bool defined;
   bool called;
   uint32_t firstEdge;   /* into the adjacency built at the end */
   uint32_t edgeCount;
};

// Both ends are indices into the label array, not label ids. Indices stay valid when the array is
// moved by growth, pointers would not.
struct SM4Edge {
   uint32_t from;
   uint32_t to;
};

struct SM4FunctionTable {
   uint32_t id;
   uint32_t entries;
};

// The interface slots first to first + length - 1. Ranges are disjoint, and an "interface_call"
// has to name the first slot of one.
struct SM4InterfaceRange {
   uint32_t first;
   uint32_t length;
};

// Everything a parse learns before it reaches the current instruction. Declarations write the
// limits, masks and slot bits, and operand checks of later instructions read them, so a register
// must be declared ahead of its use. Zero means "not declared" or "none allowed" throughout, which
// is what lets SM4ParseWithOptions start from cleared memory.
struct SM4ParseState {
   SM4Program *program;
   uint32_t recordCapacity;
   const uint32_t *words;
   bool allowSM5;
   bool extended;
   bool interfaces;
   uint32_t bytecodeType;
   // The stage mask bits for this version and stage together. A row is allowed when its stageMask
   // shares a bit with it, so one test covers both questions.
   uint32_t stageBit;

   // Exclusive register limits set by SM4SetUpStage. A stage without such registers keeps 0, so a
   // compute program fails every v# and o# bound, and a geometry shader below version 5 has no
   // streams to name.
   uint32_t inputLimit;
   uint32_t patchLimit;
   uint32_t outputLimit;
   uint32_t streamLimit;

   SM4RegTable mainTable;
   SM4RegTable phaseTable;
   // Points at the table that r# and x# operands are checked against: the main one at first, the
   // phase one from a fork or join token until the next top-level "ret".
   SM4RegTable *table;
   // Not lowered when a phase table is reset, so the limit of 4096 applies to the sum over all
   // phases.
   uint32_t tempsAndElements;

   // Four component bits for each register in these arrays, 0x1 for x to 0x8 for w. A declaration
   // may claim only components that are still free, so v1.xy and v1.zw can be declared apart but
   // v1.xy and v1.yz cannot.
   uint8_t inputMask[32];
   uint8_t patchInputMask[32];
   uint8_t outputMask[32];
   // Holds the components declared in the current stream and is cleared by "dcl_stream", while
   // outputMask keeps the union over all streams. Duplicates are judged by this one, writes by the
   // union.
   uint8_t streamOutputMask[32];
   uint8_t outputCPMask[32];
   // The interpolation mode a pixel input was first declared with. Modes start at 1, so 0 can mean
   // "none yet".
   uint8_t interpolation[32];
   uint32_t inputRange;          /* bit per input register */
   uint32_t outputRange[4];      /* bit per output register, one word per component */
   bool outputRangeExists;
   bool anyInputRange;

   uint32_t inputArraySize;
   uint32_t outputCPArraySize;
   uint32_t inputCPCount;
   uint32_t outputCPCount;

   // Marks register-less operands such as the primitive id or a thread id once declared. The three
   // depth outputs share the bit of T_DEPTH.
   uint64_t specialDeclared;     /* bit per operand type */

   uint32_t resources[128 / 32];
   uint32_t uavs[64 / 32];
   uint32_t tgsm[8192 / 32];
   uint32_t samplers;
   uint32_t streams;
   uint32_t constantBuffers;
   // In rows. An undeclared buffer has size 0, so a literal row index into it fails without a
   // separate test of constantBuffers; a relative row index has to ask that mask instead.
   uint32_t constantBufferSize[15];
   uint32_t icbRows;
   bool icbSeen;

   uint32_t depth;
   // Kept beside the flow stack because "break" and "continue" may stand inside an "if" within the
   // loop, where the top entry does not show the loop.
   uint32_t openLoops;
   uint32_t openSwitches;

   uint32_t phase;
   bool hsDeclsSeen;
   bool controlPointPhaseSeen;
   uint32_t instructionsAtRet;
   // True only directly after a "ret" outside all blocks. SM4ControlFlow demands it before a
   // "label", so that code cannot run from one body into the next.
   bool lastWasTopLevelRet;

   SM4LabelNode *labels;
   uint32_t labelCount;
   uint32_t labelCapacity;
   // An entry of 0 is an empty slot, hence the + 1. The slot count is 0 or a power of two.
   uint32_t *labelSlots;         /* hash of id to node index + 1 */
   uint32_t labelSlotCount;
   SM4Edge *edges;
   uint32_t edgeCount;
   uint32_t edgeCapacity;
   uint32_t currentLabel;        /* node index, or kNoLabel */

   // Declared by "dcl_function_body", defined by a "label" with a function-body operand. Ids are
   // checked to be at most 255 before they index either array.
   uint8_t bodyDeclared[256];
   uint8_t bodyDefined[256];
   SM4FunctionTable *tables;
   uint32_t tableCount;
   uint32_t tableCapacity;
   uint32_t interfaceCount;

   // Set by an output or topology declaration made while no stream has been declared. It rules out
   // a later "dcl_stream", because those outputs would belong to no named stream.
   bool outputsBeforeStream;
   bool streamDeclared;
   bool threadGroupDeclared;

   /* Read only below their counts (depth, interfaceCount): not cleared at the start. */
   SM4FlowEntry flow[kMaxFlowDepth];
   SM4InterfaceRange interfaceRanges[256];
};

/* The fixed part lives on the caller's stack; only lists are allocated. */
static_assert(sizeof(SM4ParseState) < 8192, "parse state too large for a stack frame");

// Makes room for need elements by doubling: capacity 16 and need 17 gives 32, and an empty list
// starts at first. The array and its capacity are written only on success, so after a failure they
// still describe the old block and SM4FreeScratch can release it. Callers must store the pointer
// back, as the block may have moved.
bool
SM4Grow(void **array,        // IN/OUT
        uint32_t *capacity,  // IN/OUT
        uint32_t need,       // IN
        size_t elementSize,  // IN
        uint32_t first)      // IN: first capacity
{
   if (need <= *capacity) {
      return true;
   }
   // Sixty-four bits, so that doubling cannot wrap to a small number and leave the loop with too
   // little room.
   uint64_t next = *capacity == 0 ? first : (uint64_t)*capacity * 2;
   while (next < need) {
      next *= 2;
   }
   void *grown = QELMemMgr_TryRealloc(kParseKind, *array, (size_t)(next * elementSize));
   if (grown == nullptr) {
      return false;
   }
   *array = grown;
   *capacity = (uint32_t)next;
   return true;
}

// Performs no bound check. The slot has to be range-checked first: SM4CheckRegister tests "reg <=
// 127" or its like ahead of each call, and the claims in SM4AfterOperands run on operands that
// passed it.
inline bool
SM4BitTest(const uint32_t *bits, uint32_t n)
{
   return (bits[n / 32] >> (n % 32)) & 1;
}

inline void
SM4BitSet(uint32_t *bits, uint32_t n)
{
   bits[n / 32] |= 1u << (n % 32);
}

/* Set a bit that must not be set yet. */
inline bool
SM4BitClaim(uint32_t *bits, uint32_t n)
{
   // Testing before setting turns a second declaration of the same slot into a refusal. Used for
   // resources, unordered access views and group-shared memory, whose raw, typed and structured
   // forms share one number space.
   if (SM4BitTest(bits, n)) {
      return false;
   }
   SM4BitSet(bits, n);
   return true;
}

/* Mark mask in masks[reg]; false when a component was marked already. */
inline bool
SM4MaskClaim(uint8_t *masks, uint32_t reg, uint32_t mask)
{
   // All or nothing: with 0x3 marked, claiming 0xC succeeds and leaves 0xF, while claiming 0x6
   // fails on the shared y bit and changes nothing.
   if ((masks[reg] & mask) != 0) {
      return false;
   }
   masks[reg] |= (uint8_t)mask;
   return true;
}

// Takes count bits from bit low upward: SM4Bits(0x38000044, 24, 7) is 0x38, a length of 56 words.
// The count must stay below 32, since shifting a 32-bit 1 by 32 is undefined.
inline uint32_t
SM4Bits(uint32_t word, uint32_t low, uint32_t count)
{
   return (word >> low) & ((1u << count) - 1);
}

inline bool
SM4InRange(uint32_t v, uint32_t lo, uint32_t hi)
{
   return v >= lo && v <= hi;
}

bool
SM4IsVersion5(const SM4ParseState *st)
{
   return st->program->version == 50;
}

uint32_t
SM4Stage(const SM4ParseState *st)
{
   return st->program->programType;
}

/* A cursor over the words of one instruction. */
struct SM4Cursor {
   // The end is exclusive and lies at the end of the current instruction, not of the program, so a
   // malformed operand cannot read words of the next instruction.
   const uint32_t *words;
   uint32_t pos;
   uint32_t end;
};

inline bool
SM4Read(SM4Cursor *c, uint32_t *out)
{
   // On failure neither the position nor *out changes. The bound is tested before the access,
   // which makes this the one place where most guest words are fetched.
   if (c->pos >= c->end) {
      return false;
   }
   *out = c->words[c->pos++];
   return true;
}

// A literal has no register indices, so its value words share the storage of the index array, word
// i at byte 4 * i. The copy avoids writing a 32-bit value through a pointer of another type.
// Anything that sets index fields afterwards would overwrite the value, which fixes the order of
// steps in SM4ParseOperand.
void
SM4ImmSet(SM4Operand *op, uint32_t i, uint32_t w)
{
   memcpy(reinterpret_cast<uint8_t *>(&op->index[0]) + 4 * i, &w, 4);
}

/* The components an operand reads: its mask, its swizzle's union or its one component. */
uint32_t
SM4ComponentsRead(const SM4OperandHeader *h)
{
   if (h->numComponents == 1) {
      return 0x1;
   }
   // The field holds a code, not a count: 0 is no component, 1 is one and 2 is four.
   if (h->numComponents != 2) {
      return 0;
   }
   // A mask of 0x3 is returned as it is; the swizzle .xxyy reads x and y and gives 0x3 as well;
   // selecting z gives 1 << 2 = 0x4. The result is compared with the declared component masks.
   switch (h->selectionMode) {
   case 0: return h->swizzle[0];
   case 1: return 1u << h->swizzle[0] | 1u << h->swizzle[1] | 1u << h->swizzle[2] |
                  1u << h->swizzle[3];
   default: return 1u << h->swizzle[0];
   }
}

// The reverse of SM4SetHeader. The two list the same fields, and a field added to the header has
// to go into both, or it is lost when SM4CheckRegister rebuilds the header from the operand.
SM4OperandHeader
SM4HeaderOf(const SM4Operand *op)
{
   SM4OperandHeader h;
   h.numComponents = op->numComponents;
   h.selectionMode = op->selectionMode;
   memcpy(h.swizzle, op->swizzle, sizeof h.swizzle);
   h.type = op->type;
   h.indexDimension = op->indexDimension;
   h.modifier = op->modifier;
   return h;
}

void
SM4SetHeader(SM4Operand *op, const SM4OperandHeader *h)
{
   op->numComponents = h->numComponents;
   op->selectionMode = h->selectionMode;
   memcpy(op->swizzle, h->swizzle, sizeof op->swizzle);
   op->type = h->type;
   op->indexDimension = h->indexDimension;
   op->modifier = h->modifier;
}

/*
 * The fields of an operand token. Selection bits are decoded for
 * four-component operands only; the callers check the others' bits 2-7.
 */
bool
SM4DecodeOperandToken(uint32_t token,          // IN
                      SM4OperandHeader *h,     // OUT
                      uint32_t rep[2])         // OUT
{
   memset(h, 0, sizeof *h);
   // As an example, 0x001000F2 decodes to code 2 (four components), selection mode 0 with mask
   // 0xF, type 0, one index dimension and an immediate index. 0x00100E46 differs in its mode, 1,
   // and its swizzle bits 0xE4, which give x, y, z, w in order.
   h->numComponents = token & 3;
   SM4_REQUIRE(h->numComponents != 3);
   if (h->numComponents == 2) {
      h->selectionMode = SM4Bits(token, 2, 2);
      SM4_REQUIRE(h->selectionMode != 3);
      switch (h->selectionMode) {
      case 0:
         h->swizzle[0] = SM4Bits(token, 4, 4);
         break;
      case 1:
         for (uint32_t i = 0; i < 4; i++) {
            // Two bits for each result component, lowest first, from bit 4 on.
            h->swizzle[i] = SM4Bits(token, 4 + 2 * i, 2);
         }
         break;
      default:
         h->swizzle[0] = SM4Bits(token, 4, 2);
         break;
      }
   }
   h->type = SM4Bits(token, 12, 8);
   SM4_REQUIRE(h->type <= T_CYCLE);
   h->indexDimension = SM4Bits(token, 20, 2);
   SM4_REQUIRE(h->indexDimension != 3);
   // How each of the two indices is written: three bits apiece. They are returned apart from the
   // header because they steer the reading of the words that follow; the values are judged later,
   // in ShaderParseSM4_ParseIndex.
   rep[0] = SM4Bits(token, 22, 3);
   rep[1] = SM4Bits(token, 25, 3);
   return true;
}

/* The extended operand token: a modifier, nothing else. */
bool
SM4ReadOperandModifier(SM4Cursor *c,        // IN/OUT
                       uint32_t token,      // IN: the operand token
                       uint32_t *modifier)  // OUT
{
   *modifier = 0;
   // Bit 31 announces one more token. Without it nothing is consumed and the modifier is 0.
   if ((token & 0x80000000u) == 0) {
      return true;
   }
   uint32_t ext;
   SM4_REQUIRE(SM4Read(c, &ext));
   // The low six bits must say "modifier", the value must be 0-3, and bit 31 must be clear, so
   // extensions of an operand cannot be chained.
   SM4_REQUIRE(SM4Bits(ext, 0, 6) == 1);
   *modifier = SM4Bits(ext, 6, 8);
   SM4_REQUIRE(*modifier <= 3);
   SM4_REQUIRE((ext & 0x80000000u) == 0);
   return true;
}

} // namespace

// The reader for what SM4ImmSet wrote. It is meaningful for literal operands only, with i below 4.
// For a one-component literal just word 0 was read from the program; the rest are zero from the
// cleared record.
uint32_t
ShaderParseSM4_ImmWord(const SM4Operand *op, uint32_t i)
{
   uint32_t w;
   memcpy(&w, reinterpret_cast<const uint8_t *>(&op->index[0]) + 4 * i, 4);
   return w;
}


// Operands of these opcodes name a slot, a label or a range, which has to be known while parsing.
// SM4ReadOperandBody refuses a relative index for them, and the declaration code in
// SM4AfterOperands relies on that when it uses index[].immediate without looking at the
// representation. "callc" is not in the list, so its label is checked separately.
bool
ShaderParseSM4_NoRelativeIndex(uint32_t opcode)
{
   return opcode == OP_CALL || opcode == OP_LABEL ||
          SM4InRange(opcode, OP_DCL_RESOURCE, OP_DCL_INDEX_RANGE) ||
          SM4InRange(opcode, OP_DCL_INPUT, 103) || opcode == OP_DCL_STREAM ||
          SM4InRange(opcode, OP_DCL_UAV_TYPED, OP_DCL_RESOURCE_STRUCTURED);
}


// Answers whether an operand type may stand at this position of this opcode, from the raw type
// number, before the token is decoded. Positions run through the destinations first: for "ld" 0 is
// the result, 1 the address and 2 the resource. The first half treats widely usable types and
// lists where they may not stand; the switch treats special types and lists where they may. Shape,
// version and declaration are judged elsewhere.
bool
ShaderParseSM4_OperandTypeAllowed(uint32_t type,       // IN
                                  uint32_t position,   // IN: destinations, then sources
                                  uint32_t opcode,     // IN
                                  uint32_t control,    // IN: sub-opcode of the escape
                                  uint32_t btype)      // IN: bytecode program type
{
   const uint32_t op = opcode;
   auto in = [op](uint32_t lo, uint32_t hi) { return op >= lo && op <= hi; };
   bool general = type <= 4 || type == 8 || type == 9 || SM4InRange(type, 11, 13) ||
                  type == 15 || SM4InRange(type, 22, 28) || SM4InRange(type, 32, 40);
   if (general) {
      // These opcodes take only a special operand, such as a label, a sampler, a resource, a
      // stream or a view, so no general type fits at any position.
      if (op == 4 || op == 44 || op == 88 || op == 90 || in(117, 120) || op == 143 ||
          in(156, 162)) {
         return false;
      }
      if (op == OP_CASE) {
         return type == SM4_OPERAND_IMM32;
      }
      if (op == OP_DCL_CONSTANT_BUFFER) {
         return type == SM4_OPERAND_CONSTANT_BUFFER;
      }
      // Position 1 is the label of "callc", the resource of the query opcodes and the view of the
      // "imm_atomic" group.
      if ((op == 5 || op == 110 || op == 111 || op == 121 || in(178, 189)) && position == 1) {
         return false;
      }
      if (in(203, 205) && position == 1) {
         return type == SM4_OPERAND_INPUT;
      }
      if ((op == 45 || op == 46 || op == 61 || op == 163 || op == 165) && position == 2) {
         return false;
      }
      // For the sampling opcodes position 2 is the resource and position 3 the sampler; the
      // "gather4_po" pair below has an offset before them, which moves both up by one.
      if ((in(69, 74) || op == 108 || op == 109 || op == 126) &&
          (position == 2 || position == 3)) {
         return false;
      }
      if ((op == 127 || op == 128) && (position == 3 || position == 4)) {
         return false;
      }
      // Stores and plain atomics write to memory, so their first operand must be a view or
      // group-shared memory and not a register.
      if ((op == 164 || op == 166 || in(168, 177)) && position == 0) {
         return false;
      }
      if (op == 167 && position == 3) {
         return false;
      }
      return true;
   }
   const bool sample = in(69, 74) || op == 108 || op == 109 || op == 126;
   switch (type) {
   case SM4_OPERAND_IMM64:
      // Sixty-four-bit literals go with the double opcodes, in source positions. "dmovc" is split
      // off because its position 1 is a 32-bit condition, which leaves positions 2 and 3 for such
      // literals.
      if (in(191, 199) || op == 201 || in(210, 212) || op == 214 || op == 215 ||
          (op == SM4_OP_ESCAPE && (control == 1 || control == 2))) {
         return position >= 1;
      }
      return op == 200 && position >= 2;
   case SM4_OPERAND_SAMPLER:
      return (op == 90 && position == 0) || (sample && position == 3) ||
             ((op == 127 || op == 128) && position == 4);
   case SM4_OPERAND_RESOURCE:
      return ((op == 88 || op == 161 || op == 162) && position == 0) ||
             ((op == 110 || op == 111 || op == 121) && position == 1) ||
             ((op == 45 || op == 46 || op == 61 || sample || op == 165) && position == 2) ||
             ((op == 127 || op == 128 || op == 167) && position == 3);
   case T_LABEL:
      return op == 4 || op == 44 || (op == 5 && position == 1);
   case T_RASTERIZER:
      return (op == 110 || op == 111) && position == 1;
   case T_STREAM:
      return in(117, 119) || op == 143;
   case T_FUNCTION_BODY:
      return op == 44;
   case T_INTERFACE:
      return op == 120;
   case T_THIS:
      return op == SM4_OP_MOV && position == 1;
   case T_UAV:
      return ((in(156, 158) || op == 164 || op == 166 || in(168, 177)) && position == 0) ||
             ((op == 121 || in(178, 189)) && position == 1) ||
             ((op == 61 || op == 163 || op == 165) && position == 2) ||
             (op == 167 && position == 3);
   case T_TGSM:
      // Tested on the bytecode type and not on the program type: a 4.x program with type 3 or 4 is
      // treated as compute by SM4SetUpStage, yet is refused group-shared memory here.
      if (btype != 5) {
         return false;
      }
      return ((op == 159 || op == 160 || op == 166 || in(168, 177)) && position == 0) ||
             (in(180, 189) && position == 1) || (op == 165 && position == 2) ||
             (op == 167 && position == 3);
   default:
      return false;   /* 18, 20, 21 and anything above 40 */
   }
}


bool
ShaderParseSM4_OperandTypeForVersion(const SM4Program *program,   // IN
                                     bool shaderInterfaces,       // IN
                                     uint32_t type)               // IN
{
   // Function bodies, interfaces and the other types of that group need the interface setting,
   // whatever the version.
   if (!shaderInterfaces && (SM4InRange(type, 17, 21) || type == T_THIS)) {
      return false;
   }
   // The type numbers grew with the format, so a version is an upper bound: 13 for 4.0, 15 for
   // 4.1, 40 for 5.0. Compute programs of a 4.x version are exempt, since thread ids, views and
   // group-shared memory all lie above 15.
   switch (program->version) {
   case 40:
      return type <= 13 || program->programType == SM4_PROGRAM_CS;
   case 41:
      return type <= 15 || program->programType == SM4_PROGRAM_CS;
   default:
      return type <= T_CYCLE;
   }
}


namespace {

/* What the operand checks need to know of the instruction. */
struct SM4InstContext {
   // Built once per instruction in SM4ParseInstruction and passed down unchanged. The row supplies
   // the literal class and the source flags, and control is 0 for anything but the escape.
   SM4Instruction *inst;
   const SM4OpcodeInfo *row;
   uint32_t opcode;
   uint32_t control;   /* the sub-opcode for the escape */
};

// The sampler of these opcodes selects a channel and so carries four-component selection bits,
// where other samplers have no components.
bool
SM4IsGather(uint32_t opcode)
{
   return opcode == 109 || SM4InRange(opcode, 126, 128);
}

bool
SM4IsInputDeclaration(uint32_t opcode)
{
   return SM4InRange(opcode, OP_DCL_INPUT, 100);
}

bool
SM4IsOutputDeclaration(uint32_t opcode)
{
   return SM4InRange(opcode, OP_DCL_OUTPUT, 103);
}

/* The shape rules of a destination by its type. */
bool
SM4DestinationShape(const SM4ParseState *st,   // IN
                    uint32_t opcode,           // IN
                    const SM4OperandHeader *h) // IN
{
   // A destination is judged by its type, the stage and the opcode together, because some types
   // are legal destinations only in a declaration. Register numbers are not looked at here;
   // SM4CheckRegister does that once the indices have been read.
   const uint32_t stage = SM4Stage(st);
   // An empty write mask does not count as four components, so a destination such as r0 with mask
   // 0 is refused for every type that needs them.
   const bool four = h->numComponents == 2 && h->swizzle[0] != 0;
   const bool none = h->numComponents == 0;
   const bool one = h->numComponents == 1;
   const bool dclInput = opcode == OP_DCL_INPUT;
   const uint32_t dim = h->indexDimension;
   switch (h->type) {
   case SM4_OPERAND_TEMP:
   case SM4_OPERAND_OUTPUT:
      return dim == 1 && four;
   case SM4_OPERAND_INPUT:
      if (stage == SM4_PROGRAM_DS || stage == SM4_PROGRAM_CS) {
         return false;
      }
      // Vertex and pixel shaders address an input as v[register], geometry and hull shaders as
      // v[vertex][register].
      SM4_REQUIRE(dim == (stage == SM4_PROGRAM_VS || stage == SM4_PROGRAM_PS ? 1u : 2u));
      SM4_REQUIRE(four);
      switch (stage) {
      case SM4_PROGRAM_VS:
      case SM4_PROGRAM_GS:
         // An input is never written by ordinary code. It takes the destination place only in
         // declarations, and which of those depends on the stage.
         return opcode == OP_DCL_INDEX_RANGE || SM4InRange(opcode, 95, 97);
      case SM4_PROGRAM_PS:
         return opcode == OP_DCL_INDEX_RANGE || SM4InRange(opcode, 96, 100);
      default:
         return opcode == OP_DCL_INDEX_RANGE || dclInput;
      }
   case SM4_OPERAND_INDEXABLE_TEMP:
      return dim == 2 && four;
   case T_PRIM:
      return dim == 0 && none && dclInput &&
             (stage == SM4_PROGRAM_GS || stage == SM4_PROGRAM_HS || stage == SM4_PROGRAM_DS);
   case T_DEPTH:
   case T_DEPTH_GE:
   case T_DEPTH_LE:
      return dim == 0 && one && stage == SM4_PROGRAM_PS;
   case SM4_OPERAND_NULL:
      return dim == 0 && none;
   case T_MASK:
      // "dcl_output" names the coverage mask without components, whereas an instruction that
      // writes it selects one.
      return dim == 0 && (opcode == OP_DCL_OUTPUT ? none : one) && stage == SM4_PROGRAM_PS;
   case T_OUTPUT_CP_ID:
   case T_FORK_INSTANCE:
   case T_JOIN_INSTANCE:
      return dim == 0 && none && dclInput && stage == SM4_PROGRAM_HS;
   case T_INPUT_CP:
      return dim == 2 && four && (opcode == OP_DCL_INDEX_RANGE || dclInput) &&
             (stage == SM4_PROGRAM_HS || stage == SM4_PROGRAM_DS);
   case T_OUTPUT_CP:
      return dim == 2 && four && dclInput && stage == SM4_PROGRAM_HS;
   case T_PATCH_CONSTANT:
      SM4_REQUIRE(dim == 1 && four);
      if (stage == SM4_PROGRAM_HS) {
         return dclInput;
      }
      return stage == SM4_PROGRAM_DS &&
             (opcode == OP_DCL_INDEX_RANGE || dclInput || opcode == 97);
   case T_DOMAIN:
      return dim == 0 && four && dclInput && stage == SM4_PROGRAM_DS;
   case T_UAV:
   case T_TGSM:
      SM4_REQUIRE(dim == 1);
      // Atomics act on one memory cell and take no mask; stores and typed loads say which
      // components they touch.
      return SM4InRange(opcode, 169, 189) ? none : four;
   case T_THREAD_ID:
   case 33:
   case 34:
      return dim == 0 && four && dclInput && stage == SM4_PROGRAM_CS;
   case T_COVERAGE:
      return dim == 0 && one && dclInput && stage == SM4_PROGRAM_PS;
   case T_FLATTENED:
      return dim == 0 && none && dclInput && stage == SM4_PROGRAM_CS;
   case T_GS_INSTANCE:
      return dim == 0 && none && dclInput && stage == SM4_PROGRAM_GS;
   case T_CYCLE:
      return dim == 0 && four;
   default:
      return false;
   }
}

/* The shape rules of a source by its type. */
bool
SM4SourceShape(const SM4ParseState *st,   // IN
               uint32_t opcode,           // IN
               const SM4OperandHeader *h) // IN
{
   // The counterpart of SM4DestinationShape. The same type often has another shape as a source:
   // the declared-only special inputs have no components in their declaration but are read with
   // one or four, and an immediate appears with one or four and no index.
   const uint32_t stage = SM4Stage(st);
   const bool four = h->numComponents == 2;
   const bool none = h->numComponents == 0;
   const bool one = h->numComponents == 1;
   const uint32_t dim = h->indexDimension;
   switch (h->type) {
   case SM4_OPERAND_TEMP:
   case T_ICB:
   case T_THIS:
      return dim == 1 && four;
   case T_PATCH_CONSTANT:
      return dim == 1 && four && (stage == SM4_PROGRAM_HS || stage == SM4_PROGRAM_DS);
   case SM4_OPERAND_INPUT:
      if (stage == SM4_PROGRAM_DS || stage == SM4_PROGRAM_CS) {
         return false;
      }
      return four &&
             dim == (stage == SM4_PROGRAM_VS || stage == SM4_PROGRAM_PS ? 1u : 2u);
   case SM4_OPERAND_INDEXABLE_TEMP:
   case SM4_OPERAND_CONSTANT_BUFFER:
      return dim == 2 && four;
   case T_INPUT_CP:
      return dim == 2 && four && (stage == SM4_PROGRAM_HS || stage == SM4_PROGRAM_DS);
   case T_OUTPUT_CP:
      return dim == 2 && four && stage == SM4_PROGRAM_HS;
   case T_INTERFACE:
      return dim == 2 && none;
   case SM4_OPERAND_IMM32:
      return dim == 0 && (one || four);
   case SM4_OPERAND_IMM64:
      return dim == 0 && four;
   case SM4_OPERAND_SAMPLER:
      return dim == 1 && (SM4IsGather(opcode) ? four : none);
   case SM4_OPERAND_RESOURCE:
      // A declaration names the slot alone; an instruction that reads the resource swizzles its
      // result.
      return dim == 1 &&
             (opcode == OP_DCL_RESOURCE || opcode == 161 || opcode == 162 ? none : four);
   case T_LABEL:
   case T_FUNCTION_BODY:
      return dim == 1 && none;
   case T_STREAM:
      return dim == 1 && (none || four) && stage == SM4_PROGRAM_GS;
   case T_PRIM:
      return dim == 0 && one &&
             (stage == SM4_PROGRAM_GS || stage == SM4_PROGRAM_HS || stage == SM4_PROGRAM_DS);
   case T_RASTERIZER:
      return dim == 0 && four;
   case T_OUTPUT_CP_ID:
      return dim == 0 && one && stage == SM4_PROGRAM_HS;
   case T_FORK_INSTANCE:
   case T_JOIN_INSTANCE:
      return dim == 0 && (none || four) && stage == SM4_PROGRAM_HS;
   case T_DOMAIN:
      return dim == 0 && four && stage == SM4_PROGRAM_DS;
   case T_UAV:
      return dim == 1 &&
             (SM4InRange(opcode, 156, 158) || opcode == 178 || opcode == 179 ? none : four);
   case T_TGSM:
      return dim == 1 && (opcode == 159 || opcode == 160 ? none : four) &&
             stage == SM4_PROGRAM_CS;
   case T_THREAD_ID:
   case 33:
   case 34:
   case T_FLATTENED:
      return dim == 0 && four && stage == SM4_PROGRAM_CS;
   case T_COVERAGE:
      return dim == 0 && four && stage == SM4_PROGRAM_PS;
   case T_GS_INSTANCE:
      return dim == 0 && four && stage == SM4_PROGRAM_GS;
   case T_CYCLE:
      return dim == 0 && four;
   default:
      return false;
   }
}

} // namespace


/*
 * A relatively addressed input or output: its base register must lie in
 * an index range (of every written component, for outputs).
 */
static bool
ShaderParseSM4_RelativeRegisterAllowed(const SM4ParseState *st,   // IN
                                       uint32_t mask,             // IN: components
                                       uint32_t type,             // IN: v# or o#
                                       uint32_t base)             // IN
{
   // Three conditions open the lenient rule: the extended option, a version below 5, and no index
   // range declared so far. One "dcl_indexRange" on inputs or outputs is enough to bring the
   // strict rule back for the instructions after it.
   bool relaxed = st->extended && !SM4IsVersion5(st) && !st->anyInputRange &&
                  !st->outputRangeExists;
   if (type == SM4_OPERAND_INPUT) {
      // The bound comes first, since base then indexes the masks and serves as a shift count.
      SM4_REQUIRE(base < st->inputLimit);
      if (relaxed) {
         return st->inputMask[base] != 0;
      }
      return ((st->inputRange >> base) & 1) != 0;
   }
   SM4_REQUIRE(base < st->outputLimit);
   if (relaxed) {
      return (st->outputMask[base] & mask) == mask;
   }
   // With a range over o2.xy, a relative write to o2 with mask 0x3 passes, while mask 0x7 fails at
   // the z component.
   for (uint32_t c = 0; c < 4; c++) {
      if ((mask >> c) & 1) {
         SM4_REQUIRE(((st->outputRange[c] >> base) & 1) != 0);
      }
   }
   return true;
}


/* One index: its immediate word and/or its relative register. */
static bool
ShaderParseSM4_ParseIndex(SM4ParseState *st,           // IN
                          uint32_t representation,     // IN
                          SM4Cursor *c,                // IN/OUT
                          SM4OperandIndex *index,      // OUT
                          const SM4Instruction *inst)  // IN
{
   (void)inst;
   // For cb0[r1.x + 4] the second index has representation 3: the word 4 comes first, then the
   // operand token of r1, then the word 1. Representation 2 is the same without the leading
   // offset, and 0 is the plain number.
   index->representation = representation;
   switch (representation) {
   case 0:
      return SM4Read(c, &index->immediate);
   case 3:
      SM4_REQUIRE(SM4Read(c, &index->immediate));
      break;
   case 2:
      break;
   default:
      return false;   /* the 64-bit forms and unused values */
   }
   uint32_t token;
   uint32_t rep[2];
   SM4OperandHeader *h = &index->relative;
   SM4_REQUIRE(SM4Read(c, &token));
   SM4_REQUIRE(SM4DecodeOperandToken(token, h, rep));
   SM4_REQUIRE(SM4ReadOperandModifier(c, token, &h->modifier));
   // The address is a single number, so the register must select exactly one of its four
   // components.
   SM4_REQUIRE(h->numComponents == 2 && h->selectionMode == 2);
   // The register used for addressing must itself have literal indices, which rules out nesting
   // and keeps this function from needing recursion.
   SM4_REQUIRE(rep[0] == 0 && (h->indexDimension < 2 || rep[1] == 0));
   if (h->type == SM4_OPERAND_TEMP) {
      SM4_REQUIRE(h->indexDimension == 1);
      SM4_REQUIRE(SM4Read(c, &index->relativeIndex0));
      // The address register must exist in the current table. For x# the second index is bounded
      // by the declared element count, which is 0 for an undeclared array.
      return index->relativeIndex0 < st->table->tempCount;
   }
   SM4_REQUIRE(h->type == SM4_OPERAND_INDEXABLE_TEMP && h->indexDimension == 2);
   SM4_REQUIRE(SM4Read(c, &index->relativeIndex0));
   SM4_REQUIRE(SM4Read(c, &index->relativeIndex1));
   SM4_REQUIRE(index->relativeIndex0 < kMaxIndexableTemps);
   return index->relativeIndex1 < SM4XElements(st->table, index->relativeIndex0);
}


namespace {

inline bool
SM4IsRelative(const SM4OperandIndex *ix)
{
   return ix->representation == 2 || ix->representation == 3;
}

/* Base register of an index: the immediate, or 0 for a purely relative one. */
inline uint32_t
SM4IndexBase(const SM4OperandIndex *ix)
{
   // For a purely relative index the immediate was never read, so the range rules start from
   // register 0.
   return ix->representation == 2 ? 0 : ix->immediate;
}

/* Register bounds and declarations behind an operand whose indices are read. */
bool
SM4CheckRegister(SM4ParseState *st,            // IN
                 const SM4InstContext *ctx,    // IN
                 const SM4Operand *op,         // IN
                 bool isDst)                   // IN
{
   // Runs after the indices are read and decides whether the register exists, has been declared
   // and covers the components in use. A relative index has no value yet, so such operands pass or
   // fall back on rules about their base. Declaring opcodes skip the "declared" part, because
   // SM4AfterOperands sets those bits only after this check, but they still get the upper bounds
   // here.
   const uint32_t opcode = ctx->opcode;
   const SM4OperandIndex *i0 = &op->index[0];
   const SM4OperandIndex *i1 = &op->index[1];
   SM4OperandHeader h = SM4HeaderOf(op);
   const uint32_t comps = SM4ComponentsRead(&h);

   if (op->indexDimension == 1) {
      const bool rel = SM4IsRelative(i0);
      const uint32_t reg = i0->immediate;
      switch (op->type) {
      case SM4_OPERAND_TEMP:
         return rel || reg < st->table->tempCount;
      case SM4_OPERAND_INPUT:
         if (rel) {
            return opcode == OP_DCL_INDEX_RANGE || SM4IsInputDeclaration(opcode) ||
                   ShaderParseSM4_RelativeRegisterAllowed(st, comps, SM4_OPERAND_INPUT,
                                                          SM4IndexBase(i0));
         }
         SM4_REQUIRE(reg < st->inputLimit);
         if (opcode == OP_DCL_INDEX_RANGE || SM4IsInputDeclaration(opcode)) {
            return true;
         }
         // With v2 declared as .xy (0x3), reading .xyz needs 0x7; 0x3 & 0x7 is 0x3, so the operand
         // is refused.
         return comps != 0 && (st->inputMask[reg] & comps) == comps;
      case SM4_OPERAND_OUTPUT:
         if (rel) {
            return ShaderParseSM4_RelativeRegisterAllowed(st, comps, SM4_OPERAND_OUTPUT,
                                                          SM4IndexBase(i0));
         }
         SM4_REQUIRE(reg < st->outputLimit);
         if (opcode == OP_DCL_INDEX_RANGE || SM4IsOutputDeclaration(opcode)) {
            return true;
         }
         return (st->outputMask[reg] & comps) == comps;
      case SM4_OPERAND_SAMPLER:
         // The "reg <= 15" test must stay in front of the shift, and likewise the bounds of the
         // cases below in front of their bit tests.
         return rel || (reg <= 15 && (opcode == SM4_OP_DCL_SAMPLER || ((st->samplers >> reg) & 1)));
      case SM4_OPERAND_RESOURCE:
         return rel || (reg <= 127 && (opcode == OP_DCL_RESOURCE || opcode == 161 ||
                                       opcode == 162 || SM4BitTest(st->resources, reg)));
      case T_ICB:
         return rel || reg < st->icbRows;
      case T_STREAM:
         return !rel && reg < st->streamLimit &&
                (opcode == OP_DCL_STREAM || ((st->streams >> reg) & 1));
      case T_UAV:
         return rel || (reg <= 63 && (SM4InRange(opcode, 156, 158) ||
                                      SM4BitTest(st->uavs, reg)));
      case T_TGSM:
         return rel || (reg <= 8191 && (opcode == 159 || opcode == 160 ||
                                        SM4BitTest(st->tgsm, reg)));
      case T_PATCH_CONSTANT:
         return rel || reg < st->patchLimit;
      default:
         return true;
      }
   }
   if (op->indexDimension == 2) {
      switch (op->type) {
      case SM4_OPERAND_INPUT:
      case T_INPUT_CP: {
         // In these declarations the first index is an array size and not a vertex number, so the
         // comparison with the declared size would make no sense.
         if (opcode == OP_DCL_INDEX_RANGE || opcode == OP_DCL_INPUT || opcode == 97) {
            return true;
         }
         SM4_REQUIRE(SM4IsRelative(i0) || i0->immediate < st->inputArraySize);
         uint32_t reg = SM4IndexBase(i1);
         SM4_REQUIRE(reg < st->inputLimit);
         if (SM4IsRelative(i1)) {
            bool relaxed = st->extended && !SM4IsVersion5(st) && !st->anyInputRange &&
                           !st->outputRangeExists;
            // Unlike the one-index form, any declared component of the register is enough here.
            return relaxed ? st->inputMask[reg] != 0 : ((st->inputRange >> reg) & 1) != 0;
         }
         return st->inputMask[reg] != 0;
      }
      case SM4_OPERAND_INDEXABLE_TEMP:
         if (opcode == OP_DCL_INDEXABLE_TEMP) {
            return true;
         }
         // Which x# array is meant must be a literal; only the element inside it may be computed.
         SM4_REQUIRE(i0->representation == 0 && i0->immediate < kMaxIndexableTemps);
         if (SM4IsRelative(i1)) {
            return SM4XElements(st->table, i0->immediate) != 0;
         }
         return i1->immediate < SM4XElements(st->table, i0->immediate);
      case SM4_OPERAND_CONSTANT_BUFFER:
         if (opcode == OP_DCL_CONSTANT_BUFFER || SM4IsRelative(i0)) {
            return true;
         }
         // The slot indexes constantBufferSize, which has 15 entries.
         SM4_REQUIRE(i0->immediate <= 14);
         if (SM4IsRelative(i1)) {
            return ((st->constantBuffers >> i0->immediate) & 1) != 0;
         }
         return i1->immediate < st->constantBufferSize[i0->immediate];
      case T_OUTPUT_CP: {
         if (opcode == OP_DCL_INDEX_RANGE || SM4InRange(opcode, 95, 97)) {
            return true;
         }
         SM4_REQUIRE(SM4IsRelative(i0) || i0->immediate < st->outputCPArraySize);
         uint32_t reg = SM4IndexBase(i1);
         return reg <= 31 && st->outputCPMask[reg] != 0;
      }
      default:
         return true;
      }
   }
   switch (op->type) {
   case T_PRIM:
   case T_OUTPUT_CP_ID:
   case T_FORK_INSTANCE:
   case T_JOIN_INSTANCE:
   case T_DOMAIN:
   case T_THREAD_ID:
   case 33:
   case 34:
   case T_COVERAGE:
   case T_FLATTENED:
   case T_GS_INSTANCE:
   case T_CYCLE:
      // Register-less inputs have no mask to consult. Apart from the "dcl_input" that introduces
      // them, their bit in specialDeclared must be set.
      return opcode == OP_DCL_INPUT || ((st->specialDeclared >> op->type) & 1) != 0;
   default:
      (void)isDst;
      return true;
   }
}

/* Reads the indices of an operand; immediates read their value words instead. */
bool
SM4ReadOperandBody(SM4ParseState *st,          // IN
                   SM4Cursor *c,               // IN/OUT
                   const SM4InstContext *ctx,  // IN
                   const uint32_t rep[2],      // IN
                   SM4Operand *op)             // IN/OUT
{
   if (op->type == SM4_OPERAND_IMM32 || op->type == SM4_OPERAND_IMM64) {
      // Class 0 opcodes take no literals, and a 32-bit literal is not accepted by class 4, the
      // double-precision opcodes.
      uint32_t dataClass = ctx->row->dataClass;
      if (op->type == SM4_OPERAND_IMM32) {
         SM4_REQUIRE(dataClass >= 1 && dataClass <= 3);
      } else {
         SM4_REQUIRE(dataClass >= 1 && dataClass <= 4);
      }
      // A four-component 64-bit literal also takes four words, since it holds two doubles.
      uint32_t n = op->numComponents == 1 ? 1 : 4;
      for (uint32_t i = 0; i < n; i++) {
         uint32_t w;
         SM4_REQUIRE(SM4Read(c, &w));
         SM4ImmSet(op, i, w);
      }
      return true;
   }
   for (uint32_t d = 0; d < op->indexDimension; d++) {
      if (rep[d] == 2 || rep[d] == 3) {
         // Both refusals come before any index word is read. Relative addressing of samplers
         // begins with version 5.
         SM4_REQUIRE(!ShaderParseSM4_NoRelativeIndex(ctx->opcode));
         SM4_REQUIRE(op->type != SM4_OPERAND_SAMPLER || SM4IsVersion5(st));
      }
      SM4_REQUIRE(ShaderParseSM4_ParseIndex(st, rep[d], c, &op->index[d], ctx->inst));
   }
   return true;
}

} // namespace


/*
 * The header of a source operand (or of a relative register's operand):
 * the token's fields and the source rules of its type.
 */
static bool
ShaderParseSM4_ParseSourceHeader(SM4ParseState *st,      // IN
                                 uint32_t token,         // IN
                                 uint32_t extToken,      // IN: 0 when none
                                 uint32_t opcode,        // IN
                                 SM4Operand *op)         // OUT
{
   // The type is taken from the raw token so that the sampler adjustment can be made before
   // decoding, which would otherwise see an operand without components.
   uint32_t type = SM4Bits(token, 12, 8);
   if (st->extended && type == SM4_OPERAND_SAMPLER && SM4IsGather(opcode) &&
       (token & 3) == 0) {
      token |= 2;   /* a legacy gather sampler without components */
   }
   SM4OperandHeader h;
   uint32_t rep[2];
   SM4_REQUIRE(SM4DecodeOperandToken(token, &h, rep));
   if (type == SM4_OPERAND_IMM32 || type == SM4_OPERAND_IMM64 || h.numComponents != 2) {
      // Selection bits have no meaning for literals or for operands without four components, so
      // bits 2-7 must be zero.
      SM4_REQUIRE((token & 0xFC) == 0);
      h.selectionMode = 0;
      memset(h.swizzle, 0, sizeof h.swizzle);
   } else if (type == T_STREAM) {
      SM4_REQUIRE(h.selectionMode == 0 && h.swizzle[0] == 0xF);
   } else {
      // Mode 0 is a write mask, which a source cannot have. A stream operand is the exception
      // handled above, and it must carry the full mask.
      SM4_REQUIRE(h.selectionMode != 0);
   }
   if (st->extended && type == T_PRIM && h.numComponents == 0) {
      h.numComponents = 1;
   }
   // The shape is tested after the two adjustments for extended parses, so the type rules need to
   // know only one form.
   SM4_REQUIRE(SM4SourceShape(st, opcode, &h));
   if (extToken != 0) {
      uint32_t modifier = SM4Bits(extToken, 6, 8);
      SM4_REQUIRE(SM4Bits(extToken, 0, 6) == 1 && modifier <= 3 &&
                  (extToken & 0x80000000u) == 0);
      h.modifier = modifier;
   }
   SM4SetHeader(op, &h);
   // The representations are handed back through the index fields; SM4ParseOperand picks them up
   // and clears them again.
   op->index[0].representation = rep[0];
   op->index[1].representation = rep[1];
   return true;
}


namespace {

/* One operand at a position (destinations first), into its record. */
bool
SM4ParseOperand(SM4ParseState *st,          // IN
                SM4Cursor *c,               // IN/OUT
                const SM4InstContext *ctx,  // IN
                uint32_t position,          // IN
                bool isDst,                 // IN
                SM4Operand *op)             // OUT
{
   // The order is from cheap to dependent: type against position, type against version, token
   // shape, indices, and last the register itself. Each step relies on the ones before it, so the
   // register check never sees an operand with an unread index or a shape its type does not allow.
   uint32_t token;
   SM4_REQUIRE(SM4Read(c, &token));
   uint32_t type = SM4Bits(token, 12, 8);
   SM4_REQUIRE(ShaderParseSM4_OperandTypeAllowed(type, position, ctx->opcode, ctx->control,
                                                 st->bytecodeType));
   SM4_REQUIRE(ShaderParseSM4_OperandTypeForVersion(st->program, st->interfaces, type));
   uint32_t rep[2];
   if (isDst) {
      if (st->extended && (type == T_PRIM || type == T_DEPTH)) {
         // Clears bits 4-7, the mask bits, so that an extended parse accepts these two types with
         // leftover mask bits that the zero test below would refuse.
         token &= ~0xF0u;
      }
      SM4OperandHeader h;
      SM4_REQUIRE(SM4DecodeOperandToken(token, &h, rep));
      SM4_REQUIRE(SM4Bits(token, 2, 2) == 0);
      if (h.numComponents != 2) {
         SM4_REQUIRE((token & 0xFC) == 0);
      }
      SM4_REQUIRE(SM4DestinationShape(st, ctx->opcode, &h));
      SM4_REQUIRE(SM4ReadOperandModifier(c, token, &h.modifier));
      // An extended token may be present on a destination, but it cannot carry a modifier:
      // negation and absolute value apply to sources.
      SM4_REQUIRE(h.modifier == 0);
      SM4SetHeader(op, &h);
      if (h.indexDimension == 2) {
         // In x3[r0.x] the array number 3 must be literal, while the second index may be relative.
         SM4_REQUIRE(rep[0] == 0);
      }
   } else {
      uint32_t ext = 0;
      if (token & 0x80000000u) {
         SM4_REQUIRE(SM4Read(c, &ext));
         SM4_REQUIRE(ext != 0);   /* type 0 is never a modifier token */
      }
      SM4_REQUIRE(ShaderParseSM4_ParseSourceHeader(st, token, ext, ctx->opcode, op));
      rep[0] = op->index[0].representation;
      rep[1] = op->index[1].representation;
      // The flag words count sources from 0, the position counts destinations too: for "sincos"
      // with two destinations, position 2 is source 0.
      uint32_t flags = ctx->row->srcFlags[position - ctx->row->dstCount];
      if (flags & SM4_SRCFLAG_ONE_COMPONENT) {
         SM4_REQUIRE(op->numComponents == 1);
      }
      // A scalar source may be a one-component literal or a register with one component selected;
      // a swizzle is refused.
      if ((flags & SM4_SRCFLAG_SCALAR) && op->numComponents == 2) {
         SM4_REQUIRE(op->selectionMode == 2);
      }
   }
   // This has to happen before the body is read, because for a literal the value words go into the
   // same storage. The representations needed for reading are safe in the local rep.
   op->index[0].representation = 0;
   op->index[1].representation = 0;
   if (ctx->opcode == SM4_OP_ESCAPE && ctx->control == 0 && isDst && position == 1) {
      // The second destination of "idiv" has to be the null register.
      SM4_REQUIRE(op->type == SM4_OPERAND_NULL);
   }
   SM4_REQUIRE(SM4ReadOperandBody(st, c, ctx, rep, op));
   return SM4CheckRegister(st, ctx, op, isDst);
}

} // namespace


namespace {

void
SM4ResetTable(SM4RegTable *t)   // IN/OUT
{
   // Only entries on the declared list can be non-zero, so clearing those equals clearing the
   // whole array. The arrays stay allocated for the next phase.
   for (uint32_t i = 0; i < t->xDeclaredCount; i++) {
      t->xElements[t->xDeclared[i]] = 0;
   }
   t->xDeclaredCount = 0;
   t->tempCount = 0;
   t->tempsDeclared = false;
}

/*
 * Entering a fork or join phase: the declarations of the last phase no
 * longer apply, and a fresh register table becomes current.
 */
void
SM4EnterForkOrJoin(SM4ParseState *st,   // IN/OUT
                   bool join)           // IN
{
   // Inputs, outputs and their ranges are declared anew by each phase, so what is left from the
   // last one must not satisfy or block its checks. Constant buffers, resources, samplers and the
   // other program-wide slots are kept.
   memset(st->inputMask, 0, sizeof st->inputMask);
   memset(st->outputMask, 0, sizeof st->outputMask);
   memset(st->streamOutputMask, 0, sizeof st->streamOutputMask);
   memset(st->outputCPMask, 0, sizeof st->outputCPMask);
   st->inputRange = 0;
   memset(st->outputRange, 0, sizeof st->outputRange);
   st->outputRangeExists = false;
   st->anyInputRange = false;
   st->inputArraySize = 0;
   st->outputCPArraySize = 0;
   // Other register-less declarations stay in force; these three may be declared again in the new
   // phase.
   st->specialDeclared &= ~((1ull << T_PRIM) | (1ull << T_FORK_INSTANCE) |
                            (1ull << T_JOIN_INSTANCE));
   // In a hull shader only the join phase can declare patch constants as inputs, so a fork phase
   // has nothing to clear there.
   if (join) {
      memset(st->patchInputMask, 0, sizeof st->patchInputMask);
   }
   SM4ResetTable(&st->phaseTable);
   st->table = &st->phaseTable;
}

/* The node of a label id, created when asked; a hash keeps lookups flat. */
bool
SM4LabelNodeOf(SM4ParseState *st,   // IN/OUT
               uint32_t id,         // IN
               uint32_t *node)      // OUT
{
   // Keeps the table at most half full, so probes stay short and always meet an empty slot. With
   // 64 slots the test lets 32 labels in and doubles to 128 before the next one. Every node is
   // entered again because the slot depends on the mask.
   if ((st->labelCount + 1) * 2 > st->labelSlotCount) {
      uint32_t slots = st->labelSlotCount == 0 ? 64 : st->labelSlotCount * 2;
      uint32_t *fresh = static_cast<uint32_t *>(
         QELMemMgr_TryCalloc(kParseKind, slots, sizeof(uint32_t)));
      SM4_REQUIRE(fresh != nullptr);
      for (uint32_t n = 0; n < st->labelCount; n++) {
         uint32_t h = (st->labels[n].id * 2654435761u) & (slots - 1);
         while (fresh[h] != 0) {
            h = (h + 1) & (slots - 1);
         }
         fresh[h] = n + 1;
      }
      // The old table is released only after the new one is complete, so an allocation failure
      // above leaves the state usable for cleanup.
      QELMemMgr_Free(kParseKind, st->labelSlots);
      st->labelSlots = fresh;
      st->labelSlotCount = slots;
   }
   uint32_t h = (id * 2654435761u) & (st->labelSlotCount - 1);
   while (st->labelSlots[h] != 0) {
      if (st->labels[st->labelSlots[h] - 1].id == id) {
         *node = st->labelSlots[h] - 1;
         return true;
      }
      h = (h + 1) & (st->labelSlotCount - 1);
   }
   // The list may move while growing, hence the round trip through a local pointer. The slot is
   // filled only after the growth succeeded, so no slot ever refers to a node that does not exist.
   void *array = st->labels;
   SM4_REQUIRE(SM4Grow(&array, &st->labelCapacity, st->labelCount + 1, sizeof(SM4LabelNode),
                       16));
   st->labels = static_cast<SM4LabelNode *>(array);
   SM4LabelNode *n = &st->labels[st->labelCount];
   memset(n, 0, sizeof *n);
   n->id = id;
   st->labelSlots[h] = st->labelCount + 1;
   *node = st->labelCount++;
   return true;
}

bool
SM4AddCall(SM4ParseState *st,   // IN/OUT
           uint32_t calleeId)   // IN
{
   uint32_t callee;
   // Creates the callee when the call comes before its label. Such a node is marked called but not
   // defined, and the final check refuses the program if no definition follows.
   SM4_REQUIRE(SM4LabelNodeOf(st, calleeId, &callee));
   st->labels[callee].called = true;
   // Code outside a label cannot be called, so it can never be part of a cycle and needs no edge.
   // Its callees are still marked.
   if (st->currentLabel == kNoLabel) {
      return true;
   }
   void *array = st->edges;
   SM4_REQUIRE(SM4Grow(&array, &st->edgeCapacity, st->edgeCount + 1, sizeof(SM4Edge), 16));
   st->edges = static_cast<SM4Edge *>(array);
   st->edges[st->edgeCount++] = {st->currentLabel, callee};
   return true;
}

/*
 * Every called label is defined and none reaches itself: one depth-first
 * pass over all labels with three colours and an explicit stack, so that
 * deep or long call chains cost linear time and no recursion.
 */
bool
SM4CheckCallGraph(SM4ParseState *st)   // IN/OUT
{
   const uint32_t n = st->labelCount;
   for (uint32_t i = 0; i < n; i++) {
      SM4_REQUIRE(!st->labels[i].called || st->labels[i].defined);
   }
   // Without edges there can be no cycle, and the arrays below would serve no purpose.
   if (st->edgeCount == 0) {
      return true;
   }
   /* Edges grouped by caller, then the walk's stack and colours. */
   uint32_t *targets = static_cast<uint32_t *>(
      QELMemMgr_TryAlloc(kParseKind, (size_t)st->edgeCount * sizeof(uint32_t)));
   // Two words for each level: the label and the next of its edges to follow. A label is coloured
   // when it is pushed and never pushed again, so n levels are enough.
   uint32_t *stack = static_cast<uint32_t *>(
      QELMemMgr_TryAlloc(kParseKind, (size_t)n * 2 * sizeof(uint32_t)));
   uint8_t *colour = static_cast<uint8_t *>(QELMemMgr_TryCalloc(kParseKind, n, 1));
   bool ok = targets != nullptr && stack != nullptr && colour != nullptr;
   if (ok) {
      // A counting sort. Edges 0 to 1, 2 to 0 and 0 to 2 give counts 2, 0, 1, start positions 0,
      // 2, 2 and the target list 1, 2, 0. The counts are reset in the second loop and serve as
      // fill positions in the third, after which they hold the true counts again.
      for (uint32_t i = 0; i < n; i++) {
         st->labels[i].edgeCount = 0;
      }
      for (uint32_t e = 0; e < st->edgeCount; e++) {
         st->labels[st->edges[e].from].edgeCount++;
      }
      uint32_t at = 0;
      for (uint32_t i = 0; i < n; i++) {
         st->labels[i].firstEdge = at;
         at += st->labels[i].edgeCount;
         st->labels[i].edgeCount = 0;
      }
      for (uint32_t e = 0; e < st->edgeCount; e++) {
         SM4LabelNode *from = &st->labels[st->edges[e].from];
         targets[from->firstEdge + from->edgeCount++] = st->edges[e].to;
      }
      for (uint32_t root = 0; root < n && ok; root++) {
         // Colour 0 is unseen, 1 is on the current path, 2 is finished. A finished label was fully
         // explored without meeting a cycle, so no later root needs to enter it.
         if (colour[root] != 0) {
            continue;
         }
         uint32_t top = 0;
         stack[0] = root;
         stack[1] = 0;
         colour[root] = 1;
         top = 1;
         while (top > 0 && ok) {
            uint32_t node = stack[2 * (top - 1)];
            // A reference into the stack, so that advancing it is remembered when the walk comes
            // back to this label.
            uint32_t &next = stack[2 * (top - 1) + 1];
            const SM4LabelNode *ln = &st->labels[node];
            if (next == ln->edgeCount) {
               colour[node] = 2;
               top--;
               continue;
            }
            uint32_t to = targets[ln->firstEdge + next++];
            // The target is on the path that led here, so following the call closes a circle. In
            // the example above, 0 calls 2 and 2 calls 0 while 0 still has colour 1.
            if (colour[to] == 1) {
               ok = false;   /* a label that reaches itself */
            } else if (colour[to] == 0) {
               colour[to] = 1;
               stack[2 * top] = to;
               stack[2 * top + 1] = 0;
               top++;
            }
         }
      }
   }
   QELMemMgr_Free(kParseKind, targets);
   QELMemMgr_Free(kParseKind, stack);
   QELMemMgr_Free(kParseKind, colour);
   return ok;
}

void
SM4FreeScratch(SM4ParseState *st)   // IN/OUT
{
   // Called once at the end of every parse, accepted or refused. Blocks are still open here only
   // after a refusal. The record array, payload copies and signature lists belong to the program
   // and are left alone, since the caller releases them with ShaderParseSM4_FreeProgram.
   for (uint32_t i = 0; i < st->depth; i++) {
      QELMemMgr_Free(kParseKind, st->flow[i].cases);
   }
   st->depth = 0;
   SM4RegTable *tables[2] = {&st->mainTable, &st->phaseTable};
   for (SM4RegTable *t : tables) {
      QELMemMgr_Free(kParseKind, t->xElements);
      QELMemMgr_Free(kParseKind, t->xDeclared);
      t->xElements = nullptr;
      t->xDeclared = nullptr;
   }
   QELMemMgr_Free(kParseKind, st->labels);
   QELMemMgr_Free(kParseKind, st->labelSlots);
   QELMemMgr_Free(kParseKind, st->edges);
   QELMemMgr_Free(kParseKind, st->tables);
   st->labels = nullptr;
   st->labelSlots = nullptr;
   st->edges = nullptr;
   st->tables = nullptr;
}

/* A case value, unique within its switch; false for a repeat or the 1001st. */
bool
SM4AddCase(SM4CaseBlock *b,   // IN/OUT
           uint32_t value)    // IN
{
   // Starts at the hashed slot and steps forward until an empty one. A repeat of the value is
   // found on the way, because nothing is ever removed from the table. The repeat test runs before
   // the limit test, so a duplicate is named as such even in a full switch.
   uint32_t h = (value * 2654435761u) & (kCaseSlots - 1);
   while (b->used[h]) {
      SM4_REQUIRE(b->value[h] != value);
      h = (h + 1) & (kCaseSlots - 1);
   }
   SM4_REQUIRE(b->count < kMaxCaseValues);
   b->used[h] = 1;
   b->value[h] = value;
   b->count++;
   return true;
}

/* Control-flow nesting of one instruction, before its operands. */
bool
SM4ControlFlow(SM4ParseState *st,   // IN/OUT
               uint32_t opcode,     // IN
               uint32_t index)      // IN: of the instruction
{
   // Runs before the operands are read and works from the opcode alone. The top entry is the
   // innermost open block; blocks must close in the reverse order of opening, and the two counters
   // answer for blocks further out.
   SM4FlowEntry *top = st->depth > 0 ? &st->flow[st->depth - 1] : nullptr;
   switch (opcode) {
   case OP_BREAK:
   case OP_BREAKC:
      return st->openLoops > 0 || st->openSwitches > 0;
   case OP_CONTINUE:
   case OP_CONTINUEC:
      return st->openLoops > 0;
   case OP_CASE:
      // The switch must be the innermost block, so a "case" inside an "if" in the switch is
      // refused. Its value is added later by SM4AfterOperands, once the operand has been read.
      return top != nullptr && top->kind == SM4_FLOW_SWITCH;
   case OP_DEFAULT:
      SM4_REQUIRE(top != nullptr && top->kind == SM4_FLOW_SWITCH);
      SM4_REQUIRE(!top->cases->defaultSeen);
      top->cases->defaultSeen = true;
      return true;
   case OP_ELSE:
      SM4_REQUIRE(top != nullptr && top->kind == SM4_FLOW_IF);
      // The entry changes kind in place, so the depth stays the same and "endif" closes one block
      // either way.
      top->kind = SM4_FLOW_ELSE;
      return true;
   case OP_ENDIF:
      SM4_REQUIRE(top != nullptr && (top->kind == SM4_FLOW_IF || top->kind == SM4_FLOW_ELSE));
      st->depth--;
      return true;
   case OP_ENDLOOP:
      SM4_REQUIRE(top != nullptr && top->kind == SM4_FLOW_LOOP);
      st->openLoops--;
      st->depth--;
      return true;
   case OP_ENDSWITCH:
      SM4_REQUIRE(top != nullptr && top->kind == SM4_FLOW_SWITCH);
      QELMemMgr_Free(kParseKind, top->cases);
      top->cases = nullptr;
      st->openSwitches--;
      st->depth--;
      return true;
   case SM4_OP_IF:
   case OP_LOOP:
   case OP_SWITCH: {
      SM4_REQUIRE(st->depth < kMaxFlowDepth);
      SM4FlowEntry *e = &st->flow[st->depth];
      // The flow array is not cleared when a parse starts, so this field has to be written for
      // every kind of block; SM4FreeScratch hands it to the allocator for each open level.
      e->cases = nullptr;
      if (opcode == OP_SWITCH) {
         e->cases = static_cast<SM4CaseBlock *>(
            QELMemMgr_TryCalloc(kParseKind, 1, sizeof(SM4CaseBlock)));
         SM4_REQUIRE(e->cases != nullptr);
         e->kind = SM4_FLOW_SWITCH;
         st->openSwitches++;
      } else if (opcode == OP_LOOP) {
         e->kind = SM4_FLOW_LOOP;
         st->openLoops++;
      } else {
         e->kind = SM4_FLOW_IF;
      }
      // Raised last: if the case block cannot be allocated, the entry is not part of the stack
      // yet.
      st->depth++;
      return true;
   }
   case OP_LABEL:
      // The first instruction cannot be a label, and a label needs a top-level "ret" directly
      // before it.
      return st->depth == 0 && index > 0 && st->lastWasTopLevelRet;
   default:
      return true;
   }
}

/* Where in a hull shader's phases an instruction may stand. */
bool
SM4HullPhase(SM4ParseState *st,   // IN/OUT
             uint32_t opcode,     // IN
             bool icb)            // IN: an immediate constant buffer
{
   // Reads the phase set by earlier instructions and moves it on at a phase token. It runs before
   // the operands, so the tables cleared on entering a fork or join phase are the ones that
   // phase's declarations will fill.
   const uint32_t p = st->phase;
   switch (opcode) {
   case OP_HS_DECLS:
      SM4_REQUIRE(p == SM4_PHASE_NONE && st->depth == 0);
      st->phase = SM4_PHASE_DECLS;
      st->hsDeclsSeen = true;
      return true;
   case OP_HS_CONTROL_POINT_PHASE:
      SM4_REQUIRE(p == SM4_PHASE_DECLS && st->depth == 0);
      st->phase = SM4_PHASE_CONTROL_POINT;
      st->controlPointPhaseSeen = true;
      return true;
   case OP_HS_FORK_PHASE:
      // A fork phase may follow the declarations, the control point phase, another fork phase or a
      // top-level "ret". It cannot follow directly on join-phase code that has not returned.
      SM4_REQUIRE(p == SM4_PHASE_DECLS || p == SM4_PHASE_CONTROL_POINT || p == SM4_PHASE_FORK ||
                  p == SM4_PHASE_AFTER_RET);
      SM4_REQUIRE(st->depth == 0);
      st->phase = SM4_PHASE_FORK;
      SM4EnterForkOrJoin(st, false);
      return true;
   case OP_HS_JOIN_PHASE:
      SM4_REQUIRE(p >= SM4_PHASE_DECLS && st->depth == 0);
      st->phase = SM4_PHASE_JOIN;
      SM4EnterForkOrJoin(st, true);
      return true;
   case OP_DCL_FORK_INSTANCES:
      return p == SM4_PHASE_FORK;
   case OP_DCL_JOIN_INSTANCES:
      return p == SM4_PHASE_JOIN;
   case OP_DCL_INDEX_RANGE:
   case OP_DCL_INPUT:
   case 97:
   case OP_DCL_OUTPUT:
   case 103:
   case SM4_OP_DCL_TEMPS:
   case OP_DCL_INDEXABLE_TEMP:
      // Register declarations belong to a phase, and the phase must not have returned yet.
      return p >= SM4_PHASE_CONTROL_POINT && p <= SM4_PHASE_JOIN;
   default:
      break;
   }
   if (icb || SM4InRange(opcode, OP_DCL_RESOURCE, SM4_OP_DCL_SAMPLER) ||
       opcode == SM4_OP_DCL_GLOBAL_FLAGS || opcode == OP_DCL_RESOURCE_RAW ||
       opcode == OP_DCL_RESOURCE_STRUCTURED || SM4InRange(opcode, 156, 158) ||
       SM4InRange(opcode, OP_DCL_FUNCTION_BODY, OP_DCL_HS_MAX_TESSFACTOR)) {
      // Slots, samplers, function tables and tessellation settings hold for the whole program, so
      // they are declared once in the leading section and refused inside a phase.
      return p == SM4_PHASE_DECLS;
   }
   return p >= SM4_PHASE_CONTROL_POINT;
}

/* A copy of count guest words into a block of the parse kind. */
bool
SM4CopyWords(SM4Cursor *c,         // IN/OUT
             uint32_t count,       // IN
             uint32_t **out)       // OUT
{
   // The count comes from the guest, and it is compared with the words left in the instruction
   // before it sizes an allocation or a copy.
   SM4_REQUIRE(count <= c->end - c->pos);
   uint32_t *copy = static_cast<uint32_t *>(
      QELMemMgr_TryAlloc(kParseKind, (size_t)(count == 0 ? 1 : count) * sizeof(uint32_t)));
   SM4_REQUIRE(copy != nullptr);
   memcpy(copy, c->words + c->pos, (size_t)count * sizeof(uint32_t));
   c->pos += count;
   *out = copy;
   return true;
}

void
SM4StorePointer(uint32_t *payload, const void *p)   // OUT: two payload words
{
   // The payload is an array of 32-bit words and need not be aligned for a pointer, so the bytes
   // are copied. SM4LoadPointer is the reverse; ShaderParseSM4_FreeProgram uses it to find the
   // block again.
   memcpy(payload, &p, sizeof p);
}

uint32_t *
SM4LoadPointer(const uint32_t *payload)
{
   uint32_t *p;
   memcpy(&p, payload, sizeof p);
   return p;
}

static_assert(sizeof(void *) == 2 * sizeof(uint32_t), "payload pointers take two words");

const SM4FunctionTable *
SM4FindTable(const SM4ParseState *st, uint32_t id)
{
   for (uint32_t i = 0; i < st->tableCount; i++) {
      if (st->tables[i].id == id) {
         return &st->tables[i];
      }
   }
   return nullptr;
}

/* The words and checks of an instruction's controls that come before its operands. */
bool
SM4Controls(SM4ParseState *st,      // IN/OUT
            SM4Cursor *c,           // IN/OUT
            SM4Instruction *inst,   // IN/OUT
            uint32_t token,         // IN: the opcode token
            const SM4OpcodeInfo *row)
{
   // Takes the fields that sit in the opcode token and the words that stand ahead of the operands.
   // Words that follow the operands are read by SM4AfterOperands, so moving a read from one
   // function to the other would shift every later word of the instruction.
   const uint32_t opcode = inst->opcode;
   const bool v5 = SM4IsVersion5(st);
   uint32_t w;
   switch (opcode) {
   case OP_BREAKC:
   case OP_CALLC:
   case OP_CONTINUEC:
   case OP_DISCARD:
   case SM4_OP_IF:
   case OP_RETC:
      inst->control = SM4Bits(token, 18, 1);
      break;
   case SM4_OP_RESINFO:
      inst->control = SM4Bits(token, 11, 2);
      SM4_REQUIRE(inst->control <= 2);
      break;
   case OP_DCL_RESOURCE:
      inst->control = SM4Bits(token, 11, 5);
      inst->payload[0] = SM4Bits(token, 16, 7);
      break;
   case OP_DCL_CONSTANT_BUFFER:
      inst->control = SM4Bits(token, 11, 1);
      break;
   case SM4_OP_DCL_SAMPLER:
      inst->control = SM4Bits(token, 11, 4);
      SM4_REQUIRE(inst->control <= 1);   /* "mono" is refused */
      break;
   case OP_DCL_OUTPUT_TOPOLOGY:
      inst->control = SM4Bits(token, 11, 7);
      SM4_REQUIRE(inst->control == 1 || inst->control == 3 || inst->control == 5);
      // A topology declared before any stream counts like an early output and forbids "dcl_stream"
      // later on.
      if (!st->streamDeclared) {
         st->outputsBeforeStream = true;
      }
      break;
   case OP_DCL_INPUT_PRIMITIVE:
      inst->control = SM4Bits(token, 11, 6);
      // Values 8 to 39 are the control point patches and need version 5.
      SM4_REQUIRE(SM4InRange(inst->control, 1, 3) || inst->control == 6 ||
                  inst->control == 7 || (v5 && SM4InRange(inst->control, 8, 39)));
      break;
   case OP_DCL_MAX_OUTPUT_VERTEX_COUNT:
   case SM4_OP_DCL_TEMPS:
   case OP_DCL_FUNCTION_BODY:
   case OP_DCL_HS_MAX_TESSFACTOR:
   case OP_DCL_GS_INSTANCE_COUNT:
   case SM4_OP_INTERFACE_CALL:
      SM4_REQUIRE(SM4Read(c, &inst->control));
      if (opcode == OP_DCL_GS_INSTANCE_COUNT) {
         SM4_REQUIRE(inst->control <= 32);
      } else if (opcode == OP_DCL_FUNCTION_BODY) {
         // The bound keeps the index inside bodyDeclared, and the second test refuses a repeated
         // declaration.
         SM4_REQUIRE(inst->control <= 255 && !st->bodyDeclared[inst->control]);
         st->bodyDeclared[inst->control] = 1;
      }
      break;
   case SM4_OP_DCL_INPUT_PS:
   case SM4_OP_DCL_INPUT_PS_SGV:
   case SM4_OP_DCL_INPUT_PS_SIV:
      inst->control = SM4Bits(token, 11, 4);
      SM4_REQUIRE(SM4InRange(inst->control, 1, 5) ||
                  (st->program->version >= 41 && SM4InRange(inst->control, 6, 7)));
      break;
   case OP_DCL_INDEXABLE_TEMP:
      // Three words: the x# number, its element count and its component count. They are only
      // stored here and are judged in SM4AfterOperands.
      SM4_REQUIRE(SM4Read(c, &inst->control));
      SM4_REQUIRE(SM4Read(c, &inst->payload[0]));
      SM4_REQUIRE(SM4Read(c, &inst->payload[1]));
      break;
   case SM4_OP_DCL_GLOBAL_FLAGS:
      inst->control = SM4Bits(token, 11, 1);
      if (v5) {
         // Packs one flag into each byte of the control: token bits 11, 12, 13 and 14 go to bits
         // 0, 8, 16 and 24. With bits 12 and 14 set the control is 0x01000100.
         inst->control |= SM4Bits(token, 12, 1) << 8 | SM4Bits(token, 13, 1) << 16 |
                          SM4Bits(token, 14, 1) << 24;
      }
      break;
   case SM4_OP_ESCAPE:
      inst->control = SM4Bits(token, 11, 4);
      break;
   case SM4_OP_SAMPLEINFO:
      inst->control = SM4Bits(token, 11, 2);
      SM4_REQUIRE(inst->control <= 1);
      break;
   case OP_DCL_FUNCTION_TABLE: {
      uint32_t count;
      SM4_REQUIRE(SM4Read(c, &inst->control));
      SM4_REQUIRE(SM4Read(c, &count));
      SM4_REQUIRE(count >= 1 && count <= 256);
      // Table ids are unique; interfaces find their tables by this id.
      SM4_REQUIRE(SM4FindTable(st, inst->control) == nullptr);
      inst->payload[0] = count;
      uint32_t *ids;
      SM4_REQUIRE(SM4CopyWords(c, count, &ids));
      // The pointer is stored before the ids are checked, so a refusal in the loop below still
      // leaves the copy reachable for ShaderParseSM4_FreeProgram.
      SM4StorePointer(&inst->payload[1], ids);
      for (uint32_t i = 0; i < count; i++) {
         // A table may list only bodies declared earlier. The bound on the id comes before it is
         // used as an index.
         SM4_REQUIRE(ids[i] <= 255 && st->bodyDeclared[ids[i]]);
      }
      void *array = st->tables;
      SM4_REQUIRE(SM4Grow(&array, &st->tableCapacity, st->tableCount + 1,
                          sizeof(SM4FunctionTable), 16));
      st->tables = static_cast<SM4FunctionTable *>(array);
      st->tables[st->tableCount++] = {inst->control, count};
      break;
   }
   case OP_DCL_INTERFACE: {
      inst->control = SM4Bits(token, 11, 1);
      SM4_REQUIRE(SM4Read(c, &inst->payload[0]));
      SM4_REQUIRE(SM4Read(c, &inst->payload[1]));
      SM4_REQUIRE(SM4Read(c, &inst->payload[2]));
      const uint32_t id = inst->payload[0];
      // One word holds two counts: 0x00020003 means three tables and an array of two interface
      // slots.
      const uint32_t tables = inst->payload[2] & 0xFFFF;
      const uint32_t length = inst->payload[2] >> 16;
      // Together with the overlap test below this also bounds the range list: disjoint ranges of
      // at least one slot, all below 254, cannot outnumber the 256 entries of interfaceRanges.
      SM4_REQUIRE(tables <= 256 && id <= 252 && length >= 1 && id + length < 254);
      for (uint32_t i = 0; i < st->interfaceCount; i++) {
         const SM4InterfaceRange *r = &st->interfaceRanges[i];
         SM4_REQUIRE(id + length <= r->first || r->first + r->length <= id);
      }
      uint32_t *ids;
      SM4_REQUIRE(SM4CopyWords(c, tables, &ids));
      SM4StorePointer(&inst->payload[3], ids);
      for (uint32_t i = 0; i < tables; i++) {
         const SM4FunctionTable *t = SM4FindTable(st, ids[i]);
         // Every table of an interface must be declared already and have as many entries as the
         // interface states.
         SM4_REQUIRE(t != nullptr && t->entries == inst->payload[1]);
      }
      st->interfaceRanges[st->interfaceCount++] = {id, length};
      break;
   }
   case OP_DCL_INPUT_CP_COUNT:
      inst->control = SM4Bits(token, 11, 6);
      // Remembered because later array sizes of T_INPUT_CP operands must not exceed it, and
      // because a hull shader without a control point phase has to keep the count unchanged.
      st->inputCPCount = inst->control;
      break;
   case OP_DCL_OUTPUT_CP_COUNT:
      inst->control = SM4Bits(token, 11, 6);
      SM4_REQUIRE(inst->control <= 32);
      st->outputCPCount = inst->control;
      break;
   case OP_DCL_TESS_DOMAIN:
      inst->control = SM4Bits(token, 11, 2);
      SM4_REQUIRE(inst->control != 0);
      break;
   case OP_DCL_TESS_PARTITIONING:
   case OP_DCL_TESS_OUTPUT_PRIMITIVE:
      inst->control = SM4Bits(token, 11, 3);
      SM4_REQUIRE(SM4InRange(inst->control, 1, 4));
      break;
   case OP_DCL_FORK_INSTANCES:
   case OP_DCL_JOIN_INSTANCES:
      SM4_REQUIRE(SM4Read(c, &w));
      // Larger instance counts are lowered to 4096, not refused.
      inst->control = w > 4096 ? 4096 : w;
      break;
   case OP_DCL_THREAD_GROUP: {
      SM4_REQUIRE(!st->threadGroupDeclared);
      SM4_REQUIRE(SM4Read(c, &inst->control));
      SM4_REQUIRE(SM4Read(c, &inst->payload[0]));
      SM4_REQUIRE(SM4Read(c, &inst->payload[1]));
      const uint64_t x = inst->control, y = inst->payload[0], z = inst->payload[1];
      // The sides are bounded first, then the product: 32 x 32 x 1 is 1024 and passes, 32 x 32 x 2
      // is 2048 and fails. SM4Parse later demands this declaration of compute programs and of no
      // others.
      SM4_REQUIRE(SM4InRange(inst->control, 1, 1024) && SM4InRange(inst->payload[0], 1, 1024) &&
                  SM4InRange(inst->payload[1], 1, 64) && x * y * z <= 1024);
      st->threadGroupDeclared = true;
      break;
   }
   case OP_DCL_UAV_TYPED:
      inst->control = SM4Bits(token, 11, 5);
      inst->payload[0] = SM4Bits(token, 16, 1);
      break;
   case OP_DCL_UAV_RAW:
      inst->control = SM4Bits(token, 16, 1);
      break;
   case OP_DCL_UAV_STRUCTURED:
      // Two flags in separate bytes: token bit 16 goes to bit 0 and token bit 23 to bit 8.
      inst->control = SM4Bits(token, 16, 1) | SM4Bits(token, 23, 1) << 8;
      break;
   case OP_DCL_RESOURCE_RAW:
      inst->control = SM4Bits(token, 11, 5);
      SM4_REQUIRE(inst->control == 0);
      // Fills the same payload words in which "dcl_resource" stores its four return types, since a
      // raw resource states none.
      for (uint32_t i = 1; i <= 4; i++) {
         inst->payload[i] = 6;   /* "mixed" */
      }
      break;
   case SM4_OP_SYNC: {
      const uint32_t g = SM4Bits(token, 12, 1), t = SM4Bits(token, 11, 1);
      const uint32_t uglobal = SM4Bits(token, 14, 1), ugroup = SM4Bits(token, 13, 1);
      // One byte for each flag, in the order group memory, threads, global view, group view. The
      // checks below allow a compute program any mix that names some memory but not both view
      // scopes; other stages get the global view fence alone.
      inst->control = g | t << 8 | uglobal << 16 | ugroup << 24;
      if (SM4Stage(st) == SM4_PROGRAM_CS) {
         SM4_REQUIRE(!(uglobal && ugroup) && (g || uglobal || ugroup));
      } else {
         SM4_REQUIRE(uglobal && !g && !t && !ugroup);
      }
      break;
   }
   default:
      break;
   }
   // Bit 13 has other meanings elsewhere, in "sync" for one, so it is read as saturate only for
   // rows that have the flag.
   if (row->flags & SM4_OPFLAG_SATURATE) {
      inst->saturate = (uint8_t)SM4Bits(token, 13, 1);
   }
   return true;
}

/* The system-value name of an "_sgv"/"_siv" declaration. */
bool
SM4ReadSystemValue(SM4ParseState *st, SM4Cursor *c, SM4Instruction *inst)
{
   uint32_t w;
   SM4_REQUIRE(SM4Read(c, &w));
   // Names 1-10 exist in all versions and 11-22 from version 5 on, the range
   // ShaderParseSM4_SystemValueIndex translates. The word follows the operand in the instruction,
   // so this is called from the declaration code after the operand is read.
   inst->payload[5] = w & 0xFFFF;
   return SM4InRange(inst->payload[5], 1, 10) ||
          (SM4IsVersion5(st) && SM4InRange(inst->payload[5], 11, 22));
}

bool
SM4IsSgvOrSiv(uint32_t opcode)
{
   return opcode == 96 || opcode == 97 || opcode == 99 || opcode == 100 || opcode == 102 ||
          opcode == 103;
}

/* "dcl_input" and its variants. */
bool
SM4DeclareInput(SM4ParseState *st,     // IN/OUT
                SM4Instruction *inst,  // IN/OUT
                SM4Cursor *c)          // IN/OUT
{
   // Handles three forms by index dimension: none for special inputs, one for plain registers and
   // patch constants, two for arrays over vertices or control points. Shape and stage were checked
   // with the operand; what is left is phase, size and duplicates.
   const uint32_t opcode = inst->opcode;
   const SM4Operand *op = &inst->dst[0];
   const uint32_t stage = SM4Stage(st);
   const uint32_t mask = op->numComponents == 2 ? op->swizzle[0] : 0;
   if (SM4IsSgvOrSiv(opcode)) {
      SM4_REQUIRE(op->indexDimension >= 1);
      SM4_REQUIRE(SM4ReadSystemValue(st, c, inst));
   }
   if (op->indexDimension == 0) {
      SM4_REQUIRE(opcode == OP_DCL_INPUT);
      // A second declaration of the same special input is refused. The bit set here is what
      // SM4CheckRegister asks for when the input is read.
      SM4_REQUIRE(((st->specialDeclared >> op->type) & 1) == 0);
      st->specialDeclared |= 1ull << op->type;
      return true;
   }
   if (op->indexDimension == 1) {
      const uint32_t reg = op->index[0].immediate;
      if (op->type == SM4_OPERAND_INPUT) {
         SM4_REQUIRE(stage != SM4_PROGRAM_HS || st->phase == SM4_PHASE_CONTROL_POINT);
         SM4_REQUIRE(reg < st->inputLimit && SM4MaskClaim(st->inputMask, reg, mask));
         if (SM4InRange(opcode, 98, 100)) {
            // A register may be declared in parts, but with one mode: v1.xy and v1.zw both with
            // mode 2 pass, and a second part with mode 1 is refused.
            SM4_REQUIRE(st->interpolation[reg] == 0 || st->interpolation[reg] == inst->control);
            st->interpolation[reg] = (uint8_t)inst->control;
         }
         return true;
      }
      SM4_REQUIRE(op->type == T_PATCH_CONSTANT);
      // Patch constants are inputs of the domain shader and of the join phase, which reads what
      // the fork phases wrote.
      SM4_REQUIRE(stage == SM4_PROGRAM_DS ||
                  (stage == SM4_PROGRAM_HS && st->phase == SM4_PHASE_JOIN));
      return reg < st->patchLimit && SM4MaskClaim(st->patchInputMask, reg, mask);
   }
   const bool forkOrJoin = stage == SM4_PROGRAM_HS &&
                           (st->phase == SM4_PHASE_FORK || st->phase == SM4_PHASE_JOIN);
   // In v[3][0] of a declaration the first index is the number of vertices and the second is the
   // register.
   const uint32_t size = op->index[0].immediate;
   const uint32_t reg = SM4IndexBase(&op->index[1]);
   SM4_REQUIRE(size != 0);
   switch (op->type) {
   case T_INPUT_CP:
      SM4_REQUIRE(stage == SM4_PROGRAM_DS || forkOrJoin);
      SM4_REQUIRE(size <= st->inputCPCount);
      break;
   case T_OUTPUT_CP:
      SM4_REQUIRE(forkOrJoin && size <= st->outputCPCount);
      // All declarations over output control points must state the same size; 0 means none has
      // been seen in this phase.
      SM4_REQUIRE(st->outputCPArraySize == 0 || st->outputCPArraySize == size);
      st->outputCPArraySize = size;
      return reg < 32 && SM4MaskClaim(st->outputCPMask, reg, mask);
   case SM4_OPERAND_INPUT:
      SM4_REQUIRE(stage == SM4_PROGRAM_GS ||
                  (stage == SM4_PROGRAM_HS && st->phase == SM4_PHASE_CONTROL_POINT));
      break;
   default:
      return false;
   }
   // After v[3][0], v[3][1] is accepted and v[4][1] refused. Later reads compare a literal vertex
   // number with this size.
   SM4_REQUIRE(st->inputArraySize == 0 || st->inputArraySize == size);
   st->inputArraySize = size;
   return reg < st->inputLimit && SM4MaskClaim(st->inputMask, reg, mask);
}

bool
SM4DeclareOutput(SM4ParseState *st,     // IN/OUT
                 SM4Instruction *inst,  // IN/OUT
                 SM4Cursor *c)          // IN/OUT
{
   const SM4Operand *op = &inst->dst[0];
   const bool ps = SM4Stage(st) == SM4_PROGRAM_PS;
   if (SM4IsSgvOrSiv(inst->opcode)) {
      SM4_REQUIRE(op->indexDimension >= 1);
      SM4_REQUIRE(SM4ReadSystemValue(st, c, inst));
   }
   switch (op->type) {
   case SM4_OPERAND_OUTPUT: {
      const uint32_t reg = op->index[0].immediate;
      const uint32_t mask = op->swizzle[0];
      SM4_REQUIRE(reg < st->outputLimit);
      // Duplicates are judged within the current stream only: o0.x may be declared again after the
      // next "dcl_stream", but not twice in one stream.
      SM4_REQUIRE(SM4MaskClaim(st->streamOutputMask, reg, mask));
      st->outputMask[reg] |= (uint8_t)mask;
      if (!st->streamDeclared) {
         st->outputsBeforeStream = true;
      }
      return true;
   }
   case T_MASK:
      SM4_REQUIRE(st->program->version >= 41 && inst->opcode == OP_DCL_OUTPUT && ps);
      SM4_REQUIRE(((st->specialDeclared >> T_MASK) & 1) == 0);
      st->specialDeclared |= 1ull << T_MASK;
      return true;
   case T_DEPTH_GE:
   case T_DEPTH_LE:
      SM4_REQUIRE(SM4IsVersion5(st));
      [[fallthrough]];
   case T_DEPTH:
      SM4_REQUIRE(inst->opcode == OP_DCL_OUTPUT && ps);
      // All three depth types test and set the bit of T_DEPTH, so a pixel shader has at most one
      // depth output of any kind.
      SM4_REQUIRE(((st->specialDeclared >> T_DEPTH) & 1) == 0);
      st->specialDeclared |= 1ull << T_DEPTH;
      return true;
   default:
      return false;
   }
}

bool
SM4DeclareIndexRange(SM4ParseState *st,     // IN/OUT
                     SM4Instruction *inst,  // IN/OUT
                     SM4Cursor *c)          // IN/OUT
{
   const SM4Operand *op = &inst->dst[0];
   // The length of the range follows the operand. The register comes from the last index, because
   // the first one of a two-index operand is the array size.
   SM4_REQUIRE(SM4Read(c, &inst->control));
   const uint32_t reg = op->indexDimension == 2 ? op->index[1].immediate
                                                : op->index[0].immediate;
   const uint32_t count = inst->control;
   SM4_REQUIRE(reg + count >= reg);   /* the range must not wrap */
   const uint32_t end = reg + count;
   if (op->indexDimension == 1) {
      switch (op->type) {
      case SM4_OPERAND_OUTPUT:
         // Limits the range to at most 32 registers, so r stays a valid shift count in the loop
         // below.
         SM4_REQUIRE(end <= st->outputLimit);
         for (uint32_t r = reg; r < end; r++) {
            for (uint32_t comp = 0; comp < 4; comp++) {
               if ((op->swizzle[0] >> comp) & 1) {
                  // Output ranges are kept per component, so o2.xy and o2.zw may lie in different
                  // ranges but one component cannot lie in two.
                  SM4_REQUIRE(((st->outputRange[comp] >> r) & 1) == 0);
                  st->outputRange[comp] |= 1u << r;
               }
            }
         }
         st->outputRangeExists = true;
         return true;
      case T_PATCH_CONSTANT:
         SM4_REQUIRE(SM4Stage(st) == SM4_PROGRAM_DS ||
                     (SM4Stage(st) == SM4_PROGRAM_HS && st->phase == SM4_PHASE_JOIN));
         return end <= st->patchLimit;
      case SM4_OPERAND_INPUT:
         break;
      default:
         return false;
      }
   } else if (op->type != SM4_OPERAND_INPUT && op->type != T_INPUT_CP) {
      // Ranges over other two-index types are accepted and leave no trace in the state.
      return true;
   } else {
      SM4_REQUIRE(op->index[1].representation == 0);
   }
   SM4_REQUIRE(end <= st->inputLimit);
   // Register 4 with count 3 sets bits 4, 5 and 6, which is 0x70. Input ranges ignore components,
   // so two ranges may not share a register at all.
   for (uint32_t r = reg; r < end; r++) {
      SM4_REQUIRE(((st->inputRange >> r) & 1) == 0);
      st->inputRange |= 1u << r;
   }
   // From here on relative input reads must start inside a range, even in an extended parse.
   st->anyInputRange = true;
   return true;
}

/* Declarations and operand rules that need the parsed operands. */
bool
SM4AfterOperands(SM4ParseState *st,     // IN/OUT
                 SM4Instruction *inst,  // IN/OUT
                 SM4Cursor *c)          // IN/OUT
{
   // The last step of an instruction that can read words. It records what a declaration declares,
   // so the following instructions can be checked against it, and applies rules that need more
   // than one operand or an operand together with the controls. Slot numbers are already bounded
   // by SM4CheckRegister and are used as bit numbers without another test.
   const uint32_t opcode = inst->opcode;
   const bool v5 = SM4IsVersion5(st);
   uint32_t w;
   switch (opcode) {
   case OP_CALL:
   case OP_CALLC: {
      const SM4Operand *label = &inst->src[opcode == OP_CALL ? 0 : 1];
      SM4_REQUIRE(label->index[0].representation == 0);
      return SM4AddCall(st, label->index[0].immediate);
   }
   case OP_LABEL: {
      const SM4Operand *label = &inst->src[0];
      const uint32_t id = label->index[0].immediate;
      st->program->labelCount++;
      if (label->type == T_FUNCTION_BODY) {
         // A function body must be declared first and may be given code once.
         SM4_REQUIRE(id <= 255 && st->bodyDeclared[id] && !st->bodyDefined[id]);
         st->bodyDefined[id] = 1;
         // Bodies are reached through interface calls and are not nodes of the label graph, so
         // calls made inside one add no edge.
         st->currentLabel = kNoLabel;
         return true;
      }
      uint32_t node;
      SM4_REQUIRE(SM4LabelNodeOf(st, id, &node));
      SM4_REQUIRE(!st->labels[node].defined);
      st->labels[node].defined = true;
      // Calls that follow are charged to this label until the next one starts.
      st->currentLabel = node;
      return true;
   }
   case OP_CASE:
      // SM4ControlFlow has just confirmed that the top entry is a switch, so the index and the
      // block are valid.
      return SM4AddCase(st->flow[st->depth - 1].cases, ShaderParseSM4_ImmWord(&inst->src[0], 0));
   case SM4_OP_IF:
      // The condition must come down to one value: a one-component literal or a single selected
      // component.
      return inst->src[0].numComponents == 1 || inst->src[0].selectionMode == 2;
   case SM4_OP_INTERFACE_CALL: {
      const SM4Operand *fp = &inst->src[0];
      SM4_REQUIRE(fp->index[0].representation == 0);
      for (uint32_t i = 0; i < st->interfaceCount; i++) {
         if (st->interfaceRanges[i].first == fp->index[0].immediate) {
            return true;
         }
      }
      return false;
   }
   case OP_DCL_RESOURCE: {
      SM4_REQUIRE(SM4Read(c, &w));
      for (uint32_t i = 0; i < 4; i++) {
         // One nibble for each component, lowest first: 0x5555 gives type 5 four times. Types
         // above 6 exist from version 5 on.
         inst->payload[1 + i] = SM4Bits(w, 4 * i, 4);
         SM4_REQUIRE(SM4InRange(inst->payload[1 + i], 1, v5 ? 9 : 6));
      }
      const uint32_t dim = inst->control, samples = inst->payload[0];
      SM4_REQUIRE(SM4InRange(dim, 1, 12));
      // Dimensions 4 and 9 are the multisampled textures, the ones that may state a sample count;
      // for the others the field has to be 0.
      if (dim == 4 || dim == 9) {
         SM4_REQUIRE(samples <= 8);
      } else {
         SM4_REQUIRE(samples == 0);
      }
      SM4_REQUIRE(dim <= 10 || v5);
      return SM4BitClaim(st->resources, inst->src[0].index[0].immediate);
   }
   case OP_DCL_CONSTANT_BUFFER: {
      const uint32_t slot = inst->src[0].index[0].immediate;
      uint32_t size = inst->src[0].index[1].immediate;
      SM4_REQUIRE(inst->src[0].index[1].representation == 0);
      SM4_REQUIRE(slot <= 14 && ((st->constantBuffers >> slot) & 1) == 0 && size <= 4096);
      st->constantBuffers |= 1u << slot;
      // A declared size of 0 is recorded as the full 4096 rows, so literal row indices are then
      // held to that limit. Size 0 in the state stays reserved for "not declared".
      st->constantBufferSize[slot] = size == 0 ? 4096 : size;
      return true;
   }
   case SM4_OP_DCL_SAMPLER: {
      const uint32_t s = inst->src[0].index[0].immediate;
      SM4_REQUIRE(((st->samplers >> s) & 1) == 0);
      st->samplers |= 1u << s;
      return true;
   }
   case OP_DCL_INDEX_RANGE:
      return SM4DeclareIndexRange(st, inst, c);
   case OP_DCL_INPUT:
   case 96:
   case 97:
   case SM4_OP_DCL_INPUT_PS:
   case SM4_OP_DCL_INPUT_PS_SGV:
   case SM4_OP_DCL_INPUT_PS_SIV:
      return SM4DeclareInput(st, inst, c);
   case OP_DCL_OUTPUT:
   case SM4_OP_DCL_OUTPUT_SGV:
   case SM4_OP_DCL_OUTPUT_SIV:
      return SM4DeclareOutput(st, inst, c);
   case SM4_OP_DCL_TEMPS:
      // Bounding the count by itself comes first. The count is any 32-bit number from the guest,
      // and adding a huge one in the sum below could wrap and pass.
      SM4_REQUIRE(!st->table->tempsDeclared && inst->control <= kMaxTempsAndElements);
      SM4_REQUIRE(st->tempsAndElements + inst->control <= kMaxTempsAndElements);
      st->tempsAndElements += inst->control;
      st->table->tempsDeclared = true;
      st->table->tempCount = inst->control;
      return true;
   case OP_DCL_INDEXABLE_TEMP: {
      const uint32_t x = inst->control, elements = inst->payload[0];
      SM4_REQUIRE(x < kMaxIndexableTemps && SM4XElements(st->table, x) == 0);
      // At least one element is required, because 0 in the table stands for an undeclared array.
      SM4_REQUIRE(SM4InRange(elements, 1, 4096) && SM4InRange(inst->payload[1], 1, 4));
      SM4_REQUIRE(st->tempsAndElements + elements <= kMaxTempsAndElements);
      st->tempsAndElements += elements;
      SM4RegTable *t = st->table;
      if (t->xElements == nullptr) {
         t->xElements = static_cast<uint16_t *>(
            QELMemMgr_TryCalloc(kParseKind, kMaxIndexableTemps, sizeof(uint16_t)));
         t->xDeclared = static_cast<uint16_t *>(
            QELMemMgr_TryAlloc(kParseKind, kMaxIndexableTemps * sizeof(uint16_t)));
         if (t->xElements == nullptr || t->xDeclared == nullptr) {
            // The two arrays are allocated together but either can fail. Both pointers stay in the
            // table for SM4FreeScratch.
            return false;   /* both are freed with the scratch state */
         }
      }
      /* Elements add up to at most 4096, so the list cannot overflow. */
      t->xElements[x] = (uint16_t)elements;
      t->xDeclared[t->xDeclaredCount++] = (uint16_t)x;
      return true;
   }
   case OP_DCL_STREAM: {
      const uint32_t m = inst->src[0].index[0].immediate;
      SM4_REQUIRE(((st->streams >> m) & 1) == 0 && !st->outputsBeforeStream);
      st->streams |= 1u << m;
      st->streamDeclared = true;
      // Each stream numbers its outputs from o0 again, so the duplicate check starts afresh.
      memset(st->streamOutputMask, 0, sizeof st->streamOutputMask);
      return true;
   }
   case OP_DCL_UAV_TYPED: {
      SM4_REQUIRE(SM4Read(c, &w));
      const uint32_t t = SM4Bits(w, 0, 4);
      for (uint32_t i = 0; i < 4; i++) {
         // A typed view has one type for all components: 0x5555 is accepted and 0x5551 refused.
         SM4_REQUIRE(SM4Bits(w, 4 * i, 4) == t);
      }
      SM4_REQUIRE(SM4InRange(t, 1, 9));
      inst->payload[1] = t;
      const uint32_t dim = inst->control;
      SM4_REQUIRE(dim == 1 || dim == 2 || dim == 3 || dim == 5 || dim == 7 || dim == 8);
      return SM4BitClaim(st->uavs, inst->src[0].index[0].immediate);
   }
   case OP_DCL_UAV_RAW:
      return SM4BitClaim(st->uavs, inst->src[0].index[0].immediate);
   case OP_DCL_UAV_STRUCTURED:
      SM4_REQUIRE(SM4Read(c, &inst->payload[0]) && inst->payload[0] != 0);
      return SM4BitClaim(st->uavs, inst->src[0].index[0].immediate);
   case OP_DCL_TGSM_RAW:
      SM4_REQUIRE(SM4Read(c, &inst->control));
      // Byte sizes must be whole words, and 32768 bytes is the most one block may take.
      SM4_REQUIRE(inst->control % 4 == 0 && inst->control <= 32768);
      return SM4BitClaim(st->tgsm, inst->src[0].index[0].immediate);
   case OP_DCL_TGSM_STRUCTURED:
      SM4_REQUIRE(SM4Read(c, &inst->control) && SM4Read(c, &inst->payload[0]));
      SM4_REQUIRE(inst->control % 4 == 0 && inst->control <= 32768 &&
                  inst->payload[0] <= 8192);
      return SM4BitClaim(st->tgsm, inst->src[0].index[0].immediate);
   case OP_DCL_RESOURCE_RAW:
      return SM4BitClaim(st->resources, inst->src[0].index[0].immediate);
   case OP_DCL_RESOURCE_STRUCTURED:
      SM4_REQUIRE(SM4Read(c, &inst->control));
      SM4_REQUIRE(SM4InRange(inst->control, 4, 2048) && inst->control % 4 == 0);
      return SM4BitClaim(st->resources, inst->src[0].index[0].immediate);
   default:
      break;
   }
   /* Double-precision results and narrowing double conversions. */
   const bool doubleResult =
      SM4InRange(opcode, 191, 194) || opcode == 199 || opcode == 200 || opcode == 202 ||
      SM4InRange(opcode, 210, 212) || opcode == 216 || opcode == 217 ||
      (opcode == SM4_OP_ESCAPE && (inst->control == 1 || inst->control == 2));
   if (doubleResult) {
      const uint32_t m = inst->dst[0].numComponents == 2 ? inst->dst[0].swizzle[0] : 0;
      // A double fills a pair of components, so the mask must be .xy, .zw or .xyzw. A mask such as
      // .yz would cut two values in half.
      return m == 0x3 || m == 0xC || m == 0xF;
   }
   if (SM4InRange(opcode, 195, 198) || opcode == 201 || opcode == 214 || opcode == 215) {
      const uint32_t m = inst->dst[0].numComponents == 2 ? inst->dst[0].swizzle[0] : 0;
      // Comparisons and conversions from double yield one 32-bit result for each pair read, so at
      // most two components can be written.
      return __builtin_popcount(m) <= 2;
   }
   return true;
}

/* Register limits of the stage, from the bytecode type and the version. */
bool
SM4SetUpStage(SM4ParseState *st,   // IN/OUT
              uint32_t btype,      // IN
              uint32_t version)    // IN
{
   SM4Program *p = st->program;
   switch (btype) {
   case 0:
      p->programType = SM4_PROGRAM_PS;
      st->inputLimit = 32;
      st->outputLimit = 8;
      break;
   case 1:
      p->programType = SM4_PROGRAM_VS;
      // Version 4.1 widened vertex inputs and outputs from 16 to 32 registers, and geometry inputs
      // likewise.
      st->inputLimit = version == 40 ? 16 : 32;
      st->outputLimit = version == 40 ? 16 : 32;
      break;
   case 2:
      p->programType = SM4_PROGRAM_GS;
      st->inputLimit = version == 40 ? 16 : 32;
      st->outputLimit = 32;
      // Four output streams exist in version 5; with 0 every stream operand fails its bound.
      st->streamLimit = version == 50 ? 4 : 0;
      break;
   case 3:
   case 4:
      if (version == 50) {
         p->programType = btype == 3 ? SM4_PROGRAM_HS : SM4_PROGRAM_DS;
         st->inputLimit = 32;
         st->patchLimit = 32;
         st->outputLimit = 32;
         break;
      }
      /* A 4.x hull or domain type reads as compute. */
      [[fallthrough]];
   default:
      // The compute path leaves all register limits at 0. It is also where 4.x programs of types 3
      // and 4 arrive, and it is closed to callers that did not allow shader model 5.
      SM4_REQUIRE(st->allowSM5);
      p->programType = SM4_PROGRAM_CS;
      break;
   }
   // Indexed by programType, so the order must follow the SM4_PROGRAM_ values.
   static const uint32_t kStageMask[6] = {SM4_STAGES_VS, SM4_STAGES_PS, SM4_STAGES_GS,
                                          SM4_STAGES_HS, SM4_STAGES_DS, SM4_STAGES_CS};
   const uint32_t versionMask = version == 40 ? SM4_STAGES_40
                              : version == 41 ? SM4_STAGES_41 : SM4_STAGES_50;
   // Keeps the bits that belong to both the version and the stage; SM4ParseInstruction tests the
   // rows against them.
   st->stageBit = versionMask & kStageMask[p->programType];
   return true;
}

/*
 * Entries collide when they claim the same component of the same
 * register, or, without a register, of the same system value: a pixel
 * shader's depth and coverage outputs are both register-less and both
 * carry name 0, which tells no system value apart, so those never
 * collide. The trailer carries no stream, and a geometry shader's
 * streams each write their own o0: the entries of an output signature
 * list stream after stream, so an entry that claims a component its
 * stream already holds starts the next stream, up to `streams`.
 */
bool
SM4ParseSignature(const uint32_t *entries,       // IN: five words each
                  uint32_t count,                // IN
                  uint32_t streams,              // IN: 1, or the stage's output streams
                  SM4SignatureEntry **out)       // OUT
{
   // The list pointer keeps the null it got when the program was cleared.
   if (count == 0) {
      return true;
   }
   uint32_t used[32] = {0};
   uint32_t noRegister[23] = {0};
   uint32_t stream = 0;
   for (uint32_t i = 0; i < count; i++) {
      const uint32_t *e = entries + 5 * (size_t)i;
      const uint32_t reg = e[0], name = e[1], mask = e[2];
      // The name bound also protects noRegister, which has 23 entries. The component mask must not
      // be empty, and the last two words must be 0.
      SM4_REQUIRE(name <= 22 && SM4InRange(mask, 1, 15) && e[3] == 0 && e[4] == 0);
      SM4_REQUIRE(reg < 32 || reg == 0xFFFFFFFFu);
      if (reg == 0xFFFFFFFFu) {
         if (name != 0) {
            SM4_REQUIRE((noRegister[name] & mask) == 0);
            noRegister[name] |= mask;
         }
         continue;
      }
      // With four streams, entries for o0, o1 and again o0, all with mask 0xF, put the third into
      // stream 1 and clear the register masks. With streams at 1 the same list goes on to the test
      // below and is refused.
      if ((used[reg] & mask) != 0 && stream + 1 < streams) {
         stream++;
         memset(used, 0, sizeof used);
      }
      SM4_REQUIRE((used[reg] & mask) == 0);
      used[reg] |= mask;
   }
   static_assert(sizeof(SM4SignatureEntry) == 5 * sizeof(uint32_t));
   *out = static_cast<SM4SignatureEntry *>(
      QELMemMgr_TryAlloc(kParseKind, (size_t)count * sizeof(SM4SignatureEntry)));
   SM4_REQUIRE(*out != nullptr);
   // The entry structure is exactly five words, so the checked words are copied as they stand.
   memcpy(*out, entries, (size_t)count * sizeof(SM4SignatureEntry));
   return true;
}

bool
SM4ParseTrailer(SM4ParseState *st,       // IN/OUT
                const uint32_t *words,   // IN
                uint32_t length,         // IN: program words
                uint32_t wordCount)      // IN: buffer words
{
   // Cannot wrap, since SM4Parse has already required length to be at most wordCount. The trailer
   // is parsed before the instructions; it needs only the stage.
   const uint32_t extra = wordCount - length;
   if (extra < 4) {
      return true;   /* too short to be a trailer: ignored */
   }
   const uint32_t *t = words + length;
   SM4_REQUIRE(t[0] == SM4_SIGNATURE_TRAILER_MAGIC);
   const uint32_t ni = t[1], no = t[2], np = t[3];
   SM4_REQUIRE(ni <= SM4_MAX_SIGNATURE_ENTRIES && no <= SM4_MAX_SIGNATURE_ENTRIES &&
               np <= SM4_MAX_SIGNATURE_ENTRIES);
   /* Counts are at most 256 each, so the product cannot overflow. */
   SM4_REQUIRE(5 * (ni + no + np) <= extra - 4);
   const uint32_t stage = SM4Stage(st);
   SM4_REQUIRE(np == 0 || stage == SM4_PROGRAM_HS || stage == SM4_PROGRAM_DS);
   SM4Signatures *sig = &st->program->signatures;
   sig->inputCount = ni;
   sig->outputCount = no;
   sig->patchConstantCount = np;
   const uint32_t streams = st->streamLimit > 1 ? st->streamLimit : 1;
   SM4_REQUIRE(SM4ParseSignature(t + 4, ni, 1, &sig->inputs));
   // Outputs follow the inputs directly, five words an entry: with two inputs they start at word 4
   // + 10 = 14 of the trailer. Only the output list may span several streams.
   SM4_REQUIRE(SM4ParseSignature(t + 4 + 5 * ni, no, streams, &sig->outputs));
   return SM4ParseSignature(t + 4 + 5 * (ni + no), np, 1, &sig->patchConstants);
}

bool
SM4SignaturesMatch(const SM4Signatures *sig)
{
   // Needed for a hull shader without a control point phase, where control points pass through
   // unchanged. Entries are compared pairwise in list order, so the same set in another order does
   // not match.
   SM4_REQUIRE(sig->inputCount == sig->outputCount);
   for (uint32_t i = 0; i < sig->inputCount; i++) {
      const SM4SignatureEntry *a = &sig->inputs[i], *b = &sig->outputs[i];
      SM4_REQUIRE(a->registerIndex == b->registerIndex && a->mask == b->mask &&
                  a->componentType == b->componentType && a->minPrecision == b->minPrecision);
   }
   return true;
}

/*
 * The record array kept for programs of more than half the instruction
 * limit, or 0; bit 0 set while a program holds it. Such an array is 17-33
 * MB: from 32 MiB on, the C library maps fresh pages for every allocation
 * and unmaps them at free, so each parse of a program near the limit
 * faulted in ~8,000 pages, several times its own work. The array holds the
 * full limit, so it serves any large program; a parse that finds it held
 * takes a block of its own. It is never given back to the heap (one block
 * for the process, and the memory manager may be gone when the threads
 * end), and stays counted in its memory kind.
 */
constexpr uint32_t kKeptFrom = SM4_MAX_INSTRUCTIONS / 2;
// Zero until the first large program. Afterwards it holds the array's address, with bit 0 as the
// "in use" mark; the address leaves that bit free because of its alignment.
std::atomic<uintptr_t> keptRecords;

/* The kept array, made on first use; null when another program holds it or none can be had. */
SM4Instruction *
SM4TakeKeptRecords(void)
{
   uintptr_t word = keptRecords.load(std::memory_order_acquire);
   while ((word & 1) == 0) {
      if (word != 0) {
         // The weak exchange may fail without cause or because another thread was faster. Either
         // way word is reloaded, and the loop decides again: retry if the array is still free,
         // give up if bit 0 is now set.
         if (keptRecords.compare_exchange_weak(word, word | 1, std::memory_order_acq_rel)) {
            return reinterpret_cast<SM4Instruction *>(word);
         }
         continue;
      }
      void *block = QELMemMgr_TryAlloc(kParseKind,
                                       (size_t)SM4_MAX_INSTRUCTIONS * sizeof(SM4Instruction));
      if (block == nullptr) {
         return nullptr;
      }
      // Published with the mark already set, so the thread that made the array is also its first
      // holder. When it loses the race its block is freed and the loop goes on with the winner's
      // word.
      if (keptRecords.compare_exchange_strong(word, reinterpret_cast<uintptr_t>(block) | 1,
                                              std::memory_order_acq_rel)) {
         return static_cast<SM4Instruction *>(block);
      }
      QELMemMgr_Free(kParseKind, block);   /* another parse made it first */
   }
   return nullptr;
}

/* Puts the kept array back if 'records' is it; false for any other array. */
bool
SM4ReturnKeptRecords(SM4Instruction *records)
{
   // The caller passes whatever array its program has, so this has to tell the kept one from an
   // ordinary block; on false the caller frees it.
   uintptr_t held = reinterpret_cast<uintptr_t>(records) | 1;
   /* Only its holder can find the word equal to its array, tagged. */
   if (records == nullptr || keptRecords.load(std::memory_order_relaxed) != held) {
      return false;
   }
   // The release order pairs with the acquire in SM4TakeKeptRecords, so the next holder sees the
   // writes of this one as finished.
   keptRecords.store(held & ~(uintptr_t)1, std::memory_order_release);
   return true;
}

/*
 * The record array, sized once from the instruction lengths so that it is
 * never reallocated (and copied) while it grows: a program past half the
 * instruction limit paid a copy of up to 16 MB into fresh pages. The
 * growth in SM4ParseInstruction stays as the path for anything this count
 * does not foresee.
 */
bool
SM4ReserveRecords(SM4ParseState *st,      // IN/OUT
                  const uint32_t *words,  // IN
                  uint32_t length)        // IN: program words
{
   // A dry run over the length fields only. It follows the same length rules as
   // SM4ParseInstruction but refuses nothing; a bad length just ends the count.
   uint32_t count = 0;
   for (uint32_t pos = 2; pos < length && count < SM4_MAX_INSTRUCTIONS; count++) {
      const uint32_t token = words[pos];
      uint32_t len = (token & 0x7FF) == OP_CUSTOMDATA
                        ? (length - pos >= 2 ? words[pos + 1] : 0)
                        : SM4Bits(token, 24, 7);
      // A length of 0 would never advance, and one past the end would leave the buffer.
      if (len == 0 || len > length - pos) {
         count++;   /* the parser refuses it here */
         break;
      }
      pos += len;
   }
   if (count <= 16) {
      return true;   /* the first growth step covers it */
   }
   if (count > kKeptFrom) {
      SM4Instruction *kept = SM4TakeKeptRecords();
      if (kept != nullptr) {
         /* Full capacity: the growth in SM4ParseInstruction is never reached. */
         st->program->instructions = kept;
         st->recordCapacity = SM4_MAX_INSTRUCTIONS;
         return true;
      }
   }
   // Exactly as many records as instructions were counted. The count is capped at
   // SM4_MAX_INSTRUCTIONS, which bounds the size a guest can ask for.
   void *block = QELMemMgr_TryAlloc(kParseKind, (size_t)count * sizeof(SM4Instruction));
   SM4_REQUIRE(block != nullptr);
   st->program->instructions = static_cast<SM4Instruction *>(block);
   st->recordCapacity = count;
   return true;
}

/* One instruction at cursor position pos; on success *next is the word after it. */
bool
SM4ParseInstruction(SM4ParseState *st,   // IN/OUT
                    uint32_t pos,        // IN
                    uint32_t length,     // IN: program words
                    uint32_t *next)      // OUT
{
   SM4Program *p = st->program;
   const uint32_t *words = st->words;

   /* 1. A zeroed record. */
   SM4_REQUIRE(p->instructionCount < SM4_MAX_INSTRUCTIONS);
   // Reached at the start by programs of up to 16 instructions, for which nothing was reserved. A
   // kept array never comes here, because its capacity equals the limit tested above, and so it is
   // never reallocated.
   if (p->instructionCount == st->recordCapacity) {
      uint32_t capacity = st->recordCapacity == 0 ? 16 : st->recordCapacity * 2;
      if (capacity > SM4_MAX_INSTRUCTIONS) {
         capacity = SM4_MAX_INSTRUCTIONS;
      }
      void *grown = QELMemMgr_TryRealloc(kParseKind, p->instructions,
                                         (size_t)capacity * sizeof(SM4Instruction));
      SM4_REQUIRE(grown != nullptr);
      p->instructions = static_cast<SM4Instruction *>(grown);
      st->recordCapacity = capacity;
   }
   // Counted before any check, so a refused instruction is included. ShaderParseSM4_ParseProgram
   // takes count - 1 as the failing instruction, and ShaderParseSM4_FreeProgram visits the record
   // for its payload.
   const uint32_t index = p->instructionCount++;
   SM4Instruction *inst = &p->instructions[index];
   // The record array is not zeroed when allocated or reused. Without this, an instruction refused
   // before its payload was stored would leave a stale pointer for ShaderParseSM4_FreeProgram.
   memset(inst, 0, sizeof *inst);
   const uint32_t token = words[pos];
   // The opcode is the low 11 bits; the bits above it hold controls and the length.
   const uint32_t opcode = token & 0x7FF;
   inst->opcode = opcode;

   /* 2. Length. */
   uint32_t len;
   if (opcode == OP_CUSTOMDATA) {
      // Two words must be present before the second is read. "customdata" needs this separate
      // length because the seven-bit field of the token reaches only to 127.
      SM4_REQUIRE(length - pos >= 2);   /* its length word must exist */
      len = words[pos + 1];
      SM4_REQUIRE(len >= 2);
   } else {
      len = SM4Bits(token, 24, 7);
      SM4_REQUIRE(len >= 1);
   }
   // From here on the cursor is the only bound the rest of the function needs.
   SM4_REQUIRE(len <= length - pos);
   SM4Cursor c = {words, pos + 1, pos + len};
   *next = pos + len;

   /* 3. Nesting. */
   SM4_REQUIRE(SM4ControlFlow(st, opcode, index));

   /* 4. Extended opcode tokens. */
   if (opcode == OP_CUSTOMDATA || opcode == OP_DCL_FUNCTION_TABLE ||
       opcode == OP_DCL_INTERFACE) {
      // These opcodes have no extension tokens; for "customdata" bit 31 would also be part of its
      // class number.
      SM4_REQUIRE((token & 0x80000000u) == 0);
   } else {
      uint32_t ext = token;
      // Each extension says with its own bit 31 whether another follows. Version 4.x allows one,
      // version 5 as many as the instruction has words for.
      for (uint32_t n = 0; ext & 0x80000000u; n++) {
         SM4_REQUIRE(n == 0 || SM4IsVersion5(st));
         SM4_REQUIRE(SM4Read(&c, &ext));
         switch (SM4Bits(ext, 0, 6)) {
         case 0:
            break;
         case 1:
            /* Three signed 4-bit texel offsets. */
            inst->offsetU = (int8_t)((int32_t)(SM4Bits(ext, 9, 4) << 28) >> 28);
            // Moving the nibble to the top and shifting back copies its sign: 0xF becomes -1, 0x8
            // becomes -8 and 0x7 stays 7.
            inst->offsetV = (int8_t)((int32_t)(SM4Bits(ext, 13, 4) << 28) >> 28);
            inst->offsetW = (int8_t)((int32_t)(SM4Bits(ext, 17, 4) << 28) >> 28);
            break;
         case 2:
            SM4_REQUIRE(SM4IsVersion5(st));
            inst->resourceDim = SM4Bits(ext, 6, 5);
            SM4_REQUIRE(SM4InRange(inst->resourceDim, 1, 12));
            inst->hasResourceDim = 1;
            break;
         case 3:
            SM4_REQUIRE(SM4IsVersion5(st));
            for (uint32_t i = 0; i < 4; i++) {
               // Four types of four bits each, from bit 6 upward.
               inst->returnType[i] = SM4Bits(ext, 6 + 4 * i, 4);
               SM4_REQUIRE(SM4InRange(inst->returnType[i], 1, 9));
            }
            inst->hasReturnType = 1;
            break;
         default:
            return false;
         }
      }
   }

   /* 5. The row. */
   const uint32_t sub = SM4Bits(token, 11, 4);
   const SM4OpcodeInfo *row = ShaderParseSM4_OpcodeInfo(opcode, sub);
   SM4_REQUIRE(row != nullptr);
   // The escape opcode is accepted in extended parses only, even when its sub-opcode has a row.
   SM4_REQUIRE(opcode != SM4_OP_ESCAPE || st->extended);

   /* The data words of "customdata"; class 3 is the immediate constant buffer. */
   bool icb = false;
   if (opcode == OP_CUSTOMDATA) {
      inst->control = token >> 11;
      c.pos = pos + 2;
      icb = inst->control == 3;
      if (icb) {
         // The length includes the token and the length word: a length of 18 leaves 16 words,
         // which are 4 rows of four. The row count bounds later T_ICB operands.
         const uint32_t n = len - 2;
         SM4_REQUIRE(!st->icbSeen && n >= 4 && n <= 4096 && n % 4 == 0);
         uint32_t *copy;
         SM4_REQUIRE(SM4CopyWords(&c, n, &copy));
         SM4StorePointer(&inst->payload[1], copy);
         inst->payload[3] = n;
         st->icbSeen = true;
         st->icbRows = n / 4;
      }
      // Skips the data, so the test for leftover words does not look at it. Other classes of
      // custom data are passed over the same way.
      c.pos = c.end;
   }

   /* 6. Hull-shader phases. */
   if (p->programType == SM4_PROGRAM_HS) {
      // Stands after the data step because the phase rule depends on whether this is the constant
      // buffer, and before the controls because a phase change resets what they write to.
      SM4_REQUIRE(SM4HullPhase(st, opcode, icb));
   }

   /* 7. Controls. */
   SM4_REQUIRE(SM4Controls(st, &c, inst, token, row));

   /* 8. Stage. */
   if ((row->stageMask & st->stageBit) == 0) {
      // An extended parse accepts these two sampling opcodes in stages their rows exclude; any
      // other mismatch is final.
      SM4_REQUIRE(st->extended && (opcode == SM4_OP_SAMPLE || opcode == OP_SAMPLE_C));
   }
   if (opcode == SM4_OP_INTERFACE_CALL || SM4InRange(opcode, 144, 146)) {
      SM4_REQUIRE(st->interfaces);
   }

   /* 9. Operands. */
   SM4InstContext ctx = {inst, row, opcode, opcode == SM4_OP_ESCAPE ? sub : 0};
   // The counts in the record grow one at a time, so after a refusal they say how many operands
   // are complete.
   for (uint32_t i = 0; i < row->dstCount; i++) {
      SM4_REQUIRE(SM4ParseOperand(st, &c, &ctx, i, true, &inst->dst[i]));
      inst->dstCount++;
   }
   for (uint32_t i = 0; i < row->srcCount; i++) {
      SM4_REQUIRE(SM4ParseOperand(st, &c, &ctx, row->dstCount + i, false, &inst->src[i]));
      inst->srcCount++;
   }

   /* 10. Declarations and the rules on parsed operands. */
   SM4_REQUIRE(SM4AfterOperands(st, inst, &c));

   /* 11. Nothing left over but zeros. */
   for (; c.pos < c.end; c.pos++) {
      // Padding is tolerated as long as it is zero; a non-zero word means the instruction was not
      // understood as its writer meant it.
      SM4_REQUIRE(words[c.pos] == 0);
   }

   // A "ret" outside all blocks ends the main code, a label or a hull phase. The main register
   // table becomes current again, and a hull shader then needs a phase token before it can declare
   // registers.
   if (opcode == OP_RET && st->depth == 0) {
      st->table = &st->mainTable;
      st->instructionsAtRet = p->instructionCount;
      if (p->programType == SM4_PROGRAM_HS) {
         st->phase = SM4_PHASE_AFTER_RET;
      }
      st->lastWasTopLevelRet = true;
   } else {
      // Any other instruction, "nop" included, cancels the permission for a "label".
      st->lastWasTopLevelRet = false;
   }
   return true;
}

bool
SM4Parse(SM4ParseState *st,       // IN/OUT
         const uint32_t *words,   // IN
         uint32_t wordCount)      // IN
{
   SM4Program *p = st->program;
   // The header is checked in the order in which it is needed: version and type select the limits,
   // and the length separates the program from its trailer.
   SM4_REQUIRE(wordCount >= 2);
   const uint32_t vbyte = words[0] & 0xFF;
   SM4_REQUIRE(vbyte == 0x40 || vbyte == 0x41 || (vbyte == 0x50 && st->allowSM5));
   p->version = vbyte == 0x40 ? 40 : vbyte == 0x41 ? 41 : 50;
   st->bytecodeType = words[0] >> 16;
   SM4_REQUIRE(st->bytecodeType <= 5);
   const uint32_t length = words[1];
   // The length word covers the two header words, so 2 is an empty program, and it may not exceed
   // the buffer.
   SM4_REQUIRE(length >= 2 && length <= wordCount);
   SM4_REQUIRE(SM4SetUpStage(st, st->bytecodeType, p->version));
   SM4_REQUIRE(SM4ParseTrailer(st, words, length, wordCount));

   st->words = words;
   st->table = &st->mainTable;
   st->currentLabel = kNoLabel;
   SM4_REQUIRE(SM4ReserveRecords(st, words, length));
   for (uint32_t pos = 2; pos < length;) {
      // Every accepted instruction has a length of at least one word, so pos grows and the loop
      // ends exactly at length.
      SM4_REQUIRE(SM4ParseInstruction(st, pos, length, &pos));
   }

   // These checks need the whole program: a block left open, a label called but never defined, a
   // hull shader without its leading section.
   SM4_REQUIRE(st->depth == 0);
   SM4_REQUIRE(SM4CheckCallGraph(st));
   if (p->programType == SM4_PROGRAM_HS) {
      SM4_REQUIRE(st->hsDeclsSeen);
      if (!st->controlPointPhaseSeen) {
         // Control points then pass through, so their number cannot change; an undeclared output
         // count of 0 is accepted.
         SM4_REQUIRE(st->outputCPCount == 0 || st->outputCPCount == st->inputCPCount);
         SM4_REQUIRE(SM4SignaturesMatch(&p->signatures));
      }
   }
   // Demands a thread group of compute programs and refuses one elsewhere.
   return st->threadGroupDeclared == (p->programType == SM4_PROGRAM_CS);
}

bool
SM4ParseWithOptions(const uint32_t *tokens,   // IN
                    uint32_t byteLength,      // IN
                    bool allowSM5,            // IN
                    bool extended,            // IN
                    SM4Program *program)      // OUT
{
   // Cleared before anything can fail, so ShaderParseSM4_FreeProgram may be called on it after any
   // outcome.
   memset(program, 0, sizeof *program);
   SM4ParseState state;
   // Stops at the flow array. The two arrays from there on are read only below their counts, and
   // leaving them alone saves clearing a few kilobytes for each parse.
   memset(&state, 0, offsetof(SM4ParseState, flow));
   SM4ParseState *st = &state;
   st->program = program;
   st->allowSM5 = allowSM5;
   st->extended = extended;
   st->interfaces = qelGlobals.shaderInterfaces != 0;
   // Up to three trailing bytes are ignored here; ShaderParseSM4_Validate refuses such a length
   // beforehand.
   bool ok = tokens != nullptr && SM4Parse(st, tokens, byteLength / 4);
   SM4FreeScratch(st);
   return ok;
}

} // namespace


bool
ShaderParseSM4_ParseProgram(const uint32_t *tokens,   // IN
                            uint32_t byteLength,      // IN
                            SM4Program *program)      // OUT
{
   // The reason is kept per thread and survives a parse, so it has to be reset, or the log line
   // could name a failure of an earlier program.
   sm4Refusal = nullptr;
   // On refusal the program keeps the records and copies made so far, and the caller still has to
   // pass it to ShaderParseSM4_FreeProgram.
   if (SM4ParseWithOptions(tokens, byteLength, true, true, program)) {
      return true;
   }
   const char *why = sm4Refusal != nullptr ? sm4Refusal : "no tokens";
   if (program->instructionCount == 0) {
      Log_Warning("ShaderParseSM4: program refused before its first instruction: %s\n", why);
   } else {
      // The failing instruction was already counted, so its zero-based number is count - 1.
      Log_Warning("ShaderParseSM4: program refused at instruction %u: %s\n",
                  program->instructionCount - 1, why);
   }
   return false;
}


bool
ShaderParseSM4_Validate(uint32_t expectedProgramType,   // IN
                        const uint32_t *tokens,         // IN
                        uint32_t byteLength,            // IN
                        uint32_t options)               // IN: SM4_PARSE_*
{
   if (byteLength % 4 != 0) {
      return false;
   }
   SM4Program program;
   bool ok = SM4ParseWithOptions(tokens, byteLength, (options & SM4_PARSE_ALLOW_SM5) != 0,
                                 (options & SM4_PARSE_EXTENDED) != 0, &program);
   // Compared with the type the parser settled on, which for a 4.x program of bytecode type 3 or 4
   // is compute.
   ok = ok && program.programType == expectedProgramType;
   // Runs for accepted and refused programs alike, since a refused one may hold blocks too. For a
   // large program this also makes the kept array available again.
   ShaderParseSM4_FreeProgram(&program);
   return ok;
}


void
ShaderParseSM4_FreeProgram(SM4Program *program)   // IN/OUT
{
   // The payload copies can be found only through the records, so they are released before the
   // array. The three opcodes are the ones whose payload holds a pointer; a new opcode that stores
   // one needs a case here.
   for (uint32_t i = 0; i < program->instructionCount; i++) {
      const SM4Instruction *inst = &program->instructions[i];
      if (inst->opcode == OP_CUSTOMDATA && inst->control == 3) {
         QELMemMgr_Free(kParseKind, SM4LoadPointer(&inst->payload[1]));
      } else if (inst->opcode == OP_DCL_FUNCTION_TABLE) {
         QELMemMgr_Free(kParseKind, SM4LoadPointer(&inst->payload[1]));
      } else if (inst->opcode == OP_DCL_INTERFACE) {
         QELMemMgr_Free(kParseKind, SM4LoadPointer(&inst->payload[3]));
      }
   }
   // The kept array must go back to its slot and not to the heap, where the next large program
   // would otherwise find a dangling address.
   if (!SM4ReturnKeptRecords(program->instructions)) {
      QELMemMgr_Free(kParseKind, program->instructions);
   }
   // With pointers and counts back at zero, a second call finds no record to walk.
   program->instructions = nullptr;
   program->instructionCount = 0;
   SM4Signatures *sig = &program->signatures;
   QELMemMgr_Free(kParseKind, sig->inputs);
   QELMemMgr_Free(kParseKind, sig->outputs);
   QELMemMgr_Free(kParseKind, sig->patchConstants);
   sig->inputs = sig->outputs = sig->patchConstants = nullptr;
   sig->inputCount = sig->outputCount = sig->patchConstantCount = 0;
}


uint32_t
ShaderParseSM4_SystemValueIndex(uint32_t name)   // IN: 1-22
{
   // Entry 0 is unused because names start at 1. Name 2 gives 18 and name 10 gives 14; from 11 on
   // the result is the name plus 10, so 11 gives 21 and 22 gives 32. Other names are a caller
   // error, since SM4ReadSystemValue admits only 1 to 22.
   static const uint32_t kSemantic[11] = {0, 0, 18, 19, 17, 15, 16, 6, 7, 20, 14};
   if (name >= 1 && name <= 10) {
      return kSemantic[name];
   }
   if (name >= 11 && name <= 22) {
      return name + 10;   /* the tessellation factors, in the same order */
   }
   NOT_REACHED();
}
