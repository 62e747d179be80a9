/*
 * qelControlMgrInt.h --
 *
 *    What the control manager's files share: its one state record, the
 *    session helpers the socket code offers the message handlers, and the
 *    handler table the handlers offer the socket code.
 */
#pragma once

#include <atomic>
#include <stdint.h>

#include "asyncsocket.h"
#include "dynbuf.h"
#include "mxuser.h"
#include "qelControl.h"
#include "qelControlMgr.h"
#include "qelPoll.h"
#include "swb.h"

struct QELControlMgrRegionCache {
   SWBClip *clip;
   uint32_t clipGeneration;
   SWBClip *ungrab;
   uint32_t ungrabGeneration;
};

/*
 * An accepted connection holds the only UI slot: one that has not finished
 * the hello within this time is closed, so a silent client of the same
 * user cannot keep the real UI out.
 */
constexpr uint32_t QELCONTROLMGR_HELLO_LIMIT_US = 5000000;

/*
 * The answers queued for the UI in our memory, each charged its length and
 * the bookkeeping of one send: at the limit the UI's requests are no
 * longer read (so a UI that never reads costs this much and no more) until
 * the queue has drained to half of it. Nothing is dropped.
 */
constexpr uint64_t QELCONTROLMGR_SEND_QUEUE_LIMIT = 1u << 20;
constexpr uint32_t QELCONTROLMGR_SEND_COST = 96;

struct QELControlMgrState {
   bool initialised;
   bool poweredOn;
   bool listening;
   bool poweredOff;

   char *socketName;
   uint8_t connectBlock[QELCONTROL_BLOCK_SIZE];
   bool connectBlockSet;

   AsyncSocket *listenSocket;
   AsyncSocket *uiSocket;
   char *socketPath;
   MXUserRecLock *socketLock;
   MXUserExclLock *ghDnDLock;

   bool connected;
   bool closedByUI;
   bool uiAskedExit;        /* the UI sent RequestQELExit; never cleared */
   uint32_t helloLimitUs;   /* QELCONTROLMGR_HELLO_LIMIT_US; tests shorten it */
   uintptr_t session;       /* counts accepted connections; names the hello timer's one */
   bool everConnected;
   std::atomic<uint32_t> errorPending;

   QELResponseState *responseState;

   DynBuf recvBuf;
   uint32_t wantedBytes;
   uint32_t received;
   bool readPending;
   bool inReadCallback;

   QELControlMgrRegionCache regions[QELCONTROL_MAX_WINDOWS];
   bool overlayReceived;

   uint64_t rpcFloor;
   uint32_t rpcOutstanding;

   bool remoteConnected;
   std::atomic<uint32_t> reportScheduled;
   uint32_t reportError;
   uint64_t reportFence;

   uint64_t limits[3];
   bool limitsKnown;
   bool windowFlushScheduled;
   bool announcePending;
   /* A read that completed inside a message wait, past the hello: its length. */
   bool readDeferred;
   int deferredLen;

   uint32_t dndX;
   uint32_t dndY;
   QELPollOwner dndAttemptOwner;
   QELPollOwner dndUngrabOwner;

   const QELControlMgrRemoteOps *remoteOps;

   /* Under socketLock: the charged bytes of the sends not yet written. */
   uint64_t sendQueued;
   bool readHeld;        /* the next header waits for the queue to drain */
   bool resumeScheduled; /* QELControlMgrResumeReading is posted */
};

extern QELControlMgrState qcm;

/* The global DisplayRPC request-id counter; never reset. */
extern std::atomic<uint64_t> qcmRequestCounter;

/* Socket side, for the handlers. */
void QELControlMgrConnectAnnouncement(void);
void QELControlMgr_ReportError(void);
void QELControlMgrRPCComplete(void *clientData, bool success, const char *reason);
void QELResponseCb_ReadHeader(void *cd, uint32_t n);
void QELResponseCb_ReadPayload(void *cd, uint32_t n);
void QELResponseCb_Send(void *cd, const void *bytes, uint32_t n);
void QELResponseCb_Error(void *cd);
void QELControlMgrReleaseRegions(void);

/* Handler side: fills the 46-slot table of a new session. */
void QELControlMgrFillCallbacks(QELResponseCallbacks *cb);
