/*
 * qvncResult.cpp --
 *
 *    Texts of the VNC result codes, for logs and error reports.
 */
#include "qvncResult.h"

const char *
QVNCResult_Name(QVNCResult result)
{
   switch (result) {
   case QVNC_SUCCESS:
      return "Success";
   case QVNC_OUT_OF_MEMORY:
      return "Out of memory";
   case QVNC_BUFFER_TOO_SMALL:
      return "The supplied buffer is not large enough for this operation";
   case QVNC_RETRY:
      return "Recoverable error, will retry";
   case QVNC_INTERNAL_ERROR:
      return "Internal error";
   case QVNC_CACHE_FULL:
      return "Unable to allocate room in cache for update";
   case QVNC_CURSOR_ENCODE_FAILED:
      return "Cursor failed to encode with available formats";
   default:
      return "Unknown error";
   }
}
