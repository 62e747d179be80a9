/*
 * vmdbDbDeclSchema.cpp --
 *
 *    The schema every database declares right after its root node: the
 *    connections to peer databases under /db/connection/#, the query
 *    command under /db/info/cmd/##, and the same information for remote
 *    databases under /rmtDb/#. The peer of a connection must declare it
 *    identically.
 */
#include "vmdbDb.h"

#define SRC "lib/vmdb/vmdbDbDeclSchema"
#define NODE(name, type, def) VmdbDeclNode(ctx, name, type, def, SRC, __LINE__)
#define PUSH() VmdbDeclPush(ctx, SRC, __LINE__)
#define POP() VmdbDeclPop(ctx, SRC, __LINE__)
#define XREF(name, target) VmdbDeclXrefNode(ctx, name, target, SRC, __LINE__)
#define COPY(name, source) VmdbDeclCopyNode(ctx, name, source, SRC, __LINE__)

/* "req": requests that carry a copy of "val" and their status, and "new". */
static void
VmdbDbDeclareMountRequests(VmdbDeclCtx *ctx)
{
   NODE("req", VMDB_TYPE_NODE, NULL);
   PUSH();
      NODE("#", VMDB_TYPE_NODE, NULL);
      PUSH();
         COPY("val", "../../../val");
         NODE("status", VMDB_TYPE_ONEOF, NULL);
         PUSH();
            NODE("done", VMDB_TYPE_NODE, NULL);
            NODE("error", VMDB_TYPE_INT, "0");
         POP();
      POP();
   POP();
   XREF("new", "../req/#");
}

/* The mount state of one side; a subscriber's paths also carry doUnset. */
static void
VmdbDbDeclareMountState(VmdbDeclCtx *ctx, bool subscriber)
{
   NODE("mountState", VMDB_TYPE_NODE, NULL);
   PUSH();
      NODE("val", VMDB_TYPE_NODE, NULL);
      PUSH();
         NODE("path", VMDB_TYPE_NODE, NULL);
         PUSH();
            NODE("#", VMDB_TYPE_NODE, NULL);
            PUSH();
               NODE("present", VMDB_TYPE_BOOL, "1");
               NODE("local", VMDB_TYPE_STR, NULL);
               if (subscriber) {
                  NODE("remote", VMDB_TYPE_STR, NULL);
                  NODE("doUnset", VMDB_TYPE_BOOL, "1");
               }
            POP();
         POP();
      POP();
      VmdbDbDeclareMountRequests(ctx);
   POP();
}

/* "info": the query command array; shared by /db/ and /rmtDb/#/. */
static void
VmdbDbDeclareInfo(VmdbDeclCtx *ctx)
{
   NODE("info", VMDB_TYPE_NODE, NULL);
   PUSH();
      NODE("cmdEnabled", VMDB_TYPE_BOOL, "0");
      NODE("cmd", VMDB_TYPE_NODE, NULL);
      PUSH();
         /* A peer may write commands, but not their status. */
         uint32_t saved = VmdbDeclSetLevelFlags(ctx, VMDB_SCHEMA_READ | VMDB_SCHEMA_SET |
                                                        VMDB_SCHEMA_UNSET);
         NODE("##", VMDB_TYPE_NODE, NULL);
         PUSH();
            NODE("op", VMDB_TYPE_ONEOF, NULL);
            PUSH();
               NODE("query", VMDB_TYPE_NODE, NULL);
               PUSH();
                  NODE("in", VMDB_TYPE_NODE, NULL);
                  PUSH();
                     NODE("searchPath", VMDB_TYPE_STR, NULL);
                     NODE("filter", VMDB_TYPE_STR, NULL);
                     NODE("tuplePath", VMDB_TYPE_NODE, NULL);
                     PUSH();
                        NODE("#", VMDB_TYPE_STR, NULL);
                     POP();
                  POP();
                  NODE("out", VMDB_TYPE_NODE, NULL);
                  PUSH();
                     NODE("match", VMDB_TYPE_NODE, NULL);
                     PUSH();
                        NODE("#", VMDB_TYPE_NODE, NULL);
                        PUSH();
                           NODE("path", VMDB_TYPE_STR, NULL);
                           NODE("tupleValue", VMDB_TYPE_NODE, NULL);
                           PUSH();
                              NODE("#", VMDB_TYPE_STR, NULL);
                           POP();
                        POP();
                     POP();
                  POP();
               POP();
            POP();
            VmdbDeclSetLevelFlags(ctx, saved);
            NODE("user", VMDB_TYPE_STR, NULL);
            NODE("status", VMDB_TYPE_ONEOF, NULL);
            PUSH();
               NODE("done", VMDB_TYPE_NODE, NULL);
               NODE("inProgress", VMDB_TYPE_NODE, NULL);
               PUSH();
                  NODE("percentDone", VMDB_TYPE_INT, "-1");
               POP();
               NODE("error", VMDB_TYPE_NODE, NULL);
               PUSH();
                  NODE("errCode", VMDB_TYPE_INT, "-1");
                  NODE("errMsg", VMDB_TYPE_STR, NULL);
               POP();
            POP();
         POP();
      POP();
   POP();
}

VmdbError
VmdbDbDeclareBaseSchema(VmdbDb *db)
{
   VmdbDeclCtx declCtx;
   VmdbDeclCtx *ctx = &declCtx;
   VmdbDeclBegin(ctx, db);

   NODE("db", VMDB_TYPE_NODE, NULL);
   PUSH();
      NODE("connection", VMDB_TYPE_NODE, NULL);
      PUSH();
         NODE("#", VMDB_TYPE_NODE, NULL);
         PUSH();
            NODE("lastError", VMDB_TYPE_INT, "0");
            NODE("tag", VMDB_TYPE_STR, NULL);
            NODE("user", VMDB_TYPE_STR, NULL);
            XREF("rmtDb", "/rmtDb/#/");
            NODE("type", VMDB_TYPE_ONEOF, NULL);
            PUSH();
               NODE("sub", VMDB_TYPE_NODE, NULL);
               PUSH();
                  VmdbDbDeclareMountState(ctx, true);
               POP();
               NODE("pub", VMDB_TYPE_NODE, NULL);
               PUSH();
                  VmdbDbDeclareMountState(ctx, false);
               POP();
            POP();
         POP();
      POP();
      VmdbDbDeclareInfo(ctx);
   POP();
   NODE("rmtDb", VMDB_TYPE_NODE, NULL);
   PUSH();
      NODE("#", VMDB_TYPE_NODE, NULL);
      PUSH();
         VmdbDbDeclareInfo(ctx);
      POP();
   POP();

   return VmdbDeclEnd(ctx, SRC, __LINE__);
}
