/*
 * spirvDebug.h --
 *
 *    SPIR-V diagnostics: validation, disassembly into the log and assembly
 *    through the SPIRV-Tools library that "qel.spirv.libSPIRVTools" names,
 *    opened on first use; and dumps of a module to a file in the current
 *    directory. Without the library these report that nothing was done and
 *    never end the program. Callers do not use them from two threads at once.
 */
#pragma once

#include <stdint.h>

#include "qelMemMgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The SPIRV-Tools result code Disassemble returns when it has no library. */
#define SPIRV_DEBUG_NO_LIBRARY (-2)   /* SPV_ERROR_INTERNAL */

bool SPIRVDebug_Validate(const uint32_t *words, uint32_t wordCount, uint32_t version);
int SPIRVDebug_Disassemble(const uint32_t *words, uint32_t wordCount, uint32_t version);
uint32_t *SPIRVDebug_TextToBinary(const char *text, uint32_t length, QELMemKind kind,
                                  uint32_t *wordCount, uint32_t version);
void SPIRVDebug_DumpShader(const void *module, uint32_t lengthBytes, uint64_t valueA,
                           uint64_t valueB, uint32_t shaderId, uint32_t stage);

#ifdef __cplusplus
}
#endif
