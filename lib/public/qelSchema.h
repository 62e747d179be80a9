/*
 * qelSchema.h --
 *
 *    The display component's subtree of the virtual machine's schema
 *    ("qel" below /vm/#/): what the display program and the parent UI
 *    share. The UI declares it identically; any difference in a node's
 *    type, default, enum values or cross reference fails its side.
 */
#pragma once

#include "vmdbDb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the whole subtree at the current path; see the context's error. */
void QelSchema_Declare(VmdbDeclCtx *ctx);
VmdbError QelSchema_DeclareView(VmdbDeclCtx *ctx);
VmdbError QelSchema_DeclareKeyboard(VmdbDeclCtx *ctx);
VmdbError QelSchema_DeclareWindows(VmdbDeclCtx *ctx);
/* enabled/, port/, key/, ip/ at the current path, without push or pop. */
VmdbError QelSchema_DeclareVncServer(VmdbDeclCtx *ctx);

#ifdef __cplusplus
}
#endif
