/*
 * fakeParent.cpp --
 *
 *    The parent UI as a test peer of the display program: see fakeParent.h.
 */
#include "fakeParent.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <X11/Xlib.h>

#include "qelControlMgr.h"
#include "runUntil.h"
#include "vmdbGetValue.h"

namespace nvltest {

namespace {

// Sum of the fields that Bytes lays out: 512 + 192 + 32 + 3 * 2048. A change to a field's size has
// to change this and the later offsets together.
constexpr size_t kRecordSize = 6880;

// Cuts a value that is longer than its field. A shorter one is followed by the zeros already in
// out, but one that fills the field has no terminator.
void
PutField(std::vector<uint8_t> &out, size_t offset, size_t size, const std::string &value)
{
   size_t n = value.size() < size ? value.size() : size;
   memcpy(out.data() + offset, value.data(), n);
}

// Resetting the descriptor to -1 makes a second call do nothing, so Stop can follow CloseHandover
// or WriteQelctrl without closing a number that has since been reused.
void
CloseFd(int *fd)
{
   if (*fd >= 0) {
      close(*fd);
      *fd = -1;
   }
}

} // namespace

// The fields lie back to back at fixed offsets: 512 + 192 = 704 for the ticket, 704 + 32 = 736 for
// the first of the three long ones.
std::vector<uint8_t>
HandoverRecord::Bytes() const
{
   std::vector<uint8_t> out(kRecordSize, 0);
   PutField(out, 0, 512, host);
   PutField(out, 512, 192, thumbprint);
   PutField(out, 704, 32, ticket);
   PutField(out, 736, 2048, url);
   PutField(out, 2784, 2048, consoleProxy);
   PutField(out, 4832, 2048, httpProxy);
   return out;
}

FakeParent::~FakeParent()
{
   Stop();
}

bool
FakeParent::Start(const FakeParentOptions &o)
{
   /* Writes to a pipe the program closed are errors, not signals. */
   signal(SIGPIPE, SIG_IGN);
   // Start opens three channels, launches the program with the far ends inherited, and keeps the
   // near ends for SendRecord, ConnectVmdb and WriteQelctrl. Ignoring SIGPIPE above holds for the
   // whole test process, and the program inherits it through exec.
   vm_ = o.vm;
   logDir_ = o.logDir;
   int handover[2], vmdb[2], qelctrl[2];
   // SOCK_SEQPACKET keeps message boundaries, so one sendmsg arrives as one record.
   if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, handover) != 0) {
      return false;
   }
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, vmdb) != 0 || pipe(qelctrl) != 0) {
      return false;
   }
   /* The parent's ends stay out of the child. */
   fcntl(handover[0], F_SETFD, FD_CLOEXEC);
   fcntl(vmdb[0], F_SETFD, FD_CLOEXEC);
   fcntl(qelctrl[1], F_SETFD, FD_CLOEXEC);
   // O_NONBLOCK belongs to the open socket, not to the descriptor number, so setting it on vmdb[1]
   // here also holds in the program.
   fcntl(vmdb[0], F_SETFL, fcntl(vmdb[0], F_GETFL) | O_NONBLOCK);
   fcntl(vmdb[1], F_SETFL, fcntl(vmdb[1], F_GETFL) | O_NONBLOCK);

   std::string program = o.program;
#ifdef NVL_DISPLAY_PROGRAM
   if (program.empty()) {
      program = NVL_DISPLAY_PROGRAM;
   }
#endif
   std::vector<std::string> argv = {program};
   // With rawArgs the program gets just the caller's arguments, so the descriptor numbers are not
   // passed on unless the caller does so.
   if (o.rawArgs) {
      argv.insert(argv.end(), o.args.begin(), o.args.end());
   } else {
      std::string args = o.vmdbArgs;
      if (args.empty()) {
         // The far ends keep their numbers across fork and exec, which is why they can be named on
         // the command line.
         args = "vm=" + o.vm + ";gui=true;vmdbPipeHandle=" + std::to_string(vmdb[1]) +
                ";qelctrlPipeHandle=" + std::to_string(qelctrl[0]);
      }
      argv.insert(argv.end(), {"-P", "2", "-@", args, "-L", LogPath(), "-l",
                               std::to_string(getpid())});
      // Without -H the program is not told of the handover socket, though the pair still exists.
      if (!o.noHandover) {
         argv.insert(argv.end(), {"-H", std::to_string(handover[1])});
      }
      argv.insert(argv.end(), o.args.begin(), o.args.end());
   }

   pid_t pid = fork();
   if (pid < 0) {
      return false;
   }
   if (pid == 0) {
      // A process group of its own keeps terminal signals such as Ctrl-C, meant for the test, from
      // reaching the program directly.
      setpgid(0, 0);
      int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      int out = open(OutputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      if (!o.display.empty()) {
         setenv("DISPLAY", o.display.c_str(), 1);
      }
      // The pointers refer to the strings in argv, which must stay alive until execv. The list has
      // to end in a null pointer.
      std::vector<char *> args;
      for (const auto &a : argv) {
         args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(nullptr);
      execv(args[0], args.data());
      // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from the
      // test process.
      _exit(127);
   }
   pid_ = pid;
   status_ = -1;
   // The database is prepared in the background while the program starts up. The thread begins
   // after the fork, which would copy only the calling thread. db_ is looked at just when no
   // thread is pending, since the thread writes it; TakeDb joins before reading it for the same
   // reason.
   if (!dbThread_.joinable() && db_ == nullptr) {
      dbThread_ = std::thread([this] { db_ = VmdbNewDisplayDb(); });
   }
   // If the program's ends stayed open here, its exit would not show up as end of file on the
   // sockets.
   close(handover[1]);
   close(vmdb[1]);
   close(qelctrl[0]);
   handoverFd = handover[0];
   vmdbFd_ = vmdb[0];
   qelctrlFd_ = qelctrl[1];

   if (o.writeQelctrl) {
      /* A name of 31 letters and digits, then the token from the kernel. */
      static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
      uint8_t random[31 + 40];
      if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random) {
         return false;
      }
      qelctrlName_.clear();
      for (int i = 0; i < 31; i++) {
         // sizeof counts the terminator, hence the - 1 for 36 characters. A random byte of 200
         // gives 200 % 36 = 20, the letter u.
         qelctrlName_ += kAlphabet[random[i] % (sizeof kAlphabet - 1)];
      }
      // The token is raw bytes and may contain zeros, so its length is given. What goes down the
      // pipe is 31 + 1 + 40 = 72 bytes. Name and token stay in members for ConnectControl.
      qelctrlToken_.assign(reinterpret_cast<char *>(random + 31), 40);
      std::string bytes = qelctrlName_;
      bytes.push_back('\0');
      bytes += qelctrlToken_;
      explicit_bzero(random, sizeof random);
      return WriteQelctrl(bytes);
   }
   return true;
}

// Works once per Start: the pipe is closed even when the write fails, and that close is the end of
// file the reader sees. Later calls return false.
bool
FakeParent::WriteQelctrl(const std::string &bytes)
{
   if (qelctrlFd_ < 0) {
      return false;
   }
   bool ok = WriteAll(qelctrlFd_, bytes.data(), bytes.size());
   CloseFd(&qelctrlFd_);
   return ok;
}

// A negative fd sends the record without a descriptor. The serialized copy, which includes the
// ticket, is wiped once it is sent.
bool
FakeParent::SendRecord(const HandoverRecord &record, int fd)
{
   std::vector<uint8_t> bytes = record.Bytes();
   std::vector<int> fds;
   if (fd >= 0) {
      fds.push_back(fd);
   }
   bool ok = SendRaw(bytes.data(), bytes.size(), fds);
   explicit_bzero(bytes.data(), bytes.size());
   return ok;
}

bool
FakeParent::SendRaw(const void *data, size_t length, const std::vector<int> &fds)
{
   struct iovec iov = { const_cast<void *>(data), length };
   struct msghdr msg = {};
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   // Sized for at least one descriptor so that the buffer is never empty; with no fds it stays
   // unattached and the message carries no control data.
   std::vector<uint8_t> control(CMSG_SPACE(sizeof(int) * (fds.empty() ? 1 : fds.size())), 0);
   if (!fds.empty()) {
      msg.msg_control = control.data();
      msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
      struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      // CMSG_LEN leaves out the trailing padding that CMSG_SPACE includes. For one descriptor on
      // 64-bit Linux these are 20 and 24 bytes.
      c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
   }
   ssize_t n;
   do {
      n = sendmsg(handoverFd, &msg, MSG_NOSIGNAL);
   } while (n < 0 && errno == EINTR);
   return n == (ssize_t)length;
}

void
FakeParent::CloseHandover()
{
   CloseFd(&handoverFd);
}

// Waits for the background thread, then passes ownership to the caller. A second call returns
// null, so the database can't be released twice.
VmdbDb *
FakeParent::TakeDb()
{
   if (dbThread_.joinable()) {
      dbThread_.join();
   }
   VmdbDb *db = db_;
   db_ = nullptr;
   return db;
}

bool
FakeParent::ConnectVmdb(int timeoutMs)
{
   /* Without the prepared database (it could not be made) Connect makes its own. */
   if (vmdbFd_ < 0 || ui.Connect(vmdbFd_, true, false, TakeDb()) < 0) {
      return false;
   }
   vmdbFd_ = -1;   /* the connection owns it now */
   std::string req;
   std::string component = Component();
   if (ui.RequestMount(component, component, true, false, &req) < 0) {
      return false;
   }
   // Noted before waiting, because Running sets pid_ to -1 once the program is gone. A peer given
   // through AttachVmdb has no pid, and there the wait must not end just because Running is false.
   bool child = pid_ > 0;
   // A mount result of 1 means still pending and 0 means mounted; the wait also ends early when
   // the program exits.
   return RunPollUntil([&] { return ui.MountResult(req) != 1 || (child && !Running()); },
                       timeoutMs) &&
          ui.MountResult(req) == 0;
}

// Takes over fd only when it returns true; otherwise the caller still owns it.
bool
FakeParent::AttachVmdb(int fd, const std::string &vm)
{
   if (vmdbFd_ >= 0 || ui.ctx != nullptr) {
      return false;
   }
   vmdbFd_ = fd;
   vm_ = vm;
   return true;
}

void
FakeParent::CloseVmdb()
{
   // The socket belongs to ui after a connect and to vmdbFd_ before it, so both are closed.
   ui.Close();
   CloseFd(&vmdbFd_);
}

std::string
FakeParent::Get(const std::string &key)
{
   if (ui.ctx == nullptr) {
      return "(unset)";
   }
   return VmdbGetValue(ui.ctx, Component() + key);
}

bool
FakeParent::Set(const std::string &key, const std::string &value)
{
   if (ui.ctx == nullptr) {
      return false;
   }
   // Negative results are failures. The message names the key but not the value.
   VmdbError r = Vmdb_Set(ui.ctx, (Component() + key).c_str(), value.c_str());
   if (r < 0) {
      fprintf(stderr, "FakeParent: setting %s failed: %s\n", key.c_str(), Vmdb_GetErrorText(r));
   }
   return r >= 0;
}

bool
FakeParent::WaitForValue(const std::string &key, const std::string &value, int timeoutMs)
{
   return RunPollUntil([&] { return Get(key) == value; }, timeoutMs);
}

bool
FakeParent::NewElement(const std::string &array,
                       const std::vector<std::pair<std::string, std::string>> &values,
                       std::string *elem)
{
   if (ui.ctx == nullptr) {
      return false;
   }
   char rel[VMDB_MAX_PATH], abs[VMDB_MAX_PATH];
   // One transaction makes the new element and its values appear to the other side together, not
   // as a half-filled element.
   VmdbError r = Vmdb_BeginTransaction(ui.ctx);
   if (r < 0) {
      return false;
   }
   r = Vmdb_NewArrayIndex(ui.ctx, (Component() + array).c_str(), rel);
   if (r >= 0) {
      r = Vmdb_GetAbsPath(ui.ctx, rel, abs);
   }
   std::string e = r >= 0 ? abs : "";
   if (!e.empty() && e.back() != '/') {
      e += "/";
   }
   for (size_t i = 0; r >= 0 && i < values.size(); i++) {
      r = Vmdb_Set(ui.ctx, (e + values[i].first).c_str(), values[i].second.c_str());
      if (r < 0) {
         fprintf(stderr, "FakeParent: setting %s%s failed: %s\n", e.c_str(),
                 values[i].first.c_str(), Vmdb_GetErrorText(r));
      }
   }
   // The flag is false after a failed step, so a partly written element is not committed.
   VmdbError end = Vmdb_EndTransaction(ui.ctx, r >= 0);
   if (r < 0 || end < 0) {
      return false;
   }
   // The path is handed back relative to Component() and with its closing slash, so Get(*elem +
   // "op") reads straight from the new element.
   if (elem != nullptr) {
      *elem = e.substr(Component().size());
   }
   return true;
}

bool
FakeParent::SendCommand(const std::string &op,
                        const std::vector<std::pair<std::string, std::string>> &in,
                        std::string *elem)
{
   // For op "show" a row { "in/x", "1" } is written as "op/show/in/x", after "op" itself is set to
   // "show".
   std::vector<std::pair<std::string, std::string>> values = { { "op", op } };
   for (const auto &row : in) {
      values.push_back({ "op/" + op + "/" + row.first, row.second });
   }
   return NewElement("cmd/##", values, elem);
}

bool
FakeParent::SendReconnect(bool sslRequired, const std::string &host,
                          const std::string &thumbprint, std::string *elem)
{
   char rel[VMDB_MAX_PATH], abs[VMDB_MAX_PATH];
   std::string array = Component() + "remote/cmd/##";
   VmdbError r = Vmdb_BeginTransaction(ui.ctx);
   if (r >= 0) {
      r = Vmdb_NewArrayIndex(ui.ctx, array.c_str(), rel);
   }
   if (r >= 0) {
      r = Vmdb_GetAbsPath(ui.ctx, rel, abs);
   }
   std::string e = abs;
   if (r >= 0) {
      r = Vmdb_Set(ui.ctx, (e + "op").c_str(), "reconnect");
   }
   if (r >= 0) {
      r = Vmdb_SetBool(ui.ctx, (e + "op/reconnect/in/sslRequired").c_str(), sslRequired);
   }
   if (r >= 0) {
      r = Vmdb_Set(ui.ctx, (e + "op/reconnect/in/sslHostname").c_str(), host.c_str());
   }
   // An empty thumbprint leaves the key unset instead of setting it to an empty string.
   if (r >= 0 && !thumbprint.empty()) {
      r = Vmdb_Set(ui.ctx, (e + "op/reconnect/in/sslThumbprint").c_str(), thumbprint.c_str());
   }
   VmdbError end = Vmdb_EndTransaction(ui.ctx, r >= 0);
   if (r < 0 || end < 0) {
      fprintf(stderr, "SendReconnect: %d %d\n", r, end);
   }
   if (elem != nullptr && r >= 0) {
      *elem = e.substr(Component().size());
   }
   return r >= 0 && end >= 0;
}

std::vector<std::string>
FakeParent::Events()
{
   std::vector<std::string> out;
   if (ui.ctx == nullptr) {
      return out;
   }
   std::string base = Component() + "msg/event/";
   char rel[VMDB_MAX_PATH], abs[VMDB_MAX_PATH];
   std::string last;
   VmdbError r = Vmdb_GetFirstChild(ui.ctx, base.c_str(), rel);
   // Comparing with the previous path stops the walk if the next sibling resolves to the entry
   // just seen, which would otherwise loop without end.
   while (r == 0 && Vmdb_GetAbsPath(ui.ctx, rel, abs) >= 0 && last != abs) {
      last = abs;
      /* The walk may show the array's schema entry "#/"; it is no event. */
      if (last.size() < 3 || last.compare(last.size() - 3, 3, "/#/") != 0) {
         out.push_back(last.substr(Component().size()));
      }
      r = Vmdb_GetNextSibling(ui.ctx, abs, rel);
   }
   return out;
}

int
FakeParent::AnswerEvents(int choice, bool suppress)
{
   int answered = 0;
   for (const std::string &e : Events()) {
      // Only prompts whose choice is still -1 are answered, so polling loops can call this
      // repeatedly without answering one twice.
      if (Get(e + "prompt") != "1" || Get(e + "input/choice") != "-1") {
         continue;
      }
      /*
       * Read before answering: the program prunes an answered event, and
       * the commit may already bring that removal in.
       */
      std::string id = Get(e + "id");
      std::string text = Get(e + "text");
      // Both writes share a transaction, so the program can't see the choice without the suppress
      // flag that goes with it.
      Vmdb_BeginTransaction(ui.ctx);
      Vmdb_SetBool(ui.ctx, (Component() + e + "input/suppress").c_str(), suppress);
      Vmdb_SetInt(ui.ctx, (Component() + e + "input/choice").c_str(), choice);
      // The count and the two parallel lists take in only answers that were committed.
      if (Vmdb_EndTransaction(ui.ctx, true) >= 0) {
         answered++;
         answeredIds.push_back(id);
         answeredTexts.push_back(text);
      }
   }
   return answered;
}

bool
FakeParent::Running()
{
   if (pid_ <= 0) {
      return false;
   }
   int status = 0;
   // Doesn't block. On exit this call reaps the program, so the status must be kept here; clearing
   // pid_ keeps later calls from signalling or waiting on a number the system may reuse.
   pid_t r = waitpid(pid_, &status, WNOHANG);
   if (r == pid_) {
      status_ = status;
      pid_ = -1;
      return false;
   }
   return true;
}

int
FakeParent::WaitExit(int timeoutMs)
{
   /* A program on its way out may still wait for the UI to see a message. */
   if (!RunPollUntil(
          [&] {
             if (ui.ctx != nullptr) {
                AnswerEvents(0);
             }
             return !Running();
          },
          timeoutMs)) {
      return -1;
   }
   // This is the status as waitpid filled it in, not the bare exit code: exit(1) reads as 256 on
   // Linux. A timeout returns -1.
   return status_;
}

bool
FakeParent::WaitForLog(const std::string &text, int timeoutMs)
{
   return RunPollUntil(
      [&] {
         // The text may turn up in the program's log file or in its captured stdout and stderr;
         // both are looked up again on each pass.
         return Log().find(text) != std::string::npos || Output().find(text) != std::string::npos;
      },
      timeoutMs);
}

bool
FakeParent::RunControlUntil(const std::function<bool()> &pred, int timeoutMs)
{
   return RunPollUntil(
      [&] {
         // Pumped first, so pred judges the messages that have just arrived.
         control.Pump();
         return pred();
      },
      timeoutMs);
}

bool
FakeParent::ConnectControl(int timeoutMs)
{
   /* The program runs as this user: its directory is the one this process would use. */
   char dir[256];
   QELControlMgr_GetSocketDir(dir, sizeof dir);
   // The socket carries the random name that Start sent down the pipe, so Start must have run with
   // writeQelctrl.
   std::string path = std::string(dir) + "/" + qelctrlName_;
   auto answer = [&] {
      if (answerHook) {
         answerHook();
      } else if (ui.ctx != nullptr) {
         AnswerEvents(0);
      }
   };
   auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
   // The socket may not exist yet, so connecting is retried until the deadline or the program's
   // exit. Prompts are answered between tries, since the program may be waiting on one.
   while (!control.Connect(path)) {
      if (std::chrono::steady_clock::now() > end || !Running()) {
         return false;
      }
      answer();
      // The predicate is never true, so this simply runs the poll loop for 20 ms between tries.
      RunPollUntil([] { return false; }, 20);
   }
   control.PumpFromPollLoop();
   control.Hello(reinterpret_cast<const uint8_t *>(qelctrlToken_.data()));
   // This wait gets the full timeout again: with 5000 ms the whole call can take about 10 seconds.
   RunControlUntil(
      [&] {
         answer();
         return control.Has("ConnectSuccess") || !Running();
      },
      timeoutMs);
   return control.Has("ConnectSuccess");
}

uint64_t
FakeParent::CreateTopLevelWindow(const std::string &display, int width, int height)
{
   // The connection stays open until Stop, because closing it would destroy the windows made on
   // it. Later calls reuse it and ignore their display argument.
   if (xDisplay_ == nullptr) {
      xDisplay_ = XOpenDisplay(display.c_str());
      if (xDisplay_ == nullptr) {
         return 0;
      }
   }
   Display *d = static_cast<Display *>(xDisplay_);
   Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, (unsigned)width,
                                  (unsigned)height, 0, 0, 0);
   XStoreName(d, w, "fake parent");
   XMapWindow(d, w);
   // Waits until the server has handled the requests, so the id is valid for other clients by the
   // time it is returned.
   XSync(d, False);
   return w;
}

bool
FakeParent::DefineWindow0(uint64_t xWindow, int width, int height)
{
   return DefineWindowScaled(xWindow, width, height, 1) >= 0;
}

int32_t
FakeParent::DefineWindowScaled(uint64_t xWindow, int width, int height, uint32_t pixelScale)
{
   QELControlWindowDef def;
   QELControl_InitWindowDef(&def);
   def.windowId = 0;
   def.flags = 0x1 | 0x2 | 0x4;
   def.srcRect = { 0, 0, width, height };
   def.srcValue = QELCONTROL_INVALID_ID;
   def.pixelScale = pixelScale;
   def.destRect = { 0, 0, width, height };
   def.dest.hostWindowHandle = xWindow;
   def.dest.hostWindowWidth = (uint32_t)width;
   def.dest.hostWindowHeight = (uint32_t)height;
   // Source and destination have the same size whatever pixelScale is. Without a control
   // connection the result is -1, which DefineWindow0 turns into false.
   return control.state != nullptr ? QELControl_DefineWindow(control.state, &def) : -1;
}

bool
FakeParent::SaveScreenshot(const std::string &path, int timeoutMs)
{
   if (control.state == nullptr) {
      return false;
   }
   // Counting beforehand keeps an older response from passing for this one: after two earlier
   // ones, the wait is for a third.
   size_t before = control.Count(QELCONTROL_CMD_AsyncScreenshotResponse);
   QELControl_AsyncScreenshotRequest(control.state, 1);
   if (!RunControlUntil([&] { return control.Count(QELCONTROL_CMD_AsyncScreenshotResponse) > before; },
                        timeoutMs) ||
       control.shots.size() != 1) {
      return false;
   }
   const std::vector<uint8_t> &png = control.shots[0];
   return WriteFile(path, std::string(png.begin(), png.end()));
}

void
FakeParent::Stop()
{
   if (pid_ > 0) {
      kill(pid_, SIGTERM);
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // Running reaps the program as soon as it exits, so pid_ is still positive below only if
      // SIGTERM had no effect within five seconds.
      while (Running() && std::chrono::steady_clock::now() < end) {
         usleep(20 * 1000);
      }
      if (pid_ > 0) {
         kill(pid_, SIGKILL);
         int status = 0;
         // Blocks, but briefly, as SIGKILL can't be caught; this also collects the zombie.
         waitpid(pid_, &status, 0);
         status_ = status;
         pid_ = -1;
      }
   }
   ui.Close();
   // Releases a database that ConnectVmdb never took. The join inside TakeDb is needed in any
   // case, as destroying a joinable std::thread ends the process.
   if (VmdbDb *db = TakeDb()) {
      VmdbDb_Release(db);
   }
   CloseFd(&handoverFd);
   CloseFd(&vmdbFd_);
   CloseFd(&qelctrlFd_);
   control.Close();
   // Each resource is cleared once released, so the destructor can call Stop again after a test
   // already has.
   if (xDisplay_ != nullptr) {
      XCloseDisplay(static_cast<Display *>(xDisplay_));
      xDisplay_ = nullptr;
   }
}

} // namespace nvltest
