/*
 * vmdbWrite.cpp --
 *
 *    Writes of a context: sets (typed, Base64, only when changed), subtree
 *    unsets, array index allocation and local unsets of command elements.
 *    Each is recorded in the context's transaction; without an open one,
 *    the write runs in a transaction of its own.
 *
 *    A write holds the database lock from path resolution to the recording
 *    of its update and lets it go before its own transaction commits: the
 *    commit may forward to a mounted peer, which takes the RPC and
 *    connection locks, and those rank before the database lock.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "base64.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdbCtxInt.h"

/* Begins a transaction when none is open; true when it did. */
static bool
VmdbCtxImplicitBegin(VmdbCtx *ctx)
{
   // The result must be handed to VmdbCtxImplicitEnd, which closes only a transaction opened here.
   // One that the caller opened stays open, even after an error.
   if (ctx->state->transactionOpen) {
      return false;
   }
   Vmdb_BeginTransaction(ctx);
   return true;
}

static VmdbError
VmdbCtxImplicitEnd(VmdbCtx *ctx, bool began, VmdbError r)
{
   if (!began) {
      return r;
   }
   // A failed write aborts and keeps its own error code. Otherwise the result of the commit
   // replaces r, so a write that was recorded without trouble can still fail here.
   if (r < 0) {
      Vmdb_EndTransaction(ctx, false);
      return r;
   }
   return Vmdb_EndTransaction(ctx, true);
}

static void
VmdbCtxLogSetFailure(VmdbCtx *ctx, const char *fn, const char *path, const char *value,
                     VmdbError r)
{
   VmdbDbSchemaNode *node = NULL;
   char abs[VMDB_MAX_PATH], shown[128];
   // The path is looked up again only to give VmdbDb_LogValue the schema node of the value. If
   // that fails, node is reset, whatever the lookup left in it.
   if (VmdbCtxMakeAbs(ctx, path, abs) < 0 || VmdbDbFindSchemaNode(ctx->db, abs, &node) < 0) {
      node = NULL;
   }
   VmdbCtxDebugHook(ctx->db, 1);
   Log_Info("%s: Failed to set %s to %s (%s)\n", fn, path != NULL ? path : "(null)",
            value != NULL ? VmdbDb_LogValue(node, value, shown, sizeof shown) : "",
            Vmdb_GetErrorText(r));
}

// Unsets path, then the values and array elements below it, both committed ones and those pending
// in this transaction. The path must be absolute and end in "/", since VmdbUtil_SubtreeEnd
// replaces its last character. All paths are gathered before the first of them is unset, because
// unsets are recorded in the pending tree that is being walked. The first error ends the work, and
// what was recorded until then is left to the transaction.
VmdbError
VmdbCtxUnsetTree(VmdbCtx *ctx, const char *path)
{
   VmdbDb *db = ctx->db;
   char scratch[VMDB_MAX_PATH];
   const char *v = NULL;
   VmdbError r = VmdbCtxLookup(ctx, 2, false, path, NULL, &v, scratch);
   if (r < 0) {
      return r;
   }
   size_t plen = strlen(path);
   std::vector<std::string> paths;
   std::set<std::string> elements;
   // Adds the array elements that key passes through below path. For path "/a/" and key "/a/#1/b/"
   // the scan starts at index 3, finds "#" behind "/" and stores "/a/#1/". The set holds an
   // element once, however many keys lie under it.
   auto collect = [&](const char *key) {
      for (size_t i = plen; key[i] != '\0'; i++) {
         if (key[i] == '#' && key[i - 1] == '/') {
            const char *slash = strchr(key + i, '/');
            if (slash == NULL) {
               break;
            }
            elements.insert(std::string(key, (size_t)(slash - key) + 1));
            i = (size_t)(slash - key);
         }
      }
   };
   char endKey[VMDB_MAX_PATH + 2], key[VMDB_MAX_PATH + 2];
   VmdbUtil_SubtreeEnd(path, endKey);
   {
      RbPackedTree t;
      VmdbCtxPendingTree(db, ctx->state, &t);
      RbPackedKey sk = RbPackedTree_PathKey(&t, path);
      RbPackedKey ek = RbPackedTree_PathKey(&t, endKey);
      RbPackedTreeNode *end = RbTree_LowerBound(&t, &ek);
      // end is NULL when no key sorts behind the subtree; the loop then runs to the last node.
      for (RbPackedTreeNode *n = RbTree_LowerBound(&t, &sk); n != NULL && n != end;
           n = RbTree_Next(&t, n)) {
         VmdbPendingUpdate *p = (VmdbPendingUpdate *)VmdbDbPtr(db, n->value);
         RbPackedTree_KeyString(&t, n, key, sizeof key);
         collect(key);
         // Op 2 is an unset already recorded, so its path is not listed again from here, but its
         // key has still been searched for elements.
         if (p->op != 2) {
            paths.push_back(key);
         }
      }
   }
   {
      RbPackedTree t;
      VmdbDbTupleTree(db, &t);
      RbPackedKey sk = RbPackedTree_PathKey(&t, path);
      RbPackedKey ek = RbPackedTree_PathKey(&t, endKey);
      RbPackedTreeNode *end = RbTree_LowerBound(&t, &ek);
      for (RbPackedTreeNode *n = RbTree_LowerBound(&t, &sk); n != NULL && n != end;
           n = RbTree_Next(&t, n)) {
         VmdbTuple *tuple = (VmdbTuple *)VmdbDbPtr(db, n->value);
         RbPackedTree_KeyString(&t, n, key, sizeof key);
         collect(key);
         // The flag shares a word with the version number. A tuple without a value is not listed
         // itself, though collect has already taken the elements from its key.
         if (tuple->version & VMDB_TUPLE_HAS_VALUE) {
            paths.push_back(key);
         }
      }
   }
   for (const std::string &p : paths) {
      if ((r = VmdbCtxLookup(ctx, 2, false, p.c_str(), NULL, &v, scratch)) < 0) {
         return r;
      }
   }
   for (const std::string &e : elements) {
      if (e.size() > plen &&
          (r = VmdbCtxLookup(ctx, 2, false, e.c_str(), NULL, &v, scratch)) < 0) {
         return r;
      }
   }
   return 0;
}

/* The set after resolution and the one-of check; abs is resolved. */
VmdbError
VmdbCtxSetInternal(VmdbCtx *ctx, const char *abs, const char *value)
{
   char scratch[VMDB_MAX_PATH];
   VmdbLookupCache cache = {};
   VmdbError r = VmdbDbFindSchemaNode(ctx->db, abs, &cache.schema);
   // Changing the value of a one-of node first clears what lies below it: going from "a" to "b"
   // unsets the subtree, while writing "a" again keeps it. A NULL value is compared as "".
   if (r >= 0 && cache.schema->type == VMDB_TYPE_ONEOF) {
      const char *cur = NULL;
      VmdbLookupCache rc = cache;
      r = VmdbCtxLookup(ctx, 0, false, abs, &rc, &cur, scratch);
      if (r >= 0) {
         // Only a result of 0 together with a value counts as set; after other non-negative
         // results there is nothing to clear.
         bool explicitValue = r == 0 && cur != NULL;
         const char *a = explicitValue ? cur : "";
         const char *b = value != NULL ? value : "";
         r = 0;
         if (explicitValue && strcmp(a, b) != 0) {
            r = VmdbCtxUnsetTree(ctx, abs);
         }
      }
   }
   if (r >= 0) {
      const char *v = value;
      VmdbLookupCache wc = {};
      // Only the schema node is carried over, so nothing that the read left in rc from before the
      // unset reaches the write.
      wc.schema = cache.schema;
      r = VmdbCtxLookup(ctx, 1, false, abs, &wc, &v, scratch);
   }
   if (r < 0) {
      VmdbCtxLogSetFailure(ctx, "VmdbCtxSetInternal", abs, value, r);
   }
   return r;
}

// An error in one step skips the remaining ones and makes VmdbCtxImplicitEnd abort if the
// transaction was opened here. Inside a caller's transaction success means only that the write was
// recorded; the commit can still fail later.
VmdbError
Vmdb_Set(VmdbCtx *ctx, const char *path, const char *value)
{
   char abs[VMDB_MAX_PATH];
   VmdbCtxLockDb(ctx);
   bool began = VmdbCtxImplicitBegin(ctx);
   VmdbError r = VmdbCtxResolve(ctx, path, abs);
   if (r >= 0) {
      r = VmdbCtxCheckOneof(ctx, abs, NULL);
   }
   if (r >= 0) {
      r = VmdbCtxSetInternal(ctx, abs, value);
   }
   VmdbCtxUnlockDb(ctx);
   r = VmdbCtxImplicitEnd(ctx, began, r);
   if (r < 0) {
      VmdbCtxLogSetFailure(ctx, "Vmdb_Set", path, value, r);
   }
   return r;
}

// Opens the transaction itself, so that Vmdb_Set finds one open and only records; the end then
// goes through Vmdb_EndTransactionEx. When the caller already has a transaction open, this is a
// plain Vmdb_Set.
VmdbError
Vmdb_SetAsync(VmdbCtx *ctx, const char *path, const char *value)
{
   if (ctx->state->transactionOpen) {
      return Vmdb_Set(ctx, path, value);
   }
   Vmdb_BeginTransaction(ctx);
   VmdbError r = Vmdb_Set(ctx, path, value);
   if (r < 0) {
      Vmdb_EndTransactionEx(ctx, false, 0);
      return r;
   }
   return Vmdb_EndTransactionEx(ctx, true, 0);
}

VmdbError
Vmdb_SetUint64(VmdbCtx *ctx, const char *path, uint64_t value)
{
   // The largest 64-bit number has 20 digits, so the text and its terminator fit.
   char buf[40];
   snprintf(buf, sizeof buf, "%lu", (unsigned long)value);
   return Vmdb_Set(ctx, path, buf);
}

VmdbError
Vmdb_SetUint32(VmdbCtx *ctx, const char *path, uint32_t value)
{
   return Vmdb_SetUint64(ctx, path, value);
}

VmdbError
Vmdb_SetLong(VmdbCtx *ctx, const char *path, int64_t value)
{
   char buf[40];
   snprintf(buf, sizeof buf, "%ld", (long)value);
   return Vmdb_Set(ctx, path, buf);
}

VmdbError
Vmdb_SetInt(VmdbCtx *ctx, const char *path, int32_t value)
{
   return Vmdb_SetLong(ctx, path, value);
}

// Any nonzero flag is stored as "1", so 2 and 1 leave the same text.
VmdbError
Vmdb_SetBool(VmdbCtx *ctx, const char *path, int flag)
{
   return Vmdb_Set(ctx, path, flag != 0 ? "1" : "0");
}

VmdbError
Vmdb_SetBinary(VmdbCtx *ctx, const char *path, const void *data, size_t len)
{
   // The size is used as the whole allocation, so it has to include the terminator: Vmdb_Set takes
   // buf as a string.
   size_t size = Base64_EncodedLength((const uint8_t *)data, len);
   char *buf = (char *)malloc(size);
   if (buf == NULL) {
      return VMDB_E_NOMEM;
   }
   size_t out = 0;
   // The buffer was sized for this very input, so a failure counts as a programming error and not
   // as a result for the caller.
   if (!Base64_Encode((const uint8_t *)data, len, buf, size, &out)) {
      NOT_REACHED();
   }
   VmdbError r = Vmdb_Set(ctx, path, buf);
   free(buf);
   return r;
}

// Compares and writes under one hold of the lock, so no other writer that takes it gets in
// between. modified may be NULL; it becomes 1 only when a write was recorded, and returns to 0 if
// the commit made here fails. Inside a caller's transaction, 1 does not yet mean committed.
VmdbError
Vmdb_SetIfModified(VmdbCtx *ctx, const char *path, const char *value, uint8_t *modified)
{
   char abs[VMDB_MAX_PATH];
   if (modified != NULL) {
      *modified = 0;
   }
   VmdbCtxLockDb(ctx);
   bool began = VmdbCtxImplicitBegin(ctx);
   VmdbError r = VmdbCtxResolve(ctx, path, abs);
   if (r >= 0) {
      r = VmdbCtxTestEqualInternal(ctx, abs, value, true);
   }
   // 1 is the comparison result that asks for a write. With 0 nothing is recorded, and a
   // transaction opened here ends without a set from this call.
   if (r == 1) {
      r = VmdbCtxSetInternal(ctx, abs, value);
      if (r >= 0 && modified != NULL) {
         *modified = 1;
      }
   }
   VmdbCtxUnlockDb(ctx);
   r = VmdbCtxImplicitEnd(ctx, began, r);
   if (r < 0) {
      Log_Info("%s failed: %s (%s)\n", "Vmdb_SetIfModified", path != NULL ? path : "(null)",
               Vmdb_GetErrorText(r));
      if (modified != NULL) {
         *modified = 0;
      }
   }
   // Positive results are folded into 0, so callers learn about a change only through modified.
   return r < 0 ? r : 0;
}

// Formats the number just as Vmdb_SetLong does, so an unchanged number produces the same text for
// the comparison.
VmdbError
Vmdb_SetLongIfModified(VmdbCtx *ctx, const char *path, int64_t value, uint8_t *modified)
{
   char buf[40];
   snprintf(buf, sizeof buf, "%ld", (long)value);
   return Vmdb_SetIfModified(ctx, path, buf, modified);
}

VmdbError
Vmdb_SetIntIfModified(VmdbCtx *ctx, const char *path, int32_t value, uint8_t *modified)
{
   return Vmdb_SetLongIfModified(ctx, path, value, modified);
}

VmdbError
Vmdb_SetBoolIfModified(VmdbCtx *ctx, const char *path, int flag, uint8_t *modified)
{
   return Vmdb_SetIfModified(ctx, path, flag != 0 ? "1" : "0", modified);
}

VmdbError
Vmdb_Unset(VmdbCtx *ctx, const char *path)
{
   char abs[VMDB_MAX_PATH];
   VmdbCtxLockDb(ctx);
   bool began = VmdbCtxImplicitBegin(ctx);
   VmdbError r = VmdbCtxResolve(ctx, path, abs);
   if (r >= 0) {
      r = VmdbCtxCheckOneof(ctx, abs, NULL);
   }
   if (r >= 0) {
      // Takes abs and not path, since VmdbCtxUnsetTree works on absolute keys.
      r = VmdbCtxUnsetTree(ctx, abs);
   }
   VmdbCtxUnlockDb(ctx);
   r = VmdbCtxImplicitEnd(ctx, began, r);
   if (r < 0) {
      VmdbCtxDebugHook(ctx->db, 1);
      Log_Info("%s failed: %s (%s)\n", "Vmdb_Unset", path != NULL ? path : "(null)",
               Vmdb_GetErrorText(r));
   }
   return r;
}

// Takes the next number from the database counter and returns the path of the new element relative
// to the current path of the context. With the counter at 0x1e, "/a/#/" leads to "/a/#1f/",
// returned as "#1f/" if the current path is "/a/". No update is recorded; the element exists only
// once something is written under it. Success is 1, not 0.
VmdbError
Vmdb_NewArrayIndex(VmdbCtx *ctx, const char *path, char *out)
{
   char abs[VMDB_MAX_PATH], parent[VMDB_MAX_PATH], leaf[VMDB_MAX_PATH];
   VmdbError r = VmdbCtxMakeAbs(ctx, path, abs);
   if (r >= 0 && (VmdbUtil_GetParentPath(abs, parent) != 0 ||
                  VmdbUtil_GetLeafName(abs, leaf) != 0)) {
      r = -16;
   }
   if (r < 0) {
      Log_Info("Vmdb_NewArrayIndex failed: %s (%s)\n", path != NULL ? path : "(null)",
               Vmdb_GetErrorText(r));
      return r;
   }
   // The leaf only decides between the two markers; the rest of its text is ignored, so "#5" is
   // replaced by a new index as well.
   const char *mark = strncmp(leaf, "##", 2) == 0 ? "##" : "#";
   VmdbCtxLockDb(ctx);
   char candidate[VMDB_MAX_PATH + 32];
   for (;;) {
      // The counter lives in the database root and is shared by its contexts, so it must be raised
      // under the lock. It is not lowered when a later step fails, so numbers may be skipped.
      uint64_t n = ++ctx->db->root->arrayIndexCounter;
      snprintf(candidate, sizeof candidate, "%s%s%lx/", parent, mark, (unsigned long)n);
      // The 32 spare bytes hold the marker, up to 16 hex digits, "/" and the terminator. An
      // overlong path is therefore seen here at full length and not cut by snprintf.
      if (strlen(candidate) > VMDB_MAX_PATH_LEN) {
         r = -16;
         break;
      }
      if (VmdbCtxSubtreeExists(ctx->db, ctx->state, candidate) != 0) {
         break;
      }
   }
   if (r >= 0 &&
       VmdbUtil_RelativePath(candidate, VmdbCtxStr(ctx->db, ctx->state->curPath), out) != 0) {
      r = -16;
   }
   VmdbCtxUnlockDb(ctx);
   if (r < 0) {
      Log_Info("Vmdb_NewArrayIndex failed: %s (%s)\n", parent, Vmdb_GetErrorText(r));
      return r;
   }
   return 1;
}

// Makes a single unset call for the element itself and does not gather its subtree as Vmdb_Unset
// does. A path whose last component does not start with "##" is refused with -16.
VmdbError
Vmdb_LocalArrayUnset(VmdbCtx *ctx, const char *path, bool force)
{
   char abs[VMDB_MAX_PATH], leaf[VMDB_MAX_PATH];
   VmdbError r = VmdbCtxMakeAbs(ctx, path, abs);
   if (r >= 0 && (VmdbUtil_GetLeafName(abs, leaf) != 0 || strncmp(leaf, "##", 2) != 0)) {
      r = -16;
   }
   // Without force, an element for which VmdbCmdLacksCnxId reports 1 is left alone, and this
   // counts as success.
   if (r >= 0 && !force && VmdbCmdLacksCnxId(abs) == 1) {
      return 0;
   }
   if (r >= 0) {
      VmdbCtxLockDb(ctx);
      bool began = VmdbCtxImplicitBegin(ctx);
      char scratch[VMDB_MAX_PATH];
      const char *v = NULL;
      r = VmdbCtxLookup(ctx, 2, true, abs, NULL, &v, scratch);
      VmdbCtxUnlockDb(ctx);
      r = VmdbCtxImplicitEnd(ctx, began, r);
   }
   if (r < 0) {
      Log_Info("Vmdb_LocalArrayUnset failed: %s (%s)\n", path != NULL ? path : "(null)",
               Vmdb_GetErrorText(r));
   }
   return r;
}

/* ---- copies ---------------------------------------------------------- */

struct VmdbCopyState {
   VmdbDb *db;
   std::vector<std::pair<std::string, std::string>> items;  /* rest of path, value */
   // When true, tuples without a value are skipped; otherwise they are collected too.
   bool withValueOnly;
};

static VmdbError
VmdbCopyCollect(void *arg, const char *path, const char *key, void *record)
{
   VmdbCopyState *cs = (VmdbCopyState *)arg;
   VmdbTuple *t = (VmdbTuple *)record;
   if (cs->withValueOnly && !(t->version & VMDB_TUPLE_HAS_VALUE)) {
      return 0;
   }
   const char *v = VmdbCtxStr(cs->db, t->value);
   // Stores copies, so the items stay usable after the walk. With path "/a/" the key "/a/b/c/"
   // leaves "b/c/", and the root of the copy leaves "".
   cs->items.emplace_back(key + strlen(path), v != NULL ? v : "");
   return 0;
}

// Builds a list of updates and commits it directly, past the pending updates of the context, and
// so refuses to run inside an open transaction. An error while the list is being built frees it
// uncommitted, so no part of the tree is copied.
VmdbError
Vmdb_CopyTree(VmdbCtx *ctx, const char *src, const char *dst)
{
   if (ctx->state->transactionOpen) {
      return -21;
   }
   VmdbDb *db = ctx->db;
   char s[VMDB_MAX_PATH], d[VMDB_MAX_PATH];
   VmdbError r = VmdbCtxResolve(ctx, src, s);
   if (r >= 0) {
      r = VmdbCtxResolve(ctx, dst, d);
   }
   if (r < 0) {
      return r;
   }
   VmdbCtxLockDb(ctx);
   VmdbCopyState cs = {db, {}, false};
   VmdbDb_ForEachTuple(db, s, false, VmdbCopyCollect, &cs);
   VmdbUpdate *head = NULL, *tail = NULL;
   for (const auto &it : cs.items) {
      char path[VMDB_MAX_PATH];
      if (VmdbUtil_JoinPath(d, it.first.c_str(), path) != 0) {
         r = -16;
         break;
      }
      VmdbTuple *t = VmdbDbFindTuple(db, path);
      // The update gets the version after that of the existing tuple, so 4 becomes 5, and a new
      // path starts at 1. The mask keeps the flag bits of the same word out of the number.
      uint64_t version = t != NULL ? ((t->version + 1) & VMDB_TUPLE_VERSION_MASK) : 1;
      VmdbUpdate *u = VmdbDb_NewUpdate(db, 1, path, it.second.c_str(), version, 0, 0);
      if (u == NULL) {
         r = -7;
         break;
      }
      if (tail != NULL) {
         // Each link is kept twice, as a pointer and as an offset, and both must lead to the same
         // update.
         tail->next = u;
         tail->nextOffset = VmdbDbOff(db, u);
      } else {
         head = u;
      }
      tail = u;
   }
   if (r >= 0) {
      /* The list is ours alone; the commit takes the lock itself and may forward. */
      VmdbCtxUnlockDb(ctx);
      r = VmdbDbCommitUpdates(db, head, ctx, NULL, false, NULL);
      VmdbCtxLockDb(ctx);
   }
   // Runs after success and failure alike, as the list still belongs to this function after the
   // commit. The link is read before its update is freed.
   while (head != NULL) {
      VmdbUpdate *next = head->next;
      VmdbDb_FreeUpdate(db, head);
      head = next;
   }
   VmdbCtxUnlockDb(ctx);
   return r;
}

// Copies the values of the source tuples into the pending updates of the target context. It
// neither begins nor ends a transaction; that is up to the caller. An error part way leaves the
// items recorded so far in the pending tree.
VmdbError
Vmdb_CopyTreeToCtx(VmdbCtx *from, VmdbCtx *to, const char *src, const char *dst)
{
   char s[VMDB_MAX_PATH], d[VMDB_MAX_PATH];
   if (VmdbCtxMakeAbs(from, src, s) < 0 || VmdbCtxMakeAbs(to, dst, d) < 0) {
      return VMDB_E_INVALID_PATH;
   }
   VmdbCopyState cs = {from->db, {}, true};
   VmdbDb_ForEachTuple(from->db, s, false, VmdbCopyCollect, &cs);
   VmdbDb *db = to->db;
   VmdbCtxLockDb(to);
   VmdbError r = 0;
   RbPackedTree t;
   VmdbCtxPendingTree(db, to->state, &t);
   for (const auto &it : cs.items) {
      std::string path = std::string(d) + it.first;
      if (path.size() > VMDB_MAX_PATH_LEN) {
         r = -16;
         break;
      }
      RbPackedKey k = RbPackedTree_PathKey(&t, path.c_str());
      RbPackedTreeNode *old = RbTree_Find(&t, &k);
      if (old != NULL) {
         /* One record per path: the copy replaces what was recorded. */
         VmdbPendingUpdate *p = (VmdbPendingUpdate *)VmdbDbPtr(db, old->value);
         char *copy = VmdbDb_StrDup(db, it.second.c_str());
         // The new text is made before the old one is freed, so a failed allocation leaves the
         // existing record as it was.
         if (copy == NULL) {
            r = -7;
            break;
         }
         VmdbDb_FreeAt(db, p->value);
         p->value = VmdbDbOff(db, copy);
         // The old record may have been an unset; op and hasValue turn it into a set.
         p->op = 1;
         p->hasValue = 1;
         to->state->updatesPending = 1;
         continue;
      }
      VmdbPendingUpdate *p = (VmdbPendingUpdate *)db->pool.Calloc(&db->pool, 1, sizeof *p);
      char *copy = p != NULL ? VmdbDb_StrDup(db, it.second.c_str()) : NULL;
      // A NULL copy covers both failed allocations, since the text is duplicated only if p was
      // obtained.
      if (copy == NULL) {
         VmdbDb_Free(db, p);
         r = -7;
         break;
      }
      p->op = 1;
      p->value = VmdbDbOff(db, copy);
      p->version = 1;
      p->hasValue = 1;
      // The tree stores the offset of p, not its address; the branch above gets back to the record
      // through VmdbDbPtr.
      if (RbTree_Insert(&t, &k, VmdbDbOff(db, p)) == NULL) {
         VmdbPendingFreeAt(&db->pool, VmdbDbOff(db, p));
         r = -7;
         break;
      }
      to->state->updatesPending = 1;
   }
   VmdbCtxUnlockDb(to);
   return r;
}
