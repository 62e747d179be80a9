/*
 * vmdbCnxSub.cpp --
 *
 *    The subscriber side of a connection: the VERSION exchange, mounts
 *    asked for through "mountState/new", and commits under a mounted path
 *    forwarded to the peer, applied here only once its STATUS accepts
 *    them. Requests that wait for the peer run synchronously on the
 *    caller's thread, or asynchronously with a completion and, when the
 *    poll object offers timers, a time-out.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "log.h"
#include "vm_assert.h"
#include "vmdbCnxInt.h"
#include "vmdbCtxInt.h"

namespace {

/* Local mount path -> peer path. */
typedef std::map<std::string, std::string> VmdbCnxMountSet;

// Travels with a SUBSCRIBE request as its completion data. It names the connection by index, not
// by pointer, so the completion can find out that the connection has gone.
struct VmdbCnxMountDone {
   uint32_t index;
   // The heap set that VmdbCnxMount fills with the paths being added; VmdbCnxControlCbCb deletes
   // it with this record, and uses it to undo the mounts when the request fails.
   VmdbCnxMountSet *paths;
};

}  // namespace

// Sends a prepared SUBSCRIBE. A result of 1 tells VmdbCnxStartMount that the request is under way
// or already ended; anything lower makes it run the completion step itself, if the request is
// still outstanding.
typedef VmdbError (*VmdbCnxMountSendFn)(VmdbCnx *cnx);

// Returns a zeroed request, or NULL without memory. The step function must clear the connection's
// slot and free the request, so the request is gone once its step has run.
static VmdbCnxAsyncReq *
VmdbCnxNewReq(void (*step)(VmdbCnx *, VmdbError), VmdbCnxCompletionFn fn, void *data)
{
   VmdbCnxAsyncReq *req = (VmdbCnxAsyncReq *)calloc(1, sizeof *req);
   if (req != NULL) {
      req->step = step;
      req->completion = fn;
      req->data = data;
   }
   return req;
}

/* --- VERSION ------------------------------------------------------------ */

static void VmdbAsyncVersionTimeoutHandler(void *clientData);

// Only ends the request: VmdbCnxVersionSendRecv waits on the same thread and takes the outcome
// from its own receive loop, so there is no completion to call.
static void
VmdbCnxPlainVersionDone(VmdbCnx *cnx, VmdbError)
{
   free(cnx->asyncVersion);
   cnx->asyncVersion = NULL;
}


// Ends an asynchronous VERSION request: stops its timer, reports the code, and on failure takes
// down the local copy and the database's entry for this connection's path.
static void
VmdbCnxAsyncVersionDone(VmdbCnx *cnx, VmdbError code)
{
   VmdbCnxAsyncReq *req = cnx->asyncVersion;
   // Emptied before the completion runs, so that nothing reached from there finds this request
   // still outstanding.
   cnx->asyncVersion = NULL;
   if (VmdbCnxHasTimers(cnx)) {
      // The handler and data must be the same pair that VersionAsyncSendRecv passed to AddTimerCb.
      cnx->poll->RemoveTimerCb(cnx->poll, VmdbAsyncVersionTimeoutHandler,
                               VmdbCnxNumberData(cnx));
   }
   if (req->completion != NULL) {
      req->completion(NULL, req->data, 0, code);
   }
   free(req);
   if (code < 0 && cnx->ctx != NULL) {
      VmdbCnxUnsetLocal(cnx, cnx->path);
      VmdbDbRemoveCnx(cnx->db, cnx->path);
   }
}


// Sends and then blocks until a section of kind STATUS arrives, handling VERSION sections met on
// the way. The completion arguments are ignored, since the result is returned directly.
VmdbError
VmdbCnxVersionSendRecv(VmdbCnx *cnx, VmdbCnxCompletionFn, void *)
{
   cnx->asyncVersion = VmdbCnxNewReq(VmdbCnxPlainVersionDone, NULL, NULL);
   if (cnx->asyncVersion == NULL) {
      return VMDB_E_NOMEM;
   }
   VmdbError e = cnx->pipe->SendSync(cnx->pipe, VmdbCnxWaitMs());
   uint32_t kind = 0;
   while (e >= 0 && kind != VMDBCNX_STATUS) {
      e = cnx->pipe->RecvSync(cnx->pipe, VmdbCnxWaitMs());
      if (e >= 0) {
         e = VmdbCnxRecvSection(cnx, VMDBCNX_STATUS | VMDBCNX_VERSION, &kind);
      }
   }
   if (e >= 0) {
      // Handles whatever came in behind the STATUS. Any failure at this point is reported as a
      // broken pipe, whatever its own code was.
      return VmdbCnxRecvAndPump(cnx) < 0 ? VMDB_E_PIPE_BROKEN : 0;
   }
   // If the step has already run, the slot is NULL and the free does nothing.
   free(cnx->asyncVersion);
   cnx->asyncVersion = NULL;
   return e;
}


VmdbError
VersionAsyncSendRecv(VmdbCnx *cnx, VmdbCnxCompletionFn fn, void *data)
{
   cnx->asyncVersion = VmdbCnxNewReq(VmdbCnxAsyncVersionDone, fn, data);
   if (cnx->asyncVersion == NULL) {
      return VMDB_E_NOMEM;
   }
   if (VmdbCnxHasTimers(cnx)) {
      // Armed before the send: the step removes the timer, so an answer handled during the send or
      // the pump below must find it already there.
      cnx->poll->AddTimerCb(cnx->poll, VmdbAsyncVersionTimeoutHandler,
                            VmdbCnxNumberData(cnx), VmdbCnxTimerUs(false));
   }
   VmdbError e = VmdbCnxAsyncSend(cnx);
   if (e < 0) {
      Log_Info("%s: VmdbCnxAsyncSend() failed, cnx = %s, ret = %s\n", "VersionAsyncSendRecv",
               cnx->typePath, Vmdb_GetErrorText(e));
      return e;
   }
   e = VmdbCnxRecvAndPump(cnx);
   if (e < 0) {
      Log_Info("%s: VmdbCnxRecvAndPump() failed, cnx = %s, ret = %s\n",
               "VersionAsyncSendRecv", cnx->typePath, Vmdb_GetErrorText(e));
   }
   return e;
}


/* The shared body of the two time-out handlers. */
static void
VmdbCnxTimeout(void *clientData, bool subscribe, const char *name, void (*self)(void *))
{
   // The timer carries the connection's number, so one that fires late looks up nothing instead of
   // following a stale pointer. A successful lookup holds a reference, released at the end.
   uint32_t number = (uint32_t)(uintptr_t)clientData;
   VmdbCnx *cnx = VmdbCnxFromIndex(number);
   if (cnx == NULL) {
      Log_Warning("%s: connection %u is gone\n", name, number);
      return;
   }
   VmdbDb *db = cnx->db;
   MXUser_AcquireRecLock(cnx->lock);
   // Tested under the connection lock, because the answer may have come in between the timer's
   // firing and this point; then there is nothing left to time out.
   if ((subscribe ? cnx->asyncSubscribe : cnx->asyncVersion) != NULL) {
      Log_Warning(subscribe ? "%s: connection %u timed out on SUBSCRIBE\n"
                            : "%s: connection %u timed out on VERSION\n",
                  name, number);
      // When a dispatch hook takes the call, this thread leaves the connection alone. Otherwise
      // the disconnect ends the request with the time-out code.
      if (!VmdbCnxHookTakesCall(cnx, self, clientData)) {
         VmdbCnxDisconnect(cnx, VMDB_E_TIMEOUT);
      }
   }
   MXUser_ReleaseRecLock(cnx->lock);
   VmdbCnxRelease(cnx, db);
}


static void
VmdbAsyncVersionTimeoutHandler(void *clientData)
{
   VmdbCnxTimeout(clientData, false, "VmdbAsyncVersionTimeoutHandler",
                  VmdbAsyncVersionTimeoutHandler);
}


static void
VmdbAsyncSubscribeTimeoutHandler(void *clientData)
{
   VmdbCnxTimeout(clientData, true, "VmdbAsyncSubscribeTimeoutHandler",
                  VmdbAsyncSubscribeTimeoutHandler);
}

/* --- mounts -------------------------------------------------------------- */

/* Removes the set's paths from the subscription list and the mount table. */
static void
VmdbCnxRemoveMountPaths(VmdbCnx *cnx, const VmdbCnxMountSet &set, bool unset)
{
   VmdbDb *db = cnx->db;
   for (const auto &p : set) {
      char peer[VMDB_MAX_PATH];
      // The lookup serves only as a test that the local path is still subscribed; the looked-up
      // peer path itself is not used.
      if (VmdbCnxLookupPeerPath(cnx, p.first.c_str(), peer) == 0) {
         VmdbCnxRemovePath(cnx, p.second.c_str());
      }
      VmdbDb_Lock(db);
      RbPathTree mounts;
      VmdbDbTreeHandle(db, db->root->mounts, nullptr, &mounts);
      RbPathTreeNode *n = RbTree_Find(&mounts, p.first.c_str());
      // Erases only an exact match that belongs to this connection. A mount refused because
      // another connection holds the path also comes through here, and that other connection's
      // entry must stay.
      if (n != NULL && strcmp(RbPathTree_KeyOf(&mounts, n), p.first.c_str()) == 0 &&
          n->value == (uint64_t)(uintptr_t)cnx) {
         RbTree_Erase(&mounts, n);
      }
      VmdbDb_Unlock(db);
      if (unset) {
         VmdbCnxUnsetLocal(cnx, p.first.c_str());
      }
   }
}


// Compares whole strings, so the local path must be in the form VmdbCnxMountPath produces, with
// its closing slash.
static bool
VmdbCnxIsSubscribedLocal(VmdbCnx *cnx, const std::string &local)
{
   for (int32_t i = 0; i < cnx->subCount; i++) {
      if (local == cnx->subs[i]->localPath) {
         return true;
      }
   }
   return false;
}


/* An absolute node path ("/.../") of a value read from a mount request. */
static bool
VmdbCnxMountPath(VmdbCtx *ctx, const char *value, std::string *out)
{
   char abs[VMDB_MAX_PATH];
   // An empty value fails here, which makes VmdbCnxMount pass over a request element that lacks
   // its local or remote path.
   if (value[0] == '\0' || Vmdb_GetAbsPath(ctx, value, abs) < 0) {
      return false;
   }
   *out = abs;
   if (out->back() != '/') {
      // Leaves room for the slash within the path limit. "/a/b" becomes "/a/b/", while "/a/b/"
      // stays as it is, so both spellings give the same key in the sets and the mount table.
      if (out->size() >= VMDB_MAX_PATH_LEN) {
         return false;
      }
      out->push_back('/');
   }
   return true;
}


/* Clears a mount point locally: what is stored there is not the peer's. */
static void
VmdbCnxClearMountPoint(VmdbCnx *cnx, const char *path)
{
   VmdbDb *db = cnx->db;
   // A list of one unset, built on the stack. The path is copied because the update takes a
   // writable string.
   VmdbUpdate u = {};
   char copy[VMDB_MAX_PATH];
   snprintf(copy, sizeof copy, "%s", path);
   u.op = 2;
   u.path = copy;
   uint8_t applied = 0;
   /* Nothing stored there, or a path not declared here: nothing to clear. */
   (void)VmdbDbCommitUpdates(db, &u, cnx->ctx, cnx, false, &applied);
}


// Reads the elements under "mountState/new", subscribes the new paths through send and ends the
// dropped ones. The result is 1 once send has taken a SUBSCRIBE and negative on failure; with
// nothing to add, send is not called and the result stays below 1. The add set is copied to out
// before the mount table changes, so the completion can undo a mount that got only part of the
// way.
static VmdbError
VmdbCnxMount(VmdbCnx *cnx, VmdbCnxMountSendFn send, VmdbCnxMountSet *out)
{
   VmdbCtx *ctx = cnx->ctx;
   uint64_t trusted = 0;
   // The context belongs to the connection and outlives this call, so its trusted setting is saved
   // here and put back on the way out.
   Vmdb_GetCtxParam(ctx, VMDB_PARAM_TRUSTED, &trusted);
   Vmdb_SetCtxParam(ctx, VMDB_PARAM_TRUSTED, 1);
   VmdbCnxMountSet add, dropUnset, drop;
   VmdbError r = Vmdb_SetCurrentPath(ctx, cnx->typePath);

   char child[VMDB_MAX_PATH];
   VmdbError w = r < 0 ? r : Vmdb_GetFirstChild(ctx, "mountState/new/val/path/", child);
   while (r >= 0 && w == 0) {
      char elem[VMDB_MAX_PATH];
      char next[VMDB_MAX_PATH];
      // Empty and zero are the defaults: an element without paths is skipped, and one without
      // "present" counts as a drop.
      char local[VMDB_MAX_PATH] = "";
      char remote[VMDB_MAX_PATH] = "";
      char rel[VMDB_MAX_PATH + 16];
      uint8_t present = 0, doUnset = 0;
      if (Vmdb_GetAbsPath(ctx, child, elem) < 0) {
         break;
      }
      snprintf(rel, sizeof rel, "%slocal", elem);
      Vmdb_Get(ctx, rel, local, sizeof local);
      snprintf(rel, sizeof rel, "%spresent", elem);
      Vmdb_GetBool(ctx, rel, &present);
      snprintf(rel, sizeof rel, "%sdoUnset", elem);
      Vmdb_GetBool(ctx, rel, &doUnset);
      snprintf(rel, sizeof rel, "%sremote", elem);
      Vmdb_Get(ctx, rel, remote, sizeof remote);
      std::string l, rm;
      // Sorts by the two flags: present 1 is an add; present 0 with doUnset 1 drops the mount and
      // its local data; present 0 with doUnset 0 drops the mount and keeps the data. If a local
      // path occurs twice within one set, the later remote replaces the earlier.
      if (VmdbCnxMountPath(ctx, local, &l) && VmdbCnxMountPath(ctx, remote, &rm)) {
         (present ? add : doUnset ? dropUnset : drop)[l] = rm;
      }
      w = Vmdb_GetNextSibling(ctx, elem, next);
      strcpy(child, next);
   }
   // Paths already subscribed are left out, so repeating a mount request does not subscribe or
   // clear them again.
   for (auto it = add.begin(); it != add.end();) {
      it = VmdbCnxIsSubscribedLocal(cnx, it->first) ? add.erase(it) : std::next(it);
   }
   // The reverse for drops: only subscribed paths stay, which the VERIFY further down relies on.
   for (VmdbCnxMountSet *set : {&dropUnset, &drop}) {
      for (auto it = set->begin(); it != set->end();) {
         it = VmdbCnxIsSubscribedLocal(cnx, it->first) ? std::next(it) : set->erase(it);
      }
   }
   *out = add;
   // These tests apply only when there is something to add, so a request that only drops mounts is
   // not refused by them.
   if (r >= 0 && !add.empty()) {
      if (cnx->role == VMDB_CNX_PUBLISHER) {
         r = VMDB_E_INVALID_ARG;
      } else if (cnx->pipe == NULL) {
         r = VMDB_E_PIPE_BROKEN;
      }
   }
   if (r >= 0 && !add.empty()) {
      Vmdb_SetCtxParam(ctx, VMDB_PARAM_TRUSTED, 0);
      VmdbDb *db = cnx->db;
      VmdbDb_Lock(db);
      RbPathTree mounts;
      VmdbDbTreeHandle(db, db->root->mounts, nullptr, &mounts);
      // Every path is checked before any is touched. If "/a/" is free and "/b/" is taken, the
      // result is -8 and neither is cleared or inserted. The database lock is held from this check
      // through the inserts, so no other holder of the lock can claim a path in between.
      for (const auto &p : add) {
         if (RbTree_Find(&mounts, p.first.c_str()) != NULL) {
            r = -8;
         }
      }
      for (auto p = add.begin(); r >= 0 && p != add.end(); ++p) {
         VmdbCnxClearMountPoint(cnx, p->first.c_str());
         if (RbTree_Insert(&mounts, p->first.c_str(), (uint64_t)(uintptr_t)cnx) == NULL) {
            r = VMDB_E_NOMEM;
         }
      }
      VmdbDb_Unlock(db);
      std::vector<const char *> remotes;
      // The path pairs are recorded before the SUBSCRIBE goes out, so that sections received
      // inside send can already be matched to them.
      for (auto p = add.begin(); r >= 0 && p != add.end(); ++p) {
         if (VmdbCnxAddPath(cnx, p->second.c_str(), p->first.c_str()) < 0) {
            r = VMDB_E_NOMEM;
         }
         remotes.push_back(p->second.c_str());
      }
      if (r >= 0) {
         r = VmdbCnxSendPathSection(cnx, "SUBSCRIBE", remotes.data(), (int)remotes.size());
      }
      if (r >= 0) {
         /* The out set may be gone once this returns: the completion frees it. */
         r = send(cnx);
      }
      Vmdb_SetCtxParam(ctx, VMDB_PARAM_TRUSTED, 1);
   }
   // Drops do not depend on how the adds went. The pipe is tested again here because the send
   // above may have lost it.
   if ((!dropUnset.empty() || !drop.empty()) && cnx->pipe != NULL &&
       !(cnx->pipe->GetStatus(cnx->pipe) & VMDBPIPE_BROKEN)) {
      // The peer paths come from the connection's own list, and must be collected before
      // VmdbCnxRemoveMountPaths takes the entries out.
      std::vector<std::string> peers;
      for (VmdbCnxMountSet *set : {&dropUnset, &drop}) {
         for (const auto &p : *set) {
            char peer[VMDB_MAX_PATH];
            VERIFY(VmdbCnxLookupPeerPath(cnx, p.first.c_str(), peer) == 0);
            peers.push_back(peer);
         }
      }
      // The pointers are taken only once peers is complete, since a growing vector may move its
      // strings and leave earlier pointers dangling.
      std::vector<const char *> list;
      for (const std::string &p : peers) {
         list.push_back(p.c_str());
      }
      /* Goes out with the next send. */
      VmdbCnxSendPathSection(cnx, "END", list.data(), (int)list.size());
      VmdbCnxRemoveMountPaths(cnx, dropUnset, true);
      VmdbCnxRemoveMountPaths(cnx, drop, false);
      VmdbCnxUpdateMountStateVal(cnx);
   }
   Vmdb_SetCtxParam(ctx, VMDB_PARAM_TRUSTED, trusted);
   return r;
}


// Returns 1 even when the send failed, so that VmdbCnxStartMount does not treat an already
// completed request as its own to finish.
static VmdbError
SubscribeAsyncSendRecv(VmdbCnx *cnx)
{
   VmdbError e = VmdbCnxAsyncSend(cnx);
   if (e < 0) {
      /* The failed send has disconnected, which completed the request. */
      Log_Info("%s: VmdbCnxAsyncSend() failed, cnx = %s, ret = %s\n",
               "SubscribeAsyncSendRecv", cnx->typePath, Vmdb_GetErrorText(e));
   }
   return 1;
}


static VmdbError
VmdbCnxSubscribeSendRecv(VmdbCnx *cnx)
{
   // Kept only for comparison: once the step has run, the slot no longer holds this pointer and
   // the memory is freed, so req must not be dereferenced here.
   VmdbCnxAsyncReq *req = cnx->asyncSubscribe;
   VmdbError e = cnx->pipe->SendSync(cnx->pipe, VmdbCnxWaitMs());
   uint32_t kind = 0;
   /* Until PUBLISH, or a STATUS that answered the request. */
   while (e >= 0 && kind != VMDBCNX_PUBLISH && cnx->asyncSubscribe == req) {
      e = cnx->pipe->RecvSync(cnx->pipe, VmdbCnxWaitMs());
      if (e >= 0) {
         e = VmdbCnxRecvSection(cnx, 0x3D, &kind);
      }
   }
   if (e >= 0) {
      e = VmdbCnxRecvAndPump(cnx);
   }
   if (e < 0) {
      // The disconnect may complete and free the request, which is why VmdbCnxStartMount compares
      // the slot again before running the step.
      VmdbCnxDisconnect(cnx, e);
      return e;
   }
   return 1;
}


// Finishes a mount request whatever its outcome. It owns data and frees it on both ways out; the
// reference from the index lookup is released last.
static void
VmdbCnxControlCbCb(void *data, VmdbError code)
{
   VmdbCnxMountDone *done = (VmdbCnxMountDone *)data;
   VmdbCnx *cnx = VmdbCnxFromIndex(done->index);
   if (cnx == NULL) {
      Log_Warning("%s: connection %u is gone\n", "VmdbCnxControlCbCb", done->index);
      delete done->paths;
      delete done;
      return;
   }
   // On failure the whole requested set is taken back, including paths that never reached the
   // mount table or the subscription list.
   if (code < 0) {
      VmdbCnxRemoveMountPaths(cnx, *done->paths, true);
   }
   delete done->paths;
   delete done;
   VmdbCtx *c = NULL;
   // Works on a clone, so the trusted option and the current path of the connection's own context
   // stay unchanged.
   if (cnx->ctx != NULL && Vmdb_CloneCtx(cnx->ctx, VMDB_CLONE_NAME | VMDB_CLONE_NOTIFY, &c) >= 0) {
      c->state->options |= VMDB_CTX_OPT_TRUSTED;
      if (Vmdb_SetCurrentPath(c, cnx->typePath) >= 0 && Vmdb_BeginTransaction(c) >= 0) {
         // A code of -8, for instance, gives the status "error" with -8 stored below it. The
         // request itself is then unset in the same transaction, so a later mount does not read it
         // again.
         if (code < 0) {
            Vmdb_Set(c, "mountState/new/status", "error");
            Vmdb_SetInt(c, "mountState/new/status/error", code);
         } else {
            Vmdb_Set(c, "mountState/new/status", "done");
         }
         Vmdb_Unset(c, "mountState/new");
         Vmdb_EndTransaction(c, true);
      }
      Vmdb_FreeCtx(c);
   }
   VmdbCnxUpdateMountStateVal(cnx);
   if (cnx->pipe != NULL && (cnx->pipe->GetStatus(cnx->pipe) & VMDBPIPE_BROKEN)) {
      VmdbCnxDisconnect(cnx, code);
   }
   VmdbCnxRelease(cnx, cnx->db);
}


// Adapts the general completion signature; the context and the value between data and code have no
// use for mounts.
static void
VmdbCnxControlCbCbFn(void *, void *data, uint32_t, VmdbError code)
{
   VmdbCnxControlCbCb(data, code);
}


static void
VmdbCnxAsyncSubscribeDone(VmdbCnx *cnx, VmdbError code)
{
   VmdbCnxAsyncReq *req = cnx->asyncSubscribe;
   // Must be emptied before the completion, which disconnects when the pipe is broken; that
   // disconnect would otherwise find the same request and complete it a second time.
   cnx->asyncSubscribe = NULL;
   /* After a time-out the timer stays; its later firings find nothing. */
   if (code != VMDB_E_TIMEOUT && VmdbCnxHasTimers(cnx)) {
      cnx->poll->RemoveTimerCb(cnx->poll, VmdbAsyncSubscribeTimeoutHandler,
                               VmdbCnxNumberData(cnx));
   }
   req->completion(NULL, req->data, 0, code);
   free(req);
}


/* The synchronous mount reports its real outcome too. */
static void
VmdbCnxSyncSubscribeDone(VmdbCnx *cnx, VmdbError code)
{
   // No timer was armed on this path, so none is removed.
   VmdbCnxAsyncReq *req = cnx->asyncSubscribe;
   cnx->asyncSubscribe = NULL;
   req->completion(NULL, req->data, 0, code);
   free(req);
}


// Starts the request found under "mountState/new". With timers it returns while the SUBSCRIBE is
// outstanding; without them it blocks for the peer's answer. Either way the outcome is reported
// through VmdbCnxControlCbCb, except when memory runs out here.
void
VmdbCnxStartMount(VmdbCnx *cnx)
{
   VmdbCnxMountDone *done = new (std::nothrow) VmdbCnxMountDone();
   if (done == NULL) {
      return;
   }
   done->index = cnx->index;
   done->paths = new (std::nothrow) VmdbCnxMountSet();
   bool timers = VmdbCnxHasTimers(cnx);
   VmdbCnxAsyncReq *req = done->paths == NULL ? NULL
                          : VmdbCnxNewReq(timers ? VmdbCnxAsyncSubscribeDone
                                                 : VmdbCnxSyncSubscribeDone,
                                          VmdbCnxControlCbCbFn, done);
   if (req == NULL) {
      delete done->paths;
      delete done;
      return;
   }
   // Set before anything is sent, so that an answer arriving during the send finds the request,
   // and commits are refused meanwhile.
   cnx->asyncSubscribe = req;
   if (timers) {
      cnx->poll->AddTimerCb(cnx->poll, VmdbAsyncSubscribeTimeoutHandler,
                            VmdbCnxNumberData(cnx), VmdbCnxTimerUs(true));
      VmdbError r = VmdbCnxMount(cnx, SubscribeAsyncSendRecv, done->paths);
      if (r < 1) {
         // Below 1, nothing is in flight: 0 for a request with no path to add, negative for a
         // failure. The step then completes it here, unless a disconnect did so already and freed
         // req.
         if (cnx->asyncSubscribe == req) {
            req->step(cnx, r);
         }
      } else {
         Log_Info("%s: registered SUBSCRIBE completion callback, cnx = %s\n",
                  "VmdbCnxControlCb", cnx->path);
      }
      return;
   }
   VmdbError r = VmdbCnxMount(cnx, VmdbCnxSubscribeSendRecv, done->paths);
   if (r < 1) {
      if (cnx->asyncSubscribe == req) {
         req->step(cnx, r);
      } else {
         Log_Warning("%s: pendingSubscribeReq was released with ret %d.\n",
                     "VmdbCnxControlCb", r);
      }
   }
}

/* --- forwarded commits ----------------------------------------------- */

VmdbError
VmdbCnxCommitUpdates(VmdbCnx *cnx, VmdbDb *db, const char *mountPath, VmdbUpdate *list,
                     VmdbCtx *ctx, bool async)
{
   // Packed in the order in which VmdbCnxSyncCommit and VmdbCnxAsyncCommit unpack them.
   uint64_t args[3] = {(uint64_t)(uintptr_t)mountPath, (uint64_t)(uintptr_t)list,
                       (uint64_t)(uintptr_t)ctx};
   /* Held so that a destroy waits until the request has ended. */
   VmdbCnxRetain(cnx);
   VmdbError r = VmdbCnxRunRequest(
      cnx, db, async ? VMDBCNX_REQ_COMMIT_ASYNC : VMDBCNX_REQ_COMMIT, args);
   VmdbCnxRelease(cnx, db);
   return r;
}


// VERSION, SUBSCRIBE and commits can all be answered by a STATUS, so a commit sent while one of
// the others is waiting could take the wrong answer.
static bool
VmdbCnxRequestOutstanding(VmdbCnx *cnx, const char *name)
{
   if (cnx->asyncVersion != NULL) {
      Log_Info("%s: commit transaction not supported when an async version request is "
               "outstanding.\n", name);
      return true;
   }
   if (cnx->asyncSubscribe != NULL) {
      Log_Info("%s: commit transaction not supported when an async subscribe request is "
               "outstanding.\n", name);
      return true;
   }
   return false;
}


// Sends the list and waits for the peer's verdict; the local database changes only after the peer
// has accepted. The list stays the caller's throughout.
VmdbError
VmdbCnxSyncCommit(VmdbCnx *cnx, const uint64_t *args)
{
   const char *mountPath = (const char *)(uintptr_t)args[0];
   VmdbUpdate *list = (VmdbUpdate *)(uintptr_t)args[1];
   VmdbCtx *ctx = (VmdbCtx *)(uintptr_t)args[2];

   if (cnx->pipe == NULL) {
      return VMDB_E_PIPE_BROKEN;
   }
   if (VmdbCnxRequestOutstanding(cnx, "VmdbCnxCommitUpdates")) {
      return -56;
   }
   // The next STATUS belongs to the oldest queued commit, so a synchronous one cannot be slipped
   // in. Nothing has been sent yet at this point.
   if (cnx->commitQueue != NULL) {
      return -56;
   }
   VmdbError e = VmdbCnxSendTuples(cnx, mountPath, list);
   if (e >= 0) {
      e = cnx->pipe->SendSync(cnx->pipe, VmdbCnxWaitMs());
   }
   if (e < 0) {
      if (e == VMDB_E_PIPE_WRITE) {
         Log_Info("%s: pipe lost, pumping recv before unmounting\n", "VmdbCnxCommitUpdates");
         // What the peer sent before the pipe was lost is taken in first, since the disconnect
         // below ends the connection.
         VmdbCnxRecvAndPump(cnx);
      }
      // Not being subscribed concerns this path alone, so the connection is kept.
      if (e != VMDB_E_NOT_SUBSCRIBED) {
         VmdbCnxDisconnect(cnx, e);
      }
      return e;
   }
   uint32_t kind = 0;
   VmdbError result = 0;
   // The pipe is tested on each round because handling a section may disconnect.
   while (cnx->pipe != NULL && kind != VMDBCNX_STATUS) {
      e = cnx->pipe->RecvSync(cnx->pipe, VmdbCnxWaitMs());
      if (e >= 0) {
         e = VmdbCnxRecvSection(cnx, 0x3C, &kind);
      }
      if (e == VMDB_E_TIMEOUT) {
         // After a time-out the peer's decision is unknown, and a late STATUS could be taken for
         // the answer to the next commit, so the connection is given up.
         VmdbCnxDisconnect(cnx, VMDB_E_PIPE_BROKEN);
         return VMDB_E_PIPE_BROKEN;
      }
      if (e < 0) {
         result = e;
         break;
      }
   }
   // The pipe went away before any STATUS, so the list is not applied.
   if (cnx->pipe == NULL && kind != VMDBCNX_STATUS && result >= 0) {
      return VMDB_E_PIPE_BROKEN;
   }
   if (result >= 0) {
      VmdbDb_Lock(cnx->db);
      result = VmdbDb_ApplyUpdates(cnx->db, list, VmdbDbOff(cnx->db, ctx->state));
      VmdbDb_Unlock(cnx->db);
   }
   if (result == VMDB_E_PIPE_WRITE) {
      Log_Info("%s: pipe lost, pumping recv before unmounting\n", "VmdbCnxCommitUpdates");
   }
   if (cnx->pipe != NULL) {
      e = VmdbCnxRecvAndPump(cnx);
      /*
       * Once the peer's STATUS has answered, that is the commit's result
       * (applied here and there): a pipe that ends in this pump, a peer
       * exiting right after its answer, ends the connection only.
       */
      if (e < 0 && kind != VMDBCNX_STATUS) {
         result = e;
      }
   }
   return result;
}


// Queues the commit and sends it if nothing is ahead of it. The mount path is taken over on every
// return, failures included; the list passes to the queue only when the result is not negative.
VmdbError
VmdbCnxAsyncCommit(VmdbCnx *cnx, const uint64_t *args)
{
   char *mountPath = (char *)(uintptr_t)args[0];
   VmdbUpdate *list = (VmdbUpdate *)(uintptr_t)args[1];
   VmdbCtx *ctx = (VmdbCtx *)(uintptr_t)args[2];
   VmdbDb *db = cnx->db;

   if (VmdbCnxRequestOutstanding(cnx, "VmdbCnxCommitUpdatesAsync")) {
      VmdbDb_Free(db, mountPath);
      return -43;
   }
   VmdbCnxQueuedCommit *q = (VmdbCnxQueuedCommit *)calloc(1, sizeof *q);
   if (q == NULL) {
      VmdbDb_Free(db, mountPath);
      VmdbCnxDisconnect(cnx, VMDB_E_NOMEM);
      return VMDB_E_NOMEM;
   }
   q->mountPath = mountPath;
   q->list = list;
   // Kept as an offset into the database and not as a pointer, the form VmdbDb_ApplyUpdates takes
   // later.
   q->ctxOffset = VmdbDbOff(db, ctx->state);

   /* Successive queued changes of one path carry successive versions. */
   VmdbDb_Lock(db);
   // Plain changes get the stored version plus one, wrapped by the mask: stored 7 gives 8. Updates
   // with readFirst keep the version they came with.
   for (VmdbUpdate *u = list; u != NULL; u = u->next) {
      if ((u->op == 1 || u->op == 2) && !u->readFirst) {
         VmdbTuple *t = VmdbDbFindTuple(db, u->path);
         if (t != NULL) {
            u->version = (t->version + 1) & VMDB_TUPLE_VERSION_MASK;
         }
      }
   }
   VmdbCnxQueuedCommit *first = cnx->commitQueue;
   // Walks the ring from oldest to newest, so the latest queued change of a path has the last
   // word. With 7 stored and a queued change at 8, the new one becomes 9.
   for (VmdbCnxQueuedCommit *o = first; o != NULL;) {
      for (VmdbUpdate *u = list; u != NULL; u = u->next) {
         if ((u->op != 1 && u->op != 2) || u->readFirst) {
            continue;
         }
         for (VmdbUpdate *v = o->list; v != NULL; v = v->next) {
            if ((v->op == 1 || v->op == 2) && strcmp(u->path, v->path) == 0) {
               u->version = (v->version + 1) & VMDB_TUPLE_VERSION_MASK;
            }
         }
      }
      o = o->next == first ? NULL : o->next;
   }
   VmdbDb_Unlock(db);

   bool queued = cnx->commitQueue != NULL;
   // The queue is a ring: a single entry points to itself, and the head's prev is the tail, so
   // appending needs no walk.
   if (first == NULL) {
      q->next = q->prev = q;
      cnx->commitQueue = q;
   } else {
      q->prev = first->prev;
      q->next = first;
      first->prev->next = q;
      first->prev = q;
   }
   // Here 0 means accepted but not yet sent: an earlier commit or other output goes first, which
   // keeps the commits in queue order.
   if (queued || VmdbCnxSendBusy(cnx)) {
      return 0;
   }
   VmdbError e = VmdbCnxSendTuples(cnx, mountPath, list);
   if (e >= 0) {
      cnx->commitSent = 1;
      e = VmdbCnxAsyncSend(cnx);
   }
   if (e < 0) {
      /* The caller still owns the list when the commit fails. */
      VmdbCnxDequeue(cnx);
      VmdbDb_Free(db, q->mountPath);
      free(q);
      cnx->commitSent = 0;
      if (e != VMDB_E_NOT_SUBSCRIBED) {
         VmdbCnxDisconnect(cnx, e);
      }
   }
   return e;
}


// Takes the oldest commit off the queue and settles it. For code 0 the result is that of the local
// apply, which can fail even though the peer accepted.
VmdbError
VmdbCnxAnswerQueuedCommit(VmdbCnx *cnx, VmdbError code)
{
   VmdbDb *db = cnx->db;
   VmdbCnxQueuedCommit *q = VmdbCnxDequeue(cnx);
   VmdbError r = code;
   if (code == 0) {
      r = VmdbDb_ApplyUpdates(db, q->list, q->ctxOffset);
   } else {
      if (q->list != NULL && q->list->dataWord == 0) {
         Log_Warning("Unhandled async transaction failure. %d %s\n", code,
                     Vmdb_GetErrorText(code));
         for (VmdbUpdate *u = q->list; u != NULL; u = u->next) {
            Log_Warning("%s action:%u, testAndSet:%u, seq:%u\n", u->path, u->op,
                        (unsigned)u->readFirst, (unsigned)(u->version & 0xFFFFFFFFu));
         }
      }
      // The values are not going to be applied, so each value field is reused to carry the error
      // code to those notified.
      for (VmdbUpdate *u = q->list; u != NULL; u = u->next) {
         u->valueWord = code;
      }
      VmdbDb_Lock(db);
      VmdbDbNotifyUpdates(db, q->list, q->ctxOffset);
      VmdbDb_Unlock(db);
   }
   // Only now, because both the apply and the notification read the list held by the entry.
   VmdbCnxFreeQueued(cnx, q);
   return r;
}
