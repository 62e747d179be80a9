/*
 * url.cpp --
 *
 *    The info-id table and the information-page URLs built from it.
 *    urlLock guards the redirect ids and the parameter values; the table's
 *    ids and masks never change.
 */

#include "url.h"

#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "mxuser.h"
#include "productState.h"
#include "str.h"
#include "util.h"

#define URL_LOCK_RANK 0xff000000u
// A mask bit's position is the parameter's enum value, which is how URL_Get tests it with 1 << i.
#define URL_MASK_BUILD (1 << URLPARAM_BUILD)
/* The maker's information page; https, so the link cannot be altered on its way. */
#define URL_BASE "https://www.nelvor.com/info?id="

// A redirect of 0 means none, so the row's own id goes into the URL.
typedef struct URLRow {
   int32_t id;
   int32_t mask;
   int32_t redirect;
} URLRow;

// An id may occur more than once, as 1148 and 1150 do. URL_Get uses the first match, while
// URL_SetRedirect updates all matches so that they stay in step.
static URLRow gUrlRows[] = {
   { 2, 0, 0 }, { 4, 0, 0 }, { 5, URL_MASK_BUILD, 0 }, { 7, URL_MASK_BUILD, 0 },
   { 10, 0, 0 }, { 829, URL_MASK_BUILD, 0 }, { 19, 0, 0 }, { 128, 0, 0 },
   { 27, URL_MASK_BUILD, 0 }, { 34, 0, 0 }, { 846, 0, 0 }, { 154, 0, 0 },
   { 43, 0, 0 }, { 46, 0, 0 }, { 98, 0, 0 }, { 99, URL_MASK_BUILD, 0 },
   { 860, 0, 0 }, { 1421, 0, 0 }, { 1148, 0, 0 }, { 1150, 0, 0 },
   { 151, 0, 0 }, { 1148, 0, 0 }, { 1150, 0, 0 }, { 152, 0, 0 },
   { 161, 0, 0 }, { 1075, URL_MASK_BUILD, 0 }, { 238, URL_MASK_BUILD, 0 }, { 1071, 0, 0 },
   { 1361, URL_MASK_BUILD, 0 }, { 448, 0, 0 }, { 754, 0, 0 }, { 707, 0, 0 },
   { 708, URL_MASK_BUILD, 0 }, { 847, URL_MASK_BUILD, 0 }, { 1056, 0, 0 }, { 1076, 0, 0 },
   { 1077, 0, 0 }, { 1078, 0, 0 }, { 724, URL_MASK_BUILD, 0 }, { 1393, 0, 0 },
   { 549, 0, 0 }, { 1392, 0, 0 }, { 828, 0, 0 }, { 1070, 0, 0 },
};
static_assert(sizeof gUrlRows / sizeof gUrlRows[0] == 44, "44 info ids");

// Indexed by URLParam, so the order here must follow the enum.
static const char *const gUrlParamNames[URLPARAM_COUNT] = {
   "sn", "logFile", "coreLocation", "build",
};
// Heap copies owned by this table; null means unset, and URL_Get leaves such a parameter out.
static char *gUrlParams[URLPARAM_COUNT];
static MXUserExclLock *gUrlLock;

static MXUserExclLock *
URLLock(void)
{
   return MXUser_CreateSingletonExclLock(&gUrlLock, "urlLock", URL_LOCK_RANK);
}


// Letters and digits are copied and any other byte becomes a percent sign and two lower-case hex
// digits, so "a/b" gives "a%2fb". Text that does not fit is cut without notice, but never in the
// middle of an escape.
void
URL_Escape(const char *text, char *buf, size_t bufSize)
{
   size_t o = 0;

   if (bufSize == 0) {
      return;
   }
   // Read as unsigned char, since a negative char would be widened and print more than two hex
   // digits.
   for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++) {
      // Four bytes are the room for one escape and the terminator. The test applies to plain
      // characters too, so a buffer of 1 to 3 bytes yields an empty string.
      if (bufSize - o < 4) {
         break;
      }
      if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')) {
         buf[o++] = (char)*p;
      } else {
         Str_Sprintf(buf + o, bufSize - o, "%%%02x", *p);
         o += 3;
      }
   }
   buf[o] = '\0';
}


// Returns a string the caller must free, or null for id 0 or an id not in the table. The mask
// comes from the row of the requested id even when a redirect replaces the number: with 5
// redirected to 7, row 5 still decides the parameters.
char *
URL_Get(int32_t id, bool appendParams)
{
   const URLRow *row = NULL;
   char *url;

   if (id == 0) {
      return NULL;
   }
   // The search needs no lock because ids never change; the redirect is read only after the lock
   // is taken.
   for (const URLRow &r : gUrlRows) {
      if (r.id == id) {
         row = &r;
         break;
      }
   }
   if (row == NULL) {
      return NULL;
   }
   MXUser_AcquireExclLock(URLLock());
   url = Str_SafeAsprintf(NULL, "%s%d", URL_BASE, row->redirect != 0 ? row->redirect : id);
   if (appendParams) {
      // The build string is fetched on first need and kept until URL_SetParam or URL_Exit drops
      // it.
      if (gUrlParams[URLPARAM_BUILD] == NULL) {
         gUrlParams[URLPARAM_BUILD] = Util_SafeStrdup(ProductState_GetBuildString());
      }
      for (int i = 0; i < URLPARAM_COUNT; i++) {
         if ((row->mask & (1 << i)) == 0 || gUrlParams[i] == NULL) {
            continue;
         }
         char name[1024], value[1024];
         URL_Escape(gUrlParamNames[i], name, sizeof name);
         URL_Escape(gUrlParams[i], value, sizeof value);
         char *longer = Str_SafeAsprintf(NULL, "%1$s&%2$s=%3$s", url, name, value);
         free(url);
         url = longer;
      }
   }
   MXUser_ReleaseExclLock(gUrlLock);
   return url;
}


// The target is not looked up in the table, and a target of 0 removes the redirect. Returns false,
// with a warning logged, when id is 0 or unknown.
bool
URL_SetRedirect(int32_t id, int32_t targetId)
{
   bool found = false;

   if (id == 0) {
      Log_Warning("%s: Invalid ID %d.\n", "URL_SetRedirect", id);
      return false;
   }
   MXUser_AcquireExclLock(URLLock());
   for (URLRow &r : gUrlRows) {
      if (r.id == id) {
         r.redirect = targetId;
         found = true;
      }
   }
   MXUser_ReleaseExclLock(gUrlLock);
   if (!found) {
      Log_Warning("%s: ID %d doesn't exist.\n", "URL_SetRedirect", id);
   }
   return found;
}


// Stores its own copy, so the caller keeps ownership of value. Null unsets the parameter.
void
URL_SetParam(URLParam param, const char *value)
{
   MXUser_AcquireExclLock(URLLock());
   free(gUrlParams[param]);
   gUrlParams[param] = value != NULL ? Util_SafeStrdup(value) : NULL;
   MXUser_ReleaseExclLock(gUrlLock);
}


// Pointers are nulled after the free, so the module can be used again afterwards. Redirects and
// the lock are left as they are.
void
URL_Exit(void)
{
   MXUser_AcquireExclLock(URLLock());
   for (int i = 0; i < URLPARAM_COUNT; i++) {
      free(gUrlParams[i]);
      gUrlParams[i] = NULL;
   }
   MXUser_ReleaseExclLock(gUrlLock);
}
