/*
 * Bootstrap_schema.cpp --
 *
 *    The Bootstrap feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Bootstrap).
 */
#include "vmSchemaRows.h"
#include "vmdbSchema.h"

static int
BootstrapMsgList(VmdbDeclCtx *ctx)
{
   return VmdbSchema_DeclareMsgList(ctx);
}

static const VmSchemaRow kBootstrapCmds[] = {
   VMS_CMD("Bootstrap_Kill"), VMS_CMD_END,
   VMS_CMD("Bootstrap_MessageReply"), VMS_INT("seq"), VMS_INT("choice"), VMS_CMD_END,
   VMS_CMD("Bootstrap_Migrate"), VMS_STR("uuid"), VMS_BIN("spec"), VMS_CMD_END,
   VMS_CMD("Bootstrap_Panic"), VMS_CMD_END,
   VMS_CMD("Bootstrap_PowerOn"), VMS_BOOL("paused"), VMS_BOOL("soft"), VMS_CMD_END,
   VMS_CMD("Bootstrap_PowerOnCancel"), VMS_CMD_END,
   VMS_CMD("Bootstrap_PriorityPowerOff"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kBootstrapFields[] = {
   VMS_BOOL("_attached"),
   VMS_BOOL("valid"),
   VMS_INT("wyxState"),
   VMS_INT("pid"),
   VMS_BOOL("runningOnValgrind"),
   VMS_BOOL("migrateReady"),
   VMS_ARRAY_OF("messages"),
      VMS_INT("seq"),
      VMS_STR("id"),
      VMS_STR("text"),
      VMS_INT("type"),
      VMS_INT("severity"),
      VMS_BOOL("revoked"),
      VMS_BOOL("answered"),
      /* The shared message list declares msgList itself. */
      VMS_CALL(BootstrapMsgList),
      VMS_REC("choices"),
         VMS_DIR("msgIDs", NODE), VMS_DIR("#", NODE), VMS_STR("val"), VMS_POP, VMS_POP,
         VMS_INT("defaultChoice"),
         VMS_INT("cancelChoice"),
      VMS_POP,
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Bootstrap)
