/*
 * vmdbSchemaInt.h --
 *
 *    Declaring helpers shared by the schema files of this module.
 */
#pragma once

#include "vmdbDb.h"

/*
 * Copies a null-ended value list into the context's enumList (the engine
 * takes the list from there) and returns it as the ENUM type word.
 */
inline VmdbDeclType
VmdbSchemaEnum(VmdbDeclCtx *ctx, const char *const *values)
{
   int i = 0;
   for (; values[i] != NULL && i < VMDB_DECL_MAX_ENUM - 1; i++) {
      ctx->enumList[i] = values[i];
   }
   ctx->enumList[i] = NULL;
   return VMDB_DECL_ENUM(ctx->enumList);
}
