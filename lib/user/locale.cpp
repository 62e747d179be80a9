/*
 * locale.cpp --
 *
 *    Which message language the user's locale asks for, and errno texts
 *    in that language. Locale_GetDefault changes the process locale for a
 *    moment, so it runs during start-up only.
 */

#define _GNU_SOURCE 1
#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "err.h"
#include "localeInt.h"
#include "log.h"
#include "posix.h"
#include "userUtil.h"
#include "util.h"

static bool
LocaleIsPlain(const char *name)
{
   return strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0;
}


// Returns a heap copy of the locale name, which the caller frees, or null when the name is plain
// or cannot be had. For example, if the process is in "C" and the environment asks for
// "de_DE.UTF-8", the category is switched, that name is copied, and "C" is put back.
char *
Locale_GetDefault(int category)
{
   const char *current = setlocale(category, NULL);
   char *result = NULL;

   if (current == NULL) {
      Log_Info("LOCALE cannot get initial locale for category %d.\n", category);
      return NULL;
   }
   // A locale the program has already set wins, and the environment is not consulted.
   if (!LocaleIsPlain(current)) {
      return Util_SafeStrdup(current);
   }
   // The string from setlocale may be overwritten by the next setlocale call, so the name needed
   // for the restore is copied first.
   char *saved = Util_SafeStrdup(current);
   const char *chosen = setlocale(category, "");
   if (chosen == NULL) {
      Log_Info("LOCALE cannot set default locale for category %d.\n", category);
   } else if (!LocaleIsPlain(chosen)) {
      // Copied before the restore below, for the same reason.
      result = Util_SafeStrdup(chosen);
   }
   setlocale(category, saved);
   free(saved);
   return result;
}


char *
Locale_GetDefaultNumeric(void)
{
   return Locale_GetDefault(LC_NUMERIC);
}


// The names array ends with a null pointer, which is what stops the lookup's inner loop.
typedef struct LocaleLanguage {
   const char *language;
   const char *const *names;
} LocaleLanguage;

static const char *const gDe[] = { "de_AT", "de_BE", "de_CH", "de_DE", "de_LI", "de_LU", NULL };
static const char *const gEs[] = {
   "es_AR", "es_BO", "es_CL", "es_CO", "es_CR", "es_CU", "es_DO", "es_EC", "es_ES", "es_GT",
   "es_HN", "es_MX", "es_NI", "es_PA", "es_PE", "es_PR", "es_PY", "es_SV", "es_US", "es_UY",
   "es_VE", NULL };
static const char *const gFr[] = { "fr_BE", "fr_CA", "fr_CH", "fr_FR", "fr_LU", NULL };
static const char *const gIt[] = { "it_CH", "it_IT", NULL };
static const char *const gJa[] = { "ja_JP", NULL };
static const char *const gKo[] = { "ko_KR", NULL };
static const char *const gNl[] = { "nl_AW", "nl_BE", "nl_NL", NULL };
static const char *const gPtBR[] = { "pt_BR", NULL };
static const char *const gRu[] = { "ru_RU", "ru_UA", NULL };
static const char *const gZhCN[] = { "zh_CN", NULL };
static const char *const gZhTW[] = { "zh_TW", NULL };

// Row order decides a short name that fits several rows: "zh" matches both Chinese entries and
// gets "zh_CN" because it comes first.
static const LocaleLanguage gLanguages[] = {
   { "de", gDe }, { "es", gEs }, { "fr", gFr }, { "it", gIt }, { "ja", gJa },
   { "ko", gKo }, { "nl", gNl }, { "pt_BR", gPtBR }, { "ru", gRu },
   { "zh_CN", gZhCN }, { "zh_TW", gZhTW },
};

/*
 * Over the part's own length, so a bare language such as "pt" or "zh"
 * finds its catalogue; an empty part would match every row.
 */
const char *
LocaleMatchLanguage(const char *locale)
{
   const char *dot = strchr(locale, '.');
   size_t n = dot != NULL ? (size_t)(dot - locale) : strlen(locale);

   if (n == 0) {
      return NULL;
   }
   // "de_CH.UTF-8" is compared over 5 characters: "de" is too short to match, then "de_CH" in its
   // list does, giving "de". A region that is not listed, such as "pt_PT", matches nothing. The
   // result points into the static table and must not be freed.
   for (const LocaleLanguage &l : gLanguages) {
      if (strncasecmp(locale, l.language, n) == 0) {
         return l.language;
      }
      for (const char *const *name = l.names; *name != NULL; name++) {
         if (strncasecmp(locale, *name, n) == 0) {
            return l.language;
         }
      }
   }
   return NULL;
}


// Returns a heap copy for the caller to free, or null when there is no usable locale or no
// matching language. Freeing locale before the copy is fine, since language points into the table
// and not into that string.
char *
Locale_GetUserLanguage(void)
{
   char *locale = Locale_GetDefault(LC_MESSAGES);
   const char *language = locale != NULL ? LocaleMatchLanguage(locale) : NULL;

   Log_Info("LOCALE %s -> %s\n", locale != NULL ? locale : "NULL",
            language != NULL ? language : "NULL");
   free(locale);
   return language != NULL ? Util_SafeStrdup(language) : NULL;
}


// Returns the error text as a heap string the caller frees. It builds a separate locale object
// from the environment, so the process locale stays unchanged.
char *
Locale_Errno2LocalString(int errnoValue)
{
   static bool logged = false;

   // The locale details are logged on the first call only, to keep repeated error lookups from
   // filling the log.
   if (!logged) {
      const char *all = setlocale(LC_ALL, NULL);
      const char *msgs = setlocale(LC_MESSAGES, NULL);
      const char *envAll = Posix_Getenv("LC_ALL");
      const char *envLang = Posix_Getenv("LANG");
      logged = true;
      Log_Info("%s: \"%s\" locale found. LC_ALL=%s, LANG=%s\n", "Locale_Errno2LocalString",
               all != NULL ? all : "", envAll != NULL ? envAll : "",
               envLang != NULL ? envLang : "");
      Log_Info("%s: locale(LC_ALL)=%s locale(LC_MESSAGES)=%s\n", "Locale_Errno2LocalString",
               all != NULL ? all : "", msgs != NULL ? msgs : "");
   }
   locale_t loc = newlocale(LC_MESSAGES_MASK, "", (locale_t)0);
   // If the environment names a locale that cannot be loaded, the text comes from
   // Err_ErrnoToString instead.
   if (loc == (locale_t)0) {
      return Util_SafeStrdup(Err_ErrnoToString(errnoValue));
   }
   // The text is copied before freelocale, because it may belong to the locale object.
   char *text = Util_SafeStrdup(strerror_l(errnoValue, loc));
   freelocale(loc);
   return text;
}
