/*
 * The callback trie and the packed tree on paths taken from the input, as
 * changed paths and registrations arrive from a peer, in a region pool
 * whose size the input also picks (so allocation failures are reached).
 * Removing every registration that was added must prune the trie to its
 * root, and destroying everything must leave the region empty.
 *
 * Input: one byte of region size, then records of (op, flags, length,
 * path bytes). Registrations are numbered by their record.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "memPool.h"
#include "vmdbCbTree.h"
#include "vmdbRbTree.h"

namespace {

void
Check(bool cond)
{
   if (!cond) {
      abort();
   }
}

/* Registration lists on the C++ heap; every registration has its own id. */
using List = std::vector<uint64_t>;

List *
AsList(uint64_t data)
{
   return reinterpret_cast<List *>((uintptr_t)data);
}

bool
AddEntry(VmdbCbTree *, uint64_t data, uint64_t entry, uint64_t *out)
{
   List *l = data != 0 ? AsList(data) : new List;
   l->push_back(entry);
   *out = (uint64_t)(uintptr_t)l;
   return true;
}

bool
RemoveEntry(VmdbCbTree *, uint64_t data, uint64_t entry, uint64_t *out)
{
   List *l = AsList(data);
   if (l == nullptr) {
      return false;
   }
   for (size_t i = 0; i < l->size(); i++) {
      if ((*l)[i] == entry) {
         l->erase(l->begin() + (long)i);
         *out = data;
         return true;
      }
   }
   return false;
}

bool
CloneData(VmdbCbTree *, uint64_t data, uint64_t *out)
{
   *out = (uint64_t)(uintptr_t) new List(*AsList(data));
   return true;
}

void
FreeData(uint64_t data)
{
   delete AsList(data);
}

size_t
LiveBlocks(const void *region)
{
   uint64_t total;
   memcpy(&total, region, 8);
   size_t live = 0;
   for (uint64_t off = 32; off < total;) {
      int64_t w[4];
      memcpy(w, (const char *)region + off, sizeof w);
      live += w[2] == 0 && w[3] == 0;
      off += (uint64_t)w[0];
   }
   return live;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   size_t regionSize = 2048 + (size_t)data[0] * 512;
   std::vector<uint64_t> words(regionSize / 8);
   MemPool pool;
   Check(MemPool_InitRegion(&pool, words.data(), regionSize));

   VmdbCbTree *cb = VmdbCbTree_New(&pool, '/', 0, 2, 2);
   RbPackedTree *pk = RbPackedTree_NewInPool(&pool);
   if (cb == nullptr || pk == nullptr) {
      VmdbCbTree_Destroy(cb);
      RbPackedTree_Destroy(pk);
      Check(LiveBlocks(words.data()) == 0);
      return 0;
   }
   cb->cloneData = CloneData;
   cb->addEntry = AddEntry;
   cb->removeEntry = RemoveEntry;
   VmdbCbTree_SetDataFree(cb, FreeData);

   std::multimap<std::string, uint64_t> added;
   bool failed = false;
   size_t i = 1;
   for (int ops = 0; ops < 200 && i + 3 <= size; ops++) {
      uint8_t op = data[i] % 5;
      uint64_t entry = (uint64_t)ops + 1;
      bool pick = data[i + 1] & 1;
      size_t len = data[i + 2] % 64;
      i += 3;
      std::string path = "/";
      for (; len > 0 && i < size; len--, i++) {
         path += data[i] != 0 ? (char)data[i] : '#';
      }
      bool all;
      switch (op) {
      case 0:
         if (VmdbCbTree_Add(cb, path.c_str(), entry) != nullptr) {
            added.emplace(path, entry);
         } else {
            failed = true;
         }
         break;
      case 1: {
         /* A known registration, or one never made (changes nothing). */
         auto it = added.find(path);
         if (it != added.end() && pick) {
            Check(VmdbCbTree_Remove(cb, path.c_str(), it->second));
            added.erase(it);
         } else {
            VmdbCbTree_Remove(cb, path.c_str(), entry);
         }
         break;
      }
      case 2:
         Check(VmdbCbTree_Lookup(cb, path.c_str(), &all) != nullptr);
         break;
      case 3: {
         RbPackedKey k = RbPackedTree_PathKey(pk, path.c_str());
         RbPackedTree_Insert(pk, &k, entry);
         break;
      }
      case 4: {
         RbPackedKey k = RbPackedTree_PathKey(pk, path.c_str());
         RbPackedTreeNode *n = RbPackedTree_LowerBound(pk, &k);
         if (n != nullptr) {
            RbPackedTree_Erase(pk, n);
         }
         break;
      }
      }
   }

   /* Every key comes back out in order. */
   std::string prev;
   bool first = true;
   for (RbPackedTreeNode *n = RbPackedTree_First(pk); n; n = RbPackedTree_Next(pk, n)) {
      char buf[512];
      RbPackedTree_KeyString(pk, n, buf, sizeof buf);
      RbPackedKey k = RbPackedTree_PathKey(pk, buf);
      RbPackedTreeNode *f = RbPackedTree_Find(pk, &k);
      Check(f != nullptr);
      if (!first) {
         uint32_t m = 0;
         RbPackedKey pkey = RbPackedTree_PathKey(pk, prev.c_str());
         Check(RbPackedTree_CompareKeys(pk, &m, &pkey, &k) <= 0);
      }
      prev = buf;
      first = false;
   }

   if (!failed) {
      for (auto &[path, entry] : added) {
         Check(VmdbCbTree_Remove(cb, path.c_str(), entry));
      }
      Check(VmdbCbTree_NodeCount(cb) == 1);
      Check(VmdbCbTree_RegCount(cb, VmdbCbTree_Root(cb)) == 0);
   }
   VmdbCbTree_Destroy(cb);
   RbPackedTree_Destroy(pk);
   Check(LiveBlocks(words.data()) == 0);
   return 0;
}
