/*
 * vmdbCtxUtil.cpp --
 *
 *    Utilities on a database through a context (see vmdbCtxUtil.h).
 *    Every path given is relative to the context's current path unless
 *    absolute; the message-list writer and reader move the current path
 *    and put it back on every return.
 *
 *    A stored message list, below the current path:
 *       msgList/#N/position      INT  place of the message in the list
 *       msgList/#N/msgid         STR
 *       msgList/#N/format        STR
 *       msgList/#N/numArgs       INT
 *       msgList/#N/argList/#M/index    INT  place of the argument
 *       msgList/#N/argList/#M/argType  STR  "int32" ... "errno"
 *       msgList/#N/argList/#M/integer  INT  integer types, float bits, errno
 *       msgList/#N/argList/#M/string   STR  "string8" and the errno text
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "log.h"
#include "strutil.h"
#include "vmdbCtxUtil.h"
#include "vmdbDbInt.h"

/* Argument type names by the message list's own type numbers. */
static const char *const kArgTypeNames[] = {
   "invalid", "int32", "int64", "ptr32", "ptr64", "float64",
   "string8", "string16", "string32", "errno",
};

// float64 counts as an integer type because its bits are stored in the "integer" field. The test
// relies on the type numbers from int32 to float64 being consecutive.
static bool
VmdbUtilIsIntegerType(uint32_t type)
{
   return type >= MSGFMT_ARG_INT32 && type <= MSGFMT_ARG_FLOAT64;
}

// The widening depends on the type: an int32 of -1 is stored as -1, while a ptr32 of 0xFFFFFFFF is
// stored as 4294967295. A float64 is stored by its bits, not rounded: 1.0 becomes
// 4607182418800017408.
static int64_t
VmdbUtilArgInteger(const MsgFmtArg *a)
{
   switch (a->type) {
   case MSGFMT_ARG_INT32:
      return a->value.signed32;
   case MSGFMT_ARG_PTR32:
      return a->value.unsigned32;
   case MSGFMT_ARG_FLOAT64: {
      int64_t bits;
      memcpy(&bits, &a->value.float64, sizeof bits);
      return bits;
   }
   default:
      return a->value.signed64;
   }
}

// The reverse of VmdbUtilArgInteger. It chooses the member by a->type, so the type must be set
// before the call.
static void
VmdbUtilSetArgInteger(MsgFmtArg *a, int64_t v)
{
   switch (a->type) {
   case MSGFMT_ARG_INT32:
      a->value.signed32 = (int32_t)v;
      break;
   case MSGFMT_ARG_PTR32:
      a->value.unsigned32 = (uint32_t)v;
      break;
   case MSGFMT_ARG_FLOAT64:
      memcpy(&a->value.float64, &v, sizeof v);
      break;
   default:
      a->value.signed64 = v;
      break;
   }
}

/* Makes a path relative to the current path absolute, in place. */
static VmdbError
VmdbUtilAbs(VmdbCtx *ctx, char *path)
{
   // Passing the same buffer twice works because Vmdb_GetAbsPath builds its result in a local
   // buffer. References along the path are followed as well, and the buffer must hold
   // VMDB_MAX_PATH bytes.
   return Vmdb_GetAbsPath(ctx, path, path);
}

// Writes below the current path, which must already be the argument's element. The caller has
// checked that a->type lies within kArgTypeNames. A NULL string is stored as "", so it is read
// back as an empty string.
static VmdbError
VmdbUtilWriteArg(VmdbCtx *ctx, const MsgFmtArg *a, int index)
{
   VmdbError r;
   if (VmdbUtilIsIntegerType(a->type)) {
      r = Vmdb_SetLong(ctx, "integer/", VmdbUtilArgInteger(a));
   } else if (a->type == MSGFMT_ARG_STRING8) {
      r = Vmdb_Set(ctx, "string/", a->value.string8 != NULL ? a->value.string8 : "");
   } else if (a->type == MSGFMT_ARG_ERRNO) {
      r = Vmdb_SetLong(ctx, "integer/", (int64_t)a->errnoValue);
      if (r >= 0) {
         r = Vmdb_Set(ctx, "string/", a->value.string8 != NULL ? a->value.string8 : "");
      }
   } else {
      return -3;  /* "invalid" and the wide strings have no stored form */
   }
   if (r >= 0) {
      r = Vmdb_SetInt(ctx, "index/", index);
   }
   if (r >= 0) {
      r = Vmdb_Set(ctx, "argType/", kArgTypeNames[a->type]);
   }
   return r;
}

// Walks by moving the current path: into a message, into each of its arguments, and back up two
// levels with "../.." after each one. On failure it returns from wherever it stands;
// VmdbUtil_SetMsgList restores the path.
static VmdbError
VmdbUtilWriteMsgList(VmdbCtx *ctx, const MsgList *messages)
{
   int position = 0;
   // position records the order of the chain explicitly, so the reader does not depend on the
   // order in which array elements are listed.
   for (const MsgList *m = messages; m != NULL; m = m->next, position++) {
      char elem[VMDB_MAX_PATH];
      VmdbError r = Vmdb_NewArrayIndex(ctx, "msgList/#", elem);
      if (r >= 0) {
         r = Vmdb_SetCurrentPath(ctx, elem);
      }
      if (r >= 0) {
         r = Vmdb_SetInt(ctx, "position/", position);
      }
      if (r >= 0) {
         r = Vmdb_Set(ctx, "msgid/", m->id != NULL ? m->id : "");
      }
      if (r >= 0) {
         r = Vmdb_Set(ctx, "format/", m->format != NULL ? m->format : "");
      }
      if (r >= 0) {
         r = Vmdb_SetInt(ctx, "numArgs/", m->numArgs);
      }
      for (int i = 0; r >= 0 && i < m->numArgs; i++) {
         // This check has to come before VmdbUtilWriteArg, which uses the type as an index into
         // the name table.
         if (m->args[i].type >= sizeof kArgTypeNames / sizeof kArgTypeNames[0]) {
            r = -3;
            break;
         }
         char arg[VMDB_MAX_PATH];
         r = Vmdb_NewArrayIndex(ctx, "argList/#", arg);
         if (r >= 0) {
            r = Vmdb_SetCurrentPath(ctx, arg);
         }
         if (r >= 0) {
            r = VmdbUtilWriteArg(ctx, &m->args[i], i);
         }
         if (r >= 0) {
            r = Vmdb_SetCurrentPath(ctx, "../..");
         }
      }
      if (r >= 0) {
         r = Vmdb_SetCurrentPath(ctx, "../..");
      }
      if (r < 0) {
         return r;
      }
   }
   return 0;
}

// Replaces the stored list: the old one is removed first, and a NULL messages leaves no list at
// all.
VmdbError
VmdbUtil_SetMsgList(VmdbCtx *ctx, const MsgList *messages)
{
   char saved[VMDB_MAX_PATH];
   Vmdb_GetCurrentPath(ctx, saved);
   VmdbError r = Vmdb_Unset(ctx, "msgList/");
   if (r < 0) {
      return r;
   }
   r = VmdbUtilWriteMsgList(ctx, messages);
   // The path goes back before the cleanup, because "msgList/" below is relative and would
   // otherwise name a place inside the half-written list.
   Vmdb_SetCurrentPath(ctx, saved);
   if (r < 0) {
      /* Half a list is worse than none. */
      Vmdb_Unset(ctx, "msgList/");
      return r;
   }
   return 0;
}

/*
 * The next element of an array: from the wildcard "x/#" the first one.
 * Returns 0 with the absolute path, 1 at the end, negative on failure.
 */
static VmdbError
VmdbUtilNextElement(VmdbCtx *ctx, const char *from, char *out)
{
   VmdbError r = Vmdb_GetNextSibling(ctx, from, out);
   if (r == 0) {
      // The callers move the current path between two steps, so the element is made absolute to
      // keep its meaning.
      r = VmdbUtilAbs(ctx, out);
   }
   return r;
}

// Reads the argument at the current path into the slot its stored index names, so elements may
// come in any order. With numArgs 3, an index of 3 or -1 gives -2, and an index seen before gives
// -5.
static VmdbError
VmdbUtilReadArg(VmdbCtx *ctx, MsgList *m)
{
   int32_t index = -1;
   VmdbError r = Vmdb_GetInt(ctx, "index/", &index);
   if (r < 0) {
      return r;
   }
   if (index < 0 || index >= m->numArgs) {
      Log_Info("%s: argument index out of bounds (%d vs %d)!\n", "VmdbUtil_AllocGetMsgList",
               index, m->numArgs);
      return -2;
   }
   MsgFmtArg *a = &m->args[index];
   // The args array starts zeroed, and an invalid type marks a slot that is still empty.
   // VmdbUtilReadMsg uses the same mark to find gaps.
   if (a->type != MSGFMT_ARG_INVALID) {
      return -5;
   }
   char typeName[16];
   // Nine bytes hold the longest known names, such as "string16", with the terminator. A longer
   // name gives -23 and is turned into "", which matches no type and ends as unrecognized.
   r = Vmdb_Get(ctx, "argType/", typeName, 9);
   if (r == -23) {
      typeName[0] = '\0';  /* longer than any known name */
   } else if (r < 0) {
      return r;
   }
   uint32_t type = MSGFMT_ARG_INVALID;
   for (uint32_t t = MSGFMT_ARG_INT32; t <= MSGFMT_ARG_ERRNO; t++) {
      if (strcasecmp(typeName, kArgTypeNames[t]) == 0) {
         type = t;
      }
   }
   // The wide string types are known by name but cannot be read into an argument, just as
   // VmdbUtilWriteArg refuses to store them.
   if (type == MSGFMT_ARG_STRING16 || type == MSGFMT_ARG_STRING32) {
      return -10;
   }
   if (type == MSGFMT_ARG_INVALID) {
      Log_Info("Unrecognized MsgFmt type: %s\n", typeName);
      return -10;
   }
   if (VmdbUtilIsIntegerType(type) || type == MSGFMT_ARG_ERRNO) {
      int64_t v = 0;
      r = Vmdb_GetLong(ctx, "integer/", &v);
      if (r < 0) {
         return r;
      }
      // The type must be in place before VmdbUtilSetArgInteger, which picks the union member by
      // it.
      a->type = type;
      if (type == MSGFMT_ARG_ERRNO) {
         a->errnoKind = 1;
         a->errnoValue = (uint32_t)v;
      } else {
         VmdbUtilSetArgInteger(a, v);
      }
   }
   if (type == MSGFMT_ARG_STRING8 || type == MSGFMT_ARG_ERRNO) {
      char *s = NULL;
      r = Vmdb_AllocGet(ctx, NULL, "string/", &s);
      if (r < 0) {
         // An errno argument already got its type in the integer step. Setting it back to invalid
         // keeps the slot from claiming a string that was not read.
         a->type = MSGFMT_ARG_INVALID;
         return r;
      }
      a->type = type;
      // A missing value becomes an empty string on the heap, so the argument owns memory that can
      // be freed in either case.
      a->value.string8 = s != NULL ? s : strdup("");
      if (a->value.string8 == NULL) {
         return VMDB_E_NOMEM;
      }
   }
   return 0;
}

// Reads the message at the current path into the slot its position names. A position outside the
// list gives -2 and one already taken gives -5. On failure the current path may be left inside an
// argument; the caller puts it back.
static VmdbError
VmdbUtilReadMsg(VmdbCtx *ctx, MsgList **slots, int32_t count)
{
   int32_t position = -1;
   VmdbError r = Vmdb_GetInt(ctx, "position/", &position);
   if (r < 0) {
      return r;
   }
   if (position < 0 || position >= count) {
      Log_Info("%s: message index out of bounds (%d vs %d)!\n", "VmdbUtil_AllocGetMsgList",
               position, count);
      return -2;
   }
   if (slots[position] != NULL) {
      return -5;
   }
   MsgList *m = (MsgList *)calloc(1, sizeof *m);
   if (m == NULL) {
      return VMDB_E_NOMEM;
   }
   // The message goes into its slot before anything else is read, so the caller's cleanup finds it
   // if a later step fails.
   slots[position] = m;
   int32_t numArgs = 0;
   r = Vmdb_GetInt(ctx, "numArgs/", &numArgs);
   if (r < 0) {
      return r;
   }
   if (numArgs < 0 || numArgs > 4096) {
      return -2;  /* a count no list of ours holds */
   }
   if (numArgs > 0) {
      m->args = (MsgFmtArg *)calloc((size_t)numArgs, sizeof *m->args);
      if (m->args == NULL) {
         return VMDB_E_NOMEM;
      }
      // numArgs is set after the array exists, so a partly read message does not announce
      // arguments it has no memory for.
      m->numArgs = numArgs;
   }
   r = Vmdb_AllocGet(ctx, NULL, "msgid/", &m->id);
   if (r >= 0) {
      r = Vmdb_AllocGet(ctx, NULL, "format/", &m->format);
   }
   if (r < 0) {
      return r;
   }
   char arg[VMDB_MAX_PATH];
   r = VmdbUtilNextElement(ctx, "argList/#", arg);
   while (r == 0) {
      r = Vmdb_SetCurrentPath(ctx, arg);
      if (r >= 0) {
         r = VmdbUtilReadArg(ctx, m);
      }
      if (r >= 0) {
         r = Vmdb_SetCurrentPath(ctx, "../..");
      }
      if (r < 0) {
         return r;
      }
      // arg is absolute, so the search for the next element does not depend on the moves made in
      // between.
      r = VmdbUtilNextElement(ctx, arg, arg);
   }
   if (r < 0) {
      return r;
   }
   // Indexes are in range and distinct by now, so an empty slot means that fewer elements were
   // stored than numArgs promised.
   for (int i = 0; i < m->numArgs; i++) {
      if (m->args[i].type == MSGFMT_ARG_INVALID) {
         return -2;
      }
   }
   return 0;
}

// Collects the messages in an array by position and links them at the end, so the stored order of
// the elements does not matter. No list gives 0 with *out NULL. On success the caller owns the
// chain.
VmdbError
VmdbUtil_AllocGetMsgList(VmdbCtx *ctx, MsgList **out)
{
   *out = NULL;
   char saved[VMDB_MAX_PATH];
   Vmdb_GetCurrentPath(ctx, saved);
   int32_t count = 0;
   VmdbError r = Vmdb_GetArrayCount(ctx, "msgList/#", &count);
   if (r < 0) {
      return r;
   }
   if (count <= 0) {
      return 0;
   }
   MsgList **slots = (MsgList **)calloc((size_t)count, sizeof *slots);
   if (slots == NULL) {
      return VMDB_E_NOMEM;
   }
   char elem[VMDB_MAX_PATH];
   r = VmdbUtilNextElement(ctx, "msgList/#", elem);
   while (r == 0) {
      r = Vmdb_SetCurrentPath(ctx, elem);
      if (r >= 0) {
         r = VmdbUtilReadMsg(ctx, slots, count);
      }
      if (r < 0) {
         break;
      }
      // Back to the starting path after each message, since VmdbUtilReadMsg leaves the current
      // path at the message.
      Vmdb_SetCurrentPath(ctx, saved);
      r = VmdbUtilNextElement(ctx, elem, elem);
   }
   // The loop ends with r at 1 when the array is exhausted, so r >= 0 here means that no element
   // failed. An empty slot then means a missing position.
   for (int32_t i = 0; r >= 0 && i < count; i++) {
      if (slots[i] == NULL) {
         r = -2;
      }
   }
   Vmdb_SetCurrentPath(ctx, saved);
   if (r < 0) {
      for (int32_t i = 0; i < count; i++) {
         // The messages are not linked to each other yet, so each slot needs a call of its own.
         MsgList_Free(slots[i]);
      }
      free(slots);
      return r;
   }
   // Elements stored with positions 2, 0, 1 come out as 0, 1, 2. The last message keeps the NULL
   // link it got from calloc.
   for (int32_t i = 0; i + 1 < count; i++) {
      slots[i]->next = slots[i + 1];
   }
   *out = slots[0];
   free(slots);
   return 0;
}

// Turns the number of the chosen button into its text, which the caller frees. A result of 0 with
// *out NULL means there was no answer, or no text for this type and number.
VmdbError
VmdbUtil_AllocGetChoice(VmdbCtx *ctx, char **out)
{
   static const struct {
      const char *type;
      const char *texts[2];
   } kChoices[] = {
      {"ok", {"OK", NULL}},
      {"yesNo", {"Yes", "No"}},
      {"okCancel", {"OK", "Cancel"}},
      {"retryCancel", {"Retry", "Cancel"}},
      {"retryAbort", {"Retry", "Abort"}},
   };
   *out = NULL;
   int32_t choice = -1;
   VmdbError r = Vmdb_GetInt(ctx, "input/choice/", &choice);
   if (r < 0) {
      return r;
   }
   char *type = NULL;
   r = Vmdb_AllocGet(ctx, NULL, "choiceType/", &type);
   if (r < 0) {
      return r;
   }
   r = 0;
   // choice keeps its starting -1 when nothing was read into it, so a negative number stands for
   // no answer.
   if (choice < 0 || type == NULL) {
      /* no answer */
   } else if (strcasecmp(type, "custom") == 0) {
      char elem[VMDB_MAX_PATH];
      r = VmdbUtilNextElement(ctx, "choiceType/custom/choice/#", elem);
      while (r == 0) {
         // The name is appended directly, which relies on the element path ending in a slash.
         std::string id = std::string(elem) + "id";
         int32_t v = -1;
         r = Vmdb_GetInt(ctx, id.c_str(), &v);
         // An element without an id leaves v at -1, which cannot match because choice is at least
         // 0 here.
         if (r >= 0 && v == choice) {
            std::string text = std::string(elem) + "text";
            r = Vmdb_AllocGet(ctx, NULL, text.c_str(), out);
            free(type);
            return r < 0 ? r : 0;
         }
         if (r < 0) {
            break;
         }
         r = VmdbUtilNextElement(ctx, elem, elem);
      }
      *out = strdup("Cancel");
      // The end of the array shows as 1, which is no error to the caller and becomes 0. Before
      // that, a choice that no element carries has been given the text "Cancel".
      r = r < 0 ? r : 0;
   } else {
      for (const auto &c : kChoices) {
         // choice is compared with 1 before it is used as an index. For "yesNo", 1 gives "No"; for
         // "ok", 1 finds a NULL text and leaves *out NULL.
         if (strcasecmp(type, c.type) == 0 && choice <= 1 && c.texts[choice] != NULL) {
            *out = strdup(c.texts[choice]);
         }
      }
   }
   free(type);
   return r;
}

namespace {

// What the tree walks pass to their callbacks. always matters to the copy and answer to the
// comparison. abs2 points into a buffer of the calling function, so the struct must not outlive
// that call.
struct TreeWalk {
   VmdbCtx *other;
   size_t len1;
   const char *abs2;
   int always;
   int answer;
};

}  // namespace

/* The place of path (below the first root) under the second root. */
static std::string
VmdbUtilOtherPath(const TreeWalk *w, const char *path)
{
   // With roots "/vm/#1/" and "/vm/#2/", len1 is 7, and "/vm/#1/name" becomes "/vm/#2/name". path
   // has to start with the first root, which holds for the paths of a walk begun there.
   return std::string(w->abs2) + (path + w->len1);
}

// Plain nodes hold no value and are skipped by the walks. A failed schema lookup counts the same,
// so it does not stop the walk.
static bool
VmdbUtilHasValue(VmdbCtx *ctx, const char *path)
{
   VmdbSchemaNode n = {};
   VmdbDb *db = Vmdb_GetDb(ctx);
   if (VmdbDb_GetSchemaNode(db, path, &n) != 0) {
      return false;
   }
   bool valued = n.type != VMDB_TYPE_NODE;
   VmdbDb_FreeSchemaNode(db, &n);
   return valued;
}

// Each path is made absolute against its own context, since the two may have different current
// paths. The callers check the lengths first; the copies here rely on that.
static VmdbError
VmdbUtilRoots(VmdbCtx *ctx1, VmdbCtx *ctx2, const char *path1, const char *path2,
              char *abs1, char *abs2)
{
   strcpy(abs1, path1);
   strcpy(abs2, path2);
   VmdbError r = VmdbUtilAbs(ctx1, abs1);
   return r < 0 ? r : VmdbUtilAbs(ctx2, abs2);
}

// Returns 0 if the values agree, 1 if some value differs and a negative code on failure. The walk
// follows the first tree and looks up the matching path in the second.
VmdbError
VmdbUtil_CompareTree(VmdbCtx *ctx1, VmdbCtx *ctx2, const char *path1, const char *path2)
{
   char abs1[VMDB_MAX_PATH], abs2[VMDB_MAX_PATH];
   if (strlen(path1) >= VMDB_MAX_PATH || strlen(path2) >= VMDB_MAX_PATH) {
      return VMDB_E_INVALID_PATH;
   }
   VmdbError r = VmdbUtilRoots(ctx1, ctx2, path1, path2, abs1, abs2);
   if (r < 0) {
      return r;
   }
   TreeWalk w = {ctx2, strlen(abs1), abs2, 0, 0};
   r = Vmdb_WalkTree(
      ctx1, abs1,
      [](VmdbCtx *ctx, const char *path, void *data) -> VmdbError {
         TreeWalk *w = static_cast<TreeWalk *>(data);
         if (!VmdbUtilHasValue(ctx, path)) {
            return 0;
         }
         char *value = NULL;
         VmdbError e = Vmdb_AllocGet(ctx, NULL, path, &value);
         if (e < 0) {
            return e;
         }
         e = Vmdb_TestEqual(w->other, VmdbUtilOtherPath(w, path).c_str(), value);
         free(value);
         // A difference is remembered in answer instead of being returned, so the walk goes on and
         // an error further down still reaches the caller.
         if (e == 1) {
            w->answer = 1;
         }
         return e < 0 ? e : 0;
      },
      &w, 0);
   return r < 0 ? r : w.answer;
}

// Writes the values found under the first root to the same places under the second. Nothing is
// removed there, so values without a counterpart in the source stay.
VmdbError
VmdbUtil_CopyTree(VmdbCtx *ctx1, VmdbCtx *ctx2, const char *path1, const char *path2,
                  int always)
{
   char abs1[VMDB_MAX_PATH], abs2[VMDB_MAX_PATH];
   if (strlen(path1) >= VMDB_MAX_PATH || strlen(path2) >= VMDB_MAX_PATH) {
      return VMDB_E_INVALID_PATH;
   }
   VmdbError r = VmdbUtilRoots(ctx1, ctx2, path1, path2, abs1, abs2);
   if (r < 0) {
      return r;
   }
   TreeWalk w = {ctx2, strlen(abs1), abs2, always, 0};
   return Vmdb_WalkTree(
      ctx1, abs1,
      [](VmdbCtx *ctx, const char *path, void *data) -> VmdbError {
         TreeWalk *w = static_cast<TreeWalk *>(data);
         if (!VmdbUtilHasValue(ctx, path)) {
            return 0;
         }
         char *value = NULL;
         VmdbError e = Vmdb_AllocGet(ctx, NULL, path, &value);
         if (e < 0 || value == NULL) {
            return e < 0 ? e : 0;  /* nothing to copy from a node without value */
         }
         std::string other = VmdbUtilOtherPath(w, path);
         // With always set, equal values are written again too; otherwise Vmdb_SetIfModified
         // decides whether a write is needed.
         e = w->always ? Vmdb_Set(w->other, other.c_str(), value)
                       : Vmdb_SetIfModified(w->other, other.c_str(), value, NULL);
         free(value);
         return e < 0 ? e : 0;
      },
      &w, 0);
}

VmdbError
VmdbUtil_CopyTreeIfModified(VmdbCtx *ctx1, VmdbCtx *ctx2, const char *path1,
                            const char *path2)
{
   return VmdbUtil_CopyTree(ctx1, ctx2, path1, path2, 0);
}

VmdbError
VmdbUtil_CopyTreeAlways(VmdbCtx *ctx1, VmdbCtx *ctx2, const char *path1, const char *path2)
{
   return VmdbUtil_CopyTree(ctx1, ctx2, path1, path2, 1);
}

// Compares the schema form of path with schemaPath: "/vm/#12/name/" matches "/vm/#/name/". With a
// context the path may be relative, and "" means the current path; without one it is taken as it
// stands. Both paths need their trailing slash.
bool
VmdbUtil_MatchesSchemaPath(VmdbCtx *ctx, const char *path, const char *schemaPath)
{
   if (path == NULL || schemaPath == NULL || !StrUtil_EndsWith(schemaPath, "/") ||
       strlen(path) >= VMDB_MAX_PATH) {
      return false;
   }
   char abs[VMDB_MAX_PATH], schema[VMDB_MAX_PATH];
   if (ctx != NULL) {
      if (path[0] != '\0' && !StrUtil_EndsWith(path, "/")) {
         return false;
      }
      strcpy(abs, path);
      if (VmdbUtilAbs(ctx, abs) < 0) {
         return false;
      }
   } else {
      if (!StrUtil_EndsWith(path, "/")) {
         return false;
      }
      strcpy(abs, path);
   }
   return VmdbUtil_GetSchemaPath(abs, schema) == 0 && strcmp(schema, schemaPath) == 0;
}

// A path exists if the schema knows it, whether or not a value is set. The exception is a
// cross-reference, which must also have a value.
bool
VmdbUtil_PathExists(VmdbCtx *ctx, const char *path)
{
   if (path == NULL || (path[0] != '\0' && !StrUtil_EndsWith(path, "/")) ||
       strlen(path) >= VMDB_MAX_PATH) {
      return false;
   }
   char abs[VMDB_MAX_PATH];
   strcpy(abs, path);
   if (VmdbUtilAbs(ctx, abs) < 0) {
      return false;
   }
   VmdbDb *db = Vmdb_GetDb(ctx);
   VmdbSchemaNode n = {};
   if (VmdbDb_GetSchemaNode(db, abs, &n) != 0) {
      return false;
   }
   bool xref = n.type == VMDB_TYPE_XREF;
   VmdbDb_FreeSchemaNode(db, &n);
   // Result 1 means that no value is set. The call passes no buffer and wants just this
   // distinction, so any other result, even an error, counts as existing.
   return !xref || Vmdb_Get(ctx, abs, NULL, 0) != 1;
}

// Logs the stored tuples themselves, so defaults from the schema do not appear unless they were
// set.
VmdbError
VmdbUtil_LogTuples(VmdbCtx *ctx, const char *path)
{
   char abs[VMDB_MAX_PATH];
   if (strlen(path) >= VMDB_MAX_PATH) {
      return VMDB_E_INVALID_PATH;
   }
   strcpy(abs, path);
   VmdbError r = VmdbUtilAbs(ctx, abs);
   if (r < 0) {
      return r;
   }
   VmdbDb *db = Vmdb_GetDb(ctx);
   return VmdbDb_ForEachTuple(
      db, abs, false,
      [](void *arg, const char *, const char *key, void *record) -> VmdbError {
         VmdbDb *d = static_cast<VmdbDb *>(arg);
         const VmdbTuple *t = static_cast<const VmdbTuple *>(record);
         const char *value = t->value != 0 ? (const char *)VmdbDbPtr(d, t->value) : "";
         char shown[32];
         VmdbDbSchemaNode *schema = NULL;
         // Binary content would garble the log, so its length is shown instead. The text fits the
         // 32 bytes: a 20-digit count, the words around it and the terminator make 29.
         if (VmdbDbFindSchemaNode(d, key, &schema) == 0 &&
             schema->type == VMDB_TYPE_BINARY) {
            snprintf(shown, sizeof shown, "<%zu bytes>", strlen(value));
            value = shown;
         }
         // A tuple can remain after its value was unset. This bit tells the two apart, not the
         // value offset.
         if ((t->version & VMDB_TUPLE_HAS_VALUE) != 0) {
            Log_Warning("  SET(%s, %s)\n", key, value);
         } else {
            Log_Warning("UNSET(%s, %s)\n", key, value);
         }
         return 0;
      },
      db);
}

VmdbError
VmdbUtil_GetTreeStats(VmdbCtx *ctx, const char *path, uint64_t *keyBytes,
                      uint64_t *valueBytes, uint64_t *tupleCount, uint64_t *unused)
{
   *keyBytes = *valueBytes = *tupleCount = *unused = 0;
   char abs[VMDB_MAX_PATH];
   if (strlen(path) >= VMDB_MAX_PATH) {
      return VMDB_E_INVALID_PATH;
   }
   strcpy(abs, path);
   VmdbError r = VmdbUtilAbs(ctx, abs);
   if (r < 0) {
      return r;
   }
   // Counts every tuple the iteration delivers, including unset ones, which add their key but no
   // value bytes. Terminators are left out: key "/a/b" with value "xyz" adds 4, 3 and 1.
   struct Stats {
      VmdbDb *db;
      uint64_t *keys, *values, *count;
   } s = {Vmdb_GetDb(ctx), keyBytes, valueBytes, tupleCount};
   return VmdbDb_ForEachTuple(
      s.db, abs, false,
      [](void *arg, const char *, const char *key, void *record) -> VmdbError {
         Stats *st = static_cast<Stats *>(arg);
         const VmdbTuple *t = static_cast<const VmdbTuple *>(record);
         (*st->count)++;
         *st->keys += strlen(key);
         if ((t->version & VMDB_TUPLE_HAS_VALUE) != 0 && t->value != 0) {
            *st->values += strlen((const char *)VmdbDbPtr(st->db, t->value));
         }
         return 0;
      },
      &s);
}

/* ---- schema and value dump ------------------------------------------- */

namespace {

// schema is filled and has to be released with VmdbDb_FreeSchemaNode only when lookup is 0;
// otherwise lookup holds the error to print.
struct DumpNode {
   VmdbSchemaNode schema;
   VmdbError lookup;
};

}  // namespace

static void
VmdbDumpBrackets(uint32_t flags, char *open, char *close)
{
   switch (flags & 7) {
   case 1:
      *open = '(';
      *close = ')';
      break;
   case 7:
      *open = '[';
      *close = ']';
      break;
   default:
      *open = '<';
      *close = '>';
      break;
   }
}

// Binary nodes have no name here and show as "<Unknown>", with "<unknown type>" in place of their
// value.
static const char *
VmdbDumpTypeName(uint32_t type)
{
   switch (type) {
   case VMDB_TYPE_STR:
      return "STR";
   case VMDB_TYPE_INT:
      return "INT";
   case VMDB_TYPE_BOOL:
      return "BOOL";
   case VMDB_TYPE_ENUM:
      return "ENUM";
   case VMDB_TYPE_XREF:
      return "XREF";
   case VMDB_TYPE_ONEOF:
      return "ONEOF";
   default:
      return "<Unknown>";
   }
}

/* ", value" as a node of this type shows it; a null value prints nothing. */
static void
VmdbDumpValue(uint32_t type, const char *value, bool schemaMode, const char *mark)
{
   switch (type) {
   case VMDB_TYPE_STR:
      // For strings a missing value is printed as "" when values are dumped, and is left out when
      // the schema is dumped. An empty default is therefore visible as such.
      if (value != NULL || !schemaMode) {
         printf(", %s\"%s\"", mark, value != NULL ? value : "");
      }
      break;
   case VMDB_TYPE_INT:
      // A default of 0 is not shown in the schema, while a value of 0 is shown in a value dump.
      if (value != NULL && !(schemaMode && strcmp(value, "0") == 0)) {
         printf(", %s%s", mark, value);
      }
      break;
   case VMDB_TYPE_BOOL:
      /* A BOOL without default shows nothing in the schema. */
      if (value != NULL) {
         printf(", %s%s", mark, strcmp(value, "0") == 0 ? "false" : "true");
      }
      break;
   case VMDB_TYPE_ENUM:
   case VMDB_TYPE_XREF:
   case VMDB_TYPE_ONEOF:
      if (value != NULL) {
         printf(", %s%s", mark, value);
      }
      break;
   default:
      printf("<unknown type>");
      break;
   }
}

// walkLevel counts the levels of the database and depth the printed nesting. They part at arrays,
// whose wildcard level is walked but not printed: below an array shown as (01/01), the schema of
// its elements starts at (03/02).
static void
VmdbDumpIndent(int walkLevel, int depth)
{
   printf("(%02d/%02d)", walkLevel, depth);
   for (int i = 0; i < depth; i++) {
      printf("  ");
   }
}

// The root has no leaf name, so it is shown as "/"; a path whose leaf cannot be found gets the
// same.
static const char *
VmdbDumpLeaf(const char *path, char *out)
{
   if (strcmp(path, "/") == 0 || VmdbUtil_GetLeafName(path, out) != 0) {
      strcpy(out, "/");
   }
   return out;
}

static DumpNode
VmdbDumpLookup(VmdbCtx *ctx, const char *path)
{
   DumpNode n = {};
   n.lookup = VmdbDb_GetSchemaNode(Vmdb_GetDb(ctx), path, &n.schema);
   return n;
}

static void VmdbDumpTree(VmdbCtx *ctx, const char *path, int walkLevel, int depth,
                         bool schemaMode);

/* The children of path, each with VmdbDumpTree; returns whether any. */
static bool
VmdbDumpChildren(VmdbCtx *ctx, const char *path, int walkLevel, int depth, bool schemaMode,
                 const char *onlyChild, bool *opened)
{
   // The opening brace is printed when the first child is taken, not before, so a node whose
   // children are all passed over ends with ";" in VmdbDumpTree. opened carries that state, and
   // the return value tells the caller to print the closing brace.
   char child[VMDB_MAX_PATH];
   if (Vmdb_GetFirstChild(ctx, path, child) != 0 || VmdbUtilAbs(ctx, child) < 0) {
      return false;
   }
   bool any = false;
   for (;;) {
      char leaf[VMDB_MAX_PATH];
      VmdbDumpLeaf(child, leaf);
      // "#" and "##" are the array's pattern in the schema rather than elements that hold data.
      bool wildcard = strcmp(leaf, "#") == 0 || strcmp(leaf, "##") == 0;
      bool take = onlyChild == NULL || strcmp(leaf, onlyChild) == 0;
      /* Values live in the elements, not in the array's wildcard. */
      if (wildcard && !schemaMode) {
         take = false;
      }
      if (take) {
         if (!*opened) {
            printf(" {\n");
            *opened = true;
         }
         any = true;
         if (wildcard) {
            /* The schema of an element: its children one level down, unprinted. */
            bool inner = true;
            // inner starts as true because the brace for this array has just been printed; a
            // second one would have no match.
            VmdbDumpChildren(ctx, child, walkLevel + 1, depth, schemaMode, NULL, &inner);
            break;  /* the wildcard's siblings are the elements */
         }
         VmdbDumpTree(ctx, child, walkLevel, depth, schemaMode);
      }
      char next[VMDB_MAX_PATH];
      if (Vmdb_GetNextSibling(ctx, child, next) != 0 || VmdbUtilAbs(ctx, next) < 0) {
         break;
      }
      strcpy(child, next);
   }
   return any;
}

// Prints a node and, through VmdbDumpChildren, everything below it. In schema mode the defaults
// and all branches are shown; in value mode the stored values are read through the context.
static void
VmdbDumpTree(VmdbCtx *ctx, const char *path, int walkLevel, int depth, bool schemaMode)
{
   char name[VMDB_MAX_PATH];
   VmdbDumpLeaf(path, name);
   DumpNode n = VmdbDumpLookup(ctx, path);
   VmdbDumpIndent(walkLevel, depth);
   if (n.lookup != 0) {
      printf("(%s:error=%d[%s]);\n", name, n.lookup, Vmdb_GetErrorText(n.lookup));
      return;
   }
   char open, close;
   VmdbDumpBrackets(n.schema.flags, &open, &close);
   const char *onlyChild = NULL;
   char *value = NULL;
   bool unreadableOneof = false;

   if (n.schema.type == VMDB_TYPE_NODE) {
      char child[VMDB_MAX_PATH], leaf[VMDB_MAX_PATH];
      // A first child starting with "#" marks an array. It is printed together with its wildcard
      // as "name/#", in the brackets of the child's flags, so the wildcard needs no line of its
      // own.
      if (Vmdb_GetFirstChild(ctx, path, child) == 0 && VmdbUtilAbs(ctx, child) >= 0 &&
          VmdbDumpLeaf(child, leaf)[0] == '#') {
         DumpNode c = VmdbDumpLookup(ctx, child);
         char copen = '<', cclose = '>';
         if (c.lookup == 0) {
            VmdbDumpBrackets(c.schema.flags, &copen, &cclose);
            VmdbDb_FreeSchemaNode(Vmdb_GetDb(ctx), &c.schema);
         }
         printf("%c%s/%s%c", copen, name, leaf, cclose);
      } else {
         printf("%c%s%c", open, name, close);
      }
   } else {
      printf("%c%s, %s", open, name, VmdbDumpTypeName(n.schema.type));
      if (schemaMode) {
         if (n.schema.type == VMDB_TYPE_ENUM) {
            printf(":{");
            for (int32_t i = 0; i < n.schema.enumCount; i++) {
               printf("%s%s", i > 0 ? ", " : "", n.schema.enumValues[i]);
            }
            printf("}");
         } else if (n.schema.type == VMDB_TYPE_XREF) {
            printf(":%s", n.schema.xrefTarget != NULL ? n.schema.xrefTarget : "");
         }
         VmdbDumpValue(n.schema.type, n.schema.defaultValue, true, "");
      } else {
         VmdbError r = Vmdb_AllocGet(ctx, NULL, path, &value);
         if (r < 0) {
            printf(", error=%d[%s]", r, Vmdb_GetErrorText(r));
            // Without the value it is not known which branch is selected, so the children are left
            // out altogether.
            unreadableOneof = n.schema.type == VMDB_TYPE_ONEOF;
         } else {
            // Long values are cut to 127 characters. The cut changes the copy that Vmdb_AllocGet
            // returned, not the stored value.
            if (value != NULL && strlen(value) > 127) {
               value[127] = '\0';
            }
            if (n.schema.type == VMDB_TYPE_BINARY) {
               printf("<unknown type>");
            } else {
               // The "@@" mark shows that Vmdb_AllocGet returned 1, in contrast to an ordinary
               // read.
               VmdbDumpValue(n.schema.type, value, false, r == 1 ? "@@" : "");
            }
            if (n.schema.type == VMDB_TYPE_ONEOF) {
               /* Below a one-of only the selected branch holds values. */
               onlyChild = value != NULL ? value : "";
            }
         }
      }
      printf("%c", close);
   }
   VmdbDb_FreeSchemaNode(Vmdb_GetDb(ctx), &n.schema);

   bool opened = false;
   bool any = false;
   // An empty onlyChild means a one-of with no branch selected, which has nothing to show below
   // it.
   if (!unreadableOneof && !(onlyChild != NULL && onlyChild[0] == '\0')) {
      int childDepth = depth + 1;
      any = VmdbDumpChildren(ctx, path, walkLevel + 1, childDepth, schemaMode, onlyChild,
                             &opened);
   }
   // onlyChild may point into value, so the free has to wait until the children are printed.
   free(value);
   if (any) {
      VmdbDumpIndent(walkLevel, depth);
      printf("}\n");
   } else {
      printf(";\n");
   }
}

// Prints to stdout. The current path is set to "/" first, so a relative path counts from the root
// here and not from where the context stood; the old path is restored at the end.
void
VmdbDumpSchema(VmdbCtx *ctx, const char *path, int schemaMode)
{
   char saved[VMDB_MAX_PATH];
   Vmdb_GetCurrentPath(ctx, saved);
   printf(schemaMode ? "====================VMDB=SCHEMA=BEGIN======================\n"
                     : "=======================VMDB=BEGIN==========================\n");
   Vmdb_SetCurrentPath(ctx, "/");
   char abs[VMDB_MAX_PATH];
   // The length is checked before the copy into abs, and a path that is too long is reported like
   // any other path error, between the two banner lines.
   VmdbError r = strlen(path) < VMDB_MAX_PATH ? 0 : -16;
   if (r == 0) {
      strcpy(abs, path);
      r = VmdbUtilAbs(ctx, abs);
   }
   if (r < 0) {
      printf("error = %d\n", r);
   } else {
      VmdbDumpTree(ctx, abs, 0, 0, schemaMode != 0);
   }
   printf("========================VMDB=END===========================\n");
   fflush(stdout);
   Vmdb_SetCurrentPath(ctx, saved);
}

/* ---- subscriptions --------------------------------------------------- */

int
VmdbUtil_CountCallbacks(VmdbDb *db)
{
   // Adds up the subscriptions of all contexts linked into the database, not those of one context.
   // The database lock keeps both levels of the list from changing during the walk.
   int count = 0;
   VmdbDb_Lock(db);
   for (uint64_t c = db->root->contexts; c != 0;) {
      const VmdbCtxState *state = (const VmdbCtxState *)VmdbDbPtr(db, c);
      for (uint64_t s = state->subscriptions; s != 0;) {
         count++;
         s = ((const VmdbSubscription *)VmdbDbPtr(db, s))->next;
      }
      c = state->next;
   }
   VmdbDb_Unlock(db);
   return count;
}

void
VmdbUtil_LogCallbacks(VmdbDb *db)
{
   // total runs through all contexts, while index starts again at 0 for each one. The lock is held
   // for the whole listing, log calls included, so the lines describe one moment.
   int total = 0;
   VmdbDb_Lock(db);
   Log_Warning("Call back list : \n");
   for (uint64_t c = db->root->contexts; c != 0;) {
      const VmdbCtxState *state = (const VmdbCtxState *)VmdbDbPtr(db, c);
      // The address logged is that of the state in the pool, not of the VmdbCtx handle a caller
      // holds.
      Log_Warning("On context %p : \n", (const void *)state);
      int index = 0;
      for (uint64_t s = state->subscriptions; s != 0; index++, total++) {
         const VmdbSubscription *sub = (const VmdbSubscription *)VmdbDbPtr(db, s);
         const VmdbCallbackInfo *info =
            sub->callbackInfo != 0 ? (const VmdbCallbackInfo *)VmdbDbPtr(db, sub->callbackInfo)
                                   : NULL;
         Log_Warning("CB %d : %s (%x) \n", index,
                     sub->path != 0 ? (const char *)VmdbDbPtr(db, sub->path) : "",
                     info != NULL ? info->flags : 0);
         s = sub->next;
      }
      c = state->next;
   }
   Log_Warning("Total number of callbacks = %d\n", total);
   VmdbDb_Unlock(db);
}
