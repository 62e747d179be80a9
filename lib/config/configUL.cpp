/*
 * configUL.cpp --
 *
 *    The reserved configuration updates (unset, load, write, reload ...).
 *    Nothing in the system calls them: each ends the program. The lines
 *    they report are fixed so crash reports stay comparable across builds.
 */

#include "config.h"

#include "vm_assert.h"

void Config_Unset(const char *, ...) { NOT_IMPLEMENTED_AT(70); }
void Config_NeverSave(const char *, ...) { NOT_IMPLEMENTED_AT(80); }
bool Config_Load(const char *) { NOT_REACHED_AT(123); }
bool Config_Write(void) { NOT_REACHED_AT(132); }
bool Config_WriteNoMsg(void) { NOT_IMPLEMENTED_AT(142); }
bool Config_FileIsWritable(void) { NOT_IMPLEMENTED_AT(151); }
bool Config_FileIsPresent(void) { NOT_IMPLEMENTED_AT(160); }
bool Config_IsModified(const char *, ...) { NOT_IMPLEMENTED_AT(169); }
void Config_Reload(void) { NOT_IMPLEMENTED_AT(179); }
void Config_Clear(void) { NOT_IMPLEMENTED_AT(216); }
