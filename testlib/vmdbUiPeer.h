/*
 * vmdbUiPeer.h --
 *
 *    The parent UI as a test peer of the display program's database: a
 *    second database declared the same way, a subscriber connection on a
 *    pipe descriptor, and mounts asked for the way the UI asks for them.
 *    Built from our own connection code; it plays a program that lies
 *    outside the system.
 */
#pragma once

#include <functional>
#include <string>

#include "vmdbCnx.h"
#include "vmdbCtx.h"

namespace nvltest {

/* The database both sides declare: the base schema and /vm/#/qel/. */
VmdbDb *VmdbNewDisplayDb();

/* "path=value@version" per tuple with a value under path, one a line, in key order. */
std::string VmdbDumpUnder(VmdbDb *db, const char *path);

/* The connection at a "/db/connection/#N/" path with a new reference, or NULL. */
VmdbCnx *VmdbFindCnx(VmdbDb *db, const char *path);

class VmdbUiPeer {
public:
   VmdbUiPeer() = default;
   ~VmdbUiPeer() { Close(); }
   VmdbUiPeer(const VmdbUiPeer &) = delete;
   VmdbUiPeer &operator=(const VmdbUiPeer &) = delete;

   /*
    * A subscriber on fd (non-blocking) with a poll object of its own, with
    * or without timers; verifyOnly checks the peer's schema against ours
    * instead of adopting it. Runs the VERSION exchange before it returns.
    * ownDb, when given, is the UI's database in place of a new display
    * database (the peer takes over its reference).
    */
   VmdbError Connect(int fd, bool timers, bool verifyOnly = false, VmdbDb *ownDb = nullptr);
   /*
    * A mount request in three steps: a "req/#" element, its "val/path/#"
    * entry, then "mountState/new" pointing at it. req receives the
    * element's path.
    */
   VmdbError RequestMount(const std::string &local, const std::string &remote, bool present,
                          bool doUnset, std::string *req);
   /* 1 while the request is pending, 0 once done, else its error code. */
   VmdbError MountResult(const std::string &req);
   /* Drops the connection (closing the pipe) and the database. */
   void Close();

   VmdbDb *db = nullptr;
   VmdbCtx *ctx = nullptr;
   IVmdbPoll *poll = nullptr;
   /* When set, the connection gets the poll object this makes of poll. */
   std::function<IVmdbPoll *(IVmdbPoll *)> wrapPoll;
   char cnxPath[VMDB_MAX_PATH] = "";
   std::string typePath;
};

} // namespace nvltest
