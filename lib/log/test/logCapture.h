/*
 * logCapture.h --
 *
 *    A line-capturing log output for tests, registered like the file
 *    output: every line arrives with the same prefix the file would write.
 */
#pragma once

#include <string>
#include <vector>

#include "log.h"

struct CaptureOutput {
   LogOutput head;                 // must be first
   char *path;                     // the file output's layout: unused here
   LogPrefixSettings prefix;
   std::vector<std::string> lines; // prefix + text, newline kept
   std::vector<LogLineRecord> records;
   bool logFromWrite = false;      // log from inside the write (nested)
};

/* Not registered; kind is the file kind unless given. */
CaptureOutput *CaptureOutput_New(const char *name = "capture", int32_t minLevel = 5,
                                 uint32_t kind = LOG_OUTPUT_TYPE_FILE);
/* Resets the facility and registers a fresh capture output. */
CaptureOutput *CaptureOutput_Install(int32_t minLevel = 5);
