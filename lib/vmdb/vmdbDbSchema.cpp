/*
 * vmdbDbSchema.cpp --
 *
 *    The schema tree of a database: declaring and verifying nodes, looking
 *    them up, copying a declared subtree, setting flags, and checking a
 *    value against its node's type. Stored nodes keep every string as an
 *    offset in the database's pool; an XREF target is stored relative to
 *    its node and without a trailing "/".
 */
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "base64.h"
#include "log.h"
#include "vmdbCnxInt.h"
#include "vmdbDbInt.h"

static inline const char *
VmdbDbStr(const VmdbDb *db, uint64_t off)
{
   return (const char *)VmdbDbPtr(db, off);
}

static RbPackedTreeNode *
VmdbDbSchemaFind(VmdbDb *db, const char *schemaPath)
{
   RbPackedTree t;
   VmdbDbSchemaTree(db, &t);
   RbPackedKey k = RbPackedTree_PathKey(&t, schemaPath);
   return RbTree_Find(&t, &k);
}

const char *
VmdbDb_LogValue(const VmdbDbSchemaNode *node, const char *value, char *buf, size_t size)
{
   if (value == NULL) {
      snprintf(buf, size, "(null)");
   } else if (node != NULL && node->type == VMDB_TYPE_BINARY) {
      /* Binary values hold secrets (authority cookies, keys): never shown. */
      snprintf(buf, size, "<%zu bytes>", strlen(value));
   } else {
      size_t len = strlen(value);
      snprintf(buf, size, "%.*s%s", 80, value, len > 80 ? "..." : "");
   }
   return buf;
}

/* The target of an XREF node as an absolute schema path ending in "/". */
static const char *
VmdbDbXrefAbsolute(const char *nodePath, const char *relTarget, char *out)
{
   char schemaPath[VMDB_MAX_PATH];
   if (VmdbUtil_GetSchemaPath(nodePath, schemaPath) != 0) {
      return NULL;
   }
   return VmdbUtil_MakePath(schemaPath, relTarget, out);
}

static bool
VmdbDbPathEqualIgnoringSlash(const char *a, const char *b)
{
   size_t la = strlen(a), lb = strlen(b);
   if (la > 0 && a[la - 1] == '/') {
      la--;
   }
   if (lb > 0 && b[lb - 1] == '/') {
      lb--;
   }
   return la == lb && memcmp(a, b, la) == 0;
}

/*
 * What "%ld" of scanf accepts: white space, a sign, then at least one
 * digit; what follows does not matter. Defaults are checked at every
 * declaration, and the scan cost more than the rest of the check.
 */
static bool
VmdbDbLeadsWithInteger(const char *s)
{
   while (*s == ' ' || (*s >= '\t' && *s <= '\r')) {
      s++;
   }
   if (*s == '+' || *s == '-') {
      s++;
   }
   return *s >= '0' && *s <= '9';
}

static VmdbError
VmdbDbTypeCheck(VmdbDb *db, const VmdbDbSchemaNode *node, const char *path,
                const char *value)
{
   switch (node->type) {
   case VMDB_TYPE_NODE:
      return value == NULL ? 0 : -11;
   case VMDB_TYPE_STR:
      return 0;
   case VMDB_TYPE_INT:
      return value != NULL && VmdbDbLeadsWithInteger(value) ? 0 : -11;
   case VMDB_TYPE_BOOL:
      return value != NULL && (strcmp(value, "0") == 0 || strcmp(value, "1") == 0) ? 0
                                                                                   : -11;
   case VMDB_TYPE_ENUM: {
      if (value == NULL) {
         return -11;
      }
      const uint64_t *values = (const uint64_t *)VmdbDbPtr(db, node->enumValues);
      for (int32_t i = 0; i < node->enumCount; i++) {
         if (strcmp(VmdbDbStr(db, values[i]), value) == 0) {
            return 0;
         }
      }
      return -11;
   }
   case VMDB_TYPE_XREF: {
      if (node->xrefTarget == 0) {
         return -11;
      }
      if (value == NULL) {
         return 0;
      }
      char target[VMDB_MAX_PATH], abs[VMDB_MAX_PATH], schemaForm[VMDB_MAX_PATH];
      const char *t = VmdbDbXrefAbsolute(path, VmdbDbStr(db, node->xrefTarget), target);
      const char *v = VmdbUtil_MakePath(path, value, abs);
      if (t == NULL || v == NULL || VmdbUtil_GetSchemaPath(v, schemaForm) != 0) {
         return -11;
      }
      return VmdbDbPathEqualIgnoringSlash(schemaForm, t) ? 0 : -11;
   }
   case VMDB_TYPE_ONEOF: {
      if (value == NULL) {
         return 0;
      }
      if (strchr(value, '/') != NULL) {
         return -11;
      }
      char joined[VMDB_MAX_PATH];
      if (VmdbUtil_JoinPath(path, value, joined) != 0) {
         return -11;
      }
      return VmdbDb_SchemaExists(db, joined) ? 0 : -11;
   }
   case VMDB_TYPE_BINARY:
      return value == NULL || Base64_IsValid(value, strlen(value)) ? 0 : -11;
   default:
      return -10;
   }
}

VmdbError
VmdbDbCheckDataType(VmdbDb *db, const VmdbDbSchemaNode *node, const char *path,
                    const char *value)
{
   VmdbError r = VmdbDbTypeCheck(db, node, path, value);
   if (r < 0) {
      char shown[128];
      Log_Info("VmdbDbCheckDataType failed for path=%s and value=%s: (%d) %s\n", path,
               VmdbDb_LogValue(node, value, shown, sizeof shown), r, Vmdb_GetErrorText(r));
   }
   return r;
}

VmdbError
VmdbDbFindSchemaNode(VmdbDb *db, const char *path, VmdbDbSchemaNode **out)
{
   char schemaPath[VMDB_MAX_PATH];
   if (path == NULL || VmdbUtil_GetSchemaPath(path, schemaPath) != 0) {
      return -16;
   }
   RbPackedTreeNode *n = VmdbDbSchemaFind(db, schemaPath);
   if (n == NULL) {
      return -2;
   }
   *out = (VmdbDbSchemaNode *)VmdbDbPtr(db, n->value);
   return 0;
}

bool
VmdbDb_SchemaExists(VmdbDb *db, const char *path)
{
   VmdbDb_Lock(db);
   VmdbDbSchemaNode *n;
   bool found = VmdbDbFindSchemaNode(db, path, &n) == 0;
   VmdbDb_Unlock(db);
   return found;
}

/* Equal as declarations: everything but the flags. */
static bool
VmdbDbSameDeclaration(VmdbDb *db, const VmdbDbSchemaNode *stored, const VmdbSchemaNode *n,
                      const char *relTarget)
{
   if (stored->type != n->type ||
       !VmdbUtil_StrEqual(VmdbDbStr(db, stored->defaultValue), n->defaultValue) ||
       !VmdbUtil_StrEqual(VmdbDbStr(db, stored->sourceRootLink), n->sourceRootLink) ||
       !VmdbUtil_StrEqual(VmdbDbStr(db, stored->copyRootLink), n->copyRootLink) ||
       !VmdbUtil_StrEqual(VmdbDbStr(db, stored->xrefTarget), relTarget) ||
       stored->enumCount != n->enumCount) {
      return false;
   }
   const uint64_t *values = (const uint64_t *)VmdbDbPtr(db, stored->enumValues);
   for (int32_t i = 0; i < n->enumCount; i++) {
      if (!VmdbUtil_StrEqual(VmdbDbStr(db, values[i]), n->enumValues[i])) {
         return false;
      }
   }
   return true;
}

/* A pool copy of a caller-side node; NULL when any copy fails. */
static VmdbDbSchemaNode *
VmdbDbBuildStored(VmdbDb *db, const VmdbSchemaNode *n, const char *relTarget)
{
   VmdbDbSchemaNode *s = (VmdbDbSchemaNode *)db->pool.Calloc(&db->pool, 1, sizeof *s);
   if (s == NULL) {
      return NULL;
   }
   s->flags = n->flags;
   s->type = n->type;
   bool ok = true;
   struct {
      const char *text;
      uint64_t *slot;
   } strings[] = {
      {n->defaultValue, &s->defaultValue},
      {n->sourceRootLink, &s->sourceRootLink},
      {n->copyRootLink, &s->copyRootLink},
      {relTarget, &s->xrefTarget},
   };
   for (auto &str : strings) {
      if (str.text != NULL) {
         char *copy = VmdbDb_StrDup(db, str.text);
         ok = ok && copy != NULL;
         *str.slot = VmdbDbOff(db, copy);
      }
   }
   if (ok && n->enumCount > 0) {
      uint64_t *values =
         (uint64_t *)db->pool.Calloc(&db->pool, (size_t)n->enumCount, sizeof *values);
      if (values == NULL) {
         ok = false;
      } else {
         s->enumValues = VmdbDbOff(db, values);
         s->enumCount = n->enumCount;
         for (int32_t i = 0; i < n->enumCount && ok; i++) {
            char *copy = VmdbDb_StrDup(db, n->enumValues[i] != NULL ? n->enumValues[i] : "");
            ok = copy != NULL;
            values[i] = VmdbDbOff(db, copy);
         }
      }
   }
   if (!ok) {
      VmdbSchemaNodeFree(db, s);
      return NULL;
   }
   return s;
}

/*
 * Whether the parent (its first pl characters) of a path that a find
 * missed at slot is declared. Every key from the parent up to the path
 * starts with the parent, and no node is ever declared without its
 * parent, so the key just before the insert position starts with the
 * parent exactly when the parent is there; no second descent is needed.
 */
static bool
VmdbDbParentBeforeSlot(RbPackedTree *t, const RbTreeSlot *slot, const char *parent, size_t pl)
{
   if (slot->parent == 0) {
      return false;
   }
   RbPackedTreeNode *before = (RbPackedTreeNode *)MemPool_ToPtr(&t->pool, slot->parent);
   if (slot->side < 0) {
      before = RbTree_Prev(t, before);
   }
   if (before == NULL) {
      return false;
   }
   /* Compared in place, block characters then suffix, without a copy. */
   uint32_t bl = before->key.prefixLength;
   size_t head = pl < bl ? pl : bl;
   if (head > 0 &&
       memcmp(RBPREFIXBLOCK_CHARS(MemPool_ToPtr(&t->pool, before->key.prefix)), parent,
              head) != 0) {
      return false;
   }
   if (pl <= bl) {
      return true;
   }
   const char *suffix =
      before->key.suffix != 0 ? (const char *)MemPool_ToPtr(&t->pool, before->key.suffix) : "";
   return strncmp(suffix, parent + bl, pl - bl) == 0;
}

static VmdbError
VmdbAddSchemaLocked(VmdbDb *db, const char *path, const VmdbSchemaNode *node,
                    bool verifyOnly)
{
   static const char failed[] = "VmdbAddSchema failed: path: %s\n";
   char relBuf[VMDB_MAX_PATH];
   const char *relTarget = NULL;

   if (node->type == VMDB_TYPE_XREF) {
      if (node->xrefTarget == NULL) {
         Log_Info(failed, path);
         return -6;
      }
      const char *rel = node->xrefTarget[0] == '/'
                           ? VmdbUtil_MakeRelativeKeepLeaf(node->xrefTarget, path, relBuf)
                           : node->xrefTarget;
      if (rel == NULL || strlen(rel) >= sizeof relBuf) {
         Log_Info(failed, path);
         return -16;
      }
      if (rel != relBuf) {
         memmove(relBuf, rel, strlen(rel) + 1);
      }
      size_t len = strlen(relBuf);
      if (len > 0 && relBuf[len - 1] == '/') {
         relBuf[len - 1] = '\0';
      }
      relTarget = relBuf;
   }

   /* A search from the last declared node finds this one or its place. */
   RbPackedTree t;
   VmdbDbSchemaTree(db, &t);
   RbPackedKey k = RbPackedTree_PathKey(&t, path);
   RbTreeSlot slot;
   RbPackedTreeNode *found =
      db->schemaHint != 0 ? RbPackedTree_FindSlotNear(
                               &t, (RbPackedTreeNode *)VmdbDbPtr(db, db->schemaHint), &k, &slot)
                          : RbPackedTree_FindSlot(&t, &k, &slot);
   if (found != NULL) {
      if (VmdbDbSameDeclaration(db, (VmdbDbSchemaNode *)VmdbDbPtr(db, found->value), node,
                                relTarget)) {
         return verifyOnly ? 0 : 1;
      }
      Log_Info(failed, path);
      return -13;
   }
   if (verifyOnly) {
      Log_Info(failed, path);
      return -2;
   }
   if (strcmp(path, "/") != 0) {
      /* The parent is the path up to the '/' before its last name (the path ends in '/'). */
      size_t len = strlen(path);
      size_t pl = len - 1;
      while (pl > 0 && path[pl - 1] != '/') {
         pl--;
      }
      if (len > VMDB_MAX_PATH_LEN || pl == 0 || !VmdbDbParentBeforeSlot(&t, &slot, path, pl)) {
         Log_Info(failed, path);
         return -2;
      }
   }

   VmdbDbSchemaNode *stored = VmdbDbBuildStored(db, node, relTarget);
   if (stored == NULL) {
      Log_Info(failed, path);
      return VMDB_E_NOMEM;
   }
   VmdbError r = VmdbDbCheckDataType(db, stored, path, node->defaultValue);
   if (r < 0) {
      Log_Info(failed, path);
      VmdbSchemaNodeFree(db, stored);
      return r;
   }
   /* Nothing above changed the schema tree: the slot still holds. */
   RbPackedTreeNode *inserted = RbPackedTree_InsertAtSlot(&t, &slot, &k, VmdbDbOff(db, stored));
   if (inserted == NULL) {
      Log_Info(failed, path);
      VmdbSchemaNodeFree(db, stored);
      return VMDB_E_NOMEM;
   }
   db->schemaHint = VmdbDbOff(db, inserted);

   if (node->type == VMDB_TYPE_XREF) {
      uint64_t fixed = 0;
      bool ok = true;
      if (VmdbUtil_IsFixedPath(relTarget)) {
         char *copy = VmdbDb_StrDup(db, relTarget);
         ok = copy != NULL;
         fixed = VmdbDbOff(db, copy);
      }
      RbPathTree x;
      VmdbDbXrefTree(db, &x);
      if (!ok || RbTree_Insert(&x, path, fixed) == NULL) {
         VmdbDb_FreeAt(db, fixed);
         Log_Info(failed, path);
         db->schemaHint = 0;
         RbTree_Erase(&t, inserted);  /* the tree's release frees the node */
         return VMDB_E_NOMEM;
      }
   }

   /*
    * Publishing connections keep a minimal set of schema subtrees still
    * to be sent to their peers.
    */
   if (!verifyOnly) {
      VmdbCnxNoteSchema(db, path);
   }
   return r;
}

VmdbError
VmdbAddSchema(VmdbDb *db, const char *path, const VmdbSchemaNode *node, bool verifyOnly)
{
   size_t len = path != NULL ? strlen(path) : 0;
   if (path == NULL || path[0] != '/' || path[len - 1] != '/' || node == NULL) {
      return -6;
   }
   VmdbDb_Lock(db);
   VmdbError r = VmdbAddSchemaLocked(db, path, node, verifyOnly);
   VmdbDb_Unlock(db);
   return r;
}

VmdbError
VmdbDb_AddSchemaNode(VmdbDb *db, const char *path, const VmdbSchemaNode *node)
{
   return VmdbAddSchema(db, path, node, false);
}

VmdbError
VmdbDb_VerifySchemaNode(VmdbDb *db, const char *path, const VmdbSchemaNode *node)
{
   return VmdbAddSchema(db, path, node, true);
}

VmdbError
VmdbDb_CopySchemaNode(VmdbDb *db, const VmdbDbSchemaNode *stored, VmdbSchemaNode *out)
{
   memset(out, 0, sizeof *out);
   out->flags = stored->flags;
   out->type = stored->type;
   bool ok = true;
   struct {
      uint64_t off;
      const char **slot;
   } strings[] = {
      {stored->defaultValue, &out->defaultValue},
      {stored->xrefTarget, &out->xrefTarget},
      {stored->sourceRootLink, &out->sourceRootLink},
      {stored->copyRootLink, &out->copyRootLink},
   };
   for (auto &s : strings) {
      if (s.off != 0) {
         *s.slot = VmdbDb_StrDup(db, VmdbDbStr(db, s.off));
         ok = ok && *s.slot != NULL;
      }
   }
   if (stored->enumCount > 0) {
      const char **values = (const char **)db->pool.Calloc(
         &db->pool, (size_t)stored->enumCount, sizeof *values);
      if (values == NULL) {
         return VMDB_E_NOMEM;
      }
      out->enumValues = values;
      out->enumCount = stored->enumCount;
      const uint64_t *src = (const uint64_t *)VmdbDbPtr(db, stored->enumValues);
      for (int32_t i = 0; i < stored->enumCount; i++) {
         values[i] = VmdbDb_StrDup(db, VmdbDbStr(db, src[i]));
         ok = ok && values[i] != NULL;
      }
   }
   return ok ? VMDB_S_OK : VMDB_E_NOMEM;
}

void
VmdbDb_FreeSchemaNode(VmdbDb *db, VmdbSchemaNode *node)
{
   VmdbDb_Free(db, (void *)node->defaultValue);
   VmdbDb_Free(db, (void *)node->xrefTarget);
   VmdbDb_Free(db, (void *)node->sourceRootLink);
   VmdbDb_Free(db, (void *)node->copyRootLink);
   if (node->enumValues != NULL) {
      for (int32_t i = 0; i < node->enumCount; i++) {
         VmdbDb_Free(db, (void *)node->enumValues[i]);
      }
      VmdbDb_Free(db, (void *)node->enumValues);
   }
   memset(node, 0, sizeof *node);
}

VmdbError
VmdbDb_GetSchemaNode(VmdbDb *db, const char *path, VmdbSchemaNode *out)
{
   VmdbDb_Lock(db);
   VmdbDbSchemaNode *stored;
   VmdbError r = VmdbDbFindSchemaNode(db, path, &stored);
   if (r == 0) {
      r = VmdbDb_CopySchemaNode(db, stored, out);
   }
   VmdbDb_Unlock(db);
   return r;
}

VmdbError
VmdbDb_CheckFlags(VmdbDb *db, const char *path, uint32_t mask)
{
   VmdbDb_Lock(db);
   VmdbDbSchemaNode *stored;
   VmdbError r = VmdbDbFindSchemaNode(db, path, &stored);
   if (r == 0 && (stored->flags & mask) == 0) {
      r = -37;
   }
   VmdbDb_Unlock(db);
   return r;
}

namespace {

struct SchemaEntry {
   std::string path;
   VmdbDbSchemaNode *node;
};

VmdbError
VmdbDbCollect(void *arg, const char *, const char *key, void *record)
{
   static_cast<std::vector<SchemaEntry> *>(arg)->push_back(
      {key, static_cast<VmdbDbSchemaNode *>(record)});
   return 0;
}

}  // namespace

/*
 * Copies every schema node under the source (resolved against the
 * destination) to the same place under the destination. The subtree is
 * collected first, because the copy inserts into the tree being walked.
 * Returns the first failure, so that a caller never takes a partial copy
 * for a good one.
 */
VmdbError
VmdbDb_CopySchemaSubtree(VmdbDb *db, const char *destination, const char *source)
{
   char srcRoot[VMDB_MAX_PATH];
   const char *S = VmdbUtil_MakePath(destination, source, srcRoot);
   if (S == NULL) {
      return -16;
   }
   std::string sroot = S;
   const char *D = destination;

   VmdbDb_Lock(db);
   std::vector<SchemaEntry> entries;
   VmdbDb_ForEachTuple(db, sroot.c_str(), true, VmdbDbCollect, &entries);
   VmdbError r = 0;
   for (const SchemaEntry &e : entries) {
      char rel[VMDB_MAX_PATH], newPath[VMDB_MAX_PATH], target[VMDB_MAX_PATH];
      char srcLink[VMDB_MAX_PATH], copyLink[VMDB_MAX_PATH];
      const char *relp = VmdbUtil_MakeRelative(e.path.c_str(), sroot.c_str(), rel);
      if (relp == NULL || VmdbUtil_JoinPath(D, relp, newPath) != 0) {
         r = -16;
         break;
      }
      const VmdbDbSchemaNode *s = e.node;
      VmdbSchemaNode n = {};
      n.flags = s->flags;
      n.type = s->type;
      n.defaultValue = VmdbDbStr(db, s->defaultValue);
      if (s->xrefTarget != 0) {
         n.xrefTarget = VmdbUtil_MakePath(e.path.c_str(), VmdbDbStr(db, s->xrefTarget), target);
      }
      std::vector<const char *> values;
      const uint64_t *src = (const uint64_t *)VmdbDbPtr(db, s->enumValues);
      for (int32_t i = 0; i < s->enumCount; i++) {
         values.push_back(VmdbDbStr(db, src[i]));
      }
      n.enumValues = values.empty() ? NULL : values.data();
      n.enumCount = s->enumCount;
      n.sourceRootLink = VmdbUtil_MakeRelative(sroot.c_str(), newPath, srcLink);
      n.copyRootLink = VmdbUtil_MakeRelative(D, newPath, copyLink);
      if ((s->xrefTarget != 0 && n.xrefTarget == NULL) || n.sourceRootLink == NULL ||
          n.copyRootLink == NULL) {
         r = -16;
         break;
      }
      r = VmdbDb_AddSchemaNode(db, newPath, &n);
      if (r < 0) {
         break;
      }
      r = 0;
   }
   VmdbDb_Unlock(db);
   return r;
}

VmdbError
VmdbDb_SetSchemaFlags(VmdbDb *db, const char *path, uint32_t flags)
{
   VmdbDb_Lock(db);
   VmdbDb_ForEachTuple(db, path, true,
                       [](void *arg, const char *, const char *, void *record) -> VmdbError {
                          static_cast<VmdbDbSchemaNode *>(record)->flags =
                             *static_cast<uint32_t *>(arg);
                          return 0;
                       },
                       &flags);
   VmdbDb_Unlock(db);
   return 0;
}
