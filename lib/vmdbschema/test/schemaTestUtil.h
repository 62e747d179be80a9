/*
 * schemaTestUtil.h --
 *
 *    Helpers of the schema tests: declare into a new database, and read
 *    a declared subtree back as one text line per node,
 *    "TYPE|default|enum,values|xref target|flags", keyed by its path
 *    relative to the subtree.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vmdbDb.h"

namespace schematest {

inline const char *
TypeName(uint32_t type)
{
   static const char *const names[] = {"NODE", "STR",  "INT",   "BOOL",
                                       "ENUM", "XREF", "ONEOF", "BINARY"};
   return type < 8 ? names[type] : "?";
}

inline std::string
Describe(const VmdbSchemaNode &n)
{
   std::string s = TypeName(n.type);
   s += "|";
   s += n.defaultValue != nullptr ? n.defaultValue : "";
   s += "|";
   for (int32_t i = 0; i < n.enumCount; i++) {
      s += (i > 0 ? "," : "");
      s += n.enumValues[i];
   }
   s += "|";
   s += n.xrefTarget != nullptr ? n.xrefTarget : "";
   s += "|" + std::to_string(n.flags);
   return s;
}

inline std::vector<std::string>
SchemaPaths(VmdbDb *db, const char *root)
{
   std::vector<std::string> paths;
   VmdbDb_ForEachTuple(
      db, root, true,
      [](void *arg, const char *, const char *key, void *) -> VmdbError {
         static_cast<std::vector<std::string> *>(arg)->push_back(key);
         return 0;
      },
      &paths);
   return paths;
}

/* Relative path (below root) -> Describe(). */
inline std::map<std::string, std::string>
ReadSubtree(VmdbDb *db, const char *root)
{
   std::map<std::string, std::string> out;
   std::string r = root;
   for (const std::string &path : SchemaPaths(db, root)) {
      if (path == r) {
         continue;
      }
      VmdbSchemaNode n = {};
      if (VmdbDb_GetSchemaNode(db, path.c_str(), &n) == 0) {
         out[path.substr(r.size())] = Describe(n);
         VmdbDb_FreeSchemaNode(db, &n);
      }
   }
   return out;
}

}  // namespace schematest
