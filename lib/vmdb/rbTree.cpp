/*
 * rbTree.cpp --
 *
 *    The four instances of the offset red-black tree template, and the
 *    prefix sharing of RbPackedTree.
 *
 *    Prefix sharing: an inserted key remembers the node it shared the
 *    most leading characters with on the way down. From 8 shared
 *    characters on, the two keys share one reference-counted block; a
 *    block is only replaced by a longer one when the shared length reaches
 *    the next multiple of 8 beyond it, otherwise the new key takes part of
 *    the existing block. A block's count never wraps: once 65535 keys use
 *    a block, a further key that would join it stays unshared.
 */
#include <string.h>

#include "rbtreeC.h"

using rbtree::RbTreeT;

// Each use emits an Impl alias and a set of C functions forwarding to the template. Insert keeps
// duplicates, placing a new key right of equal ones; InsertNode with a non-null node uses the
// caller's memory, which Erase then does not free. InitHeader allocates through tree->pool, so the
// pool must be set beforehand. At most one value-free callback is active: setting either kind
// clears the other and returns the previous callback of its own kind only.
#define RBTREE_DEFINE(T, Traits)                                                   \
   using T##Impl = RbTreeT<rbtree::Traits>;                                        \
   extern "C" {                                                                    \
   T *T##_New(void)                                                                \
   {                                                                               \
      MemPool pool;                                                                \
      MemPool_InitStdHeap(&pool);                                                  \
      return T##Impl::New(&pool, nullptr);                                         \
   }                                                                               \
   T *T##_NewInPool(const MemPool *pool) { return T##Impl::New(pool, nullptr); }   \
   T *T##_NewInPoolWithSentinel(const MemPool *pool, T##Node *sentinel)            \
   {                                                                               \
      return T##Impl::New(pool, sentinel);                                         \
   }                                                                               \
   bool T##_InitHeader(T *tree, T##Node *sentinel)                                 \
   {                                                                               \
      return T##Impl::InitHeader(tree, sentinel);                                  \
   }                                                                               \
   void T##_Destroy(T *tree) { T##Impl::Destroy(tree); }                           \
   uint32_t T##_Count(const T *tree) { return tree->header->count; }               \
   RbTreeValueFreeFn T##_SetValueFree(T *tree, RbTreeValueFreeFn fn)               \
   {                                                                               \
      RbTreeValueFreeFn old = tree->valueFree;                                     \
      tree->valueFree = fn;                                                        \
      tree->valueFreeWithPool = nullptr;                                           \
      return old;                                                                  \
   }                                                                               \
   RbTreeValueFreeWithPoolFn T##_SetValueFreeWithPool(T *tree,                     \
                                                      RbTreeValueFreeWithPoolFn fn) \
   {                                                                               \
      RbTreeValueFreeWithPoolFn old = tree->valueFreeWithPool;                     \
      tree->valueFreeWithPool = fn;                                                \
      tree->valueFree = nullptr;                                                   \
      return old;                                                                  \
   }                                                                               \
   T##Node *T##_Insert(T *tree, T##Impl::Key key, uint64_t value)                  \
   {                                                                               \
      return T##Impl::Insert(tree, nullptr, key, value);                           \
   }                                                                               \
   T##Node *T##_InsertNode(T *tree, T##Node *node, T##Impl::Key key, uint64_t value) \
   {                                                                               \
      return T##Impl::Insert(tree, node, key, value);                              \
   }                                                                               \
   void T##_Erase(T *tree, T##Node *node) { T##Impl::Erase(tree, node); }          \
   void T##_EraseRange(T *tree, T##Node *first, T##Node *last)                     \
   {                                                                               \
      T##Impl::EraseRange(tree, first, last);                                      \
   }                                                                               \
   void T##_Clear(T *tree) { T##Impl::Clear(tree); }                               \
   void T##_Swap(T *a, T *b) { T##Impl::Swap(a, b); }                              \
   T##Node *T##_Find(T *tree, T##Impl::Key key) { return T##Impl::Find(tree, key); } \
   T##Node *T##_LowerBound(T *tree, T##Impl::Key key)                              \
   {                                                                               \
      return T##Impl::Bound(tree, key, false);                                     \
   }                                                                               \
   T##Node *T##_UpperBound(T *tree, T##Impl::Key key)                              \
   {                                                                               \
      return T##Impl::Bound(tree, key, true);                                      \
   }                                                                               \
   T##Node *T##_First(T *tree) { return T##Impl::First(tree); }                    \
   T##Node *T##_Next(T *tree, T##Node *node) { return T##Impl::Next(tree, node); } \
   T##Node *T##_Prev(T *tree, T##Node *node) { return T##Impl::Prev(tree, node); } \
   }

// The expansions also declare the Impl aliases that the wrappers further down use, so they have to
// come first.
RBTREE_DEFINE(RbPathTree, PathTraits)
RBTREE_DEFINE(RbStrTree, StrTraits)
RBTREE_DEFINE(RbIntTree, IntTraits)
RBTREE_DEFINE(RbPackedTree, PackedTraits)

namespace {

/* Drops the first k characters of a key's suffix. */
void
RbPackedDropChars(RbPackedTree *tree, RbPackedKey *key, uint32_t k)
{
   // An empty suffix is stored as offset 0, so there is nothing to shorten or free.
   if (k == 0 || key->suffix == 0) {
      return;
   }
   MemPool *pool = &tree->pool;
   char *s = (char *)MemPool_ToPtr(pool, key->suffix);
   // k must not exceed the suffix length, because the unsigned subtraction would wrap. A
   // 13-character suffix with k = 8 leaves r = 5.
   size_t r = strlen(s) - k;
   // The whole suffix is covered by the prefix now; offset 0 stands for the empty rest and needs
   // no allocation.
   if (r == 0) {
      pool->Free(pool, s);
      key->suffix = 0;
      return;
   }
   char *copy = (char *)pool->Alloc(pool, r + 1);
   // Without memory for a smaller copy, the rest is shifted down inside the old allocation. The
   // ranges may overlap, hence memmove, and r + 1 brings the terminator along. Dropping characters
   // therefore cannot fail, and RbPackedTakeBlock needs no error path.
   if (copy == nullptr) {
      memmove(s, s + k, r + 1);
      return;
   }
   // The source lies in the old suffix, so the copy has to be done before that is freed.
   memcpy(copy, s + k, r + 1);
   pool->Free(pool, s);
   key->suffix = MemPool_ToOffset(pool, copy);
}

/* Makes key refer to block for its first n characters. */
void
RbPackedTakeBlock(RbPackedTree *tree, RbPackedKey *key, uint64_t block, uint32_t n)
{
   // The old prefixLength must still be in place here: only the characters newly covered by the
   // block leave the suffix. Going from a prefix of 8 to n = 16 drops 8 characters. n may not be
   // below the old length.
   RbPackedDropChars(tree, key, n - key->prefixLength);
   // The old reference goes before the new one is counted, so block must not be the key's current
   // block: with a count of 1 it would be freed here and then used.
   rbtree::PackedTraits::ReleaseBlock(tree, key->prefix);
   void *b = MemPool_ToPtr(&tree->pool, block);
   // The caller has to rule out a count of 65535, which would wrap to 0 here.
   rbtree::RbPrefixBlockSetCount(b, (uint16_t)(rbtree::RbPrefixBlockCount(b) + 1));
   key->prefix = block;
   key->prefixLength = (uint16_t)n;
}

} // namespace

extern "C" {

// A directory-style key matches whatever continues it: "a/" against "a/b" gives 0, while "a"
// against "a/b" is negative. Equality is thus not transitive, since "a/" equals both "a/b" and
// "a/c", which differ from each other.
int
RbPathTree_Compare(const char *a, const char *b)
{
   uint32_t mm;
   return rbtree::PathTraits::ComparePaths(a, b, 0, &mm);
}

// Returns the equal node and leaves slot unwritten, or returns null with slot filled for
// RbPackedTree_InsertAtSlot.
RbPackedTreeNode *
RbPackedTree_FindSlot(RbPackedTree *tree, const RbPackedKey *key, RbTreeSlot *slot)
{
   return RbPackedTreeImpl::FindSlot(tree, key, slot);
}

// Has the same result contract as RbPackedTree_FindSlot. hint must be a node of this tree, not
// null, as it is compared first.
RbPackedTreeNode *
RbPackedTree_FindSlotNear(RbPackedTree *tree, RbPackedTreeNode *hint, const RbPackedKey *key,
                          RbTreeSlot *slot)
{
   return RbPackedTreeImpl::FindSlotNear(tree, hint, key, slot);
}

// A slot serves one successful insert, because that raises the count the slot is verified against.
// Returns null when the key copy or the node cannot be allocated.
RbPackedTreeNode *
RbPackedTree_InsertAtSlot(RbPackedTree *tree, const RbTreeSlot *slot, const RbPackedKey *key,
                          uint64_t value)
{
   return RbPackedTreeImpl::InsertAtSlot(tree, slot, key, value);
}

// matched is read as well as written: on entry it gives the number of leading characters already
// known to be equal, which are skipped. For the unshared keys "abcd" and "abxy" with 2 on entry,
// comparison starts at 'c' against 'x'.
int
RbPackedTree_CompareKeys(RbPackedTree *tree, uint32_t *matched, const RbPackedKey *a,
                         const RbPackedKey *b)
{
   return rbtree::RbPackedCompareKeys(&tree->pool, matched, a, b);
}

// Returns false only if a new block cannot be allocated; both keys are then unchanged. Link
// ignores the result, since an unshared key is still complete.
bool
RbPackedTree_SharePrefix(RbPackedTree *tree, RbPackedKey *newKey, RbPackedKey *neighbour,
                         uint32_t sharedLength)
{
   // prefixLength has 16 bits, so longer matches are shared only up to 65535 characters.
   uint32_t l = sharedLength < UINT16_MAX ? sharedLength : UINT16_MAX;
   if (l <= 7) {
      return true;
   }
   MemPool *pool = &tree->pool;
   // With a neighbour prefix of 8, a match of 15 rounds down to 8 and joins the block, while a
   // match of 16 goes on to build a longer one.
   if (neighbour->prefix != 0 && (l & ~7u) <= neighbour->prefixLength) {
      if (rbtree::RbPrefixBlockCount(MemPool_ToPtr(pool, neighbour->prefix)) ==
          UINT16_MAX) {
         return true;
      }
      // The new key may use just the front of the block: a prefix of 20 and a match of 17 give n =
      // 17.
      uint32_t n = neighbour->prefixLength < l ? neighbour->prefixLength : l;
      RbPackedTakeBlock(tree, newKey, neighbour->prefix, n);
      return true;
   }

   /* The new key has no prefix yet: its suffix is its whole key. */
   char *block = (char *)pool->Alloc(pool, l + 3);
   if (block == nullptr) {
      return false;
   }
   // The count starts at 0 because each RbPackedTakeBlock below adds one, ending at 2.
   rbtree::RbPrefixBlockSetCount(block, 0);
   // This must precede the calls below, which free or shift the suffix being read. No terminator
   // is written; readers stop at prefixLength.
   memcpy(block + sizeof(uint16_t), rbtree::RbTreeStr(pool, newKey->suffix), l);
   uint64_t bo = MemPool_ToOffset(pool, block);
   RbPackedTakeBlock(tree, newKey, bo, l);
   // The neighbour may leave an older block here, which stays alive while other keys still count
   // on it.
   RbPackedTakeBlock(tree, neighbour, bo, l);
   return true;
}

// Returns the full key length even when buf is too small, so a result of size or more means
// truncation. With an 8-character prefix, a 5-character suffix and size 10, it writes 9 characters
// plus the terminator and returns 13.
uint32_t
RbPackedTree_KeyString(const RbPackedTree *tree, const RbPackedTreeNode *node, char *buf,
                       uint32_t size)
{
   const char *chars =
      node->key.prefix != 0
         ? RBPREFIXBLOCK_CHARS(MemPool_ToPtr(&tree->pool, node->key.prefix))
         : "";
   const char *suffix = rbtree::RbTreeStr(&tree->pool, node->key.suffix);
   uint32_t pl = node->key.prefixLength;
   uint32_t sl = (uint32_t)strlen(suffix);
   uint32_t n = 0;
   // Testing n + 1 keeps one byte for the terminator and, unlike size - 1, does not wrap when size
   // is 0.
   for (uint32_t i = 0; i < pl && n + 1 < size; i++) {
      buf[n++] = chars[i];
   }
   for (uint32_t i = 0; i < sl && n + 1 < size; i++) {
      buf[n++] = suffix[i];
   }
   if (size > 0) {
      buf[n] = '\0';
   }
   return pl + sl;
}

} // extern "C"
