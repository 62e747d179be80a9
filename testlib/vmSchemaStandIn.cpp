/*
 * vmSchemaStandIn.cpp --
 *
 *    Test-only stand-in for the virtual machine's schema: the least that
 *    hangs the display component's subtree where the display program
 *    expects it (/vm/#/qel/, flags 1) and the configuration values that
 *    hold a VNC server's settings (vnc/).
 */
#include "qelSchema.h"
#include "vmSchema.h"

#define SRC "testlib/vmSchemaStandIn"

void
VmSchema_Declare(VmdbDeclCtx *ctx)
{
   VmdbDeclNode(ctx, "vm", VMDB_TYPE_NODE, NULL, SRC, __LINE__);
   VmdbDeclPush(ctx, SRC, __LINE__);
   VmdbDeclNode(ctx, "#", VMDB_TYPE_NODE, NULL, SRC, __LINE__);
   VmdbDeclPush(ctx, SRC, __LINE__);
   uint32_t saved = VmdbDeclSetLevelFlags(ctx, VMDB_SCHEMA_READ);
   VmdbDeclNode(ctx, "qel", VMDB_TYPE_NODE, NULL, SRC, __LINE__);
   VmdbDeclPush(ctx, SRC, __LINE__);
   QelSchema_Declare(ctx);
   VmdbDeclPop(ctx, SRC, __LINE__);
   VmdbDeclSetLevelFlags(ctx, saved);
   VmdbDeclPop(ctx, SRC, __LINE__);
   VmdbDeclPop(ctx, SRC, __LINE__);
}

void
VmSchema_DeclareCfgVal(VmdbDeclCtx *ctx)
{
   VmdbDeclNode(ctx, "vnc", VMDB_TYPE_NODE, NULL, SRC, __LINE__);
   VmdbDeclPush(ctx, SRC, __LINE__);
   QelSchema_DeclareVncServer(ctx);
   VmdbDeclPop(ctx, SRC, __LINE__);
}
