/*
 * shaderDisasm.h --
 *
 *    Diagnostic text for guest shaders: the assembly listing of a parsed
 *    shader-model 4/5 program and of its signatures, a line-wise logger of
 *    that listing, and raw token words as C-array text. Every text is a
 *    NUL-terminated block of the C library's allocator that the caller
 *    frees.
 */
#pragma once

#include <stdint.h>

#include "shaderParseSM4.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DynBuf;

char *ShaderDisasmSM4_Text(const SM4Program *program);
void ShaderDisasmSM4_PrintSignatures(struct DynBuf *buffer, const SM4Signatures *signatures);
void ShaderDisasmSM4_Log(const SM4Program *program);
char *ShaderDisasm_TokenArrayText(const uint32_t *words, uint32_t count);

/* Direct3D 9 token streams (vs_1_0 to ps_3_0); the word count covers the version. */
char *ShaderDisasmSM3_Text(const uint32_t *tokens, uint32_t wordCount);
void ShaderDisasmSM3_Log(const uint32_t *tokens, uint32_t wordCount);

#ifdef __cplusplus
}
#endif
