/*
 * vmdbDebug.cpp --
 *
 *    Dumps of tuples and updates for debugging, and the private VMDB log
 *    file. The log file is one per process, opened by its first caller.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "log.h"
#include "vmdbCnx.h"
#include "vmdbDbInt.h"
#include "vmdbDebug.h"

namespace {

// Carries the output stream and database to the tuple callback, which has no captures and gets its
// state through one void pointer.
struct DumpArg {
   FILE *file;
   VmdbDb *db;
};

}  // namespace

void
VmdbUtil_DumpTuples(FILE *file, const char *path, VmdbDb *db)
{
   DumpArg arg = {file, db};
   VmdbDb_ForEachTuple(
      db, path, false,
      [](void *a, const char *, const char *key, void *record) -> VmdbError {
         DumpArg *d = static_cast<DumpArg *>(a);
         const VmdbTuple *t = static_cast<const VmdbTuple *>(record);
         // Tuple strings are kept as database offsets; offset 0 means no string and prints as
         // empty text.
         const char *value =
            t->value != 0 ? (const char *)VmdbDbPtr(d->db, t->value) : "";
         char shown[32];
         VmdbDbSchemaNode *schema = NULL;
         // A binary value is shown only by the length of its stored text. The buffer sits outside
         // this block because value still points to it at the fprintf.
         if (VmdbDbFindSchemaNode(d->db, key, &schema) == 0 &&
             schema->type == VMDB_TYPE_BINARY) {
            snprintf(shown, sizeof shown, "<%zu bytes>", strlen(value));
            value = shown;
         }
         fprintf(d->file, "%s = %s (%ld)%s\n", key, value,
                 (long)(t->version & VMDB_TUPLE_VERSION_MASK),
                 (t->version & VMDB_TUPLE_HAS_VALUE) != 0 ? "" : " not set");
         return 0;
      },
      &arg);
}

void
VmdbUtil_DumpUpdates(FILE *file, const VmdbUpdate *first, VmdbDb *db)
{
   (void)db;
   for (const VmdbUpdate *u = first; u != NULL; u = u->next) {
      // The local flag is tested first, so a local record prints as LOCAL_UNSET whatever its op
      // says.
      const char *op = u->local ? "LOCAL_UNSET" : u->op == 0 ? "GET" : u->op == 1 ? "SET"
                                                                                 : "UNSET";
      fprintf(file, "%s %s -> %s (%ld) (%d)\n", op, u->path != NULL ? u->path : "",
              u->value != NULL ? u->value : "",
              (long)(u->version & VMDB_TUPLE_VERSION_MASK), (int)(u->version >> 56));
   }
}

void
VmdbUtil_DumpMounts(FILE *file, VmdbDb *db)
{
   // Held for the whole walk, since tree nodes and connection paths are read in place.
   VmdbDb_Lock(db);
   RbPathTree mounts;
   VmdbDbTreeHandle(db, db->root->mounts, nullptr, &mounts);
   for (RbPathTreeNode *n = RbTree_First(&mounts); n != NULL; n = RbTree_Next(&mounts, n)) {
      // A mount's value is the connection's address itself, not a database offset like a tuple's
      // value.
      VmdbCnx *cnx = (VmdbCnx *)(uintptr_t)n->value;
      const char *key = RbPathTree_KeyOf(&mounts, n);
      fprintf(file, "%s -> %p (%s)\n", key != NULL ? key : "", (void *)cnx,
              cnx != NULL ? cnx->path : "");
   }
   VmdbDb_Unlock(db);
}

// NULL until the first message and again after a reset; stderr when the file could not be opened.
static FILE *vmdbLogFile;

/*
 * A new file of our own in the temporary directory: never one that is
 * there already or a link planted in a shared directory.
 */
static FILE *
VmdbLogOpen(void)
{
   const char *dir = getenv("TMPDIR");
   if (dir == NULL || dir[0] == '\0') {
      dir = "/tmp";
   }
   size_t len = strlen(dir);
   // An empty directory was replaced above, so len is at least 1 and the last character exists.
   const char *sep = dir[len - 1] == '/' ? "" : "/";
   char name[4096];
   snprintf(name, sizeof name, "%s%svmdb-%lu.log", dir, sep,
            (unsigned long)gettid());
   int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
   FILE *f = fd >= 0 ? fdopen(fd, "w") : NULL;
   if (f == NULL) {
      // A failed fdopen leaves the descriptor with us; after a successful one the stream owns it.
      if (fd >= 0) {
         close(fd);
      }
      Log_Warning("Failed to open VMDB Log file: %s\n", name);
      // Falling back to stderr gives VmdbLog a usable stream and stops it from trying the open
      // again for each message.
      return stderr;
   }
   Log_Warning("VMDB Log file: %s\n", name);
   return f;
}

void
VmdbLog(const char *fmt, ...)
{
   if (vmdbLogFile == NULL) {
      vmdbLogFile = VmdbLogOpen();
   }
   va_list args;
   va_start(args, fmt);
   vfprintf(vmdbLogFile, fmt, args);
   va_end(args);
   // Flushed per message, so that text already logged is not lost in the stdio buffer if the
   // process dies.
   fflush(vmdbLogFile);
}

void
VmdbLog_Reset(void)
{
   // stderr is only borrowed as the fallback and must stay open for the rest of the process.
   if (vmdbLogFile != NULL && vmdbLogFile != stderr) {
      fclose(vmdbLogFile);
   }
   vmdbLogFile = NULL;
}

void
VmdbLogCnxMessage(VmdbCnx *cnx, bool outgoing, const char *text)
{
   VmdbLog("%c %s %s \n", outgoing ? '>' : '<', text, cnx->path);
}
