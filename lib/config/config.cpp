/*
 * config.cpp --
 *
 *    Configuration getters: format the key, then read it through the
 *    preference layers. The reserved setters and updates are in
 *    configTypeUL.cpp and configUL.cpp.
 */

#include "config.h"

#include <stdarg.h>

#include "preference.h"
#include "str.h"

// Declares buf in the calling function, outside the do block, so the name can be used after the
// macro. It works only in a function with variable arguments whose last named parameter is fmt, as
// va_start requires. Being a real array, buf gives sizeof its full 1024 bytes.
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
   // The key is built before the lookup: a format of "a%d" with 3 asks the preference layer for
   // "a3".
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
   // Makes the same call as Config_GetString, so both give the same result for a key.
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
   // Only 0 and 1 count as an answer; another value, such as -1, gives def.
   return tristate == 0 || tristate == 1 ? tristate == 1 : def;
}
