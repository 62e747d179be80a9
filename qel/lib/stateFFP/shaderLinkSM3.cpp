/*
 * shaderLinkSM3.cpp --
 *
 *    Which vertex-program output register feeds each pixel-shader input
 *    when the backend places varyings at fixed registers. The fixed-
 *    function vertex program (and vertex shaders below vs_3_0) write
 *    position at 0, COLOR 0-1 at 1-2, TEXCOORD 0-7 at 3-10, FOG at 11 and
 *    PSIZE at 12; a vs_3_0 shader writes where it declares.
 */
#include "shaderLinkSM3.h"

#include <string.h>

#include "log.h"

namespace {

// The scan refuses a declared usage at or above this count, so a recorded usage always indexes
// kUsageNames. The printers still go through ShaderLinkSM3UsageName, which answers "?" for
// anything larger.
#define LINK_VS_USAGES 14
#define LINK_MISC_VPOS 0
#define LINK_MISC_VFACE 1

/* Fixed-function output registers. */
#define LINK_FFP_COLOR0 1
#define LINK_FFP_TEXCOORD0 3
#define LINK_FFP_FOG 11
#define LINK_FFP_PSIZE 12

const char *const kUsageNames[LINK_VS_USAGES] = {
   "POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE",  "TEXCOORD", "TANGENT",
   "BINORMAL", "TESSFACTOR",  "POSITIONT",    "COLOR",  "FOG",    "DEPTH",    "SAMPLE",
};

const char *
ShaderLinkSM3UsageName(uint32_t usage)
{
   return usage < LINK_VS_USAGES ? kUsageNames[usage] : "?";
}

/* The lowest register number not in used, 255 when all 32 are taken. */
uint8_t
ShaderLinkSM3LowestFree(uint32_t *used)
{
   // Claiming the register is part of the search: its bit goes into *used, so two calls in a row
   // never hand out the same one. With *used at 0x7 the first call returns 3 and leaves 0xF, and
   // the next returns 4. Once all 32 bits are set the mask stays as it is.
   for (uint32_t r = 0; r < 32; r++) {
      if (!(*used & (1u << r))) {
         *used |= 1u << r;
         return (uint8_t)r;
      }
   }
   return SHADERLINK_UNASSIGNED;
}

/* The lowest output register carrying usage and index, or 255. */
uint8_t
ShaderLinkSM3FindOutput(const VSUsageEntry outputs[VS_OUTPUT_LAYOUT], uint32_t usage,
                        uint32_t index)
{
   // The ascending scan decides which register wins when two outputs carry the same usage and
   // index: o2 is returned before o5. The index must match as well as the usage, so TEXCOORD1
   // never answers for TEXCOORD0.
   for (uint32_t o = 0; o < VS_OUTPUT_LAYOUT; o++) {
      if (outputs[o].usage == usage && outputs[o].usageIndex == index) {
         return (uint8_t)o;
      }
   }
   return SHADERLINK_UNASSIGNED;
}

void
ShaderLinkSM3PrintArrow(const char *name, uint32_t n, uint8_t reg)
{
   if (reg == SHADERLINK_UNASSIGNED) {
      Log_Warning("  %s%u --> unassigned", name, n);
   } else {
      Log_Warning("  %s%u --> %u", name, n, reg);
   }
}

} // namespace

bool
ShaderTransPS_ScanPS3Inputs(uint32_t tokenCount, const uint32_t *tokens,
                            PS3InputSignature *signature)
{
   // The whole record is reset before the reader starts, because a false return leaves it with the
   // caller, and because VS_USAGE_FREE is how the duplicate test below recognises a v# that has no
   // declaration yet.
   for (uint32_t i = 0; i < PS3_INPUTS; i++) {
      signature->inputs[i].usage = VS_USAGE_FREE;
      signature->inputs[i].usageIndex = 0;
   }
   signature->vFace = 0;
   signature->vPos = 0;
   signature->relAddr = 0;

   SVGA3dShaderReader reader;
   if (!SVGA3dShader_BeginRead(tokens, tokenCount * 4, true, &reader)) {
      return false;
   }
   SVGA3dShaderInstruction inst;
   SVGA3dShaderOpcodeInfo info;
   while (SVGA3dShader_ReadToken(&reader, &inst, &info)) {
      const uint32_t opcode = SVGA3dShader_Opcode(inst.words[0]);
      if (opcode == SVGA3DOP_DCL) {
         // In a dcl, word 1 carries the semantic and word 2 the register. A usage token of
         // 0x80010005 declared for v3 gives usage 5 from its low five bits and index 1 from bits
         // 16-19, so inputs[3] becomes TEXCOORD1.
         const uint32_t usageToken = inst.words[1];
         const uint32_t reg = inst.words[2];
         const uint32_t type = SVGA3dShader_RegType(reg);
         const uint32_t n = SVGA3dShader_RegNum(reg);
         if (type == SVGA3DREG_INPUT) {
            if (n >= PS3_INPUTS) {
               return false;
            }
            VSUsageEntry *e = &signature->inputs[n];
            const uint32_t usage = usageToken & 0x1F;
            if (e->usage != VS_USAGE_FREE || usage >= LINK_VS_USAGES) {
               return false;
            }
            e->usage = usage;
            e->usageIndex = (uint8_t)((usageToken >> 16) & 0xF);
         } else if (type == SVGA3DREG_MISCTYPE) {
            uint8_t *flag = n == LINK_MISC_VPOS    ? &signature->vPos
                            : n == LINK_MISC_VFACE ? &signature->vFace
                                                   : NULL;
            if (flag == NULL || *flag) {
               return false;
            }
            *flag = 1;
         }
         continue;
      }
      // Once one relative source is found, later instructions need no source check, but the loop
      // goes on: later declarations must still be recorded and the reader must reach the end of
      // the stream. The def opcodes are skipped because the words after their destination are
      // constant values, which could look like relatively addressed sources.
      if (signature->relAddr || opcode == SVGA3DOP_DEF || opcode == SVGA3DOP_DEFI ||
          opcode == SVGA3DOP_DEFB) {
         continue;
      }
      for (uint32_t s = 0; s < info.srcCount; s++) {
         // Sources sit two words apart from word 3 on: words 3, 5 and 7 for three of them.
         if (SVGA3dShader_IsRelative(inst.words[3 + 2 * s])) {
            signature->relAddr = 1;
            break;
         }
      }
   }
   return !SVGA3dShader_ReaderFailed(&reader);
}

void
ShaderLinkSM3_InitPS2Layout(PS2InputLayout *layout)
{
   // Registers 1 to 10 in order: bytes 0-1 get the colour registers 1-2 and bytes 2-9 the
   // coordinate registers 3-10. One loop is enough because the two blocks are adjacent.
   for (uint32_t i = 0; i < 10; i++) {
      layout->regs[i] = (uint8_t)(LINK_FFP_COLOR0 + i);
   }
}

void
ShaderLinkSM3_PS2InputUsages(const VSUsageEntry outputs[VS_OUTPUT_LAYOUT], PS2InputLayout *layout)
{
   for (uint32_t i = 0; i < 2; i++) {
      layout->regs[i] = ShaderLinkSM3FindOutput(outputs, VS_USAGE_COLOR, i);
   }
   for (uint32_t t = 0; t < 8; t++) {
      layout->regs[2 + t] = ShaderLinkSM3FindOutput(outputs, VS_USAGE_TEXCOORD, t);
   }
}

void
ShaderLinkSM3_PS3Layout(const PS3InputSignature *signature, PSInputLayout *layout)
{
   uint32_t used = 0;
   for (uint32_t i = 0; i < PS3_INPUTS; i++) {
      const uint32_t u = signature->inputs[i].usage;
      const uint32_t n = signature->inputs[i].usageIndex;
      uint8_t reg = SHADERLINK_UNASSIGNED;
      // COLOR1 becomes 1 + 1 = 2 and TEXCOORD3 becomes 3 + 3 = 6. An input outside these four
      // cases keeps 255, for instance COLOR2 or FOG1, since the fixed layout has no register for
      // it.
      if (u == VS_USAGE_COLOR && n <= 1) {
         reg = (uint8_t)(LINK_FFP_COLOR0 + n);
      } else if (u == VS_USAGE_TEXCOORD && n <= 7) {
         reg = (uint8_t)(LINK_FFP_TEXCOORD0 + n);
      } else if (u == VS_USAGE_FOG && n == 0) {
         reg = LINK_FFP_FOG;
      } else if (u == VS_USAGE_PSIZE && n == 0) {
         reg = LINK_FFP_PSIZE;
      }
      if (reg != SHADERLINK_UNASSIGNED) {
         used |= 1u << reg;
      }
      layout->regs[i] = reg;
   }
   layout->regs[PS3_LAYOUT_VPOS] = SHADERLINK_UNASSIGNED;
   if (signature->vPos) {
      layout->regs[PS3_LAYOUT_VPOS] = 0;
      used |= 1;
   }
   // vFace has no vertex output of its own and takes a register that no other input reads, so this
   // must follow the loop and the vPos step that fill used. With COLOR0, TEXCOORD0 and vPos
   // declared, used is 0xB and vFace gets 2.
   layout->regs[PS3_LAYOUT_VFACE] =
      signature->vFace ? ShaderLinkSM3LowestFree(&used) : SHADERLINK_UNASSIGNED;
   layout->regs[PS3_LAYOUT_RELADDR] = signature->relAddr ? 1 : 0;
}

void
ShaderLinkSM3_Link(const PS3InputSignature *signature,
                   const VSUsageEntry outputs[VS_OUTPUT_LAYOUT], PSInputLayout *layout)
{
   uint32_t used = 0;
   uint32_t unmatched = 0;   /* TEXCOORD inputs no output feeds */
   for (uint32_t i = 0; i < PS3_INPUTS; i++) {
      layout->regs[i] = SHADERLINK_UNASSIGNED;
      const VSUsageEntry *in = &signature->inputs[i];
      if (in->usage == VS_USAGE_FREE) {
         continue;
      }
      // Inputs are matched by semantic, not by register number: v0 declared as TEXCOORD2 is fed by
      // whichever o# carries TEXCOORD2. An unmatched input of another usage than TEXCOORD stays at
      // 255.
      uint8_t reg = ShaderLinkSM3FindOutput(outputs, in->usage, in->usageIndex);
      if (reg != SHADERLINK_UNASSIGNED) {
         layout->regs[i] = reg;
         used |= 1u << reg;
      } else if (in->usage == VS_USAGE_TEXCOORD) {
         unmatched |= 1u << i;
      }
   }

   /*
    * vPos needs a register even when the vertex shader writes no position
    * 0: it then takes the lowest free one, before the coordinate and vFace
    * choices below.
    */
   layout->regs[PS3_LAYOUT_VPOS] = SHADERLINK_UNASSIGNED;
   if (signature->vPos) {
      uint8_t reg = ShaderLinkSM3FindOutput(outputs, VS_USAGE_POSITION, 0);
      if (reg != SHADERLINK_UNASSIGNED) {
         used |= 1u << reg;
      } else {
         reg = ShaderLinkSM3LowestFree(&used);
      }
      layout->regs[PS3_LAYOUT_VPOS] = reg;
   }

   /* Only the lowest unmatched coordinate input is served. */
   if (unmatched != 0) {
      // The bits of unmatched are v# numbers, so the trailing-zero count is the lowest such input;
      // the guard matters because the builtin is undefined for 0. Taking this register before the
      // vFace choice keeps the two apart.
      layout->regs[__builtin_ctz(unmatched)] = ShaderLinkSM3LowestFree(&used);
   }

   layout->regs[PS3_LAYOUT_VFACE] =
      signature->vFace ? ShaderLinkSM3LowestFree(&used) : SHADERLINK_UNASSIGNED;
   layout->regs[PS3_LAYOUT_RELADDR] = signature->relAddr ? 1 : 0;
}

void
ShaderLinkSM3_SuppliedInputMask(const VSUsageEntry inputs[VS_INPUTS], uint32_t elementCount,
                                const FFPVertexElement *elements, uint16_t *mask)
{
   uint16_t m = 0;
   for (uint32_t i = 0; i < VS_INPUTS; i++) {
      if (inputs[i].usage == VS_USAGE_FREE) {
         continue;
      }
      // One matching element is enough. With v0 declared POSITION0, v2 declared TEXCOORD0 and only
      // TEXCOORD0 among the elements, the mask comes out as 0x4.
      for (uint32_t e = 0; e < elementCount; e++) {
         if (elements[e].usage == inputs[i].usage &&
             elements[e].usageIndex == inputs[i].usageIndex) {
            m |= (uint16_t)(1u << i);
            break;
         }
      }
   }
   *mask = m;
}

void
ShaderLinkSM3_PrintPS2Layout(const PS2InputLayout *layout)
{
   Log_Warning("PS2 input register layout:\n");
   for (uint32_t i = 0; i < 2; i++) {
      ShaderLinkSM3PrintArrow("v", i, layout->regs[i]);
   }
   for (uint32_t t = 0; t < 8; t++) {
      ShaderLinkSM3PrintArrow("t", t, layout->regs[2 + t]);
   }
}

void
ShaderLinkSM3_PrintPS3Signature(const PS3InputSignature *signature)
{
   Log_Warning("PS3 input signature:\n");
   for (uint32_t i = 0; i < PS3_INPUTS; i++) {
      const VSUsageEntry *e = &signature->inputs[i];
      if (e->usage != VS_USAGE_FREE) {
         Log_Warning("  v%u %s%u\n", i, ShaderLinkSM3UsageName(e->usage), e->usageIndex);
      }
   }
   if (signature->vFace) {
      Log_Warning("  vFace\n");
   }
   if (signature->vPos) {
      Log_Warning("  vPos\n");
   }
   Log_Warning("  relAddr %s\n", signature->relAddr ? "yes" : "no");
}

void
ShaderLinkSM3_PrintVS3Signature(const VSUsageEntry outputs[VS_OUTPUT_LAYOUT])
{
   Log_Warning("VS3 output signature:\n");
   for (uint32_t o = 0; o < VS_OUTPUT_LAYOUT; o++) {
      if (outputs[o].usage != VS_USAGE_FREE) {
         Log_Warning("  o%u %s%u\n", o, ShaderLinkSM3UsageName(outputs[o].usage),
                     outputs[o].usageIndex);
      }
   }
}

void
ShaderLinkSM3_PrintPS3Layout(const PSInputLayout *layout)
{
   Log_Warning("PS3 input register layout:\n");
   for (uint32_t i = 0; i < PS3_INPUTS; i++) {
      ShaderLinkSM3PrintArrow("v", i, layout->regs[i]);
   }
   const uint8_t face = layout->regs[PS3_LAYOUT_VFACE];
   const uint8_t pos = layout->regs[PS3_LAYOUT_VPOS];
   if (face == SHADERLINK_UNASSIGNED) {
      Log_Warning("  vFace --> unassigned");
   } else {
      Log_Warning("  vFace --> %u", face);
   }
   if (pos == SHADERLINK_UNASSIGNED) {
      Log_Warning("  vPos --> unassigned");
   } else {
      Log_Warning("  vPos --> %u", pos);
   }
   Log_Warning("  relAddr : %u", layout->regs[PS3_LAYOUT_RELADDR]);
}
