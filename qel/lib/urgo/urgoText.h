/*
 * urgoText.h --
 *
 *    URGO programs from text in the printer's syntax (urgoPrint.h): a
 *    shader written or edited by hand, and the form tests write programs
 *    in. Parsing stops at the first error; a text with an error yields no
 *    program, so half a shader is never passed off as the whole.
 */
#pragma once

#include <stdint.h>

#include "urgoEmit.h"
#include "urgoScan.h"

#define URGO_TEXT_MAX_SIGNATURES 128

typedef struct UrgoTextParser {
   const char *start;
   const char *pos;
   bool error;
} UrgoTextParser;

/*
 * The program words (free with UrgoProgram_Free), or NULL when the text
 * does not begin with a stage name or holds an error. A signatures record
 * needs room for URGO_TEXT_MAX_SIGNATURES entries in each of its arrays.
 */
uint32_t *UrgoText_Parse(const char *text, UrgoEmitOutputList *outputs,
                         SM4Signatures *signatures);
uint32_t *UrgoText_ToProgram(const char *text, UrgoEmitOutputList *outputs);
