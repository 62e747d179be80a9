/*
 * rbtreeC.h --
 *
 *    The offset red-black tree template behind vmdbRbTree.h. One set of
 *    algorithms; a traits record per instance supplies the node layout,
 *    the key copy and release, and the comparison.
 *
 *    Links are offsets from the pool base; the header's sentinel stands
 *    for every missing child and for the root's parent, so only an offset
 *    of 0 means "no node". Every operation is iterative.
 *
 *    Comparisons report where the two keys first differ. A descent keeps
 *    the matched length at the last left turn and at the last right turn;
 *    every key between those two nodes shares the smaller of the two with
 *    the search key, so the next comparison starts there.
 *
 *    Private to lib/vmdb: included by rbTree.cpp only.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include "vm_assert.h"
#include "vmdbRbTree.h"

namespace rbtree {

/* Empty suffixes are stored as offset 0. */
inline const char *
RbTreeStr(const MemPool *pool, uint64_t off)
{
   return off != 0 ? (const char *)MemPool_ToPtr(pool, off) : "";
}

/* Signed-byte comparison of a and b from position p onwards. */
inline int
RbTreeStrCompareFrom(const char *a, const char *b, uint32_t p, uint32_t *mismatch)
{
   while (a[p] != '\0' && a[p] == b[p]) {
      p++;
   }
   *mismatch = p;
   return (int)(signed char)a[p] - (int)(signed char)b[p];
}

struct StrTraits {
   using Tree = RbStrTree;
   using Node = RbStrTreeNode;
   using Key = const char *;
   static constexpr bool kPacked = false;

   static bool MakeKey(Tree *t, Key k, uint64_t *out) {
      if (k == nullptr) {
         return false;
      }
      size_t len = strlen(k);
      char *copy = (char *)t->pool.Alloc(&t->pool, len + 1);
      if (copy == nullptr) {
         return false;
      }
      memcpy(copy, k, len + 1);
      *out = MemPool_ToOffset(&t->pool, copy);
      return true;
   }
   static void DropKey(Tree *t, uint64_t *key) {
      t->pool.Free(&t->pool, MemPool_ToPtr(&t->pool, *key));
      *key = 0;
   }
   static int Compare(Tree *t, Key k, const Node *n, uint32_t start, uint32_t *mm) {
      return RbTreeStrCompareFrom(k, RbTreeStr(&t->pool, n->key), start, mm);
   }
};

struct PathTraits {
   using Tree = RbPathTree;
   using Node = RbPathTreeNode;
   using Key = const char *;
   static constexpr bool kPacked = false;

   static bool MakeKey(Tree *t, Key k, uint64_t *out) {
      return StrTraits::MakeKey(reinterpret_cast<RbStrTree *>(t), k, out);
   }
   static void DropKey(Tree *t, uint64_t *key) {
      StrTraits::DropKey(reinterpret_cast<RbStrTree *>(t), key);
   }
   /* A key ending in "/" equals every key that continues it. */
   static int ComparePaths(const char *a, const char *b, uint32_t start, uint32_t *mm) {
      int r = RbTreeStrCompareFrom(a, b, start, mm);
      uint32_t p = *mm;
      if (r != 0 && p > 0 &&
          ((a[p] == '\0' && a[p - 1] == '/') || (b[p] == '\0' && b[p - 1] == '/'))) {
         return 0;
      }
      return r;
   }
   static int Compare(Tree *t, Key k, const Node *n, uint32_t start, uint32_t *mm) {
      return ComparePaths(k, RbTreeStr(&t->pool, n->key), start, mm);
   }
};

struct IntTraits {
   using Tree = RbIntTree;
   using Node = RbIntTreeNode;
   using Key = int32_t;
   static constexpr bool kPacked = false;

   static bool MakeKey(Tree *, Key k, int32_t *out) {
      *out = k;
      return true;
   }
   static void DropKey(Tree *, int32_t *) {}
   static int Compare(Tree *, Key k, const Node *n, uint32_t, uint32_t *mm) {
      *mm = 0;
      return k < n->key ? -1 : k > n->key ? 1 : 0;
   }
};

inline uint16_t
RbPrefixBlockCount(const void *block)
{
   uint16_t c;
   memcpy(&c, block, sizeof c);
   return c;
}

inline void
RbPrefixBlockSetCount(void *block, uint16_t c)
{
   memcpy(block, &c, sizeof c);
}

/*
 * Full key k (a flat string) against a key with a prefix block: the block's
 * first prefixLength characters, then its suffix.
 */
inline int
RbPackedCompareFlat(const MemPool *pool, const char *k, const RbPackedKey *b,
                    uint32_t p, uint32_t *mismatch)
{
   const char *chars = RBPREFIXBLOCK_CHARS(MemPool_ToPtr(pool, b->prefix));
   uint32_t l = b->prefixLength;
   while (p < l) {
      if (k[p] == '\0' || k[p] != chars[p]) {
         *mismatch = p;
         return (int)(signed char)k[p] - (int)(signed char)chars[p];
      }
      p++;
   }
   const char *s = RbTreeStr(pool, b->suffix);
   uint32_t q = p - l;
   while (k[p] != '\0' && k[p] == s[q]) {
      p++;
      q++;
   }
   *mismatch = p;
   return (int)(signed char)k[p] - (int)(signed char)s[q];
}

/*
 * Compares two packed keys from *matched on and leaves the mismatch
 * position there.
 *
 *    a without block, b without block   plain strings
 *    a without block, b with block      a against b's block, then b's suffix
 *    a with block, b without block      the same, exchanged, sign inverted
 *    both with a block                  not supported
 *
 * Both keys with a block never meet: search and insert keys carry no
 * block, only keys stored in nodes do, and a comparison always has one
 * side from outside the tree. The Panic of the last case names this
 * file and line ("NOT_IMPLEMENTED lib/vmdb/rbtreeC:192"), which callers
 * and their tests know, so keep the check on that line.
 */
inline int
RbPackedCompareKeys(const MemPool *pool, uint32_t *matched, const RbPackedKey *a,
                    const RbPackedKey *b)
{
   uint32_t p = *matched;
   if (a->prefix == 0 && b->prefix == 0) {
      return RbTreeStrCompareFrom(RbTreeStr(pool, a->suffix),
                                  RbTreeStr(pool, b->suffix), p, matched);
   }
   if (a->prefix == 0) {
      return RbPackedCompareFlat(pool, RbTreeStr(pool, a->suffix), b, p, matched);
   }
   if (b->prefix == 0) {
      /* Exchanged: b's string is the flat side, so the sign is inverted. */
      return -RbPackedCompareFlat(pool, RbTreeStr(pool, b->suffix), a, p, matched);
   }

   NOT_IMPLEMENTED();
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the word compare takes the lowest differing byte as the first");

/*
 * RbPackedCompareFlat with the length of k known (k[0..klen) holds no
 * NUL): the block part compares eight characters at a time. Same result
 * and mismatch position.
 */
inline int
RbPackedCompareFlatWords(const MemPool *pool, const char *k, uint32_t klen,
                         const RbPackedKey *b, uint32_t p, uint32_t *mismatch)
{
   uint32_t l = b->prefixLength;
   if (p < l) {
      const char *chars = RBPREFIXBLOCK_CHARS(MemPool_ToPtr(pool, b->prefix));
      uint32_t end = l < klen ? l : klen;
      while (p + 8 <= end) {
         uint64_t x;
         uint64_t y;
         memcpy(&x, k + p, 8);
         memcpy(&y, chars + p, 8);
         if (x != y) {
            p += (uint32_t)__builtin_ctzll(x ^ y) / 8;
            break;
         }
         p += 8;
      }
      while (p < end && k[p] == chars[p]) {
         p++;
      }
      if (p < l) {
         /* A difference inside the block, or k ends there. */
         *mismatch = p;
         return (int)(signed char)k[p] - (int)(signed char)chars[p];
      }
   }
   const char *s = RbTreeStr(pool, b->suffix);
   uint32_t q = p - l;
   while (k[p] != '\0' && k[p] == s[q]) {
      p++;
      q++;
   }
   *mismatch = p;
   return (int)(signed char)k[p] - (int)(signed char)s[q];
}

struct PackedTraits {
   using Tree = RbPackedTree;
   using Node = RbPackedTreeNode;
   using Key = const RbPackedKey *;
   static constexpr bool kPacked = true;

   static void ReleaseBlock(Tree *t, uint64_t block) {
      if (block == 0) {
         return;
      }
      void *b = MemPool_ToPtr(&t->pool, block);
      uint16_t c = RbPrefixBlockCount(b);
      if (c == 1) {
         t->pool.Free(&t->pool, b);
      } else {
         RbPrefixBlockSetCount(b, (uint16_t)(c - 1));
      }
   }
   /* Copies the suffix; the key's prefix reference passes to the node. */
   static bool MakeKey(Tree *t, Key k, RbPackedKey *out) {
      *out = *k;
      out->suffix = 0;
      const char *s = RbTreeStr(&t->pool, k->suffix);
      size_t len = strlen(s);
      char *copy = (char *)t->pool.Alloc(&t->pool, len + 1);
      if (copy == nullptr) {
         ReleaseBlock(t, k->prefix);
         return false;
      }
      memcpy(copy, s, len + 1);
      out->suffix = MemPool_ToOffset(&t->pool, copy);
      return true;
   }
   static void DropKey(Tree *t, RbPackedKey *key) {
      ReleaseBlock(t, key->prefix);
      if (key->suffix != 0) {
         t->pool.Free(&t->pool, MemPool_ToPtr(&t->pool, key->suffix));
      }
      key->prefix = 0;
      key->suffix = 0;
      key->prefixLength = 0;
   }
   static int Compare(Tree *t, Key k, const Node *n, uint32_t start, uint32_t *mm) {
      *mm = start;
      return RbPackedCompareKeys(&t->pool, mm, k, &n->key);
   }

   /*
    * A descent compares one search key with some twenty nodes, most of
    * them holding a block that shares a long head with it: the key's
    * length, measured once, lets the block part go a word at a time.
    */
   struct Probe {
      Key key;
      const char *flat;   /* the key's string when it has no block, else null */
      uint32_t length;
   };
   static Probe MakeProbe(Tree *t, Key k) {
      Probe pr{k, nullptr, 0};
      if (k->prefix == 0) {
         pr.flat = RbTreeStr(&t->pool, k->suffix);
         pr.length = (uint32_t)strlen(pr.flat);
      }
      return pr;
   }
   static int Compare(Tree *t, const Probe &pr, const Node *n, uint32_t start,
                      uint32_t *mm) {
      if (pr.flat == nullptr || n->key.prefix == 0) {
         return Compare(t, pr.key, n, start, mm);
      }
      return RbPackedCompareFlatWords(&t->pool, pr.flat, pr.length, &n->key, start, mm);
   }
};

/* The search key a descent hands to each comparison. */
template <class Tr>
struct ProbeOf {
   using Type = typename Tr::Key;
   static Type Make(typename Tr::Tree *, typename Tr::Key k) { return k; }
};

template <>
struct ProbeOf<PackedTraits> {
   using Type = PackedTraits::Probe;
   static Type Make(RbPackedTree *t, const RbPackedKey *k) {
      return PackedTraits::MakeProbe(t, k);
   }
};

template <class Tr>
struct RbTreeT {
   using Tree = typename Tr::Tree;
   using Node = typename Tr::Node;
   using Key = typename Tr::Key;
   using KeyField = decltype(Node::key);

   static Node *P(const Tree *t, uint64_t off) {
      return (Node *)MemPool_ToPtr(&t->pool, off);
   }
   static uint64_t O(const Tree *t, const Node *n) {
      return MemPool_ToOffset(&t->pool, n);
   }
   static uint64_t S(const Tree *t) { return t->header->sentinel; }

   static bool InitHeader(Tree *t, Node *sentinel) {
      RbTreeHeader *h = (RbTreeHeader *)t->pool.Calloc(&t->pool, 1, sizeof *h);
      if (h == nullptr) {
         t->header = nullptr;
         return false;
      }
      Node *s = sentinel;
      if (s == nullptr) {
         s = (Node *)t->pool.Calloc(&t->pool, 1, sizeof *s);
         if (s == nullptr) {
            t->pool.Free(&t->pool, h);
            t->header = nullptr;
            return false;
         }
      }
      uint64_t so = O(t, s);
      s->parent = s->left = s->right = so;
      s->colour = RBTREE_BLACK;
      s->value = 0;
      s->owned = 1;
      h->ownsSentinel = sentinel == nullptr;
      h->count = 0;
      h->root = h->sentinel = so;
      t->header = h;
      return true;
   }

   static Tree *New(const MemPool *pool, Node *sentinel) {
      MemPool copy = *pool;
      Tree *t = (Tree *)copy.Calloc(&copy, 1, sizeof *t);
      if (t == nullptr) {
         return nullptr;
      }
      t->pool = copy;
      t->ownsHandle = 1;
      if (!InitHeader(t, sentinel)) {
         copy.Free(&copy, t);
         return nullptr;
      }
      return t;
   }

   static void Destroy(Tree *t) {
      if (t == nullptr) {
         return;
      }
      if (t->header != nullptr) {
         Clear(t);
         if (t->header->ownsSentinel) {
            t->pool.Free(&t->pool, P(t, S(t)));
         }
         t->pool.Free(&t->pool, t->header);
         t->header = nullptr;
      }
      if (t->ownsHandle) {
         MemPool copy = t->pool;
         copy.Free(&copy, t);
      }
   }

   static uint64_t Successor(const Tree *t, uint64_t s, uint64_t x) {
      Node *n = P(t, x);
      if (n->right != s) {
         x = n->right;
         while (P(t, x)->left != s) {
            x = P(t, x)->left;
         }
         return x;
      }
      uint64_t y = n->parent;
      while (y != s && x == P(t, y)->right) {
         x = y;
         y = P(t, y)->parent;
      }
      return y;
   }

   static uint64_t Predecessor(const Tree *t, uint64_t s, uint64_t x) {
      Node *n = P(t, x);
      if (n->left != s) {
         x = n->left;
         while (P(t, x)->right != s) {
            x = P(t, x)->right;
         }
         return x;
      }
      uint64_t y = n->parent;
      while (y != s && x == P(t, y)->left) {
         x = y;
         y = P(t, y)->parent;
      }
      return y;
   }

   /* Points x's parent (or the root) at y in place of x. */
   static void Replace(Tree *t, Node *x, uint64_t y) {
      uint64_t xo = O(t, x);
      if (x->parent == S(t)) {
         t->header->root = y;
      } else if (P(t, x->parent)->left == xo) {
         P(t, x->parent)->left = y;
      } else {
         P(t, x->parent)->right = y;
      }
   }

   static void RotateLeft(Tree *t, Node *x) {
      uint64_t s = S(t);
      uint64_t yo = x->right;
      Node *y = P(t, yo);
      x->right = y->left;
      if (y->left != s) {
         P(t, y->left)->parent = O(t, x);
      }
      y->parent = x->parent;
      Replace(t, x, yo);
      y->left = O(t, x);
      x->parent = yo;
   }

   static void RotateRight(Tree *t, Node *x) {
      uint64_t s = S(t);
      uint64_t yo = x->left;
      Node *y = P(t, yo);
      x->left = y->right;
      if (y->right != s) {
         P(t, y->right)->parent = O(t, x);
      }
      y->parent = x->parent;
      Replace(t, x, yo);
      y->right = O(t, x);
      x->parent = yo;
   }

   static void InsertFixup(Tree *t, Node *z) {
      while (O(t, z) != t->header->root && P(t, z->parent)->colour == RBTREE_RED) {
         Node *p = P(t, z->parent);
         Node *g = P(t, p->parent);
         if (z->parent == g->left) {
            Node *u = P(t, g->right);
            if (u->colour == RBTREE_RED) {
               p->colour = u->colour = RBTREE_BLACK;
               g->colour = RBTREE_RED;
               z = g;
               continue;
            }
            if (O(t, z) == p->right) {
               z = p;
               RotateLeft(t, z);
               p = P(t, z->parent);
            }
            p->colour = RBTREE_BLACK;
            g->colour = RBTREE_RED;
            RotateRight(t, g);
         } else {
            Node *u = P(t, g->left);
            if (u->colour == RBTREE_RED) {
               p->colour = u->colour = RBTREE_BLACK;
               g->colour = RBTREE_RED;
               z = g;
               continue;
            }
            if (O(t, z) == p->left) {
               z = p;
               RotateRight(t, z);
               p = P(t, z->parent);
            }
            p->colour = RBTREE_BLACK;
            g->colour = RBTREE_RED;
            RotateLeft(t, g);
         }
      }
      P(t, t->header->root)->colour = RBTREE_BLACK;
   }

   /*
    * The descent of an insert: the last node compared (0 for an empty
    * tree), the side of it the new key goes to, and for packed keys the
    * node sharing the most leading characters. Stops at an equal key when
    * stopAtEqual, returning it; an insert goes right of equal keys.
    */
   static Node *Descend(Tree *t, Key k, bool stopAtEqual, RbTreeSlot *slot) {
      return DescendFrom(t, ProbeOf<Tr>::Make(t, k), t->header->root, stopAtEqual, slot,
                         nullptr, 0);
   }

   /*
    * The same below start, a subtree known to hold the key's place, with
    * best and bestLen those of its bounding node compared already.
    */
   static Node *DescendFrom(Tree *t, const typename ProbeOf<Tr>::Type &pr, uint64_t start,
                            bool stopAtEqual, RbTreeSlot *slot, Node *best, uint32_t bestLen) {
      uint64_t s = S(t);
      Node *parent = nullptr;
      uint32_t lm = 0;
      uint32_t rm = 0;
      int side = 0;
      for (uint64_t cur = start; cur != s;) {
         Node *c = P(t, cur);
         uint32_t mm;
         int r = Tr::Compare(t, pr, c, lm < rm ? lm : rm, &mm);
         if (r == 0 && stopAtEqual) {
            return c;
         }
         if (Tr::kPacked && mm > bestLen) {
            best = c;
            bestLen = mm;
         }
         parent = c;
         if (r < 0) {
            lm = mm;
            side = -1;
            cur = c->left;
         } else {
            rm = mm;
            side = 1;
            cur = c->right;
         }
      }
      slot->parent = parent != nullptr ? O(t, parent) : 0;
      slot->best = best != nullptr ? O(t, best) : 0;
      slot->bestLength = bestLen;
      slot->side = side;
      slot->count = t->header->count;
      return nullptr;
   }

   /* Links a new node with the made key kf where the descent in slot ended. */
   static Node *Link(Tree *t, Node *mem, KeyField kf, uint64_t value,
                     const RbTreeSlot *slot) {
      Node *n = mem;
      if (n == nullptr) {
         n = (Node *)t->pool.Calloc(&t->pool, 1, sizeof *n);
         if (n == nullptr) {
            Tr::DropKey(t, &kf);
            return nullptr;
         }
      }
      uint64_t s = S(t);
      n->colour = RBTREE_RED;
      n->value = value;
      n->owned = mem == nullptr;
      n->parent = n->left = n->right = s;
      n->key = kf;

      if (slot->parent == 0) {
         n->parent = s;
         t->header->root = O(t, n);
      } else {
         Node *parent = P(t, slot->parent);
         n->parent = slot->parent;
         if constexpr (Tr::kPacked) {
            if (slot->best != 0) {
               RbPackedTree_SharePrefix(t, &n->key, &P(t, slot->best)->key, slot->bestLength);
            }
         }
         if (slot->side < 0) {
            parent->left = O(t, n);
         } else {
            parent->right = O(t, n);
         }
      }
      InsertFixup(t, n);
      t->header->count++;
      return n;
   }

   static Node *Insert(Tree *t, Node *mem, Key k, uint64_t value) {
      KeyField kf{};
      if (!Tr::MakeKey(t, k, &kf)) {
         return nullptr;
      }
      RbTreeSlot slot;
      Descend(t, k, false, &slot);
      return Link(t, mem, kf, value, &slot);
   }

   static Node *FindSlot(Tree *t, Key k, RbTreeSlot *slot) {
      return Descend(t, k, true, slot);
   }

   /*
    * FindSlot starting from hint, a node of the tree, for keys inserted in
    * nearly sorted order. A key that sorts just after the hint lies
    * between it and its successor, both its neighbours, and needs no
    * descent; any other climbs from the hint (or its successor) to the
    * nearest subtree bounded on the key's side by a smaller (or greater)
    * node, and descends from there. The place is the one FindSlot finds
    * (an empty child between two neighbours is unique), the sharing
    * partner one of the same length.
    */
   static Node *FindSlotNear(Tree *t, Node *hint, Key k, RbTreeSlot *slot) {
      uint64_t s = S(t);
      typename ProbeOf<Tr>::Type pr = ProbeOf<Tr>::Make(t, k);
      uint32_t mmHint = 0;
      int r = Tr::Compare(t, pr, hint, 0, &mmHint);
      if (r == 0) {
         return hint;
      }
      Node *from = hint;
      if (r > 0) {
         Node *next = Next(t, hint);
         uint32_t mmNext = 0;
         int rn = next != nullptr ? Tr::Compare(t, pr, next, 0, &mmNext) : -1;
         if (rn == 0) {
            return next;
         }
         if (rn < 0) {
            /* hint has no right child, or next is the leftmost below it and has no left one. */
            bool right = hint->right == s;
            slot->parent = O(t, right ? hint : next);
            slot->side = right ? 1 : -1;
            Node *best = mmNext > mmHint ? next : hint;
            uint32_t bestLen = mmNext > mmHint ? mmNext : mmHint;
            slot->best = bestLen > 0 ? O(t, best) : 0;
            slot->bestLength = bestLen;
            slot->count = t->header->count;
            return nullptr;
         }
         from = next;
      }
      /*
       * The key lies before from (r < 0) or after it (r > 0): climb until
       * the subtree's bound on the key's other side is passed.
       */
      bool before = r < 0;
      uint64_t x = O(t, from);
      Node *bound = nullptr;
      uint32_t mmBound = 0;
      while (x != t->header->root) {
         Node *xn = P(t, x);
         Node *p = P(t, xn->parent);
         bool boundSide = before ? p->right == x : p->left == x;
         if (boundSide) {
            uint32_t mm = 0;
            int rp = Tr::Compare(t, pr, p, 0, &mm);
            if (rp == 0) {
               return p;
            }
            if (before ? rp > 0 : rp < 0) {
               bound = p;
               mmBound = mm;
               break;
            }
         }
         x = xn->parent;
      }
      if (bound == nullptr) {
         return DescendFrom(t, pr, t->header->root, true, slot, nullptr, 0);
      }
      /* The neighbour on from's side lies inside the subtree, on the descent's path. */
      return DescendFrom(t, pr, x, true, slot, mmBound > 0 ? bound : nullptr, mmBound);
   }

   /* Valid only while the tree has not changed since FindSlot. */
   static Node *InsertAtSlot(Tree *t, const RbTreeSlot *slot, Key k, uint64_t value) {
      VERIFY(slot->count == t->header->count);
      KeyField kf{};
      if (!Tr::MakeKey(t, k, &kf)) {
         return nullptr;
      }
      return Link(t, nullptr, kf, value, slot);
   }

   static void EraseFixup(Tree *t, Node *x) {
      while (O(t, x) != t->header->root && x->colour == RBTREE_BLACK) {
         Node *xp = P(t, x->parent);
         if (O(t, x) == xp->left) {
            Node *w = P(t, xp->right);
            if (w->colour == RBTREE_RED) {
               w->colour = RBTREE_BLACK;
               xp->colour = RBTREE_RED;
               RotateLeft(t, xp);
               w = P(t, P(t, x->parent)->right);
            }
            if (P(t, w->left)->colour == RBTREE_BLACK &&
                P(t, w->right)->colour == RBTREE_BLACK) {
               w->colour = RBTREE_RED;
               x = P(t, x->parent);
            } else {
               if (P(t, w->right)->colour == RBTREE_BLACK) {
                  P(t, w->left)->colour = RBTREE_BLACK;
                  w->colour = RBTREE_RED;
                  RotateRight(t, w);
                  w = P(t, P(t, x->parent)->right);
               }
               xp = P(t, x->parent);
               w->colour = xp->colour;
               xp->colour = RBTREE_BLACK;
               P(t, w->right)->colour = RBTREE_BLACK;
               RotateLeft(t, xp);
               x = P(t, t->header->root);
            }
         } else {
            Node *w = P(t, xp->left);
            if (w->colour == RBTREE_RED) {
               w->colour = RBTREE_BLACK;
               xp->colour = RBTREE_RED;
               RotateRight(t, xp);
               w = P(t, P(t, x->parent)->left);
            }
            if (P(t, w->right)->colour == RBTREE_BLACK &&
                P(t, w->left)->colour == RBTREE_BLACK) {
               w->colour = RBTREE_RED;
               x = P(t, x->parent);
            } else {
               if (P(t, w->left)->colour == RBTREE_BLACK) {
                  P(t, w->right)->colour = RBTREE_BLACK;
                  w->colour = RBTREE_RED;
                  RotateLeft(t, w);
                  w = P(t, P(t, x->parent)->left);
               }
               xp = P(t, x->parent);
               w->colour = xp->colour;
               xp->colour = RBTREE_BLACK;
               P(t, w->left)->colour = RBTREE_BLACK;
               RotateRight(t, xp);
               x = P(t, t->header->root);
            }
         }
      }
      x->colour = RBTREE_BLACK;
   }

   static void FreeNode(Tree *t, Node *z) {
      Tr::DropKey(t, &z->key);
      if (z->owned) {
         t->pool.Free(&t->pool, z);
      }
   }

   static void Erase(Tree *t, Node *z) {
      if (t->valueFree != nullptr) {
         t->valueFree(z->value);
      } else if (t->valueFreeWithPool != nullptr) {
         t->valueFreeWithPool(&t->pool, z->value);
      }
      uint64_t s = S(t);
      uint64_t zo = O(t, z);
      Node *y = z->left == s || z->right == s ? z : P(t, Successor(t, s, zo));
      uint64_t xo = y->left != s ? y->left : y->right;
      Node *x = P(t, xo);
      x->parent = y->parent;
      Replace(t, y, xo);
      if (y->colour == RBTREE_BLACK) {
         EraseFixup(t, x);
      }
      if (y != z) {
         /* Relink y in z's place; keys and values never move. */
         Replace(t, z, O(t, y));
         y->parent = z->parent;
         y->left = z->left;
         y->right = z->right;
         y->colour = z->colour;
         P(t, z->left)->parent = O(t, y);
         P(t, z->right)->parent = O(t, y);
      }
      FreeNode(t, z);
      t->header->count--;
   }

   static Node *Next(Tree *t, Node *n) {
      uint64_t s = S(t);
      uint64_t x = Successor(t, s, O(t, n));
      return x == s ? nullptr : P(t, x);
   }

   static Node *Prev(Tree *t, Node *n) {
      uint64_t s = S(t);
      if (n == nullptr) {
         uint64_t x = t->header->root;
         if (x == s) {
            return nullptr;
         }
         while (P(t, x)->right != s) {
            x = P(t, x)->right;
         }
         return P(t, x);
      }
      uint64_t x = Predecessor(t, s, O(t, n));
      return x == s ? nullptr : P(t, x);
   }

   static Node *First(Tree *t) {
      if (t->header->count == 0) {
         return nullptr;
      }
      uint64_t s = S(t);
      uint64_t x = t->header->root;
      while (P(t, x)->left != s) {
         x = P(t, x)->left;
      }
      return P(t, x);
   }

   static void EraseRange(Tree *t, Node *first, Node *last) {
      for (Node *n = first; n != nullptr && n != last;) {
         Node *next = Next(t, n);
         Erase(t, n);
         n = next;
      }
   }

   static void Clear(Tree *t) {
      if (t->header->count != 0) {
         EraseRange(t, First(t), nullptr);
      }
   }

   static void Swap(Tree *a, Tree *b) {
      RbTreeHeader *ha = a->header;
      RbTreeHeader *hb = b->header;
      uint64_t root = ha->root;
      ha->root = hb->root;
      hb->root = root;
      if (ha->sentinel != hb->sentinel) {
         uint64_t s = ha->sentinel;
         ha->sentinel = hb->sentinel;
         hb->sentinel = s;
      }
      uint32_t c = ha->count;
      ha->count = hb->count;
      hb->count = c;
   }

   static Node *Find(Tree *t, Key k) {
      uint64_t s = S(t);
      uint32_t lm = 0;
      uint32_t rm = 0;
      typename ProbeOf<Tr>::Type pr = ProbeOf<Tr>::Make(t, k);
      for (uint64_t cur = t->header->root; cur != s;) {
         Node *c = P(t, cur);
         uint32_t mm;
         int r = Tr::Compare(t, pr, c, lm < rm ? lm : rm, &mm);
         if (r == 0) {
            return c;
         }
         if (r < 0) {
            lm = mm;
            cur = c->left;
         } else {
            rm = mm;
            cur = c->right;
         }
      }
      return nullptr;
   }

   /* upper: the first node after the equal run, else its first node. */
   static Node *Bound(Tree *t, Key k, bool upper) {
      uint64_t s = S(t);
      uint32_t lm = 0;
      uint32_t rm = 0;
      typename ProbeOf<Tr>::Type pr = ProbeOf<Tr>::Make(t, k);
      for (uint64_t cur = t->header->root; cur != s;) {
         Node *c = P(t, cur);
         uint32_t mm;
         int r = Tr::Compare(t, pr, c, lm < rm ? lm : rm, &mm);
         if (r < 0) {
            if (c->left == s) {
               return c;
            }
            lm = mm;
            cur = c->left;
         } else if (r > 0) {
            if (c->right == s) {
               return Next(t, c);
            }
            rm = mm;
            cur = c->right;
         } else if (upper) {
            Node *e = Next(t, c);
            while (e != nullptr && Tr::Compare(t, pr, e, 0, &mm) == 0) {
               e = Next(t, e);
            }
            return e;
         } else {
            Node *e = c;
            for (Node *p = Prev(t, e); p != nullptr && Tr::Compare(t, pr, p, 0, &mm) == 0;
                 p = Prev(t, p)) {
               e = p;
            }
            return e;
         }
      }
      return nullptr;
   }
};

} // namespace rbtree
