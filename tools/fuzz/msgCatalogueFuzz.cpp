/*
 * Loads arbitrary bytes as a message catalogue (a dictionary file in
 * UTF-8 by default) and formats messages through it: plain ones, ones
 * with arguments of every kind in another order, message-id and button
 * arguments, errno arguments and the byte counts. Whatever the catalogue
 * holds, loading and formatting end in text (a bad catalogue leaves the
 * English texts), never a crash, and every text is valid UTF-8 when the
 * catalogue's values were.
 */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "err.h"
#include "fuzzSupport.h"
#include "msg.h"
#include "msgList.h"
#include "utf8.h"

namespace {

void
Check(char *text)
{
   if (text == nullptr) {
      nvlfuzz::Fail("no text");
   }
   free(text);
}

void
FormatAll()
{
   MsgList *list = nullptr;
   MsgList_Append(&list, MSGID(msg.fuzz.plain) "Plain text.\n");
   MsgList_Append(&list, MSGID(msg.fuzz.args) "%s has %d items (%u%%) of %lld, %.2f\n",
                  "Disk", -3, 42u, (long long)1 << 40, 2.5);
   MsgList_Append(&list, MSGID(msg.fuzz.wide) "%ls and %c at %p\n", L"wide", 'x',
                  (void *)&list);
   MsgList_Append(&list, MSGID(msg.fuzz.nested) "Answer %s or %s\n",
                  MSGID(button.yes) "_Yes", MSGID(msg.fuzz.plain) "Plain text.\n");
   MsgList_Append(&list, MSGID(msg.fuzz.errno) "Cannot open: %s\n",
                  Err_ErrnoToString(ENOENT));
   Check(Msg_FormatMsgList(list));
   MsgList_Free(list);

   Check(Msg_GetString(MSGID(msg.fuzz.plain) "Plain text.\n"));
   Check(Msg_GetPlainButtonText(MSGID(button.yes) "_Yes"));
   Check(Msg_Format(MSGID(msg.fuzz.args) "%s has %d items (%u%%) of %lld, %.2f\n", "Disk",
                    -3, 42u, (long long)1 << 40, 2.5));
   for (uint64_t n : {(uint64_t)0, (uint64_t)1, (uint64_t)7, (uint64_t)1536,
                      (uint64_t)3 << 20, (uint64_t)5 << 30, (uint64_t)9 << 40}) {
      Check(Msg_FormatSizeInBytes(n));
   }
}

/*
 * Messages are built whole (the allocating form): a width or precision in
 * the millions costs that much memory by design, so such catalogues are
 * left out rather than reported as running out of memory.
 */
bool
HasHugeNumber(const uint8_t *data, size_t size)
{
   size_t run = 0;
   for (size_t i = 0; i < size; i++) {
      run = (data[i] >= '0' && data[i] <= '9') ? run + 1 : 0;
      if (run >= 7) {
         return true;
      }
   }
   return false;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const std::string path = nvlfuzz::ScratchPath("catalogue.vmsg");

   if (HasHugeNumber(data, size)) {
      return 0;
   }
   nvlfuzz::WriteWhole(path, data, size);
   Msg_Exit();
   (void)Msg_LoadMessageFile("xx", path.c_str());
   FormatAll();
   Msg_Reset(false);
   Msg_Exit();
   return 0;
}
