/*
 * err.cpp --
 *
 *    The errno text cache: two atomic hash tables, one from code to entry
 *    and one from the address of an entry's text back to the entry, so the
 *    message formatter can map a handed-out text back to its code.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "err.h"
#include "hashTable.h"
#include "util.h"

typedef struct ErrInfo {
   Err_Number number;
   char *string;
} ErrInfo;

static HashTable *errNumTable;
static HashTable *errPtrTable;

static void
ErrFreeEntry(void *value)
{
   ErrInfo *info = (ErrInfo *)value;

   free(info->string);
   free(info);
}

/* The GNU form: the text may or may not be written into the buffer. */
static const char *
ErrStrerror(Err_Number errorNumber, char *buf, size_t bufSize)
{
   return strerror_r(errorNumber, buf, bufSize);
}

/* Drops a trailing incomplete UTF-8 sequence. */
static void
ErrTrimIncompleteUtf8(char *s)
{
   size_t len = strlen(s);
   size_t i;
   unsigned char lead;
   size_t need;

   if (len == 0) {
      return;
   }
   i = len - 1;
   while (i > 0 && ((unsigned char)s[i] & 0xC0) == 0x80) {
      i--;
   }
   lead = (unsigned char)s[i];
   need = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
        : (lead & 0xF8) == 0xF0 ? 4 : 1;
   if (i + need > len) {
      s[i] = '\0';
   }
}

const char *
Err_ErrnoToString(Err_Number errorNumber)
{
   int savedErrno = errno;
   HashTable *numTable = HashTable_AllocOnce(&errNumTable, 2048,
                                             HASH_INT_KEY | HASH_FLAG_ATOMIC,
                                             ErrFreeEntry);
   const void *key = (const void *)(intptr_t)errorNumber;
   void *value = NULL;
   ErrInfo *info;

   if (HashTable_Lookup(numTable, key, &value)) {
      info = (ErrInfo *)value;
   } else {
      char buf[2048];
      ErrInfo *newInfo = (ErrInfo *)Util_SafeMalloc(sizeof *newInfo);

      newInfo->number = errorNumber;
      newInfo->string = Util_SafeStrdup(ErrStrerror(errorNumber, buf, sizeof buf));
      ErrTrimIncompleteUtf8(newInfo->string);
      info = (ErrInfo *)HashTable_LookupOrInsert(numTable, key, newInfo);
      if (info != newInfo) {
         ErrFreeEntry(newInfo);
      }
   }

   HashTable *ptrTable = HashTable_AllocOnce(&errPtrTable, 2048,
                                             HASH_INT_KEY | HASH_FLAG_ATOMIC, NULL);

   HashTable_LookupOrInsert(ptrTable, (const void *)info->string, info);
   errno = savedErrno;
   return info->string;
}

const char *
Err_CurrentErrnoString(void)
{
   return Err_ErrnoToString(errno);
}

Err_Number
Err_StringToErrno(const char *string)
{
   HashTable *ptrTable = __atomic_load_n(&errPtrTable, __ATOMIC_ACQUIRE);
   void *value = NULL;

   if (ptrTable == NULL || !HashTable_Lookup(ptrTable, (const void *)string, &value)) {
      return -1;
   }
   return ((ErrInfo *)value)->number;
}

void
Err_Exit(void)
{
   HashTable *numTable = __atomic_exchange_n(&errNumTable, (HashTable *)NULL,
                                             __ATOMIC_ACQ_REL);
   HashTable *ptrTable = __atomic_exchange_n(&errPtrTable, (HashTable *)NULL,
                                             __ATOMIC_ACQ_REL);

   if (ptrTable != NULL) {
      HashTable_Free(ptrTable);
   }
   if (numTable != NULL) {
      HashTable_Free(numTable);
   }
}
