/*
 * Serving the guest's clipboard text to a real X client, and the filter
 * that keeps host file lists away from the guest.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <X11/Xatom.h>

#include "qel.h"
#include "qelLock.h"
#include "pollDefault.h"
#include "qelPoll.h"
#include "qelX.h"
#include "qelXlib.h"
#include "testSupport.h"
#include "x11TestInit.h"
#include "xvfb.h"

namespace {

// Checks how clipboard text is filtered, converted and served. Host text that is a file list must
// be recognised, UTF-8 must convert to Latin-1 and back, and a selection request must be answered
// or refused. The selection tests start an Xvfb server with two connections in one thread: owner
// holds the selections and runs the code under test, client asks as a foreign program would.
// Convert carries one request through both sides, and qelGlobals supplies the text, its length and
// its state.
TEST(QELXClipboard, FileListsAreNotText)
{
   struct Row {
      std::string text;
      bool fileList;
   } rows[] = {
      {"file:///home/u/a.txt", true},
      {"copy\nfile:///home/u/a.txt", true},
      {"cut\n \r\nfile:///tmp/x", true},
      {"copy\nhello", false},
      {"copy\n", false},
      {"file:", false},
      {"see file:///x", false},
      {"plain text", false},
      {"", false},
   };
   for (const Row &row : rows) {
      EXPECT_EQ(QELX_ClipboardTextIsFileList(row.text.data(), (uint32_t)row.text.size()),
                row.fileList)
         << row.text;
   }
}

// owner goes through the QELXlib wrappers and client through plain Xlib; to the server they are
// two separate clients.
class QELXSelection : public ::testing::Test {
protected:
   void SetUp() override
   {
      X11Test_InitOnce();
      ASSERT_TRUE(nvltest::HaveProgram("Xvfb"));
      ASSERT_TRUE(xvfb.Start());
      const std::string &name = xvfb.name;
      owner = QELXlib_XOpenDisplay(name.c_str());
      client = XOpenDisplay(name.c_str());
      ASSERT_NE(owner, nullptr);
      ASSERT_NE(client, nullptr);
      ownerWindow = QELXlib_XCreateSimpleWindow(owner, QELXlib_XDefaultRootWindow(owner),
                                                0, 0, 10, 10, 0, 0, 0);
      clientWindow = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 10, 10,
                                         0, 0, 0);
      for (Atom selection : {XA_PRIMARY, QELXlib_XInternAtom(owner, "CLIPBOARD", False)}) {
         QELXlib_XSetSelectionOwner(owner, selection, ownerWindow, CurrentTime);
      }
      // The server keeps no order between two connections, so the ownership must have arrived
      // before client asks.
      QELXlib_XSync(owner, False);
   }

   // Runs even when an ASSERT in SetUp failed, hence the null tests. The globals are cleared
   // because they point into the finished test's own text.
   void TearDown() override
   {
      if (client != nullptr) {
         XCloseDisplay(client);
      }
      if (owner != nullptr) {
         QELXlib_XCloseDisplay(owner);
      }
      qelGlobals.clipboardBuffer = nullptr;
      qelGlobals.clipboardLength = 0;
      qelGlobals.clipboardState = QEL_CLIPBOARD_IDLE;
   }

   /*
    * The client asks for selection as target; the owner side answers with
    * the code under test. Returns the reply's property (None: refused)
    * and the bytes and type the client finds there.
    */
   Atom Convert(const char *selectionName, const char *targetName, std::string *data,
                Atom *type, int *format)
   {
      Atom selection = XInternAtom(client, selectionName, False);
      Atom target = XInternAtom(client, targetName, False);
      Atom property = XInternAtom(client, "NVL_TEST_SEL", False);
      XConvertSelection(client, selection, target, property, clientWindow, CurrentTime);
      // Nothing below reads from client until the request is served, so without the flush it could
      // sit in the output buffer.
      XFlush(client);

      XEvent event;
      bool served = false;
      // Waits up to 200 * 10 ms = 2 s. XSync makes the round trip that brings waiting events into
      // the queue; events other than the request are dropped.
      for (int i = 0; i < 200 && !served; i++) {
         QELXlib_XSync(owner, False);
         while (QELXlib_XPending(owner) > 0) {
            QELXlib_XNextEvent(owner, &event);
            if (event.type == SelectionRequest) {
               QELX_ServeSelectionRequest(owner, &event.xselectionrequest);
               QELXlib_XFlush(owner);
               served = true;
            }
         }
         if (!served) {
            usleep(10 * 1000);
         }
      }
      EXPECT_TRUE(served);
      for (int i = 0; i < 200; i++) {
         if (XCheckTypedWindowEvent(client, clientWindow, SelectionNotify, &event)) {
            break;
         }
         usleep(10 * 1000);
         // Leaves a defined type behind when no reply ever comes, so the check after the loop
         // fails instead of reading an old event.
         event.type = 0;
      }
      EXPECT_EQ(event.type, SelectionNotify);
      if (event.type != SelectionNotify || event.xselection.property == None) {
         return None;
      }
      unsigned long items = 0, remaining = 0;
      unsigned char *bytes = nullptr;
      // The length counts 32-bit units, so this reads up to 4 MiB. True deletes the property after
      // a full read, leaving the name free for the next Convert.
      XGetWindowProperty(client, clientWindow, property, 0, 1 << 20, True,
                         AnyPropertyType, type, format, &items, &remaining, &bytes);
      // Xlib hands format 32 data back as an array of long, whatever the size of long: three atoms
      // fill 24 bytes where long has 8.
      size_t unit = *format == 32 ? sizeof(long) : (size_t)*format / 8;
      data->assign((const char *)bytes, items * unit);
      XFree(bytes);
      return event.xselection.property;
   }

   nvltest::Xvfb xvfb;
   Display *owner = nullptr;
   Display *client = nullptr;
   Window ownerWindow = 0, clientWindow = 0;
};

TEST(QELXClipboard, StringIsLatin1AndTheGuestTextUtf8)
{
   struct Row {
      const char *name;
      std::string utf8, latin1;
   } rows[] = {
      {"Ascii", "plain text", "plain text"},
      {"Latin1Letters", "G\xc3\xa4st \xc3\xbc \xc3\xbf\xc2\xa0", "G\xe4st \xfc \xff\xa0"},
      {"OutsideLatin1BecomesQuestionMark", "\xe2\x82\xac 1 \xf0\x9f\x98\x80", "? 1 ?"},
      {"ZeroBytesStay", std::string("a\0b", 3), std::string("a\0b", 3)},
   };
   for (const Row &row : rows) {
      // Latin-1 never needs more room: a character of one to four bytes becomes one byte, and a
      // bad byte becomes one question mark.
      std::vector<char> out(row.utf8.size());
      uint32_t n = QELX_Utf8ToLatin1(row.utf8.data(), (uint32_t)row.utf8.size(), out.data());
      EXPECT_EQ(std::string(out.data(), n), row.latin1) << row.name;
      // A Latin-1 byte takes at most two bytes in UTF-8.
      out.assign(2 * row.latin1.size(), 0);
      n = QELX_Latin1ToUtf8(row.latin1.data(), (uint32_t)row.latin1.size(), out.data());
      // A replaced character cannot be restored, so rows with a question mark are checked one way
      // only. The euro sign's three bytes, for example, became a single one.
      if (row.latin1.find('?') == std::string::npos) {
         EXPECT_EQ(std::string(out.data(), n), row.utf8) << row.name;
      }
   }
   /* Broken UTF-8 from the guest: each bad byte is one unknown character. */
   struct Broken {
      const char *name, *utf8, *latin1;
   } broken[] = {
      {"LoneContinuation", "a\x80z", "a?z"},
      {"CutSequence", "a\xc3", "a?"},
      {"Overlong", "\xc1\xa9", "??"},
      {"Latin1BytesAsGuestText", "caf\xe9!", "caf?!"},
   };
   for (const Broken &row : broken) {
      uint32_t length = (uint32_t)strlen(row.utf8);
      std::vector<char> out(length);
      uint32_t n = QELX_Utf8ToLatin1(row.utf8, length, out.data());
      EXPECT_EQ(std::string(out.data(), n), row.latin1) << row.name;
   }
}

TEST_F(QELXSelection, ClientReadsGuestTextAsEachTextTarget)
{
   // static, because qelGlobals keeps the pointer until TearDown, after this function has
   // returned.
   static char text[] = "guest text \xc3\xa9 \xe2\x82\xac";
   qelGlobals.clipboardBuffer = text;
   qelGlobals.clipboardLength = (uint32_t)strlen(text);
   struct Row {
      const char *target;
      std::string served;
   } rows[] = {
      {"UTF8_STRING", text},
      {"STRING", "guest text \xe9 ?"},
      {"COMPOUND_TEXT", text},
   };
   for (const char *selection : {"CLIPBOARD", "PRIMARY"}) {
      for (const Row &row : rows) {
         std::string data;
         Atom type = None;
         int format = 0;
         ASSERT_NE(Convert(selection, row.target, &data, &type, &format), None)
            << selection << " " << row.target;
         EXPECT_EQ(data, row.served) << selection << " " << row.target;
         // Atoms belong to the server, so the value interned by client matches the one the owner
         // wrote.
         EXPECT_EQ(type, XInternAtom(client, row.target, False));
         EXPECT_EQ(format, 8);
      }
   }
}

TEST_F(QELXSelection, TargetsListsTheTextAtomsAndOthersAreRefused)
{
   static char text[] = "abc";
   qelGlobals.clipboardBuffer = text;
   qelGlobals.clipboardLength = 3;
   std::string data;
   Atom type = None;
   int format = 0;
   ASSERT_NE(Convert("CLIPBOARD", "TARGETS", &data, &type, &format), None);
   EXPECT_EQ(type, XA_ATOM);
   EXPECT_EQ(format, 32);
   // Each atom occupies a long here, and the reads below also fix the order of the three.
   ASSERT_EQ(data.size(), 3 * sizeof(long));
   const long *atoms = (const long *)data.data();
   EXPECT_EQ((Atom)atoms[0], XA_STRING);
   EXPECT_EQ((Atom)atoms[1], XInternAtom(client, "UTF8_STRING", False));
   EXPECT_EQ((Atom)atoms[2], XInternAtom(client, "COMPOUND_TEXT", False));

   EXPECT_EQ(Convert("CLIPBOARD", "image/png", &data, &type, &format), (Atom)None);
}

// Two separate reasons to refuse: a transfer still in progress, though the buffer already has
// seven bytes, and a length of zero, though the pointer is set.
TEST_F(QELXSelection, TextBeingFilledOrEmptyIsRefused)
{
   static char text[] = "partial";
   qelGlobals.clipboardBuffer = text;
   qelGlobals.clipboardLength = 7;
   qelGlobals.clipboardState = QEL_CLIPBOARD_RECEIVING;
   std::string data;
   Atom type = None;
   int format = 0;
   EXPECT_EQ(Convert("CLIPBOARD", "UTF8_STRING", &data, &type, &format), (Atom)None);
   qelGlobals.clipboardState = QEL_CLIPBOARD_IDLE;
   qelGlobals.clipboardLength = 0;
   EXPECT_EQ(Convert("PRIMARY", "STRING", &data, &type, &format), (Atom)None);
}

} // namespace
