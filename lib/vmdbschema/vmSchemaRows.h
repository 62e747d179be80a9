/*
 * vmSchemaRows.h --
 *
 *    The virtual machine's schema is data: every declaration is a static
 *    table of rows, one per node or per step of the declaration engine,
 *    which VmSchema_RunRows runs against a declaration context. Shared by
 *    the hand-written schema (vmSchema.cpp) and the generated feature
 *    modules (sarvok-vmdb-source/). Runs on the declaring thread.
 */
#pragma once

#include "vmSchema.h"
#include "vmdbDb.h"

enum VmSchemaOp : uint8_t {
   VMSCHEMA_END,    /* end of the table */
   VMSCHEMA_NODE,   /* declare name (type, or ENUM over values) with default */
   VMSCHEMA_DIR,    /* the same, then descend into it */
   VMSCHEMA_PUSH,   /* descend into the node declared last */
   VMSCHEMA_POP,    /* return to the parent */
   VMSCHEMA_XREF,   /* declare name as a cross-reference to text */
   VMSCHEMA_CALL,   /* run another declaration at the current path */
   VMSCHEMA_FLAGS,  /* set the current level's flag word */
   VMSCHEMA_PATH,   /* move the current path by text, no new level */
   VMSCHEMA_RESTORE, /* give the current level back the word it had on entry */
};

typedef struct VmSchemaRow {
   VmSchemaOp op;
   int line;                  /* reported with a failure */
   const char *name;
   VmdbSchemaType type;
   const char *const *values; /* ENUM values, null-ended; else NULL */
   const char *text;          /* default, XREF target or relative path */
   VmSchemaDeclFn call;
   uint32_t flags;
} VmSchemaRow;

/* Runs rows up to their END row; returns the context's error state. */
int VmSchema_RunRows(VmdbDeclCtx *ctx, const VmSchemaRow *rows, const char *source);

/* Row makers; the row's own line goes to the failure log. */
#define VMS_NODE(n, t, d) {VMSCHEMA_NODE, __LINE__, n, VMDB_TYPE_##t, NULL, d, NULL, 0}
#define VMS_DIR(n, t) {VMSCHEMA_DIR, __LINE__, n, VMDB_TYPE_##t, NULL, NULL, NULL, 0}
#define VMS_ENUM(n, list, d) {VMSCHEMA_NODE, __LINE__, n, VMDB_TYPE_ENUM, list, d, NULL, 0}
#define VMS_XREF(n, target) {VMSCHEMA_XREF, __LINE__, n, VMDB_TYPE_XREF, NULL, target, NULL, 0}
#define VMS_PUSH {VMSCHEMA_PUSH, __LINE__, NULL, VMDB_TYPE_NODE, NULL, NULL, NULL, 0}
#define VMS_POP {VMSCHEMA_POP, __LINE__, NULL, VMDB_TYPE_NODE, NULL, NULL, NULL, 0}
#define VMS_CALL(fn) {VMSCHEMA_CALL, __LINE__, NULL, VMDB_TYPE_NODE, NULL, NULL, fn, 0}
#define VMS_FLAGS(w) {VMSCHEMA_FLAGS, __LINE__, NULL, VMDB_TYPE_NODE, NULL, NULL, NULL, w}
#define VMS_PATH(rel) {VMSCHEMA_PATH, __LINE__, NULL, VMDB_TYPE_NODE, NULL, rel, NULL, 0}
#define VMS_RESTORE {VMSCHEMA_RESTORE, __LINE__, NULL, VMDB_TYPE_NODE, NULL, NULL, NULL, 0}
#define VMS_END {VMSCHEMA_END, __LINE__, NULL, VMDB_TYPE_NODE, NULL, NULL, NULL, 0}

/*
 * Shorthand of the generated modules: a command (its node and its in, then
 * its arguments, closed by VMS_CMD_END), the leaves with the defaults the
 * modules use, and the placeholder of a module without commands.
 */
#define VMS_CMD(name) VMS_DIR(name, NODE), VMS_DIR("in", NODE)
#define VMS_CMD_END VMS_POP, VMS_POP
#define VMS_NO_CMDS VMS_NODE("_empty", NODE, NULL)
#define VMS_STR(n) VMS_NODE(n, STR, NULL)
#define VMS_INT(n) VMS_NODE(n, INT, "-1")
#define VMS_BOOL(n) VMS_NODE(n, BOOL, "0")
#define VMS_BIN(n) VMS_NODE(n, BINARY, NULL)
#define VMS_REC(n) VMS_DIR(n, NODE)
/* An array of records: name/#/val, left open for the record's fields. */
#define VMS_ARRAY_OF(n) VMS_DIR(n, NODE), VMS_DIR("#", NODE), VMS_DIR("val", NODE)
#define VMS_ARRAY_END VMS_POP, VMS_POP, VMS_POP

/*
 * A generated module's two declarations over its two tables
 * (k<Module>Cmds, k<Module>Fields), reporting as the module's own source.
 */
#define VMSCHEMA_MODULE_DECLARERS(M)                                                    \
   int VmSchema_Declare##M##Cmds(VmdbDeclCtx *ctx)                                      \
   {                                                                                    \
      return VmSchema_RunRows(ctx, k##M##Cmds, "sarvok-vmdb-source/" #M "_schema");     \
   }                                                                                    \
   int VmSchema_Declare##M##Fields(VmdbDeclCtx *ctx)                                    \
   {                                                                                    \
      return VmSchema_RunRows(ctx, k##M##Fields, "sarvok-vmdb-source/" #M "_schema");   \
   }
