/*
 * Fuzz target for the URGO token reader, walker and scanner. The input
 * is a program's words; the header's lengths are clamped to the words
 * given (the reader is bounded by what the header claims, which the
 * builder writes). Beyond the sanitizers, a program the scanner accepts
 * must also walk to its end, the scanner must not run past a program the
 * walker reads to its end, and the walker (whatever callbacks its visitor
 * leaves out) and the reader loop must agree.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "urgoFuzzInput.h"
#include "urgoScan.h"

namespace {

[[noreturn]] void
Fail(const char *why)
{
   fprintf(stderr, "fuzz property broken: %s\n", why);
   abort();
}

struct CountVisitor {
   UrgoVisitor base;
   uint32_t tokens;
};

bool
CountToken(UrgoVisitor *v, const UrgoToken *)
{
   ((CountVisitor *)v)->tokens++;
   return true;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::vector<uint32_t> words = nvlfuzz::UrgoWordsFromInput(data, size, 2);
   uint32_t n = (uint32_t)words.size();

   CountVisitor v = {};
   v.base.inst = v.base.dcl = v.base.imm = v.base.property = v.base.section = CountToken;
   bool walked = UrgoParse_Walk(words.data(), &v.base);

   /* Tokens no callback sees are only stepped over: the walk must end alike. */
   UrgoVisitor none = {};
   CountVisitor insts = {};
   insts.base.inst = CountToken;
   if (UrgoParse_Walk(words.data(), &none) != walked ||
       UrgoParse_Walk(words.data(), &insts.base) != walked) {
      Fail("walks with fewer callbacks end otherwise");
   }
   uint32_t instTokens = 0;

   UrgoParser reader;
   uint32_t tokens = 0;
   bool malformed = false;
   if (UrgoParse_Begin(&reader, words.data())) {
      while (!UrgoParse_AtEnd(&reader)) {
         uint32_t kind = words[reader.position] & 7;
         UrgoParse_Next(&reader);
         if (reader.malformed) {
            malformed = true;
            break;
         }
         tokens += kind <= URGO_TOKEN_SECTION;
         instTokens += kind == URGO_TOKEN_INST;
         const UrgoOpcodeInfo *info =
            kind == URGO_TOKEN_INST ? UrgoOpcode_Info(reader.token.inst.opcode) : NULL;
         if (info != NULL) {
            (void)UrgoOpcode_SourceType(info->opcode);
         }
      }
      UrgoParse_End(&reader);
      if (walked != !malformed || (walked && (tokens != v.tokens || instTokens != insts.tokens))) {
         Fail("walker and reader disagree");
      }
   } else if (walked) {
      Fail("walk of a refused header");
   }

   UrgoScanInfo info;
   UrgoScanResources resources;
   UrgoScanFunctions functions;
   uint32_t stage = words[1] & 0xF;
   bool scanned = UrgoScan_Program(words.data(), stage, &info, &functions, &resources);
   if (!scanned && walked && strcmp(UrgoScan_Refusal(), "a token running past the program") == 0) {
      Fail("scan ran past a program the walker read to its end");
   }
   if (scanned) {
      if (!walked) {
         Fail("scan accepted a program the walker refused");
      }
      SM4SignatureEntry entries[4] = {
         {words[n - 1], URGO_SV_POSITION, 0xF, 0, 0},
         {0xFFFFFFFF, URGO_SV_CLIP_DISTANCE, 0x3, 0, 0},
         {words[n - 1] & 31, URGO_SV_UNDEFINED, words[n - 1] >> 28, 0, 0},
         {(words[n - 1] >> 8) & 63, URGO_SV_CULL_DISTANCE, 0x1, 0, 0},
      };
      SM4Signatures sig = {4, 0, 4, entries, NULL, entries};
      UrgoInterface iface;
      UrgoScan_Interface(&sig, stage, &info, &iface);
   }
   return 0;
}
