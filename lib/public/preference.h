/*
 * preference.h --
 *
 *    The six preference layers, searched in this order; the first layer
 *    that defines a key answers:
 *       0 global settings   <libdir>/settings
 *       1 non-persistent    command-line key=value settings
 *       2 user preferences  ~/.nelvor/preferences
 *       3 user defaults     ~/.nelvor/config
 *       4 host defaults     /etc/nelvor/config
 *       5 site defaults     <libdir>/config
 *    Until Preference_Init every getter returns its default (and logs
 *    the early-lookup line). Callable from any thread.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum PreferenceLayer {
   PREFERENCE_GLOBAL_SETTINGS = 0,
   PREFERENCE_NON_PERSISTENT = 1,
   PREFERENCE_USER_PREFERENCES = 2,
   PREFERENCE_USER_DEFAULTS = 3,
   PREFERENCE_HOST_DEFAULTS = 4,
   PREFERENCE_SITE_DEFAULTS = 5,
   PREFERENCE_LAYER_COUNT = 6,
} PreferenceLayer;

bool Preference_Init(void);
bool Preference_InitWithoutUserFiles(void);
void Preference_Exit(void);

bool Preference_GetBool(bool def, const char *name);
int32_t Preference_GetTriState(int32_t def, const char *name);
int32_t Preference_GetLong(int32_t def, const char *name);
int64_t Preference_GetInt64(int64_t def, const char *name);
double Preference_GetDouble(double def, const char *name);
/* Allocated copy; null when both the value and the default are null. */
char *Preference_GetString(const char *def, const char *name);
char *Preference_GetExpandedString(const char *def, const char *name);

/* Defines "name=value" in the non-persistent layer. */
void Preference_SetFromString(const char *text, bool replace);
bool Preference_NotSet(const char *name);
void Preference_Log(void);

/* The lookup behind every getter: a pointer to the value or to *pDefault. */
const void *PreferenceGet(const void *pDefault, uint32_t type, const char *name);

#ifdef __cplusplus
}
#endif
