/*
 * VSock_schema.cpp --
 *
 *    The VSock feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/VSock).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kVSockCmds[] = {
   VMS_CMD("VSock_Close"), VMS_INT("id"), VMS_CMD_END,
   VMS_CMD("VSock_Connect"), VMS_INT("port"), VMS_CMD_END,
   VMS_CMD("VSock_Listen"), VMS_INT("port"), VMS_CMD_END,
   VMS_CMD("VSock_Read"), VMS_INT("id"), VMS_INT("length"), VMS_CMD_END,
   VMS_CMD("VSock_Write"), VMS_INT("id"), VMS_BIN("buf"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kVSockFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("sockets"),
      VMS_INT("id"),
      VMS_INT("state"),
      VMS_INT("localPort"),
      VMS_INT("remotePort"),
      VMS_BIN("recvBuf"),
      VMS_INT("error"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(VSock)
