#include "logCapture.h"

#include <stdlib.h>
#include <string.h>

static void
CaptureWrite(LogOutput *output, const LogLineRecord *record, size_t length,
             const char *text)
{
   CaptureOutput *cap = reinterpret_cast<CaptureOutput *>(output);
   char prefix[256];
   size_t n = LogFormatLinePrefix(&cap->prefix, record, prefix, sizeof prefix);

   cap->lines.push_back(std::string(prefix, n) + std::string(text, length));
   cap->records.push_back(*record);
   if (cap->logFromWrite) {
      cap->logFromWrite = false;
      Log_Info("nested: from inside write\n");
   }
}

static bool
CaptureStart(LogOutput *)
{
   return true;
}

static void
CaptureFree(LogOutput *output)
{
   CaptureOutput *cap = reinterpret_cast<CaptureOutput *>(output);

   free(cap->head.name);
   delete cap;
}

CaptureOutput *
CaptureOutput_New(const char *name, int32_t minLevel, uint32_t kind)
{
   CaptureOutput *cap = new CaptureOutput();

   cap->head.version = LOG_OUTPUT_VERSION;
   cap->head.kind = kind;
   cap->head.wholeMessages = false;
   cap->head.name = strdup(name);
   cap->head.minLogLevel = minLevel;
   cap->head.minStderrLevel = -1;
   cap->head.write = CaptureWrite;
   cap->head.start = CaptureStart;
   cap->head.free = CaptureFree;
   cap->path = nullptr;
   cap->prefix = { true, true, true, true, false };
   return cap;
}

CaptureOutput *
CaptureOutput_Install(int32_t minLevel)
{
   Log_Exit();
   CaptureOutput *cap = CaptureOutput_New("capture", minLevel);

   if (!Log_RegisterOutput(&cap->head)) {
      abort();
   }
   return cap;
}
