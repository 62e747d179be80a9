/*
 * A builder for the Direct3D 9 translator tests: a fragment or vertex
 * program with one input, one output and constants at hand; Finish checks
 * the program with the URGO checker and returns its printed text, without
 * the stage line and instruction numbers.
 */
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "shaderTransSM1.h"
#include "urgoChecker.h"
#include "urgoEmit.h"
#include "urgoPrint.h"

namespace nvltest {

class Sm1Program {
public:
   explicit Sm1Program(uint32_t stage = URGO_STAGE_FRAG) : b(UrgoEmit_Create(stage))
   {
      state.builder = b;
   }
   ~Sm1Program() { UrgoEmit_Destroy(b); }
   Sm1Program(const Sm1Program &) = delete;
   Sm1Program &operator=(const Sm1Program &) = delete;

   /* IN[reg] with semantic GENERIC[reg]. */
   UrgoOperand In(uint32_t reg = 1)
   {
      return UrgoEmit_Input(b, URGO_SEM_GENERIC, reg, reg, 2, 0xF);
   }
   UrgoOperand Out(uint32_t mask = 0xF)
   {
      UrgoOperand o = UrgoEmit_Output(b, URGO_SEM_COLOR, 0, 0xF);
      o.writeMask = mask;
      return o;
   }
   UrgoOperand Const(uint32_t reg) { return UrgoEmit_Const(b, reg); }
   UrgoOperand ConstInt(uint32_t reg) { return UrgoEmit_ConstInt(b, reg); }

   /* The printed program; empty when the checker refuses it. */
   std::string Finish()
   {
      UrgoProgramInfo info;
      UrgoEmit_Finish(b, &info, NULL);
      std::string why;
      const bool ok = UrgoCheck_Program(info.words, &why);
      EXPECT_TRUE(ok) << why;
      char *text = UrgoPrint_ProgramPlain(info.words);
      std::string all = text;
      free(text);
      UrgoProgram_Free(info.words);
      StateRef_Free(&info.stateRefs);
      std::istringstream lines(all);
      std::string line, out;
      bool first = true;
      while (std::getline(lines, line)) {
         if (first) {
            first = false;   /* the stage */
            continue;
         }
         const size_t colon = line.find(": ");
         if (colon != std::string::npos && line.find_first_not_of(" 0123456789") == colon) {
            line = line.substr(colon + 2);
         }
         if (line == "END") {
            continue;
         }
         out += line + "\n";
      }
      return ok ? out : std::string();
   }

   UrgoEmitContext *b;
   ShaderTransInstState state = {};
};

} // namespace nvltest
