/*
 * X event dispatch and the clipboard between the guest and other X
 * clients, on Xvfb with a window defined through SWB: what reaches the
 * grab entry, which stale events are dropped, the motion burst bound,
 * events Xlib queued during unrelated calls, and selections both ways.
 */
#include "x11Fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include "qelGrab.h"
#include "qelX11Input.h"
#include "runUntil.h"

using namespace x11test;

namespace {

// One call of the grab upcall. In these tests reason is 1 for a button release and 2 for motion; x
// and y are copied out of the caller's point, so a record stays valid after the call.
struct GrabCall {
   int reason;
   int32_t window;
   int x, y;
};
std::vector<GrabCall> grabs;
// Counts the pointer events that go to the mouse report instead of the grab entry, as can happen
// while grabbed is true.
int grabbedMouseEvents;
// The answer IsGrabbed gives to the input code; a test sets it to choose the grabbed or the
// ungrabbed path.
bool grabbed;

void RecordGrab(int reason, int32_t window, const Point *p)
{
   grabs.push_back({reason, window, p->x, p->y});
}
/* What the X11 mouse reports to the input path of a grabbed pointer event. */
void RecordGrabbedMouse(const QELMouseEvent *) { grabbedMouseEvents++; }
bool IsGrabbed() { return grabbed; }

class QELXDispatch : public X11Fixture {
protected:
   // Brings up the server, one 200 x 100 host window and the X11 backend, then swaps in the
   // recording upcalls. The connection exists only once the window is defined, so the mouse is
   // powered on after that.
   void StartWithWindow(uint32_t flags = 0x0d)
   {
      Start({});
      host = HostWindow(200, 100);
      def = WindowDef(0, host, 200, 100, flags);
      SWBWindow_Define(&def);
      ASSERT_EQ(HWinMux_GetActiveType(), HWIN_BACKEND_X11);
      grabs.clear();
      grabbedMouseEvents = 0;
      grabbed = false;
      // Starts from the program's upcalls and replaces only what the tests observe, so the
      // remaining entries keep working.
      QELXInputUpcalls recording = programInputUpcalls;
      recording.isGrabbed = IsGrabbed;
      recording.grab = RecordGrab;
      recording.mouseReportEvent = RecordGrabbedMouse;
      recording.shouldConfinePointer = nullptr;   /* the X11 mouse leaves the pointer grab alone */
      QELX_SetInputUpcalls(&recording);
      ASSERT_TRUE(X11MouseOps.PowerOn());
      DispatchOnce();   /* map and expose events of the new window */
      // Dispatching the new window's first events may already have asked for a grab; clearing here
      // lets each test count from zero.
      grabs.clear();
   }

   // Runs exactly one dispatch. The XSync makes a round trip on the console connection, which
   // brings every event the server has already sent into Xlib's queue. A test must first XSync the
   // peer, or its requests may not have reached the server yet. The host events lock is taken
   // before the QEL lock, and they are released in reverse order.
   void DispatchOnce()
   {
      QELXlib_XSync(XConnection_GetConsoleDisplay(), False);
      QELHostEventsLock_Acquire();
      QELLock_Acquire();
      QELX_DispatchEvent();
      QELLock_Release();
      QELHostEventsLock_Release();
   }

   /* Motion events the peer makes the server send to the host window. */
   void SendMotion(int count, int xBase = 0)
   {
      XEvent event = {};
      event.xmotion.type = MotionNotify;
      event.xmotion.window = host;
      for (int i = 0; i < count; i++) {
         // Positions wrap at the window's size, so each stays inside it: event 4999 is at x 199, y
         // 99. XSendEvent doesn't move the real pointer, and it reaches only clients that selected
         // pointer motion on the host window.
         event.xmotion.x = (xBase + i) % 200;
         event.xmotion.y = i % 100;
         XSendEvent(peer, host, False, PointerMotionMask, &event);
      }
      // Makes the server handle all the sends before the console connection syncs in DispatchOnce;
      // otherwise part of a burst could arrive after the dispatch.
      XSync(peer, False);
   }

   // The mouse was powered on last, with the window and the connection in place, so it goes off
   // before the fixture takes those down. This also runs after a test that never powered it on.
   void TearDown() override
   {
      X11MouseOps.PowerOff();
      X11Fixture::TearDown();
   }

   ::Window host = 0;
   // Kept so that a test can copy it, change a few fields and redefine the same window.
   SWBWindow def;
};

TEST_F(QELXDispatch, MotionBurstIsCompressedToAThousandRemovalsPerGrabCall)
{
   StartWithWindow();
   // One dispatch has to drain the whole burst. The grab calls then fall on events 1001, 2002,
   // 3003, 4004 and 5000.
   SendMotion(5000);
   DispatchOnce();
   /* Each dispatched event removes at most 1000 more: 5000 = 4 x 1001 + 996. */
   ASSERT_EQ(grabs.size(), 5u);
   for (const GrabCall &g : grabs) {
      EXPECT_EQ(g.reason, 2);
      EXPECT_EQ(g.window, 0);
   }
   EXPECT_EQ(grabs.back().x, 4999 % 200) << "the last position wins";
   EXPECT_EQ(grabs.back().y, 4999 % 100);
   EXPECT_EQ(grabs[0].x, 1000 % 200) << "the first call carries the 1001st event";
}

TEST_F(QELXDispatch, ButtonReleaseAsksForAGrabAtTheClick)
{
   StartWithWindow();
   // The release is sent without a press before it, so the request for a grab comes from the
   // release alone, with the position the event carries.
   XEvent event = {};
   event.xbutton.type = ButtonRelease;
   event.xbutton.window = host;
   event.xbutton.x = 17;
   event.xbutton.y = 23;
   XSendEvent(peer, host, False, ButtonReleaseMask, &event);
   XSync(peer, False);
   DispatchOnce();
   ASSERT_EQ(grabs.size(), 1u);
   EXPECT_EQ(grabs[0].reason, 1);
   EXPECT_EQ(grabs[0].x, 17);
   EXPECT_EQ(grabs[0].y, 23);
}

// Each row picks a grab state, the serial mark that belongs to it and the log line expected when
// an older event is dropped.
TEST_F(QELXDispatch, EventsQueuedBeforeAGrabChangeAreFiltered)
{
   struct Row {
      const char *name;
      bool grabbed;
      const char *line;
   } rows[] = {
      {"ungrabbed", false, "Queued before ungrab serial\n"},
      {"grabbed", true, "Queued before grab serial\n"},
   };
   StartWithWindow();
   // The messages under test are logged at a detailed level, so both the module's level and the
   // test log's own limit are raised. A lookup that finds no positive module number falls back to
   // 0.
   int32_t qel = Log_LookupModule("qel");
   Log_SetLogLevel(qel > 0 ? qel : 0, LOGLEVEL_MAX);
   log->head.minLogLevel = LOGLEVEL_MAX;
   for (const Row &row : rows) {
      grabbed = row.grabbed;
      grabs.clear();
      grabbedMouseEvents = 0;
      log->lines.clear();
      // The order matters: the motions are sent, the sync reads them into Xlib's queue, and only
      // then is the mark taken. The events thus carry serials from before the mark, although they
      // are dispatched after it.
      SendMotion(3);
      QELXlib_XSync(XConnection_GetConsoleDisplay(), False);
      unsigned long mark = QELX_MarkSerial();
      // The marks are read, changed and written back as a whole, so that only the one belonging to
      // this row's grab state moves.
      QELXSerialMarks marks = QELX_GetSerialMarks();
      (row.grabbed ? marks.mouseGrab : marks.mouseUngrab) = mark;
      QELX_SetSerialMarks(&marks);
      DispatchOnce();
      EXPECT_TRUE(grabs.empty()) << row.name;
      EXPECT_EQ(grabbedMouseEvents, 0) << row.name;
      EXPECT_TRUE(log->Has(row.line)) << row.name;

      SendMotion(1);
      DispatchOnce();
      // A grabbed pointer event goes to the mouse report and an ungrabbed one to the grab entry,
      // so the sum serves both rows: one event passes, and it is handled once.
      EXPECT_EQ(grabs.size() + (size_t)grabbedMouseEvents, 1u) << row.name << ": newer events pass";
   }
}

TEST_F(QELXDispatch, EventsXlibQueuedDuringAnUnrelatedCallAreDispatched)
{
   StartWithWindow();
   SendMotion(1);
   /*
    * The round trip reads the event into Xlib's queue, so the descriptor
    * never becomes readable for it (and is not watched here at all).
    */
   QELXlib_XSync(XConnection_GetConsoleDisplay(), False);
   // DispatchOnce isn't used here: the Poll loop itself has to notice the queued event. Waiting on
   // the descriptor alone would run into the time limit.
   ASSERT_TRUE(nvltest::RunPollUntil([] { return !grabs.empty(); }, 5000));
   EXPECT_EQ(grabs[0].reason, 2);
}

/* ---- clipboard: the guest's text for other X clients ---- */

class QELXGuestClipboard : public QELXDispatch {
protected:
   // Plays the guest handing over its text. The buffer pointer refers to guestText, a member,
   // because the text is read again whenever another client asks for it, long after this call.
   // Assigning new text can move the storage, so pointer and length are set anew on every offer.
   void Offer(const std::string &text, uint32_t state = QEL_CLIPBOARD_IDLE)
   {
      guestText = text;
      qelGlobals.clipboardBuffer = guestText.data();
      qelGlobals.clipboardLength = (uint32_t)guestText.size();
      qelGlobals.clipboardState = state;
      QELX_SetClipboardOwner();
   }

   /* The peer's conversion of a selection; None when it was refused. */
   Atom Convert(Atom selection, Atom target, std::string *data, Atom *type, int *format)
   {
      ::Window requestor = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);
      // The requestor names a property on its own window, and the owner stores the converted text
      // there before it sends SelectionNotify.
      Atom property = XInternAtom(peer, "NVL_TEST", False);
      XConvertSelection(peer, selection, target, property, requestor, CurrentTime);
      XSync(peer, False);
      XEvent reply = {};
      // The answer comes from the dispatch code under test, so waiting for it has to keep
      // dispatching. XCheckTypedWindowEvent never blocks, which leaves the loop free to go on.
      bool got = DispatchUntil([&] {
         return XCheckTypedWindowEvent(peer, requestor, SelectionNotify, &reply) == True;
      }, 200);
      EXPECT_TRUE(got);
      // The reply starts zeroed, so if none came this is None as well, and the EXPECT above tells
      // that case from a refusal.
      Atom result = reply.xselection.property;
      if (result != None) {
         unsigned long items = 0, after = 0;
         unsigned char *bytes = nullptr;
         XGetWindowProperty(peer, requestor, result, 0, 100000, True, AnyPropertyType, type,
                            format, &items, &after, &bytes);
         // Xlib hands out format 32 data as an array of long, not of 32-bit values. On a 64-bit
         // system three atoms are therefore 3 x 8 = 24 bytes, while format 8 text is one byte per
         // item.
         size_t unit = *format == 32 ? sizeof(long) : (size_t)*format / 8;
         data->assign((const char *)bytes, items * unit);
         XFree(bytes);
      }
      XDestroyWindow(peer, requestor);
      return result;
   }

   std::string guestText;
};

TEST_F(QELXGuestClipboard, OtherClientsReadTheGuestText)
{
   StartWithWindow();
   // The last letter is U+00E9: two bytes, C3 A9, in UTF-8 and the single byte E9 in ISO 8859-1.
   // The two targets must therefore return different bytes for the same guest text.
   Offer("guest text \xc3\xa9");
   const std::string latin1 = "guest text \xe9";
   Atom clipboard = XInternAtom(peer, "CLIPBOARD", False);
   Atom utf8 = XInternAtom(peer, "UTF8_STRING", False);
   EXPECT_EQ(XGetSelectionOwner(peer, clipboard), host);
   EXPECT_EQ(XGetSelectionOwner(peer, XA_PRIMARY), host);
   struct Row {
      Atom selection, target;
   } rows[] = {{clipboard, utf8}, {clipboard, XA_STRING}, {XA_PRIMARY, utf8},
               {XA_PRIMARY, XA_STRING}};
   for (const Row &row : rows) {
      std::string data;
      Atom type = None;
      int format = 0;
      EXPECT_NE(Convert(row.selection, row.target, &data, &type, &format), (Atom)None);
      EXPECT_EQ(data, row.target == XA_STRING ? latin1 : guestText)
         << row.selection << " " << row.target;
      EXPECT_EQ(type, row.target);
      EXPECT_EQ(format, 8);
   }
}

/* True once the child has ended; it is left for Process::Wait to reap. */
bool
Ended(const nvltest::Process &child)
{
   // With WNOHANG, waitid returns 0 also when no child has ended. The process id in the zeroed
   // info tells the two apart, and WNOWAIT leaves the exit status to be collected later.
   siginfo_t info = {};
   return waitid(P_PID, (id_t)child.Pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == child.Pid();
}

TEST_F(QELXGuestClipboard, XclipGetsLatin1ForStringAndUtf8ForUtf8String)
{
   ASSERT_TRUE(nvltest::HaveProgram("xclip")) << "tools/bootstrap installs xclip";
   StartWithWindow();
   // The euro sign has no code in ISO 8859-1, so a STRING request gets "?" in its place while
   // UTF8_STRING keeps its three bytes. The rows must be built after this call, since one of them
   // copies guestText.
   Offer("G\xc3\xa4st \xc3\xbc \xe2\x82\xac");
   struct Row {
      const char *selection, *target;
      std::string bytes;
   } rows[] = {
      {"clipboard", "STRING", "G\xe4st \xfc ?"},
      {"primary", "STRING", "G\xe4st \xfc ?"},
      {"clipboard", "UTF8_STRING", guestText},
   };
   for (const Row &row : rows) {
      std::string out = xvfb.dir.Join("xclip.out");
      nvltest::Process xclip;
      ASSERT_TRUE(xclip.Start({"xclip", "-display", xvfb.name, "-o", "-selection",
                               row.selection, "-t", row.target},
                              out));
      /* xclip waits for the answer, which dispatch gives. */
      EXPECT_TRUE(DispatchUntil([&] {
         bool ended = Ended(xclip);
         if (!ended) {
            // xclip is a separate process, so each round leaves it a millisecond to run; without
            // the pause the rounds could be used up before it has asked.
            usleep(1000);
         }
         return ended;
      }, 10000)) << row.selection << " " << row.target;
      // Ended() left the child unreaped, so Wait can still collect its exit status.
      EXPECT_EQ(xclip.Wait(), 0) << row.selection << " " << row.target;
      EXPECT_EQ(nvltest::ReadFile(out), row.bytes) << row.selection << " " << row.target;
   }
}

TEST_F(QELXGuestClipboard, TargetsListTextAtomsAndOtherTargetsAreRefused)
{
   StartWithWindow();
   Offer("abc");
   Atom clipboard = XInternAtom(peer, "CLIPBOARD", False);
   std::string data;
   Atom type = None;
   int format = 0;
   ASSERT_NE(Convert(clipboard, XInternAtom(peer, "TARGETS", False), &data, &type, &format),
             (Atom)None);
   EXPECT_EQ(type, XA_ATOM);
   // Counted in longs because Convert keeps Xlib's layout for format 32.
   ASSERT_EQ(data.size(), 3 * sizeof(long));
   const long *atoms = (const long *)data.data();
   EXPECT_EQ((Atom)atoms[0], XA_STRING);
   EXPECT_EQ((Atom)atoms[1], XInternAtom(peer, "UTF8_STRING", False));
   EXPECT_EQ((Atom)atoms[2], XInternAtom(peer, "COMPOUND_TEXT", False));

   EXPECT_EQ(Convert(clipboard, XInternAtom(peer, "image/png", False), &data, &type, &format),
             (Atom)None);

   /* The guest starts filling new text while the offer still stands. */
   qelGlobals.clipboardState = QEL_CLIPBOARD_RECEIVING;
   // The state is looked at when the request arrives, not only when the offer is made: the offer
   // that answered TARGETS above now refuses a text target.
   EXPECT_EQ(Convert(clipboard, XInternAtom(peer, "UTF8_STRING", False), &data, &type, &format),
             (Atom)None)
      << "text still being filled is not served";
}

TEST_F(QELXGuestClipboard, EmptyOrUnfinishedGuestTextWithdrawsTheOffer)
{
   StartWithWindow();
   // A real offer goes first, so that an owner exists for the empty text to withdraw. The second
   // half repeats this with text that is present but still marked as being received.
   Offer("abc");
   Offer("");
   XSync(peer, False);
   EXPECT_EQ(XGetSelectionOwner(peer, XInternAtom(peer, "CLIPBOARD", False)), (::Window)None);
   EXPECT_EQ(XGetSelectionOwner(peer, XA_PRIMARY), (::Window)None);
   Offer("abc");
   Offer("abc", QEL_CLIPBOARD_RECEIVING);
   XSync(peer, False);
   EXPECT_EQ(XGetSelectionOwner(peer, XInternAtom(peer, "CLIPBOARD", False)), (::Window)None);
   EXPECT_EQ(XGetSelectionOwner(peer, XA_PRIMARY), (::Window)None);
}

/* ---- clipboard: another client's text for the guest ---- */

std::vector<std::string> sentToGuest;
// Adds one entry per delivery, so a test can check how often text reached the guest as well as
// what it was.
void RecordSelection(const char *text, uint32_t length) { sentToGuest.emplace_back(text, length); }

// Here the peer is the owner of the selection. Own sets up the text, a test asks for it through
// RequestSelection, and PeerEvents answers while DispatchUntil runs, so both ends of the transfer
// advance within one thread.
class QELXHostClipboard : public QELXDispatch {
protected:
   /* The peer owns CLIPBOARD with text, sent in chunks through INCR when above chunk. */
   void Own(const std::string &text, size_t chunk, Atom servedType = None)
   {
      // Own leaves the transfer flags as they are; a test that makes several transfers has to
      // reset those it waits on.
      hostText = text;
      chunkSize = chunk;
      hostType = servedType;
      owner = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);
      XSetSelectionOwner(peer, XInternAtom(peer, "CLIPBOARD", False), owner, CurrentTime);
      XSync(peer, False);
      sentToGuest.clear();
      QELRoleCommon_SetSelectionSink(RecordSelection);
   }

   // Plays the selection owner. A request is answered with the whole text or with an INCR
   // announcement; after that each deletion of the property by the requestor calls for the next
   // chunk, and a zero-length chunk ends the transfer.
   void PeerEvents() override
   {
      XEvent event;
      while (XPending(peer) > 0) {
         XNextEvent(peer, &event);
         if (event.type == SelectionRequest) {
            const XSelectionRequestEvent &req = event.xselectionrequest;
            requestor = req.requestor;
            property = req.property;
            type = hostType != None ? hostType : req.target;
            // Text of exactly chunkSize still fits one property; a single byte more makes it
            // incremental.
            if (hostText.size() > chunkSize) {
               // Xlib takes format 32 data as longs, so the size must be held in a long.
               long size = (long)hostText.size();
               // Selected before the notify goes out. The requestor starts the transfer by
               // deleting the INCR property, and without this mask the peer would never hear of
               // it.
               XSelectInput(peer, requestor, PropertyChangeMask);
               XChangeProperty(peer, requestor, property, XInternAtom(peer, "INCR", False), 32,
                               PropModeReplace, (const unsigned char *)&size, 1);
               sent = 0;
               incr = true;
            } else {
               XChangeProperty(peer, requestor, property, type, 8, PropModeReplace,
                               (const unsigned char *)hostText.data(), (int)hostText.size());
            }
            // Sent only once the property is written, because the requestor reads it as soon as
            // the notify arrives.
            XEvent notify = {};
            notify.xselection.type = SelectionNotify;
            notify.xselection.requestor = requestor;
            notify.xselection.selection = req.selection;
            notify.xselection.target = req.target;
            notify.xselection.property = property;
            notify.xselection.time = req.time;
            XSendEvent(peer, requestor, False, 0, &notify);
            served = true;
         } else if (event.type == PropertyNotify && incr && event.xproperty.window == requestor &&
                    event.xproperty.atom == property && event.xproperty.state == PropertyDelete) {
            /* The requestor took a chunk: the next one, then an empty one to end. */
            size_t n = std::min(chunkSize, hostText.size() - sent);
            // With 30000 bytes in chunks of 7000 this writes four full chunks, then 2000 bytes,
            // then none. The empty write still goes out, since it is what tells the requestor that
            // the text is complete.
            XChangeProperty(peer, requestor, property, type, 8, PropModeReplace,
                            (const unsigned char *)hostText.data() + sent, (int)n);
            sent += n;
            // Set when the empty chunk is written, which is before the requestor has read it. With
            // incr now false, the next deletion falls through to the branch below and sets
            // endTaken.
            if (n == 0) {
               incr = false;
               finished = true;
            }
         } else if (event.type == PropertyNotify && finished && event.xproperty.window == requestor &&
                    event.xproperty.atom == property && event.xproperty.state == PropertyDelete) {
            endTaken = true;   /* the requestor has read the end of the transfer */
         }
      }
      XSync(peer, False);
   }

   std::string hostText;
   size_t chunkSize = 0, sent = 0;
   ::Window owner = 0, requestor = 0;
   Atom property = None, type = None;
   Atom hostType = None;   /* the type the text is served as; None: the target asked for */
   bool incr = false, served = false, finished = false, endTaken = false;
};

TEST_F(QELXHostClipboard, SmallTextReachesTheGuest)
{
   StartWithWindow();
   // The chunk size is far above the text's length, so it travels in one property without INCR.
   Own("host text", 1 << 20);
   RequestSelection();
   ASSERT_TRUE(DispatchUntil([] { return !sentToGuest.empty(); }, 200));
   EXPECT_EQ(sentToGuest, std::vector<std::string>{"host text"});
}

/* ISO 8859-1 text from an owner that serves STRING reaches the guest as UTF-8. */
TEST_F(QELXHostClipboard, XclipStringTextReachesTheGuestAsUtf8)
{
   ASSERT_TRUE(nvltest::HaveProgram("xclip")) << "tools/bootstrap installs xclip";
   StartWithWindow();
   struct Row {
      // shellBytes holds octal escapes for the shell's printf, which keeps raw bytes out of the
      // command line: \351 is E9, the ISO 8859-1 letter that must arrive as C3 A9.
      const char *target, *shellBytes, *utf8;
   } rows[] = {
      {"STRING", "caf\\351", "caf\xc3\xa9"},
      {"STRING", "G\\344st \\374", "G\xc3\xa4st \xc3\xbc"},
      {"UTF8_STRING", "Gr\\303\\274\\303\\237e", "Gr\xc3\xbc\xc3\x9f" "e"},
   };
   Atom clipboard = XInternAtom(peer, "CLIPBOARD", False);
   for (const Row &row : rows) {
      /* Someone else owns it first, so that xclip's ownership is seen when it comes. */
      ::Window other = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);
      XSetSelectionOwner(peer, clipboard, other, CurrentTime);
      XSync(peer, False);
      // With -loops 1 xclip serves a single request and then exits, so each row gets a process of
      // its own and none is left serving old text.
      std::string cmd = std::string("printf '") + row.shellBytes + "' | xclip -display " +
                        xvfb.name + " -selection clipboard -loops 1 -t " + row.target + " -i >/dev/null 2>&1";
      ASSERT_EQ(nvltest::RunShell(cmd), 0) << cmd;
      /* xclip takes the selection from its background process. */
      ASSERT_TRUE(DispatchUntil([&] {
         ::Window now = XGetSelectionOwner(peer, clipboard);
         // The placeholder window still owns the selection, so xclip's background process gets a
         // moment to take it. Asking earlier would send the request to a window that doesn't
         // answer.
         if (now == other) {
            usleep(1000);
         }
         return now != other && now != None;
      }, 10000)) << row.target;
      XDestroyWindow(peer, other);
      // This test doesn't go through Own, so it clears the record and installs the sink itself
      // before it asks.
      sentToGuest.clear();
      QELRoleCommon_SetSelectionSink(RecordSelection);
      RequestSelection();
      EXPECT_TRUE(DispatchUntil([] {
         if (sentToGuest.empty()) {
            usleep(1000);
         }
         return !sentToGuest.empty();
      }, 10000)) << row.target;
      EXPECT_EQ(sentToGuest, std::vector<std::string>{row.utf8}) << row.target;
   }
}

TEST_F(QELXHostClipboard, IncrementalStringTextReachesTheGuestAsUtf8)
{
   StartWithWindow();
   /* Each piece of an incremental STRING transfer is converted; the whole arrives. */
   std::string latin1(30000, '\xe4'), utf8;
   // Every third letter is a plain "a", so one-byte and two-byte results mix within each piece.
   // The 10000 plain and 20000 accented letters make 50000 bytes of UTF-8, which stays below the
   // cut.
   for (size_t i = 0; i < latin1.size(); i += 3) {
      latin1[i] = 'a';
   }
   for (char c : latin1) {
      utf8 += c == 'a' ? "a" : "\xc3\xa4";
   }
   // XA_STRING overrides the type, so the text is labelled ISO 8859-1 whatever target was asked
   // for.
   Own(latin1, 7000, XA_STRING);
   RequestSelection();
   // Both conditions are needed: the owner must have written its closing chunk and the guest must
   // have the text.
   ASSERT_TRUE(DispatchUntil([this] { return finished && !sentToGuest.empty(); }, 2000));
   EXPECT_EQ(sentToGuest, std::vector<std::string>{utf8});
}

/* Latin-1 doubles in UTF-8: the cut near 65435 bytes falls before a whole character. */
TEST_F(QELXHostClipboard, LongStringTextIsCutBetweenCharacters)
{
   // Each letter takes two bytes in UTF-8, so 40000 letters make 80000 bytes. The limit of 65435
   // is odd and would split a letter, so 65434 bytes, or 32717 letters, are expected. In the last
   // row 32718 letters make 65436 bytes, one too many, and only the final letter is lost.
   StartWithWindow();
   struct Row {
      const char *name;
      size_t letters, chunk;
   } rows[] = {
      {"OneProperty", 40000, 1 << 20},
      {"IncrementalOverflow", 40000, 16000},
      {"IncrementalFillsTheBufferExactly", 32718, 16359},   /* 65436 bytes of UTF-8 */
   };
   for (const Row &row : rows) {
      std::string utf8;
      for (size_t i = 0; i < row.letters; i++) {
         utf8 += "\xc3\xa4";
      }
      Own(std::string(row.letters, '\xe4'), row.chunk, XA_STRING);
      // Left over from the previous row these would end the wait below at once, and the next
      // request would overlap a transfer still under way.
      finished = endTaken = false;
      bool incremental = row.letters > row.chunk;
      RequestSelection();
      /* The next request is only made once this one has ended. */
      ASSERT_TRUE(DispatchUntil([&] { return !sentToGuest.empty() && (endTaken || !incremental); },
                                2000))
         << row.name;
      ASSERT_EQ(sentToGuest.size(), 1u) << row.name;
      EXPECT_EQ(sentToGuest[0].size(), 65434u) << row.name;
      // Compared through EXPECT_TRUE, so a failure prints the row's name and not two strings of 64
      // KB.
      EXPECT_TRUE(sentToGuest[0] == utf8.substr(0, 65434)) << row.name;
   }
}

TEST_F(QELXHostClipboard, IncrementalTransferIsCutAt65435Bytes)
{
   StartWithWindow();
   // Neighbouring runs of 26 letters differ by one step, and the pattern repeats only every 676
   // bytes, which doesn't divide the chunk size. A chunk lost, repeated or out of place would
   // change the text.
   std::string big(100000, 'x');
   for (size_t i = 0; i < big.size(); i++) {
      big[i] = (char)('a' + (i * 7 + i / 26) % 26);
   }
   Own(big, 16000);
   RequestSelection();
   // The cut falls in the fifth chunk, as 4 x 16000 = 64000, yet finished needs all the chunks to
   // be taken. The requestor therefore has to go on deleting the property after the guest has its
   // text, or the owner would be left waiting.
   ASSERT_TRUE(DispatchUntil([this] { return finished; }, 500));
   ASSERT_EQ(sentToGuest.size(), 1u) << "later chunks are ignored";
   EXPECT_EQ(sentToGuest[0].size(), 65435u);
   EXPECT_EQ(sentToGuest[0], big.substr(0, 65435));
}

TEST_F(QELXHostClipboard, IncrementalTransferBelowTheCutArrivesWhole)
{
   StartWithWindow();
   // Distinct first and last bytes show a lost start or end, which a run of equal letters would
   // hide apart from its length.
   std::string text(30000, 'q');
   text[0] = 'A';
   text[29999] = 'Z';
   Own(text, 7000);
   RequestSelection();
   ASSERT_TRUE(DispatchUntil([this] { return finished && !sentToGuest.empty(); }, 500));
   EXPECT_EQ(sentToGuest, std::vector<std::string>{text});
}

TEST_F(QELXHostClipboard, AFileManagerCopyIsNotSent)
{
   StartWithWindow();
   // The text has the form a file manager puts on the clipboard for copied files: the word "copy",
   // a newline and a file URI.
   Own("copy\nfile:///home/user/secret.txt", 1 << 20);
   RequestSelection();
   ASSERT_TRUE(DispatchUntil([this] { return served; }, 200));
   // The condition never holds, so this uses up its whole limit and gives a wrong delivery the
   // chance to show. Stopping as soon as the request was served would prove too little.
   DispatchUntil([] { return false; }, 5);
   EXPECT_TRUE(sentToGuest.empty());
}

} // namespace

namespace {

/* ---- window state, host services and cursors ---- */

std::vector<int32_t> reportedRendering;
void RecordRendering(uint32_t windowId) { reportedRendering.push_back((int32_t)windowId); }

TEST_F(QELXDispatch, ANonRenderingWindowThatIsMappedIsReportedRendering)
{
   reportedRendering.clear();
   // 0x05 is the default 0x0d without the bit 0x08, so the window starts out as not rendering. The
   // recording upcall goes in afterwards, and reports made while the window is being defined are
   // not counted.
   StartWithWindow(0x05);
   QELXWindowUpcalls recording = programWindowUpcalls;
   recording.setWindowRendering = RecordRendering;
   QELX_SetWindowUpcalls(&recording);
   // In X, mapping a window that is already mapped does nothing. The unmap makes sure that the map
   // which follows produces an event.
   XUnmapWindow(peer, host);
   XMapWindow(peer, host);
   XSync(peer, False);
   ASSERT_TRUE(DispatchUntil([] { return !reportedRendering.empty(); }, 50));
   EXPECT_EQ(reportedRendering[0], 0);
}

TEST_F(QELXDispatch, ADestroyedHostWindowMarksItsWindowForDestruction)
{
   StartWithWindow();
   // The peer destroys the X window without telling SWB, so dispatch can learn of it only from the
   // event.
   XDestroyWindow(peer, host);
   XSync(peer, False);
   ASSERT_TRUE(DispatchUntil([] {
      // The record is expected to be still there and only flagged: dispatch doesn't remove the
      // window itself. The null check keeps the condition false if there is no record.
      const SWBWindowRecord *w = SWBWindow_Lookup(0);
      return w != nullptr && (w->def.flags & SWB_WINDOW_PENDING_DESTROY) != 0;
   }, 50));
}

TEST_F(QELXDispatch, WarpMovesThePointerToTheHostPointAndMarksTheSerial)
{
   StartWithWindow();
   SWBWindow moved = def;
   moved.flags |= SWB_WINDOW_HAS_HOST_ORIGIN;
   // The origin is stated in the definition and the X window isn't moved. Adding the warp point
   // gives 30 + 5 = 35 and 40 + 6 = 46.
   moved.hostOrigin = {30, 40};
   SWBWindow_Define(&moved);
   // The warp must raise the ungrab mark, so that motion queued before it is dropped as stale and
   // can't report the old position.
   unsigned long before = QELX_GetSerialMarks().mouseUngrab;
   Point point = {5, 6};
   QELX_WarpPointer(0, &point);
   EXPECT_GT(QELX_GetSerialMarks().mouseUngrab, before);
   int x = -1, y = -1;
   QELX_GetPointerPosition(&x, &y);
   EXPECT_EQ(x, 35);
   EXPECT_EQ(y, 46);
}

/*
 * X coordinates are pixels and window points are host points: at pixel
 * scale 2 a warp lands on the point's first pixel, the pointer position
 * reads back in points, and a click or motion asks for the grab at the
 * point under the pixel.
 */
TEST_F(QELXDispatch, PixelScaleSeparatesXPixelsFromHostPoints)
{
   // At scale 2 the warp to (5, 6) lands on (30 + 5) x 2 = 70 and (40 + 6) x 2 = 92. Going back,
   // pixels divide and round down: 17 gives point 8, 23 gives 11, and pixel 1 still belongs to
   // point 0.
   struct Row {
      uint32_t scale;
      Point warpTo;      /* window point */
      Point warpPixel;   /* where X puts the pointer */
      Point clickPixel;
      Point clickPoint;
      Point motionPixel;
      Point motionPoint;
   } rows[] = {
      {1, {5, 6}, {35, 46}, {17, 23}, {17, 23}, {199, 99}, {199, 99}},
      {2, {5, 6}, {70, 92}, {17, 23}, {8, 11}, {199, 99}, {99, 49}},
      {2, {0, 0}, {60, 80}, {1, 1}, {0, 0}, {0, 0}, {0, 0}},
   };
   StartWithWindow();
   for (const Row &r : rows) {
      SCOPED_TRACE("scale " + std::to_string(r.scale) + " warp " + std::to_string(r.warpTo.x) +
                   "," + std::to_string(r.warpTo.y));
      /* The host window is 200 x 100 pixels whatever the scale. */
      SWBWindow scaled = def;
      scaled.flags |= SWB_WINDOW_HAS_HOST_ORIGIN;
      scaled.hostOrigin = {30, 40};
      // Sizes in the definition are in points, so at scale 2 the 200 x 100 pixel window is
      // described as 100 x 50.
      scaled.pixelScale = r.scale;
      scaled.destRect = {0, 0, 200 / (int)r.scale, 100 / (int)r.scale};
      scaled.srcRect = scaled.destRect;
      scaled.hostWindowWidth = 200 / r.scale;
      scaled.hostWindowHeight = 100 / r.scale;
      SWBWindow_Define(&scaled);
      DispatchOnce();
      grabs.clear();

      QELX_WarpPointer(0, &r.warpTo);
      ::Window root, child;
      int rx = -1, ry = -1, wx, wy;
      unsigned mask;
      // The peer asks the server directly, which gives the pixel position without the conversion
      // under test. QELX_GetPointerPosition below must then turn the same position back into host
      // points.
      XQueryPointer(peer, DefaultRootWindow(peer), &root, &child, &rx, &ry, &wx, &wy, &mask);
      EXPECT_EQ(rx, r.warpPixel.x);
      EXPECT_EQ(ry, r.warpPixel.y);
      int x = -1, y = -1;
      QELX_GetPointerPosition(&x, &y);
      EXPECT_EQ(x, scaled.hostOrigin.x + r.warpTo.x) << "read back as the host point";
      EXPECT_EQ(y, scaled.hostOrigin.y + r.warpTo.y);
      DispatchOnce();   /* the crossing the warp caused */
      grabs.clear();

      XEvent event = {};
      event.xbutton.type = ButtonRelease;
      event.xbutton.window = host;
      event.xbutton.x = r.clickPixel.x;
      event.xbutton.y = r.clickPixel.y;
      XSendEvent(peer, host, False, ButtonReleaseMask, &event);
      XSync(peer, False);
      DispatchOnce();
      // A single motion is number 0 of its burst, so its y is 0 in every row; that is why only x
      // is compared for it.
      SendMotion(1, r.motionPixel.x);
      DispatchOnce();
      ASSERT_EQ(grabs.size(), 2u);
      EXPECT_EQ(grabs[0].reason, 1);
      EXPECT_EQ(grabs[0].x, r.clickPoint.x);
      EXPECT_EQ(grabs[0].y, r.clickPoint.y);
      EXPECT_EQ(grabs[1].reason, 2);
      EXPECT_EQ(grabs[1].x, r.motionPoint.x);
   }
}

TEST_F(QELXDispatch, HostCursorsFollowTheirShapeAndLimits)
{
   StartWithWindow();
   qelGlobals.config.qel_noColorHostCursor = true;
   qelGlobals.config.qel_maxHostCursorSize = 64;
   // Sized for the largest row, so all rows can share one set of images. 65 is one more than the
   // configured maximum and tests the limit at its edge.
   std::vector<uint32_t> argb(65 * 65, 0x80ff0000u);
   std::vector<uint8_t> mask(65 * 65, 0);
   struct Row {
      const char *name;
      uint32_t type, size;
      bool null;
      bool ok;
      // The log line a refusal has to leave; nullptr where none is checked.
      const char *line;
   } rows[] = {
      {"alpha shape", RASTER_CURSOR_ALPHA, 16, false, true, nullptr},
      {"too large", RASTER_CURSOR_ALPHA, 65, false, false,
       "QEL X: Cursor image is too large for host wh(65, 65) max=64\n"},
      {"colour shape refused", RASTER_CURSOR_MASKED, 16, false, false,
       "QEL: Color Cursor unsupported.\n"},
      {"mixed depth unknown", RASTER_CURSOR_MIXED_DEPTH, 16, false, false,
       "QEL: Unknown cursor format.\n"},
      {"default cursor", 0, 0, true, true, nullptr},
   };
   for (const Row &row : rows) {
      RasterCursor shape = {};
      shape.type = row.type;
      shape.width = shape.height = row.size;
      shape.depth = 32;
      shape.alphaImage = (uint8_t *)argb.data();
      shape.andMask = shape.xorImage = mask.data();
      // Taken before the call, so that a successful shape can be shown to have replaced the
      // current cursor and not merely to have reported success.
      Cursor before = xinfo.currentCursor;
      EXPECT_EQ(QELX_CreateCursor(row.null ? nullptr : &shape), row.ok) << row.name;
      if (row.line != nullptr) {
         EXPECT_TRUE(log->Has(row.line)) << row.name;
      }
      if (row.ok && !row.null) {
         EXPECT_NE(xinfo.currentCursor, before) << row.name;
         EXPECT_NE(xinfo.currentCursor, xinfo.invisibleCursor) << row.name;
      }
      if (row.null) {
         EXPECT_EQ(xinfo.currentCursor, xinfo.invisibleCursor)
            << "without qel.showCursor the default is the invisible cursor";
      }
   }
}

TEST_F(QELXDispatch, CursorsNeedAHostConnection)
{
   // Starts the fixture without defining a window, and it is the first window that opens the
   // connection. The default cursor, which succeeds in the table above, must therefore fail here.
   Start({});
   EXPECT_FALSE(xinfo.connected);
   EXPECT_FALSE(QELX_CreateCursor(nullptr));
}

} // namespace
