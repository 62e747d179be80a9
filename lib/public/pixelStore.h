/*
 * pixelStore.h --
 *
 *    A block of pixel memory that several owners share: the VNC decoder
 *    writes its framebuffer into it, the CPU renderer's screen surface
 *    uses it as its own block and the X11 backend puts from it. The block
 *    lives until its last owner lets go, so a mode change that gives the
 *    decoder a new store leaves the old one valid until the surfaces that
 *    show it are rebuilt.
 *
 *    A shared store is a System V shared-memory segment (already marked for
 *    removal, so it goes with its last user), which an X server on this host
 *    can attach and put from without a copy. Either kind starts zero and
 *    takes memory only where it is written.
 *
 *    Reads by others (a put the X server has not finished) are counted:
 *    a writer that must not change pixels under a read waits for them, for
 *    a bounded time, through PixelStore_WaitForReaders.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct PixelStore;

/*
 * Pumps the events that end reads (the X server's completion events), for
 * a waiter whose own thread may be the one the events would wait for.
 */
typedef void (*PixelStorePump)(void);

/* A zero store of size bytes; shared asks for a segment (falling back to private memory). */
PixelStore *PixelStore_Create(size_t size, bool shared);
void PixelStore_Retain(PixelStore *s);
void PixelStore_Release(PixelStore *s);

uint8_t *PixelStore_Bytes(const PixelStore *s);
size_t PixelStore_Size(const PixelStore *s);
/* The segment's id, or -1 for private memory. */
int PixelStore_ShmId(const PixelStore *s);

void PixelStore_BeginRead(PixelStore *s);
void PixelStore_EndRead(PixelStore *s);
uint32_t PixelStore_Readers(const PixelStore *s);
/*
 * Waits up to timeoutMs for every read to end; false when some were still
 * running, which are then forgotten (a lost completion stalls one writer once).
 */
bool PixelStore_WaitForReaders(PixelStore *s, uint32_t timeoutMs);
/* What a waiter calls while reads of this store are open (the reader's pump), or nullptr. */
void PixelStore_SetReaderPump(PixelStore *s, PixelStorePump pump);
