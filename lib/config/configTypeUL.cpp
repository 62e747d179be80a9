/*
 * configTypeUL.cpp --
 *
 *    The reserved typed configuration setters. Nothing in the system writes
 *    configuration through them: each ends the program. The lines they
 *    report are fixed so crash reports stay comparable across builds.
 */

#include "config.h"

#include "vm_assert.h"

void Config_SetBool(bool, const char *, ...) { NOT_IMPLEMENTED_AT(38); }
void Config_SetTriState(int32_t, const char *, ...) { NOT_IMPLEMENTED_AT(38); }
void Config_SetLong(int32_t, const char *, ...) { NOT_IMPLEMENTED_AT(38); }
void Config_SetInt64(int64_t, const char *, ...) { NOT_IMPLEMENTED_AT(38); }
void Config_SetDouble(double, const char *, ...) { NOT_IMPLEMENTED_AT(38); }
void Config_SetString(const char *, const char *, ...) { NOT_IMPLEMENTED_AT(38); }
