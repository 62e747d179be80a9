/*
 * A peer's schema nodes and values against a database: the input is
 * split at NUL bytes into a path, a type byte, a default, an XREF target,
 * enum values and a value to check. Verifying and adding the node, the
 * type check and a schema copy must never crash or leak, whatever the
 * peer sends, and a node that was added must verify as identical.
 */
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "vmdbDb.h"

namespace {

void
Check(bool cond)
{
   if (!cond) {
      abort();
   }
}

VmdbDb *
Db()
{
   static VmdbDb *db = [] {
      VmdbDb *d = nullptr;
      Check(Vmdb_AllocDb(&d) == 0);
      return d;
   }();
   return db;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::vector<std::string> parts(1);
   for (size_t i = 0; i < size; i++) {
      if (data[i] == '\0') {
         parts.emplace_back();
      } else {
         parts.back() += (char)data[i];
      }
   }
   parts.resize(std::max<size_t>(parts.size(), 6));
   VmdbDb *db = Db();

   VmdbSchemaNode n = {};
   n.type = parts[1].empty() ? 0 : (uint8_t)parts[1][0] % 9;
   n.flags = 7;
   n.defaultValue = parts[2].empty() ? nullptr : parts[2].c_str();
   n.xrefTarget = parts[3].empty() ? nullptr : parts[3].c_str();
   std::vector<const char *> values;
   for (size_t i = 4; i + 1 < parts.size() && values.size() < 8; i++) {
      values.push_back(parts[i].c_str());
   }
   n.enumValues = values.empty() ? nullptr : values.data();
   n.enumCount = (int32_t)values.size();

   /* Peers write under /fuzz/ only, so the database stays small. */
   std::string path = "/fuzz/" + parts[0];
   VmdbSchemaNode parent = {};
   VmdbDb_AddSchemaNode(db, "/fuzz/", &parent);
   VmdbDb_VerifySchemaNode(db, path.c_str(), &n);
   if (VmdbDb_AddSchemaNode(db, path.c_str(), &n) >= 0) {
      Check(VmdbDb_VerifySchemaNode(db, path.c_str(), &n) == 0);
      VmdbDbSchemaNode *stored;
      if (VmdbDbFindSchemaNode(db, path.c_str(), &stored) == 0) {
         const std::string &v = parts.back();
         VmdbDbCheckDataType(db, stored, path.c_str(), v.empty() ? nullptr : v.c_str());
      }
      VmdbDb_CopySchemaSubtree(db, "/fuzz/copy/", path.c_str());
   }
   return 0;
}
