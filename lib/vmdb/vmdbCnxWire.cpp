/*
 * vmdbCnxWire.cpp --
 *
 *    The sections of a VMDB connection: how each is written, and how one
 *    whole section is read and acted on. The peer is another process, so
 *    every field is checked before use.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "vmdbCnxInt.h"
#include "vmdbCtxInt.h"

// Carries the section protocol between the two ends of a VMDB connection. Writers push tokens to
// the record's pipe, closing a line with the line token and a section with an empty line.
// VmdbCnxRecvSection reads a section's name and argument and hands over to a reader, which
// consumes the rest and may commit to the database, step a pending request or answer. The record's
// role picks how paths are translated: a publisher adds or strips the connection tag, while the
// other side maps through the subscription list. Tuple and schema lines share rec->prevPath for
// prefix compression, so it is emptied when such a section starts and must advance identically on
// both ends.
#define VMDBCNX_LINE "\n"
/* Paths are read into 256-byte buffers; only 253 characters are valid. */
#define VMDBCNX_READ_PATH 256

/* --- record and subscription list ------------------------------------ */

void
VmdbCnx_InitRecord(VmdbCnx *rec, uint8_t role, uint32_t number, VmdbDb *db,
                   VmdbCtx *ctx, VmdbPipe2 *pipe)
{
   // Must come first: the zeroed list pointer and count let VmdbCnxAddPath grow the list with
   // realloc from nothing, and the zeroed prevPath is an empty string.
   memset(rec, 0, sizeof *rec);
   rec->index = number;
   rec->connected = 1;
   rec->role = role;
   rec->ctx = ctx;
   MemPool_InitStdHeap(&rec->pool);
   rec->db = db;
   rec->pipe = pipe;
   rec->refCount = 1;
   // Number 7 gives the tag "7_". The underscore closes the number, so tag "1_" does not match a
   // command element tagged "12_".
   snprintf(rec->tag, sizeof rec->tag, "%u_", number);
}


void
VmdbCnx_ClearRecord(VmdbCnx *rec)
{
   // Taking the last entry means no others have to be shifted. The path passed in belongs to an
   // entry in the list, so a match is found and the count drops on each pass, which ends the loop.
   while (rec->subCount > 0) {
      VmdbCnxRemovePath(rec, rec->subs[rec->subCount - 1]->peerPath);
   }
   free(rec->subs);
   rec->subs = NULL;
}


VmdbError
VmdbCnxAddPath(VmdbCnx *rec, const char *peerPath, const char *localPath)
{
   // These limits are what make the two strcpy calls below fit the fixed buffers of the entry.
   if (strlen(peerPath) > VMDB_MAX_PATH_LEN || strlen(localPath) > VMDB_MAX_PATH_LEN) {
      return VMDB_E_INVALID_PATH;
   }
   // A peer path already in the list counts as success, and its existing local path stays even if
   // the new one differs.
   for (int32_t i = 0; i < rec->subCount; i++) {
      if (strcmp(rec->subs[i]->peerPath, peerPath) == 0) {
         return 0;
      }
   }
   /* Each entry has its own block: its address is the callback data. */
   VmdbCnxSub *s = (VmdbCnxSub *)calloc(1, sizeof *s);
   // The array holds pointers, so realloc may move it without moving the entries, and addresses
   // already registered as callback data stay valid.
   VmdbCnxSub **grown =
      (VmdbCnxSub **)realloc(rec->subs, sizeof *grown * (size_t)(rec->subCount + 1));
   // When only the entry's allocation failed, realloc has already released the old array, so the
   // grown one must be stored. subCount is unchanged, and the spare slot is not read.
   if (s == NULL || grown == NULL) {
      free(s);
      if (grown != NULL) {
         rec->subs = grown;
      }
      return VMDB_E_NOMEM;
   }
   rec->subs = grown;
   rec->subs[rec->subCount++] = s;
   strcpy(s->peerPath, peerPath);
   strcpy(s->localPath, localPath);
   return 0;
}


void
VmdbCnxRemovePath(VmdbCnx *rec, const char *peerPath)
{
   for (int32_t i = 0; i < rec->subCount; i++) {
      if (strcmp(rec->subs[i]->peerPath, peerPath) == 0) {
         VmdbCnxSub *s = rec->subs[i];
         // The entry's address identifies the callback, so it has to be unregistered before the
         // entry is freed. A path that is not in the list is silently ignored.
         if (s->registered && rec->ctx != NULL) {
            Vmdb_UnregisterCallback(rec->ctx, s->localPath, (uint64_t)(uintptr_t)s);
         }
         free(s);
         // Closes the gap and keeps the remaining order, which matters because lookups take the
         // first match.
         memmove(&rec->subs[i], &rec->subs[i + 1],
                 sizeof rec->subs[0] * (size_t)(rec->subCount - i - 1));
         rec->subCount--;
         return;
      }
   }
}


/* Rebases `path` from one side's subscription path to the other's. */
static VmdbError
VmdbCnxRebase(const char *path, const char *from, const char *to, char *out)
{
   // The prefix must end at an element boundary. With from "/vm/a" and to "/host/1", "/vm/a/x"
   // becomes "/host/1/x", but "/vm/ab" is not found because the character after the prefix is 'b'.
   // A from that is empty or ends in '/' needs no such boundary.
   size_t n = strlen(from);
   if (strncmp(path, from, n) != 0 || (n > 0 && from[n - 1] != '/' && path[n] != '\0' &&
                                       path[n] != '/')) {
      return VMDB_E_NOT_FOUND;
   }
   if (strlen(to) + strlen(path + n) > VMDB_MAX_PATH_LEN) {
      return VMDB_E_INVALID_PATH;
   }
   // out is overwritten before the tail of path is read, so the two must not overlap.
   strcpy(out, to);
   strcat(out, path + n);
   return 0;
}


VmdbError
VmdbCnxLookupPath(VmdbCnx *rec, const char *peerPath, char *out)
{
   // The first entry that can rebase the path wins, not the longest one, so the order of
   // subscription decides between nested paths. An entry whose result would be too long is passed
   // over like one that does not match.
   for (int32_t i = 0; i < rec->subCount; i++) {
      if (VmdbCnxRebase(peerPath, rec->subs[i]->peerPath, rec->subs[i]->localPath, out) ==
          0) {
         return 0;
      }
   }
   return VMDB_E_INVALID_PATH;
}


VmdbError
VmdbCnxLookupPeerPath(VmdbCnx *rec, const char *localPath, char *out)
{
   // The same search in the other direction, from local to peer path. Its failure code differs, so
   // a caller can tell an unsubscribed local path from a bad peer path.
   for (int32_t i = 0; i < rec->subCount; i++) {
      if (VmdbCnxRebase(localPath, rec->subs[i]->localPath, rec->subs[i]->peerPath, out) ==
          0) {
         return 0;
      }
   }
   return VMDB_E_NOT_SUBSCRIBED;
}

/* --- connection tag -------------------------------------------------- */

VmdbError
VmdbCnxInsertTag(const char *tag, const char *path, char *out)
{
   size_t tagLen = strlen(tag);
   size_t n = 0;

   // Copies character by character and puts the tag after each "/##" marker: with tag "7_",
   // "/a/##x" becomes "/a/##7_x". Paths without a marker come out unchanged.
   for (const char *p = path; *p != '\0';) {
      bool cmd = strncmp(p, "/##", 3) == 0;
      size_t step = cmd ? 3 : 1;
      // Tests the marker and its tag together before either is copied, so a refused path never
      // overruns out, though out is then left without a terminator.
      if (n + step + (cmd ? tagLen : 0) > VMDB_MAX_PATH_LEN) {
         /* The tag is never left out: a path too long for it is refused. */
         return VMDB_E_INVALID_PATH;
      }
      memcpy(out + n, p, step);
      n += step;
      p += step;
      if (cmd) {
         memcpy(out + n, tag, tagLen);
         n += tagLen;
      }
   }
   out[n] = '\0';
   return 0;
}


VmdbError
VmdbCnxRemoveTag(const char *tag, const char *path, char *out)
{
   size_t tagLen = strlen(tag);
   size_t n = 0;

   for (const char *p = path; *p != '\0';) {
      if (strncmp(p, "/##", 3) == 0) {
         // The return value 1 is not an error code. It says that the command element carries a
         // different tag, and callers test for nonzero and skip the path. out is unterminated in
         // that case and must not be used.
         if (strncmp(p + 3, tag, tagLen) != 0) {
            return 1;
         }
         memcpy(out + n, p, 3);
         n += 3;
         // Jumps over the marker and the tag, undoing VmdbCnxInsertTag: with tag "7_", "/a/##7_x"
         // becomes "/a/##x".
         p += 3 + tagLen;
         continue;
      }
      out[n++] = *p++;
   }
   out[n] = '\0';
   return 0;
}

/* --- writers --------------------------------------------------------- */

static VmdbError
VmdbCnxWrite(VmdbCnx *rec, const char *const *tokens, int count)
{
   if (rec->pipe == NULL) {
      return VMDB_E_PIPE_BROKEN;
   }
   // Stops at the first failing token. Tokens already written are not taken back, so a section may
   // be left half written on error.
   for (int i = 0; i < count; i++) {
      VmdbError e = rec->pipe->WriteStr(rec->pipe, tokens[i]);
      if (e < 0) {
         return e;
      }
   }
   return 0;
}


VmdbError
VmdbCnxSendVersion(VmdbCnx *rec)
{
   // The first line token ends the header and the second is the empty line that ends the section.
   // The two numbers are the pair that VmdbCnxRecvVersion demands when it runs as publisher.
   static const char *const t[] = {"VERSION", "\n", "1", "2", "\n", "\n"};
   return VmdbCnxWrite(rec, t, 6);
}


VmdbError
VmdbCnxSendStatus(VmdbCnx *rec, VmdbError code)
{
   char num[16];
   snprintf(num, sizeof num, "%d", code);
   // The code travels as the section's argument, on the header line, which is where
   // VmdbCnxRecvStatus gets it.
   const char *const t[] = {"STATUS", num, "\n", "\n"};
   return VmdbCnxWrite(rec, t, 4);
}


VmdbError
VmdbCnxSendPublish(VmdbCnx *rec)
{
   static const char *const t[] = {"PUBLISH", "\n", "\n"};
   return VmdbCnxWrite(rec, t, 3);
}


VmdbError
VmdbCnxSendPath(VmdbPipe2 *pipe, char *previous, const char *path)
{
   // Without a previous path the whole path is sent as one token. Otherwise two tokens go out: the
   // number of leading characters shared with the previous path, and the remainder.
   if (previous == NULL) {
      return pipe->WriteStr(pipe, path);
   }
   size_t len = strlen(path);
   if (len > VMDB_MAX_PATH_LEN) {
      return VMDB_E_INVALID_PATH;
   }
   // Counts characters, not path elements: after "a/b/c", the path "a/b/d" is sent as "4" and "d".
   // A path equal to the previous one is sent as its full length and an empty string.
   size_t common = 0;
   while (previous[common] != '\0' && previous[common] == path[common]) {
      common++;
   }
   char num[24];
   snprintf(num, sizeof num, "%zu", common);
   VmdbError e = pipe->WriteStr(pipe, num);
   if (e >= 0) {
      e = pipe->WriteStr(pipe, path + common);
   }
   // The previous path moves on only once both tokens are written, matching the reader, which
   // updates its copy after reading both.
   if (e >= 0) {
      memcpy(previous, path, len + 1);
   }
   return e;
}


VmdbError
VmdbCnxSendPathSection(VmdbCnx *rec, const char *name, const char *const *paths,
                       int count)
{
   // Paths in this kind of section are sent whole, one on a line, without prefix compression. With
   // a count of zero it is just a header and the empty line.
   const char *const head[] = {name, "\n"};
   VmdbError e = VmdbCnxWrite(rec, head, 2);
   for (int i = 0; e >= 0 && i < count; i++) {
      const char *const line[] = {paths[i], "\n"};
      e = VmdbCnxWrite(rec, line, 2);
   }
   if (e >= 0) {
      const char *const end[] = {"\n"};
      e = VmdbCnxWrite(rec, end, 1);
   }
   return e;
}


VmdbError
VmdbCnxSendTuples(VmdbCnx *rec, const char *path, VmdbUpdate *first)
{
   char section[VMDB_MAX_PATH];
   bool publisher = rec->role == VMDB_CNX_PUBLISHER;

   if (rec->pipe == NULL) {
      return VMDB_E_PIPE_BROKEN;
   }
   if (strlen(path) > VMDB_MAX_PATH_LEN) {
      return VMDB_E_INVALID_PATH;
   }
   // A publisher names the section by its own path. The other side must name it as the peer knows
   // it, and fails here if no subscription covers the path.
   if (publisher) {
      strcpy(section, path);
   } else {
      VmdbError e = VmdbCnxLookupPeerPath(rec, path, section);
      if (e < 0) {
         return e;
      }
   }
   const char *const head[] = {"TUPLES", section, "\n"};
   VmdbError e = VmdbCnxWrite(rec, head, 3);
   rec->prevPath[0] = '\0';
   // All the skips below come before the first token of a line. A skipped update therefore leaves
   // neither a partial line nor a change in prevPath, and the peer's decompression stays in step.
   for (VmdbUpdate *u = first; e >= 0 && u != NULL; u = u->next) {
      char bare[VMDB_MAX_PATH];
      char rel[VMDB_MAX_PATH];
      if (u->path == NULL) {
         continue;
      }
      if (publisher) {
         if (VmdbCnxRemoveTag(rec->tag, u->path, bare) != 0) {
            continue;   /* another connection's command element */
         }
      } else {
         if (strlen(u->path) > VMDB_MAX_PATH_LEN) {
            continue;
         }
         strcpy(bare, u->path);
      }
      // Op 2 is an unset. Unsets of command array elements are not passed on to the peer.
      if (u->op == 2 && VmdbUtil_IsCmdArrayElement(u->path)) {
         continue;
      }
      if (rec->db != NULL && VmdbDb_CheckFlags(rec->db, u->path, 1) < 0) {
         continue;
      }
      if (publisher && rec->ctx != NULL &&
          VmdbCtxCheckPathAccess(rec->ctx, NULL, u->path, 0, u->value) < 0) {
         continue;
      }
      // Relative to the local path, even though the header may carry the peer's name for it. The
      // peer joins the relative part to its own side of the subscription. The database checks
      // above use u->path instead, because that is the name with its tag.
      const char *relPath = VmdbUtil_MakeRelative(bare, path, rel);
      if (relPath == NULL) {
         continue;
      }
      char op[24];
      char version[32];
      snprintf(op, sizeof op, "%u", u->op);
      VmdbUtil_FormatHex(version, sizeof version, u->version & VMDB_TUPLE_VERSION_MASK);
      e = rec->pipe->WriteStr(rec->pipe, op);
      if (e >= 0) {
         e = VmdbCnxSendPath(rec->pipe, rec->prevPath, relPath);
      }
      if (e >= 0) {
         const char *const rest[] = {version, u->value, "\n"};
         e = VmdbCnxWrite(rec, rest, 3);
      }
   }
   if (e >= 0) {
      const char *const end[] = {"\n"};
      e = VmdbCnxWrite(rec, end, 1);
   }
   return e;
}


// State handed through a database walk to the line callbacks. The senders ignore what
// VmdbDb_ForEachTuple returns, so error is the way a failed write gets back to them.
typedef struct VmdbCnxWalk {
   VmdbCnx *rec;
   const char *base;
   VmdbError error;
} VmdbCnxWalk;


/* One node line of a SCHEMA section; runs under the database lock. */
static VmdbError
VmdbCnxSchemaLine(void *arg, const char *, const char *key, void *record)
{
   VmdbCnxWalk *w = (VmdbCnxWalk *)arg;
   VmdbCnx *rec = w->rec;
   char rel[VMDB_MAX_PATH];
   VmdbSchemaNode node = {};
   const char *relPath = VmdbUtil_MakeRelative(key, w->base, rel);

   // Returning 0 lets the walk go on past a key that has no path relative to the base.
   if (relPath == NULL) {
      return 0;
   }
   w->error = VmdbDb_CopySchemaNode(rec->db, (const VmdbDbSchemaNode *)record, &node);
   if (w->error < 0) {
      return w->error;
   }
   char flags[24], type[24], count[24];
   snprintf(flags, sizeof flags, "%u", node.flags);
   snprintf(type, sizeof type, "%u", node.type);
   snprintf(count, sizeof count, "%d", node.enumCount);
   // This marker opens a node line; the reader only checks that it is not the line token. The
   // order after it is fixed: compressed path, flags, type, default value, three links, enum
   // count, enum values, line token. VmdbCnxRecvSchema reads in exactly this order.
   w->error = rec->pipe->WriteStr(rec->pipe, "0");
   if (w->error >= 0) {
      w->error = VmdbCnxSendPath(rec->pipe, rec->prevPath, relPath);
   }
   if (w->error >= 0) {
      const char *const t[] = {flags, type, node.defaultValue, node.sourceRootLink,
                               node.copyRootLink, node.xrefTarget, count};
      w->error = VmdbCnxWrite(rec, t, 7);
   }
   for (int32_t i = 0; w->error >= 0 && i < node.enumCount; i++) {
      w->error = rec->pipe->WriteStr(rec->pipe, node.enumValues[i]);
   }
   if (w->error >= 0) {
      w->error = rec->pipe->WriteStr(rec->pipe, VMDBCNX_LINE);
   }
   // The loop and the writes above fall through on error instead of returning, so the copied node
   // is released here whether or not the line went out.
   VmdbDb_FreeSchemaNode(rec->db, &node);
   return w->error;
}


VmdbError
VmdbCnxSendSchema(VmdbCnx *rec, const char *const *paths, int count)
{
   for (int i = 0; i < count; i++) {
      char schema[VMDB_MAX_PATH];
      if (VmdbUtil_GetSchemaPath(paths[i], schema) != 0) {
         return VMDB_E_INVALID_PATH;
      }
      // The header names the data path, while the lines are relative to the schema path derived
      // from it. The reader derives its own schema base from its local path in the same way.
      const char *const head[] = {"SCHEMA", paths[i], "\n"};
      VmdbError e = VmdbCnxWrite(rec, head, 3);
      if (e < 0) {
         return e;
      }
      // The reader also starts each section with an empty previous path; text left from the last
      // section would give prefix counts it refuses or misreads.
      rec->prevPath[0] = '\0';
      VmdbCnxWalk w = {rec, schema, 0};
      VmdbDb_ForEachTuple(rec->db, schema, true, VmdbCnxSchemaLine, &w);
      if (w.error < 0) {
         return w.error;
      }
      const char *const end[] = {"\n"};
      e = VmdbCnxWrite(rec, end, 1);
      if (e < 0) {
         return e;
      }
   }
   return 0;
}


/* One tuple line of a TUPLES section; runs under the database lock. */
static VmdbError
VmdbCnxTupleLine(void *arg, const char *, const char *key, void *record)
{
   VmdbCnxWalk *w = (VmdbCnxWalk *)arg;
   VmdbCnx *rec = w->rec;
   const VmdbTuple *tuple = (const VmdbTuple *)record;
   char bare[VMDB_MAX_PATH];
   char rel[VMDB_MAX_PATH];
   bool hasValue = (tuple->version & VMDB_TUPLE_HAS_VALUE) != 0;
   const char *value = hasValue ? VmdbCtxStr(rec->db, tuple->value) : NULL;

   if (rec->role == VMDB_CNX_PUBLISHER) {
      // The tag is stripped into bare for the wire, while the flag and access checks below use
      // key, the name the tuple is stored under.
      if (VmdbCnxRemoveTag(rec->tag, key, bare) != 0) {
         return 0;   /* another connection's command element */
      }
   } else {
      snprintf(bare, sizeof bare, "%s", key);
   }
   if (VmdbDb_CheckFlags(rec->db, key, 1) < 0) {
      return 0;
   }
   if (rec->ctx != NULL && VmdbCtxCheckPathAccess(rec->ctx, tuple, key, 0, value) < 0) {
      return 0;
   }
   const char *relPath = VmdbUtil_MakeRelative(bare, w->base, rel);
   if (relPath == NULL) {
      return 0;
   }
   char version[32];
   VmdbUtil_FormatHex(version, sizeof version, tuple->version & VMDB_TUPLE_VERSION_MASK);
   // A tuple without a value goes out as op 2, the unset, and one with a value as op 1. These are
   // the same op numbers that VmdbCnxRecvTuples accepts.
   w->error = rec->pipe->WriteStr(rec->pipe, hasValue ? "1" : "2");
   if (w->error >= 0) {
      w->error = VmdbCnxSendPath(rec->pipe, rec->prevPath, relPath);
   }
   if (w->error >= 0) {
      const char *const t[] = {version, value, VMDBCNX_LINE};
      w->error = VmdbCnxWrite(rec, t, 3);
   }
   return w->error;
}


VmdbError
VmdbCnxSendAllTuples(VmdbCnx *rec, const char *const *paths, int count)
{
   for (int i = 0; i < count; i++) {
      // The path is sent untranslated. This fits VmdbCnxRecvSubscribe, which adds every path with
      // the same string for both sides.
      const char *const head[] = {"TUPLES", paths[i], "\n"};
      VmdbError e = VmdbCnxWrite(rec, head, 3);
      if (e < 0) {
         return e;
      }
      rec->prevPath[0] = '\0';
      VmdbCnxWalk w = {rec, paths[i], 0};
      VmdbDb_ForEachTuple(rec->db, paths[i], false, VmdbCnxTupleLine, &w);
      if (w.error < 0) {
         return w.error;
      }
      const char *const end[] = {"\n"};
      e = VmdbCnxWrite(rec, end, 1);
      if (e < 0) {
         return e;
      }
   }
   return 0;
}


/* --- readers --------------------------------------------------------- */

static bool
VmdbCnxParseInt(const char *s, int64_t *out)
{
   char *end = NULL;
   // strtoll would accept leading blanks and a plus sign, so the first character is checked here.
   // An empty string and the line token fail as well, which VmdbCnxRecvVersion relies on.
   if (s[0] == '\0' || (s[0] != '-' && (s[0] < '0' || s[0] > '9'))) {
      return false;
   }
   long long v = strtoll(s, &end, 10);
   // A lone "-" converts nothing, leaving end at the dash, so it is refused. Numbers too large for
   // strtoll saturate and then fall outside the 32-bit range.
   if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) {
      return false;
   }
   *out = v;
   return true;
}


static bool
VmdbCnxIsLine(const char *s)
{
   return strcmp(s, VMDBCNX_LINE) == 0;
}


/* One token that must be the line token. */
static VmdbError
VmdbCnxExpectLine(VmdbPipe2 *pipe)
{
   char tok[16];
   VmdbError e = pipe->ReadStr(pipe, tok, sizeof tok);
   if (e < 0) {
      return e;
   }
   // Success returns the read's own result, which may be above zero, so callers test for a
   // negative value and not for zero.
   return VmdbCnxIsLine(tok) ? e : VMDB_E_PIPE_BAD_TOKEN;
}


VmdbError
VmdbCnxSkipLine(VmdbPipe2 *pipe)
{
   MemPool heap;
   MemPool_InitStdHeap(&heap);
   // Drops tokens of whatever length up to and including the line token, so extra tokens at the
   // end of a line are tolerated. It must not be called when the line token was already read, or
   // it would swallow the following line.
   for (;;) {
      char *tok = NULL;
      VmdbError e = pipe->AllocReadStr(pipe, &heap, &tok);
      if (e < 0) {
         return e;
      }
      if (tok == NULL) {
         return VMDB_E_PIPE_BAD_TOKEN;
      }
      bool line = VmdbCnxIsLine(tok);
      heap.Free(&heap, tok);
      if (line) {
         return e;
      }
   }
}


// The counterpart of VmdbCnxSendPath: with previous "a/b/c", the tokens "4" and "d" give "a/b/d".
// out must have room for VMDBCNX_READ_PATH bytes, since the reads are bounded by that size and not
// by the caller's buffer.
VmdbError
VmdbCnxRecvPath(VmdbPipe2 *pipe, char *previous, char *out)
{
   if (previous == NULL) {
      VmdbError e = pipe->ReadStr(pipe, out, VMDBCNX_READ_PATH);
      if (e >= 0 && strlen(out) > VMDB_MAX_PATH_LEN) {
         return VMDB_E_PIPE_BAD_TOKEN;
      }
      return e;
   }
   char num[10];
   VmdbError e = pipe->ReadStr(pipe, num, sizeof num);
   if (e < 0) {
      return e;
   }
   int64_t prefix;
   if (!VmdbCnxParseInt(num, &prefix) || prefix < 0) {
      return VMDB_E_PIPE_BAD_TOKEN;
   }
   if (prefix > VMDBCNX_READ_PATH) {
      return VMDB_E_BUFFER_TOO_SMALL;
   }
   /* Only what the previous path holds can be kept. */
   if ((size_t)prefix > strlen(previous)) {
      return VMDB_E_PIPE_BAD_TOKEN;
   }
   memcpy(out, previous, (size_t)prefix);
   // The remainder is read in place behind the kept prefix, with the limit reduced by the prefix
   // length.
   e = pipe->ReadStr(pipe, out + prefix, VMDBCNX_READ_PATH - (size_t)prefix);
   if (e < 0) {
      return e;
   }
   size_t rest = strlen(out + prefix);
   if (rest >= VMDB_MAX_PATH) {
      return VMDB_E_BUFFER_TOO_SMALL;
   }
   if ((size_t)prefix + rest > VMDB_MAX_PATH_LEN) {
      return VMDB_E_PIPE_BAD_TOKEN;
   }
   // The first prefix characters are already equal, so only the tail and its terminator are
   // copied. On each error return above, previous is left as it was.
   memcpy(previous + prefix, out + prefix, rest + 1);
   return e;
}


static void
VmdbCnxFreeUpdates(VmdbCnx *rec, VmdbUpdate *u)
{
   MemPool *pool = &rec->pool;
   // The nodes, paths and values must all come from the connection's own pool. A null list is
   // accepted.
   while (u != NULL) {
      VmdbUpdate *next = u->next;
      if (u->path != NULL) {
         pool->Free(pool, u->path);
      }
      if (u->value != NULL) {
         pool->Free(pool, u->value);
      }
      pool->Free(pool, u);
      u = next;
   }
}


// A list with a tail pointer, so updates are appended in arrival order without walking it.
// Appending relies on the new node's next being null, which the zeroed allocation in
// VmdbCnxRecvTuples provides.
typedef struct VmdbCnxList {
   VmdbUpdate *head;
   VmdbUpdate *tail;
} VmdbCnxList;


static void
VmdbCnxListAppend(VmdbCnxList *l, VmdbUpdate *u)
{
   if (l->tail != NULL) {
      l->tail->next = u;
   } else {
      l->head = u;
   }
   l->tail = u;
}


static VmdbUpdate *
VmdbCnxListChain(VmdbCnxList *lists, int count)
{
   VmdbCnxList all = {NULL, NULL};
   for (int i = 0; i < count; i++) {
      if (lists[i].head != NULL) {
         VmdbCnxListAppend(&all, lists[i].head);
         // The append links in a whole list by its head, so the tail has to be moved to that
         // list's end before the next one is attached.
         all.tail = lists[i].tail;
      }
   }
   return all.head;
}


static VmdbError
VmdbCnxRecvTuples(VmdbCnx *rec, const char *peerSection)
{
   bool publisher = rec->role == VMDB_CNX_PUBLISHER;
   char section[VMDB_MAX_PATH];
   bool apply = true;
   bool badName = false;
   MemPool *pool = &rec->pool;
   /* 0 other unsets, 1 array-element unsets, 2 everything else. */
   VmdbCnxList lists[3] = {};
   VmdbError e = 0;

   if (publisher) {
      strcpy(section, peerSection);
   } else if (VmdbCnxLookupPath(rec, peerSection, section) < 0) {
      Log_Info("%s got invalid remote path %s\n", "VmdbCnxRecvTuples", peerSection);
      apply = false;
   }
   rec->prevPath[0] = '\0';
   for (;;) {
      char opTok[16];
      char rel[VMDBCNX_READ_PATH];
      char version[64];
      char *value = NULL;
      int64_t op;

      e = rec->pipe->ReadStr(rec->pipe, opTok, sizeof opTok);
      if (e < 0) {
         break;
      }
      if (VmdbCnxIsLine(opTok)) {
         break;
      }
      /* An unknown op would reach the commit unchecked. */
      if (!VmdbCnxParseInt(opTok, &op) || op < 0 || op > 2) {
         e = VMDB_E_PIPE_BAD_TOKEN;
         break;
      }
      // The path is decoded even for lines that will be dropped, because the next line's prefix
      // count refers to it.
      e = VmdbCnxRecvPath(rec->pipe, rec->prevPath, rel);
      if (e >= 0) {
         e = rec->pipe->ReadStr(rec->pipe, version, sizeof version);
      }
      if (e >= 0) {
         // From here the value belongs to this loop until it is stored in an update, so every exit
         // before that has to free it.
         e = rec->pipe->AllocReadStr(rec->pipe, pool, &value);
      }
      if (e >= 0) {
         e = VmdbCnxSkipLine(rec->pipe);
      }
      if (e < 0) {
         if (value != NULL) {
            pool->Free(pool, value);
         }
         break;
      }
      if (!apply) {
         if (value != NULL) {
            pool->Free(pool, value);
         }
         continue;
      }
      char joined[VMDB_MAX_PATH];
      char full[VMDB_MAX_PATH];
      if (VmdbUtil_MakePath(section, rel, joined) == NULL) {
         e = VMDB_E_INVALID_PATH;
      } else if (!VmdbUtil_IsResolvedPath(joined)) {
         /* The wildcard as an element name would be its own next sibling. */
         Log_Info("%s got invalid remote path %s\n", "VmdbCnxRecvTuples", joined);
         // Reading goes on so that the section is consumed, but the flag makes the whole section
         // be refused afterwards, including its valid lines.
         badName = true;
         if (value != NULL) {
            pool->Free(pool, value);
         }
         continue;
      } else if (publisher) {
         // Marks command elements with this connection's tag, which is how the senders later tell
         // them from those of other connections.
         e = VmdbCnxInsertTag(rec->tag, joined, full);
      } else {
         strcpy(full, joined);
      }
      VmdbUpdate *u = NULL;
      if (e >= 0) {
         u = (VmdbUpdate *)pool->Calloc(pool, 1, sizeof *u);
         if (u != NULL) {
            u->path = (char *)pool->Alloc(pool, strlen(full) + 1);
            if (u->path == NULL) {
               pool->Free(pool, u);
               u = NULL;
            }
         }
         if (u == NULL) {
            e = VMDB_E_NOMEM;
         }
      }
      if (e < 0) {
         if (value != NULL) {
            pool->Free(pool, value);
         }
         break;
      }
      strcpy(u->path, full);
      u->op = (uint32_t)op;
      u->value = value;
      u->version = VmdbUtil_ParseHex(version) & VMDB_TUPLE_VERSION_MASK;
      // Sorts the update into the order of application: unsets go before everything else, so a set
      // in the same section is not undone by a later unset line. Lines "set a, unset b, unset
      // array element c" are committed as b, c, a.
      int which = op != 2 ? 2 : VmdbUtil_IsArrayElement(u->path) ? 1 : 0;
      VmdbCnxListAppend(&lists[which], u);
   }
   // Chained before the error test, so that one call can free whatever was collected when reading
   // broke off.
   VmdbUpdate *chain = VmdbCnxListChain(lists, 3);
   if (e < 0) {
      Log_Info("%s failed: (%d) %s\n", "VmdbCnxRecvTuples", e, Vmdb_GetErrorText(e));
      VmdbCnxFreeUpdates(rec, chain);
      return e;
   }
   VmdbError result = 0;
   if (badName) {
      /* Refused whole, as a commit the database refuses. */
      result = VMDB_E_INVALID_PATH;
   } else if (apply && chain != NULL) {
      VmdbCtx *ctx = rec->ctx;
      if (ctx == NULL || rec->db == NULL) {
         result = VMDB_E_PIPE_BROKEN;
      } else {
         uint64_t ignoreOwn = 0;
         // The context's own setting is saved, forced to 1 for the duration of the commit and then
         // put back, so the change does not outlast this section.
         Vmdb_GetCtxParam(ctx, VMDB_PARAM_IGNORE_OWN, &ignoreOwn);
         Vmdb_SetCtxParam(ctx, VMDB_PARAM_IGNORE_OWN, 1);
         uint8_t applied = 0;
         result = VmdbDbCommitUpdates(rec->db, chain, ctx, rec, false, &applied);
         Vmdb_SetCtxParam(ctx, VMDB_PARAM_IGNORE_OWN, ignoreOwn);
      }
   }
   VmdbCnxFreeUpdates(rec, chain);
   // A publisher answers with a status whatever the commit returned, and only a failure to send
   // that answer is returned. A section that could not be read has already returned above without
   // an answer.
   if (publisher) {
      /* A refused commit is the peer's answer, not a broken connection. */
      VmdbError s = VmdbCnxSendStatus(rec, result);
      if (s >= 0) {
         s = VmdbCnxAsyncSend(rec);
      }
      if (s < 0) {
         Log_Info("%s failed: (%d) %s\n", "VmdbCnxRecvTuples", s, Vmdb_GetErrorText(s));
      }
      return s;
   }
   return result == -37 ? 0 : result;
}


static VmdbError
VmdbCnxRecvSchema(VmdbCnx *rec, const char *peerSection)
{
   char local[VMDB_MAX_PATH];
   char schemaBase[VMDB_MAX_PATH];
   MemPool *pool = &rec->pool;
   VmdbError e;

   /* A publisher has no peer paths: schema is never pushed to it. */
   if (rec->role == VMDB_CNX_PUBLISHER ||
       VmdbCnxLookupPath(rec, peerSection, local) < 0 ||
       VmdbUtil_GetSchemaPath(local, schemaBase) != 0) {
      e = VMDB_E_INVALID_PATH;
      Log_Warning("%s failed for '%s': (%d) %s\n", "VmdbCnxRecvSchema", peerSection, e,
                  Vmdb_GetErrorText(e));
      return e;
   }
   rec->prevPath[0] = '\0';
   for (;;) {
      char marker[16];
      char rel[VMDBCNX_READ_PATH];
      char flags[64], type[64], count[64];
      char links[3][VMDBCNX_READ_PATH];
      char *defaultValue = NULL;
      char **enums = NULL;
      int64_t nEnums = 0;
      int64_t readEnums = 0;
      int64_t flagsV = 0, typeV = 0;
      char path[VMDB_MAX_PATH];

      e = rec->pipe->ReadStr(rec->pipe, marker, sizeof marker);
      // Leaves e as the read returned it, so the same exit serves both a failed read and the empty
      // line that ends the section.
      if (e < 0 || VmdbCnxIsLine(marker)) {
         break;
      }
      // Stays empty until the full path is built, and the log line below then falls back to the
      // section's path.
      path[0] = '\0';
      e = VmdbCnxRecvPath(rec->pipe, rec->prevPath, rel);
      if (e >= 0) {
         e = rec->pipe->ReadStr(rec->pipe, flags, sizeof flags);
      }
      if (e >= 0) {
         e = rec->pipe->ReadStr(rec->pipe, type, sizeof type);
      }
      if (e >= 0 && (!VmdbCnxParseInt(flags, &flagsV) || !VmdbCnxParseInt(type, &typeV))) {
         e = VMDB_E_PIPE_BAD_TOKEN;
      }
      if (e >= 0) {
         e = rec->pipe->AllocReadStr(rec->pipe, pool, &defaultValue);
      }
      for (int i = 0; e >= 0 && i < 3; i++) {
         e = rec->pipe->ReadStr(rec->pipe, links[i], sizeof links[i]);
      }
      if (e >= 0) {
         e = rec->pipe->ReadStr(rec->pipe, count, sizeof count);
      }
      /*
       * Every enum value takes at least two bytes on the wire, so a count
       * above what a message can hold is refused before anything is
       * allocated; below that the array grows only with values read.
       */
      if (e >= 0 && (!VmdbCnxParseInt(count, &nEnums) ||
                     (uint64_t)(nEnums > 0 ? nEnums : 0) > VMDBPIPE_MAX_MESSAGE / 2)) {
         e = VMDB_E_PIPE_BAD_TOKEN;
      }
      int64_t capacity = 0;
      while (e >= 0 && readEnums < nEnums) {
         // Capacity goes 8, 16, 32, so 20 values take three allocations. A huge announced count
         // therefore costs no memory until values actually arrive.
         if (readEnums == capacity) {
            capacity = capacity == 0 ? 8 : capacity * 2;
            char **grown =
               (char **)pool->Realloc(pool, enums, sizeof(char *) * (size_t)capacity);
            if (grown == NULL) {
               e = VMDB_E_NOMEM;
               break;
            }
            enums = grown;
         }
         e = rec->pipe->AllocReadStr(rec->pipe, pool, &enums[readEnums]);
         if (e >= 0) {
            // Counted only after a successful read, so the cleanup loop touches only slots that
            // were filled.
            readEnums++;
         } else if (e == VMDB_E_PIPE_READ || e == VMDB_E_PIPE_WOULD_BLOCK) {
            e = VMDB_E_PIPE_BAD_TOKEN;   /* more values than the message holds */
         }
      }
      if (e >= 0) {
         e = VmdbCnxSkipLine(rec->pipe);
      }
      if (e >= 0 && VmdbUtil_MakePath(schemaBase, rel, path) == NULL) {
         e = VMDB_E_INVALID_PATH;
      }
      if (e >= 0 && rec->db != NULL) {
         VmdbSchemaNode node = {};
         node.flags = (uint32_t)flagsV;
         node.type = (uint32_t)typeV;
         node.defaultValue = defaultValue;
         // An absent link arrives as an empty token and is turned back into a null pointer for the
         // node.
         node.sourceRootLink = links[0][0] != '\0' ? links[0] : NULL;
         node.copyRootLink = links[1][0] != '\0' ? links[1] : NULL;
         node.xrefTarget = links[2][0] != '\0' ? links[2] : NULL;
         node.enumValues = (const char **)enums;
         node.enumCount = (int32_t)readEnums;
         // In verify-only mode the node is compared and not added, and one the local schema does
         // not have is accepted. Other nonzero results end the section.
         if (rec->flags & VMDB_CNX_VERIFY_ONLY) {
            VmdbError v = VmdbDb_VerifySchemaNode(rec->db, path, &node);
            e = (v == 0 || v == VMDB_E_NOT_FOUND) ? 0 : v;
         } else {
            VmdbError v = VmdbDb_AddSchemaNode(rec->db, path, &node);
            e = v < 0 ? v : 0;
         }
      }
      // The node only borrowed these strings. They are released on success and failure alike,
      // before the error test, and the next line starts with fresh ones.
      for (int64_t i = 0; i < readEnums; i++) {
         if (enums[i] != NULL) {
            pool->Free(pool, enums[i]);
         }
      }
      if (enums != NULL) {
         pool->Free(pool, enums);
      }
      if (defaultValue != NULL) {
         pool->Free(pool, defaultValue);
      }
      if (e < 0) {
         Log_Warning("%s failed for '%s': (%d) %s\n", "VmdbCnxRecvSchema",
                     path[0] != '\0' ? path : peerSection, e, Vmdb_GetErrorText(e));
         break;
      }
   }
   return e;
}


/* Reads path lines up to the empty line; `size` bounds each path token. */
static VmdbError
VmdbCnxRecvPathLines(VmdbCnx *rec, size_t size, char (*paths)[VMDB_MAX_PATH],
                     int *count, int max)
{
   char tok[VMDBCNX_READ_PATH];
   *count = 0;
   for (;;) {
      // tok has VMDBCNX_READ_PATH bytes, so size must not be larger than that.
      VmdbError e = rec->pipe->ReadStr(rec->pipe, tok, size);
      if (e < 0 || VmdbCnxIsLine(tok)) {
         return e;
      }
      if (strlen(tok) > VMDB_MAX_PATH_LEN) {
         return VMDB_E_INVALID_PATH;
      }
      e = VmdbCnxSkipLine(rec->pipe);
      if (e < 0) {
         return e;
      }
      bool seen = false;
      for (int i = 0; i < *count; i++) {
         seen = seen || strcmp(paths[i], tok) == 0;
      }
      // Repeated paths are dropped before the limit is tested, so with max 64 a repeat is still
      // accepted when the list is full, while a 65th distinct path is refused.
      if (!seen) {
         if (*count == max) {
            return VMDB_E_NOMEM;
         }
         strcpy(paths[(*count)++], tok);
      }
   }
}

// Bounds the path tables that the subscribe and end readers keep on the stack, and the pointer
// array used for sorting.
#define VMDBCNX_MAX_PATHS 64

static VmdbError
VmdbCnxRecvSubscribe(VmdbCnx *rec)
{
   char paths[VMDBCNX_MAX_PATHS][VMDB_MAX_PATH];
   int count = 0;
   int added = 0;
   VmdbError e = VmdbCnxRecvPathLines(rec, VMDBCNX_READ_PATH, paths, &count,
                                      VMDBCNX_MAX_PATHS);

   // All paths are checked before the first is added, so one bad path rejects the request without
   // touching the subscription list.
   for (int i = 0; e >= 0 && i < count; i++) {
      char schema[VMDB_MAX_PATH];
      if (!VmdbUtil_IsResolvedPath(paths[i])) {
         e = VMDB_E_INVALID_PATH;
      } else if (rec->db != NULL &&
                 (VmdbUtil_GetSchemaPath(paths[i], schema) != 0 ||
                  !VmdbDb_SchemaExists(rec->db, schema))) {
         e = VMDB_E_NOT_FOUND;
      }
   }
   for (; e >= 0 && added < count; added++) {
      if (VmdbCnxAddPath(rec, paths[added], paths[added]) < 0) {
         e = VMDB_E_NOMEM;
         break;
      }
      // VmdbCnxAddPath does not hand back its entry, so it is looked up again by path; its address
      // is needed as callback data. The registered flag prevents a second registration when the
      // path was already subscribed, and tells VmdbCnxRemovePath to undo it.
      VmdbCnxSub *s = NULL;
      for (int32_t i = 0; i < rec->subCount; i++) {
         if (strcmp(rec->subs[i]->peerPath, paths[added]) == 0) {
            s = rec->subs[i];
         }
      }
      if (s != NULL && rec->ctx != NULL && !s->registered &&
          Vmdb_RegisterCallback(rec->ctx, paths[added], 7, (uint64_t)(uintptr_t)s) >= 0) {
         s->registered = 1;
      }
   }
   if (e >= 0 && rec->db != NULL) {
      /* In key order, as the peer mounts them. */
      const char *sorted[VMDBCNX_MAX_PATHS];
      for (int i = 0; i < count; i++) {
         sorted[i] = paths[i];
      }
      // Sorts pointers, so paths keeps its arrival order, which the rollback below depends on: it
      // removes the first added entries.
      qsort(sorted, (size_t)count, sizeof sorted[0], [](const void *a, const void *b) {
         return strcmp(*(const char *const *)a, *(const char *const *)b);
      });
      // Schema goes out before the tuples, and PUBLISH last. On the receiving side PUBLISH steps
      // the pending subscribe request, so it has to follow the data it completes.
      e = VmdbCnxSendSchema(rec, sorted, count);
      if (e >= 0) {
         e = VmdbCnxSendAllTuples(rec, sorted, count);
      }
   }
   if (e >= 0) {
      e = VmdbCnxSendPublish(rec);
   }
   if (e >= 0) {
      e = VmdbCnxAsyncSend(rec);
   }
   if (e >= 0) {
      VmdbCnxUpdateMountStateVal(rec);
   }
   if (e < 0) {
      // The peer is told the reason as long as the pipe still works. A failure to send it is
      // ignored, because the original error is what gets returned.
      if (rec->pipe != NULL && !(rec->pipe->GetStatus(rec->pipe) & VMDBPIPE_BROKEN)) {
         if (VmdbCnxSendStatus(rec, e) >= 0) {
            VmdbCnxAsyncSend(rec);
         }
      }
      for (int i = 0; i < added; i++) {
         VmdbCnxRemovePath(rec, paths[i]);
      }
      Log_Warning("%s failed: (%d) %s\n", "VmdbCnxRecvSubscribe", e, Vmdb_GetErrorText(e));
   }
   return e;
}


static VmdbError
VmdbCnxRecvEnd(VmdbCnx *rec)
{
   char paths[VMDBCNX_MAX_PATHS][VMDB_MAX_PATH];
   int count = 0;
   VmdbError e = VmdbCnxRecvPathLines(rec, VMDB_MAX_PATH, paths, &count,
                                      VMDBCNX_MAX_PATHS);
   if (e < 0) {
      return e;
   }
   for (int i = 0; i < count; i++) {
      char local[VMDB_MAX_PATH];
      // The local path must be looked up before the entry is removed, since the mapping goes with
      // it. The unset follows the removal, when that entry's callback is no longer registered. A
      // publisher keeps its data and only drops the subscription.
      bool unset = rec->role != VMDB_CNX_PUBLISHER &&
                   VmdbCnxLookupPath(rec, paths[i], local) == 0;
      VmdbCnxRemovePath(rec, paths[i]);
      if (unset) {
         VmdbCnxUnsetLocal(rec, local);
      }
   }
   VmdbCnxUpdateMountStateVal(rec);
   return e;
}


static VmdbError
VmdbCnxRecvVersion(VmdbCnx *rec)
{
   char a[16];
   char b[16];
   int64_t va = -1;
   int64_t vb = -1;
   VmdbError e = rec->pipe->ReadStr(rec->pipe, a, sizeof a);
   if (e >= 0) {
      e = rec->pipe->ReadStr(rec->pipe, b, sizeof b);
   }
   // If the second token is already the line token, the version line is finished and must not be
   // skipped again. That token then fails to parse, so the second number becomes -1.
   if (e >= 0 && !VmdbCnxIsLine(b)) {
      e = VmdbCnxSkipLine(rec->pipe);
   }
   if (e >= 0) {
      e = VmdbCnxExpectLine(rec->pipe);
   }
   if (e < 0) {
      return e;
   }
   if (!VmdbCnxParseInt(a, &va)) {
      va = -1;
   }
   if (!VmdbCnxParseInt(b, &vb)) {
      vb = -1;
   }
   rec->peerVersion[0] = (int32_t)va;
   rec->peerVersion[1] = (int32_t)vb;
   // A publisher demands exactly 1 and 2. It sends its own version and a status even on a
   // mismatch, so the peer learns the reason, and then returns the mismatch as its own failure.
   // The other side only requires that both numbers could be read.
   if (rec->role == VMDB_CNX_PUBLISHER) {
      VmdbError code = (va == 1 && vb == 2) ? 0 : VMDB_E_BAD_VERSION;
      VmdbError s = VmdbCnxSendVersion(rec);
      if (s >= 0) {
         s = VmdbCnxSendStatus(rec, code);
      }
      if (s >= 0) {
         s = VmdbCnxAsyncSend(rec);
      }
      return s < 0 ? s : code;
   }
   return (va == -1 || vb == -1) ? VMDB_E_BAD_VERSION : 0;
}


static VmdbError
VmdbCnxRecvStatus(VmdbCnx *rec, const char *arg)
{
   int64_t code;
   // The header line, with the code in arg, was consumed by VmdbCnxRecvSection, so just the
   // closing empty line is left. A status without a code has an empty arg and fails to parse.
   VmdbError e = VmdbCnxExpectLine(rec->pipe);
   if (e < 0) {
      return e;
   }
   if (!VmdbCnxParseInt(arg, &code)) {
      return VMDB_E_PIPE_BAD_TOKEN;
   }
   // A status belongs to the version request if one is pending, then to the subscribe request, and
   // otherwise to a commit. A pending request receives even a negative code through its step, and
   // the section itself counts as read successfully.
   VmdbCnxAsyncReq *req = rec->asyncVersion != NULL ? rec->asyncVersion
                                                     : rec->asyncSubscribe;
   if (req != NULL) {
      req->step(rec, (VmdbError)code);
      return 0;
   }
   VmdbError result = (VmdbError)code;
   // With no request pending, the oldest meaning left is the answer to a sent update. A queued
   // commit may replace the result, and a negative one is returned as the failure of this section.
   if (rec->commitQueue != NULL) {
      result = VmdbCnxAnswerQueuedCommit(rec, result);
   }
   rec->commitSent = 0;
   if (result < 0) {
      Log_Warning("%s: Vmdb error %d sending asynchronous update\n", "VmdbCnxRecvStatus",
                  (int)result);
   }
   return result;
}


// Ties the wire names to the bits of the accepted mask and to the cases of the dispatch in
// VmdbCnxRecvSection. A new section needs an entry here and a case there, or it would fall into
// the version reader.
static const struct {
   const char *name;
   uint32_t bit;
} kSections[] = {
   {"PUBLISH", VMDBCNX_PUBLISH}, {"SUBSCRIBE", VMDBCNX_SUBSCRIBE},
   {"SCHEMA", VMDBCNX_SCHEMA},   {"TUPLES", VMDBCNX_TUPLES},
   {"STATUS", VMDBCNX_STATUS},   {"END", VMDBCNX_END},
   {"VERSION", VMDBCNX_VERSION},
};


VmdbError
VmdbCnxRecvSection(VmdbCnx *rec, uint32_t accepted, uint32_t *kindOut)
{
   char name[64];
   char arg[VMDBCNX_READ_PATH];
   uint32_t kind = 0;
   VmdbError e;

   if (rec->pipe == NULL) {
      return VMDB_E_PIPE_BROKEN;
   }
   name[0] = '\0';
   e = rec->pipe->ReadStr(rec->pipe, name, sizeof name);
   if (e >= 0) {
      e = rec->pipe->ReadStr(rec->pipe, arg, sizeof arg);
   }
   if (e >= 0) {
      // In a section without an argument the second token is already the end of the header line,
      // so nothing may be skipped. Otherwise the rest of the line is dropped, and each reader
      // starts at the section's second line.
      if (VmdbCnxIsLine(arg)) {
         arg[0] = '\0';
      } else if (strlen(arg) > VMDB_MAX_PATH_LEN) {
         e = VMDB_E_INVALID_PATH;
      } else {
         e = VmdbCnxSkipLine(rec->pipe);
      }
   }
   if (e >= 0) {
      for (const auto &s : kSections) {
         // A known section that the caller does not accept at this point is refused with the same
         // error as an unknown name.
         if ((accepted & s.bit) && strcmp(name, s.name) == 0) {
            kind = s.bit;
         }
      }
      if (kind == 0) {
         e = VMDB_E_PIPE_BAD_TOKEN;
      }
   }
   if (e >= 0) {
      switch (kind) {
      case VMDBCNX_PUBLISH:
         e = arg[0] != '\0' ? VMDB_E_PIPE_BAD_TOKEN : VmdbCnxExpectLine(rec->pipe);
         if (e >= 0) {
            // PUBLISH completes a pending subscribe request by stepping it with code 0. Without
            // one the section is read and has no effect.
            if (rec->asyncSubscribe != NULL) {
               rec->asyncSubscribe->step(rec, 0);
            }
            e = 0;
         }
         break;
      case VMDBCNX_SUBSCRIBE:
         e = VmdbCnxRecvSubscribe(rec);
         break;
      case VMDBCNX_SCHEMA:
         e = VmdbCnxRecvSchema(rec, arg);
         break;
      case VMDBCNX_TUPLES:
         e = VmdbCnxRecvTuples(rec, arg);
         break;
      case VMDBCNX_STATUS:
         e = VmdbCnxRecvStatus(rec, arg);
         break;
      case VMDBCNX_END:
         e = VmdbCnxRecvEnd(rec);
         if (e >= 0) {
            e = 0;
         }
         break;
      // Only VERSION gets here, as kind is one of the table's bits and the others have their own
      // cases.
      default:
         e = VmdbCnxRecvVersion(rec);
         break;
      }
   }
   if (e < 0) {
      Log_Info("%s failed: %s (%d) %s\n", "VmdbCnxRecvSection", name, e,
               Vmdb_GetErrorText(e));
      return e;
   }
   // Written on success only; after an error the caller's variable keeps its old value.
   if (kindOut != NULL) {
      *kindOut = kind;
   }
   return e;
}
