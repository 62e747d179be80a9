/*
 * The shader-model 4/5 opcode table: one row from each group of rows that
 * share their columns, the escape opcode's sub-opcode rows, the opcodes
 * without a row, and the stage masks.
 */
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include "shaderParseSM4.h"

namespace {

// One expected table row. The opcode and control are the lookup key passed to
// ShaderParseSM4_OpcodeInfo; the other fields are compared one by one with the SM4OpcodeInfo it
// returns. The mnemonic also labels the failures of its row.
struct RowCase {
   uint32_t opcode;
   uint32_t control;
   const char *mnemonic;
   uint8_t dst, src;
   uint32_t dataClass, stages, flags;
   // Sources left out of an initializer become zero, so {0x38, 0x38} stands for {0x38, 0x38, 0, 0,
   // 0, 0}. The comparison covers all six entries, which makes a flag on a source the row lacks a
   // failure.
   uint32_t srcFlags[6];
};

// The order of the rows does not matter, since each is looked up by its own key. Opcode 107 is the
// escape and appears three times, its control choosing the sub-opcode: 0 gives idiv, 1 dfrc and 2
// drsq. A new group of table rows with other columns needs a row here to be covered.
const RowCase kRows[] = {
   {0, 0, "add", 1, 2, 1, 0x3FFF, 0x5, {0x38, 0x38}},
   {87, 0, "xor", 1, 2, 2, 0x3FFF, 0x4, {0x20, 0x20}},
   {106, 0, "dcl_globalFlags", 0, 0, 0, 0x3FFF, 0x0, {}},
   {63, 0, "retc", 0, 1, 2, 0x3FFF, 0x0, {0x140}},
   {162, 0, "dcl_resource_structured", 0, 1, 0, 0x3FFF, 0x0, {0x0}},
   {5, 0, "callc", 0, 2, 2, 0x3FFF, 0x0, {0x140, 0x0}},
   {6, 0, "case", 0, 1, 2, 0x3FFF, 0x0, {0x200}},
   {94, 0, "dcl_max_output_vertex_count", 0, 0, 0, 0x0822, 0x0, {}},
   {12, 0, "deriv_rty", 1, 1, 1, 0x1044, 0x5, {0x38}},
   {13, 0, "discard", 0, 1, 2, 0x1044, 0x0, {0x140}},
   {57, 0, "ne", 1, 2, 1, 0x3FFF, 0x4, {0x38, 0x38}},
   {75, 0, "sqrt", 1, 1, 1, 0x3FFF, 0x5, {0x38}},
   {28, 0, "ftou", 1, 1, 1, 0x3FFF, 0x4, {0x38}},
   {37, 0, "imin", 1, 2, 3, 0x3FFF, 0x4, {0x28, 0x28}},
   {42, 0, "ishr", 1, 2, 3, 0x3FFF, 0x4, {0x20, 0x20}},
   {35, 0, "imad", 1, 3, 3, 0x3FFF, 0x4, {0x28, 0x28, 0x28}},
   {38, 0, "imul", 2, 2, 3, 0x3FFF, 0x4, {0x28, 0x28}},
   {40, 0, "ineg", 1, 1, 3, 0x3FFF, 0x4, {0x20}},
   {43, 0, "itof", 1, 1, 3, 0x3FFF, 0x4, {0x28}},
   {45, 0, "ld", 1, 2, 2, 0x3FFF, 0x6, {0x20, 0x20}},
   {46, 0, "ld_ms", 1, 3, 2, 0x3FFF, 0x6, {0x20, 0x20, 0x40}},
   {50, 0, "mad", 1, 3, 1, 0x3FFF, 0x5, {0x38, 0x38, 0x38}},
   {54, 0, "mov", 1, 1, 2, 0x3FFF, 0x5, {0x38}},
   {55, 0, "movc", 1, 3, 2, 0x3FFF, 0x5, {0x20, 0x38, 0x38}},
   {86, 0, "utof", 1, 1, 2, 0x3FFF, 0x4, {0x20}},
   {165, 0, "ld_raw", 1, 2, 2, 0x3FFF, 0x4, {0x40, 0x20}},
   {69, 0, "sample", 1, 3, 1, 0x1044, 0x6, {0x20, 0x20, 0x0}},
   {70, 0, "sample_c", 1, 4, 1, 0x1044, 0x6, {0x20, 0x80, 0x0, 0x40}},
   {71, 0, "sample_c_lz", 1, 4, 1, 0x3FFF, 0x6, {0x20, 0x80, 0x0, 0x40}},
   {72, 0, "sample_l", 1, 4, 1, 0x3FFF, 0x6, {0x20, 0x20, 0x0, 0x40}},
   {73, 0, "sample_d", 1, 5, 1, 0x3FFF, 0x6, {0x20, 0x20, 0x0, 0x20, 0x20}},
   {74, 0, "sample_b", 1, 4, 1, 0x1044, 0x6, {0x20, 0x20, 0x0, 0x40}},
   {76, 0, "switch", 0, 1, 2, 0x3FFF, 0x0, {0x40}},
   {77, 0, "sincos", 2, 1, 1, 0x3FFF, 0x5, {0x38}},
   {81, 0, "umul", 2, 2, 2, 0x3FFF, 0x4, {0x20, 0x20}},
   {82, 0, "umad", 1, 3, 2, 0x3FFF, 0x4, {0x20, 0x20, 0x20}},
   {101, 0, "dcl_output", 1, 0, 0, 0x3FFF, 0x0, {}},
   {95, 0, "dcl_input", 1, 0, 0, 0x3FBB, 0x0, {}},
   {96, 0, "dcl_input_sgv", 1, 0, 0, 0x0933, 0x0, {}},
   {97, 0, "dcl_input_siv", 1, 0, 0, 0x0D33, 0x0, {}},
   {100, 0, "dcl_input_ps_siv", 1, 0, 0, 0x1044, 0x0, {}},
   {102, 0, "dcl_output_sgv", 1, 0, 0, 0x0822, 0x0, {}},
   {103, 0, "dcl_output_siv", 1, 0, 0, 0x0F33, 0x0, {}},
   {108, 0, "lod", 1, 3, 1, 0x1040, 0x4, {0x20, 0x20, 0x0}},
   {109, 0, "gather4", 1, 3, 1, 0x3F70, 0x6, {0x20, 0x20, 0x40}},
   {110, 0, "samplepos", 1, 2, 1, 0x1040, 0x4, {0x20, 0x40}},
   {111, 0, "sampleinfo", 1, 1, 2, 0x3F70, 0x4, {0x20}},
   {209, 0, "reserved0", 0, 0, 0, 0x3F00, 0x0, {}},
   {154, 0, "dcl_hs_join_phase_instance_count", 0, 0, 0, 0x0200, 0x0, {}},
   {143, 0, "dcl_stream", 0, 1, 0, 0x0800, 0x0, {0x0}},
   {120, 0, "interface_call", 0, 1, 2, 0x3F00, 0x0, {0x0}},
   {121, 0, "bufinfo", 1, 1, 0, 0x3F00, 0x4, {0x0}},
   {125, 0, "deriv_rty_fine", 1, 1, 1, 0x1000, 0x5, {0x38}},
   {126, 0, "gather4_c", 1, 4, 1, 0x3F00, 0x6, {0x20, 0x20, 0x40, 0x40}},
   {127, 0, "gather4_po", 1, 4, 1, 0x3F00, 0x4, {0x20, 0x20, 0x20, 0x40}},
   {128, 0, "gather4_po_c", 1, 5, 1, 0x3F00, 0x4, {0x20, 0x20, 0x20, 0x80, 0x40}},
   {129, 0, "rcp", 1, 1, 1, 0x3F00, 0x5, {0x38}},
   {202, 0, "ftod", 1, 1, 1, 0x3F00, 0x4, {0x38}},
   {131, 0, "f16tof32", 1, 1, 1, 0x3F00, 0x4, {0x28}},
   {133, 0, "usubb", 2, 2, 2, 0x3F00, 0x4, {0x20, 0x20}},
   {217, 0, "utod", 1, 1, 2, 0x3F00, 0x4, {0x20}},
   {213, 0, "msad", 1, 3, 2, 0x3F00, 0x4, {0x20, 0x20, 0x20}},
   {139, 0, "ibfe", 1, 3, 3, 0x3F00, 0x4, {0x20, 0x20, 0x20}},
   {140, 0, "bfi", 1, 4, 2, 0x3F00, 0x4, {0x20, 0x20, 0x20, 0x20}},
   {142, 0, "swapc", 2, 3, 2, 0x3F00, 0x4, {0x20, 0x20, 0x20}},
   {149, 0, "dcl_tess_domain", 0, 0, 0, 0x0600, 0x0, {}},
   {155, 0, "dcl_thread_group", 0, 0, 0, 0x2088, 0x0, {}},
   {156, 0, "dcl_uav_typed", 0, 1, 0, 0x3F00, 0x0, {0x0}},
   {158, 0, "dcl_uav_structured", 0, 1, 0, 0x3F88, 0x0, {0x0}},
   {159, 0, "dcl_tgsm_raw", 0, 1, 0, 0x2000, 0x0, {0x0}},
   {160, 0, "dcl_tgsm_structured", 0, 1, 0, 0x2088, 0x0, {0x0}},
   {164, 0, "store_uav_typed", 1, 2, 2, 0x3F00, 0x4, {0x20, 0x20}},
   {166, 0, "store_raw", 1, 2, 2, 0x3F88, 0x4, {0x40, 0x20}},
   {167, 0, "ld_structured", 1, 3, 2, 0x3FFF, 0x4, {0x40, 0x40, 0x20}},
   {168, 0, "store_structured", 1, 3, 2, 0x3F88, 0x4, {0x40, 0x40, 0x20}},
   {177, 0, "atomic_umin", 1, 2, 2, 0x3F00, 0x400, {0x20, 0x40}},
   {172, 0, "atomic_cmp_store", 1, 3, 2, 0x3F00, 0x400, {0x20, 0x40, 0x40}},
   {175, 0, "atomic_imin", 1, 2, 3, 0x3F00, 0x400, {0x20, 0x40}},
   {179, 0, "imm_atomic_consume", 1, 1, 0, 0x3F00, 0x400, {0x0}},
   {187, 0, "imm_atomic_imin", 2, 2, 3, 0x3F00, 0x400, {0x20, 0x40}},
   {189, 0, "imm_atomic_umin", 2, 2, 2, 0x3F00, 0x400, {0x20, 0x40}},
   {185, 0, "imm_atomic_cmp_exch", 2, 3, 2, 0x3F00, 0x400, {0x20, 0x40, 0x40}},
   {190, 0, "sync", 0, 0, 0, 0x3F88, 0x0, {}},
   {210, 0, "ddiv", 1, 2, 4, 0x3F00, 0x5, {0x38, 0x38}},
   {212, 0, "drcp", 1, 1, 4, 0x3F00, 0x5, {0x38}},
   {200, 0, "dmovc", 1, 3, 4, 0x3F00, 0x5, {0x20, 0x38, 0x38}},
   {215, 0, "dtou", 1, 1, 4, 0x3F00, 0x4, {0x38}},
   {203, 0, "eval_snapped", 1, 2, 3, 0x1000, 0x4, {0x20, 0x20}},
   {204, 0, "eval_sample_index", 1, 2, 2, 0x1000, 0x4, {0x20, 0x40}},
   {205, 0, "eval_centroid", 1, 1, 0, 0x1000, 0x4, {0x20}},
   {206, 0, "dcl_gs_instance_count", 0, 0, 0, 0x0800, 0x0, {}},
   {211, 0, "dfma", 1, 3, 4, 0x3F00, 0x5, {0x38, 0x38, 0x38}},
   {216, 0, "itod", 1, 1, 3, 0x3F00, 0x4, {0x28}},
   /* Opcodes other than the escape ignore the control value. */
   {54, 9, "mov", 1, 1, 2, 0x3FFF, 0x5, {0x38}},
   {107, 0, "idiv", 2, 2, 0, 0x3FFF, 0x0, {0x0, 0x0}},
   {107, 1, "dfrc", 1, 1, 4, 0x3F00, 0x5, {0x38}},
   {107, 2, "drsq", 1, 1, 4, 0x3F00, 0x5, {0x38}},
};

TEST(SM4OpcodeTable, RowsCarryTheirColumns)
{
   for (const RowCase &c : kRows) {
      SCOPED_TRACE(c.mnemonic);
      const SM4OpcodeInfo *row = ShaderParseSM4_OpcodeInfo(c.opcode, c.control);
      // The lines below read through the pointer, so a missing row has to end the test here
      // instead of going on as an EXPECT would.
      ASSERT_NE(row, nullptr);
      EXPECT_STREQ(row->mnemonic, c.mnemonic);
      EXPECT_EQ(row->dstCount, c.dst);
      EXPECT_EQ(row->srcCount, c.src);
      EXPECT_EQ(row->dataClass, c.dataClass);
      EXPECT_EQ(row->stageMask, c.stages);
      EXPECT_EQ(row->flags, c.flags);
      // This compares the raw bytes of the six 32-bit flags, so the table's array must keep the
      // same element type and hold at least six entries.
      EXPECT_EQ(0, memcmp(row->srcFlags, c.srcFlags, sizeof c.srcFlags));
   }
}

TEST(SM4OpcodeTable, EveryRowMatchesItsOpcodeAndFitsTheRecord)
{
   for (uint32_t op = 0; op < SM4_OP_COUNT; op++) {
      // What the escape returns depends on the control value, so a single lookup with control 0
      // would stand for just its first sub-opcode. Its rows are compared in kRows instead.
      if (op == SM4_OP_ESCAPE) {
         continue;
      }
      const SM4OpcodeInfo *row = ShaderParseSM4_OpcodeInfo(op, 0);
      ASSERT_NE(row, nullptr) << op;
      EXPECT_LE(row->dstCount, 2) << row->mnemonic;
      // The widest rows set these limits: imul and sincos have two destinations, sample_d and
      // gather4_po_c five sources. The flag array has six entries, so the loop below reaches at
      // least one entry past the last source and stays inside the array.
      EXPECT_LE(row->srcCount, 5) << row->mnemonic;
      /* Source flags stand only on the sources a row has. */
      for (uint32_t s = row->srcCount; s < 6; s++) {
         EXPECT_EQ(row->srcFlags[s], 0u) << row->mnemonic;
      }
      // The stage mask has fourteen bits, one for each pair of shader version and stage that
      // exists. A bit above 0x3FFF would belong to no pair.
      EXPECT_EQ(row->stageMask & ~0x3FFFu, 0u) << row->mnemonic;
   }
   // The checks above would still pass if rows had slipped by one place, so three names are
   // pinned: 53, 108 as the first opcode after the escape, and 217 as the last opcode with a row.
   EXPECT_STREQ(ShaderParseSM4_OpcodeInfo(53, 0)->mnemonic, "customdata");
   EXPECT_STREQ(ShaderParseSM4_OpcodeInfo(108, 0)->mnemonic, "lod");
   EXPECT_STREQ(ShaderParseSM4_OpcodeInfo(217, 0)->mnemonic, "utod");
}

TEST(SM4OpcodeTable, OpcodesWithoutARow)
{
   for (uint32_t sub = 3; sub < 16; sub++) {
      EXPECT_EQ(ShaderParseSM4_OpcodeInfo(SM4_OP_ESCAPE, sub), nullptr) << sub;
   }
   // The largest value catches a bound that is checked only after an addition: UINT32_MAX + 1
   // wraps to 0 and would look like a sub-opcode with a row.
   EXPECT_EQ(ShaderParseSM4_OpcodeInfo(SM4_OP_ESCAPE, UINT32_MAX), nullptr);
   // The opcode field of an instruction token is 11 bits wide, so 2047 is the largest opcode a
   // stream can ask for. The lookup has to answer null for each value from 218 up to there.
   for (uint32_t op = 218; op < 2048; op++) {
      EXPECT_EQ(ShaderParseSM4_OpcodeInfo(op, 0), nullptr) << op;
   }
   /* The escape's main row is never handed out. */
   for (uint32_t sub = 0; sub < 3; sub++) {
      EXPECT_STRNE(ShaderParseSM4_OpcodeInfo(SM4_OP_ESCAPE, sub)->mnemonic, "nelvor");
   }
}

TEST(SM4OpcodeTable, EveryVersionAndStageLeavesOneBit)
{
   struct { uint32_t version, mask; } versions[] = {
      {40, SM4_STAGES_40}, {41, SM4_STAGES_41}, {50, SM4_STAGES_50}};
   // The loop index is compared with SM4_PROGRAM_HS and SM4_PROGRAM_DS, so this array has to stay
   // in the order of the SM4_PROGRAM values.
   const uint32_t stages[] = {SM4_STAGES_VS, SM4_STAGES_PS, SM4_STAGES_GS,
                              SM4_STAGES_HS, SM4_STAGES_DS, SM4_STAGES_CS};
   uint32_t seen = 0;
   for (const auto &v : versions) {
      for (uint32_t s = 0; s < 6; s++) {
         // The version mask picks the bits of one shader version and the stage mask those of one
         // stage in all versions. Their intersection is the bit that an opcode's stageMask is
         // tested for.
         uint32_t bit = v.mask & stages[s];
         bool hullOrDomain = s == SM4_PROGRAM_HS || s == SM4_PROGRAM_DS;
         if (v.version != 50 && hullOrDomain) {
            EXPECT_EQ(bit, 0u);   /* hull and domain exist only at 5.0 */
            continue;
         }
         EXPECT_EQ(__builtin_popcount(bit), 1) << v.version << " stage " << s;
         // If two pairs shared a bit, an opcode allowed in one stage would also be let into the
         // other.
         EXPECT_EQ(seen & bit, 0u);
         seen |= bit;
      }
   }
   // Versions 4.0 and 4.1 add four bits each and 5.0 adds six, so 4 + 4 + 6 = 14 bits fill 0x3FFF
   // exactly, with no bit left over.
   EXPECT_EQ(seen, 0x3FFFu);
}

} // namespace
