/*
 * urgoPrint.h --
 *
 *    URGO programs as text, one line per token: for diagnostics (a
 *    program dumped into the log) and as the syntax that urgoText reads
 *    back. Also the name tables that both sides share.
 */
#pragma once

#include <stdint.h>

#include "dynbuf.h"
#include "urgoScan.h"

typedef struct UrgoPrinter {
   /* The token callbacks receive an UrgoVisitor pointer. As the first member, this one has the
      same address as the whole UrgoPrinter, which is what lets a callback cast back to the
      printer. Keep it first. */
   UrgoVisitor visitor;
   uint32_t instNumber;
   int32_t indent;
   DynBuf text;
   const SM4Signatures *signatures;
} UrgoPrinter;

/* A name table: count entries. */
typedef struct UrgoNameTable {
   const char *const *names;
   /* Valid indices run from 0 to count - 1. */
   uint32_t count;
} UrgoNameTable;

/* In C++ a const object at namespace scope has internal linkage unless it is declared extern, so
   these declarations must be visible where the tables are defined. */
extern const UrgoNameTable urgoStageNames;
extern const UrgoNameTable urgoFileNames;
extern const UrgoNameTable urgoSectionNames;
extern const UrgoNameTable urgoPropertyNames;
extern const UrgoNameTable urgoImmTypeNames;
extern const UrgoNameTable urgoReturnTypeNames;
extern const UrgoNameTable urgoDimensionNames;
extern const UrgoNameTable urgoInterpolationNames;
extern const UrgoNameTable urgoUavKindNames;
/* UrgoScanProperty refuses a GS input primitive above 36, which keeps the value of a scanned
   program within this table's 37 names. */
extern const UrgoNameTable urgoInputPrimitiveNames;
extern const UrgoNameTable urgoOutputTopologyNames;
extern const UrgoNameTable urgoStreamNames;
extern const UrgoNameTable urgoTessDomainNames;
extern const UrgoNameTable urgoTessPartitioningNames;
extern const UrgoNameTable urgoTessOutputPrimitiveNames;
extern const UrgoNameTable urgoSemanticNames;
extern const UrgoNameTable urgoSystemValueNames;

char *UrgoPrint_Program(const uint32_t *words, const SM4Signatures *signatures);
char *UrgoPrint_ProgramPlain(const uint32_t *words);
void UrgoPrint_Log(const uint32_t *words);
void UrgoPrint_LogWithSignatures(const uint32_t *words, const SM4Signatures *signatures);

/* Takes a stage and no program words, so single tokens can be turned into text with the functions
   below without walking a whole program. */
UrgoPrinter *UrgoPrint_Create(uint32_t stage);
void UrgoPrint_Destroy(UrgoPrinter *printer);
const char *UrgoPrint_DeclarationText(UrgoPrinter *printer, const UrgoToken *token);
const char *UrgoPrint_PropertyText(UrgoPrinter *printer, const UrgoToken *token);
const char *UrgoPrint_ImmediateText(UrgoPrinter *printer, const UrgoToken *token);
const char *UrgoPrint_InstructionText(UrgoPrinter *printer, const UrgoToken *token);
const char *UrgoPrint_SectionText(UrgoPrinter *printer, const UrgoToken *token);

/* The token callbacks (an UrgoPrinter is the visitor). */
bool UrgoPrint_Header(UrgoVisitor *visitor);
bool UrgoPrint_Instruction(UrgoVisitor *visitor, const UrgoToken *token);
bool UrgoPrint_Declaration(UrgoVisitor *visitor, const UrgoToken *token);
bool UrgoPrint_Immediate(UrgoVisitor *visitor, const UrgoToken *token);
bool UrgoPrint_Property(UrgoVisitor *visitor, const UrgoToken *token);
bool UrgoPrint_Section(UrgoVisitor *visitor, const UrgoToken *token);

/* The attribute counts the printer as argument 1: the format string is argument 2 and the values
   checked against it start at argument 3. */
void UrgoPrint_Format(UrgoPrinter *printer, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));
void UrgoPrint_Name(UrgoPrinter *printer, const UrgoNameTable *table, uint32_t index);
