/*
 * config.cpp --
 *
 *    Configuration getters: format the key, then read it through the
 *    preference layers. The reserved setters and updates end the program;
 *    nothing in the system writes configuration through them.
 */

#include "config.h"

#include <stdarg.h>

#include "panic.h"
#include "preference.h"
#include "str.h"

#define CONFIG_FORMAT_NAME(buf, fmt)                  \
   char buf[1024];                                    \
   do {                                               \
      va_list args_;                                  \
      va_start(args_, fmt);                           \
      Str_Vsnprintf(buf, sizeof buf, fmt, args_);     \
      va_end(args_);                                  \
   } while (0)


bool
Config_GetBool(bool def, const char *fmt, ...)
{
   CONFIG_FORMAT_NAME(name, fmt);
   return Preference_GetBool(def, name);
}


int32_t
Config_GetTriState(int32_t def, const char *fmt, ...)
{
   CONFIG_FORMAT_NAME(name, fmt);
   return Preference_GetTriState(def, name);
}


int32_t
Config_GetLong(int32_t def, const char *fmt, ...)
{
   CONFIG_FORMAT_NAME(name, fmt);
   return Preference_GetLong(def, name);
}


int64_t
Config_GetInt64(int64_t def, const char *fmt, ...)
{
   CONFIG_FORMAT_NAME(name, fmt);
   return Preference_GetInt64(def, name);
}


double
Config_GetDouble(double def, const char *fmt, ...)
{
   CONFIG_FORMAT_NAME(name, fmt);
   return Preference_GetDouble(def, name);
}


char *
Config_GetString(const char *def, const char *fmt, ...)
{
   CONFIG_FORMAT_NAME(name, fmt);
   return Preference_GetString(def, name);
}


char *
Config_GetText(const char *def, const char *fmt, ...)
{
   CONFIG_FORMAT_NAME(name, fmt);
   return Preference_GetString(def, name);
}


char *
Config_GetExpandedString(const char *def, const char *fmt, ...)
{
   CONFIG_FORMAT_NAME(name, fmt);
   return Preference_GetExpandedString(def, name);
}


bool
Config_NotSet(const char *fmt, ...)
{
   CONFIG_FORMAT_NAME(name, fmt);
   return Preference_NotSet(name);
}


bool
Config_TriStateOrDefault(bool def, int32_t tristate)
{
   return tristate == 0 || tristate == 1 ? tristate == 1 : def;
}


/*
 * The reserved operations report the source position they have always
 * reported, so crash reports stay comparable across builds.
 */
#define CONFIG_TYPE_UL "lib/config/configTypeUL"
#define CONFIG_UL "lib/config/configUL"

void Config_SetBool(bool, const char *, ...)
{ Panic("NOT_IMPLEMENTED %s:%d\n", CONFIG_TYPE_UL, 38); }
void Config_SetTriState(int32_t, const char *, ...)
{ Panic("NOT_IMPLEMENTED %s:%d\n", CONFIG_TYPE_UL, 38); }
void Config_SetLong(int32_t, const char *, ...)
{ Panic("NOT_IMPLEMENTED %s:%d\n", CONFIG_TYPE_UL, 38); }
void Config_SetInt64(int64_t, const char *, ...)
{ Panic("NOT_IMPLEMENTED %s:%d\n", CONFIG_TYPE_UL, 38); }
void Config_SetDouble(double, const char *, ...)
{ Panic("NOT_IMPLEMENTED %s:%d\n", CONFIG_TYPE_UL, 38); }
void Config_SetString(const char *, const char *, ...)
{ Panic("NOT_IMPLEMENTED %s:%d\n", CONFIG_TYPE_UL, 38); }
void Config_Unset(const char *, ...)
{ Panic("NOT_IMPLEMENTED %s:%d\n", CONFIG_UL, 70); }
void Config_NeverSave(const char *, ...)
{ Panic("NOT_IMPLEMENTED %s:%d\n", CONFIG_UL, 80); }
bool Config_Load(const char *)
{ Panic("NOT_REACHED %s:%d\n", CONFIG_UL, 123); }
bool Config_Write(void)
{ Panic("NOT_REACHED %s:%d\n", CONFIG_UL, 132); }
bool Config_WriteNoMsg(void)
{ Panic("NOT_IMPLEMENTED %s:%d\n", CONFIG_UL, 142); }
bool Config_FileIsWritable(void)
{ Panic("NOT_IMPLEMENTED %s:%d\n", CONFIG_UL, 151); }
bool Config_FileIsPresent(void)
{ Panic("NOT_IMPLEMENTED %s:%d\n", CONFIG_UL, 160); }
bool Config_IsModified(const char *, ...)
{ Panic("NOT_IMPLEMENTED %s:%d\n", CONFIG_UL, 169); }
void Config_Reload(void)
{ Panic("NOT_IMPLEMENTED %s:%d\n", CONFIG_UL, 179); }
void Config_Clear(void)
{ Panic("NOT_IMPLEMENTED %s:%d\n", CONFIG_UL, 216); }
