/*
 * GuestOps_schema.cpp --
 *
 *    The GuestOps feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestOps).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestOpsCmds[] = {
   VMS_CMD("GuestOps_AcquireCredentials"), VMS_BIN("authBlob"), VMS_INT("sessionID"),
      VMS_CMD_END,
   VMS_CMD("GuestOps_AddAuthAlias"), VMS_BIN("authBlob"), VMS_STR("userName"),
      VMS_STR("pemCert"), VMS_STR("comment"), VMS_STR("subjectName"), VMS_INT("subjectType"),
      VMS_BOOL("isMapCert"), VMS_CMD_END,
   VMS_CMD("GuestOps_CreateRegistryKey"), VMS_BIN("authBlob"), VMS_STR("pathName"),
      VMS_STR("classType"), VMS_INT("wowBitness"), VMS_BOOL("isVolatile"), VMS_CMD_END,
   VMS_CMD("GuestOps_CreateTemporaryDirectory"), VMS_BIN("authBlob"), VMS_STR("prefix"),
      VMS_STR("suffix"), VMS_STR("directory"), VMS_CMD_END,
   VMS_CMD("GuestOps_CreateTemporaryFile"), VMS_BIN("authBlob"), VMS_STR("prefix"),
      VMS_STR("suffix"), VMS_STR("directory"), VMS_CMD_END,
   VMS_CMD("GuestOps_DeleteDirectory"), VMS_BIN("authBlob"), VMS_STR("pathName"),
      VMS_BOOL("recursive"), VMS_CMD_END,
   VMS_CMD("GuestOps_DeleteFile"), VMS_BIN("authBlob"), VMS_STR("pathName"), VMS_CMD_END,
   VMS_CMD("GuestOps_DeleteRegistryKey"), VMS_BIN("authBlob"), VMS_STR("pathName"),
      VMS_INT("wowBitness"), VMS_BOOL("recursive"), VMS_CMD_END,
   VMS_CMD("GuestOps_DeleteRegistryValue"), VMS_BIN("authBlob"), VMS_STR("pathName"),
      VMS_STR("valueName"), VMS_INT("wowBitness"), VMS_CMD_END,
   VMS_CMD("GuestOps_GetToolsProperties"), VMS_CMD_END,
   VMS_CMD("GuestOps_InitiateFileTransferFromGuest"), VMS_BIN("authBlob"), VMS_STR("path"),
      VMS_CMD_END,
   VMS_CMD("GuestOps_InitiateFileTransferToGuest"), VMS_BIN("authBlob"), VMS_STR("path"),
      VMS_BOOL("isOverwrite"), VMS_CMD_END,
   VMS_CMD("GuestOps_ListAuthAliases"), VMS_BIN("authBlob"), VMS_STR("userName"), VMS_CMD_END,
   VMS_CMD("GuestOps_ListFiles"), VMS_BIN("authBlob"), VMS_STR("path"), VMS_STR("matchPattern"),
      VMS_INT("index"), VMS_INT("maxResults"), VMS_INT("resultsSeen"), VMS_CMD_END,
   VMS_CMD("GuestOps_ListMappedAuthAliases"), VMS_BIN("authBlob"), VMS_CMD_END,
   VMS_CMD("GuestOps_ListProcesses"), VMS_BIN("authBlob"), VMS_BIN("pidBlob"), VMS_INT("key"),
      VMS_INT("offset"), VMS_CMD_END,
   VMS_CMD("GuestOps_ListRegistryKeys"), VMS_BIN("authBlob"), VMS_STR("pathName"),
      VMS_STR("matchPattern"), VMS_BOOL("recursive"), VMS_INT("wowBitness"), VMS_INT("index"),
      VMS_INT("offset"), VMS_CMD_END,
   VMS_CMD("GuestOps_ListRegistryValues"), VMS_BIN("authBlob"), VMS_STR("pathName"),
      VMS_STR("matchPattern"), VMS_BOOL("expandStrings"), VMS_INT("wowBitness"),
      VMS_INT("index"), VMS_INT("offset"), VMS_CMD_END,
   VMS_CMD("GuestOps_MakeDirectory"), VMS_BIN("authBlob"), VMS_STR("pathName"),
      VMS_BOOL("createParentDirectories"), VMS_CMD_END,
   VMS_CMD("GuestOps_MoveDirectory"), VMS_BIN("authBlob"), VMS_STR("fromPathName"),
      VMS_STR("ToPathName"), VMS_BOOL("overWrite"), VMS_CMD_END,
   VMS_CMD("GuestOps_MoveFile"), VMS_BIN("authBlob"), VMS_STR("fromPathName"),
      VMS_STR("ToPathName"), VMS_BOOL("overWrite"), VMS_CMD_END,
   VMS_CMD("GuestOps_ReadEnvironmentVariables"), VMS_BIN("authBlob"), VMS_INT("numEnvVar"),
      VMS_BIN("envBlob"), VMS_CMD_END,
   VMS_CMD("GuestOps_ReleaseCredentials"), VMS_BIN("authBlob"), VMS_CMD_END,
   VMS_CMD("GuestOps_RemoveAuthAlias"), VMS_BIN("authBlob"), VMS_STR("userName"),
      VMS_STR("pemCert"), VMS_STR("subjectName"), VMS_INT("subjectType"), VMS_CMD_END,
   VMS_CMD("GuestOps_SendPacket"), VMS_BIN("authBlob"), VMS_BIN("dataBlob"), VMS_INT("timeout"),
      VMS_CMD_END,
   VMS_CMD("GuestOps_SetFileAttributes"), VMS_BIN("propBlob"), VMS_STR("pathName"), VMS_CMD_END,
   VMS_CMD("GuestOps_SetRegistryValue"), VMS_BIN("authBlob"), VMS_STR("regPath"),
      VMS_STR("name"), VMS_INT("wowBitness"), VMS_INT("dataType"), VMS_BIN("dataBlob"),
      VMS_CMD_END,
   VMS_CMD("GuestOps_StartProgram"), VMS_BIN("authBlob"), VMS_STR("progName"),
      VMS_STR("arguments"), VMS_STR("workingDir"), VMS_INT("numEnvVars"), VMS_BIN("envBlob"),
      VMS_INT("options"), VMS_CMD_END,
   VMS_CMD("GuestOps_TerminateProcess"), VMS_BIN("authBlob"), VMS_INT("pid"), VMS_CMD_END,
   VMS_CMD("GuestOps_ValidateCredentials"), VMS_BIN("authBlob"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kGuestOpsFields[] = {
   VMS_BOOL("_attached"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestOps)
