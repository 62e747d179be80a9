/*
 * Quorrel_schema.cpp --
 *
 *    The Quorrel feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Quorrel).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kQuorrelCmds[] = {
   VMS_CMD("Quorrel_PurgeQUORRELVmConfig"), VMS_CMD_END,
   VMS_CMD("Quorrel_SetQUORRELDiskInfo"), VMS_STR("diskLabel"), VMS_STR("diskReplicationId"),
      VMS_STR("persistentStateFile"), VMS_CMD_END,
   VMS_CMD("Quorrel_SetQUORRELVmConfig"),
      VMS_INT("generation"),
      VMS_STR("vmReplicationId"),
      VMS_STR("destination"),
      VMS_INT("port"),
      VMS_INT("rpo"),
      VMS_BOOL("quiesceGuestEnabled"),
      VMS_BOOL("paused"),
      VMS_BOOL("oppUpdatesEnabled"),
      VMS_BOOL("netCompressionEnabled"),
      VMS_BOOL("netEncryptionEnabled"),
      VMS_STR("encryptionDestination"),
      VMS_INT("encryptionPort"),
      VMS_STR("remoteCertificateThumbprint"),
      VMS_BOOL("dataSetsReplicationEnabled"),
   VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kQuorrelFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("perDisk"),
      VMS_STR("diskLabel"),
      VMS_STR("diskReplicationId"),
      VMS_STR("persistentStateFile"),
   VMS_ARRAY_END,
   VMS_REC("repVmConfig"),
      VMS_INT("generation"),
      VMS_STR("vmReplicationId"),
      VMS_STR("destination"),
      VMS_INT("port"),
      VMS_INT("rpo"),
      VMS_BOOL("quiesceGuestEnabled"),
      VMS_BOOL("paused"),
      VMS_BOOL("oppUpdatesEnabled"),
      VMS_BOOL("netCompressionEnabled"),
      VMS_BOOL("netEncryptionEnabled"),
      VMS_STR("encryptionDestination"),
      VMS_INT("encryptionPort"),
      VMS_STR("remoteCertificateThumbprint"),
      VMS_BOOL("dataSetsReplicationEnabled"),
   VMS_POP,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Quorrel)
