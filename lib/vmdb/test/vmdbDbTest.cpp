/*
 * vmdbDbTest.cpp --
 *
 *    Schema operations on a fresh database (declare, verify, conflict,
 *    missing parent, cross-reference targets), the subtree bounds of a
 *    walk, the type check of values, flags, the root record and handles,
 *    and the change records that callbacks collect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logLines.h"
#include "memPool.h"
#include "vmdbDb.h"
#include "vmdbRbTree.h"

namespace {

// Fixture that gives each test a fresh database and checks at the end that the test's handle was
// the last reference to it.
class VmdbDbTest : public ::testing::Test {
protected:
   void SetUp() override { ASSERT_EQ(Vmdb_AllocDb(&db), 0); }
   void TearDown() override
   {
      // Release returns the references that remain, so 0 proves that the test left no second
      // handle attached. A test that releases db itself must set it to null, or it would be
      // released twice.
      if (db != nullptr) {
         EXPECT_EQ(VmdbDb_Release(db), 0u);
      }
   }
   // Declares one node and returns VmdbAddSchema's result unchanged, so that tables can compare
   // it. Fields without a parameter, such as the enum values, stay zero; an enum node has to be
   // declared directly.
   VmdbError Add(const char *path, uint32_t type, const char *def = nullptr,
                 uint32_t flags = 1, const char *xref = nullptr, bool verify = false)
   {
      VmdbSchemaNode n = {};
      n.flags = flags;
      n.type = type;
      n.defaultValue = def;
      n.xrefTarget = xref;
      return VmdbAddSchema(db, path, &n, verify);
   }
   VmdbDb *db = nullptr;
};

TEST_F(VmdbDbTest, SchemaDeclarationsAndTheirResults)
{
   // The rows share one database and depend on their order: "/a/" gives 0 when new, then 1 when
   // declared again unchanged. With verify, a match gives 0 and an undeclared path -2, while a
   // differing type, default or target gives -13 either way. The "/x-/" rows work because '-'
   // sorts just before '/', which puts that whole subtree between "/x/" and "/x/y/".
   struct Row {
      const char *what;
      const char *path;
      uint32_t type;
      const char *def;
      uint32_t flags;
      const char *xref;
      bool verify;
      VmdbError expect;
   } rows[] = {
      {"new node", "/a/", 2, "5", 1, nullptr, false, 0},
      {"identical node", "/a/", 2, "5", 1, nullptr, false, 1},
      {"identical node, verify", "/a/", 2, "5", 1, nullptr, true, 0},
      {"flags alone never differ", "/a/", 2, "5", 7, nullptr, false, 1},
      {"another default", "/a/", 2, "6", 1, nullptr, false, -13},
      {"another default, verify", "/a/", 2, "6", 1, nullptr, true, -13},
      {"another type", "/a/", 1, "5", 1, nullptr, false, -13},
      {"undeclared, verify", "/nope/", 1, nullptr, 1, nullptr, true, -2},
      {"missing parent", "/a/b/c/", 1, nullptr, 1, nullptr, false, -2},
      {"no leading slash", "a/", 1, nullptr, 1, nullptr, false, -6},
      {"no trailing slash", "/a", 1, nullptr, 1, nullptr, false, -6},
      {"default of the wrong type", "/bad/", 3, "yes", 1, nullptr, false, -11},
      {"xref without target", "/xn/", 5, nullptr, 1, nullptr, false, -6},
      {"parent", "/x/", 0, nullptr, 1, nullptr, false, 0},
      {"xref, absolute target", "/x/y/", 5, nullptr, 1, "/x/z", false, 0},
      {"same xref, relative target", "/x/y/", 5, nullptr, 1, "../z", false, 1},
      {"same xref, absolute with slash", "/x/y/", 5, nullptr, 1, "/x/z/", true, 0},
      {"xref to another target", "/x/y/", 5, nullptr, 1, "/x/w", false, -13},
      /* The key just before a new path decides whether its parent is there. */
      {"a sibling sorting first", "/x-/", 0, nullptr, 1, nullptr, false, 0},
      {"its child", "/x-/y/", 0, nullptr, 1, nullptr, false, 0},
      {"missing parent after a sibling's subtree", "/x-/z/q/", 0, nullptr, 1, nullptr, false, -2},
      {"missing parent after its prefix", "/x/y-/q/", 0, nullptr, 1, nullptr, false, -2},
      {"parent after its last child", "/x/zz/", 0, nullptr, 1, nullptr, false, 0},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      EXPECT_EQ(Add(r.path, r.type, r.def, r.flags, r.xref, r.verify), r.expect);
   }
   // A refused declaration must leave no node behind, whether its default or its parent was at
   // fault.
   EXPECT_FALSE(VmdbDb_SchemaExists(db, "/bad/"));
   EXPECT_FALSE(VmdbDb_SchemaExists(db, "/a/b/c/"));

   // Each successful VmdbDb_GetSchemaNode below is paired with VmdbDb_FreeSchemaNode before n is
   // filled again; the failing calls need no such pairing.
   VmdbSchemaNode n;
   ASSERT_EQ(VmdbDb_GetSchemaNode(db, "/x/y/", &n), 0);
   // The target was declared as "/x/z" but comes back relative to its node "/x/y/". This one
   // stored form is why "/x/z", "../z" and "/x/z/" all counted as the same target above.
   EXPECT_STREQ(n.xrefTarget, "../z");
   VmdbDb_FreeSchemaNode(db, &n);
   ASSERT_EQ(VmdbDb_GetSchemaNode(db, "/a/", &n), 0);
   EXPECT_EQ(n.flags, 1u);  /* the first declaration's flags stay */
   EXPECT_STREQ(n.defaultValue, "5");
   VmdbDb_FreeSchemaNode(db, &n);
   EXPECT_EQ(VmdbDb_GetSchemaNode(db, "/nope/", &n), -2);
   // With its two slashes the path has 302 characters, which gives -16 for a path that is too
   // long, not the -2 of a missing node.
   std::string tooLong = "/" + std::string(300, 'l') + "/";
   EXPECT_EQ(VmdbDb_GetSchemaNode(db, tooLong.c_str(), &n), -16);
}

/*
 * The same parent check on long paths, whose keys keep a shared head in a
 * block and the rest apart: a parent that differs in the head, in the rest,
 * or runs past the key before the new one is missing.
 */
TEST_F(VmdbDbTest, ParentCheckOnPathsWithASharedHead)
{
   // Order matters here too: ".../grand/deeper/x/" is refused with -2 until ".../grand/deeper/"
   // has been declared, then accepted. The last row has both "/vm/longParent/" and
   // "/vm/longParentName/" in the tree, yet neither may pass for the parent "/vm/longParentNam/".
   struct Row {
      const char *path;
      VmdbError expect;
   } rows[] = {
      {"/vm/", 0},
      {"/vm/longParentName/", 0},
      {"/vm/longParentName/child/", 0},
      {"/vm/longParentName/child/grand/", 0},
      {"/vm/longParentNamf/x/", -2},
      {"/vm/longParentName/chile/q/", -2},
      {"/vm/longParentName/child/grand/deeper/x/", -2},
      {"/vm/longParentName/child/grand/deeper/", 0},
      {"/vm/longParentName/child/grand/deeper/x/", 0},
      {"/vm/longParentName/child/grand2/", 0},
      {"/vm/longParentName/child/grand2/y/", 0},
      {"/vm/longParentName/child/grand3/y/", -2},
      /* The key before holds all of the parent but its last "/". */
      {"/vm/longParentName/chil-/", 0},
      {"/vm/longParentName/chil/q/", -2},
      {"/vm/longParentName/chil/", 0},
      {"/vm/longParentName/chil/z/", 0},
      {"/vm/longParent/", 0},
      {"/vm/longParent/a/", 0},
      {"/vm/longParentNam/b/", -2},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.path);
      EXPECT_EQ(Add(r.path, 0), r.expect);
   }
}

TEST_F(VmdbDbTest, FailedDeclarationIsLogged)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   // The log collector is shared between tests, so it is emptied first; otherwise a line from an
   // earlier failure could satisfy the check.
   log->Clear();
   EXPECT_EQ(Add("/a/b/", 1), -2);
   EXPECT_TRUE(log->Has("VmdbAddSchema failed: path: /a/b/\n"));
}

TEST_F(VmdbDbTest, WalkOfASubtreeVisitsItAndNothingBesideIt)
{
   // The neighbours are chosen for their sort order. '0' is the character right after '/', so
   // "/a0/" comes directly behind everything that starts with "/a/", and "/9/" comes before it.
   // The paths are also added out of order, while the walk must return them sorted.
   for (const char *p : {"/a/", "/a/b/", "/a0/", "/ab/", "/a/b/c/", "/9/"}) {
      ASSERT_EQ(Add(p, 0), 0) << p;
   }
   std::vector<std::string> keys;
   // The callback is a plain function pointer and cannot capture, so the vector travels through
   // the void pointer argument.
   VmdbDb_ForEachTuple(
      db, "/a/", true,
      [](void *arg, const char *, const char *key, void *) -> VmdbError {
         static_cast<std::vector<std::string> *>(arg)->push_back(key);
         // Zero lets the walk go on to the next key.
         return 0;
      },
      &keys);
   EXPECT_EQ(keys, (std::vector<std::string>{"/a/", "/a/b/", "/a/b/c/"}));

   /* A negative result stops the walk. */
   keys.clear();
   VmdbDb_ForEachTuple(
      db, "/a/", true,
      [](void *arg, const char *, const char *key, void *) -> VmdbError {
         static_cast<std::vector<std::string> *>(arg)->push_back(key);
         // The key is stored before the failure is returned, so exactly one key shows that the
         // walk made its first call and no second.
         return -1;
      },
      &keys);
   EXPECT_EQ(keys.size(), 1u);
}

TEST_F(VmdbDbTest, ValuesAreCheckedAgainstTheNodeType)
{
   static const char *colours[] = {"red", "green", nullptr};
   // The enum node bypasses Add, which has no parameters for the value list. The count of 2 leaves
   // out the terminating null.
   VmdbSchemaNode e = {};
   e.type = 4;
   e.enumValues = colours;
   e.enumCount = 2;
   e.defaultValue = "red";
   ASSERT_EQ(VmdbDb_AddSchemaNode(db, "/e/", &e), 0);
   ASSERT_EQ(Add("/o/", 6), 0);
   // The values a oneof node accepts are the names of its declared children, so this node is what
   // makes "left" valid and "right" a mismatch.
   ASSERT_EQ(Add("/o/left/", 0), 0);
   ASSERT_EQ(Add("/t/", 0), 0);
   ASSERT_EQ(Add("/t/#/", 0), 0);
   // The target names the element node "/t/#/". A value such as "/t/#1f/" must match it as an
   // element of "/t/", with or without the final slash; "/o/left/" does not.
   ASSERT_EQ(Add("/r/", 5, nullptr, 1, "/t/#"), 0);

   // NULL is judged by type: the plain node, the oneof and the xref accept it, the enum does not.
   struct Row {
      const char *what;
      const char *path;
      const char *value;
      VmdbError expect;
   } rows[] = {
      {"node holds no value", "/t/", "x", -11},
      {"node accepts NULL", "/t/", nullptr, 0},
      {"enum value", "/e/", "green", 0},
      {"not an enum value", "/e/", "blue", -11},
      {"enum refuses NULL", "/e/", nullptr, -11},
      {"oneof child", "/o/", "left", 0},
      {"oneof unknown child", "/o/", "right", -11},
      {"oneof value with a slash", "/o/", "left/x", -11},
      {"oneof NULL", "/o/", nullptr, 0},
      {"xref to an element of the target", "/r/", "/t/#1f/", 0},
      {"xref to the target without slash", "/r/", "/t/#2", 0},
      {"xref elsewhere", "/r/", "/o/left/", -11},
      {"xref NULL", "/r/", nullptr, 0},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      VmdbDbSchemaNode *n;
      // The check takes the database's own node record, so this uses the internal lookup and not
      // the copy that VmdbDb_GetSchemaNode hands out.
      ASSERT_EQ(VmdbDbFindSchemaNode(db, r.path, &n), 0);
      EXPECT_EQ(VmdbDbCheckDataType(db, n, r.path, r.value), r.expect);
   }
}

TEST_F(VmdbDbTest, ValuesAreCheckedAgainstTheScalarTypes)
{
   // An int needs optional white space, at most one sign and then a digit at once; what follows
   // the digits is ignored. So "12abc" passes, while "- 1" fails at the space after the sign. A
   // bool must be exactly "0" or "1", so "10" fails despite its first character.
   struct Row {
      const char *what;
      uint32_t type;
      const char *value;
      VmdbError expect;
   } rows[] = {
      {"str", 1, "anything", 0},
      {"str NULL", 1, nullptr, 0},
      {"int", 2, "-42", 0},
      {"int with trailing text", 2, "12abc", 0},
      {"int without digits", 2, "abc", -11},
      {"int after white space", 2, " \t\n7", 0},
      {"int with a plus sign", 2, "+3", 0},
      {"int sign alone", 2, "-", -11},
      {"int sign then space", 2, "- 1", -11},
      {"int empty", 2, "", -11},
      {"int white space only", 2, "  ", -11},
      {"int NULL", 2, nullptr, -11},
      {"bool 1", 3, "1", 0},
      {"bool 0", 3, "0", 0},
      {"bool other", 3, "2", -11},
      {"bool longer", 3, "10", -11},
      {"bool NULL", 3, nullptr, -11},
      {"xref without target", 5, nullptr, -11},
      {"binary base64", 7, "aGVsbG8=", 0},
      {"binary not base64", 7, "hello!", -11},
      {"binary NULL", 7, nullptr, 0},
      {"no such type", 8, "x", -10},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      // The node is built on the stack and never declared. That allows states a declaration
      // refuses, such as an xref without a target, which VmdbAddSchema rejects with -6 but the
      // value check meets with -11.
      VmdbDbSchemaNode n = {};
      n.type = r.type;
      EXPECT_EQ(VmdbDbCheckDataType(db, &n, "/v/", r.value), r.expect);
   }
}

TEST_F(VmdbDbTest, TypeFailuresLogTheValueButNeverABinaryOne)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   // At 100 characters this is longer than the 80 the log line keeps, so the line must show 80 of
   // them followed by "...".
   std::string longValue(100, 'x');
   struct Row {
      uint32_t type;
      // The value of the binary row is nine characters long and ends in '!', which is not base64.
      // It therefore fails the check and reaches the log, where just its length may appear.
      const char *value;
      const char *line;
   } rows[] = {
      {3, "maybe",
       "VmdbDbCheckDataType failed for path=/v/ and value=maybe: (-11) Type mismatch\n"},
      {2, longValue.c_str(), nullptr},
      {7, "c2VjcmV0!", "VmdbDbCheckDataType failed for path=/v/ and value=<9 bytes>: "
                       "(-11) Type mismatch\n"},
   };
   for (const Row &r : rows) {
      // Clearing on each round ties every check to its own row. It also means that the final check
      // after the loop looks at the lines of the binary row.
      log->Clear();
      VmdbDbSchemaNode n = {};
      n.type = r.type;
      EXPECT_LT(VmdbDbCheckDataType(db, &n, "/v/", r.value), 0);
      // A null line marks the row with the long value, whose expected text is built here instead
      // of in the table.
      if (r.line != nullptr) {
         EXPECT_TRUE(log->Has(r.line)) << log->Text();
      } else {
         EXPECT_TRUE(log->Has("value=" + std::string(80, 'x') + "...: (-11)")) << log->Text();
      }
   }
   EXPECT_FALSE(log->Has("c2VjcmV0"));
}

TEST_F(VmdbDbTest, FlagsOfASubtree)
{
   ASSERT_EQ(Add("/f/", 0), 0);
   ASSERT_EQ(Add("/f/g/", 1), 0);
   ASSERT_EQ(Add("/fg/", 1), 0);
   EXPECT_EQ(VmdbDb_CheckFlags(db, "/f/g/", 2), -37);
   // One common bit is enough: the node has flags 1, so a mask of 3 passes where a mask of 2
   // failed.
   EXPECT_EQ(VmdbDb_CheckFlags(db, "/f/g/", 3), 0);
   // Setting flags on "/f/" also reaches "/f/g/" below it. "/fg/" merely shares the leading
   // letters and must keep its flags of 1, which the later -37 proves.
   EXPECT_EQ(VmdbDb_SetSchemaFlags(db, "/f/", 7), 0);
   EXPECT_EQ(VmdbDb_CheckFlags(db, "/f/", 4), 0);
   EXPECT_EQ(VmdbDb_CheckFlags(db, "/f/g/", 2), 0);
   EXPECT_EQ(VmdbDb_CheckFlags(db, "/fg/", 2), -37);
   EXPECT_EQ(VmdbDb_CheckFlags(db, "/none/", 1), -2);
   std::string tooLong = "/" + std::string(300, 'l') + "/";
   EXPECT_EQ(VmdbDb_CheckFlags(db, tooLong.c_str(), 1), -16);
}

TEST_F(VmdbDbTest, FailedCopyReportsItsFailure)
{
   /* The destination already holds a node that conflicts with the copy. */
   ASSERT_EQ(Add("/s/", 0), 0);
   ASSERT_EQ(Add("/s/v/", 2, "1"), 0);
   ASSERT_EQ(Add("/d/", 0), 0);
   ASSERT_EQ(Add("/d/v/", 2, "2"), 0);
   // "../s" is resolved against the destination "/d/" and so names "/s/". Its child "v" has
   // default "1" where the destination has "2", the same conflict that gives -13 in a direct
   // declaration.
   EXPECT_EQ(VmdbDb_CopySchemaSubtree(db, "/d/", "../s"), -13);
   /* A path too long to join copies nothing. */
   std::string deep = "/" + std::string(250, 'q') + "/";
   EXPECT_EQ(VmdbDb_CopySchemaSubtree(db, deep.c_str(), "zzzzzz"), -16);
   /* An empty source copies nothing and succeeds. */
   EXPECT_EQ(VmdbDb_CopySchemaSubtree(db, "/d/", "/empty/"), 0);
}

TEST_F(VmdbDbTest, RootAndHandles)
{
   EXPECT_EQ(VmdbDb_GetCommitMode(db), 1);
   // Offset 0 stands for no name, since this database was created without one.
   EXPECT_EQ(db->root->name, 0u);
   EXPECT_NE(db->root->workQueuePool, 0u);
   EXPECT_EQ(db->root->refCount, 1u);
   EXPECT_EQ(VmdbDb_GetPolicy(db), nullptr);

   VmdbDb other = {};
   // Attaches a second handle to the same root through its offset. Both handles then share the
   // root and its count of 2, but each has its own serial number.
   VmdbDb_Attach(&other, &db->pool, nullptr, VmdbDb_GetRootOffset(db), false);
   EXPECT_EQ(other.root, db->root);
   EXPECT_NE(other.serial, db->serial);
   EXPECT_EQ(db->root->refCount, 2u);
   // The result 1 is the fixture's own reference; the root must survive for the lines below and
   // for TearDown.
   EXPECT_EQ(VmdbDb_Release(&other), 1u);

   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   VmdbDb_SetDebugLevel(db, 3);
   EXPECT_TRUE(log->Has("Debug level changing: Old: 0 : New: 3\n"));
}

TEST_F(VmdbDbTest, NamedDatabaseInRegionKeepsItsName)
{
   // The region is static because a megabyte is a lot for a stack, and aligned because the pool
   // places its structures inside it.
   alignas(8) static char region[1 << 20];
   MemPool pool;
   ASSERT_TRUE(MemPool_InitRegion(&pool, region, sizeof region));
   VmdbDb *named = nullptr;
   ASSERT_EQ(VmdbDb_New(&pool, "/tmp", &named), 0);
   // The root keeps its name as an offset into the pool, so it has to be turned into a pointer
   // before it can be read.
   EXPECT_STREQ((const char *)MemPool_ToPtr(&pool, named->root->name), "/tmp");
   EXPECT_TRUE(VmdbDb_SchemaExists(named, "/db/info/cmd/##3/op/"));
   EXPECT_EQ(VmdbDb_Release(named), 0u);

   /* A region too small for the schema fails cleanly and leaves nothing. */
   alignas(8) static char tiny[4096];
   ASSERT_TRUE(MemPool_InitRegion(&pool, tiny, sizeof tiny));
   /* (-1 when the pool ran dry inside an entered node of the schema.) */
   EXPECT_LT(VmdbDb_New(&pool, nullptr, &named), 0);
   // The variable still held the released handle of the first database, so null here proves that
   // the failed call reset it.
   EXPECT_EQ(named, nullptr);
   // Asks for the whole region less two block headers in one piece. This succeeds only if the
   // failed creation freed each of its blocks and they merged again into a single free one.
   void *all = pool.Alloc(&pool, sizeof tiny - 2 * MEMREGION_BLOCK_HEADER_SIZE);
   EXPECT_NE(all, nullptr);  /* every block came back */
}

TEST_F(VmdbDbTest, CollectedChangesKeepTheLastOfEachPath)
{
   VmdbCallbackInfo *info = VmdbDb_NewCallbackInfo(db, 99, 1, true);
   ASSERT_NE(info, nullptr);
   // The flags argument 1 and the request to collect changes, which adds bit 2, together give 3.
   EXPECT_EQ(info->flags, 3u);
   // "/p/" is set, unset and set again, with "/q/" in between. The last version carries 0xFF in
   // its top byte, which the mask must remove to leave 8.
   struct {
      uint32_t op;
      const char *path;
      const char *value;
      uint64_t version;
   } updates[] = {
      {1, "/p/", "one", 5},
      {1, "/q/", "x", 6},
      {2, "/p/", nullptr, 7},
      {1, "/p/", "three", 8 | (0xFFull << 56)},
   };
   for (const auto &u : updates) {
      VmdbUpdate *rec = VmdbDb_NewUpdate(db, u.op, u.path, u.value, u.version, 0, 0);
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(rec->version, u.version & VMDB_TUPLE_VERSION_MASK);
      EXPECT_EQ(VmdbDb_RecordChange(db, info, rec), 0);
      // The update is freed right after it is recorded, so the collected change must hold copies
      // of its path and value; the checks below read them later.
      VmdbDb_FreeUpdate(db, rec);
   }
   EXPECT_EQ(info->pending, 1);
   // The info holds only the offset of its tree. This local handle joins the pool and that header
   // so that the tree functions can be used on it.
   RbStrTree t = {};
   t.pool = db->pool;
   t.header = (RbTreeHeader *)MemPool_ToPtr(&db->pool, info->changedPaths);
   // Four updates on two paths leave two entries, since a later change replaces the earlier one of
   // the same path.
   EXPECT_EQ(RbStrTree_Count(&t), 2u);
   RbStrTreeNode *n = RbStrTree_Find(&t, "/p/");
   ASSERT_NE(n, nullptr);
   VmdbChange *c = (VmdbChange *)MemPool_ToPtr(&db->pool, n->value);
   EXPECT_EQ(c->op, 1u);
   EXPECT_EQ(c->version, 8u);
   EXPECT_STREQ((const char *)MemPool_ToPtr(&db->pool, c->value), "three");
   VmdbDb_FreeCallbackInfo(db, info);

   /* Without collecting, a change only marks the info pending. */
   info = VmdbDb_NewCallbackInfo(db, 1, 0, false);
   EXPECT_EQ(info->changedPaths, 0u);
   VmdbUpdate *rec = VmdbDb_NewUpdate(db, 1, "/p/", "v", 1, 0, 0);
   EXPECT_EQ(VmdbDb_RecordChange(db, info, rec), 0);
   EXPECT_EQ(info->pending, 1);
   VmdbDb_FreeUpdate(db, rec);
   VmdbDb_FreeCallbackInfo(db, info);
}

TEST_F(VmdbDbTest, MountIsFoundByComponentPrefix)
{
   RbPathTree *mounts = RbPathTree_New();
   // The mount path ends in a slash, so "/vm/#10/" does not match although it starts with
   // "/vm/#1". "/vm/" lies above the mount and is not found either.
   RbPathTree_Insert(mounts, "/vm/#1/", 1);
   struct {
      const char *path;
      bool found;
   } rows[] = {
      {"/vm/#1/", true}, {"/vm/#1/a/b/", true}, {"/vm/#10/", false}, {"/vm/", false},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(VmdbDb_FindMount(mounts, r.path) != nullptr, r.found) << r.path;
   }
   RbPathTree_Destroy(mounts);
}

}  // namespace

namespace {

struct TestPolicy {
   VmdbDbPolicy ops;   /* first: the database sees a VmdbDbPolicy */
   std::string calls;
   VmdbDb *db;
   // When set, the Lock hook below puts this policy into the database in the middle of taking the
   // lock.
   VmdbDbPolicy *swapTo;
};

TestPolicy *
Self(VmdbDbPolicy *p)
{
   // Valid only while ops is the first member, so that both structures start at the same address.
   return reinterpret_cast<TestPolicy *>(p);
}

TestPolicy
MakePolicy(VmdbDb *db)
{
   TestPolicy p = {};
   // The hooks cannot capture, so each one finds its test state through Self and appends a letter;
   // the string then shows the order of the calls.
   p.ops.AddRef = [](VmdbDbPolicy *q) { Self(q)->calls += "A"; };
   p.ops.Release = [](VmdbDbPolicy *q) { Self(q)->calls += "R"; };
   p.ops.Lock = [](VmdbDbPolicy *q, int lock) {
      TestPolicy *t = Self(q);
      t->calls += lock ? "L" : "U";
      if (lock && t->swapTo != nullptr) {
         t->db->policy = t->swapTo;  /* breaks the lock's invariant */
      }
   };
   p.db = db;
   return p;
}

TEST_F(VmdbDbTest, PolicyLockIsTakenBeforeTheDatabaseLock)
{
   TestPolicy p = MakePolicy(db);
   VmdbDb_SetPolicy(db, &p.ops);
   // The policy is locked before it gets its reference, and unlocked last.
   EXPECT_EQ(p.calls, "LAU");
   p.calls.clear();
   VmdbDb_Lock(db);
   EXPECT_TRUE(MXUser_IsCurThreadHoldingRecLock(db->root->lock));
   VmdbDb_Unlock(db);
   EXPECT_EQ(p.calls, "LU");
   p.calls.clear();
   EXPECT_EQ(VmdbDb_Release(db), 0u);
   // Keeps TearDown from releasing the handle a second time.
   db = nullptr;
   EXPECT_EQ(p.calls, "LUR");  /* taken off under both locks, then unlocked and released */
}

TEST_F(VmdbDbTest, BrokenPolicyInvariantsEndTheProgram)
{
   // A death test runs its statement in a child process, so this process keeps its database
   // unharmed and the test can go on.
   EXPECT_DEATH(VmdbDb_SetPolicy(db, nullptr), "VERIFY lib/vmdb/vmdbDb(\\.cpp)?:[0-9]+");
   TestPolicy other = MakePolicy(db);
   TestPolicy p = MakePolicy(db);
   p.swapTo = &other.ops;
   VmdbDb_SetPolicy(db, &other.ops);  /* a second one is refused */
   EXPECT_DEATH(VmdbDb_SetPolicy(db, &p.ops), "VERIFY lib/vmdb/vmdbDb(\\.cpp)?:[0-9]+");
   // Assigned directly, because VmdbDb_SetPolicy would refuse to replace the policy already
   // installed. The Lock hook of p then swaps in the other one, and VmdbDb_Lock must notice that
   // the policy changed under it.
   db->policy = &p.ops;
   EXPECT_DEATH(VmdbDb_Lock(db), "VERIFY lib/vmdb/vmdbDb(\\.cpp)?:[0-9]+");
   // Both policies are locals of this test, and TearDown releases the database after they are
   // gone, so no pointer to them may remain.
   db->policy = nullptr;
}

}  // namespace
