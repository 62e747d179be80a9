/*
 * utilPath.h --
 *
 *    Sleeping on the monotonic clock, path expansion ("~", "~user",
 *    "$VAR"), canonical paths, IP literal tests and URI splitting with
 *    percent-decoding. No shared state except the "~" override, which is
 *    set during start-up.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sleeps at least the full interval, also across signals. */
void Util_Usleep(long usec);
void Util_Sleep(unsigned int sec);

char *Util_GetCanonicalPath(const char *path);
bool Util_IsIPv4Literal(const char *str);
bool Util_IsIPv6Literal(const char *str);
bool Util_IsIPLiteral(const char *str);

/* New expanded copy, or NULL (the reason is logged). */
char *Util_ExpandString(const char *fileName);
void Util_SetExpandHome(const char *home);

/*
 * A URI split in place: every pointer points into the owned string (or is
 * NULL when absent). A record can be split once.
 */
typedef struct UriParts {
   char *str;
   char *scheme;
   char *user;
   char *password;
   char *host;
   char *port;
   char *path;
   char *query;
   char *fragment;
   bool hostIsBracketed;
} UriParts;

/* Results of UriPartsUnescape. */
enum {
   URIPARTS_UNESCAPE_OK = 0,
   URIPARTS_UNESCAPE_BAD_ESCAPE = 1,
   URIPARTS_UNESCAPE_NUL = 2,
   URIPARTS_UNESCAPE_BAD_UTF8 = 3,
};

typedef bool (*UriPartsQueryParamFn)(const char *name, const char *value,
                                     void *data);

void UriParts_Init(UriParts *parts, char *str);
void UriParts_InitFromString(UriParts *parts, const char *str);
void UriParts_Destroy(UriParts *parts);
void UriParts_Split(UriParts *parts);
void UriParts_SplitAuthority(UriParts *parts);
char *UriPartsSplitAuthority(char *str, UriParts *parts);
int UriPartsUnescape(char *str);
bool UriParts_Parse(UriParts *parts);
bool UriParts_ForEachQueryParam(const char *query, UriPartsQueryParamFn cb,
                                void *data);
const char *UriParts_DefaultPort(const char *scheme);

#ifdef __cplusplus
}
#endif
