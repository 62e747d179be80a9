/*
 * qvncDecode.h --
 *
 *    The RFB protocol engine of one server connection. The client
 *    creates it once the socket is connected, feeds it the bytes that
 *    arrive (through the Recv callback and QVNCDecode_DataReceived) and
 *    receives everything decoded through the callback table. It never
 *    touches the socket and never blocks; every entry runs under the
 *    client's lock on the thread of the client's socket callbacks.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qvncResult.h"
#include "qvncUtil.h"
#include "rect.h"

struct QVNCDecoder;
struct PixelStore;

struct QVNCScreen {
   int32_t x;
   int32_t y;
   uint32_t width;
   uint32_t height;
   uint32_t screenId;   /* the four bytes as they stood on the wire */
};
static_assert(sizeof(QVNCScreen) == 20, "one topology entry");

/*
 * The 27 callback slots. Every slot may be empty. All but UpdateDone and
 * FrameFlush get the user data given to QVNCDecode_Start first.
 */
struct QVNCDecoderCallbacks {
   void (*recv)(void *userData, uint8_t *buffer, uint32_t bytesWanted, uint32_t bytesRoom);
   void (*send)(void *userData, uint8_t *message, uint32_t length);
   void (*error)(void *userData, QVNCResult code);
   void (*modeChange)(void *userData, const QVNCFramebufferFormat *format,
                      const QVNCScreen *screens, uint16_t screenCount, void *pixels);
   void (*unused4)(void);
   void (*serverDisplayName)(void *userData, const uint8_t *name, uint32_t length);
   void (*colorMap)(void *userData, const uint16_t *entries, uint32_t first, uint32_t end);
   void (*cursorPosition)(void *userData, int32_t x, int32_t y);
   void (*defineCursor)(void *userData, void *cursor);
   void (*cursorStateFlag)(void *userData, bool visible);
   void (*cursorWarpFlag)(void *userData, bool flag);
   void (*mouseMode)(void *userData, uint32_t caps, uint32_t absoluteHint,
                     uint32_t constrainHint);
   void (*typematicInfo)(void *userData, uint32_t delay, uint32_t period);
   void (*serverCutText)(void *userData, const uint8_t *text, uint32_t length);
   void (*ledState)(void *userData, uint32_t leds);
   void (*audioStop)(void *userData);
   void (*audioData)(void *userData, const uint8_t *pcm, uint32_t length, uint32_t sampleRate,
                     uint32_t bitsPerSample, uint32_t containerBits, uint32_t channels,
                     uint32_t flags, uint64_t timestampUs);
   void (*audioProgress)(void *userData);
   void (*audioMixer)(void *userData, uint32_t channel, uint32_t type, uint32_t value,
                      uint32_t secondValue);
   void (*frameStamp)(void *userData, uint64_t stamp);
   void (*damageRect)(void *userData, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
   void (*updateDone)(QVNCDecoder *decoder, uint32_t zero, void *userData);
   void (*frameFlush)(QVNCDecoder *decoder);
   void (*ready)(void *userData);
   bool (*addTimer)(void *userData, uint32_t delayUs);
   void (*removeTimer)(void *userData);
   void (*audioQueueLevel)(void *userData, uint32_t *queued, uint32_t *capacity);
};
static_assert(sizeof(QVNCDecoderCallbacks) == 27 * sizeof(void *), "27 slots");

/*
 * Configuration the decoder reads. The client's glue fills it from the
 * keys named beside each field; QVNCDecode_DefaultConfig gives their
 * defaults.
 */
struct QVNCDecoderConfig {
   bool allowNVLPointerEvent;            /* RemoteDisplay.allowNVLPointerEvent (true) */
   bool allowNVLKeyEvent;                /* RemoteDisplay.allowNVLKeyEvent (true) */
   bool allowNVLPointerEvent2;           /* RemoteDisplay.allowNVLPointerEvent2 (true) */
   bool allowNVLAudioAck;                /* RemoteDisplay.allowNVLAudioAck (true) */
   bool allowNVLUpdateAck;               /* RemoteDisplay.allowNVLUpdateAck (true) */
   bool allowNVLCursorCache;             /* RemoteDisplay.allowNVLCursorCache (true) */
   bool allowNVLPing;                    /* RemoteDisplay.allowNVLPing (true) */
   bool disableAudioAndVideoBuffering;   /* RemoteDisplay.disableAudioAndVideoBuffering (false) */
   bool disableVideoBuffering;           /* RemoteDisplay.disableVideoBuffering (false) */
   bool optimizeForLocalHost;            /* RemoteDisplay.optimizeForLocalHost (false) */
   bool allowClientZlibRect;             /* RemoteDisplay.allowClientZlibRect (true) */
   bool softwareCursor;                  /* RemoteDisplay.softwareCursor (false) */
   bool noServerPush;                    /* RemoteDisplay.noServerPush (false) */
   bool allowCursorWithAlpha;            /* RemoteDisplay.allowCursorWithAlpha (false) */
   bool allowXCursor;                    /* RemoteDisplay.allowXCursor (true) */
   bool allowSendSelection;              /* RemoteDisplay.allowSendSelection (true) */
   uint32_t updateCacheSizeKB;           /* RemoteDisplay.updateCacheSizeKB (102400) */
   int32_t updateCacheSizeEntries;       /* RemoteDisplay.updateCacheSizeEntries (400) */
   int32_t maxAudioTargetMS;             /* qel.RemoteDisplay.maxAudioTargetMS (400) */
};

/*
 * The state a key's keysym depends on, as the decoder has it from the
 * keys it sent: Shift or the third level (AltGr) held, Caps Lock or Num
 * Lock on, the group. The keyboard module's KEYBOARD_STATE_* bits.
 */
#define QVNC_KEY_SHIFT 0x1u
#define QVNC_KEY_LOCK 0x2u
#define QVNC_KEY_LEVEL3 0x4u
#define QVNC_KEY_NUMLOCK 0x8u
/* The host keyboard's group (layout), in the bits above them. */
#define QVNC_KEY_GROUP_SHIFT 4

/*
 * Scan code to keysym in that state; 0 when the key has none. The
 * client passes the keymap's lookup and the keymap as its data.
 */
typedef uint32_t (*QVNCKeysymLookup)(void *keymap, uint16_t scanCode, uint32_t state);

/* The lights of the ledState callback and of QVNCDecode_SetLocks. */
#define QVNC_LED_SCROLL 0x1u
#define QVNC_LED_NUM 0x2u
#define QVNC_LED_CAPS 0x4u

struct QVNCDecoderSettings {
   bool assumeExtensions;
   uint32_t audioCodecCaps;
   /*
    * When set, asked for the audio codec bits in place of audioCodecCaps
    * once a server offers its capabilities: the client's sound backend
    * may still be opening when the connection starts.
    */
   uint32_t (*audioCodecCapsFn)(void);
   uint8_t encodingDisabled[QVNC_ENCODING_ROWS];   /* RemoteDisplay.no<row name> */
   uint32_t maxCursorBytes;
   uint32_t maxCursorSize;
   QVNCDecoderConfig config;
   QVNCKeysymLookup keysymLookup;
   void *keymap;
   /*
    * The receive copies in user space (TLS decryption, websocket
    * unmasking) on the socket's thread, outside the client's lock: a Raw
    * rectangle's rows then pass through the read channel and are copied
    * under that lock, never received straight into the framebuffer that
    * a flush reads.
    */
   bool recvCopies;
   /*
    * The framebuffer in a shared-memory segment, which an X server on this
    * host can put from: the CPU renderer's screen surface then uses it as
    * its block and the window's present is the put alone.
    */
   bool sharedFramebuffer;
};

/* A pointer event from the input path. */
struct QVNCPointerEvent {
   bool absolute;
   int32_t x;
   int32_t y;
   uint32_t buttons;
   int8_t wheel;
   int8_t hWheel;
};

/* Longest VNC password: its first 8 bytes form the DES key. */
#define QVNC_MAX_PASSWORD 24u
/* Longest security failure reason and ServerInit name the decoder buffers. */
#define QVNC_MAX_SERVER_TEXT 65536u
/* Longest ServerCutText. */
#define QVNC_MAX_CUT_TEXT 0xffff8u
/* Largest framebuffer. */
#define QVNC_MAX_FRAMEBUFFER 0x40000000u
/* Largest Raw or Zlib rectangle, and largest message. */
#define QVNC_MAX_RECT_BYTES 0x7ffffffeu
/* Zlib data may exceed its decoded size by an eighth plus this. */
#define QVNC_ZLIB_SLACK 65536u
/* Most screens in a topology. */
#define QVNC_MAX_SCREENS 16u
/* Largest cursor image a cursor rectangle may carry (8 MiB). */
#define QVNC_MAX_CURSOR_BYTES 0x800000u
/* Tight compact lengths have 22 bits. */
#define QVNC_TIGHT_MAX_DATA 0x3fffffu
/* The cached JPEG header that difference-coded headers are built from. */
#define QVNC_TIGHT_JPEG_HEADER_SIZE 1024u
/* zlib-wrapped JPEG data is inflated in chunks of this size. */
#define QVNC_TIGHT_INFLATE_CHUNK 4096u
/* The shortest PNG a rectangle may carry: its signature. */
#define QVNC_TIGHT_PNG_MIN 8u
/* Largest audio payload of one message, and most PCM decoded from one message. */
#define QVNC_MAX_AUDIO_PAYLOAD 0x1000000u
#define QVNC_MAX_AUDIO_PCM 0x1000000u

void QVNCDecode_DefaultConfig(QVNCDecoderConfig *config);
QVNCDecoder *QVNCDecode_Create(const QVNCDecoderSettings *settings,
                               const QVNCDecoderCallbacks *callbacks);
QVNCResult QVNCDecode_Start(QVNCDecoder *decoder, void *userData, const char *password);
QVNCResult QVNCDecode_DataReceived(QVNCDecoder *decoder, uint32_t byteCount);
QVNCResult QVNCDecode_FreeSentMessage(QVNCDecoder *decoder, uint8_t *buffer);
void QVNCDecode_Destroy(QVNCDecoder *decoder);
QVNCResult QVNCDecode_EnableStats(QVNCDecoder *decoder);
/* Rectangles and pixels seen for a table row; false without statistics. */
bool QVNCDecode_GetStats(const QVNCDecoder *decoder, uint32_t row, uint32_t *count,
                         uint64_t *pixels);
void QVNCDecode_PrintStats(QVNCDecoder *decoder);
void QVNCDecode_PingTick(QVNCDecoder *decoder);
/*
 * Called from the UpdateDone callback: the update's request for the next
 * one (or its acknowledgement) waits until QVNCDecode_SendHeldRequest, so
 * that the next update is not drawn over this picture before it is shown.
 */
void QVNCDecode_HoldRequest(QVNCDecoder *decoder);
/* Sends a held request; success when none was held. */
QVNCResult QVNCDecode_SendHeldRequest(QVNCDecoder *decoder);
/* The decoder's framebuffer: pixels, stride, width and height. */
const uint8_t *QVNCDecode_GetFramebuffer(const QVNCDecoder *decoder, uint32_t *stride,
                                         uint32_t *width, uint32_t *height);
/* The block the framebuffer lives in (nullptr before ServerInit); Retain it to keep it. */
PixelStore *QVNCDecode_GetFramebufferStore(const QVNCDecoder *decoder);
uint32_t QVNCDecode_GetProtocolMinor(const QVNCDecoder *decoder);

/* What the decoder waits for from the server until ServerInit has been read. */
typedef enum QVNCHandshakeStep {
   QVNC_HANDSHAKE_VERSION = 0,     /* the ProtocolVersion (or a ServerInit without handshake) */
   QVNC_HANDSHAKE_SECURITY_TYPES,  /* after the version exchange */
   QVNC_HANDSHAKE_CHALLENGE,       /* after choosing VNC authentication */
   QVNC_HANDSHAKE_SECURITY_RESULT, /* after the security type or the challenge's response */
   QVNC_HANDSHAKE_REASON,          /* after a refusal: the server's reason */
   QVNC_HANDSHAKE_SERVER_INIT,     /* after ClientInit */
   QVNC_HANDSHAKE_DONE,            /* ServerInit read: the session runs */
} QVNCHandshakeStep;
QVNCHandshakeStep QVNCDecode_GetHandshakeStep(const QVNCDecoder *decoder);

/* Client messages. */
QVNCResult QVNCDecode_SendKeyEvent(QVNCDecoder *decoder, uint16_t scanCode, bool down);
/*
 * On the keysym road, the release of every key the server still holds
 * down from this decoder (the end of a grab or of the session); nothing on
 * the scan-code road.
 */
void QVNCDecode_ReleaseKeys(QVNCDecoder *decoder);
/*
 * On the keysym road, the Caps Lock and Num Lock states the next keys
 * are chosen in (the host's lights at a grab); each change of them by a
 * key the session sends is told through the ledState callback, so the
 * host's lights show what is typed. Nothing on the scan-code road, where
 * the server tells its own lights.
 */
void QVNCDecode_SetLocks(QVNCDecoder *decoder, uint32_t leds);
/*
 * On the keysym road, the host keyboard's group the next keys are chosen
 * in (the host's at a grab) and how many it has: the group keys the
 * session sends (ISO_Next_Group and its kin) move it on from there.
 */
void QVNCDecode_SetGroup(QVNCDecoder *decoder, uint32_t group, uint32_t groups);
QVNCResult QVNCDecode_SendPointerEvent(QVNCDecoder *decoder, const QVNCPointerEvent *event);
QVNCResult QVNCDecode_SendGrab(QVNCDecoder *decoder, uint32_t x, uint32_t y);
QVNCResult QVNCDecode_SendUngrab(QVNCDecoder *decoder);
QVNCResult QVNCDecode_SendSelection(QVNCDecoder *decoder, const uint8_t *text,
                                    uint32_t length);
QVNCResult QVNCDecode_RequestMultimon(QVNCDecoder *decoder, uint32_t count,
                                      const Rect *rects);
/* The server's audio stopped: AudioStop, and the scheduler's audio reset once it exists. */
void QVNCDecode_AudioStopped(QVNCDecoder *decoder);
/* Input happened; the A/V scheduler uses it to tune latency. */
void QVNCDecode_NoteInput(QVNCDecoder *decoder, int interactive);
/* The A/V scheduler's 10 ms tick, from the timer the AddTimer slot installed. */
void QVNCDecode_PollScheduler(QVNCDecoder *decoder);
/* No sound stream can be made: the A/V scheduler ignores audio from now on. */
void QVNCDecode_DisableSchedulerAudio(QVNCDecoder *decoder);
