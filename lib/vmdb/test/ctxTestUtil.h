/*
 * Test helpers for contexts: a database with a small schema, a context on
 * it, and a dump of the tuple tree to compare states.
 */
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logLines.h"
#include "vmdbCnx.h"
#include "vmdbCtx.h"
#include "vmdbDbInt.h"

namespace ctxtest {

struct SchemaRow {
   const char *path;
   uint32_t type;
   const char *def;
   uint32_t flags;
   const char *xref;
};

/*
 * /a/ holds plain values and an array; /o/ is a one-of with branches a
 * and b; /cmd/ a command array; /l/ a loop of fixed cross references; /r/
 * a cross reference into the array /t/.
 */
static const SchemaRow kSchema[] = {
   {"/a/", 0, nullptr, 7, nullptr},
   {"/a/s/", 1, nullptr, 7, nullptr},
   {"/a/i/", 2, "7", 7, nullptr},
   {"/a/b/", 3, "0", 7, nullptr},
   {"/a/p/", 1, nullptr, 1, nullptr},
   {"/a/bin/", 7, nullptr, 7, nullptr},
   {"/a/#/", 0, nullptr, 7, nullptr},
   {"/a/#/x/", 1, nullptr, 7, nullptr},
   {"/a/#/y/", 1, nullptr, 7, nullptr},
   {"/o/", 6, nullptr, 7, nullptr},
   {"/o/a/", 0, nullptr, 7, nullptr},
   {"/o/a/v/", 1, nullptr, 7, nullptr},
   {"/o/b/", 0, nullptr, 7, nullptr},
   {"/o/b/v/", 1, nullptr, 7, nullptr},
   {"/cmd/", 0, nullptr, 7, nullptr},
   {"/cmd/##/", 0, nullptr, 7, nullptr},
   {"/cmd/##/op/", 1, nullptr, 7, nullptr},
   {"/cmd/##/user/", 1, nullptr, 7, nullptr},
   {"/t/", 0, nullptr, 7, nullptr},
   {"/t/#/", 0, nullptr, 7, nullptr},
   {"/t/#/x/", 1, nullptr, 7, nullptr},
   {"/r/", 5, nullptr, 7, "/t/#"},
   {"/l/", 0, nullptr, 7, nullptr},
   {"/l/a/", 5, nullptr, 7, "/l/b"},
   {"/l/b/", 5, nullptr, 7, "/l/a"},
};

inline VmdbError
DeclareSchema(VmdbDb *db)
{
   for (const SchemaRow &r : kSchema) {
      VmdbSchemaNode n = {};
      n.type = r.type;
      n.flags = r.flags;
      n.defaultValue = r.def;
      n.xrefTarget = r.xref;
      VmdbError e = VmdbAddSchema(db, r.path, &n, false);
      if (e < 0) {
         return e;
      }
   }
   return 0;
}

/* "path=value@version", "(unset)" without has-value, for every tuple, in key order. */
inline std::string
DumpTuples(VmdbDb *db)
{
   std::string out;
   VmdbDb_Lock(db);
   RbPackedTree t;
   VmdbDbTupleTree(db, &t);
   char key[300];
   for (RbPackedTreeNode *n = RbTree_First(&t); n != nullptr; n = RbTree_Next(&t, n)) {
      RbPackedTree_KeyString(&t, n, key, sizeof key);
      VmdbTuple *tu = (VmdbTuple *)VmdbDbPtr(db, n->value);
      const char *v = (const char *)VmdbDbPtr(db, tu->value);
      out += std::string(key) + "=" + (v != nullptr ? v : "") + "@" +
             std::to_string(tu->version & VMDB_TUPLE_VERSION_MASK) +
             ((tu->version & VMDB_TUPLE_HAS_VALUE) ? "" : "(unset)") + " ";
   }
   VmdbDb_Unlock(db);
   return out;
}

class CtxTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      log = nvltest::LogLines::Shared();
      ASSERT_EQ(Vmdb_AllocDb(&db), 0);
      ASSERT_EQ(DeclareSchema(db), 0);
      ASSERT_EQ(Vmdb_AllocCtxNamed(db, "U:test", &ctx), 0);
   }
   void TearDown() override
   {
      Vmdb_FreeCtx(ctx);
      if (db != nullptr) {
         EXPECT_EQ(VmdbDb_Release(db), 0u);
      }
   }
   std::string Get(const char *path)
   {
      char buf[300];
      VmdbError r = Vmdb_Get(ctx, path, buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : std::string(buf);
   }
   size_t Mark()
   {
      std::lock_guard<std::mutex> g(log->lock);
      return log->lines.size();
   }
   std::vector<std::string> LinesSince(size_t mark)
   {
      std::lock_guard<std::mutex> g(log->lock);
      return std::vector<std::string>(log->lines.begin() + (long)mark, log->lines.end());
   }
   nvltest::LogLines *log = nullptr;
   VmdbDb *db = nullptr;
   VmdbCtx *ctx = nullptr;
};

}  // namespace ctxtest
