/*
 * cbTree.cpp --
 *
 *    The callback trie (see vmdbCbTree.h). Paths are split into
 *    components once, on a heap copy; the recursive workers walk the
 *    component list by index. Element children sort right after their
 *    wildcard ("#" < "#1" < "#a"), so a wildcard's elements are found in
 *    the run of entries that follows it and begins with its text; "##"
 *    names inside the run of "#" are stepped over, so a parent holding
 *    both kinds still gets every copy carried to its elements.
 */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "vmdbCbTree.h"
#include "vmdbSortedArray.h"

namespace {

enum class CbMode { Adding, Removing };

/* A path split at its separators; the first character is skipped. */
struct CbPath {
   // Owns the buffer that comps points into, so a CbPath must not be copied: each copy would free
   // it. The workers take it by reference.
   char *copy = nullptr;
   std::vector<const char *> comps;

   ~CbPath() { free(copy); }
   // "/a/b" gives "a" and "b". An empty path or a lone separator gives no components and so means
   // the root; a trailing separator adds nothing, while a doubled one yields an empty component.
   bool Split(const char *path, char sep) {
      copy = strdup(path);
      if (copy == nullptr) {
         return false;
      }
      char *p = copy[0] != '\0' ? copy + 1 : copy;
      while (*p != '\0') {
         comps.push_back(p);
         char *e = strchr(p, sep);
         if (e == nullptr) {
            break;
         }
         *e = '\0';
         p = e + 1;
      }
      return true;
   }
   size_t Count() const { return comps.size(); }
};

VmdbCbTreeNode *
CbNode(const VmdbCbTree *t, uint64_t off)
{
   return (VmdbCbTreeNode *)MemPool_ToPtr(&t->pool, off);
}

/* A handle on a node's child array, built on the fly: no value release. */
SortedArray
CbChildArray(const VmdbCbTree *t, const VmdbCbTreeNode *n)
{
   SortedArray a{};
   a.pool = t->pool;
   a.header = (SortedArrayHeader *)MemPool_ToPtr(&t->pool, n->children);
   return a;
}

void
VmdbCbTree_FreeData(VmdbCbTree *t, uint64_t data)
{
   // Each setter clears the other callback, so they do not compete. With neither set the value is
   // simply dropped.
   if (t->dataFree != nullptr) {
      t->dataFree(data);
   } else if (t->dataFreeWithPool != nullptr) {
      t->dataFreeWithPool(t, data);
   }
}

/* The default data is shared by every node and never released. */
void
VmdbCbTreeReleaseData(VmdbCbTree *t, uint64_t data)
{
   if (data != t->header->defaultData) {
      VmdbCbTree_FreeData(t, data);
   }
}

// regCount holds the entries of a node and of everything below it, copies carried over from
// wildcards included, so each change climbs through the parents up to the root.
void
VmdbCbTreeAdjust(VmdbCbTree *t, VmdbCbTreeNode *n, int32_t delta)
{
   for (; n != nullptr; n = CbNode(t, n->parent)) {
      n->regCount += delta;
   }
}

char *
VmdbCbTreeCopyName(VmdbCbTree *t, const char *name)
{
   size_t len = strlen(name);
   char *copy = (char *)t->pool.Alloc(&t->pool, len + 1);
   if (copy != nullptr) {
      memcpy(copy, name, len + 1);
   }
   return copy;
}

// The node is not linked to a parent yet and its regCount is 0. On failure the data stays with the
// caller, as nothing here releases it.
VmdbCbTreeNode *
VmdbCbTree_NewNode(VmdbCbTree *t, const char *name, uint64_t data)
{
   char *copy = VmdbCbTreeCopyName(t, name);
   if (copy == nullptr) {
      return nullptr;
   }
   VmdbCbTreeNode *n = (VmdbCbTreeNode *)t->pool.Calloc(&t->pool, 1, sizeof *n);
   if (n == nullptr) {
      t->pool.Free(&t->pool, copy);
      return nullptr;
   }
   n->name = MemPool_ToOffset(&t->pool, copy);
   n->data = data;
   t->header->nodeCount++;
   return n;
}

// The array is made when the first child comes; until then children is 0, which the readers take
// as no children.
bool
VmdbCbTree_EnsureChildren(VmdbCbTree *t, VmdbCbTreeNode *n)
{
   if (n->children != 0) {
      return true;
   }
   SortedArray a{};
   a.pool = t->pool;
   if (!SortedArray_Init(&a, (int32_t)t->header->childCapacity,
                         (int32_t)t->header->childGrowth)) {
      return false;
   }
   n->children = MemPool_ToOffset(&t->pool, a.header);
   return true;
}

// The array sorts the child by the name it has now, so the name must be final before the call.
// parent is set only once the insert has succeeded; regCounts are left to the caller.
bool
VmdbCbTree_AttachChild(VmdbCbTree *t, VmdbCbTreeNode *parent, VmdbCbTreeNode *child)
{
   if (!VmdbCbTree_EnsureChildren(t, parent)) {
      return false;
   }
   SortedArray a = CbChildArray(t, parent);
   if (!SortedArray_Insert(&a, VmdbCbTree_Name(t, child), MemPool_ToOffset(&t->pool, child))) {
      return false;
   }
   child->parent = MemPool_ToOffset(&t->pool, parent);
   return true;
}

// Releases the node's own memory only, neither its data nor its child nodes; DeleteSubtree deals
// with those first.
void
VmdbCbTree_FreeNode(VmdbCbTree *t, VmdbCbTreeNode *n)
{
   if (n->children != 0) {
      SortedArray a = CbChildArray(t, n);
      SortedArray_Destroy(&a);
   }
   t->pool.Free(&t->pool, MemPool_ToPtr(&t->pool, n->name));
   t->pool.Free(&t->pool, n);
   t->header->nodeCount--;
}

VmdbCbTreeNode *
VmdbCbTree_AddChild(VmdbCbTree *t, VmdbCbTreeNode *parent, const char *name, uint64_t data)
{
   VmdbCbTreeNode *n = VmdbCbTree_NewNode(t, name, data);
   if (n == nullptr) {
      return nullptr;
   }
   if (!VmdbCbTree_AttachChild(t, parent, n)) {
      VmdbCbTree_FreeNode(t, n);
      return nullptr;
   }
   return n;
}

/* Frees the subtree; the parent's array entry is left to the caller. */
void
VmdbCbTree_DeleteSubtree(VmdbCbTree *t, VmdbCbTreeNode *n)
{
   // Deleting a child leaves its entry in this node's array, so count and index stay valid through
   // the loop; the array itself goes with the node below.
   int32_t count = VmdbCbTree_ChildCount(t, n);
   for (int32_t i = 0; i < count; i++) {
      VmdbCbTree_DeleteSubtree(t, VmdbCbTree_ChildAt(t, n, i));
   }
   VmdbCbTreeReleaseData(t, n->data);
   VmdbCbTree_FreeNode(t, n);
}

// Takes the entry out of the parent's array before the node is freed. The ancestors' regCounts are
// not touched, so callers pass a node whose count is 0 or subtract the count themselves.
void
VmdbCbTree_RemoveNode(VmdbCbTree *t, VmdbCbTreeNode *n)
{
   VmdbCbTreeNode *parent = CbNode(t, n->parent);
   if (parent != nullptr && parent->children != 0) {
      SortedArray a = CbChildArray(t, parent);
      int32_t idx;
      if (SortedArray_Find(&a, VmdbCbTree_Name(t, n), &idx)) {
         SortedArray_RemoveAt(&a, idx);
      }
   }
   VmdbCbTree_DeleteSubtree(t, n);
}

// Does not re-sort the parent's array, so it fits only a node that is not attached yet, as in
// CloneSubtree. The new name is copied before the old one is freed, so a failure changes nothing.
bool
VmdbCbTree_Rename(VmdbCbTree *t, VmdbCbTreeNode *n, const char *name)
{
   char *copy = VmdbCbTreeCopyName(t, name);
   if (copy == nullptr) {
      return false;
   }
   t->pool.Free(&t->pool, MemPool_ToPtr(&t->pool, n->name));
   n->name = MemPool_ToOffset(&t->pool, copy);
   return true;
}

/* Copies s's subtree (data cloned, regCounts kept) under q, renamed. */
VmdbCbTreeNode *
VmdbCbTree_CloneSubtree(VmdbCbTree *t, VmdbCbTreeNode *s, const char *newName,
                        VmdbCbTreeNode *q)
{
   uint64_t data = t->header->defaultData;
   if (s->data != data && !t->cloneData(t, s->data, &data)) {
      return nullptr;
   }
   VmdbCbTreeNode *n = VmdbCbTree_NewNode(t, VmdbCbTree_Name(t, s), data);
   // No node holds the cloned data yet, so it is released by hand; in the later failures
   // DeleteSubtree does it.
   if (n == nullptr) {
      VmdbCbTreeReleaseData(t, data);
      return nullptr;
   }
   n->regCount = s->regCount;
   int32_t count = VmdbCbTree_ChildCount(t, s);
   for (int32_t i = 0; i < count; i++) {
      if (VmdbCbTree_CloneSubtree(t, VmdbCbTree_ChildAt(t, s, i), nullptr, n) == nullptr) {
         VmdbCbTree_DeleteSubtree(t, n);
         return nullptr;
      }
   }
   // Renaming comes before attaching so that the array sorts the copy under its new name. q
   // receives the copy only when it is complete, so a failure leaves no partial subtree in the
   // tree.
   if ((newName != nullptr && !VmdbCbTree_Rename(t, n, newName)) ||
       (q != nullptr && !VmdbCbTree_AttachChild(t, q, n))) {
      VmdbCbTree_DeleteSubtree(t, n);
      return nullptr;
   }
   return n;
}

VmdbCbTreeNode *VmdbCbTree_AddFrom(VmdbCbTree *t, VmdbCbTreeNode *node, const CbPath &path,
                                   size_t i, uint64_t entry);
void VmdbCbTree_RemoveFrom(VmdbCbTree *t, VmdbCbTreeNode *node, const CbPath &path,
                           size_t i, uint64_t entry);

bool
VmdbCbTreeAddEntry(VmdbCbTree *t, VmdbCbTreeNode *n, uint64_t entry)
{
   uint64_t data;
   // The node may still hold the shared default, so addEntry has to hand back a separate value
   // rather than change that one in place.
   if (!t->addEntry(t, n->data, entry, &data)) {
      return false;
   }
   n->data = data;
   VmdbCbTreeAdjust(t, n, 1);
   return true;
}

/* Carries an add or remove on wildcard w's path to p's element children. */
void
VmdbCbTree_Propagate(VmdbCbTree *t, CbMode mode, VmdbCbTreeNode *p, const char *w,
                     const CbPath &path, size_t i, uint64_t entry)
{
   SortedArray a = CbChildArray(t, p);
   int32_t j;
   if (!SortedArray_Find(&a, w, &j)) {
      return;
   }
   // Starts right behind the wildcard. With children "#", "##", "##a", "#1", "#a", "b" and w "#",
   // the two "##" names are passed over, "#1" and "#a" get the change, and "b" lacks the prefix
   // and ends the loop.
   j++;
   while (j < SortedArray_Count(&a)) {
      VmdbCbTreeNode *e = CbNode(t, SortedArray_ValueAt(&a, j));
      const char *name = VmdbCbTree_Name(t, e);
      if (strncmp(name, w, strlen(w)) != 0) {
         break;
      }
      const char *ew = VmdbCbTree_WildcardOf(name);
      if (ew == nullptr || strcmp(ew, w) != 0) {
         /* "##" names sort inside the run of "#" ones: step over them. */
         j++;
         continue;
      }
      if (mode == CbMode::Adding) {
         bool ok = i == path.Count() ? VmdbCbTreeAddEntry(t, e, entry)
                                     : VmdbCbTree_AddFrom(t, e, path, i, entry) != nullptr;
         if (!ok) {
            return;
         }
         j++;
      } else {
         VmdbCbTree_RemoveFrom(t, e, path, i, entry);
         // Removing e moves the next entry to j, so j advances only when e stays.
         if (e->regCount == 0) {
            VmdbCbTree_RemoveNode(t, e);
         } else {
            j++;
         }
      }
   }
}

VmdbCbTreeNode *
VmdbCbTree_AddFrom(VmdbCbTree *t, VmdbCbTreeNode *node, const CbPath &path, size_t i,
                   uint64_t entry)
{
   for (; i < path.Count(); i++) {
      const char *c = path.comps[i];
      VmdbCbTreeNode *child = VmdbCbTree_Child(t, node, c);
      if (child == nullptr) {
         const char *w = VmdbCbTree_WildcardOf(c);
         VmdbCbTreeNode *wc = w != nullptr ? VmdbCbTree_Child(t, node, w) : nullptr;
         // A new element starts as a copy of its wildcard sibling, so it also holds what was
         // registered on the wildcard before. The ancestors have to gain the copied count too. If
         // "#" holds 2 entries, the first add on "#a" clones them, raises the parent by 2, and the
         // new entry then makes the count of "#a" 3.
         if (wc != nullptr) {
            child = VmdbCbTree_CloneSubtree(t, wc, c, node);
            if (child == nullptr) {
               return nullptr;
            }
            VmdbCbTreeAdjust(t, node, child->regCount);
         } else {
            child = VmdbCbTree_AddChild(t, node, c, t->header->defaultData);
            if (child == nullptr) {
               return nullptr;
            }
         }
      }
      // Elements that already exist get their own copy of the entry, placed by the rest of the
      // path. The wildcard is in the array by now, which Propagate needs to find them.
      if (VmdbCbTree_IsWildcard(c)) {
         VmdbCbTree_Propagate(t, CbMode::Adding, node, c, path, i + 1, entry);
      }
      node = child;
   }
   return VmdbCbTreeAddEntry(t, node, entry) ? node : nullptr;
}

// Goes down to the entry and prunes on the way back: each call removes the child it went into once
// that child's count is 0. The node it started at is left to the caller, and so the root stays.
void
VmdbCbTree_RemoveFrom(VmdbCbTree *t, VmdbCbTreeNode *node, const CbPath &path, size_t i,
                      uint64_t entry)
{
   if (i == path.Count()) {
      uint64_t data;
      if (t->removeEntry(t, node->data, entry, &data)) {
         node->data = data;
         VmdbCbTreeAdjust(t, node, -1);
      }
      return;
   }
   const char *c = path.comps[i];
   VmdbCbTreeNode *child = VmdbCbTree_Child(t, node, c);
   if (child == nullptr) {
      return;
   }
   // Must run before the descent: that may empty the wildcard and have it removed, and Propagate
   // finds the elements only by way of the wildcard's own array entry.
   if (VmdbCbTree_IsWildcard(c)) {
      VmdbCbTree_Propagate(t, CbMode::Removing, node, c, path, i + 1, entry);
   }
   VmdbCbTree_RemoveFrom(t, child, path, i + 1, entry);
   if (child->regCount == 0) {
      VmdbCbTree_RemoveNode(t, child);
      return;
   }
   /* An element that holds nothing but the wildcard's copies goes too. */
   const char *w = VmdbCbTree_WildcardOf(c);
   VmdbCbTreeNode *wc = w != nullptr ? VmdbCbTree_Child(t, node, w) : nullptr;
   // An element made by an add holds a copy of each wildcard entry, so equal counts mean that it
   // has none of its own. With 2 entries on "#" and 3 on "#a", removing the element's own one
   // leaves 2 and 2; "#a" goes and its 2 copies are taken off the ancestors.
   if (wc != nullptr && child->regCount == wc->regCount) {
      // Saved first, because RemoveNode frees child.
      int32_t count = child->regCount;
      VmdbCbTree_RemoveNode(t, child);
      VmdbCbTreeAdjust(t, node, -count);
   }
}

} // namespace

extern "C" {

bool
VmdbCbTree_IsWildcard(const char *name)
{
   return strcmp(name, "#") == 0 || strcmp(name, "##") == 0;
}

// Maps an element to its wildcard: "#a" to "#" and "##a" to "##". Plain names and the wildcards
// themselves give null.
const char *
VmdbCbTree_WildcardOf(const char *name)
{
   if (name[0] != '#' || name[1] == '\0') {
      return nullptr;
   }
   if (name[1] != '#') {
      return "#";
   }
   return name[2] != '\0' ? "##" : nullptr;
}

// t->pool must be set beforehand. The header is stored before the root is made because NewNode
// counts nodes in it, and it goes back to null on failure, which Destroy checks for.
bool
VmdbCbTree_InitHeader(VmdbCbTree *t, char separator, uint64_t defaultData,
                      uint32_t childCapacity, uint32_t childGrowth)
{
   VmdbCbTreeHeader *h =
      (VmdbCbTreeHeader *)t->pool.Calloc(&t->pool, 1, sizeof(VmdbCbTreeHeader));
   t->header = h;
   if (h == nullptr) {
      return false;
   }
   h->separator = separator;
   h->defaultData = defaultData;
   h->childCapacity = childCapacity;
   h->childGrowth = childGrowth;
   VmdbCbTreeNode *root = VmdbCbTree_NewNode(t, "", defaultData);
   if (root == nullptr) {
      t->pool.Free(&t->pool, h);
      t->header = nullptr;
      return false;
   }
   h->root = MemPool_ToOffset(&t->pool, root);
   return true;
}

// The handle lives in the pool and keeps its own copy of the MemPool, so the caller's may go. The
// callbacks start out null: addEntry, removeEntry and cloneData have to be set before adds and
// removes reach them.
VmdbCbTree *
VmdbCbTree_New(const MemPool *pool, char separator, uint64_t defaultData,
               uint32_t childCapacity, uint32_t childGrowth)
{
   MemPool copy = *pool;
   VmdbCbTree *t = (VmdbCbTree *)copy.Calloc(&copy, 1, sizeof *t);
   if (t == nullptr) {
      return nullptr;
   }
   t->pool = copy;
   t->ownsHandle = 1;
   if (!VmdbCbTree_InitHeader(t, separator, defaultData, childCapacity, childGrowth)) {
      copy.Free(&copy, t);
      return nullptr;
   }
   return t;
}

VmdbCbTree *
VmdbCbTree_NewStdHeap(char separator, uint64_t defaultData, uint32_t childCapacity,
                      uint32_t childGrowth)
{
   MemPool pool;
   MemPool_InitStdHeap(&pool);
   return VmdbCbTree_New(&pool, separator, defaultData, childCapacity, childGrowth);
}

void
VmdbCbTree_Destroy(VmdbCbTree *t)
{
   if (t == nullptr) {
      return;
   }
   if (t->header != nullptr) {
      VmdbCbTree_DeleteSubtree(t, VmdbCbTree_Root(t));
      t->pool.Free(&t->pool, t->header);
      t->header = nullptr;
   }
   if (t->ownsHandle) {
      // The pool lies inside the handle being freed, so Free works on a copy.
      MemPool copy = t->pool;
      copy.Free(&copy, t);
   }
}

VmdbCbTreeNode *
VmdbCbTree_Add(VmdbCbTree *t, const char *path, uint64_t entry)
{
   CbPath p;
   if (!p.Split(path, t->header->separator)) {
      return nullptr;
   }
   return VmdbCbTree_AddFrom(t, VmdbCbTree_Root(t), p, 0, entry);
}

// False only means that the path could not be copied; an entry or path that is not found still
// gives true.
bool
VmdbCbTree_Remove(VmdbCbTree *t, const char *path, uint64_t entry)
{
   CbPath p;
   if (!p.Split(path, t->header->separator)) {
      return false;
   }
   VmdbCbTree_RemoveFrom(t, VmdbCbTree_Root(t), p, 0, entry);
   return true;
}

namespace {

/* The deepest node matching components i onwards, below node. */
VmdbCbTreeNode *
VmdbCbTree_LookupFrom(VmdbCbTree *t, VmdbCbTreeNode *node, const CbPath &path, size_t i,
                      bool *matchedAll)
{
   // An exact child wins; the wildcard stands in for an element that has no node. With only "/a/#"
   // in the tree, "/a/#7/x" ends at "#" with matchedAll false.
   for (; i < path.comps.size(); i++) {
      const char *c = path.comps[i];
      VmdbCbTreeNode *child = VmdbCbTree_Child(t, node, c);
      const char *w = VmdbCbTree_WildcardOf(c);
      if (child == nullptr && w != nullptr) {
         child = VmdbCbTree_Child(t, node, w);
      }
      if (child == nullptr) {
         *matchedAll = false;
         return node;
      }
      node = child;
   }
   *matchedAll = true;
   return node;
}

} // namespace

// Null means that the path could not be copied, and matchedAll is then not written.
VmdbCbTreeNode *
VmdbCbTree_Lookup(VmdbCbTree *t, const char *path, bool *matchedAll)
{
   CbPath p;
   if (!p.Split(path, t->header->separator)) {
      return nullptr;
   }
   return VmdbCbTree_LookupFrom(t, VmdbCbTree_Root(t), p, 0, matchedAll);
}

// Matches exactly: "#7" does not fall back to "#" as it does in Lookup.
VmdbCbTreeNode *
VmdbCbTree_FindPath(VmdbCbTree *t, const char *path)
{
   CbPath p;
   if (!p.Split(path, t->header->separator)) {
      return nullptr;
   }
   VmdbCbTreeNode *node = VmdbCbTree_Root(t);
   for (const char *c : p.comps) {
      node = VmdbCbTree_Child(t, node, c);
      if (node == nullptr) {
         return nullptr;
      }
   }
   return node;
}

// Bypasses registration: no regCount changes, and wildcards are neither cloned nor propagated. A
// later Remove that passes through such a node deletes it if its regCount is still 0.
VmdbCbTreeNode *
VmdbCbTree_InsertPath(VmdbCbTree *t, const char *path, uint64_t data)
{
   CbPath p;
   if (!p.Split(path, t->header->separator)) {
      return nullptr;
   }
   VmdbCbTreeNode *node = VmdbCbTree_Root(t);
   for (const char *c : p.comps) {
      VmdbCbTreeNode *child = VmdbCbTree_Child(t, node, c);
      if (child == nullptr) {
         child = VmdbCbTree_AddChild(t, node, c, t->header->defaultData);
         if (child == nullptr) {
            return nullptr;
         }
      }
      node = child;
   }
   node->data = data;
   return node;
}

VmdbCbTreeNode *
VmdbCbTree_Root(const VmdbCbTree *t)
{
   return CbNode(t, t->header->root);
}

VmdbCbTreeNode *
VmdbCbTree_Parent(const VmdbCbTree *t, const VmdbCbTreeNode *n)
{
   return CbNode(t, n->parent);
}

const char *
VmdbCbTree_Name(const VmdbCbTree *t, const VmdbCbTreeNode *n)
{
   return (const char *)MemPool_ToPtr(&t->pool, n->name);
}

uint64_t
VmdbCbTree_Data(const VmdbCbTree *, const VmdbCbTreeNode *n)
{
   return n->data;
}

// The old value is not released here; that is left to the caller.
void
VmdbCbTree_SetData(VmdbCbTree *, VmdbCbTreeNode *n, uint64_t data)
{
   n->data = data;
}

int32_t
VmdbCbTree_RegCount(const VmdbCbTree *, const VmdbCbTreeNode *n)
{
   return n->regCount;
}

uint32_t
VmdbCbTree_NodeCount(const VmdbCbTree *t)
{
   return t->header->nodeCount;
}

int32_t
VmdbCbTree_ChildCount(const VmdbCbTree *t, const VmdbCbTreeNode *n)
{
   if (n->children == 0) {
      return 0;
   }
   SortedArray a = CbChildArray(t, n);
   return SortedArray_Count(&a);
}

VmdbCbTreeNode *
VmdbCbTree_ChildAt(const VmdbCbTree *t, const VmdbCbTreeNode *n, int32_t index)
{
   if (n->children == 0) {
      return nullptr;
   }
   SortedArray a = CbChildArray(t, n);
   SortedArrayEntry *e = SortedArray_EntryAt(&a, index);
   return e != nullptr ? CbNode(t, e->value) : nullptr;
}

VmdbCbTreeNode *
VmdbCbTree_Child(const VmdbCbTree *t, const VmdbCbTreeNode *n, const char *name)
{
   if (n->children == 0) {
      return nullptr;
   }
   SortedArray a = CbChildArray(t, n);
   int32_t idx;
   return SortedArray_Find(&a, name, &idx) ? CbNode(t, SortedArray_ValueAt(&a, idx))
                                           : nullptr;
}

// Clears the other kind of callback too, so a null fn leaves the tree releasing no data at all.
// The return value is the former callback of this kind only.
VmdbCbTreeDataFreeFn
VmdbCbTree_SetDataFree(VmdbCbTree *t, VmdbCbTreeDataFreeFn fn)
{
   VmdbCbTreeDataFreeFn old = t->dataFree;
   t->dataFree = fn;
   t->dataFreeWithPool = nullptr;
   return old;
}

VmdbCbTreeDataFreeWithPoolFn
VmdbCbTree_SetDataFreeWithPool(VmdbCbTree *t, VmdbCbTreeDataFreeWithPoolFn fn)
{
   VmdbCbTreeDataFreeWithPoolFn old = t->dataFreeWithPool;
   t->dataFreeWithPool = fn;
   t->dataFree = nullptr;
   return old;
}

} // extern "C"
