/*
 * vmdbCnxMirrorTest.cpp --
 *
 *    The display program's database and the parent UI's as two processes
 *    over one socketpair, each on its own Poll loop: the display side
 *    publishes, the UI side (the test peer of testlib) mounts, writes and
 *    sends commands. The display child reports what it saw as lines on a
 *    second pipe; the parent checks both sides.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "logLines.h"
#include "pollDefault.h"
#include "childReports.h"
#include "runUntil.h"
#include "vmdbGetValue.h"
#include "vmdbCnx.h"
#include "vmdbCtxInt.h"
#include "vmdbUiPeer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const char kQel[] = "/vm/#VM/qel/";
const std::string kQ = kQel;

using nvltest::Report;
using nvltest::Reports;
using nvltest::SetNonBlocking;

/* --- the display side (child) -------------------------------------- */

struct Display {
   VmdbDb *db = nullptr;
   VmdbCtx *ctx = nullptr;
   int report = -1;
   bool seenElement = false;
   bool gone = false;
   bool answered = false;
   int mounts = -1;
   std::set<std::string> commands;
};

/* Entries of the publisher's mount list. */
int
CountMounts(VmdbDb *db)
{
   std::string dump =
      nvltest::VmdbDumpUnder(db, "/db/connection/#1/type/pub/mountState/val/path/");
   int n = 0;
   for (size_t at = dump.find("/local/"); at != std::string::npos;
        at = dump.find("/local/", at + 1)) {
      n++;
   }
   return n;
}

void
DisplayAnswerGrab(Display *d)
{
   char val[64] = "";
   Vmdb_Get(d->ctx, (kQ + "grabState/new/val").c_str(), val, sizeof val);
   Report(d->report, "grab", val);
   if (d->answered) {
      return;
   }
   d->answered = true;
   /* Several values in one commit: the UI must see them as one. */
   Vmdb_BeginTransaction(d->ctx);
   Vmdb_Set(d->ctx, (kQ + "grabState/val").c_str(), val);
   Vmdb_Set(d->ctx, (kQ + "guestHints/fullscreen").c_str(), "1");
   Vmdb_Set(d->ctx, (kQ + "guestTopologyLimits/numDisplays").c_str(), "2");
   Report(d->report, "multi", std::to_string(Vmdb_EndTransaction(d->ctx, true)));
   /* A value too large for one socket buffer, then the flush. */
   Vmdb_Set(d->ctx, (kQ + "hotKeyPrefix").c_str(), std::string(1 << 20, 'k').c_str());
   Report(d->report, "flush",
          std::to_string(Vmdb_FlushConnection(d->db, "/db/connection/#1/")));
   Report(d->report, "flushAll", std::to_string(Vmdb_FlushConnection(d->db, NULL)));
   Report(d->report, "flushWindow",
          std::to_string(Vmdb_FlushConnection(d->db, (kQ + "windowState/").c_str())));
}

void
DisplayAnswerCommands(Display *d, VmdbUpdate *list)
{
   for (VmdbUpdate *u = list; u != nullptr; u = u->next) {
      std::string p = u->path;
      size_t at = p.find("/cmd/##");
      size_t end = at == std::string::npos ? at : p.find('/', at + 5);
      if (end == std::string::npos || u->op != 1) {
         continue;
      }
      std::string elem = p.substr(0, end + 1);
      if (!d->commands.insert(elem).second) {
         continue;
      }
      Report(d->report, "cmd", elem);
      Vmdb_BeginTransaction(d->ctx);
      Vmdb_Set(d->ctx, (elem + "op/beginRecording/out/index").c_str(), "7");
      Vmdb_Set(d->ctx, (elem + "status").c_str(), "done");
      Vmdb_EndTransaction(d->ctx, true);
   }
}

void
DisplayNotify(void *clientData, uint64_t callbackData, VmdbUpdate *list)
{
   Display *d = static_cast<Display *>(clientData);
   switch (callbackData) {
   case 1:
      DisplayAnswerGrab(d);
      break;
   case 2:
      DisplayAnswerCommands(d, list);
      break;
   default: {
      bool unset = Vmdb_IsUnset(d->ctx, "/db/connection/#1/") != 0;
      d->seenElement = d->seenElement || !unset;
      if (d->seenElement && unset) {
         d->gone = true;
      }
      int n = CountMounts(d->db);
      if (n != d->mounts) {
         d->mounts = n;
         Report(d->report, "mounts", std::to_string(n));
      }
      break;
   }
   }
}

/*
 * A display that goes away right after it answered a commit: its stream
 * ends the socket's sending side just after the first message it sends
 * once it has read a TUPLES section (the commit's STATUS), so the UI finds
 * the answer and the end of the stream together.
 */
bool gCloseAfterAnswer = false;

struct ClosingStream {
   VmdbPipeStream ops;
   VmdbPipeStream *inner;
   int fd;
   bool armed;
};
ClosingStream gClosing;

VmdbPipeStream *
ClosingInner(VmdbPipeStream *s)
{
   return reinterpret_cast<ClosingStream *>(s)->inner;
}

VmdbPipeStream *
ClosingStreamWrap(VmdbPipeStream *inner, int fd)
{
   gClosing.inner = inner;
   gClosing.fd = fd;
   gClosing.armed = false;
   gClosing.ops = *inner;
   gClosing.ops.Retain = [](VmdbPipeStream *s) { ClosingInner(s)->Retain(ClosingInner(s)); };
   gClosing.ops.Release = [](VmdbPipeStream *s) { ClosingInner(s)->Release(ClosingInner(s)); };
   gClosing.ops.WriteStr = [](VmdbPipeStream *s, const char *str) {
      return ClosingInner(s)->WriteStr(ClosingInner(s), str);
   };
   gClosing.ops.Send = [](VmdbPipeStream *s, int mode) {
      VmdbError r = ClosingInner(s)->Send(ClosingInner(s), mode);
      if (gClosing.armed) {
         gClosing.armed = false;
         shutdown(gClosing.fd, SHUT_WR);
      }
      return r;
   };
   gClosing.ops.WaitNoTimeout = [](VmdbPipeStream *s, int what) {
      return ClosingInner(s)->WaitNoTimeout(ClosingInner(s), what);
   };
   gClosing.ops.Wait = [](VmdbPipeStream *s, int what, uint32_t ms) {
      return ClosingInner(s)->Wait(ClosingInner(s), what, ms);
   };
   gClosing.ops.GetStatus = [](VmdbPipeStream *s) {
      return ClosingInner(s)->GetStatus(ClosingInner(s));
   };
   gClosing.ops.ReadStr = [](VmdbPipeStream *s, char *dst, size_t size) {
      VmdbError r = ClosingInner(s)->ReadStr(ClosingInner(s), dst, size);
      if (r >= 0 && strcmp(dst, "TUPLES") == 0) {
         gClosing.armed = true;
      }
      return r;
   };
   gClosing.ops.AllocReadStr = [](VmdbPipeStream *s, MemPool *pool, char **out) {
      return ClosingInner(s)->AllocReadStr(ClosingInner(s), pool, out);
   };
   gClosing.ops.GetFd = [](VmdbPipeStream *s, int side) {
      return ClosingInner(s)->GetFd(ClosingInner(s), side);
   };
   gClosing.ops.Pump = [](VmdbPipeStream *s) { return ClosingInner(s)->Pump(ClosingInner(s)); };
   return &gClosing.ops;
}

int
DisplayMain(int fd, int report)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->lines.clear();   /* what the parent logged before the fork */
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   Display d;
   d.report = report;
   d.db = nvltest::VmdbNewDisplayDb();
   Vmdb_AllocCtx(d.db, &d.ctx);
   Vmdb_BeginTransaction(d.ctx);
   Vmdb_Set(d.ctx, (kQ + "grabState/val").c_str(), "ungrabbedSoft");
   Vmdb_Set(d.ctx, (kQ + "guestTopologyLimits/maxScreenWidth").c_str(), "3840");
   Vmdb_Set(d.ctx, (kQ + "seamraHostCursorScale").c_str(), "1.5");
   Vmdb_EndTransaction(d.ctx, true);
   Report(report, "dump", nvltest::VmdbDumpUnder(d.db, kQel));

   /* As the display core connects its database. */
   IVmdbPoll *poll = OnPoll_NewForClass(15);
   VmdbPipeStream *s = VmdbPipeStreams_New(fd, false);
   if (gCloseAfterAnswer) {
      s = ClosingStreamWrap(s, fd);
   }
   s->Retain(s);
   char path[VMDB_MAX_PATH] = "";
   VmdbError r = Vmdb_AddConnection(d.db, VMDB_CNX_PUBLISHER, s, poll, path);
   s->Release(s);
   poll->Release(poll);
   char type[16] = "";
   Vmdb_Get(d.ctx, "/db/connection/#1/type", type, sizeof type);
   Report(report, "cnx", std::string(path) + " " + std::to_string(r >= 0) + " " + type);

   IVmdbPoll *own = OnPoll_NewForClass(15);
   Vmdb_SetPoll(d.ctx, own);
   own->Release(own);
   Vmdb_SetCtxParam(d.ctx, VMDB_PARAM_NOTIFY_FN, (uint64_t)(uintptr_t)DisplayNotify);
   Vmdb_SetCtxParam(d.ctx, VMDB_PARAM_CLIENT_DATA, (uint64_t)(uintptr_t)&d);
   Vmdb_RegisterCallback(d.ctx, (kQ + "grabState/new").c_str(), 0, 1);
   Vmdb_RegisterCallback(d.ctx, (kQ + "cmd/").c_str(), VMDB_CB_SUBTREE | VMDB_CB_COLLECT, 2);
   Vmdb_RegisterCallback(d.ctx, "/db/connection/", VMDB_CB_SUBTREE | VMDB_CB_COLLECT, 3);
   DisplayNotify(&d, 3, nullptr);

   VmdbCnx *cnx = nvltest::VmdbFindCnx(d.db, path);
   uint32_t index = cnx != nullptr ? cnx->index : 0;
   if (cnx != nullptr) {
      VmdbCnxRelease(cnx, d.db);
   }
   auto destroyed = [&] {
      VmdbCnx *c = VmdbCnxFromIndex(index);
      if (c != nullptr) {
         VmdbCnxRelease(c, d.db);
      }
      return c == nullptr;
   };
   nvltest::RunPollUntil([&] { return d.gone && destroyed(); }, 60000);
   Report(report, "gone", std::to_string(d.gone));
   Report(report, "destroyed", std::to_string(destroyed()));
   for (const std::string &line : log->lines) {
      if (line.find("VmdbCnxDisconnect:") == 0) {
         Report(report, "log", line);
      }
   }
   Vmdb_FreeCtx(d.ctx);
   VmdbDb_Release(d.db);
   Poll_Shutdown();
   int leaks = 0;
#if defined(__SANITIZE_ADDRESS__)
   leaks = __lsan_do_recoverable_leak_check();
#endif
   Report(report, "leaks", std::to_string(leaks));
   close(report);
   return 0;
}

/* --- the UI side (parent) ------------------------------------------ */

/* What the UI's watcher on the mount saw, one batch per notification. */
struct UiWatch {
   std::vector<std::set<std::string>> batches;
};

void
UiNotify(void *clientData, uint64_t, VmdbUpdate *list)
{
   UiWatch *w = static_cast<UiWatch *>(clientData);
   std::set<std::string> batch;
   for (VmdbUpdate *u = list; u != nullptr; u = u->next) {
      batch.insert(u->path);
   }
   w->batches.push_back(batch);
}

std::string
Get(VmdbCtx *ctx, const std::string &path)
{
   return nvltest::VmdbGetValue(ctx, path);
}

pid_t
StartDisplay(int *uiFd, int *reportFd)
{
   signal(SIGPIPE, SIG_IGN);
   int sv[2];
   int rep[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || pipe(rep) != 0) {
      return -1;
   }
   SetNonBlocking(sv[0]);
   SetNonBlocking(sv[1]);
   pid_t pid = fork();
   if (pid == 0) {
      close(sv[0]);
      close(rep[0]);
      _exit(DisplayMain(sv[1], rep[1]));
   }
   close(sv[1]);
   close(rep[1]);
   *uiFd = sv[0];
   *reportFd = rep[0];
   return pid;
}

int
WaitChild(pid_t pid)
{
   int status = 0;
   if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      return -1;
   }
   return WEXITSTATUS(status);
}

/* The UI adopts the display's schema, or only verifies it against its own. */
/* The UI mounts the display's tree at kQ and waits until the mount has succeeded. */
void
MountQel(nvltest::VmdbUiPeer &ui)
{
   std::string req;
   ASSERT_EQ(ui.RequestMount(kQ, kQ, true, false, &req), 0);
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return ui.MountResult(req) != 1; }, 30000));
   ASSERT_EQ(ui.MountResult(req), 0);
}

class CnxMirror : public ::testing::TestWithParam<bool> {};

TEST_P(CnxMirror, TheUiMirrorsTheDisplayAndDrivesIt)
{
   int fd = -1;
   int repFd = -1;
   pid_t pid = StartDisplay(&fd, &repFd);
   ASSERT_GT(pid, 0);
   Reports rep(repFd);
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   std::string dump = rep.Next("dump");
   for (char &c : dump) {
      c = c == '|' ? '\n' : c;
   }

   nvltest::VmdbUiPeer ui;
   ASSERT_EQ(ui.Connect(fd, true, GetParam()), 0);
   EXPECT_EQ(rep.Next("cnx"), "/db/connection/#1/ 1 pub");

   UiWatch watch;
   VmdbCtx *wctx = nullptr;
   ASSERT_EQ(Vmdb_AllocCtx(ui.db, &wctx), 0);
   IVmdbPoll *wpoll = OnPoll_NewForClass(POLL_CS_MAIN);
   Vmdb_SetPoll(wctx, wpoll);
   wpoll->Release(wpoll);
   Vmdb_SetCtxParam(wctx, VMDB_PARAM_NOTIFY_FN, (uint64_t)(uintptr_t)UiNotify);
   Vmdb_SetCtxParam(wctx, VMDB_PARAM_CLIENT_DATA, (uint64_t)(uintptr_t)&watch);
   Vmdb_RegisterCallback(wctx, kQel, VMDB_CB_SUBTREE | VMDB_CB_COLLECT, 9);

   ASSERT_NO_FATAL_FAILURE(MountQel(ui));
   EXPECT_EQ(nvltest::VmdbDumpUnder(ui.db, kQel), dump);
   EXPECT_EQ(Get(ui.ctx, ui.typePath + "mountState/val/path/#1/remote"), kQ);
   char mountCnx[VMDB_MAX_PATH];
   EXPECT_EQ(VmdbCnxGetMountCnxPath(ui.db, (kQ + "grabState/val/").c_str(), mountCnx), 0);
   EXPECT_STREQ(mountCnx, ui.cnxPath);
   EXPECT_EQ(VmdbCnxGetMountCnxPath(ui.db, "/db/info/", mountCnx), 1);
   EXPECT_STREQ(mountCnx, "");

   /* A UI write reaches the display's callback; a read-only node is refused. */
   char rel[VMDB_MAX_PATH], elem[VMDB_MAX_PATH];
   ASSERT_EQ(Vmdb_BeginTransaction(ui.ctx), 0);
   ASSERT_EQ(Vmdb_NewArrayIndex(ui.ctx, (kQ + "grabState/req/#").c_str(), rel), 1);
   ASSERT_EQ(Vmdb_GetAbsPath(ui.ctx, rel, elem), 0);
   ASSERT_EQ(Vmdb_Set(ui.ctx, (std::string(elem) + "val").c_str(), "grabbed"), 0);
   ASSERT_EQ(Vmdb_Set(ui.ctx, (kQ + "grabState/new").c_str(), elem), 0);
   EXPECT_EQ(Vmdb_EndTransaction(ui.ctx, true), 0);
   EXPECT_EQ(rep.Next("grab"), "grabbed");

   /* The display's commit of three values arrives as one. */
   EXPECT_EQ(rep.Next("multi"), "0");
   EXPECT_EQ(rep.Next("flush"), "0");
   EXPECT_EQ(rep.Next("flushAll"), "1");
   EXPECT_EQ(rep.Next("flushWindow"), "1");
   ASSERT_TRUE(nvltest::RunPollUntil(
      [&] { return Get(ui.ctx, kQ + "hotKeyPrefix").size() == (1u << 20); }, 30000));
   /* The batch that brought one of the three brought all three. */
   ASSERT_TRUE(nvltest::RunPollUntil(
      [&] {
         for (const auto &b : watch.batches) {
            if (b.count(kQ + "guestHints/fullscreen/")) {
               return true;
            }
         }
         return false;
      },
      30000));
   for (const auto &b : watch.batches) {
      if (b.count(kQ + "guestHints/fullscreen/")) {
         EXPECT_TRUE(b.count(kQ + "grabState/val/"));
         EXPECT_TRUE(b.count(kQ + "guestTopologyLimits/numDisplays/"));
      }
   }
   EXPECT_EQ(Get(ui.ctx, kQ + "grabState/val"), "grabbed");
   /* A node the UI may only read is refused there; the connection stays. */
   EXPECT_EQ(Vmdb_Set(ui.ctx, (kQ + "grabState/val").c_str(), "grabbed"), -37);
   EXPECT_EQ(Get(ui.ctx, std::string(ui.cnxPath) + "lastError"), "0");

   /* A command gets the connection's tag there and loses it here. */
   ASSERT_EQ(Vmdb_BeginTransaction(ui.ctx), 0);
   ASSERT_EQ(Vmdb_NewArrayIndex(ui.ctx, (kQ + "cmd/##").c_str(), rel), 1);
   ASSERT_EQ(Vmdb_GetAbsPath(ui.ctx, rel, elem), 0);
   std::string cmd = elem;
   ASSERT_EQ(Vmdb_Set(ui.ctx, (cmd + "op").c_str(), "beginRecording"), 0);
   ASSERT_EQ(Vmdb_Set(ui.ctx, (cmd + "op/beginRecording/in/filename").c_str(), "f"), 0);
   EXPECT_EQ(Vmdb_EndTransaction(ui.ctx, true), 0);
   std::string tagged = cmd;
   tagged.insert(tagged.find("##") + 2, "1_");
   EXPECT_EQ(rep.Next("cmd"), tagged);
   EXPECT_TRUE(nvltest::RunPollUntil(
      [&] { return Get(ui.ctx, cmd + "op/beginRecording/out/index") == "7"; }, 30000));
   EXPECT_EQ(Get(ui.ctx, cmd + "status"), "done");

   /* END drops the mount on both sides. */
   std::string drop;
   ASSERT_EQ(ui.RequestMount(kQ, kQ, false, true, &drop), 0);
   ASSERT_TRUE(nvltest::RunPollUntil([&] { return ui.MountResult(drop) != 1; }, 30000));
   EXPECT_EQ(ui.MountResult(drop), 0);
   EXPECT_EQ(nvltest::VmdbDumpUnder(ui.db, kQel), "");
   EXPECT_EQ(rep.Next("mounts"), "0");
   EXPECT_EQ(rep.Next("mounts"), "1");
   EXPECT_EQ(rep.Next("mounts"), "0");
   EXPECT_EQ(Get(ui.ctx, ui.typePath + "mountState/val/path/#1/local"), "(unset)");

   /* The UI goes away: the display logs it, removes and destroys the connection. */
   Vmdb_FreeCtx(wctx);
   ui.Close();
   EXPECT_EQ(rep.Next("gone"), "1");
   EXPECT_EQ(rep.Next("destroyed"), "1");
   EXPECT_EQ(rep.Next("log"),
             "VmdbCnxDisconnect: Disconnect: closed pipe for pub cnx '/db/connection/#1/' "
             "(-32)|");
   EXPECT_EQ(rep.Next("leaks"), "0");
   EXPECT_EQ(WaitChild(pid), 0);
   Poll_Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Schema, CnxMirror, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                            return i.param ? "Verifying" : "Adopting";
                         });

/*
 * Every write of the UI under its mount is forwarded to the display, and
 * the forward takes the connection's RPC and connection locks, which rank
 * before the database lock. So the forward must run with none of the UI
 * database's lock held by the writing thread, whichever write API (and so
 * whichever nesting of lock levels) led to it. The UI connection's
 * WriteStr is wrapped to look at the lock at every forwarded token.
 */
struct ForwardProbe {
   VmdbPipe2 *pipe = nullptr;
   VmdbError (*writeStr)(VmdbPipe2 *, const char *) = nullptr;
   MXUserRecLock *dbLock = nullptr;
   bool armed = false;
   int writes = 0;
   int writesUnderDbLock = 0;
};
ForwardProbe gProbe;

VmdbError
ProbeWriteStr(VmdbPipe2 *p, const char *str)
{
   if (gProbe.armed) {
      gProbe.writes++;
      gProbe.writesUnderDbLock += MXUser_IsCurThreadHoldingRecLock(gProbe.dbLock);
   }
   return gProbe.writeStr(p, str);
}

struct ForwardRow {
   const char *name;
   VmdbError (*write)(VmdbCtx *ctx);
   VmdbError result;   /* the display refuses writes of read-only nodes */
};

void
PrintTo(const ForwardRow &r, std::ostream *os)
{
   *os << r.name;
}

const ForwardRow kForwardRows[] = {
   {"Set", [](VmdbCtx *c) { return Vmdb_Set(c, (kQ + "grabState/val").c_str(), "grabbed"); }, -37},
   {"SetIfModified",
    [](VmdbCtx *c) {
       uint8_t modified = 0;
       return Vmdb_SetIfModified(c, (kQ + "grabState/val").c_str(), "grabbed", &modified);
    },
    -37},
   {"Unset", [](VmdbCtx *c) { return Vmdb_Unset(c, (kQ + "grabState/val").c_str()); }, -37},
   {"EndTransaction",
    [](VmdbCtx *c) {
       char rel[VMDB_MAX_PATH], elem[VMDB_MAX_PATH];
       Vmdb_BeginTransaction(c);
       Vmdb_NewArrayIndex(c, (kQ + "grabState/req/#").c_str(), rel);
       Vmdb_GetAbsPath(c, rel, elem);
       Vmdb_Set(c, (std::string(elem) + "val").c_str(), "grabbed");
       return Vmdb_EndTransaction(c, true);
    },
    0},
   {"SetAsync",
    [](VmdbCtx *c) {
       char rel[VMDB_MAX_PATH], elem[VMDB_MAX_PATH];
       Vmdb_NewArrayIndex(c, (kQ + "grabState/req/#").c_str(), rel);
       Vmdb_GetAbsPath(c, rel, elem);
       return Vmdb_SetAsync(c, (std::string(elem) + "val").c_str(), "grabbed");
    },
    0},
   {"CopyTree",
    [](VmdbCtx *c) {
       return Vmdb_CopyTree(c, (kQ + "guestTopologyLimits/").c_str(),
                            (kQ + "guestTopologyLimits/").c_str());
    },
    -37},
};

class CnxForward : public ::testing::TestWithParam<ForwardRow> {};

TEST_P(CnxForward, TheForwardToTheMountRunsWithoutTheDatabaseLock)
{
   int fd = -1;
   int repFd = -1;
   pid_t pid = StartDisplay(&fd, &repFd);
   ASSERT_GT(pid, 0);
   Reports rep(repFd);
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   rep.Next("dump");

   nvltest::VmdbUiPeer ui;
   ASSERT_EQ(ui.Connect(fd, true, false), 0);
   ASSERT_NO_FATAL_FAILURE(MountQel(ui));

   VmdbCnx *cnx = nvltest::VmdbFindCnx(ui.db, ui.cnxPath);
   ASSERT_NE(cnx, nullptr);
   gProbe = ForwardProbe{};
   gProbe.pipe = cnx->pipe;
   gProbe.writeStr = cnx->pipe->WriteStr;
   gProbe.dbLock = ui.db->root->lock;
   cnx->pipe->WriteStr = ProbeWriteStr;
   gProbe.armed = true;
   VmdbError r = GetParam().write(ui.ctx);
   gProbe.armed = false;
   cnx->pipe->WriteStr = gProbe.writeStr;
   VmdbCnxRelease(cnx, ui.db);

   EXPECT_GT(gProbe.writes, 0) << "the write was not forwarded (result " << r << ")";
   EXPECT_EQ(gProbe.writesUnderDbLock, 0) << "result " << r;
   EXPECT_EQ(r, GetParam().result) << "the display's answer";

   ui.Close();
   EXPECT_EQ(rep.Next("gone"), "1");
   EXPECT_EQ(WaitChild(pid), 0);
   Poll_Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Writes, CnxForward, ::testing::ValuesIn(kForwardRows),
                         [](const ::testing::TestParamInfo<ForwardRow> &i) {
                            return std::string(i.param.name);
                         });

/*
 * The display answers the UI's commit and ends its side of the stream at
 * once, as a program does that exits on that answer: the answer is the
 * commit's result, and the end that follows only ends the connection.
 */
TEST(CnxAnswerThenEnd, TheCommitStandsAndTheConnectionEnds)
{
   int fd = -1;
   int repFd = -1;
   gCloseAfterAnswer = true;
   pid_t pid = StartDisplay(&fd, &repFd);
   gCloseAfterAnswer = false;
   ASSERT_GT(pid, 0);
   Reports rep(repFd);
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   rep.Next("dump");
   {
      nvltest::VmdbUiPeer ui;
      ASSERT_EQ(ui.Connect(fd, true), 0);
      ASSERT_NO_FATAL_FAILURE(MountQel(ui));
      char rel[VMDB_MAX_PATH], elem[VMDB_MAX_PATH];
      ASSERT_EQ(Vmdb_BeginTransaction(ui.ctx), 0);
      ASSERT_EQ(Vmdb_NewArrayIndex(ui.ctx, (kQ + "grabState/req/#").c_str(), rel), 1);
      ASSERT_EQ(Vmdb_GetAbsPath(ui.ctx, rel, elem), 0);
      ASSERT_EQ(Vmdb_Set(ui.ctx, (std::string(elem) + "val").c_str(), "grabbed"), 0);
      EXPECT_EQ(Vmdb_EndTransaction(ui.ctx, true), 0);
      EXPECT_TRUE(nvltest::RunPollUntil(
         [&] { return Get(ui.ctx, std::string(ui.cnxPath) + "lastError") != "0"; }, 30000));
   }
   EXPECT_EQ(rep.Next("gone"), "1");
   EXPECT_EQ(WaitChild(pid), 0);
   Poll_Shutdown();
}

/*
 * The UI waits for a value on its mount of the display's tree. The value
 * that arrives ends the wait with 0; a connection that drops during the
 * wait ends it with -14. The wait function below (one pass of the loop a
 * call) lowers the time-out to 0 once the UI's side has seen the drop, so
 * a wait that does not watch the connection ends with 1 instead.
 */
struct WaitRow {
   const char *name;
   bool drop;            /* the display dies once the wait runs */
   const char *value;    /* waited for at grabState/val */
   VmdbError result;
};

void
PrintTo(const WaitRow &r, std::ostream *os)
{
   *os << r.name;
}

pid_t gWaitChild = -1;
nvltest::VmdbUiPeer *gWaitUi = nullptr;

void
WaitOnePass(int32_t *timeoutMs)
{
   if (gWaitChild > 0) {
      kill(gWaitChild, SIGKILL);
      waitpid(gWaitChild, nullptr, 0);
      gWaitChild = -1;
   }
   Poll_RunLoop(false, nullptr, 0, 10000);
   if (Get(gWaitUi->ctx, std::string(gWaitUi->cnxPath) + "lastError") != "0") {
      *timeoutMs = 0;
   }
}

class CnxWaitForValue : public ::testing::TestWithParam<WaitRow> {};

TEST_P(CnxWaitForValue, EndsWithTheValueOrWithTheMountsConnection)
{
   const WaitRow &row = GetParam();
   int fd = -1;
   int repFd = -1;
   pid_t pid = StartDisplay(&fd, &repFd);
   ASSERT_GT(pid, 0);
   Reports rep(repFd);
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   rep.Next("dump");
   {
      nvltest::VmdbUiPeer ui;
      ASSERT_EQ(ui.Connect(fd, true), 0);
      ASSERT_NO_FATAL_FAILURE(MountQel(ui));
      VmdbCtx *waiter = nullptr;
      ASSERT_EQ(Vmdb_AllocCtx(ui.db, &waiter), 0);
      Vmdb_SetCtxParam(waiter, VMDB_PARAM_WAIT_FN, (uint64_t)(uintptr_t)WaitOnePass);
      gWaitUi = &ui;
      if (row.drop) {
         gWaitChild = pid;
      } else {
         /* The display answers a grab request with the value. */
         char rel[VMDB_MAX_PATH], elem[VMDB_MAX_PATH];
         ASSERT_EQ(Vmdb_BeginTransaction(ui.ctx), 0);
         ASSERT_EQ(Vmdb_NewArrayIndex(ui.ctx, (kQ + "grabState/req/#").c_str(), rel), 1);
         ASSERT_EQ(Vmdb_GetAbsPath(ui.ctx, rel, elem), 0);
         ASSERT_EQ(Vmdb_Set(ui.ctx, (std::string(elem) + "val").c_str(), row.value), 0);
         ASSERT_EQ(Vmdb_Set(ui.ctx, (kQ + "grabState/new").c_str(), elem), 0);
         ASSERT_EQ(Vmdb_EndTransaction(ui.ctx, true), 0);
      }
      EXPECT_EQ(Vmdb_WaitForValue(waiter, (kQ + "grabState/val").c_str(), row.value, true, -1),
                row.result);
      gWaitUi = nullptr;
      Vmdb_FreeCtx(waiter);
   }
   if (row.drop) {
      EXPECT_EQ(gWaitChild, -1) << "the wait function ran";
   } else {
      EXPECT_EQ(rep.Next("gone"), "1");
      EXPECT_EQ(WaitChild(pid), 0);
   }
   Poll_Shutdown();
}

const WaitRow kWaitRows[] = {
   {"ValueArrives", false, "grabbed", 0},
   {"ConnectionDrops", true, "grabbed", -14},
};

INSTANTIATE_TEST_SUITE_P(Rows, CnxWaitForValue, ::testing::ValuesIn(kWaitRows),
                         [](const ::testing::TestParamInfo<WaitRow> &i) {
                            return std::string(i.param.name);
                         });

/*
 * A path the display does not declare: the mount fails with -2 and the
 * display drops the connection, whether the UI waits for the answer on a
 * poll object with timers (asynchronous) or without (synchronous).
 */
class CnxUndeclaredMount : public ::testing::TestWithParam<bool> {};

TEST_P(CnxUndeclaredMount, FailsWithNotFoundAndTheDisplayDropsTheConnection)
{
   int fd = -1;
   int repFd = -1;
   pid_t pid = StartDisplay(&fd, &repFd);
   ASSERT_GT(pid, 0);
   Reports rep(repFd);
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   rep.Next("dump");
   {
      nvltest::VmdbUiPeer ui;
      ASSERT_EQ(ui.Connect(fd, GetParam()), 0);
      std::string req;
      ASSERT_EQ(ui.RequestMount("/vm/#VM/nope/", "/vm/#VM/nope/", true, false, &req), 0);
      ASSERT_TRUE(
         nvltest::RunPollUntil([&] { return ui.MountResult(req) != 1; }, 30000));
      EXPECT_EQ(ui.MountResult(req), -2);
      EXPECT_EQ(rep.Next("gone"), "1");
      EXPECT_EQ(rep.Next("log"),
                "VmdbCnxDisconnect: Disconnect: closed pipe for pub cnx "
                "'/db/connection/#1/' (-2)|");
      /* The UI side sees the close too. */
      EXPECT_TRUE(nvltest::RunPollUntil(
         [&] { return Get(ui.ctx, std::string(ui.cnxPath) + "lastError") != "0"; },
         30000));
   }
   EXPECT_EQ(rep.Next("leaks"), "0");
   EXPECT_EQ(WaitChild(pid), 0);
   Poll_Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Wait, CnxUndeclaredMount, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) {
                            return i.param ? "Asynchronous" : "Synchronous";
                         });

} // namespace
