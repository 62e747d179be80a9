/*
 * vmdbSchema.cpp --
 *
 *    Fragments of schema that several schemas repeat: message lists, the
 *    status of a command element, message events, request queues of a
 *    value, and parameter and statistics groups for other schemas. Each
 *    is called with the context's current path at the node that holds it
 *    and returns there; it pushes and pops only inside itself. Called at
 *    start-up on the declaring thread.
 */
#include "vmSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaInt.h"

#define SRC "lib/vmdbschema/vmdbSchema"
#define NODE(name, type, def) VmdbDeclNode(ctx, name, type, def, SRC, __LINE__)
#define PUSH() VmdbDeclPush(ctx, SRC, __LINE__)
#define POP() VmdbDeclPop(ctx, SRC, __LINE__)

#define N VMDB_TYPE_NODE
#define STR VMDB_TYPE_STR
#define INT VMDB_TYPE_INT
#define BOOL VMDB_TYPE_BOOL
#define ONEOF VMDB_TYPE_ONEOF

static const uint32_t kPublisherOnly = VMDB_SCHEMA_READ;
static const uint32_t kPeerWritable = VMDB_SCHEMA_READ | VMDB_SCHEMA_SET | VMDB_SCHEMA_UNSET;

VmdbError
VmdbSchema_DeclareMsgList(VmdbDeclCtx *ctx)
{
   static const char *const argTypes[] = {"int32",   "int64",    "ptr32",
                                          "ptr64",   "float64",  "string8",
                                          "string16", "string32", "errno", NULL};
   NODE("msgList", N, NULL);
   PUSH();
      NODE("#", N, NULL);
      PUSH();
         NODE("position", INT, "0");
         NODE("msgid", STR, NULL);
         NODE("format", STR, NULL);
         NODE("numArgs", INT, "0");
         NODE("argList", N, NULL);
         PUSH();
            NODE("#", N, NULL);
            PUSH();
               NODE("index", INT, "-1");
               NODE("argType", VmdbSchemaEnum(ctx, argTypes), "int32");
               NODE("integer", INT, "-1");
               NODE("string", STR, NULL);
            POP();
         POP();
      POP();
   return POP();
}

VmdbError
VmdbSchema_DeclareStatus(VmdbDeclCtx *ctx)
{
   NODE("cancel", BOOL, "0");
   NODE("user", STR, NULL);
   /* From here on only the publisher writes; the caller pops this level. */
   VmdbDeclSetLevelFlags(ctx, kPublisherOnly);
   NODE("allowCancel", BOOL, "0");
   NODE("status", ONEOF, NULL);
   PUSH();
      NODE("done", N, NULL);
      PUSH();
         NODE("warningsPosted", BOOL, "0");
      POP();
      NODE("inProgress", N, NULL);
      PUSH();
         NODE("percentDone", INT, "-1");
         NODE("statusMessage", STR, NULL);
      POP();
      NODE("error", N, NULL);
      PUSH();
         NODE("errCode", INT, "-1");
         NODE("errMsg", STR, NULL);
      POP();
   POP();
   return VmdbSchema_DeclareMsgList(ctx);
}

VmdbError
VmdbSchema_DeclareEvent(VmdbDeclCtx *ctx)
{
   static const char *const types[] = {"info", "warning", "error", "question",
                                       "hint", "hintQuestion", NULL};
   NODE("id", STR, NULL);
   NODE("type", VmdbSchemaEnum(ctx, types), "info");
   NODE("text", STR, NULL);
   NODE("op", STR, NULL);
   NODE("seq", INT, "0");
   NODE("revoked", BOOL, "0");
   NODE("prompt", BOOL, "1");
   NODE("choiceType", ONEOF, NULL);
   PUSH();
      NODE("ok", N, NULL);
      NODE("yesNo", N, NULL);
      NODE("okCancel", N, NULL);
      NODE("retryCancel", N, NULL);
      NODE("retryAbort", N, NULL);
      NODE("custom", N, NULL);
      PUSH();
         NODE("choice", N, NULL);
         PUSH();
            NODE("#", N, NULL);
            PUSH();
               NODE("id", INT, "-1");
               NODE("msgid", STR, NULL);
               NODE("text", STR, NULL);
            POP();
         POP();
      POP();
   POP();
   NODE("defaultChoice", INT, "0");
   NODE("cancelChoice", INT, "-1");
   VmdbSchema_DeclareMsgList(ctx);
   /* The peer answers in input/; the caller pops this level right after. */
   VmdbDeclSetLevelFlags(ctx, kPeerWritable);
   NODE("input", N, NULL);
   PUSH();
      NODE("choice", INT, "-1");
      NODE("suppress", BOOL, "0");
      NODE("data", STR, NULL);
      NODE("password", BOOL, "0");
   return POP();
}

VmdbError
VmdbSchema_DeclareEventList(VmdbDeclCtx *ctx)
{
   NODE("event", N, NULL);
   PUSH();
      NODE("#", N, NULL);
      PUSH();
         VmdbSchema_DeclareEvent(ctx);
      POP();
   return POP();
}

VmdbError
VmdbSchema_DeclareProgress(VmdbDeclCtx *ctx)
{
   NODE("allowCancel", BOOL, "0");
   NODE("status", ONEOF, NULL);
   PUSH();
      NODE("progress", INT, "0");
      NODE("done", N, NULL);
      PUSH();
         NODE("warningsPosted", BOOL, "0");
      POP();
      NODE("canceled", N, NULL);
      NODE("error", N, NULL);
      PUSH();
         NODE("id", STR, NULL);
         NODE("text", STR, NULL);
         NODE("event", STR, NULL);
      POP();
   POP();
   NODE("answer", N, NULL);
   PUSH();
      NODE("#", N, NULL);
      PUSH();
         NODE("id", STR, NULL);
         NODE("choice", INT, "-1");
         NODE("suppress", BOOL, "0");
      POP();
   POP();
   return NODE("cancel", BOOL, "0");
}

VmdbError
VmdbSchema_DeclareReqVal(VmdbDeclCtx *ctx)
{
   VmdbDeclSetLevelFlags(ctx, kPeerWritable);
   NODE("req", N, NULL);
   PUSH();
      NODE("#", N, NULL);
      PUSH();
         /*
          * A caller without val/ gets an empty copy; a copy that cannot be
          * made stops the declaration like any other step.
          */
         VmdbDeclCopyNode(ctx, "val", "../../../val", SRC, __LINE__);
         VmdbDeclSetSubtreeFlags(ctx, "val", kPeerWritable);
         VmdbSchema_DeclareProgress(ctx);
      POP();
   POP();
   VmdbDeclXrefNode(ctx, "new", "../req/#", SRC, __LINE__);
   return ctx->error;
}

VmdbError
VmdbSchema_DeclareDiskCreate(VmdbDeclCtx *ctx)
{
   static const char *const adapters[] = {"ide", "buslogic", "lsilogic", NULL};
   NODE("file", STR, NULL);
   NODE("createDir", BOOL, "1");
   NODE("adapterType", VmdbSchemaEnum(ctx, adapters), "ide");
   NODE("legacy", BOOL, "0");
   NODE("progress", BOOL, "0");
   NODE("vmPath", STR, NULL);
   NODE("hwVersion", INT, "0");
   NODE("hostAlignedGeometry", BOOL, "0");
   NODE("hostif", ONEOF, NULL);
   PUSH();
      NODE("file", N, NULL);
      PUSH();
         NODE("size", INT, "0");
         NODE("kelvas", BOOL, "0");
         NODE("flat", BOOL, "0");
         NODE("mono", BOOL, "0");
         NODE("preallocateSparseFrontSectors", INT, "0");
      POP();
      NODE("device", N, NULL);
      PUSH();
         NODE("hostdev", STR, NULL);
         NODE("accessType", ONEOF, NULL);
         PUSH();
            NODE("wholeDisk", N, NULL);
            NODE("partition", N, NULL);
            PUSH();
               NODE("#", N, NULL);
               PUSH();
                  NODE("accessible", BOOL, "0");
                  NODE("start", INT, "0");
                  NODE("size", INT, "0");
                  NODE("type", STR, NULL);
               POP();
            POP();
         POP();
      POP();
   return POP();
}

VmdbError
VmdbSchema_DeclareVmCreate(VmdbDeclCtx *ctx)
{
   NODE("file", STR, NULL);
   NODE("createDir", BOOL, "0");
   NODE("access", N, NULL);
   PUSH();
      NODE("private", BOOL, "1");
   POP();
   NODE("flags", INT, "0");
   NODE("user", STR, NULL);
   NODE("runAsUser", STR, NULL);
   NODE("password", STR, NULL);
   NODE("cfgVal", N, NULL);
   PUSH();
      if (ctx->error >= 0) {
         VmSchema_DeclareCfgVal(ctx);
      }
   POP();
   NODE("disks", N, NULL);
   PUSH();
      NODE("#", N, NULL);
      PUSH();
         VmdbSchema_DeclareDiskCreate(ctx);
      POP();
   return POP();
}

/* One interior node and its INT "-1" counters; an array adds "#". */
static void
VmdbSchemaDeclareCounters(VmdbDeclCtx *ctx, const char *name, bool array,
                          const char *const *counters)
{
   NODE(name, N, NULL);
   PUSH();
   if (array) {
      NODE("#", N, NULL);
      PUSH();
   }
   for (int i = 0; counters[i] != NULL; i++) {
      NODE(counters[i], INT, "-1");
   }
   if (array) {
      POP();
   }
   POP();
}

static const char *const kDiskCounters[] = {"numReads", "numWrites", "kbRead", "kbWritten",
                                            NULL};
static const char *const kNetCounters[] = {"packetsRx", "packetsTx", "kbRx", "kbTx", NULL};

VmdbError
VmdbSchema_DeclareHostStats(VmdbDeclCtx *ctx)
{
   static const char *const cpu[] = {"msUsage", NULL};
   static const char *const memory[] = {"kbGranted", "kbActive",         "kbUnreserved",
                                        "kbSwapUsed", "kbSwapUnreserved", "kbShared",
                                        "kbSharedCommon", "kbHeap",       "kbHeapFree",
                                        "state",      NULL};
   static const char *const misc[] = {"secUptime", NULL};
   VmdbSchemaDeclareCounters(ctx, "cpu", true, cpu);
   VmdbSchemaDeclareCounters(ctx, "memory", false, memory);
   VmdbSchemaDeclareCounters(ctx, "disk", true, kDiskCounters);
   VmdbSchemaDeclareCounters(ctx, "network", true, kNetCounters);
   VmdbSchemaDeclareCounters(ctx, "misc", false, misc);
   return ctx->error;
}

VmdbError
VmdbSchema_DeclareVmStats(VmdbDeclCtx *ctx)
{
   static const char *const guest[] = {"secHeartbeat", "secUptime", NULL};
   static const char *const cpu[] = {"msUsage", "msSystem", "msWait",
                                     "msReady", "msExtra",  "milGuarantee", NULL};
   static const char *const memory[] = {"kbGranted", "kbActive",  "kbShared",   "kbSwapped",
                                        "kbSwapTgt", "kbSwapIn",  "kbSwapOut",  "kbBrelm",
                                        "kbBrelmTgt", "kbOverhead", NULL};
   VmdbSchemaDeclareCounters(ctx, "guest", false, guest);
   VmdbSchemaDeclareCounters(ctx, "cpu", true, cpu);
   VmdbSchemaDeclareCounters(ctx, "memory", false, memory);
   VmdbSchemaDeclareCounters(ctx, "disk", true, kDiskCounters);
   VmdbSchemaDeclareCounters(ctx, "network", true, kNetCounters);
   return ctx->error;
}
