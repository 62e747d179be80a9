/*
 * logInt.h --
 *
 *    What the log facility's own source files share.
 */
#pragma once

#include "log.h"

/*
 * Every file output starts with the LogOutput head followed by its path,
 * so the core can answer Log_GetFileName without knowing the rest.
 */
typedef struct LogFileOutputHead {
   LogOutput head;
   char *path;
} LogFileOutputHead;

static inline const char *
LogFileOutputPath(const LogOutput *output)
{
   return ((const LogFileOutputHead *)output)->path;
}

/*
 * Copies the old file output's text into the new one and deletes the old
 * file; installed by the file output. Without it, a copying replacement
 * is refused.
 */
extern bool (*LogFileCopyHook)(LogOutput *oldOutput, LogOutput *newOutput);

const char *LogModuleName(int32_t index);
