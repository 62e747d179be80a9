/*
 * vmSchema.h --
 *
 *    The virtual machine's schema, as the display program calls it: the
 *    whole schema from "/" (which hangs the display component's subtree at
 *    /vm/#/qel/), and the configuration values that one shared fragment
 *    declares at its current path.
 */
#pragma once

#include "vmdbDb.h"

#ifdef __cplusplus
extern "C" {
#endif

void VmSchema_Declare(VmdbDeclCtx *ctx);
void VmSchema_DeclareCfgVal(VmdbDeclCtx *ctx);

#ifdef __cplusplus
}
#endif
