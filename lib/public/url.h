/*
 * url.h --
 *
 *    Info ids: messages point the user to further information by a
 *    numeric id; URL_Get builds the information page's address for it,
 *    optionally with query parameters. Ids may be redirected to others.
 *    Callable from any thread.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum URLParam {
   URLPARAM_SN = 0,
   URLPARAM_LOGFILE = 1,
   URLPARAM_CORELOCATION = 2,
   URLPARAM_BUILD = 3,
   URLPARAM_COUNT = 4,
} URLParam;

char *URL_Get(int32_t id, bool appendParams);
bool URL_SetRedirect(int32_t id, int32_t targetId);
void URL_SetParam(URLParam param, const char *value);
void URL_Exit(void);
void URL_Escape(const char *text, char *buf, size_t bufSize);

#ifdef __cplusplus
}
#endif
