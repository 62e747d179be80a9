/*
 * msgList.cpp --
 *
 *    Lists of localisable messages, newest first. A node owns its id, its
 *    English format and the arguments captured from the caller's va_list,
 *    so the text can be formatted later (in any language) by the user
 *    message layer. A list belongs to whoever builds it: no locking.
 */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "dynbuf.h"
#include "log.h"
#include "msgList.h"
#include "msgfmt.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

// Carrier for text without an id. With "100% done" as the argument, the node gets id
// "msg.literal", format "%s" and the text as argument 1, so its percent sign is not parsed.
static const char literalIdFmt[] = MSG_MAGIC "(msg.literal)%s";

/* Where the id of "@&!*@*@(id)format" ends, or NULL when it has none. */
static const char *
MsgListIdEnd(const char *idFmt)
{
   if (idFmt == NULL || strncmp(idFmt, MSG_MAGIC, MSG_MAGIC_LEN) != 0 ||
       idFmt[MSG_MAGIC_LEN] != '(') {
      return NULL;
   }
   // A missing ')' also gives NULL, so an unfinished marker makes the whole string literal text.
   return strchr(idFmt + MSG_MAGIC_LEN + 1, ')');
}

// Needs a non-NULL idEnd from MsgListIdEnd on the same string. "(msg.a)Hi %s" after the magic
// gives id "msg.a" and format "Hi %s". The zeroed node has no arguments and no successor.
static MsgList *
MsgListNewNode(const char *idFmt, const char *idEnd)
{
   const char *idStart = idFmt + MSG_MAGIC_LEN + 1;
   MsgList *m = (MsgList *)Util_SafeCalloc(1, sizeof *m);

   m->id = Util_SafeStrndup(idStart, idEnd - idStart);
   m->format = Util_SafeStrdup(idEnd + 1);
   return m;
}

void
MsgList_VAppend(MsgList **list, const char *idFmt, va_list args)
{
   const char *idEnd = MsgListIdEnd(idFmt);

   if (idEnd == NULL) {
      /* A literal text is never taken as a format. */
      MsgList_Append(list, literalIdFmt, idFmt);
      return;
   }
   // Without a list the message is dropped before anything is allocated or read from args.
   if (list == NULL) {
      return;
   }

   MsgList *m = MsgListNewNode(idFmt, idEnd);
   char *error;
   // The values are copied now because args is gone once the caller returns. A format that cannot
   // be captured ends the process.
   if (!MsgFmt_GetArgsSimple(m->format, args, &m->args, &m->numArgs, &error)) {
      Panic("%s error: %s\nformat <%s>\n", __FUNCTION__, error, m->format);
   }
   m->next = *list;
   *list = m;
}

void
MsgList_Append(MsgList **list, const char *idFmt, ...)
{
   va_list args;

   va_start(args, idFmt);
   MsgList_VAppend(list, idFmt, args);
   va_end(args);
}

// Takes a string with no arguments to capture. If its text holds a directive such as "%s",
// formatting finds no argument for it and yields no text.
void
MsgList_AppendStr(MsgList **list, const char *idStr)
{
   const char *idEnd = MsgListIdEnd(idStr);

   if (idEnd == NULL) {
      MsgList_Append(list, literalIdFmt, idStr);
      return;
   }
   if (list == NULL) {
      return;
   }
   MsgList *m = MsgListNewNode(idStr, idEnd);
   m->next = *list;
   *list = m;
}

MsgList *
MsgList_VCreate(const char *idFmt, va_list args)
{
   // Must start as NULL: the append stores the old head as the new node's next.
   MsgList *list = NULL;

   MsgList_VAppend(&list, idFmt, args);
   return list;
}

MsgList *
MsgList_Create(const char *idFmt, ...)
{
   MsgList *list = NULL;
   va_list args;

   va_start(args, idFmt);
   MsgList_VAppend(&list, idFmt, args);
   va_end(args);
   return list;
}

MsgList *
MsgList_CreateStr(const char *idStr)
{
   MsgList *list = NULL;

   MsgList_AppendStr(&list, idStr);
   return list;
}

MsgList *
MsgList_Copy(const MsgList *src)
{
   MsgList *result = NULL;
   // tail points at the link to fill next, so nodes are added at the end and the copy keeps the
   // source order.
   MsgList **tail = &result;

   for (; src != NULL; src = src->next) {
      MsgList *m = (MsgList *)Util_SafeCalloc(1, sizeof *m);
      m->id = Util_SafeStrdup(src->id);
      m->format = Util_SafeStrdup(src->format);
      if (src->args != NULL) {
         m->args = MsgFmt_CopyArgs(src->args, src->numArgs);
         VERIFY(m->args != NULL);
      }
      m->numArgs = src->numArgs;
      *tail = m;
      tail = &m->next;
   }
   return result;
}

void
MsgList_Free(MsgList *messages)
{
   while (messages != NULL) {
      // Read before the node is freed.
      MsgList *next = messages->next;
      free(messages->id);
      free(messages->format);
      MsgFmt_FreeArgs(messages->args, messages->numArgs);
      free(messages);
      messages = next;
   }
}

// Takes ownership of messages, even when list is NULL, in which case they are freed. Appending [c,
// b] to [a] gives [c, b, a].
void
MsgList_AppendMsgList(MsgList **list, MsgList *messages)
{
   if (list == NULL || messages == NULL) {
      MsgList_Free(messages);
      return;
   }
   MsgList *last = messages;
   while (last->next != NULL) {
      last = last->next;
   }
   last->next = *list;
   *list = messages;
}

// Returns the id of the last node, the oldest message. The string still belongs to the list.
const char *
MsgList_GetMsgID(const MsgList *messages)
{
   if (messages == NULL) {
      return NULL;
   }
   while (messages->next != NULL) {
      messages = messages->next;
   }
   return messages->id;
}

/* The node's text and the separator that follows it ("" or "\n"). */
static char *
MsgListFormat(const MsgList *m, const char **sep)
{
   // NULL when the format does not fit the captured arguments. The callers then print an empty
   // text followed by a newline.
   char *text = MsgFmt_Asprintf(NULL, m->format, m->args, m->numArgs);
   size_t len = text != NULL ? strlen(text) : 0;

   *sep = (len > 0 && text[len - 1] == '\n') ? "" : "\n";
   return text;
}

// The caller frees the result. Nodes "A\n" and "B" give "A\nB\n"; an empty list gives NULL, not
// "".
char *
MsgList_ToString(const MsgList *messages)
{
   if (messages == NULL) {
      return NULL;
   }
   DynBuf out;
   DynBuf_Init(&out);
   for (const MsgList *m = messages; m != NULL; m = m->next) {
      const char *sep;
      char *text = MsgListFormat(m, &sep);
      if (text != NULL) {
         DynBuf_SafeAppend(&out, text, strlen(text), __FILE__, __LINE__);
      }
      DynBuf_SafeAppend(&out, sep, strlen(sep), __FILE__, __LINE__);
      free(text);
   }
   return DynBuf_DetachString(&out);
}

void
MsgList_Log(const MsgList *messages)
{
   for (const MsgList *m = messages; m != NULL; m = m->next) {
      const char *sep;
      char *text = MsgListFormat(m, &sep);
      Log_Info("[%s] %s%s", m->id, text != NULL ? text : "", sep);
      free(text);
   }
}

bool
MsgList_Present(const MsgList *messages)
{
   return messages != NULL;
}
