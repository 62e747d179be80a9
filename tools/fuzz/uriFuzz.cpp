/*
 * URI splitting and decoding on arbitrary text: the whole split, the
 * authority split, the full parse with decoding, the query walk and the
 * percent decoder. Every part a split hands out must lie inside the
 * record's string; what the decoder accepts from the first escape on must
 * be valid UTF-8.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "utf8.h"
#include "utilPath.h"

namespace {

void
CheckInside(const UriParts *p, size_t len)
{
   const char *parts[] = {p->scheme, p->user, p->password, p->host,
                          p->port,   p->path, p->query,    p->fragment};
   for (const char *s : parts) {
      if (s != nullptr && (s < p->str || s > p->str + len ||
                           s + strlen(s) > p->str + len)) {
         abort();
      }
   }
}

bool
EachParam(const char *name, const char *value, void *data)
{
   if (name == nullptr) {
      abort();
   }
   (void)value;
   ++*static_cast<int *>(data);
   return true;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string text(reinterpret_cast<const char *>(data), size);
   const char *s = text.c_str();
   size_t len = strlen(s);
   UriParts parts;

   UriParts_InitFromString(&parts, s);
   UriParts_Split(&parts);
   CheckInside(&parts, len);
   if (parts.query != nullptr) {
      int n = 0;
      (void)UriParts_ForEachQueryParam(parts.query, EachParam, &n);
   }
   if (parts.scheme != nullptr) {
      (void)UriParts_DefaultPort(parts.scheme);
   }
   UriParts_Destroy(&parts);

   UriParts_InitFromString(&parts, s);
   UriParts_SplitAuthority(&parts);
   CheckInside(&parts, len);
   if (parts.host != nullptr) {
      (void)Util_IsIPLiteral(parts.host);
   }
   UriParts_Destroy(&parts);

   UriParts_InitFromString(&parts, s);
   (void)UriParts_Parse(&parts);
   CheckInside(&parts, len);
   UriParts_Destroy(&parts);

   /* Text before the first escape is kept as it is, unchecked. */
   char *copy = strdup(s);
   const char *firstEscape = strchr(s, '%');
   if (UriPartsUnescape(copy) == URIPARTS_UNESCAPE_OK &&
       (strlen(copy) > len ||
        (firstEscape != nullptr && !UTF8_IsValid(copy + (firstEscape - s))))) {
      abort();
   }
   free(copy);
   return 0;
}
