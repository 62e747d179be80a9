/*
 * fakeParent.h --
 *
 *    The parent UI of the display program, played by our own code for
 *    tests: it starts the real nelvor-lumivex the way the UI does, hands
 *    over the server connection on a socketpair, writes the qelControl
 *    pipe name and token, and talks to the program's database as the
 *    UI's VMDB subscriber (mounting /vm/#VM/qel/). It stops only its own
 *    child, by pid.
 *
 *    Typical use:
 *      nvltest::FakeParent parent;
 *      nvltest::FakeParentOptions o;  o.display = xvfb.name;  o.args = {"-I"};
 *      parent.Start(o);
 *      parent.SendRecord(nvltest::HandoverRecord{}, serverFd);
 *      parent.ConnectVmdb();
 *      parent.WaitForValue("remote/connected", "1", 30000);
 *
 *    The parent's side runs on the test process's Poll loop: call
 *    PollDefault_Init before Start; the waits here run that loop.
 *
 *    The UI's own database, its schema declared, is made on a thread from
 *    Start on, while the program starts: the declaration is the longest
 *    step of the parent's start, and ConnectVmdb is the first to need it.
 */
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testSupport.h"
#include "qelUIPeer.h"
#include "vmdbUiPeer.h"

namespace nvltest {

/* The hand-over record's fields; Bytes() lays them out in the 6880-byte record. */
struct HandoverRecord {
   std::string host;
   std::string thumbprint;
   std::string ticket;
   std::string url;
   std::string consoleProxy;
   std::string httpProxy;

   std::vector<uint8_t> Bytes() const;

   /* A socket-mode record. */
   static HandoverRecord Socket(const std::string &host, const std::string &thumbprint = "",
                                const std::string &ticket = "")
   {
      return HandoverRecord{ host, thumbprint, ticket, "", "", "" };
   }
   /* A websocket-mode record. */
   static HandoverRecord WebSocket(const std::string &url, const std::string &thumbprint = "",
                                   const std::string &consoleProxy = "",
                                   const std::string &httpProxy = "")
   {
      return HandoverRecord{ "", thumbprint, "", url, consoleProxy, httpProxy };
   }
};

struct FakeParentOptions {
   std::string program;                 /* the binary; empty: NVL_DISPLAY_PROGRAM */
   std::string display;                 /* DISPLAY for the child */
   std::string vm = "test";
   /* Options after the fixed ones (e.g. "-I", "-W", "--ssl-checks", "off", "-s", "k=v"). */
   std::vector<std::string> args;
   /* Replaces the whole command line after argv[0] when set (the fixed parts are not added). */
   bool rawArgs = false;
   /* Leave out -H (then no record can be sent). */
   bool noHandover = false;
   /* The -@ text; empty: "vm=VM;gui=true;vmdbPipeHandle=A;qelctrlPipeHandle=B". */
   std::string vmdbArgs;
   /* Whether to write the qelctrl name and token right after the start. */
   bool writeQelctrl = true;
   /* Where the program's log and output go; empty: a directory removed with the parent. */
   std::string logDir;
};

class FakeParent {
public:
   FakeParent() = default;
   ~FakeParent();
   FakeParent(const FakeParent &) = delete;
   FakeParent &operator=(const FakeParent &) = delete;

   /* Starts the program; its output goes to OutputPath(), its log to LogPath(). */
   bool Start(const FakeParentOptions &options);

   /* One hand-over message: the record's bytes and, when fd >= 0, that descriptor. */
   bool SendRecord(const HandoverRecord &record, int fd = -1);
   /* Any message on the hand-over socket, with any number of descriptors. */
   bool SendRaw(const void *data, size_t length, const std::vector<int> &fds);
   /* Ends the hand-over socket from the parent's side (an empty receive). */
   void CloseHandover();

   /*
    * The qelctrl pipe: a 31-character name without '/' and its NUL, then
    * a 40-byte token from the kernel's random source. Start does this
    * unless told not to; WriteQelctrl writes any bytes and closes the pipe.
    */
   bool WriteQelctrl(const std::string &bytes);
   const std::string &QelctrlName() const { return qelctrlName_; }
   const std::string &QelctrlToken() const { return qelctrlToken_; }

   /* The UI's subscriber on the VMDB pipe, mounted on /vm/#VM/qel/. */
   bool ConnectVmdb(int timeoutMs = 60000);
   /*
    * For a display side the test runs itself (a forked child): the
    * parent's end of its VMDB pipe, taken over, and the vm name.
    */
   bool AttachVmdb(int fd, const std::string &vm);
   /* Drops the VMDB connection (the program then asks to exit). */
   void CloseVmdb();
   /* Values under the component path ("remote/connected" ...); "(unset)" for none. */
   std::string Get(const std::string &key);
   bool Set(const std::string &key, const std::string &value);
   bool WaitForValue(const std::string &key, const std::string &value, int timeoutMs);
   /*
    * A new element of a "##" array under the component path (array is
    * e.g. "cmd/##"), taken with VMDB's new-array-index call, and its
    * values (keys relative to the element), all in one transaction.
    * elem receives the element's key below the component path, with a
    * trailing '/'.
    */
   bool NewElement(const std::string &array,
                   const std::vector<std::pair<std::string, std::string>> &values,
                   std::string *elem);
   /* A "cmd/##" element with op and its inputs (keys below "op/<op>/"). */
   bool SendCommand(const std::string &op,
                    const std::vector<std::pair<std::string, std::string>> &in,
                    std::string *elem);
   /*
    * A "reconnect" command element under remote/cmd/ with its inputs; an
    * empty thumbprint is left unset. elem receives the element's key.
    */
   bool SendReconnect(bool sslRequired, const std::string &host, const std::string &thumbprint,
                      std::string *elem);
   /*
    * Answers every complete message event that has no answer yet with
    * choice (and suppress). Returns how many it answered.
    */
   int AnswerEvents(int choice, bool suppress = false);
   /* The event keys ("msg/event/#_qel1/") in order. */
   std::vector<std::string> Events();

   /*
    * Runs the parent's loop until the program exits, answering message
    * events with choice 0 while connected; its wait status, or -1.
    */
   int WaitExit(int timeoutMs);
   bool Running();
   /* Runs the loop until text shows up in the log or the output. */
   bool WaitForLog(const std::string &text, int timeoutMs);
   /* Stops the child (by pid) and closes everything. */
   void Stop();

   /*
    * The UI's control session: connects to the program's control socket
    * ("/tmp/nelvor-<user>/qelctrl/<name>"), sends the hello with the
    * token and waits for NotifyConnectSuccess, answering the program's
    * messages meanwhile; false at once when the program has ended. The
    * codec answers the program's UIFences itself.
    */
   bool ConnectControl(int timeoutMs = 30000);
   /*
    * What the parent does for the program while it waits in
    * ConnectControl: the program may be showing a message and waiting for
    * its answer before it says hello. Empty: answer each with choice 0.
    */
   std::function<void()> answerHook;
   QELUIPeer &Control() { return control; }
   /* Runs the parent's loop and the control session until pred holds. */
   bool RunControlUntil(const std::function<bool()> &pred, int timeoutMs);
   /*
    * A top-level window of the parent's own on display (an X display
    * name), mapped; 0 when the display cannot be opened.
    */
   uint64_t CreateTopLevelWindow(const std::string &display, int width, int height);
   /* Defines window 0 in that window: enableMouse, allowQELGrab, isRendering, source -1, scale 1. */
   bool DefineWindow0(uint64_t xWindow, int width, int height);
   /*
    * Defines the next window as DefineWindow0 does, at a pixel scale:
    * width and height are the logical size, the X window is scale times
    * as large. Returns the window's id, or -1.
    */
   int32_t DefineWindowScaled(uint64_t xWindow, int width, int height, uint32_t pixelScale);
   /* An AsyncScreenshot of the whole desktop, saved as path (PNG). */
   bool SaveScreenshot(const std::string &path, int timeoutMs);

   pid_t Pid() const { return pid_; }
   /* The directory of the log and the output, kept after the parent when it is its own. */
   std::string KeepLogDir()
   {
      if (logDir_.empty()) {
         dir_.Keep();
      }
      return LogDir();
   }
   std::string LogPath() const { return LogDir() + "/lumivex.log"; }
   std::string OutputPath() const { return LogDir() + "/output.txt"; }
   std::string Log() const { return ReadFile(LogPath()); }
   std::string Output() const { return ReadFile(OutputPath()); }
   std::string Component() const { return "/vm/#" + vm_ + "/qel/"; }

   VmdbUiPeer ui;
   QELUIPeer control;
   int handoverFd = -1;     /* the parent's end; kept for reconnects */
   std::vector<std::string> answeredIds;   /* the "id" of every event answered */
   std::vector<std::string> answeredTexts; /* and its "text", in the same order */

private:
   std::string LogDir() const { return logDir_.empty() ? dir_.Path() : logDir_; }
   /* The database the thread Start began made, or null; waits for it. */
   VmdbDb *TakeDb();

   TempDir dir_;
   std::string logDir_;
   pid_t pid_ = -1;
   int status_ = -1;
   int vmdbFd_ = -1;
   int qelctrlFd_ = -1;
   std::string vm_;
   std::string qelctrlName_;
   std::string qelctrlToken_;
   void *xDisplay_ = nullptr;   /* the parent's own X connection (Display *) */
   std::thread dbThread_;
   VmdbDb *db_ = nullptr;
};

} // namespace nvltest
