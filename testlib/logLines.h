/*
 * logLines.h --
 *
 *    Header-only log output for tests that check which lines a module
 *    logs: install one, run the code, look at Text() or Has(). Only tests
 *    that link the log library include it.
 */
#pragma once

#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "log.h"

namespace nvltest {

struct LogLines {
   LogOutput head;              /* first: the log sees a LogOutput */
   std::mutex lock;
   std::vector<std::string> lines;
   std::vector<bool> continued;   /* per line: a later line of one message */

   static void Write(LogOutput *out, const LogLineRecord *record, size_t length,
                     const char *text)
   {
      LogLines *self = reinterpret_cast<LogLines *>(out);
      std::lock_guard<std::mutex> g(self->lock);
      self->lines.emplace_back(text, length);
      self->continued.push_back(record != nullptr && record->continuation != 0);
   }
   static bool Start(LogOutput *) { return true; }
   static void Free(LogOutput *out)
   {
      LogLines *self = reinterpret_cast<LogLines *>(out);
      free(self->head.name);
      delete self;
   }

   /* Replaces every output with a fresh capture of levels up to info. */
   static LogLines *Install()
   {
      Log_Exit();
      Log_SetLogLevel(0, LOGLEVEL_INFO);
      LogLines *self = new LogLines();
      memset(&self->head, 0, sizeof self->head);
      self->head.version = LOG_OUTPUT_VERSION;
      self->head.kind = LOG_OUTPUT_TYPE_5;
      self->head.name = strdup("testcapture");
      self->head.minLogLevel = LOGLEVEL_INFO;
      self->head.minStderrLevel = -1;
      self->head.write = Write;
      self->head.start = Start;
      self->head.free = Free;
      if (!Log_RegisterOutput(&self->head)) {
         abort();
      }
      return self;
   }

   /*
    * One capture for the whole test program, added beside whatever
    * outputs are registered on its first use and kept until exit (its
    * free does nothing, so the pointer stays good). For tests that set up
    * no log of their own and only ask whether a line was written.
    */
   static LogLines *Shared()
   {
      static LogLines *shared = [] {
         LogLines *self = new LogLines();
         self->head.version = LOG_OUTPUT_VERSION;
         self->head.kind = LOG_OUTPUT_TYPE_2;
         self->head.name = (char *)"lines";
         self->head.minLogLevel = LOGLEVEL_INFO;
         self->head.minStderrLevel = -1;
         self->head.write = Write;
         self->head.start = Start;
         self->head.free = [](LogOutput *) {};
         if (!Log_RegisterOutput(&self->head)) {
            abort();
         }
         return self;
      }();
      return shared;
   }

   /* True when one captured line holds the piece. */
   bool HasLine(const std::string &piece)
   {
      std::lock_guard<std::mutex> g(lock);
      for (const std::string &l : lines) {
         if (l.find(piece) != std::string::npos) {
            return true;
         }
      }
      return false;
   }

   /* How many captured lines are exactly this one. */
   size_t CountLines(const std::string &line)
   {
      std::lock_guard<std::mutex> g(lock);
      size_t n = 0;
      for (const std::string &l : lines) {
         n += l == line;
      }
      return n;
   }

   std::string Text()
   {
      std::lock_guard<std::mutex> g(lock);
      std::string all;
      for (const std::string &l : lines) {
         all += l;
      }
      return all;
   }
   bool Has(const std::string &piece) { return Text().find(piece) != std::string::npos; }
   void Clear()
   {
      std::lock_guard<std::mutex> g(lock);
      lines.clear();
      continued.clear();
   }
};

} // namespace nvltest
