/*
 * qelConfigInt.h --
 *
 *    The configuration key table that QELConfig_Load walks.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qel.h"

typedef enum QELConfigKind {
   QEL_CFG_BOOL,
   QEL_CFG_BOOL32,           /* a bool stored widened to 32 bits */
   QEL_CFG_TRISTATE,
   QEL_CFG_INT,
   QEL_CFG_INT8,             /* read as an integer, stored truncated */
   QEL_CFG_INT16,
   QEL_CFG_INT64,
   QEL_CFG_STRING,
   QEL_CFG_PATH,
   QEL_CFG_SETTING_BOOL,     /* read through the settings getters */
   QEL_CFG_SETTING_LONG64,
} QELConfigKind;

typedef struct QELConfigKey {
   const char *name;
   QELConfigKind kind;
   size_t offset;            /* in QELConfigBlock */
   union {
      int64_t i;
      const char *s;
   } def;
   const char *defaultFrom;  /* key whose loaded value is the default, or null */
} QELConfigKey;

extern const QELConfigKey qelConfigKeys[QEL_CONFIG_KEY_COUNT];

/* Module names of the per-module log levels, in their order. */
extern const char *const qelConfigLogModules[QEL_NUM_LOG_MODULES];
