/*
 * qelMemMgr.h --
 *
 *    The display core's memory manager: every allocation names a memory
 *    kind, is tagged with a masked header, and is accounted to its kind
 *    and the kind's parents against their limits. "Try" variants return
 *    null when refused; the others never return null.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One more than the highest kind, 90, so a table indexed by kind needs 91 entries; a higher kind
   means raising this too. */
#define QEL_MEM_KIND_COUNT 91
/* Fits in one byte and lies above 90, so it can't be mistaken for a real kind. */
#define QEL_MEM_NO_PARENT 255u
/* No 64-bit byte total can exceed this value. */
#define QEL_MEM_NO_LIMIT UINT64_MAX

/* A plain integer, so the compiler accepts values outside the range without complaint. */
typedef uint32_t QELMemKind;   /* 0 to 90 */

/* Values are explicit and not in numeric order (11 comes before 9), and some numbers in range,
   such as 5, 7 and 10, have no name here. */
enum {
   QELMemKind_Empty = 0,
   QELMemKind_Devel = 1,
   QELMemKind_CoreQEL = 2,
   QELMemKind_WinBSOD = 3,
   QELMemKind_Clipboard = 4,
   QELMemKind_XConnection = 6,
   QELMemKind_3D = 8,
   QELMemKind_Shim3D = 11,
   QELMemKind_SWRenderer = 9,
   QELMemKind_LibGL = 12,
   QELMemKind_LLVM = 13,
   QELMemKind_Screen = 14,
   QELMemKind_QELBasicOps = 15,
   QELMemKind_Screenshot = 20,
   QELMemKind_VNC = 23,
   QELMemKind_VNCEncode = 25,
   QELMemKind_SWBX11Backend = 30,
   QELMemKind_VNCClient = 44,
   QELMemKind_SWBWinOverlay = 32,
   QELMemKind_SWBCursor = 46,
   QELMemKind_DX11Renderer = 36,
   QELMemKind_GLBasic = 35,
   QELMemKind_GLRenderer = 47,
   QELMemKind_GLFBO = 49,
   QELMemKind_GLShader = 50,
   QELMemKind_GLContextMuxCtx = 52,
   QELMemKind_GLTextureView = 53,
   QELMemKind_GLSurface = 54,
   QELMemKind_GLSampler = 55,
   QELMemKind_GLQuery = 56,
   QELMemKind_GLStreamOut = 57,
   QELMemKind_GLBuffer = 58,
   QELMemKind_GLBlendState = 59,
   QELMemKind_GLTransient = 60,
   QELMemKind_SWBClip = 62,
   QELMemKind_RenderOps = 64,
   QELMemKind_Shim3DParse = 66,
   QELMemKind_Shim3DEmit = 67,
   QELMemKind_Shim3DContext = 68,
};

/* Parents' limits count too: with 1 MB left in the kind but 4 KB in its parent, an 8 KB request is
   over the limit. */
void *QELMemMgr_TryAlloc(QELMemKind kind, size_t size);
void *QELMemMgr_TryAllocAligned(QELMemKind kind, size_t size, size_t alignment);
void *QELMemMgr_TryCalloc(QELMemKind kind, size_t count, size_t size);
/* Keep the result in a separate variable until checked, since a null would overwrite the caller's
   pointer to the old block. */
void *QELMemMgr_TryRealloc(QELMemKind kind, void *block, size_t size);
void *QELMemMgr_Alloc(QELMemKind kind, size_t size);
void *QELMemMgr_AllocAligned(QELMemKind kind, size_t size, size_t alignment);
void *QELMemMgr_Calloc(QELMemKind kind, size_t count, size_t size);
void *QELMemMgr_Realloc(QELMemKind kind, void *block, size_t size);
char *QELMemMgr_Strdup(QELMemKind kind, const char *text);
char *QELMemMgr_StrndupN(QELMemKind kind, const char *text, size_t length);
/* Blocks carry the manager's header, so they must come back here and not go to free(). */
void QELMemMgr_Free(QELMemKind kind, void *block);
void QELMemMgr_FreeSized(QELMemKind kind, void *block, size_t expectedSize);

/* Parents include their children's bytes, so summing over kinds counts twice: 100 bytes in a kind
   with one parent add 200 to the sum. */
uint64_t QELMemMgr_GetActiveBytes(QELMemKind kind);
uint64_t QELMemMgr_GetMax(QELMemKind kind);
uint64_t QELMemMgr_GetLimit(QELMemKind kind);
uint64_t QELMemMgr_GetCount(QELMemKind kind);
const char *QELMemMgr_KindName(QELMemKind kind);
void QELMemMgr_ReservePool(QELMemKind kind, bool on);

void QELMemMgr_Init(void);
void QELMemMgr_Exit(void);
void QELMemMgr_PowerOn(void);
void QELMemMgr_PowerOff(void);
void QELMemMgr_LogUsage(void *clientData);

#ifdef __cplusplus
}
#endif
