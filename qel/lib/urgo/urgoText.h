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

#include "urgoPrint.h"

#define URGO_TEXT_MAX_SIGNATURES 128
#define URGO_TEXT_MAX_WORD 255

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

/*
 * The lexical operations. Each first skips blanks (space, tab, line feed,
 * carriage return); a failure logs its error and returns false.
 */
typedef struct UrgoTextWord {
   char text[URGO_TEXT_MAX_WORD + 1];
} UrgoTextWord;

/* An index: a number, or the relative form TEMP[2].x+4 (value is the offset). */
typedef struct UrgoTextIndex {
   bool relative;
   int32_t value;
   uint32_t relFile;
   bool relHasOuter;
   int32_t relOuter;
   int32_t relReg;
   uint32_t relComponent;
} UrgoTextIndex;

bool UrgoText_Expect(UrgoTextParser *p, char c);
bool UrgoText_ReadIdentifier(UrgoTextParser *p, UrgoTextWord *w);
bool UrgoText_ReadWord(UrgoTextParser *p, UrgoTextWord *w);
bool UrgoText_ReadName(UrgoTextParser *p, const UrgoNameTable *table, uint32_t *index);
bool UrgoText_ReadUnsigned(UrgoTextParser *p, uint32_t *value);
bool UrgoText_ReadSigned(UrgoTextParser *p, int32_t *value);
bool UrgoText_ReadDouble(UrgoTextParser *p, double *value, int error);
bool UrgoText_ReadRange(UrgoTextParser *p, uint32_t *first, uint32_t *last, bool *dots);
bool UrgoText_ReadBracketedInt(UrgoTextParser *p, int32_t *value);
bool UrgoText_ReadMask(UrgoTextParser *p, uint32_t *mask);
bool UrgoText_ReadSwizzle(UrgoTextParser *p, uint32_t n, uint32_t *swizzle, bool *scalar);
bool UrgoText_ReadIndex(UrgoTextParser *p, UrgoTextIndex *index);
