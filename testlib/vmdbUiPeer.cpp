/*
 * vmdbUiPeer.cpp --
 *
 *    The parent UI as a test peer: see vmdbUiPeer.h.
 */
#include "vmdbUiPeer.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "vmSchema.h"
#include "vmdbCtxInt.h"

namespace nvltest {

// Builds and drives the UI's side of a display database connection in tests. VmdbUiPeer::Connect
// opens a database and context, then adds a subscriber connection, whose path becomes the base for
// later requests. RequestMount writes a request under that base and hands back its element path,
// which MountResult takes to read the outcome. Close undoes Connect. The free functions take the
// database lock themselves while they walk its tuples or its connection tree.
VmdbDb *
VmdbNewDisplayDb()
{
   VmdbDb *db = nullptr;
   if (Vmdb_AllocDb(&db) < 0) {
      return nullptr;
   }
   VmdbDeclCtx decl;
   VmdbDeclBegin(&decl, db);
   VmSchema_Declare(&decl);
   if (VmdbDeclEnd(&decl, "testlib/vmdbUiPeer", __LINE__) < 0) {
      VmdbDb_Release(db);
      return nullptr;
   }
   return db;
}

namespace {

struct DumpArg {
   VmdbDb *db;
   std::string out;
};

} // namespace

std::string
VmdbDumpUnder(VmdbDb *db, const char *path)
{
   DumpArg arg = {db, ""};
   VmdbDb_Lock(db);
   VmdbDb_ForEachTuple(
      db, path, false,
      [](void *a, const char *, const char *key, void *record) -> VmdbError {
         DumpArg *d = static_cast<DumpArg *>(a);
         const VmdbTuple *t = static_cast<const VmdbTuple *>(record);
         // A tuple's version word carries flag bits beside the number, so it is tested here for a
         // value and masked below before printing. Number 26 under key k prints as "k=...@1a", and
         // a value of 0 leaves the text empty: "k=@1a".
         if (!(t->version & VMDB_TUPLE_HAS_VALUE)) {
            return 0;
         }
         char version[32];
         snprintf(version, sizeof version, "@%llx",
                  (unsigned long long)(t->version & VMDB_TUPLE_VERSION_MASK));
         d->out += key;
         d->out += "=";
         if (t->value != 0) {
            d->out += VmdbCtxStr(d->db, t->value);
         }
         d->out += version;
         d->out += "\n";
         return 0;
      },
      &arg);
   VmdbDb_Unlock(db);
   return arg.out;
}

VmdbCnx *
VmdbFindCnx(VmdbDb *db, const char *path)
{
   VmdbDb_Lock(db);
   RbStrTree t;
   VmdbDbTreeHandle(db, db->root->connections, nullptr, &t);
   RbStrTreeNode *n = RbTree_Find(&t, path);
   // Only the index is carried out of the locked section, with 0 standing for no such connection.
   // The reference is then obtained from the index, not from the tree's raw pointer.
   uint32_t index = n != nullptr ? ((VmdbCnx *)(uintptr_t)n->value)->index : 0;
   VmdbDb_Unlock(db);
   return index != 0 ? VmdbCnxFromIndex(index) : nullptr;
}

VmdbError
VmdbUiPeer::Connect(int fd, bool timers, bool verifyOnly, VmdbDb *ownDb)
{
   /* A write to a pipe the display closed is an error code, not a signal. */
   signal(SIGPIPE, SIG_IGN);
   db = ownDb != nullptr ? ownDb : VmdbNewDisplayDb();
   if (db == nullptr) {
      return VMDB_E_NOMEM;
   }
   VmdbError r = Vmdb_AllocCtx(db, &ctx);
   if (r < 0) {
      return r;
   }
   poll = OnPoll_New(POLL_CS_MAIN, timers, 0, nullptr);
   VmdbPipeStream *stream = VmdbPipeStreams_New(fd, false);
   if (poll == nullptr || stream == nullptr) {
      return VMDB_E_NOMEM;
   }
   // This reference holds the stream through whichever add call follows and is dropped after both
   // branches.
   stream->Retain(stream);
   IVmdbPoll *cnxPoll = wrapPoll ? wrapPoll(poll) : poll;
   if (verifyOnly) {
      VmdbPipe2 *pipe = VmdbPipe2OnPipe_New(stream, cnxPoll);
      pipe->Retain(pipe);
      r = VmdbAddConnection(db, VMDB_CNX_SUBSCRIBER, pipe, cnxPoll, nullptr, VMDB_CNX_VERIFY_ONLY,
                            nullptr, cnxPath, VmdbCnxVersionSendRecv, nullptr, nullptr);
      pipe->Release(pipe);
   } else {
      r = Vmdb_AddConnection(db, VMDB_CNX_SUBSCRIBER, stream, cnxPoll, cnxPath);
   }
   stream->Release(stream);
   // Adding the connection fills cnxPath, so this must come after it: "/db/connection/#1/" gives
   // "/db/connection/#1/type/sub/".
   typePath = std::string(cnxPath) + "type/sub/";
   return r;
}

VmdbError
VmdbUiPeer::RequestMount(const std::string &local, const std::string &remote, bool present,
                         bool doUnset, std::string *req)
{
   char rel[VMDB_MAX_PATH];
   char elem[VMDB_MAX_PATH];
   char entry[VMDB_MAX_PATH];
   // The relative "mountState/..." paths below resolve against this. The path goes back to "/" at
   // the end, on failure too.
   VmdbError r = Vmdb_SetCurrentPath(ctx, typePath.c_str());
   if (r >= 0) {
      r = Vmdb_NewArrayIndex(ctx, "mountState/req/#", rel);
   }
   if (r >= 0) {
      r = Vmdb_GetAbsPath(ctx, rel, elem);
   }
   /* The element exists once something under it is set. */
   if (r >= 0) {
      r = Vmdb_NewArrayIndex(ctx, (std::string(elem) + "val/path/#").c_str(), rel);
   }
   if (r >= 0) {
      r = Vmdb_GetAbsPath(ctx, rel, entry);
   }
   if (r >= 0) {
      r = Vmdb_BeginTransaction(ctx);
   }
   if (r >= 0) {
      std::string e = entry;
      r = Vmdb_Set(ctx, (e + "local").c_str(), local.c_str());
      if (r >= 0) {
         r = Vmdb_Set(ctx, (e + "remote").c_str(), remote.c_str());
      }
      if (r >= 0) {
         r = Vmdb_SetBool(ctx, (e + "present").c_str(), present);
      }
      if (r >= 0) {
         r = Vmdb_SetBool(ctx, (e + "doUnset").c_str(), doUnset);
      }
      // The four fields are committed together, or dropped if one failed. The first error outranks
      // the result of ending the transaction.
      VmdbError end = Vmdb_EndTransaction(ctx, r >= 0);
      r = r < 0 ? r : end;
   }
   if (r >= 0) {
      // Set only after the commit, so the element it names is already complete.
      r = Vmdb_Set(ctx, "mountState/new", elem);
   }
   *req = elem;
   Vmdb_SetCurrentPath(ctx, "/");
   return r < 0 ? r : 0;
}

VmdbError
VmdbUiPeer::MountResult(const std::string &req)
{
   char status[64] = "";
   VmdbError r = Vmdb_Get(ctx, (req + "status").c_str(), status, sizeof status);
   // A missing status and an empty one both mean pending.
   if (r < 0 || status[0] == '\0') {
      return 1;
   }
   if (strcmp(status, "done") == 0) {
      return 0;
   }
   // Any status other than "done" counts as failure.
   int32_t code = 0;
   r = Vmdb_GetInt(ctx, (req + "status/error").c_str(), &code);
   return r < 0 ? r : code;
}

void
VmdbUiPeer::Close()
{
   // The connection goes first, while its database and poll object still exist. Each member is
   // cleared once dropped, so the destructor may call this again after an explicit Close.
   if (db != nullptr && cnxPath[0] != '\0') {
      VmdbDbRemoveCnx(db, cnxPath);
      cnxPath[0] = '\0';
   }
   if (ctx != nullptr) {
      Vmdb_FreeCtx(ctx);
      ctx = nullptr;
   }
   if (db != nullptr) {
      VmdbDb_Release(db);
      db = nullptr;
   }
   if (poll != nullptr) {
      poll->Release(poll);
      poll = nullptr;
   }
}

} // namespace nvltest
