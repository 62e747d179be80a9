/*
 * qvncClient.h --
 *
 *    The one VNC server connection of the display program: connecting,
 *    moving bytes between the socket and the decoder, the input entry
 *    points with their queue for the time before the connection is
 *    ready, and the road from the decoder's framebuffer to the screens.
 */
#pragma once

#include <stdint.h>

#include <stddef.h>

#include "asyncsocket.h"
#include "qelRole.h"
#include "qvncDecode.h"
#include "rect.h"
#include "ssl.h"

typedef void (*QVNCClientConnectedFn)(const char *unused);

/*
 * What the client asks of the display program above it: role common's
 * entries into the client (installed at the end of power-on, removed, as
 * nulls, at the start of power-off), connection errors for the UI, the
 * end of a connection, orderly exit, frames, typematic rates, keyboard
 * LEDs, the guest's clipboard and mouse capabilities. The program
 * registers its record before it powers the client on (qelHooks.def names
 * what it sets in each slot). Without a record, or for a null slot, the
 * client tells nobody and goes on.
 */
struct QVNCClientHooks {
   void (*attachRole)(const QELRoleClientOps *ops, const QELRemoteInputSink *input,
                      QELSelectionSink selection);
   void (*reportError)(uint32_t error);
   void (*disconnected)(int error);
   void (*requestExit)(void);
   void (*requestFrame)(void);     /* at the next frame period */
   void (*requestFrameNow)(void);
   void (*setTypematicRates)(uint32_t delayUS, uint32_t periodUS);
   void (*postLEDState)(uint32_t leds);
   void (*setHostSelection)(const char *text, size_t length);
   void (*setGuestMouseCaps)(bool absolute, bool relative, bool forcedRelative, uint16_t hint);
};
/* Keeps the pointer: the record outlives the client. Null without one. */
void QVNCClient_SetHooks(const QVNCClientHooks *hooks);
const QVNCClientHooks *QVNCClient_GetHooks(void);

bool QVNCClient_PowerOn(void);
void QVNCClient_PowerOff(void);
void QVNCClient_PeriodicTick(void);
/* Under the client's lock: the decoder's A/V scheduler ignores audio from now on. */
void QVNCClient_DisableSchedulerAudio(void);

bool QVNCClient_ConnectVNC(const char *host, unsigned int port, const char *password,
                           QVNCClientConnectedFn connected);
bool QVNCClient_ConnectWebSocket(const char *url, SSLVerifyParam *verifyParam,
                                 const char *proxy, const char *password,
                                 QVNCClientConnectedFn connected, const char *cookie);
bool QVNCClient_ConnectConsoleProxy(const char *url, SSLVerifyParam *verifyParam,
                                    const char *proxy, const char *proxyPath,
                                    QVNCClientConnectedFn connected);
bool QVNCClient_ConnectAuthd(int fd, bool useTLS, SSLVerifyParam *verifyParam,
                             const char *ticket, QVNCClientConnectedFn connected);
bool QVNCClient_ConnectAsyncSocket(AsyncSocket *socket, bool adopted, const char *password,
                                   QVNCClientConnectedFn connected);

/* Input for the guest. */
void QVNCClient_SendKeyEvent(uint16_t scanCode, bool down);
void QVNCClient_SendPointerEvent(const QVNCPointerEvent *event);
void QVNCClient_SendGrab(int32_t x, int32_t y);
void QVNCClient_SendUngrab(void);
/*
 * The host's lights at a grab (QEL_KBD_LED_*): the Lock states the keysym
 * road types in, with the host keyboard's group as read at the grab.
 */
void QVNCClient_AdoptHostLocks(uint32_t hostLEDs);
void QVNCClient_SendSelection(const char *text, uint32_t length);
void QVNCClient_RequestMultimon(uint16_t count, const Rect *rects);

/*
 * The frame road. FlushDamage copies the damage into the screens while the
 * framebuffer is whole (false: an update is drawing the framebuffer the
 * screens show, and the damage waits). FlushFrame does the same for a
 * frame and holds the framebuffer whole until EndFrame, so the frame's
 * presents and screenshots read one whole picture.
 */
bool QVNCClient_FlushDamage(void);
bool QVNCClient_FlushFrame(void);
void QVNCClient_EndFrame(void);
void QVNCClient_ReleaseSurfaces(void);
void QVNCClient_RecreateSurfaces(void);

/* What tests and the role look at. */
struct QVNCClientInfo {
   bool connected;            /* a socket exists */
   bool haveDecoder;
   bool haveFramebuffer;
   bool modeChangePending;
   uint32_t eventCount;
   uint32_t eventBytes;
   uint32_t connectionError;
   uint32_t protocolErrorCount;
   uint32_t socketErrorCount;
   uint32_t screenCount;
   QVNCScreen screens[QVNC_MAX_SCREENS];
   int32_t surfaceIds[QVNC_MAX_SCREENS];
   QVNCFramebufferFormat mode;
   int32_t cursorX, cursorY;
   bool cursorDefined;
   uint8_t mouseCaps[3];
   uint8_t mouseHints[2];
   uint64_t tickCount;
   uint64_t updateCount;      /* FramebufferUpdates the decoder finished */
   /* Screen 0's surface is the decoder's framebuffer itself (no copy in the flush). */
   bool screenIsFramebuffer;
   int framebufferShmId;      /* the framebuffer's shared segment, or -1 */
   bool requestHeld;          /* the next update is asked for once a frame holds this one */
};
void QVNCClient_GetInfo(QVNCClientInfo *info);
/* The decoder's encoding statistics, for measurements; false without a decoder or rows. */
bool QVNCClient_EnableDecoderStats(void);
bool QVNCClient_GetDecoderStats(uint32_t row, uint32_t *count, uint64_t *pixels);
