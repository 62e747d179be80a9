/*
 * Small helpers shared by the fuzz targets: a scratch directory that lives
 * as long as the process, whole-file writes, the code-set engine choice
 * and a reader that takes choices off the front of an input.
 */
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "codeset.h"

namespace nvlfuzz {

/* Stops the run on a broken property, saying which. */
[[noreturn]] inline void
Fail(const char *why)
{
   fprintf(stderr, "fuzz property broken: %s\n", why);
   abort();
}

/* A directory made once per process and removed with its files at exit. */
inline const std::string &
ScratchDir()
{
   static std::string dir = [] {
      char tmpl[] = "/tmp/nvlfuzz.XXXXXX";
      if (mkdtemp(tmpl) == nullptr) {
         abort();
      }
      static std::string path = tmpl;
      atexit([] {
         std::string cmd = "rm -rf '" + path + "'";
         if (system(cmd.c_str()) != 0) {
            /* Nothing to do: a leftover scratch directory is harmless. */
         }
      });
      return path;
   }();
   return dir;
}

inline std::string
ScratchPath(const char *name)
{
   return ScratchDir() + "/" + name;
}

inline void
WriteWhole(const std::string &path, const void *data, size_t size)
{
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
   if (fd < 0) {
      abort();
   }
   const char *p = static_cast<const char *>(data);
   while (size > 0) {
      ssize_t n = write(fd, p, size);
      if (n <= 0) {
         abort();
      }
      p += n;
      size -= (size_t)n;
   }
   close(fd);
}

/*
 * Picks the code-set engine the way the program does: ICU when the data
 * file is in the directory handed to CodeSet_Init, the built-in one when
 * it is not.
 */
inline void
SelectEngine(bool icu)
{
   static std::string withData = [] {
      std::string d = ScratchPath("icu");
      if (mkdir(d.c_str(), 0700) != 0) {
         abort();
      }
      WriteWhole(d + "/" + CODESET_ICU_DATA_FILE, "", 0);
      return d;
   }();
   static std::string withoutData = [] {
      std::string d = ScratchPath("noicu");
      if (mkdir(d.c_str(), 0700) != 0) {
         abort();
      }
      return d;
   }();
   CodeSet_Init(icu ? withData.c_str() : withoutData.c_str());
}

/* Takes choice bytes off the front of an input; 0 once it is used up. */
struct Input {
   const uint8_t *data;
   size_t size;

   uint8_t Byte()
   {
      if (size == 0) {
         return 0;
      }
      size--;
      return *data++;
   }
};

} // namespace nvlfuzz
