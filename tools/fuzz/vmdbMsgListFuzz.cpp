/*
 * vmdbMsgListFuzz.cpp --
 *
 *    The message-list reader on values a peer may have written: each input
 *    line "path=value" is set below /t/ (paths relative to it), then the
 *    list is read back. Every outcome but a crash or a leak is fine.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "msgList.h"
#include "vmdbCtxUtil.h"
#include "vmdbSchema.h"

static VmdbCtx *
FuzzCtx(void)
{
   static VmdbCtx *ctx = [] {
      VmdbDb *db = nullptr;
      if (Vmdb_AllocDb(&db) != 0) {
         abort();
      }
      VmdbDeclCtx decl;
      VmdbDeclBegin(&decl, db);
      VmdbDeclNode(&decl, "t", VMDB_TYPE_NODE, NULL, "fuzz", __LINE__);
      VmdbDeclPush(&decl, "fuzz", __LINE__);
      VmdbSchema_DeclareMsgList(&decl);
      VmdbDeclPop(&decl, "fuzz", __LINE__);
      VmdbCtx *c = nullptr;
      if (VmdbDeclEnd(&decl, "fuzz", __LINE__) != 0 || Vmdb_AllocCtx(db, &c) != 0) {
         abort();
      }
      return c;
   }();
   return ctx;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   VmdbCtx *ctx = FuzzCtx();
   Vmdb_SetCurrentPath(ctx, "/t/");
   Vmdb_Unset(ctx, "msgList/");
   std::string in((const char *)data, size);
   size_t start = 0;
   for (int lines = 0; start < in.size() && lines < 64; lines++) {
      size_t end = in.find('\n', start);
      std::string line = in.substr(start, end == std::string::npos ? std::string::npos
                                                                   : end - start);
      start = end == std::string::npos ? in.size() : end + 1;
      size_t eq = line.find('=');
      if (eq == std::string::npos || eq > 200 || line.find('\0') != std::string::npos) {
         continue;
      }
      std::string path = line.substr(0, eq);
      if (path.empty() || path[0] == '/' || path.find("..") != std::string::npos) {
         continue;
      }
      Vmdb_Set(ctx, path.c_str(), line.c_str() + eq + 1);
   }
   MsgList *list = nullptr;
   VmdbUtil_AllocGetMsgList(ctx, &list);
   MsgList_Free(list);
   return 0;
}
