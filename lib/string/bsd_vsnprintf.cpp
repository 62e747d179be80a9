// placeholder until the engine lands: glibc does the formatting.
#include <stdio.h>
#include <stdlib.h>
#include "bsd_output.h"

int
BsdVsnprintfCore(char **outbuf, const char *, char, const char *,
                 size_t bufSize, const char *fmt0, va_list ap)
{
   if (*outbuf == NULL) {
      return vasprintf(outbuf, fmt0, ap);
   }
   return vsnprintf(*outbuf, bufSize, fmt0, ap);
}

int
BsdVsnprintf(char **outbuf, size_t bufSize, const char *fmt0, va_list ap)
{
   return BsdVsnprintfCore(outbuf, NULL, 0, ".", bufSize, fmt0, ap);
}

int
BsdVsnprintfCLocale(char **outbuf, size_t bufSize, const char *fmt0, va_list ap)
{
   return BsdVsnprintfCore(outbuf, NULL, 0, ".", bufSize, fmt0, ap);
}
