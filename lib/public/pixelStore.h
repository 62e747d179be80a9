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
 *    The writer draws only while nobody reads, and readers read only a
 *    whole picture: a writer brackets each picture it draws with
 *    PixelStore_BeginWrite and PixelStore_EndWrite; a reader in this
 *    process (a frame that shows or saves the picture) brackets its read
 *    with PixelStore_TryBeginRead and PixelStore_EndRead, and finds the
 *    store refused while a picture is being drawn. The X server's reads
 *    (puts it has not completed) are counted by request serial; a writer
 *    waits for them only a bounded time.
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

/* False while a writer draws (the picture is not whole): read later. */
bool PixelStore_TryBeginRead(PixelStore *s);
void PixelStore_EndRead(PixelStore *s);
/* The X server reads the store until it completes the request of this serial. */
void PixelStore_NoteRemoteRead(PixelStore *s, uint64_t serial);
/* The X server completed the request of this serial (and every one before it). */
void PixelStore_RemoteReadDone(PixelStore *s, uint64_t serial);
bool PixelStore_RemoteReadOpen(const PixelStore *s);
/*
 * Starts drawing a picture: waits for the reads in this process to end,
 * then up to timeoutMs for the X server's; false when a put was still
 * open, which is then forgotten (a lost completion stalls one writer once).
 */
bool PixelStore_BeginWrite(PixelStore *s, uint32_t timeoutMs);
/* The picture is whole again. */
void PixelStore_EndWrite(PixelStore *s);
bool PixelStore_Writing(const PixelStore *s);
/* What a waiting writer calls while the X server's reads are open (the reader's pump), or nullptr. */
void PixelStore_SetReaderPump(PixelStore *s, PixelStorePump pump);
