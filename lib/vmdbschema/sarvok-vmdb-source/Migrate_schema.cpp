/*
 * Migrate_schema.cpp --
 *
 *    The Migrate feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Migrate).
 */
#include "vmSchemaRows.h"
#include "vmdbSchema.h"

static int
MigrateMsgList(VmdbDeclCtx *ctx)
{
   return VmdbSchema_DeclareMsgList(ctx);
}

static const VmSchemaRow kMigrateCmds[] = {
   VMS_CMD("Migrate_AttachPending"), VMS_INT("mid"), VMS_CMD_END,
   VMS_CMD("Migrate_Cancel"), VMS_CMD_END,
   VMS_CMD("Migrate_InstantCloneFreeze"), VMS_BOOL("freeze"), VMS_CMD_END,
   VMS_CMD("Migrate_MigrateSource"), VMS_INT("mid"), VMS_INT("dstwid"), VMS_CMD_END,
   VMS_CMD("Migrate_PrepareSource"), VMS_STR("uuid"), VMS_BIN("spec"), VMS_CMD_END,
   VMS_CMD("Migrate_SetMigrateEncryption"), VMS_STR("encMode"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kMigrateFields[] = {
   VMS_BOOL("_attached"),
   VMS_INT("wid"),
   VMS_STR("hostlog"),
   VMS_REC("hostLogData"),
      VMS_INT("migrateType"),
      VMS_INT("migrationId"),
      VMS_BOOL("source"),
      VMS_INT("hlState"),
   VMS_POP,
   VMS_REC("lastError"),
      VMS_INT("migrationId"),
      /* The shared message list declares msgList itself. */
      VMS_CALL(MigrateMsgList),
   VMS_POP,
   VMS_STR("migrateEncryption"),
   VMS_BOOL("instantCloneFrozen"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Migrate)
