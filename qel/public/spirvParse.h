/*
 * spirvParse.h --
 *
 *    SPIRVParse: reads the preamble of a SPIR-V 1.3 module (up to the entry
 *    point's OpFunction) into lookup tables of its ids, types, constants,
 *    decorations, bindings and array strides, for the Vulkan renderer's
 *    SPIR-V transformer. The words come from outside, so every word count
 *    and operand is checked before it is read.
 *
 *    Id record (3 words): kind, then two kind-specific words.
 *      0-23   scalar and vector types (SPIRVTypeCode), 24 void
 *      25     OpConstant, OpConstantComposite of a non-array type
 *      26     OpTypeStruct: member 0's type id if an array; member 0's kind
 *      27     OpTypeArray: bits 0-5 element kind, 6-18 length
 *             (array of arrays: 0-5 innermost kind, 6-18 inner, 19-31 outer)
 *      28     OpConstantComposite of an array type
 *      29     OpTypeImage: 0-5 sampled kind, 6-8 Dim, 9-10 Depth,
 *             11 Arrayed, 12 MS, 13-14 Sampled, 15-20 format
 *      30     OpTypeSampler; 31 OpTypeSampledImage: image type id
 *      32     pointer: pointee id; storage class (4 bits)
 *      33-35  pointer to image, sampler, sampled image
 *      36-38  Image-class pointer to float, int, other
 *      39     OpVariable: pointee of its pointer type; storage class
 *      40     OpTypeFunction: 0-5 return kind, 6-11 sole parameter's kind
 *
 *    Decoration record (4 bytes): Location; bits 0-1 Component, 2-3
 *    Stream, 4-5 interpolation (1 NoPerspective, 2 Flat), 6-7 (1 Patch,
 *    2 Centroid, 3 Sample); BuiltIn, 0xffff none, 0xfffe private marker.
 *    Binding record: DescriptorSet byte, 16-bit Binding.
 */
#pragma once

#include <stdint.h>

#include "hashMap.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
   SPIRV_KIND_VOID = 24,
   SPIRV_KIND_CONSTANT = 25,
   SPIRV_KIND_STRUCT = 26,
   SPIRV_KIND_ARRAY = 27,
   SPIRV_KIND_ARRAY_CONSTANT = 28,
   SPIRV_KIND_IMAGE = 29,
   SPIRV_KIND_SAMPLER = 30,
   SPIRV_KIND_SAMPLED_IMAGE = 31,
   SPIRV_KIND_POINTER = 32,
   SPIRV_KIND_POINTER_IMAGE = 33,
   SPIRV_KIND_POINTER_SAMPLER = 34,
   SPIRV_KIND_POINTER_SAMPLED_IMAGE = 35,
   SPIRV_KIND_IMAGE_POINTER_FLOAT = 36,
   SPIRV_KIND_IMAGE_POINTER_INT = 37,
   SPIRV_KIND_IMAGE_POINTER_OTHER = 38,
   SPIRV_KIND_VARIABLE = 39,
   SPIRV_KIND_FUNCTION = 40,
};

#define SPIRV_BUILTIN_NONE 0xffffu
#define SPIRV_BUILTIN_PRIVATE 0xfffeu

typedef struct SPIRVParseIdRecord {
   uint32_t kind;
   uint32_t word1;
   uint32_t word2;
} SPIRVParseIdRecord;

typedef struct SPIRVParseConstant {
   uint32_t kind;        /* of the constant's type */
   uint32_t zero;
   uint32_t values[4];
} SPIRVParseConstant;

typedef struct SPIRVParseDecoration {
   uint8_t location;
   uint8_t bits;
   uint16_t builtIn;
} SPIRVParseDecoration;

typedef struct __attribute__((packed)) SPIRVParseBinding {
   uint8_t descriptorSet;
   uint16_t binding;
   uint8_t unused;
} SPIRVParseBinding;

typedef struct SPIRVParsedModule {
   uint8_t versionMajor;
   uint8_t versionMinor;
   uint8_t versionLow;
   const uint32_t *cursor;
   uint32_t wordsLeft;
   uint32_t idBound;
   HashMap *ids;           /* id -> SPIRVParseIdRecord */
   HashMap *constants;     /* id -> SPIRVParseConstant */
   HashMap *decorations;   /* id -> SPIRVParseDecoration */
   HashMap *bindings;      /* id -> SPIRVParseBinding */
   HashMap *arrayStrides;  /* id -> u32 */
   uint32_t *compositeMembers;   /* memory kind "Shim3DParse" */
   uint32_t compositeMemberCount;
   uint32_t interfaceCount;
   uint32_t *interfaceIds;       /* memory kind "Shim3DParse" */
   /* Walk state. */
   uint32_t privateSetId;
   uint32_t entryFunctionId;
} SPIRVParsedModule;

bool SPIRVParse_Header(SPIRVParsedModule *module, uint32_t *version, uint32_t *generator);
bool SPIRVParse_Module(SPIRVParsedModule *module, const uint32_t *words, uint32_t wordCount);
const SPIRVParseIdRecord *SPIRVParse_LookupId(SPIRVParsedModule *module, uint32_t id,
                                              const void **related);
const SPIRVParseDecoration *SPIRVParse_LookupDecoration(SPIRVParsedModule *module,
                                                        uint32_t id);
void SPIRVParse_Free(SPIRVParsedModule *module);

#ifdef __cplusplus
}
static_assert(sizeof(SPIRVParseBinding) == 4);
static_assert(sizeof(SPIRVParseDecoration) == 4);
#endif
