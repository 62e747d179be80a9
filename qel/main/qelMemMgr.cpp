/*
 * qelMemMgr.cpp --
 *
 *    The display core's memory manager. Blocks come from the process heap;
 *    the 8 bytes before each user pointer hold a header masked with the
 *    kind's cookie:
 *
 *       byte   content
 *       0      kind
 *       1-2    distance from the heap block start to the user pointer (LE)
 *       3-6    user size, bits 0-31 (LE)
 *       7      low nibble: user size bits 32-35; high nibble: log2 alignment
 *
 *    Accounting (active bytes, counts, maxima) runs up the kind's parent
 *    chain under the write lock; the heap calls run outside it. Any thread
 *    may allocate and free.
 */
#include <atomic>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "mxuser.h"
#include "poll.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "random.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// The header has 36 bits for the user size, so the largest is 2^36 - 1. Its 4-bit alignment field
// ends at log2 15, which gives 0x8000, and the greatest distance that alignment can produce,
// 32768, still fits the 16-bit distance field.
constexpr uint64_t kMaxUserSize = 0xFFFFFFFFFull;
constexpr size_t kMaxAlignment = 0x8000;
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGiB = 1073741824;

// Accounting state of one kind. A pool's figures include those of the kinds linked below it,
// because accounting walks the parent links upward.
struct QELMemPool {
   uint32_t kind;
   // parent is the live link that limit checks and accounting follow. configuredParent keeps the
   // preset link, so that QELMemMgr_ReservePool can cut the live one and later restore it.
   uint32_t parent;
   uint32_t configuredParent;
   bool logLimit;
   bool logLimitChild;
   bool align16;
   bool reservable;
   bool reserved;
   uint64_t cookie;
   uint64_t limit;
   // Heap bytes including header and slack, plus 16 for each block, so it exceeds the sum of the
   // user sizes.
   uint64_t active;
   uint64_t count;
   uint64_t maximum;
   // The three last values are those of the most recent usage row, not of the most recent pass;
   // QELMemLogUsageLocked measures change against them.
   uint64_t lastActive;
   uint64_t lastMaximum;
   uint64_t lastLimit;
   uint32_t throttle;
};

// writeLock guards changes to the pools and totals. While initialised is false, requests are
// admitted without a limit check and nothing is accounted, so allocation does not depend on the
// lock existing.
struct {
   std::atomic<bool> initialised;
   MXUserExclLock *writeLock;
   QELMemPool pools[QEL_MEM_KIND_COUNT];
   uint64_t totalSize, totalMax;
   uint64_t overheadSize, overheadMax;
   uint64_t numAllocations;
   uint64_t logDelta;
   bool usageLogging;
} mm;

// Indexed by kind, so the order must follow the kind numbers that the preset table uses; entry 13,
// "LLVM", belongs to the row { 13, 13, ... }.
const char *const kNames[QEL_MEM_KIND_COUNT] = {
   "Empty", "Devel", "CoreQEL", "WinBSOD", "Clipboard", "GuestRPC", "XConnection",
   "QELCaps", "3D", "SWRenderer", "SVGATemp3D", "Shim3D", "LibGL", "LLVM", "Screen",
   "QELBasicOps", "SWBScreenComp", "SVGAScreen", "VGAScreen", "ScreenTemp", "Screenshot",
   "SVGACheckpoint", "SWBScreenTemp", "VNC", "SWBVNCBackend", "VNCEncode",
   "VNCEncodeAudioOpus", "VNCEncodeAudioClips", "VNCCommon", "Hosted", "SWBX11Backend",
   "MacOS", "SWBWinOverlay", "SVGAScreenMgr", "SWBWinComp", "GLBasic", "DX11Renderer",
   "DX11Basic", "HostedSurface", "Vulkan", "VulkanRenderer", "VulkanBuffers",
   "VulkanDriver", "VulkanTransient", "VNCClient", "VNCClientAudio", "SWBCursor",
   "GLRenderer", "SWBGLBackend", "GLFBO", "GLShader", "GLContextMux", "GLContextMuxCtx",
   "GLTextureView", "GLSurface", "GLSampler", "GLQuery", "GLStreamOut", "GLBuffer",
   "GLBlendState", "GLTransient", "SVGAGMR", "SWBClip", "SVGAVO", "RenderOps",
   "SVGAHBMobs", "Shim3DParse", "Shim3DEmit", "Shim3DContext", "SVGAPPNList",
   "SVGAShaderTable", "SVGADXRTViewTable", "SVGADXDSViewTable", "SVGADXSRViewTable",
   "SVGADXUAViewTable", "SVGADXElementLayoutTable", "SVGADXBlendStateTable",
   "SVGADXDepthStencilTable", "SVGADXRasterizerStateTable", "SVGADXSamplerTable",
   "SVGADXContextTable", "SVGADXShaderTable", "SVGADXStreamOutTable",
   "SVGADXQueryTable", "SVGAContextCache", "SVGAHBMobListTable", "SVGASurfaceTable",
   "SVGAMobCache", "SVGAShaderText", "SVGASDirtyCache", "SVGADXShaderText",
};

/* One preset row: the kinds it covers, parent, limit, alignment, log flag. */
struct QELMemPreset {
   // Both ends of the range are included.
   uint32_t first, last;
   uint32_t parent;
   uint64_t limit;
   bool align16;
   bool log;
   bool reservable;
};

constexpr uint64_t N = QEL_MEM_NO_LIMIT;
constexpr uint32_t P = QEL_MEM_NO_PARENT;

// A block counts against its own kind and the kinds above it. Kinds 3 to 7 sit under kind 2, and
// their limits add up to its 132096 (41984 + 67584 + 10240 + 2048 + 10240), so whatever kind 2
// allocates itself comes out of the same sum. A limit of 0 makes the Try calls fail, since even an
// empty request needs header bytes. Kinds 40, 42, 53 and 55 have no row and keep the defaults from
// QELMemMgr_Init.
const QELMemPreset kPresets[] = {
   { 0, 1, P, 0, true, true, false },
   { 2, 2, P, 132096, false, false, false },
   { 3, 3, 2, 41984, false, true, false },
   { 4, 4, 2, 67584, false, true, false },
   { 5, 5, 2, 10240, false, true, false },
   { 6, 6, 2, 2048, false, true, false },
   { 7, 7, 2, 10240, false, true, false },
   { 8, 8, P, 3221225472ull, true, false, false },
   { 9, 10, 8, N, true, false, false },
   { 11, 11, 8, N, false, false, false },
   { 12, 12, 8, N, true, true, false },
   { 13, 13, P, 50331648, true, true, false },
   { 14, 14, P, kGiB, false, false, false },
   { 15, 18, 14, N, false, false, false },
   { 19, 19, P, kGiB, false, false, false },
   { 20, 22, 19, N, false, false, false },
   { 23, 23, P, kGiB, true, false, false },
   { 24, 24, 23, N, false, false, false },
   { 25, 28, 23, N, true, false, false },
   { 29, 29, P, 4294967296ull, true, true, false },
   { 30, 30, 29, N, false, false, false },
   { 31, 31, 29, N, true, false, false },
   { 32, 34, 29, N, false, false, false },
   { 35, 39, 29, N, true, false, false },
   { 41, 41, 39, N, true, false, false },
   { 43, 43, 39, N, true, false, false },
   { 44, 44, P, kGiB, true, true, false },
   { 45, 45, 44, N, true, true, false },
   { 46, 46, P, 16 * kMiB, false, true, false },
   { 47, 47, 8, 1174405120ull, true, false, true },
   { 48, 52, 47, N, false, false, false },
   { 54, 54, 47, N, true, false, false },
   { 56, 57, 47, N, false, false, false },
   { 58, 58, 47, N, true, false, false },
   { 59, 59, 47, N, false, false, false },
   { 60, 60, 47, kGiB, false, false, true },
   { 61, 61, P, 2101248, false, true, false },
   { 62, 62, P, 262144, false, false, false },
   { 63, 63, P, 16 * kMiB, false, true, false },
   { 64, 64, P, 14311424, false, false, false },
   { 65, 65, P, 0, false, false, false },
   { 66, 68, 11, N, false, false, false },
   { 69, 69, P, 5242880, false, false, false },
};

// Entry i is the limit of kind 70 + i, so kind 73 gets 4182016. The loop over 70 to 90 in
// QELMemMgr_Init relies on there being exactly 21 entries.
const uint64_t kSvgaTableLimits[21] = {
   4096000, 126976, 65536, 4182016, 286720, 815104, 126976, 77824, 77824, 577536,
   6029312, 987136, 2113536, 540672, 5754880, 282624, 12058624, 1523712, 9437184,
   393216, 17825792,
};

/* A request's layout in the heap block. */
struct QELMemRequest {
   uint64_t userSize;
   size_t alignment;   /* effective */
   size_t slack;
   size_t heapSize;
};

inline size_t
QELMemKindMinAlign(QELMemKind kind)
{
   return mm.pools[kind].align16 ? 16 : 8;
}

// Turns a request into a heap layout, or returns false if the size or alignment cannot be stored
// in a header. The alignment must be a power of two from 1 to 0x8000 and is raised to the kind's
// minimum. It indexes the pool table, so kind must already be in range.
bool
QELMemSize(QELMemKind kind, uint64_t userSize, size_t alignment, QELMemRequest *req)
{
   if (userSize > kMaxUserSize || alignment == 0 || (alignment & (alignment - 1)) != 0 ||
       alignment > kMaxAlignment) {
      return false;
   }
   size_t a = alignment > QELMemKindMinAlign(kind) ? alignment : QELMemKindMinAlign(kind);
   req->userSize = userSize;
   req->alignment = a;
   // The slack leaves room to round the user pointer down and still keep 8 header bytes in front.
   // For 100 user bytes, alignment 8 needs no slack and 108 heap bytes, alignment 16 needs 8 and
   // 116, and alignment 64 needs 56 and 164.
   req->slack = a >= 16 ? a - 8 : 0;
   return !__builtin_add_overflow(req->slack + 8, userSize, &req->heapSize);
}

/* Under the write lock. Returns the refusing kind, or -1. */
int
QELMemLimitCheckLocked(QELMemKind kind, uint64_t heapSize)
{
   // Walks the live links, so a reserved pool that was cut from its parent is checked against its
   // own limit alone. A sum equal to the limit still passes.
   for (uint32_t k = kind; k != QEL_MEM_NO_PARENT; k = mm.pools[k].parent) {
      const QELMemPool *p = &mm.pools[k];
      uint64_t sum;
      if (__builtin_add_overflow(p->active, heapSize, &sum) || sum > p->limit) {
         return (int)k;
      }
   }
   return -1;
}

// Applies one change to the kind and its ancestors, then once to the global totals. A new or freed
// block passes a heapDelta that includes the 16 extra bytes and a countDelta of 1 or -1; a resize
// passes the plain difference and 0.
void
QELMemAccountLocked(QELMemKind kind, int64_t heapDelta, int64_t userDelta, int countDelta)
{
   for (uint32_t k = kind; k != QEL_MEM_NO_PARENT; k = mm.pools[k].parent) {
      QELMemPool *p = &mm.pools[k];
      if (heapDelta >= 0) {
         p->active += (uint64_t)heapDelta;
      } else {
         // Stops at zero instead of wrapping. Reserving changes the parent link, so a block can be
         // freed through a pool that was not charged when it was allocated.
         p->active = p->active > (uint64_t)-heapDelta ? p->active - (uint64_t)-heapDelta : 0;
      }
      if (countDelta > 0) {
         p->count++;
      } else if (countDelta < 0 && p->count > 0) {
         p->count--;
      }
      if (p->active > p->maximum) {
         p->maximum = p->active;
      }
   }
   // The totals leave out the 16 bytes that the pools include. For 100 user bytes at alignment 16,
   // heapDelta is 116 + 16 = 132: the pools grow by 132, totalSize by 116 and the overhead by 16.
   int64_t overheadDelta = countDelta != 0 ? heapDelta - 16 * countDelta - userDelta
                                           : heapDelta - userDelta;
   // A negative delta becomes a large unsigned value, and the addition wraps round to the right
   // smaller total.
   mm.totalSize += (uint64_t)(heapDelta - 16 * countDelta);
   mm.overheadSize += (uint64_t)overheadDelta;
   mm.numAllocations += (uint64_t)(int64_t)countDelta;
   if (mm.totalSize > mm.totalMax) {
      mm.totalMax = mm.totalSize;
   }
   if (mm.overheadSize > mm.overheadMax) {
      mm.overheadMax = mm.overheadSize;
   }
}


void
QELMemAccount(QELMemKind kind, int64_t heapDelta, int64_t userDelta, int countDelta)
{
   if (!mm.initialised.load(std::memory_order_acquire)) {
      return;
   }
   MXUser_AcquireExclLock(mm.writeLock);
   QELMemAccountLocked(kind, heapDelta, userDelta, countDelta);
   MXUser_ReleaseExclLock(mm.writeLock);
}

/* The refused request's line, throttled per refusing kind. Under the write lock. */
void
QELMemLogRefusalLocked(QELMemKind kind, int refusing, uint64_t heapSize)
{
   QELMemPool *r = &mm.pools[refusing];
   Log_InfoThrottled(&r->throttle,
                     "QELMemMgr childPool(%s) of pool(%s) request size 0x%lx would "
                     "exceed pool limit of 0x%lx (numAllocations=%lu)\n",
                     kNames[kind], kNames[refusing], (unsigned long)heapSize,
                     (unsigned long)r->limit, (unsigned long)r->count);
}

/*
 * Checks the limits; false when a Try variant must refuse. With account
 * set, an admitted new block is accounted in the same critical section
 * (one lock round trip per allocation); the caller rolls it back if the
 * heap then fails.
 */
bool
QELMemAdmit(QELMemKind kind, const QELMemRequest *req, bool fatal, bool account = false)
{
   if (!mm.initialised.load(std::memory_order_acquire)) {
      return true;
   }
   MXUser_AcquireExclLock(mm.writeLock);
   int refusing = QELMemLimitCheckLocked(kind, req->heapSize);
   // A refused Try request is logged only if the refusing pool has logLimit set, while a fatal one
   // is always logged.
   if (refusing >= 0 && (fatal || mm.pools[refusing].logLimit)) {
      QELMemLogRefusalLocked(kind, refusing, req->heapSize);
   }
   // A fatal request is accounted even when a limit refuses it, because it goes ahead anyway.
   // Active bytes can therefore rise above the limit.
   if (account && (refusing < 0 || fatal)) {
      QELMemAccountLocked(kind, (int64_t)req->heapSize + 16, (int64_t)req->userSize, 1);
   }
   MXUser_ReleaseExclLock(mm.writeLock);
   if (refusing < 0) {
      return true;
   }
   if (!fatal) {
      return false;
   }
   // For the fatal variants a limit is just a warning; what stops them is an invalid request or a
   // failing heap.
   Log_WarningThrottled(&mm.pools[kind].throttle,
                        "Pool limit exceeded for pool %s:%d, with userSize=0x%lx, "
                        "allocSize=0x%lx\n", kNames[kind], (int)kind,
                        (unsigned long)req->userSize, (unsigned long)req->heapSize);
   return true;
}

[[noreturn]] void
QELMemInvalid(QELMemKind kind, uint64_t userSize, size_t alignment)
{
   size_t a = QELMemKindMinAlign(kind);
   size_t heap = (alignment >= 16 ? alignment - 8 : 0) + 8 + userSize;
   (void)a;
   Panic("QEL-MEMMGR: Invalid request for pool %s:%d, userSize=0x%lx, allocSize=0x%lx, "
         "alignmentRequested=0x%lx\n", kNames[kind], (int)kind, (unsigned long)userSize,
         (unsigned long)heap, (unsigned long)alignment);
}

// The cookie differs between a running and a stopped manager, and each QELMemMgr_Init draws new
// ones. A block therefore has to be resized and freed within the same run that allocated it.
uint64_t
QELMemCookie(QELMemKind kind)
{
   return mm.initialised.load(std::memory_order_acquire) ? mm.pools[kind].cookie : 0;
}

void
QELMemWriteHeader(QELMemKind kind, uint8_t *user, size_t distance, uint64_t userSize,
                  size_t alignment)
{
   // Kind 13 with 100 user bytes, alignment 16 and distance 16 packs to 0x400000006400100D before
   // masking: kind 0x0D, distance 0x10, size 0x64 and log2 alignment 4 in the top nibble.
   uint64_t h = (uint64_t)(kind & 0xFF) |
                ((uint64_t)(distance & 0xFFFF) << 8) |
                ((userSize & 0xFFFFFFFFull) << 24) |
                ((uint64_t)((userSize >> 32) & 0xF) << 56) |
                ((uint64_t)__builtin_ctzll(alignment) << 60);
   h ^= QELMemCookie(kind);
   memcpy(user - 8, &h, 8);
}

struct QELMemHeader {
   uint32_t kind;
   size_t distance;
   uint64_t userSize;
   size_t alignment;
};

// Undoes QELMemWriteHeader. The fields mean nothing until QELMemHeaderIsKind has accepted them,
// since a wrong kind yields arbitrary values.
QELMemHeader
QELMemReadHeader(QELMemKind kind, const uint8_t *user)
{
   uint64_t h;
   memcpy(&h, user - 8, 8);
   h ^= QELMemCookie(kind);
   QELMemHeader r;
   r.kind = (uint32_t)(h & 0xFF);
   r.distance = (size_t)((h >> 8) & 0xFFFF);
   r.userSize = ((h >> 24) & 0xFFFFFFFFull) | (((h >> 56) & 0xF) << 32);
   r.alignment = (size_t)1 << ((h >> 60) & 0xF);
   return r;
}

/* Places the user pointer in a heap block laid out for req. */
uint8_t *
QELMemPlace(uint8_t *base, const QELMemRequest *req)
{
   // Steps past slack and header, then rounds down. With alignment 64 and a base ending in 0x10,
   // adding 64 gives 0x50, which rounds down to 0x40, a distance of 48. The distance depends on
   // the base address, which is why the header has to record it.
   uintptr_t u = (uintptr_t)base + req->slack + 8;
   u &= ~(uintptr_t)(req->alignment - 1);
   return (uint8_t *)u;
}

/*
 * A header read back with the kind's cookie is this kind's only if its
 * kind byte matches and the block it describes places the user pointer
 * where it is. Another kind's header unmasks to random bits, whose kind
 * byte alone matches one time in 256; freeing the block they describe
 * would hand the heap a wild pointer.
 */
bool
QELMemHeaderIsKind(QELMemKind kind, const uint8_t *user, const QELMemHeader &h)
{
   QELMemRequest req = {};
   // The order matters: the distance test keeps the subtraction from wrapping, and QELMemSize must
   // fill req before QELMemPlace reads it.
   return h.kind == kind && h.distance <= (uintptr_t)user &&
          QELMemSize(kind, h.userSize, h.alignment, &req) &&
          QELMemPlace(const_cast<uint8_t *>(user) - h.distance, &req) == user;
}


// Checks the layout, then charges the pools, then calls the heap, then places the pointer and
// writes the header. A size of 0 is valid and yields a non-null block that holds just its header
// and slack.
void *
QELMemAllocCommon(QELMemKind kind, uint64_t size, size_t alignment, bool fatal, bool zero)
{
   QELMemRequest req;

   VERIFY(kind < QEL_MEM_KIND_COUNT);
   if (!QELMemSize(kind, size, alignment, &req)) {
      if (fatal) {
         QELMemInvalid(kind, size, alignment);
      }
      return NULL;
   }
   if (!QELMemAdmit(kind, &req, fatal, true)) {
      return NULL;
   }
   uint8_t *base;
   if (fatal) {
      base = (uint8_t *)(zero ? Util_SafeCalloc(1, req.heapSize) : Util_SafeMalloc(req.heapSize));
   } else {
      base = (uint8_t *)(zero ? calloc(1, req.heapSize) : malloc(req.heapSize));
      if (base == NULL) {
         // Takes back exactly what QELMemAdmit charged, including the 16 bytes. The maxima keep
         // the brief peak.
         QELMemAccount(kind, -((int64_t)req.heapSize + 16), -(int64_t)size, -1);
         return NULL;
      }
   }
   uint8_t *user = QELMemPlace(base, &req);
   // The header is written in front of the user pointer, so a zeroed block stays zero for the
   // caller.
   QELMemWriteHeader(kind, user, (size_t)(user - base), size, req.alignment);
   return user;
}

void *
QELMemReallocCommon(QELMemKind kind, void *block, size_t size, bool fatal)
{
   // Follows the usual realloc conventions: NULL allocates, and size 0 frees and returns NULL,
   // even in the fatal variant.
   if (block == NULL) {
      return fatal ? QELMemMgr_Alloc(kind, size) : QELMemMgr_TryAlloc(kind, size);
   }
   if (size == 0) {
      QELMemMgr_Free(kind, block);
      return NULL;
   }
   uint8_t *user = (uint8_t *)block;
   QELMemHeader old = QELMemReadHeader(kind, user);
   if (!QELMemHeaderIsKind(kind, user, old)) {
      Panic("QELMemMgr pool (%s) not found on realloc!\n", kNames[kind]);
   }
   /*
    * Keep the block's own alignment (an aligned block stays aligned), and
    * move the contents when the user pointer lands at another distance
    * from the heap block start.
    */
   QELMemRequest oldReq, req;
   if (!QELMemSize(kind, old.userSize, old.alignment, &oldReq) ||
       !QELMemSize(kind, size, old.alignment, &req)) {
      if (fatal) {
         QELMemInvalid(kind, size, old.alignment);
      }
      return NULL;
   }
   // Only growth is checked, and only for the difference: going from 100 to 300 bytes at alignment
   // 16 takes the heap size from 116 to 316 and asks for 200. Nothing is charged yet; that waits
   // until the heap call has succeeded.
   if (req.heapSize > oldReq.heapSize) {
      QELMemRequest growth = req;
      growth.heapSize = req.heapSize - oldReq.heapSize;
      if (!QELMemAdmit(kind, &growth, fatal)) {
         return NULL;
      }
   }
   // The header is saved and wiped because realloc may move the block and leave the old bytes
   // behind. If realloc fails, the old block still belongs to the caller, so its header is put
   // back.
   uint8_t header[8];
   memcpy(header, user - 8, 8);
   memset(user - 8, 0, 8);
   uint8_t *oldBase = user - old.distance;
   uint8_t *base = (uint8_t *)(fatal ? Util_SafeRealloc(oldBase, req.heapSize)
                                     : realloc(oldBase, req.heapSize));
   if (base == NULL) {
      memcpy(user - 8, header, 8);
      return NULL;
   }
   uint8_t *newUser = QELMemPlace(base, &req);
   size_t newDistance = (size_t)(newUser - base);
   if (newDistance != old.distance) {
      // realloc keeps bytes relative to the base, so the contents still sit at the old distance.
      // The two ranges can overlap, hence memmove, and the smaller of the two sizes limits the
      // copy.
      memmove(newUser, base + old.distance, old.userSize < size ? old.userSize : size);
   }
   // This must follow the move, because the new header's place may lie inside the old contents.
   QELMemWriteHeader(kind, newUser, newDistance, size, req.alignment);
   // The count stays the same and so does the 16-byte charge; only the size differences are
   // applied.
   QELMemAccount(kind, (int64_t)req.heapSize - (int64_t)oldReq.heapSize,
                 (int64_t)size - (int64_t)old.userSize, 0);
   return newUser;
}

// Rebuilds the layout from the header in order to give back the same figures the allocation
// charged. NULL is ignored, while a header of another kind panics.
void
QELMemFreeCommon(QELMemKind kind, void *block, bool sized, size_t expected)
{
   if (block == NULL) {
      return;
   }
   VERIFY(kind < QEL_MEM_KIND_COUNT);
   uint8_t *user = (uint8_t *)block;
   QELMemHeader h = QELMemReadHeader(kind, user);
   if (!QELMemHeaderIsKind(kind, user, h)) {
      Panic("QELMemMgr pool (%s) not found on free!\n", kNames[kind]);
   }
   // The expected size is compared with the size last requested from the allocator, not with the
   // rounded or heap size.
   if (sized && h.userSize != expected) {
      Panic("QELMemMgr size mismatch (pool=%s, userSize=%lu, expectedSize=%zu)\n",
            kNames[kind], (unsigned long)h.userSize, expected);
   }
   QELMemRequest req = {};
   QELMemSize(kind, h.userSize, h.alignment, &req);
   QELMemAccount(kind, -((int64_t)req.heapSize + 16), -(int64_t)h.userSize, -1);
   // h was copied out beforehand, so the distance is still known after the header is wiped.
   memset(user - 8, 0, 8);
   free(user - h.distance);
}

void
QELMemLogRow(const QELMemPool *p)
{
   const char *name = kNames[p->kind];
   double mb = 1.0 / kMiB;
   // Pools with a limit are printed even when unused; unlimited ones only once they have held
   // something.
   if (p->limit != QEL_MEM_NO_LIMIT) {
      Log_Info("QEL-MEMMGR: %s %-26s %10lu(%5.1fMB), %10lu(%5.1fMB), %10lu(%6.1fMB), %10ld\n",
               "pool:", name, (unsigned long)p->active, p->active * mb,
               (unsigned long)p->maximum, p->maximum * mb, (unsigned long)p->limit,
               p->limit * mb, (long)p->count);
   } else if (p->active != 0 || p->maximum != 0) {
      Log_Info("QEL-MEMMGR: %s %-26s %10lu(%5.1fMB), %10lu(%5.1fMB), %11s, %10ld\n",
               "pool:", name, (unsigned long)p->active, p->active * mb,
               (unsigned long)p->maximum, p->maximum * mb, "max", (long)p->count);
   }
}

inline uint64_t
QELMemAbsDiff(uint64_t a, uint64_t b)
{
   return a > b ? a - b : b - a;
}

// Prints the pools whose active bytes, maximum or limit moved by at least logDelta since their
// last row. Small changes add up, because the last values are updated only when a pool is
// reported: with a delta of 4194304, growth of 1 MiB per pass shows on the fourth. A delta of 0
// reports every pool.
void
QELMemLogUsageLocked(void)
{
   bool any = false;
   for (uint32_t k = 0; k < QEL_MEM_KIND_COUNT; k++) {
      QELMemPool *p = &mm.pools[k];
      uint64_t d = QELMemAbsDiff(p->active, p->lastActive);
      uint64_t d2 = QELMemAbsDiff(p->maximum, p->lastMaximum);
      uint64_t d3 = QELMemAbsDiff(p->limit, p->lastLimit);
      if (d2 > d) d = d2;
      if (d3 > d) d = d3;
      if (d < mm.logDelta) {
         continue;
      }
      p->lastActive = p->active;
      p->lastMaximum = p->maximum;
      p->lastLimit = p->limit;
      if (!any) {
         Log_Info("QEL-MEMMGR: %s %26s %19s %19s %19s %10s\n", "pool:", "", "active", "max",
                  "limit", "count");
         any = true;
      }
      QELMemLogRow(p);
   }
   // Totals are printed only when at least one pool reached the delta.
   if (any) {
      double mb = 1.0 / kMiB;
      Log_Info("QEL-MEMMGR: Totals: totalSize=%lu (%.1fMB) totalMax=%lu (%.1fMB)\n",
               (unsigned long)mm.totalSize, mm.totalSize * mb, (unsigned long)mm.totalMax,
               mm.totalMax * mb);
      Log_Info("QEL-MEMMGR: QELMM : overheadSize=%lu (%.1fMB) overheadMax=%lu (%.1fMB) "
               "numAllocations=%lu\n", (unsigned long)mm.overheadSize, mm.overheadSize * mb,
               (unsigned long)mm.overheadMax, mm.overheadMax * mb,
               (unsigned long)mm.numAllocations);
   }
}

} // namespace


// The Try calls return NULL for an invalid size, a refused limit or a failed heap call. Passing
// alignment 1 selects the kind's own minimum of 8 or 16.
void *QELMemMgr_TryAlloc(QELMemKind kind, size_t size)
{
   return QELMemAllocCommon(kind, size, 1, false, false);
}

void *QELMemMgr_TryAllocAligned(QELMemKind kind, size_t size, size_t alignment)
{
   return QELMemAllocCommon(kind, size, alignment, false, false);
}

void *QELMemMgr_TryCalloc(QELMemKind kind, size_t count, size_t size)
{
   size_t total;
   if (__builtin_mul_overflow(count, size, &total)) {
      return NULL;
   }
   return QELMemAllocCommon(kind, total, 1, false, true);
}

void *QELMemMgr_TryRealloc(QELMemKind kind, void *block, size_t size)
{
   return QELMemReallocCommon(kind, block, size, false);
}

// Unlike the Try calls, this one goes past a pool limit with a warning and panics on an invalid
// size, so callers need not handle NULL.
void *QELMemMgr_Alloc(QELMemKind kind, size_t size)
{
   return QELMemAllocCommon(kind, size, 1, true, false);
}

void *QELMemMgr_AllocAligned(QELMemKind kind, size_t size, size_t alignment)
{
   return QELMemAllocCommon(kind, size, alignment, true, false);
}

void *QELMemMgr_Calloc(QELMemKind kind, size_t count, size_t size)
{
   size_t total;
   if (__builtin_mul_overflow(count, size, &total)) {
      // The true product does not fit, so UINT64_MAX stands in for it in the panic text.
      QELMemInvalid(kind, UINT64_MAX, 1);
   }
   return QELMemAllocCommon(kind, total, 1, true, true);
}

void *QELMemMgr_Realloc(QELMemKind kind, void *block, size_t size)
{
   return QELMemReallocCommon(kind, block, size, true);
}

char *
QELMemMgr_Strdup(QELMemKind kind, const char *text)
{
   if (text == NULL) {
      return NULL;
   }
   size_t n = strlen(text);
   char *copy = (char *)QELMemMgr_Alloc(kind, n + 1);
   memcpy(copy, text, n + 1);
   return copy;
}

char *
QELMemMgr_StrndupN(QELMemKind kind, const char *text, size_t length)
{
   // strnlen reads at most length bytes, so text needs no terminator within that span; the copy
   // always gets one.
   size_t n = strnlen(text, length);
   char *copy = (char *)QELMemMgr_Alloc(kind, n + 1);
   memcpy(copy, text, n);
   copy[n] = '\0';
   return copy;
}

void QELMemMgr_Free(QELMemKind kind, void *block)
{
   QELMemFreeCommon(kind, block, false, 0);
}

void QELMemMgr_FreeSized(QELMemKind kind, void *block, size_t expectedSize)
{
   QELMemFreeCommon(kind, block, true, expectedSize);
}

uint64_t QELMemMgr_GetActiveBytes(QELMemKind kind)
{
   return kind < QEL_MEM_KIND_COUNT ? mm.pools[kind].active : 0;
}

uint64_t QELMemMgr_GetMax(QELMemKind kind)
{
   return kind < QEL_MEM_KIND_COUNT ? mm.pools[kind].maximum : 0;
}

uint64_t QELMemMgr_GetLimit(QELMemKind kind)
{
   // This is the current limit, which for a parent is lower while a child has its share reserved.
   return kind < QEL_MEM_KIND_COUNT ? mm.pools[kind].limit : QEL_MEM_NO_LIMIT;
}

uint64_t QELMemMgr_GetCount(QELMemKind kind)
{
   return kind < QEL_MEM_KIND_COUNT ? mm.pools[kind].count : 0;
}

const char *
QELMemMgr_KindName(QELMemKind kind)
{
   return kind < QEL_MEM_KIND_COUNT ? kNames[kind] : "Unknown";
}


// Reserving sets aside a pool's whole limit in advance, so that later use by its siblings cannot
// eat into it. Kinds that QELMemMgr_Init leaves marked as reserved return early when switched on,
// and kinds that are not reservable only have their flag changed.
void
QELMemMgr_ReservePool(QELMemKind kind, bool on)
{
   VERIFY(kind < QEL_MEM_KIND_COUNT);
   MXUser_AcquireExclLock(mm.writeLock);
   QELMemPool *p = &mm.pools[kind];
   if (p->reserved == on) {
      MXUser_ReleaseExclLock(mm.writeLock);
      return;
   }
   p->reserved = on;
   if (p->reservable) {
      QELMemPool *parent = &mm.pools[p->configuredParent];
      if (on) {
         // The full limit has to fit in the configured parent and its ancestors right now,
         // whatever the pool itself already uses.
         int refusing = QELMemLimitCheckLocked(p->configuredParent, p->limit);
         if (refusing >= 0) {
            /* The parent chain's check in its fatal form: it tells which kind refused. */
            QELMemLogRefusalLocked(p->configuredParent, refusing, p->limit);
            // With a delta of 0 the complete table is logged before the panic. The Locked form is
            // needed because this thread already holds the write lock.
            uint64_t delta = mm.logDelta;
            mm.logDelta = 0;
            QELMemLogUsageLocked();
            mm.logDelta = delta;
            Panic("QEL-MEMMGR: Unable to reserve pool %s:%d up-front.\n", kNames[kind],
                  (int)kind);
         }
         // From here the pool is checked and charged alone, and its parent gives up the same
         // amount. Reserving kind 47 takes 1174405120 from kind 8's 3221225472 and leaves
         // 2046820352.
         p->parent = QEL_MEM_NO_PARENT;
         parent->limit -= p->limit;
      } else {
         p->parent = p->configuredParent;
         parent->limit += p->limit - (p->active < p->limit ? p->active : p->limit);
      }
   }
   MXUser_ReleaseExclLock(mm.writeLock);
}


// Fills the pools in layers: defaults first, then the preset rows, then the limits for kinds 70 to
// 90. Later layers overwrite earlier ones, so their order matters.
void
QELMemMgr_Init(void)
{
   mm.writeLock = MXUser_CreateExclLock("qelMemMgr.writeLock", 0);
   for (uint32_t k = 0; k < QEL_MEM_KIND_COUNT; k++) {
      QELMemPool *p = &mm.pools[k];
      memset(p, 0, sizeof *p);
      p->kind = k;
      p->parent = QEL_MEM_NO_PARENT;
      p->limit = QEL_MEM_NO_LIMIT;
      p->align16 = true;
      p->reserved = true;
   }
   for (const QELMemPreset &r : kPresets) {
      for (uint32_t k = r.first; k <= r.last; k++) {
         QELMemPool *p = &mm.pools[k];
         p->parent = r.parent;
         p->limit = r.limit;
         p->align16 = r.align16;
         p->logLimit = p->logLimitChild = r.log;
         p->reservable = r.reservable;
      }
   }
   for (uint32_t k = 70; k <= 90; k++) {
      QELMemPool *p = &mm.pools[k];
      p->limit = kSvgaTableLimits[k - 70];
      p->align16 = false;
      p->logLimit = p->logLimitChild = true;
   }
   // These four start unreserved. Of them, only 47 and 60 are reservable, so reserving 9 or 15
   // leaves their links and limits as they are.
   for (uint32_t k : { 9u, 15u, 47u, 60u }) {
      mm.pools[k].reserved = false;
   }
   for (uint32_t k = 0; k < QEL_MEM_KIND_COUNT; k++) {
      QELMemPool *p = &mm.pools[k];
      if (!RandomBytesPosix(sizeof p->cookie, &p->cookie)) {
         Panic("QEL-MEMMGR: QELMemMgrInitPoolData: Random_Crypto failed.\n");
      }
      // Copied only after the presets have set parent; otherwise releasing a reservation would
      // restore the wrong link.
      p->configuredParent = p->parent;
   }
   mm.totalSize = mm.totalMax = mm.overheadSize = mm.overheadMax = mm.numAllocations = 0;
   mm.logDelta = 4194304;
   // Stored last with release order, so a thread that sees true also sees the finished pools,
   // cookies and lock.
   mm.initialised.store(true, std::memory_order_release);
}


void
QELMemMgr_Exit(void)
{
   // Cleared before the lock goes away, so later calls skip it. No other thread may still be
   // inside an allocation or free at this point.
   mm.initialised.store(false, std::memory_order_release);
   MXUser_DestroyExclLock(mm.writeLock);
   mm.writeLock = NULL;
}


void
QELMemMgr_PowerOn(void)
{
   QEL_Log(1, "QEL-MEMMGR: Powering on QELMemMgr\n");
   // The configured value replaces the preset limit for this kind.
   mm.pools[QELMemKind_LLVM].limit = (uint64_t)qelGlobals.config.qel_sw_llvmMemory;
   mm.logDelta = (uint64_t)qelGlobals.config.qel_logMemMgrUsageDelta;
   mm.usageLogging = qelGlobals.config.qel_logMemMgrUsage;
   if (mm.usageLogging) {
      // The configured interval is in seconds and is scaled to the microseconds Poll expects.
      // QELMemMgr_PowerOff has to pass the same flags, function and client data to remove the
      // callback.
      Poll_AddCallback(POLL_CS_MAIN, 0x23, QELMemMgr_LogUsage, NULL, PollEventRealTime,
                       qelGlobals.config.qel_logMemMgrUsageFrequency * 1000000, NULL);
   }
}


void
QELMemMgr_PowerOff(void)
{
   if (mm.usageLogging) {
      Poll_RemoveCallback(POLL_CS_MAIN, 0x23, QELMemMgr_LogUsage, NULL, PollEventRealTime);
      // A delta of 0 makes the closing report list the whole table. It stays 0 until the next
      // QELMemMgr_PowerOn sets it again.
      mm.logDelta = 0;
      QELMemMgr_LogUsage(NULL);
      mm.usageLogging = false;
   }
}


void
QELMemMgr_LogUsage(void *clientData)
{
   (void)clientData;
   if (mm.writeLock == NULL) {
      return;
   }
   // The write lock is not recursive, so a thread that already holds it logs directly, and the
   // lock is released only if it was taken here.
   bool held = MXUser_IsCurThreadHoldingExclLock(mm.writeLock);
   if (!held) {
      MXUser_AcquireExclLock(mm.writeLock);
   }
   QELMemLogUsageLocked();
   if (!held) {
      MXUser_ReleaseExclLock(mm.writeLock);
   }
}
