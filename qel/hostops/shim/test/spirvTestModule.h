/*
 * spirvTestModule.h --
 *
 *    Test helpers for the SPIR-V files: a builder with the skeleton every
 *    module needs (capabilities, memory model, the scalar and vector types,
 *    main with its first block), checks through spirv-val and the loaded
 *    SPIRV-Tools library, and a walker over a module's instructions.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "qel.h"
#include "spirvDebug.h"
#include "spirvEmit.h"
#include "testSupport.h"

namespace spirvtest {

// Emits a minimal SPIR-V module through the SPIRVEmit builder and hands it back as plain words.
// Constructing Module writes the fixed declarations and opens main; a test then adds instructions
// through b, lists its stage variables in interface and calls Finish once, which closes main and
// assembles. The resulting vector is what Walk, CountOp, PassesSpirvVal and Disassemble take, so
// the checks see the finished module and not the builder's state.
enum {
   kExecVertex = 0,
   kExecFragment = 4,
};

/* One instruction: opcode and operand words. */
struct Inst {
   uint32_t opcode;
   std::vector<uint32_t> ops;
};

// Starts at word 5, past the SPIR-V header. An instruction's first word holds its length in the
// high half and its opcode in the low half: 0x00020011 is two words long with opcode 17, so ops
// gets one word. A bad length records a test failure and returns the instructions read so far.
inline std::vector<Inst>
Walk(const std::vector<uint32_t> &words)
{
   std::vector<Inst> out;
   for (size_t i = 5; i < words.size();) {
      uint32_t count = words[i] >> 16;
      // A zero count would leave i where it is and loop forever; a count past the end would make
      // the copy below read outside words.
      if (count == 0 || i + count > words.size()) {
         ADD_FAILURE() << "bad word count at " << i;
         break;
      }
      out.push_back({words[i] & 0xFFFF, std::vector<uint32_t>(words.begin() + i + 1,
                                                             words.begin() + i + count)});
      i += count;
   }
   return out;
}

inline size_t
CountOp(const std::vector<uint32_t> &words, uint32_t opcode)
{
   size_t n = 0;
   for (const Inst &in : Walk(words)) {
      n += in.opcode == opcode;
   }
   return n;
}

/* A builder with main open, ready for body and declarations. */
struct Module {
   SPIRVEmit b;
   uint32_t fnType = 0;
   uint32_t execModel;
   std::vector<uint32_t> interface;

   // wide adds the 64-bit capabilities together with the double and uint64 types, since SPIR-V
   // allows neither type without its capability.
   explicit Module(uint32_t model = kExecFragment, bool wide = false) : execModel(model)
   {
      SPIRVEmit_Init(&b, true);
      // The header words come first, then capabilities, the import and the memory model, which is
      // the order SPIR-V requires.
      SPIRVEmit_Header(&b.sections[SPIRV_SECTION_HEADER], SPIRV_VERSION_1_3, SPIRV_GENERATOR);
      const uint32_t caps[] = {1 /* Shader */, 43 /* Sampled1D */, 44 /* Image1D */,
                               46 /* SampledBuffer */, 47 /* ImageBuffer */,
                               49 /* StorageImageExtendedFormats */, 27 /* ImageMSArray */,
                               34 /* SampledCubeArray */, 45 /* ImageCubeArray */,
                               10 /* Float64 */, 11 /* Int64 */};
      for (uint32_t c : caps) {
         if (!wide && (c == 10 || c == 11)) {
            continue;
         }
         SPIRVEmit_BeginInst(&b, SPIRV_SECTION_HEADER, SpvOpCapability, 1)[0] = c;
      }
      b.typeIds[SPIRV_TYPE_GLSL_STD_450] = SPIRVEmit_ExtInstImport(&b, "GLSL.std.450", false);
      const uint32_t mm[2] = {0 /* Logical */, 1 /* GLSL450 */};
      SPIRVEmit_Inst(&b, SPIRV_SECTION_HEADER, SpvOpMemoryModel, 2, mm);

      Scalar(SPIRV_TYPE_VOID, SpvOpTypeVoid, {});
      Scalar(SPIRV_TYPE_FLOAT, SpvOpTypeFloat, {32});
      Scalar(SPIRV_TYPE_INT, SpvOpTypeInt, {32, 1});
      Scalar(SPIRV_TYPE_UINT, SpvOpTypeInt, {32, 0});
      Scalar(SPIRV_TYPE_BOOL, SpvOpTypeBool, {});
      if (wide) {
         Scalar(SPIRV_TYPE_DOUBLE, SpvOpTypeFloat, {64});
         Scalar(SPIRV_TYPE_UINT64, SpvOpTypeInt, {64, 0});
      }
      // Type slots come in groups of four: the scalar at base, then its 2-, 3- and 4-component
      // vectors, so base 4 with n = 3 fills slot 6. A zero slot has no scalar to build on, as zero
      // is no valid SPIR-V id.
      for (uint32_t base : {0u, 4u, 8u, 12u, 16u, 20u}) {
         if (b.typeIds[base] == 0) {
            continue;
         }
         for (uint32_t n = 2; n <= 4; n++) {
            uint32_t id = SPIRVEmit_NewId(&b);
            const uint32_t v[3] = {id, b.typeIds[base], n};
            SPIRVEmit_Inst(&b, SPIRV_SECTION_TYPE, SpvOpTypeVector, 3, v);
            b.typeIds[base + n - 1] = id;
         }
      }
      fnType = SPIRVEmit_NewId(&b);
      const uint32_t ft[2] = {fnType, b.typeIds[SPIRV_TYPE_VOID]};
      SPIRVEmit_Inst(&b, SPIRV_SECTION_TYPE, SpvOpTypeFunction, 2, ft);

      const uint32_t fn[4] = {b.typeIds[SPIRV_TYPE_VOID], b.mainId, 0, fnType};
      SPIRVEmit_Inst(&b, SPIRV_SECTION_BODY, SpvOpFunction, 4, fn);
      Label();
   }
   ~Module() { SPIRVEmit_Destroy(&b); }

   void Scalar(uint32_t code, uint32_t opcode, std::vector<uint32_t> lits)
   {
      uint32_t id = SPIRVEmit_NewId(&b);
      std::vector<uint32_t> ops{id};
      ops.insert(ops.end(), lits.begin(), lits.end());
      SPIRVEmit_Inst(&b, SPIRV_SECTION_TYPE, opcode, (uint32_t)ops.size(), ops.data());
      b.typeIds[code] = id;
   }

   void Label()
   {
      SPIRVEmit_BeginInst(&b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] = SPIRVEmit_NewId(&b);
      b.blockOpen = true;
   }

   /* A bool that the validator cannot fold: an Input int compared with 0. */
   uint32_t Condition()
   {
      // Compares the constants 1 and 2, so the result is true at run time. The comparison goes
      // into the body and so needs an open block.
      return SPIRVEmit_Op2(&b, SpvOpSLessThan, SPIRV_TYPE_BOOL, SPIRVEmit_ConstantInt(&b, 1),
                           SPIRVEmit_ConstantInt(&b, 2));
   }

   /* Ends main, declares the entry point and assembles. */
   std::vector<uint32_t> Finish(bool leaveOutPrivate = true)
   {
      // A test that ends its last block itself must have cleared blockOpen; a second terminator
      // would make the module invalid.
      if (b.blockOpen) {
         SPIRVEmit_BeginInst(&b, SPIRV_SECTION_BODY, SpvOpReturn, 0);
         b.blockOpen = false;
      }
      SPIRVEmit_BeginInst(&b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
      // interface is read here, so a variable id pushed after Finish is not listed.
      SPIRVEmit_EntryPoint(&b, execModel, (uint32_t)interface.size(), interface.data());
      // A fragment entry point must declare its origin, and Vulkan accepts the upper left one; the
      // mode is not valid for a vertex entry point.
      if (execModel == kExecFragment) {
         const uint32_t em[2] = {b.mainId, 7 /* OriginUpperLeft */};
         SPIRVEmit_Inst(&b, SPIRV_SECTION_EXECMODE, SpvOpExecutionMode, 2, em);
      }
      return Assemble(leaveOutPrivate);
   }

   std::vector<uint32_t> Assemble(bool leaveOutPrivate)
   {
      uint32_t size = 0;
      uint32_t *words = SPIRVEmit_Assemble(&b, leaveOutPrivate, &size);
      // size counts bytes, hence the division; the words are copied before their buffer is freed.
      std::vector<uint32_t> out(words, words + size / 4);
      free(words);
      return out;
   }
};

inline std::string
WriteModule(const nvltest::TempDir &dir, const std::string &name,
            const std::vector<uint32_t> &words)
{
   std::string path = dir.Join(name);
   nvltest::WriteFile(path, std::string(reinterpret_cast<const char *>(words.data()),
                                        4 * words.size()));
   return path;
}

/* spirv-val, strictly, for Vulkan 1.1; returns its complaint on failure. */
inline ::testing::AssertionResult
PassesSpirvVal(const std::vector<uint32_t> &words)
{
   nvltest::TempDir dir;
   std::string path = WriteModule(dir, "m.spv", words);
   std::string out;
   // The error stream is merged into the output to catch the complaint, and --raw-id keeps ids
   // numeric so the listing matches the ids it names.
   if (nvltest::RunShell("spirv-val --target-env vulkan1.1 " + path + " 2>&1", &out) != 0) {
      std::string dis;
      nvltest::RunShell("spirv-dis --raw-id " + path + " 2>&1", &dis);
      return ::testing::AssertionFailure() << out << "\n" << dis;
   }
   return ::testing::AssertionSuccess();
}

inline std::string
Disassemble(const std::vector<uint32_t> &words)
{
   nvltest::TempDir dir;
   std::string path = WriteModule(dir, "m.spv", words);
   std::string out;
   nvltest::RunShell("spirv-dis --raw-id " + path + " 2>&1", &out);
   return out;
}

/* Names the SPIRV-Tools library built for the tests through the key. */
inline void
UseSpirvTools()
{
   // The setting is global and stays for later tests of the same program. The cast is there for
   // the field's type; the string must not be written to or freed.
   qelGlobals.config.qel_spirv_libSPIRVTools = const_cast<char *>(NVL_SPIRV_TOOLS_LIB);
}

}  // namespace spirvtest
