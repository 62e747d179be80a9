/*
 * baseSchemaTest.cpp --
 *
 *    The schema every database declares for itself. A peer must declare
 *    it identically, so the whole tree is kept here as one fixture and
 *    compared row for row (path, type, default, flags) with a schema walk
 *    of a new database.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "sameEntries.h"
#include "vmdbDb.h"

namespace {

// One expected tuple. type and flags are compared as raw numbers, and a null def means that the
// tuple has no default.
struct Row {
   const char *path;
   uint32_t type;
   const char *def;
   uint32_t flags;
};

// These macros expand to string literals, which the compiler joins to the literal that follows:
// SUB "new/" becomes /db/connection/#/type/sub/mountState/new/. A variable in either place would
// not compile.
#define C "/db/connection/#/"
#define SUB C "type/sub/mountState/"
#define PUB C "type/pub/mountState/"

/* Shared by /db/info/ and /rmtDb/#/info/. */
#define INFO_ROWS(P)                                                    \
   {P "info/", 0, nullptr, 1},                                          \
   {P "info/cmdEnabled/", 3, "0", 1},                                   \
   {P "info/cmd/", 0, nullptr, 1},                                      \
   {P "info/cmd/##/", 0, nullptr, 7},                                   \
   {P "info/cmd/##/op/", 6, nullptr, 7},                                \
   {P "info/cmd/##/op/query/", 0, nullptr, 7},                          \
   {P "info/cmd/##/op/query/in/", 0, nullptr, 7},                       \
   {P "info/cmd/##/op/query/in/searchPath/", 1, nullptr, 7},            \
   {P "info/cmd/##/op/query/in/filter/", 1, nullptr, 7},                \
   {P "info/cmd/##/op/query/in/tuplePath/", 0, nullptr, 7},             \
   {P "info/cmd/##/op/query/in/tuplePath/#/", 1, nullptr, 7},           \
   {P "info/cmd/##/op/query/out/", 0, nullptr, 7},                      \
   {P "info/cmd/##/op/query/out/match/", 0, nullptr, 7},                \
   {P "info/cmd/##/op/query/out/match/#/", 0, nullptr, 7},              \
   {P "info/cmd/##/op/query/out/match/#/path/", 1, nullptr, 7},         \
   {P "info/cmd/##/op/query/out/match/#/tupleValue/", 0, nullptr, 7},   \
   {P "info/cmd/##/op/query/out/match/#/tupleValue/#/", 1, nullptr, 7}, \
   {P "info/cmd/##/user/", 1, nullptr, 1},                              \
   {P "info/cmd/##/status/", 6, nullptr, 1},                            \
   {P "info/cmd/##/status/done/", 0, nullptr, 1},                       \
   {P "info/cmd/##/status/inProgress/", 0, nullptr, 1},                 \
   {P "info/cmd/##/status/inProgress/percentDone/", 2, "-1", 1},        \
   {P "info/cmd/##/status/error/", 0, nullptr, 1},                      \
   {P "info/cmd/##/status/error/errCode/", 2, "-1", 1},                 \
   {P "info/cmd/##/status/error/errMsg/", 1, nullptr, 1}

// Row order does not matter, since both sides of the comparison are sorted maps, but each path may
// appear only once. The sub and pub trees are alike except that pub has neither remote/ nor
// doUnset/. INFO_ROWS ends without a comma, so its uses supply one.
const Row kBaseSchema[] = {
   {"/", 0, nullptr, 1},
   {"/db/", 0, nullptr, 1},
   {"/db/connection/", 0, nullptr, 1},
   {C, 0, nullptr, 1},
   {C "lastError/", 2, "0", 1},
   {C "tag/", 1, nullptr, 1},
   {C "user/", 1, nullptr, 1},
   {C "rmtDb/", 5, nullptr, 1},
   {C "type/", 6, nullptr, 1},
   {C "type/sub/", 0, nullptr, 1},
   {SUB, 0, nullptr, 1},
   {SUB "val/", 0, nullptr, 1},
   {SUB "val/path/", 0, nullptr, 1},
   {SUB "val/path/#/", 0, nullptr, 1},
   {SUB "val/path/#/present/", 3, "1", 1},
   {SUB "val/path/#/local/", 1, nullptr, 1},
   {SUB "val/path/#/remote/", 1, nullptr, 1},
   {SUB "val/path/#/doUnset/", 3, "1", 1},
   {SUB "req/", 0, nullptr, 1},
   {SUB "req/#/", 0, nullptr, 1},
   {SUB "req/#/val/", 0, nullptr, 1},
   {SUB "req/#/val/path/", 0, nullptr, 1},
   {SUB "req/#/val/path/#/", 0, nullptr, 1},
   {SUB "req/#/val/path/#/present/", 3, "1", 1},
   {SUB "req/#/val/path/#/local/", 1, nullptr, 1},
   {SUB "req/#/val/path/#/remote/", 1, nullptr, 1},
   {SUB "req/#/val/path/#/doUnset/", 3, "1", 1},
   {SUB "req/#/status/", 6, nullptr, 1},
   {SUB "req/#/status/done/", 0, nullptr, 1},
   {SUB "req/#/status/error/", 2, "0", 1},
   {SUB "new/", 5, nullptr, 1},
   {C "type/pub/", 0, nullptr, 1},
   {PUB, 0, nullptr, 1},
   {PUB "val/", 0, nullptr, 1},
   {PUB "val/path/", 0, nullptr, 1},
   {PUB "val/path/#/", 0, nullptr, 1},
   {PUB "val/path/#/present/", 3, "1", 1},
   {PUB "val/path/#/local/", 1, nullptr, 1},
   {PUB "req/", 0, nullptr, 1},
   {PUB "req/#/", 0, nullptr, 1},
   {PUB "req/#/val/", 0, nullptr, 1},
   {PUB "req/#/val/path/", 0, nullptr, 1},
   {PUB "req/#/val/path/#/", 0, nullptr, 1},
   {PUB "req/#/val/path/#/present/", 3, "1", 1},
   {PUB "req/#/val/path/#/local/", 1, nullptr, 1},
   {PUB "req/#/status/", 6, nullptr, 1},
   {PUB "req/#/status/done/", 0, nullptr, 1},
   {PUB "req/#/status/error/", 2, "0", 1},
   {PUB "new/", 5, nullptr, 1},
   INFO_ROWS("/db/"),
   {"/rmtDb/", 0, nullptr, 1},
   {"/rmtDb/#/", 0, nullptr, 1},
   INFO_ROWS("/rmtDb/#/"),
};

// Folds the three properties into one string, so a mismatch shows them together. The lastError/
// row gives "type=2 default=0 flags=1"; a null default is printed as (none), which keeps it apart
// from an empty one.
std::string
Describe(uint32_t type, const char *def, uint32_t flags)
{
   std::ostringstream s;
   s << "type=" << type << " default=" << (def != nullptr ? def : "(none)")
     << " flags=" << flags;
   return s.str();
}

// Called by the schema walk with arg pointing at the result map. The text is copied into the map,
// so the entries stay usable whatever becomes of the record.
VmdbError
Collect(void *arg, const char *, const char *key, void *record)
{
   // defaultValue is an integer turned into a pointer as it stands, with no pool base added, so
   // this works only where stored references are plain addresses.
   const VmdbDbSchemaNode *n = static_cast<const VmdbDbSchemaNode *>(record);
   (*static_cast<std::map<std::string, std::string> *>(arg))[key] =
      Describe(n->type, (const char *)(uintptr_t)n->defaultValue, n->flags);
   return 0;
}

TEST(BaseSchemaTest, NewDatabaseDeclaresTheTableRowForRow)
{
   VmdbDb *db = nullptr;
   ASSERT_EQ(Vmdb_AllocDb(&db), 0);
   std::map<std::string, std::string> got, want;
   /* The walk of "/" covers /db/ and /rmtDb/ and nothing else exists. */
   VmdbDb_ForEachTuple(db, "/", true, Collect, &got);
   for (const Row &r : kBaseSchema) {
      // emplace refuses a path that is already in the map, so a row entered twice in the table is
      // reported by its path.
      EXPECT_TRUE(want.emplace(r.path, Describe(r.type, r.def, r.flags)).second) << r.path;
   }
   testsupport::ExpectSameEntries(want, got);
   VmdbDb_Release(db);
}

// Links are relative paths, with one ../ per level. From /db/connection/#/rmtDb/ four steps up
// reach the root, which gives /rmtDb/#; from mountState/new/ one step gives mountState/req/#.
TEST(BaseSchemaTest, CrossReferencesAndCopiedRequestsKeepTheirLinks)
{
   VmdbDb *db = nullptr;
   ASSERT_EQ(Vmdb_AllocDb(&db), 0);
   // In the last row six steps up from req/#/val/path/#/local/ lead to mountState/, hence
   // mountState/val/ as the source, while three steps stop at req/#/val/, the root of the
   // request's own copy.
   struct {
      const char *path;
      const char *xref;
      const char *sourceRootLink;
      const char *copyRootLink;
   } rows[] = {
      {C "rmtDb/", "../../../../rmtDb/#", nullptr, nullptr},
      {SUB "new/", "../req/#", nullptr, nullptr},
      {SUB "req/#/val/", nullptr, "../../../val/", ""},
      {PUB "req/#/val/path/#/local/", nullptr, "../../../../../../val/", "../../../"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.path);
      VmdbSchemaNode n;
      ASSERT_EQ(VmdbDb_GetSchemaNode(db, r.path, &n), 0);
      // EXPECT_STREQ accepts null pointers and treats null as equal only to null, so a nullptr in
      // the table asserts that the node has no such link.
      EXPECT_STREQ(n.xrefTarget, r.xref);
      EXPECT_STREQ(n.sourceRootLink, r.sourceRootLink);
      EXPECT_STREQ(n.copyRootLink, r.copyRootLink);
      // n is filled anew for each row, so it is freed here, after the last look at its strings.
      VmdbDb_FreeSchemaNode(db, &n);
   }
   VmdbDb_Release(db);
}

}  // namespace
