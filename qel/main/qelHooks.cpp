/*
 * qelHooks.cpp --
 *
 *    The hook records the program gives the layers below it, built from
 *    the rows of qelHooks.def and from nothing else, and the start-up
 *    check that every required hook is in place. Both run on the main
 *    thread in QEL_Init, before any layer starts.
 */
#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "glBasic.h"
#include "glHost.h"
#include "hwinMux.h"
#include "qel.h"
#include "qelConsoleMgr.h"
#include "qelControlMgr.h"
#include "qelFrame.h"
#include "qelGrab.h"
#include "qelInput.h"
#include "qelKeyBindingMgr.h"
#include "qelRole.h"
#include "qelThread.h"
#include "qelVmdb.h"
#include "qelVmdbX11.h"
#include "qelX.h"
#include "qvncClient.h"
#include "renderMain.h"
#include "swb.h"
#include "swbWinComp.h"
#include "vm_assert.h"
#include "x11Backend.h"

namespace {

/* Role common's entries into the VNC client, as it powers on and off. */
void
QELAttachVNCClientToRole(const QELRoleClientOps *ops, const QELRemoteInputSink *input,
                         QELSelectionSink selection)
{
   QELRoleCommon_SetSelectionSink(selection);
   QELRoleCommon_SetRemoteInputSink(input);
   QELRoleCommon_SetClientOps(ops);
}


/* One record, its fields set from its rows. */
template <typename R>
constexpr R
QELHookRecord(void)
{
   R r{};
#define QEL_HOOK_RECORD(record, reader, install, installed)
#define QEL_HOOK(record, field, need, setter)                                                     \
   if constexpr (std::is_same_v<R, record>) {                                                    \
      r.field = setter;                                                                          \
   }
#include "qelHooks.def"
#undef QEL_HOOK
#undef QEL_HOOK_RECORD
   return r;
}


/*
 * A record's rows: how many, and whether they name its fields in their
 * order, each once (with as many rows as fields, offsets that rise
 * strictly leave no field out and none twice).
 */
struct QELHookRowsOfRecord {
   size_t count;
   bool rise;
};

template <typename R>
constexpr QELHookRowsOfRecord
QELHookRows(void)
{
   QELHookRowsOfRecord rows = {0, true};
   size_t next = 0;
#define QEL_HOOK_RECORD(record, reader, install, installed)
#define QEL_HOOK(record, field, need, setter)                                                     \
   if constexpr (std::is_same_v<R, record>) {                                                    \
      rows.count++;                                                                              \
      rows.rise = rows.rise && offsetof(record, field) >= next;                                  \
      next = offsetof(record, field) + 1;                                                        \
   }
#include "qelHooks.def"
#undef QEL_HOOK
#undef QEL_HOOK_RECORD
   return rows;
}


/* Where each record is installed and read, for the check. */
template <typename R> const void *QELHookInstalled(void);
template <typename R> constexpr const char *kQELHookInstall = nullptr;

/*
 * Every field is a function pointer with a row of its own: a field the
 * table forgot would stay unset without anyone noticing.
 */
#define QEL_HOOK_RECORD(record, reader, install, installed)                                       \
   static_assert(sizeof(record) == QELHookRows<record>().count * sizeof(void (*)(void)),         \
                 #record " has a field without a row in qelHooks.def");                          \
   static_assert(QELHookRows<record>().rise,                                                     \
                 #record "'s rows in qelHooks.def repeat a field or leave its order");            \
   constexpr record kQELHooks##record = QELHookRecord<record>();                                 \
   template <> const void *QELHookInstalled<record>(void) { return installed; }                  \
   template <> constexpr const char *kQELHookInstall<record> = #install;
#define QEL_HOOK(record, field, need, setter)
#include "qelHooks.def"
#undef QEL_HOOK
#undef QEL_HOOK_RECORD


struct QELHookRow {
   const char *record;
   const char *field;
   bool required;
   size_t offset;
   const char *setter;
   const char *install;
   const void *(*installed)(void);
};

constexpr bool kQELHookREQUIRED = true;
constexpr bool kQELHookOPTIONAL = false;

const QELHookRow kQELHookRows[] = {
#define QEL_HOOK_RECORD(record, reader, install, installed)
#define QEL_HOOK(record, field, need, setter)                                                     \
   {#record, #field, kQELHook##need, offsetof(record, field), #setter,                            \
    kQELHookInstall<record>, QELHookInstalled<record>},
#include "qelHooks.def"
#undef QEL_HOOK
#undef QEL_HOOK_RECORD
};

} // namespace


const QVNCClientHooks qelVNCClientHooks = kQELHooksQVNCClientHooks;


void
QEL_InstallHooks(void)
{
#define QEL_HOOK_RECORD(record, reader, install, installed) install(&kQELHooks##record);
#define QEL_HOOK(record, field, need, setter)
#include "qelHooks.def"
#undef QEL_HOOK
#undef QEL_HOOK_RECORD
}


void
QEL_CheckHooks(void)
{
   for (const QELHookRow &row : kQELHookRows) {
      const char *record = static_cast<const char *>(row.installed());
      void (*hook)(void) = nullptr;
      if (record != nullptr) {
         memcpy(&hook, record + row.offset, sizeof hook);
      }
      if (row.required && hook == nullptr) {
         Panic("QEL: Required hook %s.%s is not set (the program installs %s through %s)\n",
               row.record, row.field, row.setter, row.install);
      }
   }
}
