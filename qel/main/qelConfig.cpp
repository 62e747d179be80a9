/*
 * qelConfig.cpp --
 *
 *    Reads every configuration key of the display core once per power-on
 *    into QELGlobals, and applies the per-module log levels. The load runs
 *    on the main thread before the worker threads exist; the unload on the
 *    qel thread after their loops ended, so readers need no lock.
 */
#include <stdlib.h>
#include <string.h>

#include "config.h"
#include "log.h"
#include "preference.h"
#include "qelConfigInt.h"
#include "str.h"
#include "vm_assert.h"

const char *const qelConfigLogModules[QEL_NUM_LOG_MODULES] = {
   "qel", "qelHostCursor", "qelMouse", "qelKeyboard", "qelClient", "qelInput",
   "qelFrame", "qelServer", "qelRenderOps", "qelSWB", "qelCursorPosition", "qvnc",
   "qelDX11Window", "qelVulkanCmds", "msvga",
};

namespace {

const QELConfigKey *
QELConfigFind(const char *name)
{
   for (const QELConfigKey &k : qelConfigKeys) {
      if (strcmp(k.name, name) == 0) {
         return &k;
      }
   }
   return NULL;
}

/* The loaded value of a key as an integer (chained defaults). */
int64_t
QELConfigValue(const QELConfigKey *k)
{
   const uint8_t *field = (const uint8_t *)&qelGlobals.config + k->offset;
   switch (k->kind) {
   case QEL_CFG_BOOL:
   case QEL_CFG_SETTING_BOOL: return *(const bool *)field;
   case QEL_CFG_BOOL32: return *(const uint32_t *)field;
   case QEL_CFG_TRISTATE:
   case QEL_CFG_INT: return *(const int32_t *)field;
   case QEL_CFG_INT8: return *(const uint8_t *)field;
   case QEL_CFG_INT16: return *(const uint16_t *)field;
   case QEL_CFG_INT64:
   case QEL_CFG_SETTING_LONG64: return *(const int64_t *)field;
   default: NOT_REACHED();
   }
}

void
QELConfigRead(const QELConfigKey *k, int64_t def)
{
   uint8_t *field = (uint8_t *)&qelGlobals.config + k->offset;
   switch (k->kind) {
   case QEL_CFG_BOOL:
      *(bool *)field = Preference_GetBool(def != 0, k->name);
      break;
   case QEL_CFG_BOOL32:
      *(uint32_t *)field = Preference_GetBool(def != 0, k->name);
      break;
   case QEL_CFG_TRISTATE:
      *(int32_t *)field = Preference_GetTriState((int32_t)def, k->name);
      break;
   case QEL_CFG_INT:
      *(int32_t *)field = Preference_GetLong((int32_t)def, k->name);
      break;
   case QEL_CFG_INT8:
      *(uint8_t *)field = (uint8_t)Preference_GetLong((int32_t)def, k->name);
      break;
   case QEL_CFG_INT16:
      *(uint16_t *)field = (uint16_t)Preference_GetLong((int32_t)def, k->name);
      break;
   case QEL_CFG_INT64:
      *(int64_t *)field = Preference_GetInt64(def, k->name);
      break;
   case QEL_CFG_STRING:
      *(char **)field = Preference_GetString(k->def.s, k->name);
      break;
   case QEL_CFG_PATH:
      *(char **)field = Preference_GetExpandedString(k->def.s, k->name);
      break;
   case QEL_CFG_SETTING_BOOL:
      *(bool *)field = Config_GetBool(def != 0, "%s", k->name);
      break;
   case QEL_CFG_SETTING_LONG64:
      *(int64_t *)field = Config_GetLong((int32_t)def, "%s", k->name);
      break;
   }
}

} // namespace


void
QELConfig_Load(void)
{
   QELConfigBlock *c = &qelGlobals.config;

   if (qelGlobals.configLoaded) {
      Panic("VERIFY %s:%d\n", "qel/main/qelConfig", 246);
   }
   memset(c, 0, sizeof *c);

   for (const QELConfigKey &k : qelConfigKeys) {
      if (k.defaultFrom == NULL) {
         QELConfigRead(&k, k.def.i);
      }
   }
   /* Keys whose default is another key's value, read once that one is. */
   for (const QELConfigKey &k : qelConfigKeys) {
      if (k.defaultFrom != NULL) {
         const QELConfigKey *from = QELConfigFind(k.defaultFrom);
         VERIFY(from != NULL);
         QELConfigRead(&k, QELConfigValue(from));
      }
   }

   c->keyboardUngrabAllowed = c->qel_defaultAllowKeyboardUngrab && c->pref_allowKeyboardUngrab;
   c->renderOpsLogCaps = c->qel_renderops_verboseLogCaps || c->qel_renderOps_logCaps;
   c->glAcceptDriver = c->qel_gl_allowBlacklistedDrivers || c->qel_gl_allowUnsupportedDrivers;
   c->mtlBlendLogicOps = c->qel_mtl_enableFL11_1 ? 1 : c->qel_mtl_enableBlendLogicOps;
   c->noSHM = c->vga_noSHM || c->svga_noSHM || c->xinfo_noSHM;

   qelGlobals.configLoaded = true;
   QELConfig_LoadLogLevels();
}


void
QELConfig_Unload(void)
{
   qelGlobals.configLoaded = false;
   for (const QELConfigKey &k : qelConfigKeys) {
      if (k.kind == QEL_CFG_STRING || k.kind == QEL_CFG_PATH) {
         char **field = (char **)((uint8_t *)&qelGlobals.config + k.offset);
         free(*field);
         *field = NULL;
      }
   }
}


static int32_t
QELConfigLevel(int32_t value)
{
   if (value == 0) {
      return LOGLEVEL_INFO;
   }
   return value + 8 < LOGLEVEL_MAX ? value + 8 : LOGLEVEL_MAX;
}


void
QELConfig_LoadLogLevels(void)
{
   int32_t all = Preference_GetLong(0, "loglevel.qelAll");
   int32_t mtt = Preference_GetLong(0, "loglevel.qelAll.mtt");
   int32_t base = QELConfigLevel(all > mtt ? all : mtt);

   for (int i = 0; i < QEL_NUM_LOG_MODULES; i++) {
      char key[100];
      Str_Snprintf(key, sizeof key, "loglevel.%s", qelConfigLogModules[i]);
      int32_t m = Preference_GetLong(0, key);
      qelGlobals.logLevels[i] = (uint32_t)m;
      int32_t level = QELConfigLevel(m);
      if (base > level) {
         level = base;
      }
      int32_t index = Log_LookupModule(qelConfigLogModules[i]);
      if (index < 0) {
         continue;
      }
      int32_t current = Log_GetLogLevel(index);
      if (current != -1 && current > level) {
         level = current;
      }
      Log_SetLogLevel(index, level);
   }
}
