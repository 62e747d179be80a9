/*
 * parentUI.h --
 *
 *    The parent UI program's session: the display program it started
 *    (through testlib's fake parent), its top-level X window holding
 *    window 0, and the waits that keep the session moving while they run.
 */
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fakeParent.h"
#include "parentUIImage.h"

struct ParentUIOptions {
   std::string server;          /* host:port or a ws:// / wss:// URL */
   bool url = false;            /* server is a URL */
   std::string host;            /* host:port: the parts */
   std::string port;
   bool tls = false;
   std::string thumbprint;
   std::string tlsName;
   bool noTlsChecks = false;
   std::string program;
   std::string display;
   std::vector<std::string> sets;   /* -s key=value for the display program */
   std::string screenshot;      /* one shot, then end */
   std::string shotDir = ".";
   bool ask = false;
   std::string logDir;
   std::string qmp;             /* headless proof against this QEMU's QMP socket */
   bool foreign = false;        /* the server is not the product's own */
   std::string passwordFile;    /* the VNC password's file */
   int timeLimitS = 60;         /* for the connection and for the console to come up */
   /*
    * The road for servers other than the product's own: the display
    * program connects itself when the UI names the server on the control
    * socket (with the password), as it does for any VNC server.
    */
   bool Generic() const { return !url && !tls && (foreign || !passwordFile.empty()); }
};

struct ParentUIScreen {
   int32_t x, y;
   uint32_t width, height;
};

struct ParentUISession {
   ParentUIOptions opt;
   nvltest::FakeParent parent;
   void *display = nullptr;          /* Display * */
   unsigned long top = 0;            /* the top-level window */
   unsigned long wmProtocols = 0, wmDelete = 0;
   uint32_t width = 0, height = 0;   /* the desktop window 0 shows */
   bool window0Defined = false;
   bool window0Shown = false;        /* the program reported its host window */
   bool closed = false;              /* the user closed the top-level window */
   bool disconnected = false;
   int disconnectError = -1;         /* the last RQELDisconnected's error */
   int errorsShown = 0;              /* the program's error messages told the user */
   uint32_t grabState = 0;
   size_t eventsSeen = 0;
   std::map<uint32_t, ParentUIScreen> screens;
   std::string asking;               /* the event asked on the terminal */
   std::string typed;                /* what the terminal gave so far */
   int64_t lastAnswerMs = 0;
   int shotSerial = 0;
};

/* One step of the session: control messages, X events, message events. */
void ParentUI_Step(ParentUISession *s);
/* Runs the session until pred holds, the user asks to quit or ms pass. */
bool ParentUI_Wait(ParentUISession *s, const std::function<bool()> &pred, int ms);
/* True once Ctrl-C, a signal to end or the closed window asked to end. */
bool ParentUI_QuitAsked(const ParentUISession *s);
/* One AsyncScreenshot of the whole desktop: its PNG and its pixels. */
bool ParentUI_TakeScreenshot(ParentUISession *s, std::vector<uint8_t> *png, ParentUIImage *img,
                             int ms);
/*
 * A screenshot of a settled display: two taken 200 ms apart agree,
 * within 5 s. False when the display never settled.
 */
bool ParentUI_SettledScreenshot(ParentUISession *s, std::vector<uint8_t> *png,
                                ParentUIImage *img);
/* Runs a program (looked up on PATH) to its end; true when it exits 0. */
bool ParentUI_RunProgram(const std::vector<std::string> &argv);
/* The headless proof against QEMU: 0 when every image matched, 1 otherwise. */
int ParentUI_CheckQemu(ParentUISession *s);
