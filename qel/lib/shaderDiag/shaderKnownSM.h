/*
 * shaderKnownSM.h --
 *
 *    Recognition of a few small guest pixel shaders (texture copies,
 *    modulations and 8-tap blurs) by an exact comparison of their token
 *    words, in a D3D9 ps_2_0 and an SM4 ps_4_0 form each. The id found is
 *    stored as the fragment program's FS_KIND so that a renderer can treat
 *    the program specially.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

typedef enum KnownShaderId {
   KNOWN_SHADER_NONE = 0,
   KNOWN_SHADER_BLUR8 = 1,            /* eight taps, rgb weighted by constants 0-7; alpha 1 */
   KNOWN_SHADER_BLUR8_TINT = 2,       /* the blur, then a luminance tint */
   KNOWN_SHADER_BLUR8_SYMMETRIC = 3,  /* all four components, weights in the constants' z */
   KNOWN_SHADER_MODULATE = 4,         /* sample times the interpolated colour */
   KNOWN_SHADER_MODULATE_ALPHA = 5,   /* sample, alpha times the colour's alpha */
   KNOWN_SHADER_OPAQUE_COPY = 6,      /* sample with alpha 1 */
   KNOWN_SHADER_COPY = 7,             /* plain sample */
} KnownShaderId;

typedef struct KnownShaderEntry {
   const uint32_t *tokens;
   uint32_t wordCount;
   KnownShaderId id;
} KnownShaderEntry;

typedef struct KnownShaderList {
   const KnownShaderEntry *entries;
   uint32_t count;
} KnownShaderList;

/* Entry 0 the SM4 list, entry 1 the D3D9 list; tried in order. */
extern const KnownShaderList knownShaderTable[2];

/*
 * The id of the first entry of the chosen list whose word count is
 * wordCount and whose words equal tokens' first wordCount words, else
 * KNOWN_SHADER_NONE.
 */
KnownShaderId ShaderKnown_Match(const uint32_t *tokens, uint32_t wordCount, bool isD3D9);
