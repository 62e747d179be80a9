/*
 * vmdbDecl.cpp --
 *
 *    The schema declaration engine. A declaring module runs one straight
 *    sequence of steps on a VmdbDeclCtx kept on its stack: Begin; a node
 *    step per node, a push before its children and a pop after them; End.
 *    The first failing step is logged with the declaring file and line;
 *    from then on every step returns at once. Each level has a flags word
 *    that every node declared at it receives; a pushed level starts with
 *    its parent's word.
 */
#include <string.h>

#include "log.h"
#include "vmdbDb.h"

VmdbError
VmdbDeclReportError(const char *file, int line, VmdbError result)
{
   if (result < 0) {
      Log_Warning("%s:%d: Schema declaration error: %d, %s\n", file, line, result,
                  Vmdb_GetErrorText(result));
   }
   return result;
}

static VmdbError
VmdbDeclAdd(VmdbDb *db, const char *basePath, const char *name, const VmdbSchemaNode *node)
{
   char path[VMDB_MAX_PATH];
   /*
    * Nearly every name is one plain step below a base ending in '/': the
    * join is then base + name + '/', what the general join gives.
    */
   size_t bl = strlen(basePath);
   size_t nl = strcspn(name, "/");
   bool plain = nl > 0 && name[nl] == '\0' && bl > 0 && basePath[bl - 1] == '/' &&
                strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
                bl + nl + 1 <= VMDB_MAX_PATH_LEN;
   if (plain) {
      memcpy(path, basePath, bl);
      memcpy(path + bl, name, nl);
      path[bl + nl] = '/';
      path[bl + nl + 1] = '\0';
   } else if (VmdbUtil_JoinPath(basePath, name, path) != 0) {
      return -16;
   }
   return VmdbDb_AddSchemaNode(db, path, node);
}

VmdbError
VmdbDeclNodeAt(VmdbDb *db, const char *basePath, const char *name, uint32_t flags,
               VmdbDeclType typeOrEnum, const char *defaultValue)
{
   VmdbSchemaNode node = {};
   node.flags = flags;
   node.type = (uint32_t)typeOrEnum;
   node.defaultValue = defaultValue;
   if (typeOrEnum >= 65536) {
      const char **list = (const char **)typeOrEnum;
      node.type = VMDB_TYPE_ENUM;
      node.enumValues = list;
      node.enumCount = 0;
      while (list[node.enumCount] != NULL) {
         node.enumCount++;
      }
   }
   return VmdbDeclAdd(db, basePath, name, &node);
}

VmdbError
VmdbDeclXref(VmdbDb *db, const char *basePath, const char *name, uint32_t flags,
             const char *target)
{
   VmdbSchemaNode node = {};
   node.flags = flags;
   node.type = VMDB_TYPE_XREF;
   node.xrefTarget = target;
   return VmdbDeclAdd(db, basePath, name, &node);
}

VmdbError
VmdbDeclCopy(VmdbDb *db, const char *basePath, const char *name, const char *sourcePath)
{
   char destination[VMDB_MAX_PATH];
   if (VmdbUtil_JoinPath(basePath, name, destination) != 0) {
      return -16;
   }
   /* A failed copy fails the step: a partial subtree is no declaration. */
   return VmdbDb_CopySchemaSubtree(db, destination, sourcePath);
}

VmdbError
VmdbDeclSetFlags(VmdbDb *db, const char *basePath, const char *name, uint32_t flags)
{
   char path[VMDB_MAX_PATH];
   if (VmdbUtil_JoinPath(basePath, name, path) != 0) {
      return -16;
   }
   VmdbDb_SetSchemaFlags(db, path, flags);
   return 0;
}

void
VmdbDeclBegin(VmdbDeclCtx *ctx, VmdbDb *db)
{
   ctx->db = db;
   ctx->lastName = NULL;
   ctx->error = 0;
   strcpy(ctx->curPath, "/");
   ctx->enumList[0] = NULL;
   ctx->level = 0;
   ctx->levelFlags[0] = VMDB_SCHEMA_READ;
}

VmdbError
VmdbDeclNode(VmdbDeclCtx *ctx, const char *name, VmdbDeclType typeOrEnum,
             const char *defaultValue, const char *file, int line)
{
   if (ctx->error < 0) {
      return ctx->error;
   }
   ctx->lastName = name;
   VmdbError r = VmdbDeclNodeAt(ctx->db, ctx->curPath, name, ctx->levelFlags[ctx->level],
                                typeOrEnum, defaultValue);
   ctx->error = r;
   return VmdbDeclReportError(file, line, r);
}

void
VmdbDeclPush(VmdbDeclCtx *ctx, const char *file, int line)
{
   if (ctx->error < 0) {
      return;
   }
   VmdbError r = ctx->lastName != NULL ? VmdbUtil_PushPath(ctx->curPath, ctx->lastName)
                                       : -16;
   ctx->error = r;
   VmdbDeclReportError(file, line, r);
   if (ctx->level + 1 >= VMDB_DECL_MAX_LEVEL) {
      /* Deeper than any path can go; the push above has failed already. */
      ctx->error = ctx->error < 0 ? ctx->error : -16;
      return;
   }
   ctx->level++;
   ctx->levelFlags[ctx->level] = ctx->levelFlags[ctx->level - 1];
}

VmdbError
VmdbDeclPop(VmdbDeclCtx *ctx, const char *file, int line)
{
   if (ctx->error < 0) {
      return ctx->error;
   }
   VmdbError r = VmdbUtil_PopPath(ctx->curPath);
   ctx->error = r;
   VmdbError ret = VmdbDeclReportError(file, line, r);
   ctx->level--;
   ctx->lastName = NULL;
   if (ctx->level >= 0) {
      return ret;
   }
   ctx->error = -1;
   return VmdbDeclReportError(file, line, -1);
}

void
VmdbDeclXrefNode(VmdbDeclCtx *ctx, const char *name, const char *target, const char *file,
                 int line)
{
   if (ctx->error < 0) {
      return;
   }
   ctx->lastName = name;
   ctx->error = VmdbDeclXref(ctx->db, ctx->curPath, name, ctx->levelFlags[ctx->level], target);
   VmdbDeclReportError(file, line, ctx->error);
}

void
VmdbDeclCopyNode(VmdbDeclCtx *ctx, const char *name, const char *sourcePath,
                 const char *file, int line)
{
   if (ctx->error < 0) {
      return;
   }
   ctx->lastName = name;
   ctx->error = VmdbDeclCopy(ctx->db, ctx->curPath, name, sourcePath);
   VmdbDeclReportError(file, line, ctx->error);
}

void
VmdbDeclSetSubtreeFlags(VmdbDeclCtx *ctx, const char *name, uint32_t flags)
{
   if (ctx->error < 0) {
      return;
   }
   VmdbDeclSetFlags(ctx->db, ctx->curPath, name, flags);
}

void
VmdbDeclChangePath(VmdbDeclCtx *ctx, const char *relPath, const char *file, int line)
{
   if (ctx->error < 0) {
      return;
   }
   ctx->error = VmdbUtil_AppendPath(ctx->curPath, relPath);
   VmdbDeclReportError(file, line, ctx->error);
   ctx->lastName = NULL;
}

uint32_t
VmdbDeclSetLevelFlags(VmdbDeclCtx *ctx, uint32_t flags)
{
   if (ctx->level < 0 || ctx->level >= VMDB_DECL_MAX_LEVEL) {
      return 0;  /* after a pop below the start: there is no level to set */
   }
   uint32_t previous = ctx->levelFlags[ctx->level];
   ctx->levelFlags[ctx->level] = flags;
   return previous;
}

VmdbError
VmdbDeclEnd(VmdbDeclCtx *ctx, const char *file, int line)
{
   if (ctx->level != 0) {
      ctx->error = -1;
      VmdbDeclReportError(file, line, -1);
   }
   return ctx->error;
}
