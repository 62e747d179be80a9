/*
 * shaderLinkSM3.h --
 *
 *    Linking of vertex-program outputs to pixel-shader inputs for
 *    backends that place varyings at fixed registers: the declaration
 *    scan of a ps_3_0 shader, the register layouts the key builder stores
 *    in the pixel part of the key (which vertex output register feeds each
 *    pixel input, 255 for none), the mask of vertex-shader inputs that the
 *    vertex declaration supplies, and log printers for these records.
 *    Nothing here allocates or keeps state.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "shaderTransVS.h"
#include "stateFFPKey.h"

#define SHADERLINK_UNASSIGNED 255
#define PS3_INPUTS 10

/* What a ps_3_0 shader declares. */
typedef struct PS3InputSignature {
   VSUsageEntry inputs[PS3_INPUTS];   /* usage VS_USAGE_FREE: v# not declared */
   uint8_t vFace;
   uint8_t vPos;
   uint8_t relAddr;                   /* some source is relatively addressed */
} PS3InputSignature;

/* ps3Layout: bytes 0-9 feed v0-v9, 10 vFace, 11 vPos, 12 the relAddr flag. */
typedef struct PSInputLayout {
   uint8_t regs[13];
} PSInputLayout;

#define PS3_LAYOUT_VFACE 10
#define PS3_LAYOUT_VPOS 11
#define PS3_LAYOUT_RELADDR 12

/* ps2Layout: bytes 0-1 feed the colours v0-v1, 2-9 the coordinates t0-t7. */
typedef struct PS2InputLayout {
   uint8_t regs[10];
} PS2InputLayout;

static_assert(sizeof(PSInputLayout) == sizeof(((FFPKey *)0)->ps3Layout), "ps3Layout size");
static_assert(sizeof(PS2InputLayout) == sizeof(((FFPKey *)0)->ps2Layout), "ps2Layout size");

/*
 * False when the stream cannot be read to its end or a declaration is
 * one the ps_3_0 translator refuses; the signature keeps what came
 * before.
 */
bool ShaderTransPS_ScanPS3Inputs(uint32_t tokenCount, const uint32_t *tokens,
                                 PS3InputSignature *signature);

/* Layouts for the fixed-function vertex program and for a vertex shader. */
void ShaderLinkSM3_InitPS2Layout(PS2InputLayout *layout);
void ShaderLinkSM3_PS2InputUsages(const VSUsageEntry outputs[VS_OUTPUT_LAYOUT],
                                  PS2InputLayout *layout);
void ShaderLinkSM3_PS3Layout(const PS3InputSignature *signature, PSInputLayout *layout);
void ShaderLinkSM3_Link(const PS3InputSignature *signature,
                        const VSUsageEntry outputs[VS_OUTPUT_LAYOUT], PSInputLayout *layout);

/* Bit i: the declaration supplies input register vi's usage and index. */
void ShaderLinkSM3_SuppliedInputMask(const VSUsageEntry inputs[VS_INPUTS], uint32_t elementCount,
                                     const FFPVertexElement *elements, uint16_t *mask);

/* Log_Warning, one call per line. */
void ShaderLinkSM3_PrintPS2Layout(const PS2InputLayout *layout);
void ShaderLinkSM3_PrintPS3Signature(const PS3InputSignature *signature);
void ShaderLinkSM3_PrintVS3Signature(const VSUsageEntry outputs[VS_OUTPUT_LAYOUT]);
void ShaderLinkSM3_PrintPS3Layout(const PSInputLayout *layout);
