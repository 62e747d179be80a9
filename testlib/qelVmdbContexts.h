/*
 * qelVmdbContexts.h --
 *
 *    The database contexts the display core's glue runs on, made the way
 *    the program makes them: "U:qel" and "U:qelRole" on one main-class
 *    poll object, beside the parent UI's "U:ui", all on a new database
 *    declared with the display schema. Header only: its user links the
 *    database and poll libraries already.
 */
#pragma once

#include "poll.h"
#include "vmdbCtx.h"
#include "vmdbUiPeer.h"
#include "vmdbpoll.h"

namespace nvltest {

struct QELVmdbContexts {
   VmdbDb *db = nullptr;
   IVmdbPoll *poll = nullptr;
   VmdbCtx *vmCtx = nullptr;
   VmdbCtx *second = nullptr;
   VmdbCtx *ui = nullptr;

   /* False at the first step that fails; CloseContexts frees what was made. */
   bool OpenContexts()
   {
      db = VmdbNewDisplayDb();
      if (db == nullptr) {
         return false;
      }
      poll = OnPoll_NewForClass(POLL_CS_MAIN);
      return poll != nullptr && Vmdb_AllocCtxNamed(db, "U:qel", &vmCtx) == 0 &&
             Vmdb_AllocCtxNamed(db, "U:qelRole", &second) == 0 &&
             Vmdb_AllocCtxNamed(db, "U:ui", &ui) == 0 && Vmdb_SetPoll(vmCtx, poll) == 0 &&
             Vmdb_SetPoll(second, poll) == 0;
   }

   void CloseContexts()
   {
      for (VmdbCtx **c : {&ui, &second, &vmCtx}) {
         if (*c != nullptr) {
            Vmdb_FreeCtx(*c);
            *c = nullptr;
         }
      }
      if (db != nullptr) {
         VmdbDb_Release(db);
         db = nullptr;
      }
      if (poll != nullptr) {
         poll->Release(poll);
         poll = nullptr;
      }
   }
};

}  // namespace nvltest
