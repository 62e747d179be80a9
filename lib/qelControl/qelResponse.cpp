/*
 * qelResponse.cpp --
 *
 *    The display side of the qelControl codec. It checks the controller's
 *    hello and connect block, reassembles and validates each command,
 *    keeps the protocol state of this side (window records with regions
 *    and overlays, fences, the deferred-reply queue, VNC connection ids,
 *    X11 settings) and builds every message the display side sends. Its
 *    owner, the control manager, drives one state per connection from one
 *    thread at a time.
 *
 *    Connection states:
 *       hello   -> header    [QELResponseProcessHello, valid 49 bytes]
 *       hello   -> errored   [bad hello]
 *       header  -> payload   [StreamInput, message longer than 6]
 *       payload -> header    [dispatch done]
 *       any     -> closing   [CloseQELControl]
 *       closing -> errored   [any input]
 *
 *    Replies to QELFence wait in the reply queue behind screenshots and
 *    window-change flushes that were queued before them.
 */
#include <math.h>
#include <stdlib.h>

#include "bitvector.h"
#include "log.h"
#include "qelControlInt.h"
#include "qelControlTable.h"
#include "util.h"
#include "vm_assert.h"

using namespace qelctl;

namespace {

/* Error codes of the display side. */
enum {
   // Each failed check reports its own number, so the code alone tells the owner which test ended
   // the connection. Keep the numbers distinct when adding one.
   ERR_HELLO_SIZE = 926,
   ERR_HELLO_MAGIC = 938,
   ERR_HELLO_VERSION = 952,
   ERR_HELLO_SANDBOX = 965,
   ERR_HELLO_BLOCK = 977,
   ERR_AFTER_HELLO = 570,
   ERR_CLOSING = 579,
   ERR_OWNER = 1084,
   ERR_WINDOW_INVALID = 5178,
   /*
    * A command meant for sandbox connections only, on a connection that is
    * not one: any local peer could send it, so it ends the connection
    * rather than the program.
    */
   ERR_SANDBOX_ONLY = 5190,
};

// Codes for the failures StreamInput finds. The values are matched to the members of StreamCodes
// by position, so their order matters; afterError is also used directly by
// QELResponse_ProcessInput.
const StreamCodes responseCodes = {
   563, 586, 594, 603, 614, 666, 689,
};

// REPLY_DONE marks work that finished while something ahead of it was still pending. Such an entry
// keeps its place until QELResponseProcessReplies reaches it from the front.
enum ReplyKind : uint32_t {
   REPLY_DONE = 1,
   REPLY_FENCE = 2,
   REPLY_SCREENSHOT = 3,
   REPLY_FLUSH = 4,
};

// The value holds the number of a fence; screenshot and flush entries are queued with 0 there.
struct QELResponseReply {
   uint32_t kind;
   uint64_t value;
};

// The oldest entry is entries[0] and the first count slots are in use. Done entries still take up
// room until they are dropped from the front.
struct QELResponseReplyQueue {
   QELResponseReply entries[QELCONTROL_REPLY_QUEUE];
   uint32_t count;
};

// Owns its heap array, and rects is null whenever count is 0. The generation goes up on every
// replacement, so a reader can notice a change without comparing rectangles.
struct QELControlRegion {
   Rect *rects;
   uint32_t count;
   uint32_t generation;
};

// One record per window id. A def whose windowId is QELCONTROL_INVALID_ID means the window is not
// defined; the record itself outlives a destroy and is reused by the next define with the same id.
struct QELControlWindow {
   QELControlWindowDef def;
   QELControlRegion clip;
   QELControlRegion ungrab;
   int32_t outerId;
   QELControlOverlay overlays[QELCONTROL_MAX_OVERLAYS];
};

} // namespace

// Allocated zeroed by QELResponse_CreateState, so any field not set there starts as 0, false or
// null; several checks count on that.
struct QELResponseState {
   void *clientData;
   bool connected;
   bool closing;
   Stream stream;           /* error flag and pending header */
   QELResponseCallbacks cb;
   bool helloDone;
   // The three peer fields are stored as they are read, each before its own check, so after a
   // failed hello they can hold refused values.
   uint32_t peerMagic;
   uint32_t peerVersion;
   uint8_t peerSandbox;
   uint32_t vncIdCount;
   int64_t vncIds[QELCONTROL_MAX_VNC_IDS];
   // One counter for the overlays of all windows. A new image, a move and a clear each take the
   // next number, so two different overlay states do not share an id until the counter wraps.
   uint32_t nextBitmapId;
   /*
    * The records take 1.6 MB; each is given its defaults at its first
    * change (made), so that start-up does not touch (and fault in) them
    * all. Reads of one never made see kUnusedWindow.
    */
   QELControlWindow windows[QELCONTROL_MAX_WINDOWS];
   // One bit per window id: id 130 is bit 2 of made[2], since 130 / 64 is 2 with 2 left over.
   uint64_t made[QELCONTROL_MAX_WINDOWS / 64];
   // The ids changed since the last flush. Repeated changes to one window collapse into a single
   // bit.
   BitVector *changed;
   uint8_t expectedBlock[QELCONTROL_BLOCK_SIZE];
   // Starts at 0, so the first ReleaseGrab accepted is the one that carries 1.
   uint8_t lastReleaseGrab;
   // Highest fence number accepted so far. It starts at 0, which makes 0 itself an unusable fence
   // number.
   uint64_t lastQELFence;
   uint64_t lastUIFencePassed;
   uint64_t nextUIFence;
   QELResponseReplyQueue replies;
   // True while a REPLY_FLUSH entry stands in the queue for changes not yet handed to the owner;
   // it keeps a burst of changes down to one entry.
   bool flushPending;
   // Requests given to the displayRPC callback and not yet answered through
   // QELResponse_DisplayRPCResponse.
   uint32_t rpcInFlight;
   char *x11Display;
   // Each entry is a pair of fixed 256-byte fields, both checked for a terminator before they are
   // stored.
   char x11Auth[QELCONTROL_MAX_X11_AUTH][2][256];
   uint32_t x11AuthCount;
};

namespace {

// Sets only what differs from zero, so the record must come from zeroed memory. Regions begin at
// generation 1, the same as in kUnusedWindow, so making a record does not by itself look like a
// change to a reader.
void
QELResponseWindowDefaults(QELControlWindow *w)
{
   QELControl_InitWindowDef(&w->def);
   w->clip.generation = 1;
   w->ungrab.generation = 1;
   w->outerId = -1;
}

// Stands in for every record not yet made, so readers get proper defaults instead of raw zeros, in
// which windowId and outerId would look like real ids.
const QELControlWindow kUnusedWindow = [] {
   QELControlWindow w = {};
   QELResponseWindowDefaults(&w);
   return w;
}();

// Does no range check: the id must already be known to be below QELCONTROL_MAX_WINDOWS, here and
// in the two accessors that follow.
bool
QELResponseWindowMade(const QELResponseState *s, uint32_t id)
{
   return (s->made[id / 64] >> (id % 64) & 1) != 0;
}

/* A window's record for a change, given its defaults the first time. */
QELControlWindow *
QELResponseWindow(QELResponseState *s, uint32_t id)
{
   QELControlWindow *w = &s->windows[id];
   if (!QELResponseWindowMade(s, id)) {
      // The bit is never cleared again. A second round of defaults would set the generations back
      // to 1 and readers could miss a change.
      s->made[id / 64] |= uint64_t{1} << (id % 64);
      QELResponseWindowDefaults(w);
   }
   return w;
}

// Never makes a record, so a query neither touches a fresh page nor alters the state. The result
// may be the shared kUnusedWindow, hence const.
const QELControlWindow *
QELResponseWindowRead(const QELResponseState *s, uint32_t id)
{
   return QELResponseWindowMade(s, id) ? &s->windows[id] : &kUnusedWindow;
}

// The error paths here, those of StreamInput included, report through this one place. It returns
// to its caller, so the caller must itself stop working on the message.
void
QELResponseError(QELResponseState *s, int code)
{
   ReportError(&s->stream, "QELResponse", code, s->cb.error, s->clientData);
}

// Adds no framing. A message may therefore go out in several calls, as long as the length in its
// header covers all the pieces and nothing else is sent in between.
void
QELResponseSend(QELResponseState *s, const void *bytes, uint32_t n)
{
   s->cb.send(s->clientData, bytes, n);
}

void
QELResponseSendMsg(QELResponseState *s, const Msg &m)
{
   QELResponseSend(s, m.buf, m.len);
}

// The flag comes from the owner at creation. The hello is refused unless the peer's sandbox byte
// equals it, so after the handshake it describes both ends.
bool
QELResponseIsSandbox(const QELResponseState *s)
{
   return s->cb.flags[1] != 0;
}

// Raises the generation instead of resetting it, so a reader holding an older number sees that the
// region went away.
void
QELResponseFreeRegion(QELControlRegion *r)
{
   free(r->rects);
   r->rects = nullptr;
   r->count = 0;
   r->generation++;
}

// Null pixels are what QELResponse_GetWindowOverlay takes as "no overlay". The position is left as
// it was, and a new bitmap id is used up even if there was no image.
void
QELResponseResetOverlay(QELResponseState *s, QELControlOverlay *o)
{
   free(o->pixels);
   o->pixels = nullptr;
   o->bitmapId = s->nextBitmapId++;
   o->width = 0;
   o->height = 0;
}

/* Answers fences at the front of the queue; stops at unfinished work. */
void
QELResponseProcessReplies(QELResponseState *s)
{
   QELResponseReplyQueue *q = &s->replies;
   // Counts the leading entries that can be dropped. With done, fence 5, screenshot, fence 6 the
   // loop sends 5 and stops at i = 2; screenshot and fence 6 stay queued.
   uint32_t i = 0;
   for (; i < q->count; i++) {
      QELResponseReply *e = &q->entries[i];
      if (e->kind == REPLY_DONE) {
         continue;
      }
      // A pending screenshot or flush holds back every fence behind it: the controller may read a
      // passed fence as proof that the earlier work is finished.
      if (e->kind != REPLY_FENCE) {
         break;
      }
      Msg m(QELCONTROL_CMD_QELFencePassed, 14);
      m.U64(e->value);
      QELResponseSendMsg(s, m);
   }
   // The two ranges can overlap, so this has to be memmove. If nothing was dropped it moves the
   // entries onto themselves.
   memmove(q->entries, q->entries + i, (q->count - i) * sizeof q->entries[0]);
   q->count -= i;
}

// Returns false and changes nothing when the queue is full. What that means is up to the caller:
// for fences and screenshots it is a connection error.
bool
QELResponseQueue(QELResponseState *s, uint32_t kind, uint64_t value)
{
   QELResponseReplyQueue *q = &s->replies;
   if (q->count >= QELCONTROL_REPLY_QUEUE) {
      return false;
   }
   q->entries[q->count].kind = kind;
   q->entries[q->count].value = value;
   q->count++;
   return true;
}

/* The first queued entry of a kind becomes done. */
void
QELResponseCompleteFirst(QELResponseState *s, uint32_t kind)
{
   for (uint32_t i = 0; i < s->replies.count; i++) {
      if (s->replies.entries[i].kind == kind) {
         s->replies.entries[i].kind = REPLY_DONE;
         return;
      }
   }
}

/*
 * Takes one little-endian 32-bit word of the set and clears it: bits set
 * again by a callback in a word already walked wait for the next flush.
 */
uint32_t
QELResponseTakeWord(BitVector *bv, uint32_t wi)
{
   // Goes through bytes and memcpy so that the walk does not depend on the word type BitVector
   // uses. wi counts 32-bit words, whatever that type is.
   uint8_t *p = (uint8_t *)bv->words + 4 * wi;
   uint32_t v;
   memcpy(&v, p, 4);
   memset(p, 0, 4);
   return v;
}

// The first change since a flush puts one REPLY_FLUSH in the queue, so a fence that arrives after
// the change is answered only once the owner has seen it.
void
QELResponseMarkChanged(QELResponseState *s, uint32_t id)
{
   BitVector_Set(s->changed, id);
   // The flag follows the success of queueing, which keeps it true only while there is an entry
   // for the flush to complete.
   if (!s->flushPending && QELResponseQueue(s, REPLY_FLUSH, 0)) {
      s->flushPending = true;
   }
   // Called last, when the bit and the queue entry are in place, so the owner may flush from
   // inside this callback.
   if (s->cb.windowsChanged != nullptr) {
      s->cb.windowsChanged(s->clientData);
   }
}

// The new values are already in the record when they are checked, because the def is judged as a
// whole. An invalid one cannot be kept: the def goes back to its initial state and the change is
// not announced.
void
QELResponseApplyWindowChange(QELResponseState *s, uint32_t id)
{
   QELControlWindow *w = QELResponseWindow(s, id);
   if (!QELControl_IsValidWindowDef(&w->def)) {
      QELResponseError(s, ERR_WINDOW_INVALID);
      QELControl_InitWindowDef(&w->def);
      return;
   }
   QELResponseMarkChanged(s, id);
}

bool
QELResponseHasVNCId(const QELResponseState *s, int64_t id)
{
   for (uint32_t i = 0; i < s->vncIdCount; i++) {
      if (s->vncIds[i] == id) {
         return true;
      }
   }
   return false;
}

// Reads through kUnusedWindow, so asking about an id never used answers false without making its
// record.
bool
QELResponseWindowDefined(const QELResponseState *s, uint32_t id)
{
   return QELResponseWindowRead(s, id)->def.windowId != QELCONTROL_INVALID_ID;
}

/* The checks every window command starts with: id in range, window defined. */
bool
QELResponseCheckWindow(QELResponseState *s, uint32_t id, int rangeCode, int undefinedCode)
{
   // The range has to be tested first, because the next test uses the id as an array index.
   if (id > 4095) {
      QELResponseError(s, rangeCode);
      return false;
   }
   if (!QELResponseWindowDefined(s, id)) {
      QELResponseError(s, undefinedCode);
      return false;
   }
   return true;
}

// The payload is a window id followed by 16-byte rectangles that replace the whole region. A
// length of 42 leaves 32 bytes after the id, so 2 rectangles. Relies on the message having at
// least 10 bytes, or the subtraction would wrap.
void
QELResponseRegion(QELResponseState *s, const uint8_t *msg, uint32_t len, bool clip)
{
   // Both lists are in the same order: id out of range, too many rectangles, partial rectangle,
   // window not defined.
   static const int clipCodes[4] = {1743, 1753, 1759, 1767};
   static const int ungrabCodes[4] = {1828, 1838, 1844, 1852};
   const int *c = clip ? clipCodes : ungrabCodes;
   uint32_t id = Get32(msg + 6);
   uint32_t bytes = len - 10;
   uint32_t n = bytes / 16;

   if (id > 4095) {
      QELResponseError(s, c[0]);
      return;
   }
   if (n > 32767) {
      QELResponseError(s, c[1]);
      return;
   }
   // The division above rounds down: 40 bytes would give 2 rectangles with 8 bytes left over,
   // which is refused here.
   if (bytes % 16 != 0) {
      QELResponseError(s, c[2]);
      return;
   }
   if (!QELResponseWindowDefined(s, id)) {
      QELResponseError(s, c[3]);
      return;
   }
   QELControlWindow *w = QELResponseWindow(s, id);
   QELControlRegion *r = clip ? &w->clip : &w->ungrab;
   // Pointers handed out earlier by the region getters end here. With n = 0 the region becomes
   // empty, rects stays null, and the generation still rises.
   free(r->rects);
   r->rects = nullptr;
   if (n > 0) {
      r->rects = (Rect *)Util_SafeMalloc(n * sizeof(Rect));
      for (uint32_t i = 0; i < n; i++) {
         r->rects[i] = GetRect(msg + 10 + 16 * i);
      }
   }
   r->count = n;
   r->generation++;
   QELResponseMarkChanged(s, id);
}

void
QELResponseDefineWindow(QELResponseState *s, const uint8_t *msg)
{
   uint32_t id = Get32(msg + 6);
   int32_t outerId = GetI32(msg + 10);
   if (id > 4095) {
      QELResponseError(s, 1405);
      return;
   }
   // A defined window cannot be defined over; the controller has to destroy it first and otherwise
   // uses the update commands.
   if (QELResponseWindowDefined(s, id)) {
      QELResponseError(s, 1413);
      return;
   }
   // -1 stands for no outer window and is accepted from any peer; another value is taken on
   // sandbox connections only.
   if (outerId != -1 && !QELResponseIsSandbox(s)) {
      QELResponseError(s, ERR_SANDBOX_ONLY);
      return;
   }
   QELControlWindow *w = QELResponseWindow(s, id);
   QELControlWindowDef *d = &w->def;
   // Starts again from the defaults, so that nothing of an earlier window with this id shows
   // through.
   QELControl_InitWindowDef(d);
   d->windowId = id;
   d->flags = msg[14];
   d->groupId = Get32(msg + 15);
   d->srcRect = GetRect(msg + 19);
   d->srcValue = Get32(msg + 35);
   d->hostOrigin.x = GetI32(msg + 39);
   d->hostOrigin.y = GetI32(msg + 43);
   d->pixelScale = Get32(msg + 47);
   d->destRect = GetRect(msg + 51);
   GetDest(msg + 67, &d->dest);
   // Stored before the change is applied, because the windowsChanged callback may already ask for
   // the outer id.
   w->outerId = outerId;
   QELResponseApplyWindowChange(s, id);
}

// Empties the record but keeps it made, with its region generations running on. The id is then
// free for a new DefineWindow.
void
QELResponseDestroyWindow(QELResponseState *s, const uint8_t *msg)
{
   uint32_t id = Get32(msg + 6);
   if (!QELResponseCheckWindow(s, id, 1465, 1473)) {
      return;
   }
   QELControlWindow *w = QELResponseWindow(s, id);
   QELControl_InitWindowDef(&w->def);
   w->outerId = -1;
   QELResponseFreeRegion(&w->clip);
   QELResponseFreeRegion(&w->ungrab);
   for (auto &o : w->overlays) {
      QELResponseResetOverlay(s, &o);
   }
   // Marked directly, without the validity check of an update: the owner learns of the destruction
   // by finding the def of a changed id undefined.
   QELResponseMarkChanged(s, id);
}

/* Commands 63-68: one field of a defined window. */
void
QELResponseUpdateWindow(QELResponseState *s, uint16_t cmd, const uint8_t *msg)
{
   uint32_t id = Get32(msg + 6);
   if (!QELResponseCheckWindow(s, id, 5144, 5152)) {
      return;
   }
   // Points into the stored record, so the cases below edit it in place;
   // QELResponseApplyWindowChange then checks the complete def, not just the new field.
   QELControlWindowDef *d = &QELResponseWindow(s, id)->def;
   switch (cmd) {
   case QELCONTROL_CMD_UpdateWindowFlags:
      d->flags = msg[10];
      break;
   case QELCONTROL_CMD_UpdateWindowHostOrigin:
      d->hostOrigin.x = GetI32(msg + 10);
      d->hostOrigin.y = GetI32(msg + 14);
      break;
   case QELCONTROL_CMD_UpdateWindowDest:
      d->destRect = GetRect(msg + 10);
      GetDest(msg + 26, &d->dest);
      break;
   case QELCONTROL_CMD_UpdateWindowSource:
      d->srcRect = GetRect(msg + 10);
      d->srcValue = Get32(msg + 26);
      break;
   case QELCONTROL_CMD_UpdateWindowPixelScale:
      d->pixelScale = Get32(msg + 10);
      break;
   case QELCONTROL_CMD_UpdateWindowGroupId:
      d->groupId = Get32(msg + 10);
      break;
   default:
      // The dispatcher calls this for the six commands above and no others; a new update command
      // needs a case in both switches.
      NOT_REACHED();
   }
   QELResponseApplyWindowChange(s, id);
}

void
QELResponseOverlay(QELResponseState *s, uint16_t cmd, const uint8_t *msg, uint32_t len)
{
   // The id and index sit at the same offsets in all three overlay commands. An update goes on
   // with x, y, width and height, and its pixels start at offset 30.
   uint32_t id = Get32(msg + 6);
   uint32_t index = Get32(msg + 10);

   if (cmd == QELCONTROL_CMD_UpdateWindowOverlay) {
      uint32_t width = Get32(msg + 22);
      uint32_t height = Get32(msg + 26);
      if (id > 4095) {
         QELResponseError(s, 1913);
         return;
      }
      // These limits keep the size at or below 4 * 32768 * 16384 = 2^31 bytes, and rule out an
      // empty image, which is what the clear command is for.
      if (width > 0x8000 || width == 0 || height == 0 || height > 0x4000) {
         QELResponseError(s, 1925);
         return;
      }
      // Four bytes a pixel, and the length must match exactly: a 2 by 3 image has 24 bytes of
      // pixels and a message length of 54.
      uint64_t bytes = 4ull * width * height;
      if ((uint64_t)len != 30 + bytes) {
         QELResponseError(s, 1932);
         return;
      }
      if (!QELResponseWindowDefined(s, id)) {
         QELResponseError(s, 1940);
         return;
      }
      // Guards the subscript into overlays below.
      if (index > 3) {
         QELResponseError(s, 1949);
         return;
      }
      QELControlOverlay *o = &QELResponseWindow(s, id)->overlays[index];
      // Releases the previous image, so pixel pointers read from this overlay before are no longer
      // valid. The new pixels are copied, since msg lies in the owner's input buffer.
      free(o->pixels);
      o->pixels = (uint8_t *)Util_SafeMalloc(bytes);
      memcpy(o->pixels, msg + 30, bytes);
      o->bitmapId = s->nextBitmapId++;
      o->x = GetI32(msg + 14);
      o->y = GetI32(msg + 18);
      o->width = width;
      o->height = height;
   } else {
      bool move = cmd == QELCONTROL_CMD_MoveWindowOverlay;
      // Move and clear make the same checks but report different codes, the first of each pair
      // being for the move.
      if (!QELResponseCheckWindow(s, id, move ? 2011 : 2078, move ? 2018 : 2085)) {
         return;
      }
      if (index > 3) {
         QELResponseError(s, move ? 2027 : 2094);
         return;
      }
      QELControlOverlay *o = &QELResponseWindow(s, id)->overlays[index];
      if (move) {
         // A move counts as a new bitmap even though the pixels stay. Without an image the
         // position is still stored, and the getter goes on returning null.
         o->bitmapId = s->nextBitmapId++;
         o->x = GetI32(msg + 14);
         o->y = GetI32(msg + 18);
      } else {
         QELResponseResetOverlay(s, o);
      }
   }
   QELResponseMarkChanged(s, id);
}

/* A 0/1 byte at offset 6 handed to one slot, or an error. */
void
QELResponseFlagCmd(QELResponseState *s, const uint8_t *msg, int code,
                   void (*slot)(void *, int8_t))
{
   // The value is checked even when the slot is null, so a bad byte is an error whether or not the
   // owner handles the command.
   if (msg[6] > 1) {
      QELResponseError(s, code);
      return;
   }
   if (slot != nullptr) {
      slot(s->clientData, (int8_t)msg[6]);
   }
}

// The text area holds two strings, host and then password. msg is not const because the area is
// wiped before returning, on the error paths too.
void
QELResponseConnectToVNC(QELResponseState *s, uint8_t *msg, uint32_t len)
{
   uint32_t port = Get32(msg + 6);
   char *host = (char *)msg + 10;
   uint32_t area = len - 10;

   // A zero in the last byte guarantees that the second string ends inside the message.
   if (msg[len - 1] != 0) {
      QELResponseError(s, 3283);
   } else if (s->cb.rqelConnectToVNC != nullptr) {
      size_t hostLen = strnlen(host, area);
      // Demands a second string after the host. For "h", 0, "pw", 0 the area is 5 and 1 + 1 is
      // below it; for "host", 0 the area is also 5 but 4 + 1 reaches it, so the password is
      // missing. An empty password with its own terminator is accepted.
      if (hostLen + 1 >= area) {
         QELResponseError(s, 3293);
      } else {
         s->cb.rqelConnectToVNC(s->clientData, host, port, host + hostLen + 1);
      }
   }
   /* The password must not outlive the call in the owner's buffer. */
   memset(host, 0, area);
}

void
QELResponseScreenshotRequest(QELResponseState *s, const uint8_t *msg)
{
   if (msg[6] > 1) {
      QELResponseError(s, 4474);
      return;
   }
   // Queued before the callback runs, so that a response sent from inside the callback finds its
   // entry.
   if (!QELResponseQueue(s, REPLY_SCREENSHOT, 0)) {
      QELResponseError(s, 4479);
      return;
   }
   // A missing handler is an error here, not a quiet skip: no response would ever complete the
   // entry, and all later fences would wait behind it.
   if (s->cb.asyncScreenshotRequest == nullptr) {
      QELResponseError(s, 4486);
      return;
   }
   s->cb.asyncScreenshotRequest(s->clientData, (int8_t)msg[6]);
}

void
QELResponseX11(QELResponseState *s, uint16_t cmd, const uint8_t *msg)
{
   if (cmd == QELCONTROL_CMD_X11SetDisplay) {
      // The word after the 256-byte field must be zero.
      if (Get32(msg + 262) != 0) {
         QELResponseError(s, 4873);
         return;
      }
      // The field needs a terminator within its 256 bytes, or the string copy below would read on
      // past it.
      if (memchr(msg + 6, 0, 256) == nullptr) {
         QELResponseError(s, 4880);
         return;
      }
      free(s->x11Display);
      s->x11Display = Util_SafeStrdup((const char *)msg + 6);
   } else if (cmd == QELCONTROL_CMD_X11ClearAuth) {
      // Resetting the count is enough, since QELResponse_GetX11AuthEntry refuses indexes at or
      // above it and later additions overwrite the slots.
      s->x11AuthCount = 0;
   } else {
      if (Get32(msg + 518) != 0) {
         QELResponseError(s, 4960);
         return;
      }
      if (memchr(msg + 262, 0, 256) == nullptr) {
         QELResponseError(s, 4967);
         return;
      }
      if (memchr(msg + 6, 0, 256) == nullptr) {
         QELResponseError(s, 4974);
         return;
      }
      // A full table is not a protocol error: the entry is logged and dropped, and the connection
      // goes on.
      if (s->x11AuthCount >= QELCONTROL_MAX_X11_AUTH) {
         Log_Info("QELResponse: Dropping x11AuthToken (not enough room)\n");
         return;
      }
      memcpy(s->x11Auth[s->x11AuthCount][0], msg + 6, 256);
      memcpy(s->x11Auth[s->x11AuthCount][1], msg + 262, 256);
      s->x11AuthCount++;
   }
}

// Reached from StreamInput through responseOps. Command and length take the first 6 bytes, so
// arguments start at msg + 6. A null callback slot just skips the call, except for the screenshot
// request. Pointers passed to callbacks lead into the owner's input buffer and should not be kept
// after the call.
void
QELResponseDispatch(void *side, uint8_t *msg, uint32_t len)
{
   QELResponseState *s = (QELResponseState *)side;
   uint16_t cmd = Get16(msg);
   void *cd = s->clientData;
   const QELResponseCallbacks &cb = s->cb;

   switch (cmd) {
   case QELCONTROL_CMD_DevelCmd:
      break;
   case QELCONTROL_CMD_Ping: {
      Msg m(QELCONTROL_CMD_PingResponse, 10);
      m.U32(Get32(msg + 6));
      QELResponseSendMsg(s, m);
      break;
   }
   case QELCONTROL_CMD_PingResponse:
      if (cb.pingResponse != nullptr) {
         cb.pingResponse(cd, Get32(msg + 6));
      }
      break;
   case QELCONTROL_CMD_RequestQELExit:
      if (cb.requestQELExit != nullptr) {
         cb.requestQELExit(cd);
      }
      break;
   case QELCONTROL_CMD_CloseQELControl:
      // Set before the callback; from here on QELResponse_ProcessInput refuses all input.
      s->closing = true;
      if (cb.closeQELControl != nullptr) {
         cb.closeQELControl(cd);
      }
      break;
   case QELCONTROL_CMD_QELFence: {
      uint64_t number = Get64(msg + 6);
      // Numbers must rise but may leave gaps: after 5, a 7 is accepted while 5 or 4 is an error.
      if (number <= s->lastQELFence) {
         QELResponseError(s, 1219);
         break;
      }
      if (!QELResponseQueue(s, REPLY_FENCE, number)) {
         QELResponseError(s, 1226);
         break;
      }
      s->lastQELFence = number;
      // With no screenshot or flush ahead, the answer goes out right away.
      QELResponseProcessReplies(s);
      break;
   }
   case QELCONTROL_CMD_UIFencePassed: {
      uint64_t number = Get64(msg + 6);
      // Acknowledgements must rise as well. Since this value starts at 0, acknowledging a fence 0
      // would be refused.
      if (number <= s->lastUIFencePassed) {
         QELResponseError(s, 1262);
         break;
      }
      s->lastUIFencePassed = number;
      if (cb.uiFencePassed != nullptr) {
         cb.uiFencePassed(cd, number);
      }
      break;
   }
   case QELCONTROL_CMD_SetQELPreference:
      if (msg[6] > 10) {
         QELResponseError(s, 2562);
      } else if (Get32(msg + 7) > 1) {
         QELResponseError(s, 2569);
      } else if (cb.setQELPreference != nullptr) {
         cb.setQELPreference(cd, msg[6], Get32(msg + 7));
      }
      break;
   case QELCONTROL_CMD_SetGamingMousePolicy:
      if (msg[6] > 4) {
         QELResponseError(s, 2607);
      } else if (cb.setGamingMousePolicy != nullptr) {
         cb.setGamingMousePolicy(cd, msg[6]);
      }
      break;
   case QELCONTROL_CMD_SetGamingMouseMode:
      // The connection type is tested before the arguments, so on other connections even a
      // well-formed command is refused.
      if (!QELResponseIsSandbox(s)) {
         QELResponseError(s, ERR_SANDBOX_ONLY);
      } else if (msg[6] > 1 || msg[7] > 1 || msg[8] > 1) {
         QELResponseError(s, 2647);
      } else if (msg[9] > 1 || msg[10] > 1) {
         QELResponseError(s, 2653);
      } else if (cb.setGamingMouseMode != nullptr) {
         // Hands over two groups, three flags from offset 6 and two from offset 9, each byte
         // already known to be 0 or 1.
         cb.setGamingMouseMode(cd, msg + 6, msg + 9);
      }
      break;
   case QELCONTROL_CMD_DefineWindow:
      QELResponseDefineWindow(s, msg);
      break;
   case QELCONTROL_CMD_DestroyWindow:
      QELResponseDestroyWindow(s, msg);
      break;
   case QELCONTROL_CMD_UpdateWindowFlags:
   case QELCONTROL_CMD_UpdateWindowHostOrigin:
   case QELCONTROL_CMD_UpdateWindowDest:
   case QELCONTROL_CMD_UpdateWindowSource:
   case QELCONTROL_CMD_UpdateWindowPixelScale:
   case QELCONTROL_CMD_UpdateWindowGroupId:
      QELResponseUpdateWindow(s, cmd, msg);
      break;
   case QELCONTROL_CMD_UpdateWindowClipRegion:
   case QELCONTROL_CMD_UpdateWindowUngrabRegion:
      QELResponseRegion(s, msg, len, cmd == QELCONTROL_CMD_UpdateWindowClipRegion);
      break;
   case QELCONTROL_CMD_UpdateWindowOverlay:
   case QELCONTROL_CMD_MoveWindowOverlay:
   case QELCONTROL_CMD_ClearWindowOverlay:
      QELResponseOverlay(s, cmd, msg, len);
      break;
   case QELCONTROL_CMD_RequestGrab:
      if (msg[10] > 1) {
         QELResponseError(s, 2833);
      } else if (msg[11] > 1) {
         // The flags exclude each other: 0/0, 1/0 and 0/1 pass, 1/1 does not.
         QELResponseError(s, 2838);
      } else if (msg[10] == 1 && msg[11] == 1) {
         QELResponseError(s, 2843);
      } else if (cb.requestGrab != nullptr) {
         cb.requestGrab(cd, Get32(msg + 6), (int8_t)msg[10], (int8_t)msg[11]);
      }
      break;
   case QELCONTROL_CMD_Ungrab:
      QELResponseFlagCmd(s, msg, 2885, cb.ungrab);
      break;
   case QELCONTROL_CMD_ReleaseGrab:
      if (msg[6] > 1) {
         // The value has to alternate. From the initial 0 the sequence 1, 0, 1 is accepted, while
         // a repeated value is an error.
         QELResponseError(s, 2922);
      } else if (msg[6] == s->lastReleaseGrab) {
         QELResponseError(s, 2931);
      } else {
         s->lastReleaseGrab = msg[6];
         if (cb.releaseGrab != nullptr) {
            cb.releaseGrab(cd, (int8_t)msg[6]);
         }
      }
      break;
   case QELCONTROL_CMD_AllowButtonDownMotionUngrab:
      QELResponseFlagCmd(s, msg, 3046, cb.allowButtonDownMotionUngrab);
      break;
   case QELCONTROL_CMD_SetCursorGrabAllowed:
      QELResponseFlagCmd(s, msg, 2969, cb.setCursorGrabAllowed);
      break;
   case QELCONTROL_CMD_UpdateMouseInWindow:
      QELResponseFlagCmd(s, msg, 3007, cb.updateMouseInWindow);
      break;
   case QELCONTROL_CMD_SendSeamraMouseEvent:
      if (msg[6] == 0) {
         QELResponseError(s, 3637);
      } else if (cb.sendSeamraMouseEvent != nullptr) {
         cb.sendSeamraMouseEvent(cd, (const QELWireMouseEvent *)(msg + 6));
      }
      break;
   case QELCONTROL_CMD_SetSeamraHostCursorScale: {
      double scale = GetF64(msg + 6);
      // isnormal refuses NaN, infinities, zero and subnormal numbers; the second test refuses
      // negative ones.
      if (!isnormal(scale) || !(scale > 0)) {
         QELResponseError(s, 3674);
      } else if (cb.setSeamraHostCursorScale != nullptr) {
         cb.setSeamraHostCursorScale(cd, scale);
      }
      break;
   }
   case QELCONTROL_CMD_KBLRSendKey:
      if (msg[10] > 1) {
         QELResponseError(s, 3601);
      } else if (cb.kblrSendKey != nullptr) {
         cb.kblrSendKey(cd, Get32(msg + 6), (int8_t)msg[10]);
      }
      break;
   case QELCONTROL_CMD_SendKeyEventWithModifiers: {
      uint32_t mask = Get32(msg + 10);
      // Accepts 0 to 15, plus 0xFFFF as a special value; 16, for example, is refused.
      if (mask != 0xFFFF && mask > 15) {
         QELResponseError(s, 3712);
      } else if (cb.sendKeyEventWithModifiers != nullptr) {
         cb.sendKeyEventWithModifiers(cd, Get32(msg + 6), mask);
      }
      break;
   }
   case QELCONTROL_CMD_SendTextAsKeySequence: {
      // The payload counts the terminator, so 2 is the shortest, one character and its zero, and
      // the upper limit includes it too.
      uint32_t payload = len - 6;
      if (payload < 2) {
         QELResponseError(s, 3756);
      } else if (payload > 0x100000) {
         QELResponseError(s, 3762);
      } else if (msg[len - 1] != 0) {
         // Together with the next test this makes the payload exactly one string: a zero at the
         // end and none before it.
         QELResponseError(s, 3773);
      } else if (memchr(msg + 6, 0, payload - 1) != nullptr) {
         QELResponseError(s, 3780);
      } else if (cb.sendTextAsKeySequence != nullptr) {
         cb.sendTextAsKeySequence(cd, (const char *)msg + 6);
      }
      break;
   }
   case QELCONTROL_CMD_SetGUIKeyUpDelay:
      if (cb.setGUIKeyUpDelay != nullptr) {
         cb.setGUIKeyUpDelay(cd, Get32(msg + 6));
      }
      break;
   case QELCONTROL_CMD_ReleaseAllKeys:
      if (cb.releaseAllKeys != nullptr) {
         cb.releaseAllKeys(cd);
      }
      break;
   case QELCONTROL_CMD_DropDelayedModKeys:
      if (cb.dropDelayedModKeys != nullptr) {
         cb.dropDelayedModKeys(cd);
      }
      break;
   case QELCONTROL_CMD_ClearInputMappings:
      if (cb.clearInputMappings != nullptr) {
         cb.clearInputMappings(cd);
      }
      break;
   // This command and the next are errors on this side whatever they contain.
   case QELCONTROL_CMD_SetMacOsEventTapUIPID:
      QELResponseError(s, 3886);
      break;
   case QELCONTROL_CMD_MacOSSendCGEvent:
      QELResponseError(s, 5104);
      break;
   case QELCONTROL_CMD_SetHotkey:
      if (!QELControl_IsValidHotkey(msg + 6)) {
         QELResponseError(s, 3922);
      } else if (cb.setHotkey != nullptr) {
         cb.setHotkey(cd, msg + 6);
      }
      break;
   case QELCONTROL_CMD_SetEatKeys:
      if (!QELControl_IsValidEatKeys(msg + 6)) {
         QELResponseError(s, 4020);
      } else if (cb.setEatKeys != nullptr) {
         cb.setEatKeys(cd, msg + 6);
      }
      break;
   case QELCONTROL_CMD_AddInputMapping: {
      const QELInputMapping *m = (const QELInputMapping *)(msg + 6);
      if (!QELControl_IsValidInputMapping(m)) {
         QELResponseError(s, 4087);
      } else if (cb.addInputMapping != nullptr) {
         cb.addInputMapping(cd, m);
      }
      break;
   }
   case QELCONTROL_CMD_ForwardTypematicInfo:
      if (!QELResponseIsSandbox(s)) {
         QELResponseError(s, ERR_SANDBOX_ONLY);
      } else if (cb.forwardTypematicInfo != nullptr) {
         cb.forwardTypematicInfo(cd, Get32(msg + 6), Get32(msg + 10));
      }
      break;
   case QELCONTROL_CMD_ForwardLEDs:
      if (!QELResponseIsSandbox(s)) {
         QELResponseError(s, ERR_SANDBOX_ONLY);
      } else if (cb.forwardLEDs != nullptr) {
         cb.forwardLEDs(cd, Get32(msg + 6));
      }
      break;
   case QELCONTROL_CMD_GHIRequest: {
      // Without a handler the message is dropped before its name is looked at.
      if (cb.ghiRequest == nullptr) {
         break;
      }
      const char *name = (const char *)msg + 14;
      uint32_t area = len - 14;
      size_t nameLen = strnlen(name, area);
      // An empty name is refused, and so is one that fills the area, because it then has no
      // terminator.
      if (nameLen == 0 || nameLen == area) {
         QELResponseError(s, 3458);
         break;
      }
      // The rest after the name's terminator is data. For "ab", 0, "xyz" the area is 6 and the
      // name 2 long, leaving 3 data bytes at msg + 17. With none left the callback gets null and
      // 0.
      uint32_t dataLen = area - (uint32_t)nameLen - 1;
      cb.ghiRequest(cd, Get32(msg + 6), Get32(msg + 10), name,
                    dataLen != 0 ? msg + 14 + nameLen + 1 : nullptr, dataLen);
      break;
   }
   case QELCONTROL_CMD_DisplayRPC: {
      if (cb.displayRPC == nullptr) {
         break;
      }
      uint32_t requestId = Get32(msg + 6);
      // Over the limit the request is answered here with four 0xFF bytes and not counted, so the
      // controller still gets a reply and the owner never sees the request.
      if (s->rpcInFlight >= QELCONTROL_MAX_RPC) {
         static const uint8_t refused[4] = {0xFF, 0xFF, 0xFF, 0xFF};
         Msg m(QELCONTROL_CMD_DisplayRPCResponse, 14);
         m.U32(requestId).Bytes(refused, 4);
         QELResponseSendMsg(s, m);
         break;
      }
      // Counted before the call, so that a response sent from inside the callback takes the count
      // back down correctly.
      s->rpcInFlight++;
      cb.displayRPC(cd, requestId, msg + 10, len - 10);
      break;
   }
   case QELCONTROL_CMD_EnableVNCServer: {
      const uint8_t *key = msg + 10;
      bool keyPresent = msg[9] != 0;
      // When the presence byte is 0, the 128 key bytes still take up their place in the message
      // and must all be zero.
      if (!keyPresent) {
         for (int i = 0; i < 128; i++) {
            if (key[i] != 0) {
               QELResponseError(s, 3847);
               return;
            }
         }
      }
      if (cb.enableVNCServer != nullptr) {
         // Copied into a local array because msg + 10 need not be aligned for 32-bit access. The
         // 32 words are the 128 key bytes.
         uint32_t words[32];
         memcpy(words, key, sizeof words);
         cb.enableVNCServer(cd, (int8_t)msg[6], Get16(msg + 7),
                            keyPresent ? words : nullptr, keyPresent ? 32 : 0);
      }
      break;
   }
   case QELCONTROL_CMD_TerminateVNCClient: {
      int64_t id = GetI64(msg + 6);
      // An unknown id is only logged: a client can leave the list through
      // QELResponse_NotifyVNCServerDisconnection while a request to end it is still on its way.
      if (!QELResponseHasVNCId(s, id)) {
         Log_Info("QELResponse: Invalid VNC connectionId(%ld) for termination\n", (long)id);
      } else if (cb.terminateVNCClient != nullptr) {
         cb.terminateVNCClient(cd, id);
      }
      break;
   }
   case QELCONTROL_CMD_RQELConnectToVNC:
      QELResponseConnectToVNC(s, msg, len);
      break;
   case QELCONTROL_CMD_RQELSetWaitForReconnect:
      QELResponseFlagCmd(s, msg, 4152, cb.rqelSetWaitForReconnect);
      break;
   case QELCONTROL_CMD_RQELReconnect:
      QELResponseFlagCmd(s, msg, 4189, cb.rqelReconnect);
      break;
   case QELCONTROL_CMD_AsyncScreenshotRequest:
      QELResponseScreenshotRequest(s, msg);
      break;
   case QELCONTROL_CMD_X11SetDisplay:
   case QELCONTROL_CMD_X11ClearAuth:
   case QELCONTROL_CMD_X11AddAuth:
      QELResponseX11(s, cmd, msg);
      break;
   default:
      /* A command that only the display side sends. */
      QELResponseError(s, 675);
      break;
   }
}

// The adapters from here on turn the untyped side pointer of StreamOps back into the state and
// forward to the owner's callbacks.
void
QELResponseReadHeader(void *side, uint32_t n)
{
   QELResponseState *s = (QELResponseState *)side;
   s->cb.readHeader(s->clientData, n);
}

void
QELResponseReadPayload(void *side, uint32_t n)
{
   QELResponseState *s = (QELResponseState *)side;
   s->cb.readPayload(s->clientData, n);
}

void
QELResponseStreamError(void *side, int code)
{
   QELResponseError((QELResponseState *)side, code);
}

// Filled by position, so the order has to follow the declaration of StreamOps.
const StreamOps responseOps = {
   &responseCodes, QELResponseStreamError, QELResponseReadHeader, QELResponseReadPayload,
   QELResponseDispatch,
};

void
QELResponseProcessHello(QELResponseState *s, const uint8_t *buf, uint32_t n)
{
   // Hello and block must arrive as one buffer of exactly this size, which is what
   // QELResponse_Start asks for. Nothing is sent to the peer until all the checks have passed.
   if (n != QELCONTROL_HELLO_SIZE + QELCONTROL_BLOCK_SIZE) {
      QELResponseError(s, ERR_HELLO_SIZE);
      return;
   }
   s->peerMagic = Get32(buf);
   if (s->peerMagic != QELCONTROL_MAGIC) {
      QELResponseError(s, ERR_HELLO_MAGIC);
      return;
   }
   s->peerVersion = Get32(buf + 4);
   if (s->peerVersion != QELCONTROL_VERSION) {
      Log_Warning("QELControl version mismatch\n");
      QELResponseError(s, ERR_HELLO_VERSION);
      return;
   }
   s->peerSandbox = buf[8];
   if (s->peerSandbox != s->cb.flags[1]) {
      Log_Warning("QELControl sandbox connection mismatch\n");
      QELResponseError(s, ERR_HELLO_SANDBOX);
      return;
   }
   /*
    * The block is the parent's credential for this socket. All zeros is what
    * a controller without one sends (the console manager towards a sandboxed
    * display), so it never authenticates a user-interface connection.
    */
   static const uint8_t zero[QELCONTROL_BLOCK_SIZE] = {};
   // The comparison takes the same time wherever the first difference lies, so a failed attempt
   // does not tell how much of the block was right.
   if ((!QELResponseIsSandbox(s) && memcmp(s->expectedBlock, zero, sizeof zero) == 0) ||
       Util_ConstTimeMemDiff(buf + QELCONTROL_HELLO_SIZE, s->expectedBlock,
                             QELCONTROL_BLOCK_SIZE, nullptr)) {
      QELResponseError(s, ERR_HELLO_BLOCK);
      return;
   }

   s->helloDone = true;
   uint8_t hello[QELCONTROL_HELLO_SIZE];
   EncodeHello(hello, s->peerSandbox);
   // The bare hello has to be the first thing sent, ahead of any framed message. The connected
   // callback comes next, so whatever the owner sends from it goes out before NotifyConnectSuccess
   // and the fence.
   QELResponseSend(s, hello, sizeof hello);
   s->connected = true;
   if (s->cb.connected != nullptr) {
      s->cb.connected(s->clientData);
   }
   Msg m(QELCONTROL_CMD_NotifyConnectSuccess, 6);
   QELResponseSendMsg(s, m);
   QELResponse_SendUIFence(s);
}

} // namespace

// Copies the callback table, so the caller's copy need not live on; clientData is only passed
// back. The send, readHeader and readPayload slots are called without a null test and must be set.
QELResponseState *
QELResponse_CreateState(const QELResponseCallbacks *cb, void *clientData)
{
   QELResponseState *s = (QELResponseState *)Util_SafeCalloc(1, sizeof *s);
   s->clientData = clientData;
   s->cb = *cb;
   // Starts at 1 because the acknowledgement of a fence numbered 0 would be refused.
   s->nextUIFence = 1;
   s->nextBitmapId = 1;
   s->changed = BitVector_Alloc(QELCONTROL_MAX_WINDOWS);
   return s;
}

// Accepts null. Pointers obtained from the getters end here.
void
QELResponse_DestroyState(QELResponseState *s)
{
   if (s == nullptr) {
      return;
   }
   BitVector_Free(s->changed);
   free(s->x11Display);
   for (uint32_t id = 0; id < QELCONTROL_MAX_WINDOWS; id++) {
      // A record never made owns nothing, and skipping it avoids faulting in its pages just to
      // find null pointers.
      if (!QELResponseWindowMade(s, id)) {
         continue;
      }
      QELControlWindow &w = s->windows[id];
      free(w.clip.rects);
      free(w.ungrab.rects);
      for (auto &o : w.overlays) {
         free(o.pixels);
      }
   }
   free(s);
}

// Call it once after creation and before any input: it stores the block that the hello is compared
// with and asks for the first read.
void
QELResponse_Start(QELResponseState *s, const uint8_t block[QELCONTROL_BLOCK_SIZE])
{
   memcpy(s->expectedBlock, block, QELCONTROL_BLOCK_SIZE);
   s->cb.readHeader(s->clientData, QELCONTROL_HELLO_SIZE + QELCONTROL_BLOCK_SIZE);
}

// Takes the bytes of the read asked for last. The buffer is writable because the VNC connect
// command wipes its password in place.
void
QELResponse_ProcessInput(QELResponseState *s, uint8_t *buf, uint32_t n)
{
   // Input after an error is not parsed, only reported again with its own code.
   if (s->stream.errorFlag.load() != 0) {
      QELResponseError(s, responseCodes.afterError);
      return;
   }
   if (s->closing) {
      QELResponseError(s, ERR_CLOSING);
      return;
   }
   if (!s->helloDone) {
      QELResponseProcessHello(s, buf, n);
      // A failed hello gives two reports, the specific code first and then this one. After a good
      // one the first header is requested here, and StreamInput handles the input from then on.
      if (s->stream.errorFlag.load() != 0) {
         QELResponseError(s, ERR_AFTER_HELLO);
      } else {
         s->cb.readHeader(s->clientData, QELCONTROL_HEADER_SIZE);
      }
      return;
   }
   StreamInput(&s->stream, &responseOps, s, buf, n);
}

// Lets the owner end the connection through the same error path when the failure is on its own
// side.
void
QELResponse_ReportError(QELResponseState *s)
{
   QELResponseError(s, ERR_OWNER);
}

void
QELResponse_FlushWindowChanges(QELResponseState *s)
{
   if (!s->flushPending) {
      return;
   }
   // Rounds up to whole 32-bit words: 4096 windows take 128.
   uint32_t numWords = (QELCONTROL_MAX_WINDOWS + 31) / 32;
   for (uint32_t wi = 0; wi < numWords; wi++) {
      uint32_t word = QELResponseTakeWord(s->changed, wi);
      while (word != 0) {
         // Takes the lowest set bit and then clears it. In word 1 the value 0b10100 gives bits 2
         // and 4, so ids 34 and 36.
         uint32_t bit = (uint32_t)__builtin_ctz(word);
         word &= word - 1;
         uint32_t id = wi * 32 + bit;
         if (id < QELCONTROL_MAX_WINDOWS && s->cb.windowChanged != nullptr) {
            s->cb.windowChanged(s->clientData, id);
         }
      }
   }
   s->flushPending = false;
   // Only now has the owner been told of the changes, so the flush counts as done and the fences
   // queued behind it are answered.
   QELResponseCompleteFirst(s, REPLY_FLUSH);
   QELResponseProcessReplies(s);
}

bool
QELResponse_IsConnected(const QELResponseState *s)
{
   return s->connected;
}

bool
QELResponse_IsClosing(const QELResponseState *s)
{
   return s->closing;
}

bool
QELResponse_IsUIFenceOutstanding(const QELResponseState *s, uint64_t number)
{
   return s->lastUIFencePassed <= number;
}

// Never returns null: an id not yet used gives the default def. The id must be in range, as it is
// for the getters below. The pointer may lead into the live record, whose content changes with
// later commands.
const QELControlWindowDef *
QELResponse_GetWindow(const QELResponseState *s, uint32_t id)
{
   return &QELResponseWindowRead(s, id)->def;
}

int32_t
QELResponse_GetOuterWindowId(const QELResponseState *s, uint32_t id)
{
   return QELResponseWindowRead(s, id)->outerId;
}

// Both out parameters are optional. The returned array belongs to the state and lasts until the
// region is replaced or the window destroyed; it is null for an empty region.
static const Rect *
QELResponseGetRegion(const QELControlRegion *r, uint32_t *count, uint32_t *generation)
{
   if (count != nullptr) {
      *count = r->count;
   }
   if (generation != nullptr) {
      *generation = r->generation;
   }
   return r->rects;
}

const Rect *
QELResponse_GetWindowClipRegion(const QELResponseState *s, uint32_t id, uint32_t *count,
                                uint32_t *generation)
{
   return QELResponseGetRegion(&QELResponseWindowRead(s, id)->clip, count, generation);
}

const Rect *
QELResponse_GetWindowUngrabRegion(const QELResponseState *s, uint32_t id, uint32_t *count,
                                  uint32_t *generation)
{
   return QELResponseGetRegion(&QELResponseWindowRead(s, id)->ungrab, count, generation);
}

// Gives null while there is no image, even if a move has stored a position. The index is not
// checked and must be within the overlays array.
const QELControlOverlay *
QELResponse_GetWindowOverlay(const QELResponseState *s, uint32_t id, uint32_t index)
{
   const QELControlOverlay *o = &QELResponseWindowRead(s, id)->overlays[index];
   return o->pixels != nullptr ? o : nullptr;
}

// Null until an X11SetDisplay command has been accepted; the next accepted one frees the string
// returned here.
const char *
QELResponse_GetX11Display(const QELResponseState *s)
{
   return s->x11Display;
}

uint32_t
QELResponse_GetX11AuthCount(const QELResponseState *s)
{
   return s->x11AuthCount;
}

// Returns the first string of the pair. The second lies 256 bytes further on, as the two fields of
// an entry are adjacent.
const char *
QELResponse_GetX11AuthEntry(const QELResponseState *s, uint32_t i)
{
   return i < s->x11AuthCount ? s->x11Auth[i][0] : nullptr;
}

/*
 * Senders.
 */

uint64_t
QELResponse_SendUIFence(QELResponseState *s)
{
   // The number is returned so that the caller can recognise the matching UIFencePassed.
   uint64_t number = s->nextUIFence++;
   // The second argument is the full message length with the 6-byte header: 6 + 8 = 14 here. In
   // the other senders too it has to agree with the fields appended.
   Msg m(QELCONTROL_CMD_UIFence, 14);
   m.U64(number);
   QELResponseSendMsg(s, m);
   return number;
}

void
QELResponse_SendPing(QELResponseState *s, uint32_t value)
{
   Msg m(QELCONTROL_CMD_Ping, 10);
   QELResponseSendMsg(s, m.U32(value));
}

void
QELResponse_NotifyHostWindow(QELResponseState *s, uint32_t windowId, uint64_t uiHandle,
                             uint64_t displayHandle)
{
   Msg m(QELCONTROL_CMD_NotifyHostWindow, 26);
   QELResponseSendMsg(s, m.U32(windowId).U64(uiHandle).U64(displayHandle));
}

void
QELResponse_NotifyScreenChange(QELResponseState *s, const QELControlScreen *screen)
{
   // The struct is sent as raw bytes, so its size must be the 22 that remain of 28 after the
   // header.
   Msg m(QELCONTROL_CMD_NotifyScreenChange, 28);
   QELResponseSendMsg(s, m.Bytes(screen, sizeof *screen));
}

void
QELResponse_NotifyVNCServerConnection(QELResponseState *s, int64_t connectionId)
{
   // Keeps each id once. The message goes out in any case, tracked or not; only tracked ids can be
   // ended by TerminateVNCClient.
   if (!QELResponseHasVNCId(s, connectionId)) {
      if (s->vncIdCount < QELCONTROL_MAX_VNC_IDS) {
         s->vncIds[s->vncIdCount++] = connectionId;
      } else {
         /* The controller refuses a 41st id too; it cannot be terminated here. */
         Log_Warning("QELResponse: Too many VNC connections, not tracking %ld\n",
                     (long)connectionId);
      }
   }
   Msg m(QELCONTROL_CMD_NotifyVNCServerConnection, 14);
   QELResponseSendMsg(s, m.U64((uint64_t)connectionId));
}

void
QELResponse_NotifyVNCServerDisconnection(QELResponseState *s, int64_t connectionId)
{
   for (uint32_t i = 0; i < s->vncIdCount; i++) {
      if (s->vncIds[i] == connectionId) {
         // Fills the gap with the last id, so the order is not kept: removing 5 from 5, 7, 9
         // leaves 9, 7.
         s->vncIds[i] = s->vncIds[--s->vncIdCount];
         break;
      }
   }
   Msg m(QELCONTROL_CMD_NotifyVNCServerDisconnection, 14);
   QELResponseSendMsg(s, m.U64((uint64_t)connectionId));
}

void
QELResponse_NotifyGrabStateChange(QELResponseState *s, bool grabbed, bool second, bool motion)
{
   Msg m(QELCONTROL_CMD_NotifyGrabStateChange, 9);
   // The second flag is sent only for a state that is not grabbed; with grabbed set it goes out as
   // 0.
   QELResponseSendMsg(s, m.U8(grabbed).U8(grabbed ? 0 : second).U8(motion));
}

static void
QELResponseSendU8(QELResponseState *s, uint16_t cmd, uint8_t value)
{
   Msg m(cmd, 7);
   QELResponseSendMsg(s, m.U8(value));
}

static void
QELResponseSendU32(QELResponseState *s, uint16_t cmd, uint32_t value)
{
   Msg m(cmd, 10);
   QELResponseSendMsg(s, m.U32(value));
}

void
QELResponse_MacOSUpdateCursorLock(QELResponseState *s, uint8_t value)
{
   QELResponseSendU8(s, QELCONTROL_CMD_MacOSUpdateCursorLock, value);
}

void
QELResponse_MacOSUpdateCursorConstrained(QELResponseState *s, uint8_t value)
{
   QELResponseSendU8(s, QELCONTROL_CMD_MacOSUpdateCursorConstrained, value);
}

void
QELResponse_MacOSUpdateCursorVisible(QELResponseState *s, uint8_t value)
{
   QELResponseSendU8(s, QELCONTROL_CMD_MacOSUpdateCursorVisible, value);
}

void
QELResponse_MacOSSetCursorImage(QELResponseState *s, uint32_t width, uint32_t height,
                                uint32_t a, uint32_t b, const uint8_t *pixels)
{
   uint64_t bytes = 4ull * width * height;
   // Bounds the size before it is narrowed to 32 bits for the length field. A 32 by 32 image has
   // 4096 bytes, which makes a length of 4118.
   VERIFY(bytes <= QELCONTROL_MAX_LENGTH - 22);
   Msg m(QELCONTROL_CMD_MacOSSetCursorImage, (uint32_t)(22 + bytes));
   // The message already declares the pixels that follow in the next call, so nothing may be sent
   // between the two.
   QELResponseSendMsg(s, m.U32(width).U32(height).U32(a).U32(b));
   QELResponseSend(s, pixels, (uint32_t)bytes);
}

void
QELResponse_NotifyWin32Integrity(QELResponseState *s, uint32_t value)
{
   QELResponseSendU32(s, QELCONTROL_CMD_NotifyWin32Integrity, value);
}

void
QELResponse_MacOSNotifyUISendRawEvents(QELResponseState *s, uint8_t value)
{
   QELResponseSendU8(s, QELCONTROL_CMD_MacOSNotifyUISendRawEvents, value);
}

void
QELResponse_NotifyGuestTopologyLimits(QELResponseState *s, const uint8_t payload[17])
{
   Msg m(QELCONTROL_CMD_NotifyGuestTopologyLimits, 23);
   QELResponseSendMsg(s, m.Bytes(payload, 17));
}

void
QELResponse_GHIResponse(QELResponseState *s, uint32_t a, uint32_t b, uint32_t c,
                        const uint8_t *data, uint32_t len)
{
   // The length counts the data whether or not it is sent below, so len must be 0 when data is
   // null. The same holds for QELResponse_GHIUpdate.
   Msg m(QELCONTROL_CMD_GHIResponse, 18 + len);
   QELResponseSendMsg(s, m.U32(a).U32(b).U32(c));
   if (data != nullptr && len != 0) {
      QELResponseSend(s, data, len);
   }
}

void
QELResponse_GHIUpdate(QELResponseState *s, uint32_t a, const uint8_t *data, uint32_t len)
{
   Msg m(QELCONTROL_CMD_GHIUpdate, 10 + len);
   QELResponseSendMsg(s, m.U32(a));
   if (data != nullptr && len != 0) {
      QELResponseSend(s, data, len);
   }
}

void
QELResponse_DisplayRPCResponse(QELResponseState *s, uint32_t requestId, const uint8_t *data,
                               uint32_t len)
{
   /* A response without a request must not wrap the count. */
   if (s->rpcInFlight > 0) {
      // Frees a place for a further DisplayRPC request; a request left unanswered holds its place
      // for good.
      s->rpcInFlight--;
   }
   Msg m(QELCONTROL_CMD_DisplayRPCResponse, 10 + len);
   QELResponseSendMsg(s, m.U32(requestId));
   QELResponseSend(s, data, len);
}

void
QELResponse_NotifyVNCServerSocketError(QELResponseState *s, uint32_t error)
{
   QELResponseSendU32(s, QELCONTROL_CMD_NotifyVNCServerSocketError, error);
}

void
QELResponse_NotifyIMCallback(QELResponseState *s, uint32_t callbackId)
{
   QELResponseSendU32(s, QELCONTROL_CMD_NotifyIMCallback, callbackId);
}

void
QELResponse_RQELConnected(QELResponseState *s)
{
   Msg m(QELCONTROL_CMD_RQELConnected, 6);
   QELResponseSendMsg(s, m);
}

void
QELResponse_RQELDisconnected(QELResponseState *s, uint32_t reason)
{
   QELResponseSendU32(s, QELCONTROL_CMD_RQELDisconnected, reason);
}

void
QELResponse_NotifyLEDChange(QELResponseState *s, uint8_t num, uint8_t caps, uint8_t scroll)
{
   Msg m(QELCONTROL_CMD_NotifyLEDChange, 9);
   QELResponseSendMsg(s, m.U8(num).U8(caps).U8(scroll));
}

void
QELResponse_NotifyHostLEDsAtGrab(QELResponseState *s, uint8_t num, uint8_t caps,
                                 uint8_t scroll)
{
   Msg m(QELCONTROL_CMD_NotifyHostLEDsAtGrab, 9);
   QELResponseSendMsg(s, m.U8(num).U8(caps).U8(scroll));
}

// Answers the oldest screenshot request. The head has a fixed size: 6 bytes of header, the table
// of data sizes, and from offset 134 one record per possible screen.
void
QELResponse_AsyncScreenshotResponse(QELResponseState *s, const QELScreenshotEntry *entries,
                                    uint32_t count)
{
   VERIFY(count <= QELCONTROL_MAX_SCREENS);
   /* The head is built in place; the image data is sent from the caller's buffers. */
   uint8_t head[QELCONTROL_SCREENSHOT_HEAD];
   // Added up in 64 bits, since several 32-bit sizes together can pass the 32-bit range.
   uint64_t total = QELCONTROL_SCREENSHOT_HEAD;
   for (uint32_t i = 0; i < count; i++) {
      total += entries[i].dataSize;
   }
   Put16(head, QELCONTROL_CMD_AsyncScreenshotResponse);
   Put32(head + 2, total > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)total);
   for (uint32_t i = 0; i < QELCONTROL_MAX_SCREENS; i++) {
      QELControlScreen rec;
      uint32_t size = 0;
      if (i < count) {
         rec = entries[i].screen;
         size = entries[i].dataSize;
      } else {
         // Unused slots are still written, with size 0 and an invalid id, so that no leftover
         // stack bytes are sent.
         memset(&rec, 0, sizeof rec);
         rec.id = QELCONTROL_INVALID_ID;
      }
      // Slot 3, for example, has its size at offset 18 and its record three record sizes after
      // 134.
      Put32(head + 6 + 4 * i, size);
      memcpy(head + 134 + sizeof rec * i, &rec, sizeof rec);
   }
   QELResponseSend(s, head, sizeof head);
   // The images follow in the order of the size table, which is the only thing that tells the
   // receiver where each one starts.
   for (uint32_t i = 0; i < count; i++) {
      QELResponseSend(s, entries[i].data, entries[i].dataSize);
   }
   // Done after the last byte of the images, so a fence queued behind the request is answered
   // after the screenshot itself.
   QELResponseCompleteFirst(s, REPLY_SCREENSHOT);
   QELResponseProcessReplies(s);
}

void
QELResponse_GHDnDUngrabAttempt(QELResponseState *s, uint32_t a, uint32_t b)
{
   Msg m(QELCONTROL_CMD_GHDnDUngrabAttempt, 14);
   QELResponseSendMsg(s, m.U32(a).U32(b));
}

void
QELResponse_GHDnDUngrab(QELResponseState *s)
{
   Msg m(QELCONTROL_CMD_GHDnDUngrab, 6);
   QELResponseSendMsg(s, m);
}

void
QELResponse_MacOSSetIOSurfaceSwapCounter(QELResponseState *s, uint32_t a, uint64_t b)
{
   Msg m(QELCONTROL_CMD_MacOSSetIOSurfaceSwapCounter, 18);
   QELResponseSendMsg(s, m.U32(a).U64(b));
}

void
QELResponse_ForwardMouseEvent(QELResponseState *s, const QELWireMouseEvent *ev)
{
   // Sent as raw bytes too: the event struct must fill the 13 bytes left of 19 after the header.
   Msg m(QELCONTROL_CMD_ForwardMouseEvent, 19);
   QELResponseSendMsg(s, m.Bytes(ev, sizeof *ev));
}

void
QELResponse_ForwardKeyEvent(QELResponseState *s, uint32_t key, uint8_t down)
{
   Msg m(QELCONTROL_CMD_ForwardKeyEvent, 11);
   QELResponseSendMsg(s, m.U32(key).U8(down));
}
