/*
 * QEL_schema.cpp --
 *
 *    The QEL feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/QEL).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kQELCmds[] = {
   VMS_CMD("QEL_CloseConnection"), VMS_STR("label"), VMS_CMD_END,
   VMS_CMD("QEL_IssueTicket"), VMS_STR("type"), VMS_CMD_END,
   VMS_CMD("QEL_RefreshScreenshot"), VMS_CMD_END,
   VMS_CMD("QEL_RefreshTextScreen"), VMS_CMD_END,
   VMS_CMD("QEL_SendKeyEvent"), VMS_INT("hidcode"), VMS_INT("modifiers"), VMS_CMD_END,
   VMS_CMD("QEL_SendKeySequence"), VMS_STR("sequence"), VMS_CMD_END,
   VMS_CMD("QEL_SetDisplayTopology"), VMS_BIN("displayRectsBlob"), VMS_INT("count"),
      VMS_CMD_END,
   VMS_CMD("QEL_SetDisplayTopologyModes"), VMS_INT("monitor"), VMS_INT("mode"),
      VMS_BIN("displayRectsBlob"), VMS_INT("count"), VMS_CMD_END,
   VMS_CMD("QEL_SetGuestResolution"), VMS_INT("height"), VMS_INT("width"), VMS_CMD_END,
   VMS_CMD("QEL_SetSVGAAutoDetect"), VMS_BOOL("autoDetect"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kQELFields[] = {
   VMS_BOOL("_attached"),
   VMS_REC("textData"),
      VMS_INT("width"),
      VMS_INT("height"),
      VMS_BIN("characterData"),
      VMS_BIN("attributeData"),
   VMS_POP,
   VMS_BIN("screenData"),
   VMS_BOOL("autoDetect"),
   VMS_BOOL("accel3d"),
   VMS_INT("vramSize"),
   VMS_INT("maxWidth"),
   VMS_INT("maxHeight"),
   VMS_INT("numDisplays"),
   VMS_INT("graphicsMemoryKB"),
   VMS_INT("renderer"),
   VMS_BOOL("displayGlobalOffsetSupported"),
   VMS_BOOL("displayTopologyModesSetSupported"),
   VMS_BOOL("displayTopologySetSupported"),
   VMS_BOOL("resolutionSetSupported"),
   VMS_STR("keyboardAndMouseProfile"),
   VMS_STR("kvmDirectKey"),
   VMS_INT("keyboardFilter"),
   VMS_INT("remoteDisplayConnectionsLimit"),
   VMS_INT("maxRemoteDisplayConnections"),
   VMS_BOOL("fullScreenAtPowerOn"),
   VMS_BOOL("fullScreenOnAllHostDisplays"),
   VMS_BOOL("vncEnabled"),
   VMS_BOOL("vncUseSSL"),
   VMS_INT("vncPort"),
   VMS_STR("vncIP"),
   VMS_STR("vncKey"),
   VMS_STR("vncKeyMapFile"),
   VMS_STR("vncKeyMap"),
   VMS_ARRAY_OF("perConnection"),
      VMS_STR("label"),
      VMS_INT("source"),
      VMS_STR("userName"),
      VMS_STR("ipAddress"),
      VMS_INT("connectedTime"),
      VMS_INT("lastInputTime"),
   VMS_ARRAY_END,
   VMS_INT("newConnectionCount"),
   VMS_INT("disconnectionCount"),
   VMS_REC("qelctrlPipeInfo"),
      VMS_STR("pipeName"),
      VMS_BIN("token"),
   VMS_POP,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(QEL)
