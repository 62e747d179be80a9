/*
 * Fuzz target for the ps_3_0 declaration scan and the input layouts built
 * from it. Input: byte 0 steers (bit 0: the first token becomes the
 * ps_3_0 version token, so mutations reach the declarations), bytes 1-30
 * a vertex-shader output table (usage, index per register), the rest the
 * token stream, in an exact-size heap copy so that reads past it are
 * caught. Every layout byte must be a register below 32 or unassigned, a
 * declared vPos must always get a register, and two layouts of one
 * signature must agree.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "shaderLinkSM3.h"

namespace {

[[noreturn]] void
Fail(const char *why)
{
   fprintf(stderr, "fuzz property broken: %s\n", why);
   abort();
}

void
CheckRegisters(const uint8_t *regs, size_t n)
{
   for (size_t i = 0; i < n; i++) {
      if (regs[i] != SHADERLINK_UNASSIGNED && regs[i] >= 32) {
         Fail("a layout names a register past 31");
      }
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 31 || size > (1u << 18)) {
      return 0;
   }
   VSUsageEntry outputs[VS_OUTPUT_LAYOUT];
   for (uint32_t o = 0; o < VS_OUTPUT_LAYOUT; o++) {
      outputs[o].usage = data[1 + 2 * o] % 15;
      outputs[o].usageIndex = data[2 + 2 * o] & 0xF;
   }
   const uint32_t count = (uint32_t)((size - 31) / 4);
   uint32_t *tokens = (uint32_t *)malloc(count * 4 + 1);
   memcpy(tokens, data + 31, count * 4);
   if ((data[0] & 1) && count > 0) {
      tokens[0] = 0xFFFF0300;
   }

   PS3InputSignature sig;
   bool ok = ShaderTransPS_ScanPS3Inputs(count, tokens, &sig);
   (void)ok;
   for (uint32_t i = 0; i < PS3_INPUTS; i++) {
      if (sig.inputs[i].usage > 14 || sig.inputs[i].usageIndex > 15) {
         Fail("the scan stored a usage outside the declaration fields");
      }
   }

   PSInputLayout fixed, linked, again;
   ShaderLinkSM3_PS3Layout(&sig, &fixed);
   ShaderLinkSM3_Link(&sig, outputs, &linked);
   ShaderLinkSM3_Link(&sig, outputs, &again);
   CheckRegisters(fixed.regs, PS3_LAYOUT_RELADDR);
   CheckRegisters(linked.regs, PS3_LAYOUT_RELADDR);
   if (memcmp(&linked, &again, sizeof linked) != 0) {
      Fail("two links of one signature differ");
   }
   if (sig.vPos && linked.regs[PS3_LAYOUT_VPOS] == SHADERLINK_UNASSIGNED) {
      Fail("a declared vPos has no register");
   }
   if (linked.regs[PS3_LAYOUT_RELADDR] > 1 || fixed.regs[PS3_LAYOUT_RELADDR] > 1) {
      Fail("the relAddr byte is not a flag");
   }

   PS2InputLayout ps2;
   ShaderLinkSM3_PS2InputUsages(outputs, &ps2);
   CheckRegisters(ps2.regs, sizeof ps2.regs);

   FFPVertexElement elements[4];
   memset(elements, 0, sizeof elements);
   for (uint32_t e = 0; e < 4; e++) {
      elements[e].usage = outputs[e].usage;
      elements[e].usageIndex = outputs[e].usageIndex;
   }
   VSUsageEntry inputs[VS_INPUTS];
   for (uint32_t i = 0; i < VS_INPUTS; i++) {
      inputs[i] = i < PS3_INPUTS ? sig.inputs[i] : outputs[i - PS3_INPUTS];
   }
   uint16_t mask = 0;
   ShaderLinkSM3_SuppliedInputMask(inputs, 4, elements, &mask);
   for (uint32_t i = 0; i < VS_INPUTS; i++) {
      if ((mask >> i & 1) && inputs[i].usage == 14) {
         Fail("a free input entry was marked supplied");
      }
   }
   free(tokens);
   return 0;
}
