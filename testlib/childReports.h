/*
 * childReports.h --
 *
 *    "key=value" report lines from a forked child to its parent test over
 *    a pipe: the child writes them, the parent reads them as they come
 *    while its poll loop runs.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "runUntil.h"

namespace nvltest {

inline void
SetNonBlocking(int fd)
{
   fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

/* One "key=value" line; newlines in the value travel as '|'. */
inline void
Report(int fd, const std::string &key, std::string value)
{
   for (char &c : value) {
      if (c == '\n') {
         c = '|';
      }
   }
   std::string line = key + "=" + value + "\n";
   size_t off = 0;
   while (off < line.size()) {
      ssize_t n = write(fd, line.data() + off, line.size() - off);
      if (n <= 0) {
         return;
      }
      off += (size_t)n;
   }
}

/* The child's report lines, read as they come while the loop runs. */
class Reports {
public:
   explicit Reports(int fd) : fd(fd) { SetNonBlocking(fd); }
   ~Reports() { close(fd); }
   Reports(const Reports &) = delete;
   Reports &operator=(const Reports &) = delete;
   /* The next value of key, running the loop meanwhile; "(none)" at the limit. */
   std::string Next(const std::string &key, int ms = 30000)
   {
      std::string value = "(none)";
      nvltest::RunPollUntil(
         [&] {
            Read();
            auto &q = values[key];
            if (q.empty()) {
               return false;
            }
            value = q.front();
            q.erase(q.begin());
            return true;
         },
         ms);
      return value;
   }
   std::vector<std::string> All(const std::string &key)
   {
      Read();
      return values[key];
   }

private:
   void Read()
   {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
         pending.append(buf, (size_t)n);
      }
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
         std::string line = pending.substr(0, nl);
         pending.erase(0, nl + 1);
         size_t eq = line.find('=');
         values[line.substr(0, eq)].push_back(line.substr(eq + 1));
      }
   }
   int fd;
   std::string pending;
   std::map<std::string, std::vector<std::string>> values;
};

}  // namespace nvltest
