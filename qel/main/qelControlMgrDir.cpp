/*
 * qelControlMgrDir.cpp --
 *
 *    The directory of the control sockets, in a file of its own: the
 *    parent UI (and its stand-ins) compute the same path, and need none
 *    of the display core that the control manager's own file brings in.
 */
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include "qelControlMgr.h"
#include "str.h"

void
QELControlMgr_GetSocketDir(char *buf, size_t bufSize)
{
   uid_t uid = geteuid();
   struct passwd pw, *result = nullptr;
   char scratch[1024];
   if (getpwuid_r(uid, &pw, scratch, sizeof scratch, &result) == 0 && result != nullptr &&
       result->pw_name[0] != '\0' && strchr(result->pw_name, '/') == nullptr) {
      Str_Snprintf(buf, bufSize, "/tmp/nelvor-%s/qelctrl", result->pw_name);
   } else {
      Str_Snprintf(buf, bufSize, "/tmp/nelvor-uid-%d/qelctrl", (int)uid);
   }
}
