/*
 * logConfig.cpp --
 *
 *    How log set-up reads its settings: a dictionary entry first, then the
 *    preference key (with the output's name after a dot), then the key
 *    with the application prefix. A value equal to the default never
 *    overrides, so a later stage cannot force a setting back to its
 *    default. Also the per-module filters and the program's accessor.
 */
#include <stdlib.h>
#include <string.h>

#include "config.h"
#include "dictionary.h"
#include "log.h"
#include "logInt.h"
#include "str.h"
#include "util.h"

// The caller frees the result in both cases. With output "x", key "log.append" becomes
// "log.append.x"; a NULL name leaves the key bare.
static char *
LogKeyWithOutput(const char *key, const char *outputName)
{
   if (outputName != NULL) {
      return Str_SafeAsprintf(NULL, "%s.%s", key, outputName);
   }
   return Util_SafeStrdup(key);
}

// An empty prefix counts as none; otherwise the key would begin with a dot.
static bool
LogUsePrefix(const char *appPrefix, bool useAppPrefix)
{
   return useAppPrefix && appPrefix != NULL && appPrefix[0] != '\0';
}

/*
 * The cascade for a plain value: dictGet reads the dictionary entry,
 * prefGet one preference key; a preference equal to the default never
 * overrides.
 */
template <typename T, typename DictGet, typename PrefGet>
static T
LogGetValue(const char *appPrefix, const char *outputName, const char *key,
            Dictionary *dict, bool havePrefs, bool useAppPrefix, T def,
            DictGet dictGet, PrefGet prefGet)
{
   T result = def;

   // The dictionary is asked for the bare key, without the output's name, so outputs that share a
   // dictionary share its entries.
   if (dict != NULL) {
      result = dictGet(dict, key);
   }
   if (!havePrefs) {
      return result;
   }
   char *k2 = LogKeyWithOutput(key, outputName);
   T v = prefGet(k2);

   // A preference equal to def looks the same as an unset one. With def true and a dictionary
   // value of false, a preference of true leaves the result false.
   if (v != def) {
      result = v;
   }
   if (LogUsePrefix(appPrefix, useAppPrefix)) {
      // k3 extends k2, so it keeps the output's name: prefix "app" and output "x" give
      // "app.log.append.x". Read last, it wins over both earlier stages.
      char *k3 = Str_SafeAsprintf(NULL, "%s.%s", appPrefix, k2);

      v = prefGet(k3);
      if (v != def) {
         result = v;
      }
      free(k3);
   }
   free(k2);
   return result;
}

bool
LogGetBool(const char *appPrefix, const char *outputName, const char *key,
           Dictionary *dict, const PreferenceAccessor *accessor, bool useAppPrefix,
           bool def)
{
   // LogGetValue calls the second lambda only when havePrefs is true, so a NULL accessor or one
   // without getBool is never called through.
   return LogGetValue<bool>(
      appPrefix, outputName, key, dict, accessor != NULL && accessor->getBool != NULL,
      useAppPrefix, def,
      [def](Dictionary *d, const char *k) { return Dict_GetBool(d, def, "%s", k); },
      [accessor, def](const char *k) { return accessor->getBool(accessor, def, k); });
}

int32_t
LogGetInt32(const char *appPrefix, const char *outputName, const char *key,
            Dictionary *dict, const PreferenceAccessor *accessor, bool useAppPrefix,
            int32_t def)
{
   return LogGetValue<int32_t>(
      appPrefix, outputName, key, dict, accessor != NULL && accessor->getInt != NULL,
      useAppPrefix, def,
      [def](Dictionary *d, const char *k) { return Dict_GetLong(d, def, "%s", k); },
      [accessor, def](const char *k) { return accessor->getInt(accessor, def, k); });
}

// A NULL value never counts as different, even from a non-NULL def, so a missing string cannot
// wipe out one found earlier.
static bool
LogStringDiffers(const char *value, const char *def)
{
   if (def == NULL) {
      return value != NULL;
   }
   return value != NULL && strcmp(value, def) != 0;
}

// The same cascade as LogGetValue, but with ownership: at each preference stage either the old
// result or the new value is freed, never both. The caller frees what is returned, which may be
// NULL.
char *
LogGetString(const char *appPrefix, const char *outputName, const char *key,
             Dictionary *dict, const PreferenceAccessor *accessor, bool useAppPrefix,
             const char *def)
{
   char *result = def != NULL ? Util_SafeStrdup(def) : NULL;

   if (dict != NULL) {
      free(result);
      result = Dict_GetString(dict, def, "%s", key);
   }
   if (accessor == NULL || accessor->getString == NULL) {
      return result;
   }
   char *k2 = LogKeyWithOutput(key, outputName);
   char *v = accessor->getString(accessor, def, k2);

   if (LogStringDiffers(v, def)) {
      free(result);
      result = v;
   } else {
      free(v);
   }
   if (LogUsePrefix(appPrefix, useAppPrefix)) {
      char *k3 = Str_SafeAsprintf(NULL, "%s.%s", appPrefix, k2);

      v = accessor->getString(accessor, def, k3);
      if (LogStringDiffers(v, def)) {
         free(result);
         result = v;
      } else {
         free(v);
      }
      free(k3);
   }
   free(k2);
   return result;
}

int32_t
LogGetLevel(const char *appPrefix, const char *outputName, const char *key,
            Dictionary *dict, const PreferenceAccessor *accessor, bool useAppPrefix,
            int32_t def)
{
   // Asking with a NULL default makes any name that is present count as a difference. So, unlike
   // with the numeric getters, a preference naming the default level does override a dictionary
   // entry.
   char *name = LogGetString(appPrefix, outputName, key, dict, accessor, useAppPrefix,
                             NULL);
   int32_t level = def;

   if (name != NULL) {
      if (strcmp(name, "none") == 0) {
         level = -1;
      } else {
         int32_t found = Log_LevelFromName(name);

         // An unknown name leaves level at def, while "none" was turned into -1 before the lookup.
         if (found >= 0) {
            level = found;
         }
      }
      free(name);
   }
   return level;
}

void
Log_ReadModuleFilters(const char *appPrefix, const PreferenceAccessor *accessor)
{
   static const char *const keys[2] = { "log.filter.minLogLevel",
                                        "log.filter.minStderrLevel" };

   if (accessor == NULL) {
      return;
   }
   // Module indices start at 1 and LOG_MODULE_COUNT is included.
   for (int32_t index = 1; index <= LOG_MODULE_COUNT; index++) {
      for (int k = 0; k < 2; k++) {
         char *key = Str_SafeAsprintf(NULL, "%s.%s", keys[k], LogModuleName(index));
         // No dictionary and no output name: only the preference "log.filter.minLogLevel." plus
         // the module's name and its prefixed form are read, the prefixed one winning. NULL means
         // neither gave a value, and the module's level is left alone.
         char *value = LogGetString(appPrefix, NULL, key, NULL, accessor, true, NULL);

         if (value != NULL) {
            /* A level name gives its number, any other text -1. */
            int32_t level = Log_LevelFromName(value);

            if (k == 0) {
               Log_SetLogLevel(index, level);
            } else {
               Log_SetStderrLevel(index, level);
            }
            free(value);
         }
         free(key);
      }
   }
}

// The accessor argument is unused here and in the callbacks below. The key is passed through "%s",
// so a percent sign in it is not taken as a format.
static char *
LogAccessorGetString(const PreferenceAccessor *, const char *def, const char *key)
{
   return Config_GetString(def, "%s", key);
}

static int32_t
LogAccessorGetInt(const PreferenceAccessor *, int32_t def, const char *key)
{
   return Config_GetLong(def, "%s", key);
}

static bool
LogAccessorGetBool(const PreferenceAccessor *, bool def, const char *key)
{
   return Config_GetBool(def, "%s", key);
}

static bool
LogAccessorIsUnset(const PreferenceAccessor *, const char *key)
{
   return Config_NotSet("%s", key);
}

static char *
LogAccessorDup(const PreferenceAccessor *, const char *s)
{
   return Util_SafeStrdup(s);
}

static void *
LogAccessorIdentity(const PreferenceAccessor *, void *arg)
{
   return arg;
}

// All three typed getters are filled in, so the NULL checks on them in LogGetBool, LogGetInt32 and
// LogGetString pass for this table.
static const PreferenceAccessor logConfigAccessor = {
   .op0 = NULL,
   .op1 = NULL,
   .getString = LogAccessorGetString,
   .dupString3 = LogAccessorDup,
   .dupString4 = LogAccessorDup,
   .op5 = LogAccessorIdentity,
   .op6 = LogAccessorIdentity,
   .op7 = LogAccessorIdentity,
   .dupString8 = LogAccessorDup,
   .getInt = LogAccessorGetInt,
   .op10 = LogAccessorIdentity,
   .op11 = LogAccessorIdentity,
   .op12 = LogAccessorIdentity,
   .getBool = LogAccessorGetBool,
   .op14 = LogAccessorIdentity,
   .op15 = LogAccessorIdentity,
   .op16 = LogAccessorIdentity,
   .op17 = LogAccessorIdentity,
   .op18 = LogAccessorIdentity,
   .op19 = LogAccessorIdentity,
   .op20 = LogAccessorIdentity,
   .op21 = LogAccessorIdentity,
   .isUnset = LogAccessorIsUnset,
   .op23 = LogAccessorIdentity,
   .op24 = LogAccessorIdentity,
   .op25 = LogAccessorIdentity,
   .op26 = LogAccessorIdentity,
   .op27 = LogAccessorIdentity,
};

// The table is static and constant, so the pointer stays valid for the program's life and is not
// to be freed.
const PreferenceAccessor *
Log_GetConfigAccessor(void)
{
   return &logConfigAccessor;
}
