/*
 * vmdbRead.cpp --
 *
 *    The lookup engine through which a context reads a path and records a
 *    write in its transaction, the typed getters, unset and equality
 *    tests, and walks over children, siblings and subtrees.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base64.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdbCtxInt.h"

// Files a pending update under its path as a database offset. On failure the record is not in the
// tree and still belongs to the caller, who must free it.
static VmdbError
VmdbCtxInsertPending(VmdbCtx *ctx, const char *path, VmdbPendingUpdate *p)
{
   RbPackedTree t;
   VmdbCtxPendingTree(ctx->db, ctx->state, &t);
   RbPackedKey k = RbPackedTree_PathKey(&t, path);
   return RbTree_Insert(&t, &k, VmdbDbOff(ctx->db, p)) != NULL ? 0 : -7;
}

// Does one access to an absolute path: mode 0 reads, 1 sets the text in *value, 2 unsets. Inside a
// transaction the first access leaves a pending record and later ones reuse it. A read returns 0
// for a stored value and 1 for a default or a value read through a copy. The result may point into
// the database or into scratch, so the caller must hold the lock until it has copied or compared
// it.
VmdbError
VmdbCtxLookup(VmdbCtx *ctx, int mode, bool local, const char *path, VmdbLookupCache *cache,
              const char **value, char *scratch)
{
   VmdbDb *db = ctx->db;
   VmdbCtxState *s = ctx->state;
   // Stands in for a missing cache, so the code below can fill the cache without testing for NULL.
   VmdbLookupCache none = {};
   if (cache == NULL) {
      cache = &none;
   }
   // A schema node already in the cache is used without comparing paths, so a cache must serve one
   // path only.
   if (cache->schema == NULL) {
      VmdbError r = VmdbDbFindSchemaNode(db, path, &cache->schema);
      if (r < 0) {
         return r;
      }
   }
   VmdbDbSchemaNode *node = cache->schema;
   const char *newValue = mode == 1 ? *value : NULL;
   char rel[VMDB_MAX_PATH];
   if (mode == 1) {
      /* A bare "#" or "##" is the wildcard: as an element it is its own next sibling. */
      if (!VmdbUtil_IsResolvedPath(path)) {
         return VMDB_E_INVALID_PATH;
      }
      // An absolute reference is stored relative to the node that holds it; the end of this
      // function turns it back into an absolute path on reading.
      if (node->type == VMDB_TYPE_XREF && newValue != NULL && newValue[0] == '/') {
         if (VmdbUtil_RelativePath(newValue, path, rel) != 0) {
            return VMDB_E_INVALID_PATH;
         }
         newValue = rel;
      }
      // Checked before any record is made or changed, so a value of the wrong type leaves the
      // transaction as it was.
      VmdbError r = VmdbDbCheckDataType(db, node, path, newValue);
      if (r < 0) {
         return r;
      }
   }
   // The transaction's own record is looked for first because it hides the stored tuple.
   if (s->transactionOpen && cache->pending == NULL) {
      cache->pending = VmdbCtxFindPending(ctx, path);
   }
   VmdbPendingUpdate *p = cache->pending;
   if (p == NULL && cache->tuple == NULL) {
      cache->tuple = VmdbDbFindTuple(db, path);
   }
   // With a pending record the tuple is left NULL, so everything below takes the value from one
   // source, never a mix of both.
   VmdbTuple *tuple = p == NULL ? cache->tuple : NULL;
   if (mode == 0) {
      VmdbError r = VmdbCtxCheckPathAccess(ctx, tuple, path, 0,
                                           tuple != NULL ? VmdbCtxStr(db, tuple->value)
                                                         : NULL);
      if (r < 0) {
         return r;
      }
   }
   // First access to this path in the transaction. Even a plain read gets a record, holding the
   // value and version it is based on.
   if (s->transactionOpen && p == NULL) {
      // Unsetting something that has no tuple needs no record. An array element goes on, because
      // it can exist through tuples below it alone, and VmdbCtxSubtreeExists looks for the unset
      // on the element itself.
      if (mode == 2 && tuple == NULL && !VmdbUtil_IsArrayElement(path)) {
         return 0;
      }
      p = (VmdbPendingUpdate *)db->pool.Calloc(&db->pool, 1, sizeof *p);
      if (p == NULL) {
         return VMDB_E_NOMEM;
      }
      const char *v = mode == 1 ? newValue : tuple != NULL ? VmdbCtxStr(db, tuple->value)
                                                           : NULL;
      char *copy = VmdbDb_StrDup(db, v);
      // A NULL copy is a failure only if there was text to copy; a NULL value is legal and is
      // stored as no string.
      if (v != NULL && copy == NULL) {
         VmdbDb_Free(db, p);
         return VMDB_E_NOMEM;
      }
      p->op = (uint32_t)mode;
      p->value = VmdbDbOff(db, copy);
      // The record carries the version after the one seen: a tuple at version 7 gives 8, and a
      // path without a tuple gives 1. The mask keeps the flag bits out of the count.
      p->version = tuple != NULL ? ((tuple->version + 1) & VMDB_TUPLE_VERSION_MASK) : 1;
      // A set has a value and an unset has none; a read takes over the state of the tuple, so a
      // missing value is remembered as missing.
      p->hasValue = mode == 1 ? 1
                   : mode == 2 ? 0
                               : (tuple != NULL && (tuple->version & VMDB_TUPLE_HAS_VALUE)
                                     ? 1 : 0);
      p->local = local ? 1 : 0;
      // A record that did not get into the tree has no other owner, so it is released here with
      // the same function the tree handle is given for its nodes.
      if (VmdbCtxInsertPending(ctx, path, p) < 0) {
         VmdbPendingFreeAt(&db->pool, VmdbDbOff(db, p));
         return VMDB_E_NOMEM;
      }
      cache->pending = p;
      // Reads alone do not mark the transaction as having updates.
      if (mode != 0) {
         s->updatesPending = 1;
      }
   } else if (p != NULL && mode != 0) {
      // Noted before op is overwritten below; otherwise the record would no longer show that the
      // path was read before it was written.
      if (p->op == 0) {
         p->readFirst = 1;
      }
      if (mode == 1) {
         // The new copy is made before the old string is freed, so running out of memory leaves
         // the earlier value in place.
         char *copy = VmdbDb_StrDup(db, newValue);
         if (newValue != NULL && copy == NULL) {
            return VMDB_E_NOMEM;
         }
         VmdbDb_FreeAt(db, p->value);
         p->value = VmdbDbOff(db, copy);
      }
      // An unset leaves the old string in the record; from here on op and hasValue decide whether
      // a reader sees it.
      p->op = (uint32_t)mode;
      p->hasValue = mode == 1 ? 1 : 0;
      p->local = local ? 1 : 0;
      s->updatesPending = 1;
   }
   if (mode != 0) {
      return 0;
   }
   const char *v = NULL;
   bool has = false;
   if (p != NULL) {
      // An unset record yields no value even though its string may still be there, and the stored
      // tuple is not consulted behind it.
      has = p->hasValue && p->op != 2;
      v = has ? VmdbCtxStr(db, p->value) : NULL;
   } else if (tuple != NULL && (tuple->version & VMDB_TUPLE_HAS_VALUE)) {
      has = true;
      v = VmdbCtxStr(db, tuple->value);
   }
   VmdbError result = 0;
   // Nothing is stored: a plain node has no value, a copied node asks its source, and the others
   // fall back to the schema default.
   if (!has) {
      // Here the result stays 0 with a NULL value, which is why Vmdb_IsUnset tests the value as
      // well as the result.
      if (node->type == VMDB_TYPE_NODE) {
         v = NULL;
      } else if (node->sourceRootLink != 0 && node->copyRootLink != 0) {
         /* A copied schema node reads through to its source subtree. */
         char copyRoot[VMDB_MAX_PATH], srcRoot[VMDB_MAX_PATH], rel[VMDB_MAX_PATH];
         char srcPath[VMDB_MAX_PATH];
         // Both links are relative to this path. The part of the path below the copy's root is
         // moved under the source's root: with roots /b/ and /a/, a read of /b/x/ goes to /a/x/.
         if (VmdbUtil_JoinPath(path, VmdbCtxStr(db, node->copyRootLink), copyRoot) != 0 ||
             VmdbUtil_JoinPath(path, VmdbCtxStr(db, node->sourceRootLink), srcRoot) != 0 ||
             VmdbUtil_RelativePath(path, copyRoot, rel) != 0 ||
             VmdbUtil_JoinPath(srcRoot, rel, srcPath) != 0) {
            return VMDB_E_INVALID_PATH;
         }
         // The source is another path, so it gets no cache from here. The nested lookup does its
         // own access check and makes its references absolute against the source path, which is
         // why its value is returned without passing through the step below.
         VmdbError r = VmdbCtxLookup(ctx, 0, false, srcPath, NULL, &v, scratch);
         if (r < 0) {
            return r;
         }
         *value = v;
         return 1;
      } else {
         v = VmdbCtxStr(db, node->defaultValue);
         result = 1;
      }
   }
   // References are stored relative, so they are rebuilt against the holder's path. An empty one
   // means no target and stays empty.
   if (node->type == VMDB_TYPE_XREF && v != NULL && v[0] != '\0') {
      const char *abs = VmdbUtil_MakePath(path, v, scratch);
      if (abs == NULL) {
         return VMDB_E_INVALID_PATH;
      }
      // The built path may start elsewhere than at scratch, even inside it; memmove allows for the
      // overlap.
      if (abs != scratch) {
         memmove(scratch, abs, strlen(abs) + 1);
      }
      v = scratch;
   }
   *value = v;
   return result;
}

// Returns 0 when the path may be used and -19 when a one-of node above it has selected another
// branch. It climbs from the path to the root and tests each one-of parent on the way. The cache
// is the one later handed to VmdbCtxLookup for the same path, so whatever is found here is not
// searched for twice.
VmdbError
VmdbCtxCheckOneof(VmdbCtx *ctx, const char *path, VmdbLookupCache *cache)
{
   VmdbDb *db = ctx->db;
   VmdbLookupCache none = {};
   if (cache == NULL) {
      cache = &none;
   }
   if (ctx->state->transactionOpen && cache->pending == NULL) {
      cache->pending = VmdbCtxFindPending(ctx, path);
   }
   if (cache->pending != NULL) {
      // A path with a value of its own passes without the climb. A pending record without a value
      // hides the tuple, so then the ancestors decide.
      if (cache->pending->hasValue) {
         return 0;
      }
   } else {
      if (cache->tuple == NULL) {
         cache->tuple = VmdbDbFindTuple(db, path);
      }
      if (cache->tuple != NULL && (cache->tuple->version & VMDB_TUPLE_HAS_VALUE)) {
         return 0;
      }
   }
   char child[VMDB_MAX_PATH], parent[VMDB_MAX_PATH];
   strcpy(child, path);
   while (strcmp(child, "/") != 0) {
      char leaf[VMDB_MAX_PATH];
      if (VmdbUtil_GetParentPath(child, parent) != 0 ||
          VmdbUtil_GetLeafName(child, leaf) != 0) {
         return VMDB_E_INVALID_PATH;
      }
      VmdbDbSchemaNode *node;
      VmdbError r = VmdbDbFindSchemaNode(db, parent, &node);
      if (r < 0) {
         return r;
      }
      if (node->type == VMDB_TYPE_ONEOF) {
         const char *value = NULL;
         char scratch[VMDB_MAX_PATH];
         // The caller's cache belongs to the path, not to this parent, so a fresh one is used,
         // with the schema node just found already filled in.
         VmdbLookupCache pc = {};
         pc.schema = node;
         r = VmdbCtxLookup(ctx, 0, false, parent, &pc, &value, scratch);
         if (r < 0) {
            return r;
         }
         // A leaf name can end in a slash, while the selector's value names the bare branch:
         // "disk/" is compared as "disk".
         size_t ll = strlen(leaf);
         if (ll > 0 && leaf[ll - 1] == '/') {
            leaf[--ll] = '\0';
         }
         // A one-of without a selection blocks all its branches, just like one that names a
         // different branch.
         if (value == NULL || strcmp(value, leaf) != 0) {
            Log_Info("%s: One-of: %s %s [%s]\n", "VmdbCtxCheckOneof", parent, leaf,
                     value != NULL ? value : "");
            return -19;
         }
      }
      strcpy(child, parent);
   }
   return 0;
}

// Common body of the getters: resolve the path, apply the one-of rule, look the value up, copy it
// out. Size -1 stores a newly allocated string through out, 0 copies nothing and only reports the
// result, and a positive size is the capacity of out. The copy is made under the lock because the
// value may point into the database.
VmdbError
VmdbCtxGet(VmdbCtx *ctx, VmdbDb *allocator, const char *path, void *out, int32_t size,
           VmdbLookupCache *cache)
{
   char abs[VMDB_MAX_PATH], scratch[VMDB_MAX_PATH];
   VmdbCtxLockDb(ctx);
   VmdbError r = VmdbCtxResolve(ctx, path, abs);
   const char *value = NULL;
   if (r >= 0) {
      r = VmdbCtxCheckOneof(ctx, abs, cache);
   }
   if (r >= 0) {
      r = VmdbCtxLookup(ctx, 0, false, abs, cache, &value, scratch);
   }
   if (r >= 0 && size == -1) {
      char *copy = NULL;
      // No value gives a NULL string and success, so callers of the allocating form must test the
      // pointer. Without an allocator the copy comes from strdup and is released with free.
      if (value != NULL) {
         copy = allocator != NULL ? VmdbDb_StrDup(allocator, value) : strdup(value);
         if (copy == NULL) {
            r = -7;
         }
      }
      if (r >= 0) {
         *(char **)out = copy;
      }
   } else if (r >= 0 && size != 0) {
      size_t len = value != NULL ? strlen(value) : 0;
      // The terminator needs room too: "abc" fits a size of 4, while 3 gives -23 and leaves out
      // untouched.
      if ((size_t)size < len + 1) {
         r = -23;
      } else {
         memcpy(out, value != NULL ? value : "", len + 1);
      }
   }
   VmdbCtxUnlockDb(ctx);
   if (r < 0) {
      VmdbCtxDebugHook(ctx->db, 1);
      // An unselected one-of branch is an ordinary answer, so it is not logged as a failure.
      if (r != -19) {
         Log_Info("VmdbCtxGet: Failed to get %s (%s)\n", path != NULL ? path : "(null)",
                  Vmdb_GetErrorText(r));
      }
   }
   return r;
}

VmdbError
Vmdb_Get(VmdbCtx *ctx, const char *path, char *buf, int32_t size)
{
   // Size -1 would make VmdbCtxGet store a pointer in the caller's character buffer.
   if (size == -1) {
      return -6;
   }
   return VmdbCtxGet(ctx, NULL, path, buf, size, NULL);
}

VmdbError
Vmdb_AllocGet(VmdbCtx *ctx, VmdbDb *allocator, const char *path, char **out)
{
   return VmdbCtxGet(ctx, allocator, path, out, -1, NULL);
}

// Parses the value's text as an unsigned decimal. Text that does not begin with a number, empty
// text included, gives -11, and text of 40 characters or more gives -23. On success the result of
// the read is passed on, so 1 still tells the caller that a default was used.
VmdbError
Vmdb_GetUint64(VmdbCtx *ctx, const char *path, uint64_t *out)
{
   char buf[40];
   VmdbError r = Vmdb_Get(ctx, path, buf, sizeof buf);
   if (r < 0) {
      return r;
   }
   unsigned long v;
   if (sscanf(buf, "%lu", &v) != 1) {
      return -11;
   }
   *out = v;
   return r;
}

// Signed counterpart of Vmdb_GetUint64, with the same results for defaults, missing numbers and
// overlong text.
VmdbError
Vmdb_GetLong(VmdbCtx *ctx, const char *path, int64_t *out)
{
   char buf[40];
   VmdbError r = Vmdb_Get(ctx, path, buf, sizeof buf);
   if (r < 0) {
      return r;
   }
   long v;
   if (sscanf(buf, "%ld", &v) != 1) {
      return -11;
   }
   *out = v;
   return r;
}

VmdbError
Vmdb_GetUint32(VmdbCtx *ctx, const char *path, uint32_t *out)
{
   uint64_t v;
   VmdbError r = Vmdb_GetUint64(ctx, path, &v);
   if (r < 0) {
      return r;
   }
   // 4294967295 is the largest value accepted; 4294967296 gives -11 instead of being cut to 0.
   if (v > 4294967295ull) {
      return -11;
   }
   *out = (uint32_t)v;
   return r;
}

VmdbError
Vmdb_GetInt(VmdbCtx *ctx, const char *path, int32_t *out)
{
   int64_t v;
   VmdbError r = Vmdb_GetLong(ctx, path, &v);
   if (r < 0) {
      return r;
   }
   // The limit is that of 32 unsigned bits, so a value written as unsigned keeps its bit pattern:
   // 4294967295 is accepted and comes out as -1.
   if (v > 4294967295ll) {
      return -11;
   }
   *out = (int32_t)(uint32_t)(uint64_t)v;
   return r;
}

VmdbError
Vmdb_GetBool(VmdbCtx *ctx, const char *path, uint8_t *out)
{
   int32_t v;
   VmdbError r = Vmdb_GetInt(ctx, path, &v);
   if (r >= 0) {
      *out = v != 0 ? 1 : 0;
   }
   return r;
}

// Decodes a value stored as Base64 text. On entry *len is the capacity of buf, on success the
// number of bytes written. If the buffer is too small, the result is -23 and *len is the size
// needed, so the caller can allocate and try again. Success is 0 even when the value is a default.
VmdbError
Vmdb_GetBinary(VmdbCtx *ctx, const char *path, void *buf, size_t *len)
{
   char *text = NULL;
   VmdbError r = Vmdb_AllocGet(ctx, NULL, path, &text);
   if (r >= 0 && text == NULL) {
      *len = 0;
      return 0;
   }
   if (r >= 0) {
      size_t need = Base64_DecodedLength(text, strlen(text));
      if (need > *len) {
         *len = need;
         free(text);
         return -23;
      }
      size_t got = 0;
      if (!Base64_DecodeString(text, (uint8_t *)buf, *len, &got)) {
         r = -1;
      } else {
         *len = got;
         r = 0;
      }
   }
   // On a failed read text is still NULL, which free accepts.
   free(text);
   if (r < 0) {
      Log_Info("Vmdb_GetBinary: Failed to get %s (%s)\n", path, Vmdb_GetErrorText(r));
   }
   return r;
}

// Returns 0 when something exists at or below the path and 1 when nothing does. Keys are sorted,
// so the subtree is the range from the path up to, but not including, the end key.
VmdbError
VmdbCtxSubtreeExists(VmdbDb *db, VmdbCtxState *s, const char *path)
{
   char endKey[VMDB_MAX_PATH + 2];
   VmdbUtil_SubtreeEnd(path, endKey);
   if (s->transactionOpen) {
      RbPackedTree t;
      VmdbDbTreeHandle(db, s->pending, VmdbPendingFreeAt, &t);
      RbPackedKey sk = RbPackedTree_PathKey(&t, path);
      RbPackedKey ek = RbPackedTree_PathKey(&t, endKey);
      RbPackedTreeNode *end = RbTree_LowerBound(&t, &ek);
      for (RbPackedTreeNode *n = RbTree_LowerBound(&t, &sk); n != NULL && n != end;
           n = RbTree_Next(&t, n)) {
         VmdbPendingUpdate *p = (VmdbPendingUpdate *)VmdbDbPtr(db, n->value);
         // One pending set in the range is enough. This is tested before the unset below, so an
         // element that was unset and then given a new child counts as existing.
         if (p->op == 1) {
            return 0;
         }
      }
      RbPackedTreeNode *self = RbTree_Find(&t, &sk);
      // An unset recorded on the path itself hides all the tuples still stored beneath it.
      if (self != NULL && ((VmdbPendingUpdate *)VmdbDbPtr(db, self->value))->op == 2) {
         return 1;
      }
   }
   RbPackedTree t;
   VmdbDbTupleTree(db, &t);
   RbPackedKey sk = RbPackedTree_PathKey(&t, path);
   RbPackedKey ek = RbPackedTree_PathKey(&t, endKey);
   // Both searches land on the same node exactly when no key lies between the two bounds.
   return RbTree_LowerBound(&t, &sk) != RbTree_LowerBound(&t, &ek) ? 0 : 1;
}

// Returns 0 when the path is set and 1 when it is not. An array element counts as set if anything
// exists in its subtree; other paths need a stored value, so a default counts as unset.
VmdbError
Vmdb_IsUnset(VmdbCtx *ctx, const char *path)
{
   char abs[VMDB_MAX_PATH], scratch[VMDB_MAX_PATH];
   VmdbCtxLockDb(ctx);
   VmdbError r = VmdbCtxResolve(ctx, path, abs);
   VmdbLookupCache cache = {};
   if (r >= 0) {
      r = VmdbDbFindSchemaNode(ctx->db, abs, &cache.schema);
   }
   if (r >= 0) {
      r = VmdbCtxCheckOneof(ctx, abs, &cache);
   }
   if (r >= 0 && VmdbUtil_IsArrayElement(abs)) {
      r = VmdbCtxSubtreeExists(ctx->db, ctx->state, abs);
   } else if (r >= 0) {
      const char *value;
      r = VmdbCtxLookup(ctx, 0, false, abs, &cache, &value, scratch);
      if (r >= 0) {
         // A plain node answers 0 with a NULL value, so the value has to be tested too.
         r = r == 0 && value != NULL ? 0 : 1;
      }
   }
   VmdbCtxUnlockDb(ctx);
   return r;
}

// Returns 0 for equal and 1 for different; no value and empty text count as equal. With
// defaultDiffers, a value that is not stored on the path itself is different whatever its text.
// The caller holds the lock, since cur may point into the database.
VmdbError
VmdbCtxTestEqualInternal(VmdbCtx *ctx, const char *abs, const char *value,
                         bool defaultDiffers)
{
   char scratch[VMDB_MAX_PATH];
   VmdbLookupCache cache = {};
   VmdbError r = VmdbCtxCheckOneof(ctx, abs, &cache);
   const char *cur = NULL;
   if (r >= 0) {
      r = VmdbCtxLookup(ctx, 0, false, abs, &cache, &cur, scratch);
   }
   if (r < 0) {
      Log_Info("%s: Failed to Test equal %s (%s)\n", "VmdbCtxTestEqualInternal", abs,
               Vmdb_GetErrorText(r));
      return r;
   }
   if (r == 1 && defaultDiffers) {
      return 1;
   }
   const char *a = cur != NULL ? cur : "";
   const char *b = value != NULL ? value : "";
   return strcmp(a, b) == 0 ? 0 : 1;
}

VmdbError
Vmdb_TestEqual(VmdbCtx *ctx, const char *path, const char *value)
{
   char abs[VMDB_MAX_PATH];
   VmdbCtxLockDb(ctx);
   VmdbError r = VmdbCtxMakeAbs(ctx, path, abs);
   if (r < 0) {
      VmdbCtxUnlockDb(ctx);
      return r;
   }
   char scratch[VMDB_MAX_PATH];
   const char *p = abs;
   // Resolving may point p at another path, so the comparison has to use p and no longer abs.
   r = VmdbCtxResolvePath(ctx, &p, scratch);
   if (r >= 0) {
      r = VmdbCtxTestEqualInternal(ctx, p, value, false);
   }
   VmdbCtxUnlockDb(ctx);
   if (r < 0) {
      Log_Info("Vmdb_TestEqual failed: %s (%s)\n", path, Vmdb_GetErrorText(r));
   }
   return r;
}

/* ---- walking --------------------------------------------------------- */

static VmdbError
VmdbCtxRelOut(VmdbCtx *ctx, const char *abs, char *out)
{
   // The walkers work on absolute paths, but the public calls hand results back relative to the
   // context's current path.
   return VmdbUtil_RelativePath(abs, VmdbCtxStr(ctx->db, ctx->state->curPath), out) == 0
             ? 0 : -16;
}

/* First child in absolute form; 1 when none. */
static VmdbError
VmdbCtxFirstChildAbs(VmdbCtx *ctx, const char *abs, char *out)
{
   // Children are found in the schema, so they are reported whether or not they have a value. The
   // schema form serves only the search; the child's name is appended to the caller's own path,
   // which keeps its real element names.
   char schemaForm[VMDB_MAX_PATH];
   if (VmdbUtil_GetSchemaPath(abs, schemaForm) != 0) {
      return VMDB_E_INVALID_PATH;
   }
   RbPackedTree t;
   VmdbDbSchemaTree(ctx->db, &t);
   RbPackedKey k = RbPackedTree_PathKey(&t, schemaForm);
   // The first key after the node itself is its first child if it has one; otherwise it lies
   // outside the prefix, which the test below detects.
   RbPackedTreeNode *n = RbTree_UpperBound(&t, &k);
   if (n == NULL) {
      return 1;
   }
   char key[VMDB_MAX_PATH + 2];
   RbPackedTree_KeyString(&t, n, key, sizeof key);
   size_t sl = strlen(schemaForm);
   if (strncmp(key, schemaForm, sl) != 0 || key[sl] == '\0') {
      return 1;
   }
   /* Only the next component. */
   const char *rest = key + sl;
   const char *slash = strchr(rest, '/');
   // Cuts the remainder after its first component: below /a/, a key /a/b/c/ leaves b/c/ and only
   // b/ is taken.
   size_t cl = slash != NULL ? (size_t)(slash - rest) + 1 : strlen(rest);
   if (strlen(abs) + cl > VMDB_MAX_PATH_LEN) {
      return VMDB_E_INVALID_PATH;
   }
   size_t al = strlen(abs);
   memcpy(out, abs, al);
   memcpy(out + al, rest, cl);
   out[al + cl] = '\0';
   return 0;
}

// Finds the sibling after abs and returns 1, with out untouched, when there is none. Named nodes
// follow the order of the schema. Array elements have no schema node each, so they are gathered
// from pending updates, stored tuples and, for a copied array, the source array, and the lowest
// key wins.
static VmdbError
VmdbCtxNextSiblingAbs(VmdbCtx *ctx, const char *abs, char *out)
{
   VmdbDb *db = ctx->db;
   char parent[VMDB_MAX_PATH], leaf[VMDB_MAX_PATH], endKey[VMDB_MAX_PATH + 2];
   if (strcmp(abs, "/") == 0) {
      return 1;
   }
   if (VmdbUtil_GetParentPath(abs, parent) != 0 || VmdbUtil_GetLeafName(abs, leaf) != 0) {
      return VMDB_E_INVALID_PATH;
   }
   if (leaf[0] != '#') {
      char schemaForm[VMDB_MAX_PATH], schemaParent[VMDB_MAX_PATH];
      if (VmdbUtil_GetSchemaPath(abs, schemaForm) != 0 ||
          VmdbUtil_GetSchemaPath(parent, schemaParent) != 0) {
         return VMDB_E_INVALID_PATH;
      }
      // The end key sorts after all descendants of this node, so the search skips its subtree and
      // lands on the next sibling or beyond the parent.
      VmdbUtil_SubtreeEnd(schemaForm, endKey);
      RbPackedTree t;
      VmdbDbSchemaTree(db, &t);
      RbPackedKey k = RbPackedTree_PathKey(&t, endKey);
      RbPackedTreeNode *n = RbTree_LowerBound(&t, &k);
      if (n == NULL) {
         return 1;
      }
      char key[VMDB_MAX_PATH + 2];
      RbPackedTree_KeyString(&t, n, key, sizeof key);
      size_t pl = strlen(schemaParent);
      if (strncmp(key, schemaParent, pl) != 0) {
         return 1;
      }
      const char *rest = key + pl;
      const char *slash = strchr(rest, '/');
      size_t cl = slash != NULL ? (size_t)(slash - rest) + 1 : strlen(rest);
      size_t parl = strlen(parent);
      if (parl + cl > VMDB_MAX_PATH_LEN) {
         return VMDB_E_INVALID_PATH;
      }
      // Joined to the real parent, not to its schema form, so element names higher up in the path
      // are kept.
      memcpy(out, parent, parl);
      memcpy(out + parl, rest, cl);
      out[parl + cl] = '\0';
      return 0;
   }
   /* Array elements: the next element among pending sets and tuples. */
   bool wildcard = strcmp(leaf, "#/") == 0 || strcmp(leaf, "##/") == 0 ||
                   strcmp(leaf, "#") == 0 || strcmp(leaf, "##") == 0;
   // From a wildcard the search starts at the array itself, so its next sibling is the first
   // element. From a real element it starts behind that element's subtree.
   if (wildcard) {
      snprintf(endKey, sizeof endKey, "%s", parent);
   } else {
      VmdbUtil_SubtreeEnd(abs, endKey);
   }
   size_t pl = strlen(parent);
   char best[VMDB_MAX_PATH + 2] = "";
   char key[VMDB_MAX_PATH + 2];
   VmdbCtxState *s = ctx->state;
   // Cuts a key down to the element it belongs to and refuses keys that are not in an element:
   // under /a/, the key /a/#12/b/ gives /a/#12/. So a value deep inside an element is enough to
   // make that element appear.
   auto element = [&](const char *k, char *dst) -> bool {
      if (strncmp(k, parent, pl) != 0 || k[pl] != '#') {
         return false;
      }
      const char *slash = strchr(k + pl, '/');
      size_t el = slash != NULL ? (size_t)(slash - k) + 1 : strlen(k);
      if (el > VMDB_MAX_PATH_LEN) {
         return false;
      }
      memcpy(dst, k, el);
      dst[el] = '\0';
      return true;
   };
   if (s->transactionOpen) {
      RbPackedTree t;
      VmdbDbTreeHandle(db, s->pending, VmdbPendingFreeAt, &t);
      RbPackedKey k = RbPackedTree_PathKey(&t, endKey);
      for (RbPackedTreeNode *n = RbTree_LowerBound(&t, &k); n != NULL; n = RbTree_Next(&t, n)) {
         RbPackedTree_KeyString(&t, n, key, sizeof key);
         // Keys are sorted, so once the character after the parent is above '#', no more elements
         // can follow.
         if (strncmp(key, parent, pl) != 0 || key[pl] > '#') {
            break;
         }
         VmdbPendingUpdate *p = (VmdbPendingUpdate *)VmdbDbPtr(db, n->value);
         // The first match is the lowest pending element; records without a value, such as unsets,
         // do not make an element appear.
         if (p->hasValue && element(key, best)) {
            break;
         }
      }
   }
   RbPackedTree t;
   VmdbDbTupleTree(db, &t);
   RbPackedKey k = RbPackedTree_PathKey(&t, endKey);
   for (RbPackedTreeNode *n = RbTree_LowerBound(&t, &k); n != NULL; n = RbTree_Next(&t, n)) {
      RbPackedTree_KeyString(&t, n, key, sizeof key);
      char el[VMDB_MAX_PATH + 2];
      if (strncmp(key, parent, pl) != 0 || key[pl] > '#') {
         break;
      }
      /* The array's own tuple, or a sibling name sorting before "#". */
      if (!element(key, el)) {
         continue;
      }
      // Tuples also come in ascending order, so from here on none can precede the pending
      // candidate.
      if (best[0] != '\0' && strcmp(el, best) >= 0) {
         break;
      }
      // An element unset in this transaction is passed over. Its deeper tuples lead to the same
      // element and are skipped one after another.
      VmdbPendingUpdate *p = VmdbCtxFindPending(ctx, el);
      if (p != NULL && p->op == 2 && !p->hasValue) {
         continue;
      }
      strcpy(best, el);
      break;
   }
   /* An array copied in the schema also shows the source array's elements. */
   VmdbDbSchemaNode *arr = NULL;
   if (VmdbDbFindSchemaNode(db, parent, &arr) == 0 && arr->sourceRootLink != 0 &&
       arr->copyRootLink != 0) {
      char copyRoot[VMDB_MAX_PATH], srcRoot[VMDB_MAX_PATH], rel[VMDB_MAX_PATH];
      char srcParent[VMDB_MAX_PATH], srcAbs[VMDB_MAX_PATH], srcNext[VMDB_MAX_PATH];
      // Maps the array to its source in the same way as a copied value in VmdbCtxLookup, then asks
      // there for the element after the same leaf. The recursion also follows a source that is
      // itself a copy.
      if (VmdbUtil_JoinPath(parent, VmdbCtxStr(db, arr->copyRootLink), copyRoot) == 0 &&
          VmdbUtil_JoinPath(parent, VmdbCtxStr(db, arr->sourceRootLink), srcRoot) == 0 &&
          VmdbUtil_RelativePath(parent, copyRoot, rel) == 0 &&
          VmdbUtil_JoinPath(srcRoot, rel, srcParent) == 0 &&
          VmdbUtil_JoinPath(srcParent, leaf, srcAbs) == 0 &&
          VmdbCtxNextSiblingAbs(ctx, srcAbs, srcNext) == 0) {
         // Only the element's name is carried over, so the result lies under the copy and not
         // under the source.
         const char *name = srcNext + strlen(srcParent);
         if (pl + strlen(name) <= VMDB_MAX_PATH_LEN) {
            char candidate[VMDB_MAX_PATH + 2];
            memcpy(candidate, parent, pl);
            strcpy(candidate + pl, name);
            // The lower of the two names wins, which merges both arrays in order; an element
            // present in both is reported once.
            if (best[0] == '\0' || strcmp(candidate, best) < 0) {
               strcpy(best, candidate);
            }
         }
      }
   }
   if (best[0] == '\0') {
      return 1;
   }
   memcpy(out, best, strlen(best) + 1);
   return 0;
}

// Resolves the path and steps to the first child or the next sibling under one lock. A result of
// 1, meaning there is none, is passed on and out is not written.
static VmdbError
VmdbCtxWalkCommon(VmdbCtx *ctx, const char *path, char *out, bool child)
{
   char abs[VMDB_MAX_PATH], res[VMDB_MAX_PATH];
   VmdbCtxLockDb(ctx);
   VmdbError r = VmdbCtxResolve(ctx, path, abs);
   if (r >= 0) {
      r = child ? VmdbCtxFirstChildAbs(ctx, abs, res) : VmdbCtxNextSiblingAbs(ctx, abs, res);
   }
   if (r == 0) {
      r = VmdbCtxRelOut(ctx, res, out);
   }
   VmdbCtxUnlockDb(ctx);
   return r;
}

VmdbError
Vmdb_GetFirstChild(VmdbCtx *ctx, const char *path, char *out)
{
   return VmdbCtxWalkCommon(ctx, path, out, true);
}

VmdbError
Vmdb_GetNextSibling(VmdbCtx *ctx, const char *path, char *out)
{
   return VmdbCtxWalkCommon(ctx, path, out, false);
}

VmdbError
Vmdb_IsLastArrayElement(VmdbCtx *ctx, const char *path, uint8_t *out)
{
   if (!VmdbUtil_IsArrayElement(path)) {
      return -6;
   }
   char next[VMDB_MAX_PATH];
   VmdbError r = Vmdb_GetNextSibling(ctx, path, next);
   // Having no next sibling is the answer here, not a result code, so the 1 moves to *out and the
   // call returns 0.
   if (r >= 0) {
      *out = r == 1 ? 1 : 0;
      r = 0;
   }
   return r;
}

// Counts the elements after the given one. Starting from the wildcard gives the whole array: with
// three elements the count is 3, while from the first of them it is 2. The lock is taken anew for
// each step, so the count is a snapshot only if the caller keeps others from changing the array.
VmdbError
Vmdb_GetArrayCount(VmdbCtx *ctx, const char *path, int32_t *out)
{
   if (!VmdbUtil_IsArrayElement(path)) {
      return -6;
   }
   char cur[VMDB_MAX_PATH], next[VMDB_MAX_PATH];
   // The position is kept absolute, because Vmdb_GetNextSibling answers relative to the current
   // path and each result must be converted before the next step.
   VmdbError r = Vmdb_GetAbsPath(ctx, path, cur);
   int32_t count = 0;
   while (r >= 0) {
      char abs[VMDB_MAX_PATH];
      r = Vmdb_GetNextSibling(ctx, cur, next);
      if (r != 0) {
         break;
      }
      count++;
      if (Vmdb_GetAbsPath(ctx, next, abs) < 0) {
         r = -16;
         break;
      }
      strcpy(cur, abs);
   }
   if (r < 0) {
      return r;
   }
   *out = count;
   return 0;
}

static bool
VmdbCtxIsWildcard(const char *path)
{
   size_t l = strlen(path);
   // The length tests keep the comparison inside short strings. The closing slash is part of the
   // match: /a/#/ is a wildcard, /a/#0/ is not.
   return (l >= 3 && strcmp(path + l - 3, "/#/") == 0) ||
          (l >= 4 && strcmp(path + l - 4, "/##/") == 0);
}

/* The one-of rule of the walk: false for an unselected branch. */
static bool
VmdbCtxWalkVisible(VmdbCtx *ctx, const char *path)
{
   char parent[VMDB_MAX_PATH], scratch[VMDB_MAX_PATH], sel[VMDB_MAX_PATH + 2];
   // A wildcard stands for no real node and is not shown; a path without a parent has no one-of
   // above it and is.
   if (VmdbCtxIsWildcard(path) || VmdbUtil_GetParentPath(path, parent) != 0) {
      return !VmdbCtxIsWildcard(path);
   }
   VmdbDbSchemaNode *node;
   if (VmdbDbFindSchemaNode(ctx->db, parent, &node) < 0 || node->type != VMDB_TYPE_ONEOF) {
      return true;
   }
   const char *value = NULL;
   // Without a readable selection, no branch of the one-of is shown.
   if (VmdbCtxLookup(ctx, 0, false, parent, NULL, &value, scratch) < 0 || value == NULL) {
      return false;
   }
   // The selected branch is rebuilt as a full path: parent /p/ and value b give /p/b/, which must
   // match exactly.
   snprintf(sel, sizeof sel, "%s%s/", parent, value);
   return strcmp(sel, path) == 0;
}

// Visits the subtree at path without recursion, keeping only the current path and its depth below
// the start. Order 0 calls fn before a node's children, order 1 after them. The callback gets
// absolute paths and runs with the lock held; a negative result from it stops the walk and is
// returned.
VmdbError
Vmdb_WalkTree(VmdbCtx *ctx, const char *path, VmdbWalkFn fn, void *data, int order)
{
   if (ctx == NULL || path == NULL || fn == NULL) {
      return -6;
   }
   char cur[VMDB_MAX_PATH], next[VMDB_MAX_PATH];
   VmdbCtxLockDb(ctx);
   VmdbError r = VmdbCtxResolve(ctx, path, cur);
   int32_t depth = 0;
   while (r >= 0) {
      // A hidden node is neither reported nor descended, but the walk still goes on to its
      // siblings.
      bool visible = VmdbCtxWalkVisible(ctx, cur);
      if (visible && order == 0 && (r = fn(ctx, cur, data)) < 0) {
         break;
      }
      /* A wildcard is not descended: its elements follow as its siblings. */
      VmdbError c = visible && !VmdbCtxIsWildcard(cur) ? VmdbCtxFirstChildAbs(ctx, cur, next)
                                                        : 1;
      if (c < 0) {
         r = c;
         break;
      }
      if (c == 0) {
         strcpy(cur, next);
         if (depth < 2147483647) {
            depth++;
         }
         r = 0;
         continue;
      }
      /* Climb until a sibling is found. */
      for (;;) {
         // In children-first order a node is reported here, once its subtree is done or if it has
         // none.
         if (order == 1 && VmdbCtxWalkVisible(ctx, cur) && (r = fn(ctx, cur, data)) < 0) {
            break;
         }
         // Back at the starting node. This is tested before looking for a sibling, so the walk
         // does not run on into the start's own siblings.
         if (depth == 0) {
            VmdbCtxUnlockDb(ctx);
            return 0;
         }
         VmdbError s = VmdbCtxNextSiblingAbs(ctx, cur, next);
         if (s < 0) {
            r = s;
            break;
         }
         if (s == 0) {
            strcpy(cur, next);
            r = 0;
            break;
         }
         if (VmdbUtil_GetParentPath(cur, next) != 0) {
            r = -16;
            break;
         }
         // With no sibling left the parent becomes current, and the next round reports it, if
         // wanted, before looking for its sibling.
         strcpy(cur, next);
         depth--;
      }
      if (r < 0) {
         break;
      }
   }
   VmdbCtxUnlockDb(ctx);
   return r < 0 ? r : 0;
}

// Waits until the path equals the value, or differs from it if untilEqual is false. Returns 0 when
// that holds, 1 when the time has run out, and a negative code on failure. A context without a
// wait function cannot wait and gets -40.
VmdbError
Vmdb_WaitForValue(VmdbCtx *ctx, const char *path, const char *value, bool untilEqual,
                  int32_t timeoutMs)
{
   if (ctx->waitFn == NULL) {
      return -40;
   }
   char abs[VMDB_MAX_PATH];
   // Made absolute first, so the loop keeps testing the same path even if the current path changes
   // while waitFn runs.
   if (VmdbCtxMakeAbs(ctx, path, abs) < 0) {
      return VMDB_E_INVALID_PATH;
   }
   /* A mounted path's value comes from a peer: once its connection is gone, none will. */
   char cnxPath[VMDB_MAX_PATH], lastError[VMDB_MAX_PATH];
   // A path without a mount connection is not watched and ends only by value, time or error.
   bool watched = VmdbCnxGetMountCnxPath(ctx->db, abs, cnxPath) == 0 &&
                  VmdbUtil_JoinPath(cnxPath, "lastError", lastError) == 0;
   char saved[VMDB_MAX_PATH];
   Vmdb_GetCurrentPath(ctx, saved);
   ctx->state->waiting = 1;
   VmdbError r;
   for (;;) {
      r = Vmdb_TestEqual(ctx, abs, value);
      if (r < 0) {
         break;
      }
      if ((untilEqual && r == 0) || (!untilEqual && r == 1)) {
         r = 0;
         break;
      }
      // waitFn gets the address of the remaining time and has to count it down itself; the loop
      // only tests it for 0.
      ctx->waitFn(&timeoutMs);
      if (watched) {
         // A connection node that is unset or cannot be read is treated as gone.
         if (Vmdb_IsUnset(ctx, cnxPath) != 0) {
            r = VMDB_E_PIPE_BROKEN;
            break;
         }
         int32_t code = 0;
         r = Vmdb_GetInt(ctx, lastError, &code);
         if (r < 0) {
            break;
         }
         if (code < 0) {
            r = VMDB_E_PIPE_BROKEN;
            break;
         }
      }
      // All exits from the loop pass through the code below it, which clears the waiting mark and
      // restores the current path.
      if (timeoutMs == 0) {
         r = 1;
         break;
      }
   }
   ctx->state->waiting = 0;
   Vmdb_SetCurrentPath(ctx, saved);
   return r;
}

// Returns 0 when the schema knows the path, 1 when it does not, and a negative code if the path
// cannot be made absolute.
VmdbError
Vmdb_CheckSchemaPath(VmdbCtx *ctx, const char *path)
{
   char abs[VMDB_MAX_PATH];
   VmdbError r = Vmdb_GetAbsPath(ctx, path, abs);
   if (r < 0) {
      return r;
   }
   return VmdbDb_SchemaExists(ctx->db, abs) ? 0 : 1;
}

// Returns 1 when no tuple counts in the subtree and 0 when one does. A path with no array element
// in it gets 0 without a search.
VmdbError
Vmdb_IsArraySubtreeEmpty(VmdbCtx *ctx, const char *path)
{
   if (path == NULL || strstr(path, "/#") == NULL) {
      return 0;
   }
   char abs[VMDB_MAX_PATH], endKey[VMDB_MAX_PATH + 2], key[VMDB_MAX_PATH + 2];
   VmdbCtxLockDb(ctx);
   VmdbError r = VmdbCtxResolve(ctx, path, abs);
   if (r >= 0) {
      r = 1;
      VmdbUtil_SubtreeEnd(abs, endKey);
      RbPackedTree t;
      VmdbDbTupleTree(ctx->db, &t);
      RbPackedKey sk = RbPackedTree_PathKey(&t, abs);
      RbPackedKey ek = RbPackedTree_PathKey(&t, endKey);
      RbPackedTreeNode *end = RbTree_LowerBound(&t, &ek);
      for (RbPackedTreeNode *n = RbTree_LowerBound(&t, &sk); n != NULL && n != end;
           n = RbTree_Next(&t, n)) {
         RbPackedTree_KeyString(&t, n, key, sizeof key);
         // Keys with a component that begins with "##" do not count as content; the first other
         // key settles the answer.
         if (strstr(key, "/##") == NULL) {
            r = 0;
            break;
         }
      }
   }
   VmdbCtxUnlockDb(ctx);
   return r;
}

// Counts the schema nodes or the tuples at and below a path, the path's own entry included. The
// lock covers the whole count, so it is consistent.
int32_t
VmdbDb_CountUnder(VmdbDb *db, const char *path, bool schema)
{
   VmdbDb_Lock(db);
   RbPackedTree t;
   if (schema) {
      VmdbDbSchemaTree(db, &t);
   } else {
      VmdbDbTupleTree(db, &t);
   }
   int32_t count = 0;
   // Every key lies below the root, so the size of the tree is the answer and no range is needed.
   if (strcmp(path, "/") == 0) {
      count = (int32_t)RbTree_Count(&t);
   } else {
      char endKey[VMDB_MAX_PATH + 2];
      VmdbUtil_SubtreeEnd(path, endKey);
      RbPackedKey sk = RbPackedTree_PathKey(&t, path);
      RbPackedKey ek = RbPackedTree_PathKey(&t, endKey);
      RbPackedTreeNode *end = RbTree_LowerBound(&t, &ek);
      for (RbPackedTreeNode *n = RbTree_LowerBound(&t, &sk); n != NULL && n != end;
           n = RbTree_Next(&t, n)) {
         count++;
      }
   }
   VmdbDb_Unlock(db);
   return count;
}
