/*
 * vkrShaderTransSPIRV.h --
 *
 *    Rewrites a SPIR-V module that Shim3D has already translated for one
 *    variant key: the private "NVL.001" markers become code for the
 *    key's sample counts and positions, resource bindings follow the
 *    variant's layout, colour outputs and vertex inputs follow the bound
 *    targets and vertex elements, and captured outputs get their
 *    transform-feedback decorations. The words come from outside, so a
 *    module that cannot be read gives an empty result, never a Panic.
 *
 *    Renderer thread only; nothing is kept between calls.
 */
#pragma once

#include <stdint.h>

#include "vkrShader.h"

/* The resource dimension a declared one takes for the key's multisample and array bits. */
uint32_t VKRTransSPIRV_ResourceDimension(uint32_t declared, bool multisampled, bool arrayed);

/*
 * The module of a shader defined from SPIR-V, rewritten for a variant.
 * Returns the words (Util_SafeMalloc heap, the caller frees them) and
 * their byte size, or NULL and 0.
 */
uint32_t *VKRTransSPIRV_Transform(const VKRDevice *dev, const VKRShader *shader,
                                  const VKRShaderVariant *variant,
                                  const int32_t groupOffsets[3], uint32_t *sizeBytes);

/* The same for module words at hand, of a stage (URGO_STAGE_*) and its scan. */
uint32_t *VKRTransSPIRV_TransformWords(uint32_t stage, const UrgoScanInfo *scan,
                                       const uint32_t *words, uint32_t wordCount,
                                       const VKRShaderVariant *variant, uint32_t *sizeBytes);
