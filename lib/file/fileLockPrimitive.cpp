/*
 * fileLockPrimitive.cpp --
 *
 *    Inter-process file locks on a lock directory "<path>.lck" (Lamport's
 *    bakery algorithm on a file system). Each requester:
 *
 *       entry directory Dnnnnn.lck made (the "choosing" step)
 *         -> entry file Ennnnn.lck written with the next ticket
 *         -> renamed to the member file Mnnnnn.lck (published)
 *         -> entry directory removed
 *         -> waits until no earlier conflicting member remains -> holder
 *
 *    Member file: 512 bytes, NUL padded, text
 *       "<machine id> <execution id> <ticket> <S|X> <creation time> lc=<sum>"
 *    followed by optional name=value words (16 words at most in all).
 *
 *    Members of dead processes on this machine are removed by whoever
 *    scans next. Nothing is kept in memory between calls except the cached
 *    machine id and the random generator, both set up once.
 *
 *    The directories are created with 0777 under the caller's umask; member
 *    files are opened no-follow and non-blocking and must be regular files,
 *    so a planted link or FIFO can neither redirect nor stall a scan; and
 *    every clean-up deletes without following links.
 */

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base64.h"
#include "fileInt.h"
#include "hostinfo.h"
#include "log.h"
#include "msgList.h"
#include "posix.h"
#include "random.h"
#include "str.h"
#include "util.h"
#include "utilPath.h"

#define FILELOCK_SIGNATURE     0x4B434C46   /* "FLCK" in memory order */
#define FILELOCK_DATA_SIZE     512
#define FILELOCK_SUFFIX        ".lck"
// One more word than this makes the parser reject the member file. The argv array has a spare
// slot, but the seventeenth word is only counted and not stored.
#define FILELOCK_MAX_ARGS      16
// Used for two limits: how long an entry directory may linger before a scan discards it, and how
// long a requester keeps trying to make its own.
#define FILELOCK_PROGRESS_MS   8000
#define FILELOCK_SCAN_SLEEP_MS 200
// Returned in place of an errno value, so a failed listing stops the scanner and cannot be taken
// for an empty directory.
#define FILELOCK_SCAN_UNREADABLE 33   /* the lock directory cannot be listed */

// Created by FileLockMakeToken and freed by FileLockRelease. pathName is the token's own copy;
// lockFilePath is heap memory taken over from the requester, except when it is the static marker
// below.
struct FileLockToken {
   uint32_t signature;
   bool portable;
   char *pathName;
   char *lockFilePath;   /* the member file, or fileLockImplicitShared */
};

/* Marks a shared lock granted without files (read-only directory). */
static char fileLockImplicitShared[] = "";

// One entry directory seen by a scan, that is, a requester still choosing its ticket. A scan pass
// sets marked on what it finds, and FileLockScanner clears it between passes, so an entry left
// unmarked has disappeared. The age is the sum of the sleeps, not a clock reading.
typedef struct ActiveLock {
   struct ActiveLock *next;
   uint32_t age;
   bool marked;
   char *dirName;
} ActiveLock;

// Describes either the caller's own request or a member read from disk. For a member the strings
// point into the scan's read buffer, apart from memberName, which is on the heap; such a record
// must not outlive the buffer. The wait limits and lockList matter only in the caller's record.
typedef struct LockValues {
   char *machineID;
   char *executionID;
   char *lockType;
   char *locationChecksum;
   char *memberName;
   // In the caller's record this starts at 0, is raised to the highest ticket found, and is then
   // incremented once before the member file is written.
   uint32_t lamportNumber;
   bool exclusivity;
   uint64_t startTimeMsec;
   uint32_t maxWaitTimeMsec;
   ActiveLock *lockList;
} LockValues;

// Called for each member that survives the checks. A nonzero result ends the scan and becomes its
// error. For the caller's own member both records are the same object.
typedef int (*FileLockScanFunc)(const char *lockDir, const char *fileName,
                                LockValues *memberValues,
                                LockValues *myValues);

// Milliseconds from a nanosecond timer; the callers use only differences between two readings.
static uint64_t
FileLockNowMsec(void)
{
   return Hostinfo_SystemTimerNS() / 1000000;
}

/* The process-wide quick generator, seeded with the pid, under a spin lock. */
uint32_t
FileSimpleRandom(void)
{
   static RandomQuickState *context;
   static int spin;
   uint32_t value;

   // The acquire here pairs with the release store below, so a thread that gets the lock sees the
   // context and generator state left by the previous one.
   while (__atomic_exchange_n(&spin, 1, __ATOMIC_ACQUIRE) != 0) {
      __builtin_ia32_pause();
   }
   // Created while the lock is held, so two threads making the first call cannot both seed a
   // generator.
   if (context == NULL) {
      context = Random_QuickSeed((uint32_t)getpid());
   }
   value = Random_Quick(context);
   __atomic_store_n(&spin, 0, __ATOMIC_RELEASE);
   return value;
}

// Sleeps for a random time in the given range and returns the time chosen. With 50 and 100 and a
// random fraction of 0.5 it sleeps 50 + 50 * 0.5 = 75 ms. Equal limits skip the generator and give
// a fixed sleep. The maximum must not be below the minimum, as the difference is unsigned.
uint32_t
FileSleeper(uint32_t minSleepTimeMsec, uint32_t maxSleepTimeMsec)
{
   uint32_t msecs = minSleepTimeMsec;

   if (minSleepTimeMsec != maxSleepTimeMsec) {
      float r = (float)FileSimpleRandom() / 4294967296.0f;
      msecs = minSleepTimeMsec +
              (uint32_t)((float)(maxSleepTimeMsec - minSleepTimeMsec) * r);
   }
   Util_Usleep((long)msecs * 1000);
   return msecs;
}

// Builds the id once and shares it for the life of the process, so callers must not free it. The
// 12 raw bytes, 4 from the host id and 8 from the hardware id, encode to 16 characters.
static const char *
FileLockGetMachineID(void)
{
   static char *machineID;
   char *id = __atomic_load_n(&machineID, __ATOMIC_ACQUIRE);

   if (id == NULL) {
      uint32_t hostId = 0;
      uint64_t hardwareId = 0;
      uint8_t raw[12];
      char encoded[32];
      size_t len = 0;

      Hostinfo_MachineID(&hostId, &hardwareId);
      // Shifting out the low byte first fixes the byte order, so the text does not depend on how
      // the processor stores integers.
      for (int i = 0; i < 4; i++) {
         raw[i] = (uint8_t)(hostId >> (8 * i));
      }
      for (int i = 0; i < 8; i++) {
         raw[4 + i] = (uint8_t)(hardwareId >> (8 * i));
      }
      if (!Base64_Encode(raw, sizeof raw, encoded, sizeof encoded, &len)) {
         encoded[0] = '\0';
      }
      for (char *p = encoded; *p != '\0'; p++) {
         if (*p == '/') {
            *p = '-';
         }
      }
      id = Util_SafeStrdup(encoded);
      char *expected = NULL;
      // Several threads may get this far together. One publishes its string; the others free
      // theirs and take the winner's, which the failed exchange has left in expected.
      if (!__atomic_compare_exchange_n(&machineID, &expected, id, false,
                                       __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
         free(id);
         id = expected;
      }
   }
   return id;
}

// An id in the "uuid=" form is treated as foreign even if the strings are equal. Its process is
// then not looked up here, and its member goes away only when its owner removes it.
static bool
FileLockMachineIDMatch(const char *hostMachineID, const char *otherMachineID)
{
   if (strncmp(otherMachineID, "uuid=", 5) == 0) {
      return false;
   }
   return strcmp(hostMachineID, otherMachineID) == 0;
}

/*
 * "pid-starttime(command)" from /proc/<pid>/stat, "pid-0" when that cannot
 * be read, NULL when the process does not exist.
 */
static char *
FileLockProcessDescriptor(int pid)
{
   char path[64];
   char buf[1024];
   FILE *fp;
   size_t n;

   // Only the answer 0 counts as gone. Other answers go on to a descriptor, so an uncertain lookup
   // does not make a live lock look abandoned.
   if (Hostinfo_QueryProcessExistence(pid) == 0) {
      return NULL;
   }
   snprintf(path, sizeof path, "/proc/%d/stat", pid);
   fp = fopen(path, "r");
   if (fp == NULL) {
      return Str_SafeAsprintf(NULL, "%d-0", pid);
   }
   n = fread(buf, 1, sizeof buf - 1, fp);
   fclose(fp);
   if (n == 0) {
      return Str_SafeAsprintf(NULL, "%d-0", pid);
   }
   buf[n] = '\0';
   char *nl = strchr(buf, '\n');
   if (nl != NULL) {
      *nl = '\0';
   }

   // The command name may itself contain spaces and parentheses, so it is taken from the first
   // opening to the last closing one. Splitting the whole line at spaces would shift the later
   // fields.
   char *open = strchr(buf, '(');
   char *close = strrchr(buf, ')');
   if (open == NULL || open == buf || open[-1] != ' ' || close == NULL ||
       close < open || close[1] != ' ') {
      return Str_SafeAsprintf(NULL, "%d-0", pid);
   }
   // Cuts the line just before the name, leaving the pid as a string of its own at the start of
   // buf.
   open[-1] = '\0';
   const char *pidWord = buf + strspn(buf, " ");

   char name[80];
   size_t nameLen = close - open + 1;
   // Long names are cut to 64 characters including both parentheses: the first 63 characters are
   // kept and a closing one is added.
   if (nameLen > 64) {
      memcpy(name, open, 63);
      name[63] = ')';
      name[64] = '\0';
   } else {
      memcpy(name, open, nameLen);
      name[nameLen] = '\0';
   }
   // The words of a member file are separated by spaces, so a space inside the name would split
   // the execution id in two.
   for (char *p = name; *p != '\0'; p++) {
      if (*p == ' ') {
         *p = '_';
      }
   }

   char *save = NULL;
   char *word = NULL;
   char *rest = close + 2;
   // The first word after the name is field 3 of the stat line, so the twentieth is field 22, the
   // process start time in clock ticks since boot. A line for "1234 (my prog)" with start time
   // 5678 gives "1234-5678(my_prog)".
   for (int i = 0; i < 20; i++) {
      word = strtok_r(i == 0 ? rest : NULL, " ", &save);
      if (word == NULL) {
         return Str_SafeAsprintf(NULL, "%d-0", pid);
      }
   }
   return Str_SafeAsprintf(NULL, "%s-%s%s", pidWord, word, name);
}

// Built anew for each request rather than cached, so a forked child gets its own pid. The caller
// frees the string.
static char *
FileLockGetExecutionID(void)
{
   char *id = FileLockProcessDescriptor(getpid());

   return id == NULL ? Str_SafeAsprintf(NULL, "%d-0", (int)getpid()) : id;
}

// Takes the numbers from the front and ignores the command name: "1234-5678(my_prog)" gives 1234
// and 5678. A creation time of 0 means unknown.
static bool
FileLockParseProcessDescriptor(const char *procDescriptor, int *pid,
                               uint64_t *procCreationTime)
{
   unsigned upid;
   unsigned long ctime;

   if (sscanf(procDescriptor, "%u-%lu", &upid, &ctime) == 2) {
      // A pid too large for an int turns negative in the cast and is refused.
      if ((int)upid < 0) {
         return false;
      }
      *pid = (int)upid;
      *procCreationTime = ctime;
      return true;
   }
   // A bare number is accepted as a pid without a creation time, which leaves existence as the
   // only later test.
   if (sscanf(procDescriptor, "%d", pid) == 1) {
      *procCreationTime = 0;
      return *pid >= 0;
   }
   return false;
}

// Tells whether the process that wrote a member is still running on this machine. Doubt counts as
// valid, because a false answer makes the callers delete the member and so take away its owner's
// lock.
static bool
FileLockValidExecutionID(const char *executionID)
{
   int filePid;
   uint64_t fileCreationTime;

   if (!FileLockParseProcessDescriptor(executionID, &filePid,
                                       &fileCreationTime)) {
      Log_Warning("FILE: %s parse error on '%s'. Assuming valid.\n",
                  "FileLockValidExecutionID", executionID);
      return true;
   }
   char *current = FileLockProcessDescriptor(filePid);
   if (current == NULL) {
      return false;
   }
   int pid;
   uint64_t creationTime = 0;
   bool parsed = FileLockParseProcessDescriptor(current, &pid, &creationTime);
   free(current);
   // Start times are compared only when both are known. If the file says 1234-5678 and pid 1234
   // now started at 9000, the pid belongs to another process and the member is stale.
   if (parsed && fileCreationTime != 0 && creationTime != 0 &&
       fileCreationTime != creationTime) {
      return false;   /* the pid has been reused */
   }
   return true;
}

// Multiplies by 33 and adds each byte, starting at 5381 and wrapping at 32 bits; "a" gives 5381 *
// 33 + 97 = 177670. The result is stored in member files, so changing the formula would make a
// process see its existing members as moved.
static uint32_t
FileLockLocationChecksum(const char *path)
{
   uint32_t hash = 5381;

   for (const char *p = path; *p != '\0'; p++) {
      // The cast to int8_t makes bytes above 127 count as negative whether or not plain char is
      // signed on the platform.
      hash = hash * 33 + (uint32_t)(int32_t)(int8_t)*p;
   }
   return hash;
}

/* Deletes a file of the lock directory without following links. */
static int
FileLockRemoveLockingFile(const char *lockDir, const char *fileName)
{
   char *path = Str_SafeAsprintf(NULL, "%s/%s", lockDir, fileName);
   int err = FileDeletion(path, false);

   // Another scanner or the owner may have deleted the file first, which achieves the same end, so
   // this counts as success.
   if (err == ENOENT) {
      err = 0;
   } else if (err != 0) {
      Log_Warning("FILE: %s of '%s' failed: %s\n", "FileLockRemoveLockingFile",
                  path, FileErrText(err));
   }
   free(path);
   return err;
}

// Accepts a letter M, D or E, five digits and the suffix, as in "M01234.lck". Names that fail are
// deleted by the scan, so a new kind of file in the lock directory must be admitted here first.
static bool
FileLockValidName(const char *fileName)
{
   // strchr also finds the terminating NUL, so an empty name passes the first test and needs the
   // second.
   if (strchr("MDE", fileName[0]) == NULL || fileName[0] == '\0') {
      return false;
   }
   // A name that is too short stops here at its NUL, which is not a digit, so the suffix
   // comparison below does not start past the end.
   for (int i = 1; i < 6; i++) {
      if (fileName[i] < '0' || fileName[i] > '9') {
         return false;
      }
   }
   return strcmp(fileName + 6, FILELOCK_SUFFIX) == 0;
}

/*
 * Reads and checks one member file. A file that cannot be trusted is
 * removed and reported as gone (ENOENT).
 */
static int
FileLockMemberValues(const char *lockDir, const char *fileName, char *buffer,
                     size_t requiredSize, LockValues *memberValues)
{
   FileIODescriptor desc;
   struct stat st;
   char *path = Str_SafeAsprintf(NULL, "%s/%s", lockDir, fileName);
   // The words point into the caller's buffer, which is split in place. The fields set in
   // memberValues stay valid only as long as that buffer is unchanged.
   char *argv[FILELOCK_MAX_ARGS + 1];
   unsigned argc = 0;
   int err = 0;
   bool problematic = false;
   size_t got = 0;
   FileIOResult result;

   FileIO_Invalidate(&desc);
   result = FileIO_Create(&desc, path,
                          FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_NOFOLLOW |
                             FILEIO_OPEN_NONBLOCK,
                          FILEIO_OPEN, 0444);
   if (result != FILEIO_SUCCESS) {
      err = errno;
      if (err == ELOOP) {
         problematic = true;   /* a symbolic link planted as a member */
         goto fixit;
      }
      // A member may vanish between the listing and the open because its owner released it. That
      // is normal and is not logged.
      if (err != ENOENT) {
         Log_Warning("FILE: %s open failure on '%s': %s\n",
                     "FileLockMemberValues", path, FileErrText(err));
      }
      free(path);
      return err;
   }

   if (fstat(desc.fd, &st) == -1) {
      err = errno;
      FileIO_Close(&desc);
      if (err != ENOENT) {
         Log_Warning("FILE: %s file size failure on '%s': %s\n",
                     "FileLockMemberValues", path, FileErrText(err));
      }
      free(path);
      return err;
   }
   // The type is checked on the open descriptor, so it describes the very file that is read next,
   // even if the name is replaced meanwhile.
   if (!S_ISREG(st.st_mode)) {
      FileIO_Close(&desc);
      problematic = true;
      goto fixit;
   }
   // The writer fills and closes the file before giving it its member name, so a member of another
   // size is not one still being written.
   if ((uint64_t)st.st_size != requiredSize) {
      Log_Warning("FILE: %s file '%s': size %lu, required size %zd\n",
                  "FileLockMemberValues", path, (unsigned long)st.st_size,
                  (ssize_t)requiredSize);
      FileIO_Close(&desc);
      problematic = true;
      goto fixit;
   }

   result = FileIO_Read(&desc, buffer, requiredSize, &got);
   // Saved before the close, which may change errno.
   err = errno;
   FileIO_Close(&desc);
   if (result != FILEIO_SUCCESS && result != FILEIO_READ_ERROR_EOF) {
      Log_Warning("FILE: %s read failure on '%s': %s\n", "FileLockMemberValues",
                  path, FileErrText(err));
      free(path);
      return err;
   }
   // End of file is let through above and ends up here as a short count. The file is kept and the
   // scan fails with EIO.
   if (got != requiredSize) {
      Log_Warning("FILE: %s read length issue on '%s': %zd and %zd\n",
                  "FileLockMemberValues", path, (ssize_t)got,
                  (ssize_t)requiredSize);
      free(path);
      return EIO;
   }

   {
      char *save = NULL;
      // Guarantees an end to the text even if the file has no NUL padding.
      buffer[requiredSize - 1] = '\0';
   again:
      argc = 0;
      for (char *w = strtok_r(buffer, " ", &save); w != NULL;
           w = strtok_r(NULL, " ", &save)) {
         // Counts the excess word without storing it, so argc becomes 17 and the test after the
         // loop rejects the file.
         if (argc == FILELOCK_MAX_ARGS) {
            argc++;
            break;
         }
         argv[argc++] = w;
      }
      if (argc < 5 || argc > FILELOCK_MAX_ARGS) {
         problematic = true;
         goto fixit;
      }
      // For example "ID 1234 3 X 5678 lc=9" becomes "ID 1234-5678 3 X 5678 lc=9". The new id
      // contains a dash, so the second pass does not come back here.
      if (argc == 6 && strpbrk(argv[1], "-()") == NULL) {
         /* Older form: the creation time was not part of the id. */
         char *rewritten = Str_SafeAsprintf(NULL, "%s %s-%s %s %s %s %s",
                                            argv[0], argv[1], argv[4],
                                            argv[2], argv[3], argv[4],
                                            argv[5]);
         memset(buffer, 0, requiredSize);
         Str_Strcpy(buffer, rewritten, requiredSize);
         free(rewritten);
         goto again;
      }
      memberValues->locationChecksum = NULL;
      // Further words need a name and a value around the equals sign. Unknown names are accepted
      // and ignored, which leaves room for new ones; only lc is kept.
      for (unsigned i = 5; i < argc; i++) {
         char *eq = strchr(argv[i], '=');
         if (eq == NULL || eq == argv[i] || eq[1] == '\0') {
            problematic = true;
            goto fixit;
         }
         if (strncmp(argv[i], "lc=", 3) == 0) {
            memberValues->locationChecksum = eq + 1;
         }
      }
      unsigned ticket;
      char extra;
      // The extra %c catches trailing characters: "12" converts one item and passes, while "12x"
      // converts two and is rejected.
      if (sscanf(argv[2], "%u%c", &ticket, &extra) != 1 ||
          (strcmp(argv[3], "S") != 0 && strcmp(argv[3], "X") != 0)) {
         problematic = true;
         goto fixit;
      }
      memberValues->machineID = argv[0];
      memberValues->executionID = argv[1];
      memberValues->lamportNumber = ticket;
      memberValues->lockType = argv[3];
      // The one field that is copied; the scan frees it after use.
      memberValues->memberName = Util_SafeStrdup(fileName);
      free(path);
      return 0;
   }

fixit:
   Log_Warning("FILE: %s removing problematic lock file '%s'\n",
               "FileLockMemberValues", path);
   // Nothing is listed if the file was rejected before its text was split.
   if (argc > 0) {
      Log_Info("FILE: %s '%s' contents are:\n", "FileLockMemberValues",
               fileName);
      for (unsigned i = 0; i < argc && i < FILELOCK_MAX_ARGS; i++) {
         Log_Info("FILE: %s %s argv[%u]: '%s'\n", "FileLockMemberValues",
                  fileName, i, argv[i]);
      }
   }
   (void)problematic;
   err = FileDeletion(path, false);
   free(path);
   // A successful removal is reported as ENOENT, so the scan passes over the member as if it had
   // gone by itself. A failed removal is returned and stops the scan.
   return err == 0 ? ENOENT : err;
}

static void
FileLockFreeList(LockValues *myValues)
{
   ActiveLock *p = myValues->lockList;

   while (p != NULL) {
      ActiveLock *next = p->next;
      free(p->dirName);
      free(p);
      p = next;
   }
   myValues->lockList = NULL;
}

// Works in two passes over one listing: first it deals with names and entry directories, then with
// members. A result of 0 with a nonempty lockList means that the members were not judged and the
// caller has to scan again.
static int
FileLockScanDirectory(const char *lockDir, FileLockScanFunc scanFunc,
                      LockValues *myValues, bool cleanUp)
{
   char **fileList = NULL;
   int numEntries = File_ListDirectory(lockDir, &fileList);
   int err = 0;
   int i;

   if (numEntries == -1) {
      Log_Info("FILE: %s: Could not read the directory '%s': %d\n",
               "FileLockScanDirectory", lockDir, errno);
      return FILELOCK_SCAN_UNREADABLE;
   }

   /* Invalid names are removed; entry directories are noted and dropped. */
   for (i = 0; i < numEntries; i++) {
      if (fileList[i] == NULL) {
         continue;
      }
      if (!FileLockValidName(fileList[i])) {
         Log_Info("FILE: %s discarding %s from %s'; invalid file name.\n",
                  "FileLockScanDirectory", fileList[i], lockDir);
         err = FileLockRemoveLockingFile(lockDir, fileList[i]);
         if (err != 0) {
            goto bail;
         }
         free(fileList[i]);
         fileList[i] = NULL;
         continue;
      }
      if (fileList[i][0] == 'D') {
         // During the ticket scan the caller's own entry directory exists, so entry directories
         // are ignored then; waiting for them would mean waiting for itself. The possession scan
         // runs after that directory is gone.
         if (cleanUp) {
            ActiveLock *p;
            // A directory already known from an earlier pass keeps its record and its age and is
            // only marked again.
            for (p = myValues->lockList; p != NULL; p = p->next) {
               if (strcmp(p->dirName, fileList[i]) == 0) {
                  break;
               }
            }
            if (p == NULL) {
               p = (ActiveLock *)Util_SafeCalloc(1, sizeof *p);
               p->dirName = Util_SafeStrdup(fileList[i]);
               p->next = myValues->lockList;
               myValues->lockList = p;
            }
            p->marked = true;
         }
         free(fileList[i]);
         fileList[i] = NULL;
      }
   }

   /* Members are judged only when nobody is in the middle of choosing. */
   if (myValues->lockList != NULL) {
      // A requester still choosing may yet publish a ticket lower than or equal to the caller's.
      // Judging the members now could miss it and let two holders in.
      goto bail;
   }

   for (i = 0; i < numEntries; i++) {
      LockValues memberValues;
      char buffer[FILELOCK_DATA_SIZE];

      // An entry file is not a published member yet, so it has no say in the order.
      if (fileList[i] == NULL || fileList[i][0] == 'E') {
         continue;
      }
      // The caller's own values are in memory already, so its file is neither read nor tested for
      // staleness.
      if (myValues->memberName != NULL &&
          strcmp(fileList[i], myValues->memberName) == 0) {
         err = scanFunc(lockDir, fileList[i], myValues, myValues);
         if (err != 0) {
            goto bail;
         }
         continue;
      }

      memset(&memberValues, 0, sizeof memberValues);
      err = FileLockMemberValues(lockDir, fileList[i], buffer,
                                 FILELOCK_DATA_SIZE, &memberValues);
      // The member was released or removed as unusable, so it no longer counts and the scan goes
      // on.
      if (err == ENOENT) {
         err = 0;
         continue;
      }
      if (err != 0) {
         goto bail;
      }

      // A pid means something only on the machine that issued it, so members from elsewhere skip
      // these tests.
      if (FileLockMachineIDMatch(myValues->machineID,
                                 memberValues.machineID)) {
         char *dispose = NULL;
         if (!FileLockValidExecutionID(memberValues.executionID)) {
            dispose = Str_SafeAsprintf(NULL, "invalid executionID %s.",
                                       memberValues.executionID);
         } else if (strcmp(memberValues.executionID,
                           myValues->executionID) == 0 &&
                    memberValues.locationChecksum != NULL &&
                    strcmp(memberValues.locationChecksum,
                           myValues->locationChecksum) != 0) {
            // The same process wrote this member for a lock directory at a different path, so the
            // file came here with a moved or copied directory and does not stand for a lock at
            // this path.
            dispose = Util_SafeStrdup("lock file has been moved.");
         }
         if (dispose != NULL) {
            Log_Info("FILE: %s discarding %s from %s': %s\n",
                     "FileLockScanDirectory", fileList[i], lockDir, dispose);
            free(dispose);
            free(memberValues.memberName);
            err = FileLockRemoveLockingFile(lockDir, fileList[i]);
            if (err != 0) {
               goto bail;
            }
            continue;
         }
      }

      // The callback may sleep for long while the listing grows old. That does no harm to the
      // order, because requesters arriving later see the caller's published ticket and take a
      // higher one.
      err = scanFunc(lockDir, fileList[i], &memberValues, myValues);
      free(memberValues.memberName);
      if (err != 0) {
         goto bail;
      }
   }

bail:
   for (i = 0; i < numEntries; i++) {
      free(fileList[i]);
   }
   free(fileList);
   return err;
}

// Repeats the directory scan until no entry directory is pending or an error occurs. Without
// cleanUp no directory is recorded, so a single pass is enough.
static int
FileLockScanner(const char *lockDir, FileLockScanFunc scanFunc,
                LockValues *myValues, bool cleanUp)
{
   int err;

   myValues->lockList = NULL;
   for (;;) {
      err = FileLockScanDirectory(lockDir, scanFunc, myValues, cleanUp);
      if (err != 0 || myValues->lockList == NULL) {
         break;
      }

      // Walks by the address of the link, so an entry can be unhooked without treating the head of
      // the list as a special case.
      ActiveLock **link = &myValues->lockList;
      while (*link != NULL) {
         ActiveLock *p = *link;
         if (!p->marked) {
            *link = p->next;   /* its requester finished */
            free(p->dirName);
            free(p);
            continue;
         }
         // The age grows by 200 per pass and must exceed 8000, so a directory is discarded on the
         // 42nd pass that sees it, after 41 sleeps or about 8.2 seconds.
         if (p->age > FILELOCK_PROGRESS_MS) {
            char name[16];
            Log_Info("FILE: %s discarding %s data from '%s'.\n",
                     "FileLockScanner", p->dirName, lockDir);
            // The three names of a requester differ only in the first letter, so D01234.lck leads
            // to M01234.lck and E01234.lck. The directory is removed last, and until then other
            // scanners still see the requester as choosing.
            Str_Strcpy(name, p->dirName, sizeof name);
            name[0] = 'M';
            FileLockRemoveLockingFile(lockDir, name);
            name[0] = 'E';
            FileLockRemoveLockingFile(lockDir, name);
            char *dirPath = Str_SafeAsprintf(NULL, "%s/%s", lockDir,
                                             p->dirName);
            FileRemoveDirectory(dirPath);
            free(dirPath);
            *link = p->next;
            free(p->dirName);
            free(p);
            continue;
         }
         // Cleared so that the next pass has to find the directory again; if it does not, the
         // entry is dropped above.
         p->marked = false;
         p->age += FILELOCK_SCAN_SLEEP_MS;
         link = &p->next;
      }
      // Reached even when the list has just become empty, since the members were not judged in
      // that pass and another one is needed.
      FileSleeper(FILELOCK_SCAN_SLEEP_MS, FILELOCK_SCAN_SLEEP_MS);
   }
   FileLockFreeList(myValues);
   return err;
}

// Keeps the highest ticket seen. Starting from 0, members with 3 and 7 leave 7, and the requester
// then takes 8. It does not return an error, so the scan covers every usable member.
static int
FileLockNumberScan(const char *lockDir, const char *fileName,
                   LockValues *memberValues, LockValues *myValues)
{
   (void)lockDir;
   (void)fileName;
   if (memberValues->lamportNumber > myValues->lamportNumber) {
      myValues->lamportNumber = memberValues->lamportNumber;
   }
   return 0;
}

// Sleeps once between two looks at a member, or returns EAGAIN when the time is up. Elapsed time
// runs from the start of the whole request, so waits for several members share one limit. The
// limit is tested before the sleep, so the wait can run over by one sleep.
static int
FileLockSleeper(LockValues *myValues)
{
   uint64_t elapsed = FileLockNowMsec() - myValues->startTimeMsec;

   if (myValues->maxWaitTimeMsec != FILELOCK_INFINITE_WAIT &&
       elapsed >= myValues->maxWaitTimeMsec) {
      return EAGAIN;
   }
   // The pauses grow with the wait: 50 to 100 ms for the first two seconds, then a twentieth to a
   // tenth of the elapsed time, so 500 to 1000 ms after ten seconds, and from twenty seconds on 1
   // to 2 seconds.
   if (elapsed <= 2000) {
      FileSleeper(50, 100);
   } else if (elapsed < 20000) {
      FileSleeper((uint32_t)(elapsed / 20), (uint32_t)(elapsed / 10));
   } else {
      FileSleeper(1000, 2000);
   }
   return 0;
}

// Waits for one member to go away if it comes before the caller and conflicts with it. The scan
// calls this for one member after another, and when the scan ends with 0 the caller holds the
// lock.
static int
FileLockWaitForPossession(const char *lockDir, const char *fileName,
                          LockValues *memberValues, LockValues *myValues)
{
   int err = 0;

   // Two requesters that scan at the same time can draw the same ticket. The file name breaks the
   // tie, so with ticket 5 on both sides M00100.lck goes before M00200.lck, and both sides reach
   // the same verdict.
   bool memberFirst =
      memberValues->lamportNumber < myValues->lamportNumber ||
      (memberValues->lamportNumber == myValues->lamportNumber &&
       strcmp(memberValues->memberName, myValues->memberName) < 0);
   // Shared locks do not exclude each other, so a wait is needed only if at least one side is
   // exclusive.
   bool conflict = strcmp(memberValues->lockType, "X") == 0 ||
                   strcmp(myValues->lockType, "X") == 0;
   if (!memberFirst || !conflict) {
      return 0;
   }

   char *path = Str_SafeAsprintf(NULL, "%s/%s", lockDir, fileName);
   bool thisMachine = FileLockMachineIDMatch(myValues->machineID,
                                             memberValues->machineID);
   for (;;) {
      struct stat st;
      // A limit of 0 means try once: the caller gets EAGAIN without sleeping, and the timeout
      // messages below are left out.
      if (myValues->maxWaitTimeMsec == 0) {
         err = EAGAIN;
         break;
      }
      err = FileLockSleeper(myValues);
      if (err != 0) {
         break;
      }
      // A member file that has disappeared is the sign that its owner released the lock or gave
      // up.
      if (Posix_Lstat(path, &st) == -1) {
         err = errno == ENOENT ? 0 : errno;
         break;
      }
      // Tested after each sleep, since a local owner may die during the wait without removing its
      // file. For another machine only the file itself can be watched.
      if (thisMachine && !FileLockValidExecutionID(memberValues->executionID)) {
         Log_Warning("FILE: %s discarding file '%s'; invalid executionID.\n",
                     "FileLockWaitForPossession", path);
         err = FileDeletion(path, false);
         break;
      }
   }
   if (err == EAGAIN && myValues->maxWaitTimeMsec != 0) {
      if (thisMachine) {
         Log_Info("FILE: %s timeout on '%s' due to a local process '%s'\n",
                  "FileLockWaitForPossession", path,
                  memberValues->executionID);
      } else {
         Log_Info("FILE: %s timeout on '%s' due to another machine '%s'\n",
                  "FileLockWaitForPossession", path, memberValues->machineID);
      }
   }
   free(path);
   return err;
}

// Reserves a number for this requester and hands back four strings, which the caller frees. On
// failure all four are NULL. The lock directory is checked on each round because a releasing
// process may remove it at the same time.
static int
FileLockCreateEntryDirectory(const char *lockDir, char **entryDirectory,
                             char **entryFilePath, char **memberFilePath,
                             char **memberName)
{
   uint64_t startTime = FileLockNowMsec();

   for (;;) {
      struct stat st;
      if (Posix_Stat(lockDir, &st) == -1) {
         int err = errno;
         if (err != ENOENT) {
            Log_Warning("FILE: %s stat failure on '%s': %s\n",
                        "FileLockCreateEntryDirectory", lockDir,
                        FileErrText(err));
            return err;
         }
         // EEXIST means that another requester created the directory between the two calls, which
         // is just as good.
         if (Posix_Mkdir(lockDir, 0777) == -1 && errno != EEXIST) {
            err = errno;
            Log_Warning("FILE: %s creation failure on '%s': %s\n",
                        "FileLockCreateEntryDirectory", lockDir,
                        FileErrText(err));
            return err;
         }
      } else if (!S_ISDIR(st.st_mode)) {
         /* Someone else's file by that name: not ours to delete. */
         Log_Warning("FILE: %s: '%s' is not a directory.\n",
                     "FileLockCreateEntryDirectory", lockDir);
         return ENOTDIR;
      }

      // Sixteen bits give 0 to 65535, which fits the five digits that FileLockValidName requires.
      uint32_t randomNumber = (FileSimpleRandom() >> 8) & 0xFFFF;
      *memberName = Str_SafeAsprintf(NULL, "M%05u%s", randomNumber,
                                     FILELOCK_SUFFIX);
      *entryDirectory = Str_SafeAsprintf(NULL, "%s/D%05u%s", lockDir,
                                         randomNumber, FILELOCK_SUFFIX);
      *entryFilePath = Str_SafeAsprintf(NULL, "%s/E%05u%s", lockDir,
                                        randomNumber, FILELOCK_SUFFIX);
      *memberFilePath = Str_SafeAsprintf(NULL, "%s/%s", lockDir, *memberName);

      int err = 0;
      // Creating a directory is atomic, so only one of several requesters drawing the same number
      // succeeds.
      if (Posix_Mkdir(*entryDirectory, 0777) == 0) {
         // A published member has already dropped its entry directory, so its number looks free to
         // mkdir. Without this test the later rename could replace that member's file.
         if (Posix_Lstat(*memberFilePath, &st) == -1 && errno == ENOENT) {
            return 0;
         }
         if (Posix_Rmdir(*entryDirectory) == -1) {
            err = errno;
            Log_Warning("FILE: %s unable to remove '%s': %s\n",
                        "FileLockCreateEntryDirectory", *entryDirectory,
                        FileErrText(err));
         }
      } else if (errno != EEXIST && errno != ENOENT) {
         err = errno;
         Log_Warning("FILE: %s creation failure on '%s': %s\n",
                     "FileLockCreateEntryDirectory", *entryDirectory,
                     FileErrText(err));
      }

      free(*entryDirectory);
      free(*entryFilePath);
      free(*memberFilePath);
      free(*memberName);
      *entryDirectory = *entryFilePath = *memberFilePath = *memberName = NULL;
      if (err != 0) {
         return err;
      }
      // Keeps a requester from looping without end when number after number turns out to be taken.
      if (FileLockNowMsec() - startTime > FILELOCK_PROGRESS_MS) {
         Log_Warning("FILE: %s lack of progress on '%s'\n",
                     "FileLockCreateEntryDirectory", lockDir);
         return EBUSY;
      }
   }
}

// Writes the member under its entry name, closes it and only then renames it, so other scanners do
// not see a half-written member. The descriptor is closed on each path out; the files are left for
// the caller to delete on failure.
static int
FileLockCreateMemberFile(FileIODescriptor *desc, const LockValues *myValues,
                         const char *entryFilePath, const char *memberFilePath)
{
   char buffer[FILELOCK_DATA_SIZE];
   unsigned long creationTime = 0;
   int pid;
   size_t written = 0;
   int err;

   // The whole buffer is written, so the part after the text has to be zero.
   memset(buffer, 0, sizeof buffer);
   // Takes the start time out of the execution id to store it again as the fifth word:
   // "1234-5678(my_prog)" gives 5678.
   sscanf(myValues->executionID, "%d-%lu", &pid, &creationTime);
   Str_Sprintf(buffer, sizeof buffer, "%s %s %u %s %lu lc=%s",
               myValues->machineID, myValues->executionID,
               myValues->lamportNumber, myValues->lockType, creationTime,
               myValues->locationChecksum);

   FileIOResult result = FileIO_Write(desc, buffer, sizeof buffer, &written);
   if (result != FILEIO_SUCCESS) {
      err = errno;
      Log_Warning("FILE: %s write of '%s' failed: %s\n",
                  "FileLockCreateMemberFile", entryFilePath, FileErrText(err));
      FileIO_Close(desc);
      // A failure must not be returned as 0, or the caller would go on as if the member had been
      // written.
      return err == 0 ? EIO : err;
   }
   // Some file systems, network ones above all, report a failed write only at the close, so this
   // result matters as much as that of the write.
   if (FileIO_Close(desc) != FILEIO_SUCCESS) {
      err = errno;
      Log_Warning("FILE: %s close of '%s' failed: %s\n",
                  "FileLockCreateMemberFile", entryFilePath, FileErrText(err));
      return err == 0 ? EIO : err;
   }
   if (written != sizeof buffer) {
      Log_Warning("FILE: %s write length issue on '%s': %zd and %zd\n",
                  "FileLockCreateMemberFile", entryFilePath, (ssize_t)written,
                  (ssize_t)sizeof buffer);
      return EIO;
   }
   err = FileRename(entryFilePath, memberFilePath);
   if (err != 0) {
      Log_Warning("FILE: %s FileRename of '%s' to '%s' failed: %s\n",
                  "FileLockCreateMemberFile", entryFilePath, memberFilePath,
                  FileErrText(err));
      return err;
   }
   return 0;
}

// Copies pathName but takes over memberFilePath, which the caller must not free afterwards.
static FileLockToken *
FileLockMakeToken(const char *pathName, char *memberFilePath)
{
   FileLockToken *token = (FileLockToken *)Util_SafeCalloc(1, sizeof *token);

   token->signature = FILELOCK_SIGNATURE;
   token->portable = true;
   token->pathName = Util_SafeStrdup(pathName);
   token->lockFilePath = memberFilePath;
   return token;
}

// Carries out the steps of one request in their required order. A NULL token with *err at 0 means
// that the wait ran out; FileLock_Lock relies on this.
static FileLockToken *
FileLockIntrinsicPortable(const char *pathName, const char *lockDir,
                          LockValues *myValues, int *err)
{
   char *entryDirectory = NULL;
   char *entryFilePath = NULL;
   char *memberFilePath = NULL;
   FileIODescriptor desc;
   FileLockToken *token = NULL;
   FileIOResult result;

   *err = FileLockCreateEntryDirectory(lockDir, &entryDirectory,
                                       &entryFilePath, &memberFilePath,
                                       &myValues->memberName);
   if (*err != 0) {
      // If the lock directory cannot be written, a reader is let through without a member file,
      // and release has nothing to delete. An exclusive request fails with the error.
      if ((*err == EACCES || *err == EROFS) && !myValues->exclusivity) {
         Log_Warning("FILE: %s implicit %s lock succeeded on '%s'.\n",
                     "FileLockIntrinsicPortable", "S", pathName);
         *err = 0;
         return FileLockMakeToken(pathName, fileLockImplicitShared);
      }
      return NULL;
   }

   FileIO_Invalidate(&desc);
   result = FileIO_Create(&desc, entryFilePath,
                          FILEIO_OPEN_ACCESS_WRITE | FILEIO_OPEN_ACCESS_NOFOLLOW,
                          FILEIO_OPEN_CREATE_SAFE, 0644);
   if (result != FILEIO_SUCCESS) {
      *err = errno == 0 ? EIO : errno;
      // The second removal is only an attempt and its result is ignored, since other requesters
      // may have entries in the lock directory.
      FileRemoveDirectory(entryDirectory);
      FileRemoveDirectory(lockDir);
      goto done;
   }

   *err = FileLockScanner(lockDir, FileLockNumberScan, myValues, false);
   // The ticket scan has to run while the entry directory exists. It tells the others that a
   // ticket is being chosen, and they hold back their judgement until it is published.
   if (*err != 0) {
      FileIO_Close(&desc);
      FileDeletion(entryFilePath, false);
      FileRemoveDirectory(entryDirectory);
      FileRemoveDirectory(lockDir);
      goto done;
   }
   // One above the highest ticket found, so the first requester in an empty directory gets 1.
   myValues->lamportNumber++;

   *err = FileLockCreateMemberFile(&desc, myValues, entryFilePath,
                                   memberFilePath);
   if (*err != 0) {
      FileDeletion(entryFilePath, false);
      FileDeletion(memberFilePath, false);
      FileRemoveDirectory(lockDir);
      goto done;
   }

   *err = FileRemoveDirectory(entryDirectory);
   // The entry directory goes only after the member is published, because its absence tells others
   // that the ticket can be seen. It also has to go before the next scan, which would otherwise
   // wait for it.
   if (*err != 0) {
      FileDeletion(entryFilePath, false);
      FileDeletion(memberFilePath, false);
      FileRemoveDirectory(lockDir);
      goto done;
   }

   *err = FileLockScanner(lockDir, FileLockWaitForPossession, myValues, true);
   if (*err == 0) {
      token = FileLockMakeToken(pathName, memberFilePath);
      // The token owns the path now; clearing it keeps the clean-up below from freeing it.
      memberFilePath = NULL;
   } else {
      // Withdraws the published ticket, since later requesters would otherwise wait for a member
      // that no longer wants the lock.
      FileDeletion(memberFilePath, false);
      FileRemoveDirectory(lockDir);
      if (*err == EAGAIN) {
         *err = 0;   /* the wait ran out */
      }
   }

done:
   free(entryDirectory);
   free(entryFilePath);
   free(memberFilePath);
   return token;
}

// Expects a normalized path, since both the name of the lock directory and the checksum are made
// from its spelling. Returns a token, or NULL with *err set, where 0 stands for a timeout.
FileLockToken *
FileLockIntrinsic(const char *pathName, bool exclusive,
                  uint32_t maxWaitTimeMsec, int *err)
{
   LockValues myValues;
   char *lockDir = Str_SafeAsprintf(NULL, "%s%s", pathName, FILELOCK_SUFFIX);
   // Room for the ten digits of the largest 32-bit value and the NUL. myValues points to this
   // array, so it has to live until the request is finished.
   char checksum[16];
   FileLockToken *token;

   memset(&myValues, 0, sizeof myValues);
   myValues.machineID = (char *)FileLockGetMachineID();
   myValues.executionID = FileLockGetExecutionID();
   myValues.exclusivity = exclusive;
   myValues.lockType = (char *)(exclusive ? "X" : "S");
   snprintf(checksum, sizeof checksum, "%u", FileLockLocationChecksum(lockDir));
   myValues.locationChecksum = checksum;
   myValues.lamportNumber = 0;
   myValues.startTimeMsec = FileLockNowMsec();
   myValues.maxWaitTimeMsec = maxWaitTimeMsec;

   {
      // Restores the caller's errno at the end of this block; failures are reported through err
      // alone.
      FileErrnoSaver keep;
      token = FileLockIntrinsicPortable(pathName, lockDir, &myValues, err);
   }

   // The machine id belongs to the process-wide cache and the checksum to the stack, so neither is
   // freed here.
   free(myValues.memberName);
   free(myValues.executionID);
   free(lockDir);
   return token;
}

// Deleting the member file is what gives up the lock, as waiters watch for it to vanish. The token
// is freed even if that deletion fails, so it must not be used again after either result.
int
FileLockRelease(FileLockToken *token)
{
   int err = 0;

   // The marker is recognized by its address, not its contents. It is static memory, so it must
   // not reach free.
   if (token->lockFilePath != fileLockImplicitShared) {
      char *lockDir = Str_SafeAsprintf(NULL, "%s%s", token->pathName,
                                       FILELOCK_SUFFIX);
      err = FileDeletion(token->lockFilePath, false);
      FileRemoveDirectory(lockDir);
      free(lockDir);
      free(token->lockFilePath);
   }
   token->signature = 0;
   free(token->pathName);
   free(token);
   return err;
}

// Only looks for member names and does not read the files or test their owners. A requester that
// has published its ticket and is still waiting counts too. A missing lock directory means
// unlocked and is not an error.
bool
FileLockIsLocked(const char *pathName, int *err)
{
   char *lockDir = Str_SafeAsprintf(NULL, "%s%s", pathName, FILELOCK_SUFFIX);
   char **names = NULL;
   int num = File_ListDirectory(lockDir, &names);
   bool locked = false;

   free(lockDir);
   if (num == -1) {
      *err = errno == ENOENT ? 0 : errno;
      return false;
   }
   *err = 0;
   for (int i = 0; i < num; i++) {
      if (names[i][0] == 'M') {
         locked = true;
      }
      // The loop does not stop at the first member, because each name has to be freed.
      free(names[i]);
   }
   free(names);
   return locked;
}

/* The directory part made absolute; the last component kept as given. */
static char *
FileLockNormalizePath(const char *filePath)
{
   // Different spellings of one directory have to lead to the same lock directory and checksum, or
   // two processes would lock the same file without noticing each other. The result is NULL if the
   // directory cannot be resolved, which the public functions report as EINVAL.
   char *dir = NULL;
   char *base = NULL;
   char *result = NULL;

   File_SplitPath(filePath, &dir, &base);
   // Without a directory part, "name" becomes "./name", while "/name" stays at the root.
   if (dir[0] == '\0') {
      result = Str_SafeAsprintf(NULL, "%s%s", filePath[0] == '/' ? "/" : "./",
                                base);
   } else {
      char *full = File_FullPath(dir);
      if (full != NULL) {
         result = Str_SafeAsprintf(NULL, "%s/%s", full, base);
         free(full);
      }
   }
   free(dir);
   free(base);
   return result;
}

static void
FileLockAppendMessage(MsgList **msgs, int err)
{
   if (msgs != NULL) {
      MsgList_Append(msgs, "@&!*@*@(msg.fileLock.posix)A file locking error "
                     "(%d) has occurred: %s.", err, FileErrText(err));
   }
}

// Turns readOnly into a shared lock and otherwise asks for an exclusive one. Both err and msgs may
// be NULL. A message is added only when no token is returned.
FileLockToken *
FileLock_Lock(const char *filePath, bool readOnly, uint32_t maxWaitTimeMsec,
              int *err, MsgList **msgs)
{
   char *normalized = FileLockNormalizePath(filePath);
   FileLockToken *token = NULL;
   int res = 0;

   if (normalized == NULL) {
      res = EINVAL;
   } else {
      token = FileLockIntrinsic(normalized, !readOnly, maxWaitTimeMsec, &res);
      free(normalized);
      // The lower layer reports a timeout as NULL without an error; it is turned into EAGAIN here
      // so that the caller can tell it from success.
      if (token == NULL && res == 0) {
         res = EAGAIN;
      }
   }
   if (token == NULL) {
      FileLockAppendMessage(msgs, res);
   }
   if (err != NULL) {
      *err = res;
   }
   return token;
}

// Consumes the token whatever the result. False means that the member file could not be deleted;
// the error goes to err and msgs where these are given.
bool
FileLock_Unlock(FileLockToken *lockToken, int *err, MsgList **msgs)
{
   int res = FileLockRelease(lockToken);

   if (err != NULL) {
      *err = res;
   }
   if (res != 0) {
      FileLockAppendMessage(msgs, res);
   }
   return res == 0;
}

// A false result can also mean that the test failed, so a caller that needs the difference has to
// look at err.
bool
FileLock_IsLocked(const char *filePath, int *err, MsgList **msgs)
{
   char *normalized = FileLockNormalizePath(filePath);
   int res = 0;
   bool locked = false;

   if (normalized == NULL) {
      res = EINVAL;
   } else {
      locked = FileLockIsLocked(normalized, &res);
      free(normalized);
   }
   if (res != 0) {
      FileLockAppendMessage(msgs, res);
   }
   if (err != NULL) {
      *err = res;
   }
   return locked;
}
