/*
 * config.h --
 *
 *    Configuration getters: the preference getters with the key given as
 *    a printf format (formatted into 1024 bytes). The default comes first.
 *    Before Preference_Init every getter answers its default.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CONFIG_FMT(n) __attribute__((format(printf, n, n + 1)))

bool Config_GetBool(bool def, const char *fmt, ...) CONFIG_FMT(2);
int32_t Config_GetTriState(int32_t def, const char *fmt, ...) CONFIG_FMT(2);
int32_t Config_GetLong(int32_t def, const char *fmt, ...) CONFIG_FMT(2);
int64_t Config_GetInt64(int64_t def, const char *fmt, ...) CONFIG_FMT(2);
double Config_GetDouble(double def, const char *fmt, ...) CONFIG_FMT(2);
/* Allocated results; the caller frees them. */
char *Config_GetString(const char *def, const char *fmt, ...) CONFIG_FMT(2);
char *Config_GetText(const char *def, const char *fmt, ...) CONFIG_FMT(2);
char *Config_GetExpandedString(const char *def, const char *fmt, ...) CONFIG_FMT(2);
bool Config_NotSet(const char *fmt, ...) CONFIG_FMT(1);

/* The tristate when it is 0 or 1, else the default. */
bool Config_TriStateOrDefault(bool def, int32_t tristate);

/* Reserved setters and updates; nothing calls them and each ends the program. */
void Config_SetBool(bool value, const char *fmt, ...) CONFIG_FMT(2);
void Config_SetTriState(int32_t value, const char *fmt, ...) CONFIG_FMT(2);
void Config_SetLong(int32_t value, const char *fmt, ...) CONFIG_FMT(2);
void Config_SetInt64(int64_t value, const char *fmt, ...) CONFIG_FMT(2);
void Config_SetDouble(double value, const char *fmt, ...) CONFIG_FMT(2);
void Config_SetString(const char *value, const char *fmt, ...) CONFIG_FMT(2);
void Config_Unset(const char *fmt, ...) CONFIG_FMT(1);
void Config_NeverSave(const char *fmt, ...) CONFIG_FMT(1);
bool Config_Load(const char *path);
bool Config_Write(void);
bool Config_WriteNoMsg(void);
bool Config_FileIsWritable(void);
bool Config_FileIsPresent(void);
bool Config_IsModified(const char *fmt, ...) CONFIG_FMT(1);
void Config_Reload(void);
void Config_Clear(void);

#undef CONFIG_FMT

#ifdef __cplusplus
}
#endif
