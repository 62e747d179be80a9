/*
 * fileTestHelper.cpp --
 *
 *    Helpers linked into every test of the file library.
 */

#include "fileTestHelper.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "file.h"
#include "msg.h"
#include "msgList.h"

namespace filetest {

// The verdict travels as exit status 0 or 1 and the text through a pipe. A child killed by a
// signal counts as failure, since WIFEXITED is then false.
bool
RunInChild(const std::function<bool(std::string *why)> &body, std::string *why)
{
   int fds[2];
   if (pipe(fds) != 0) {
      *why = "pipe failed";
      return false;
   }
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[0]);
      std::string text;
      bool ok = body(&text);
      ssize_t w = write(fds[1], text.data(), text.size());
      (void)w;
      // _exit skips the exit handlers and stdio flushing inherited from the test process, which
      // would otherwise run twice.
      _exit(ok ? 0 : 1);
   }
   // While the parent holds its own write end, read would never see end of file. Reading comes
   // before waitpid because a child with more text than the pipe holds would block in write.
   close(fds[1]);
   std::string text;
   char buf[512];
   ssize_t n;
   while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      text.append(buf, n);
   }
   close(fds[0]);
   int status = 0;
   waitpid(pid, &status, 0);
   *why = text;
   return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string>
ListSorted(const std::string &dir)
{
   char **names = NULL;
   int n = File_ListDirectory(dir.c_str(), &names);
   std::vector<std::string> out;
   for (int i = 0; i < n; i++) {
      out.push_back(names[i]);
      free(names[i]);
   }
   free(names);
   std::sort(out.begin(), out.end());
   return out;
}

std::string
TakeMessages()
{
   MsgList *list = Msg_GetMsgListAndReset();
   std::string out;
   /* Oldest first: the pending list is in the order appended. */
   for (MsgList *m = list; m != NULL; m = m->next) {
      // Each node is copied with its link cut so that one message is formatted at a time, followed
      // by "|": two messages give "a|b|". The copy is shallow, so only the list is freed.
      MsgList one = *m;
      one.next = NULL;
      char *s = MsgList_ToString(&one);
      if (s != NULL) {
         out += s;
         free(s);
      }
      out += "|";
   }
   MsgList_Free(list);
   return out;
}

// A file that cannot be opened gives the same result as an empty one.
std::string
Slurp(const std::string &path)
{
   std::string out;
   int fd = open(path.c_str(), O_RDONLY);
   if (fd < 0) {
      return out;
   }
   char buf[4096];
   ssize_t n;
   while ((n = read(fd, buf, sizeof buf)) > 0) {
      out.append(buf, n);
   }
   close(fd);
   return out;
}

void
Spit(const std::string &path, const std::string &data)
{
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
   if (fd >= 0) {
      ssize_t w = write(fd, data.data(), data.size());
      (void)w;
      close(fd);
   }
}

} // namespace filetest
