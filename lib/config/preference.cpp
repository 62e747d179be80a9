/*
 * preference.cpp --
 *
 *    The six preference layers and the typed getters over them. Start-up
 *    builds the layers once (Preference_Init); every module then reads its
 *    keys through the getters here or the Config_ wrappers, on any thread.
 *    Before the layers exist each getter answers its default.
 */

#include "preference.h"

#include <atomic>
#include <string.h>
#include <unistd.h>

#include "dictionary.h"
#include "log.h"
#include "msgList.h"
#include "mxuser.h"
#include "util.h"
#include "utilPath.h"
#include "vm_assert.h"
#include "preferenceInt.h"

#define PREFERENCE_LOCK_RANK 0xf0007100u
#define PREFERENCE_DEFAULT_LIBDIR "/usr/lib/nelvor"

typedef struct Preferences {
   MXUserRecLock *lock;
   Dictionary *layers[PREFERENCE_LAYER_COUNT];
   char *paths[PREFERENCE_LAYER_COUNT];
} Preferences;

static std::atomic<Preferences *> gPreferences{nullptr};

/* Test hook: where the host-defaults file lives (null: the real one). */
static const char *gHostDefaultsPath = nullptr;

void
PreferenceSetHostDefaultsPath(const char *path)
{
   gHostDefaultsPath = path;
}


static void
PreferenceLoadLayer(Preferences *prefs, int layer)
{
   MsgList *errs = NULL;

   if (prefs->paths[layer] == NULL) {
      return;
   }
   if (!Dictionary_LoadEx(prefs->layers[layer], prefs->paths[layer], &errs)) {
      MsgList_Log(errs);
      Log_Info("PREF Optional preferences file not found at %s. Using default values.\n",
               prefs->paths[layer]);
      MsgList_Free(errs);
   }
}


static void
PreferenceFreeLayers(Preferences *prefs)
{
   for (int i = 0; i < PREFERENCE_LAYER_COUNT; i++) {
      Dictionary_Free(prefs->layers[i]);
      free(prefs->paths[i]);
   }
   MXUser_DestroyRecLock(prefs->lock);
   free(prefs);
}


static char *
PreferenceJoin(const char *dir, const char *tail)
{
   size_t a = strlen(dir), b = strlen(tail);
   char *p = (char *)Util_SafeMalloc(a + b + 1);

   memcpy(p, dir, a);
   memcpy(p + a, tail, b + 1);
   return p;
}


static Preferences *
PreferenceLoadLayers(bool readUserFiles)
{
   Preferences *prefs = (Preferences *)Util_SafeCalloc(1, sizeof *prefs);
   const char *hostPath = gHostDefaultsPath != NULL ? gHostDefaultsPath
                                                    : "/etc/nelvor/config";
   bool disableUser;
   const char *def;
   const char *libdir;

   prefs->lock = MXUser_CreateRecLock("preferenceLock", PREFERENCE_LOCK_RANK);
   for (int i = 0; i < PREFERENCE_LAYER_COUNT; i++) {
      prefs->layers[i] = Dictionary_Create();
   }
   prefs->paths[PREFERENCE_HOST_DEFAULTS] = strdup(hostPath);

   /* The host file comes first: it says where the library directory is. */
   PreferenceLoadLayer(prefs, PREFERENCE_HOST_DEFAULTS);

   Dictionary *host = prefs->layers[PREFERENCE_HOST_DEFAULTS];
   bool falseValue = false;
   disableUser = *(bool *)Dictionary_GetEntry(host, &falseValue, DICT_BOOL,
                                              "disableUserPreferences");
   if (disableUser) {
      Log_Info("PREF Disabling user preferences because disableUserPreferences is set.\n");
   }

   def = PREFERENCE_DEFAULT_LIBDIR;
   libdir = *(const char **)Dictionary_GetEntry(host, &def, DICT_STRING, "libdir");
   if (libdir == NULL) {
      libdir = "";
   }
   prefs->paths[PREFERENCE_GLOBAL_SETTINGS] = PreferenceJoin(libdir, "/settings");
   prefs->paths[PREFERENCE_SITE_DEFAULTS] = PreferenceJoin(libdir, "/config");

   if (!disableUser && readUserFiles) {
      if (getuid() == geteuid()) {
         prefs->paths[PREFERENCE_USER_DEFAULTS] = Util_ExpandString("~/.nelvor/config");
         prefs->paths[PREFERENCE_USER_PREFERENCES] =
            Util_ExpandString("~/.nelvor/preferences");
      } else {
         Log_Info("setuid: ignoring user's config and preferences\n");
      }
   }

   PreferenceLoadLayer(prefs, PREFERENCE_GLOBAL_SETTINGS);
   PreferenceLoadLayer(prefs, PREFERENCE_SITE_DEFAULTS);
   PreferenceLoadLayer(prefs, PREFERENCE_USER_DEFAULTS);
   PreferenceLoadLayer(prefs, PREFERENCE_USER_PREFERENCES);
   return prefs;
}


static void
PreferencePublish(bool readUserFiles)
{
   if (gPreferences.load() != nullptr) {
      return;
   }
   Preferences *prefs = PreferenceLoadLayers(readUserFiles);
   Preferences *expected = nullptr;
   if (!gPreferences.compare_exchange_strong(expected, prefs)) {
      PreferenceFreeLayers(prefs);
   }
}


bool
Preference_Init(void)
{
   PreferencePublish(true);
   return true;
}


bool
Preference_InitWithoutUserFiles(void)
{
   PreferencePublish(false);
   return true;
}


void
Preference_Exit(void)
{
   Preferences *prefs = gPreferences.exchange(nullptr);

   if (prefs != NULL) {
      PreferenceFreeLayers(prefs);
   }
}


const void *
PreferenceGet(const void *pDefault, uint32_t type, const char *name)
{
   Preferences *prefs = gPreferences.load();
   Dictionary *dict = NULL;
   const void *result;

   if (prefs == NULL) {
      Log_Info("PREF early PreferenceGet(%s), using default\n", name);
      return pDefault;
   }
   MXUser_AcquireRecLock(prefs->lock);
   for (int i = 0; i < PREFERENCE_LAYER_COUNT; i++) {
      if (Dictionary_Exists(prefs->layers[i], name)) {
         dict = prefs->layers[i];
         break;
      }
   }
   if (dict == NULL) {
      dict = prefs->layers[PREFERENCE_USER_PREFERENCES];
   }
   result = Dictionary_GetEntry(dict, pDefault, type, name);
   MXUser_ReleaseRecLock(prefs->lock);
   return result;
}


bool
Preference_GetBool(bool def, const char *name)
{
   return *(const bool *)PreferenceGet(&def, DICT_BOOL, name);
}


int32_t
Preference_GetTriState(int32_t def, const char *name)
{
   return *(const int32_t *)PreferenceGet(&def, DICT_TRISTATE, name);
}


int32_t
Preference_GetLong(int32_t def, const char *name)
{
   return *(const int32_t *)PreferenceGet(&def, DICT_LONG, name);
}


int64_t
Preference_GetInt64(int64_t def, const char *name)
{
   return *(const int64_t *)PreferenceGet(&def, DICT_INT64, name);
}


double
Preference_GetDouble(double def, const char *name)
{
   return *(const double *)PreferenceGet(&def, DICT_DOUBLE, name);
}


/*
 * A string value copied (or expanded) while the lock still holds it: a
 * setter replacing the value on another thread frees the old one.
 */
static char *
PreferenceCopyString(const char *def, const char *name, bool expand)
{
   Preferences *prefs = gPreferences.load();

   if (prefs != NULL) {
      MXUser_AcquireRecLock(prefs->lock);
   }
   const char *value = *(const char *const *)PreferenceGet(&def, DICT_STRING, name);
   char *copy = value == NULL ? NULL : expand ? Util_ExpandString(value) : Util_SafeStrdup(value);
   if (prefs != NULL) {
      MXUser_ReleaseRecLock(prefs->lock);
   }
   return copy;
}


char *
Preference_GetString(const char *def, const char *name)
{
   return PreferenceCopyString(def, name, false);
}


char *
Preference_GetExpandedString(const char *def, const char *name)
{
   return PreferenceCopyString(def, name, true);
}


void
Preference_SetFromString(const char *text, bool replace)
{
   Preferences *prefs = gPreferences.load();

   VERIFY(prefs != NULL);
   MXUser_AcquireRecLock(prefs->lock);
   if (replace) {
      Dictionary_DefineFromText(prefs->layers[PREFERENCE_NON_PERSISTENT], text, NULL);
   } else {
      Dictionary_DefineNewFromText(prefs->layers[PREFERENCE_NON_PERSISTENT], text, NULL);
   }
   MXUser_ReleaseRecLock(prefs->lock);
}


bool
Preference_NotSet(const char *name)
{
   Preferences *prefs = gPreferences.load();
   bool notSet = true;

   if (prefs == NULL) {
      return true;
   }
   MXUser_AcquireRecLock(prefs->lock);
   for (int i = 0; i < PREFERENCE_LAYER_COUNT; i++) {
      if (!Dictionary_IsDefaultValue(prefs->layers[i], name)) {
         notSet = false;
         break;
      }
   }
   MXUser_ReleaseRecLock(prefs->lock);
   return notSet;
}


void
Preference_Log(void)
{
   static const char *const headers[PREFERENCE_LAYER_COUNT] = {
      "DICT --- GLOBAL SETTINGS %s\n",
      "DICT --- NON PERSISTENT %s\n",
      "DICT --- USER PREFERENCES %s\n",
      "DICT --- USER DEFAULTS %s\n",
      "DICT --- HOST DEFAULTS %s\n",
      "DICT --- SITE DEFAULTS %s\n",
   };
   Preferences *prefs = gPreferences.load();

   if (prefs == NULL) {
      return;
   }
   MXUser_AcquireRecLock(prefs->lock);
   for (int i = 0; i < PREFERENCE_LAYER_COUNT; i++) {
      bool userLayer = i == PREFERENCE_USER_PREFERENCES || i == PREFERENCE_USER_DEFAULTS;
      if (userLayer && prefs->paths[i] == NULL) {
         continue;
      }
      Log_Info(headers[i], prefs->paths[i] != NULL ? prefs->paths[i] : "(null)");
      Dictionary_Log(prefs->layers[i]);
   }
   MXUser_ReleaseRecLock(prefs->lock);
}
