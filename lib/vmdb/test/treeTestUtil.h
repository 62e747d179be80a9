/*
 * Red-black rule checker for the offset trees, usable on any instance.
 */
#pragma once

#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "vmdbRbTree.h"

namespace treetest {

// Turns a stored link into a node pointer. The node type is taken from what RbTree_First returns
// for this tree; the null argument stands inside decltype and is never evaluated.
template <class Tree>
auto
NodeAt(const Tree *t, uint64_t off)
{
   using Node = std::remove_pointer_t<decltype(RbTree_First((Tree *)nullptr))>;
   return (Node *)MemPool_ToPtr(&t->pool, off);
}

/*
 * Root black, no red node with a red child, one black height, parent
 * links consistent, count right. Returns the black height or -1.
 */
template <class Tree>
::testing::AssertionResult
CheckRb(const Tree *t)
{
   const RbTreeHeader *h = t->header;
   // The sentinel's offset stands for a missing child, and an empty tree has it as its root, so
   // links are compared with it and not with 0.
   uint64_t s = h->sentinel;
   if (h->root != s && NodeAt(t, h->root)->colour != RBTREE_BLACK) {
      return ::testing::AssertionFailure() << "red root";
   }
   if (NodeAt(t, s)->colour != RBTREE_BLACK) {
      return ::testing::AssertionFailure() << "red sentinel";
   }
   // A node still to visit, with the number of black nodes on the way down to it, itself not
   // counted.
   struct Item {
      uint64_t node;
      int blacks;
   };
   std::vector<Item> stack{{h->root, 0}};
   int height = -1;
   uint32_t count = 0;
   while (!stack.empty()) {
      Item it = stack.back();
      stack.pop_back();
      if (it.node == s) {
         // The first sentinel reached sets the height and every later one must match it. A black
         // root with two red leaves reaches all four sentinels with 1.
         if (height == -1) {
            height = it.blacks;
         } else if (height != it.blacks) {
            return ::testing::AssertionFailure() << "black heights " << height << " and "
                                                 << it.blacks;
         }
         continue;
      }
      auto *n = NodeAt(t, it.node);
      count++;
      for (uint64_t c : {n->left, n->right}) {
         if (c == s) {
            continue;
         }
         // Parent link and colours are checked from the parent's side before the child is pushed,
         // so a child with a wrong link is not walked.
         auto *cn = NodeAt(t, c);
         if (cn->parent != it.node) {
            return ::testing::AssertionFailure() << "parent link";
         }
         if (n->colour == RBTREE_RED && cn->colour == RBTREE_RED) {
            return ::testing::AssertionFailure() << "red child of red node";
         }
      }
      int b = it.blacks + (n->colour == RBTREE_BLACK);
      stack.push_back({n->left, b});
      stack.push_back({n->right, b});
   }
   // Compares the nodes reached from the root with the header's count, which shows nodes lost or
   // counted twice.
   if (count != h->count) {
      return ::testing::AssertionFailure() << count << " nodes, count " << h->count;
   }
   return ::testing::AssertionSuccess();
}

/* Values in iteration order. */
template <class Tree>
std::vector<uint64_t>
Values(Tree *t)
{
   std::vector<uint64_t> out;
   for (auto *n = RbTree_First(t); n != nullptr; n = RbTree_Next(t, n)) {
      out.push_back(n->value);
   }
   return out;
}

} // namespace treetest
