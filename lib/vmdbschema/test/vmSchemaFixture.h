/*
 * vmSchemaFixture.h --
 *
 *    Fixture of the tests that work through a context on a new database
 *    declared with the whole VM schema, and read its dump back.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vmSchema.h"
#include "vmdbCtxUtil.h"

namespace schematest {

class VmSchemaTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_EQ(Vmdb_AllocDb(&db), 0);
      VmdbDeclCtx decl;
      VmdbDeclBegin(&decl, db);
      VmSchema_Declare(&decl);
      ASSERT_EQ(VmdbDeclEnd(&decl, "test", __LINE__), 0);
      ASSERT_EQ(Vmdb_AllocCtx(db, &ctx), 0);
   }
   void TearDown() override
   {
      Vmdb_FreeCtx(ctx);
      VmdbDb_Release(db);
   }
   /* What VmdbDumpSchema prints for path; schemaMode 0 dumps values. */
   std::string Dump(const char *path, int schemaMode = 0)
   {
      testing::internal::CaptureStdout();
      VmdbDumpSchema(ctx, path, schemaMode);
      return testing::internal::GetCapturedStdout();
   }

   VmdbDb *db = nullptr;
   VmdbCtx *ctx = nullptr;
};

}  // namespace schematest
