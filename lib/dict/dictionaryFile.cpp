/*
 * dictionaryFile.cpp --
 *
 *    Loading dictionaries from files, streams, descriptors and buffers, and
 *    writing them back. A written file is laid out as
 *
 *       leading comment lines      (copied as read)
 *       .encoding = "<IANA name>"
 *       the remaining lines        (untouched entries copied, changed ones rendered)
 *       entries without a line     (rendered, in creation order)
 *       the sensitive section      (optionally transformed)
 *
 *    Values are UTF-8 in memory; the file's encoding is applied on the way
 *    in and out. A file is replaced atomically through a temporary sibling.
 */

#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dictInt.h"
#include "dynbuf.h"
#include "err.h"
#include "file.h"
#include "userUtil.h"
#include "fileIO.h"
#include "hostinfo.h"
#include "log.h"
#include "msg.h"
#include "msgList.h"
#include "posix.h"
#include "str.h"
#include "unicode.h"
#include "utf8.h"
#include "util.h"
#include "vm_assert.h"

// DictionaryReadLines tests ++counted > 100, so it reads on through 100 counted lines and gives up
// at the 101st. Dictionary_LoadFromBuffer has no such limit.
#define DICT_MAX_COUNTED_FAILURES 100

// Outcomes of DictionaryParseReadLine. A counted line makes the load return false in the end, but
// the lines after it are still read, so one pass can report several problems. A fatal line ends
// the load at once.
enum {
   DICT_LINE_OK = 0,
   DICT_LINE_COUNTED = 1,
   DICT_LINE_FATAL = 2,
};

// Any of these names, in any letter case, declares the encoding when read. Such a line becomes
// neither an entry nor a retained line; the writer makes its own ".encoding" line, so a file read
// with "config.encoding" is written back with ".encoding".
static bool
DictionaryIsEncodingName(const char *name)
{
   static const char *const names[] = {
      ".encoding", "config.encoding", "preferences.encoding",
      "vmlist.encoding", "snapshot.encoding",
   };

   for (const char *n : names) {
      if (strcasecmp(name, n) == 0) {
         return true;
      }
   }
   return false;
}


/* A value as read is a byte string, whatever the encoding's unit size. */
static char *
DictionaryEscape(const char *s, StringEncoding encoding)
{
   char *e = Unicode_EscapeBuffer(s, (ssize_t)strlen(s), encoding);
   // Falls back to an empty heap string, so callers can hand the result to %s and free() it
   // without testing for NULL.
   return e != NULL ? e : Util_SafeStrdup("");
}


/*
 * Whether an encoding can be a dictionary file's: its name on the
 * ".encoding" line must read back as the same encoding, the running
 * engine must convert both ways, and text in it must hold no NUL bytes,
 * since the file is read and written as lines of byte strings (so no
 * UTF-16, UTF-32 or UCS forms).
 */
static bool
DictionaryEncodingUsable(StringEncoding encoding)
{
   if (!Unicode_IsEncodingValid(encoding) ||
       UnicodeIANALookup(Unicode_EncodingEnumToName(encoding)) != encoding) {
      return false;
   }
   if (encoding == STRING_ENCODING_UTF8) {
      return true;
   }
   size_t len = 0;
   // Converts a one-letter probe. In UTF-16LE it would come out as the bytes 61 00, and memchr
   // finds the NUL. The length has to come from the call, since strlen would stop at that very
   // byte.
   char *a = Unicode_GetAllocBytesWithLength("a", encoding, 1, &len);
   bool usable = a != NULL && len > 0 && memchr(a, '\0', len) == NULL &&
                 Unicode_IsBufferValid("", 0, encoding);
   free(a);
   return usable;
}


static void
DictionaryReportUnknownEncoding(Dictionary *dict, const char *encodingName,
                                MsgList **errs)
{
   // The wording depends on what is known. readLine is above 0 while a loader is parsing lines and
   // is put back to 0 afterwards; readPath is set for the duration of a file load. The same
   // three-way choice recurs in the other messages below.
   if (dict->readPath != NULL && dict->readLine > 0) {
      MsgList_Append(errs, MSGID(msg.dictionary.unknownEncoding)
                     "File \"%s\" (line %d) specifies a character encoding (%s) "
                     "that is not supported.\n",
                     dict->readPath, dict->readLine, encodingName);
   } else if (dict->readPath != NULL) {
      MsgList_Append(errs, MSGID(msg.dictionary.unknownEncodingNoLine)
                     "File \"%s\": Character encoding \"%s\" is not supported.\n",
                     dict->readPath, encodingName);
   } else {
      MsgList_Append(errs, MSGID(msg.dictionary.unknownEncodingNoFile)
                     "Character encoding \"%s\" is not supported.\n", encodingName);
   }
}


// Gives "" for an encoding that has no name, so the result can go straight into a %s argument or
// to DictLL_MarshalLine.
static const char *
DictionaryEncodingName(StringEncoding encoding)
{
   const char *n = Unicode_EncodingEnumToName(encoding);
   return n != NULL ? n : "";
}


/* ---- encodings ---- */

bool
DictionarySetEncoding(Dictionary *dict, const char *encodingName, int encodingValue,
                      MsgList **errs)
{
   // A NULL encodingName means that encodingValue decides. This settles the encoding once: from
   // unknown to a usable one, converting the raw bytes of the values read so far into UTF-8.
   // Failure leaves the values and the encoding as they were, which DictionaryApplyDefaultEncoding
   // needs for its second attempt.
   StringEncoding encoding;

   if (encodingName != NULL) {
      encoding = UnicodeIANALookup(encodingName);
      if (encoding == STRING_ENCODING_UNKNOWN || !DictionaryEncodingUsable(encoding)) {
         DictionaryReportUnknownEncoding(dict, encodingName, errs);
         return false;
      }
   } else {
      /* A number is held to what its name on a written file would be. */
      encoding = Unicode_ResolveEncoding(encodingValue);
      if (!DictionaryEncodingUsable(encoding)) {
         // A value that is not a valid encoding has no name to print, so the message shows its
         // decimal number instead. The longest int, -2147483648, takes 11 characters and a NUL.
         char number[16];
         Str_Sprintf(number, sizeof number, "%d", (int)encoding);
         DictionaryReportUnknownEncoding(dict, Unicode_IsEncodingValid(encoding)
                                               ? Unicode_EncodingEnumToName(encoding)
                                               : number, errs);
         return false;
      }
   }

   // With an encoding in place the values are already UTF-8, so converting again would garble
   // them. Two declarations of the same encoding are therefore accepted without any work, while a
   // second, different one is refused.
   if (dict->encoding != STRING_ENCODING_UNKNOWN) {
      if (dict->encoding == encoding) {
         return true;
      }
      const char *have = DictionaryEncodingName(dict->encoding);
      if (dict->readPath != NULL && dict->readLine > 0) {
         MsgList_Append(errs, MSGID(msg.dictionary.hasEncoding)
                        "File \"%s\" (line %d) already has encoding \"%s\".\n",
                        dict->readPath, dict->readLine, have);
      } else if (dict->readPath != NULL) {
         MsgList_Append(errs, MSGID(msg.dictionary.hasEncodingNoLine)
                        "File \"%s\" already has encoding \"%s\".\n", dict->readPath, have);
      } else {
         MsgList_Append(errs, MSGID(msg.dictionary.hasEncodingNoFile)
                        "The dictionary already has encoding \"%s\".\n", have);
      }
      return false;
   }

   /* Check every value first, so a failure converts nothing. */
   for (DictLink *l = dict->entries.next; l != &dict->entries; l = l->next) {
      DictionaryEntry *e = DictEntryOf(l);
      if ((e->type == DICT_ANY || e->type == DICT_STRING) && e->value.s != NULL &&
          !(encoding == STRING_ENCODING_UTF8
               ? UTF8_IsValid(e->value.s)
               : Unicode_IsBufferValid(e->value.s, (ssize_t)strlen(e->value.s), encoding))) {
         char *escaped = DictionaryEscape(e->value.s, encoding);
         const char *encName = DictionaryEncodingName(encoding);
         if (dict->readPath != NULL && dict->readLine > 0) {
            MsgList_Append(errs, MSGID(msg.dictionary.badEncodedInput)
                           "File \"%s\" line %d: Value \"%s\" for variable \"%s\" is not "
                           "valid in encoding \"%s\".\n",
                           dict->readPath, dict->readLine, escaped, e->name, encName);
         } else if (dict->readPath != NULL) {
            MsgList_Append(errs, MSGID(msg.dictionary.badEncodedInputNoLine)
                           "File \"%s\": Value \"%s\" for variable \"%s\" is not valid in "
                           "encoding \"%s\".\n", dict->readPath, escaped, e->name, encName);
         } else {
            MsgList_Append(errs, MSGID(msg.dictionary.badEncodedInputNoFile)
                           "Value \"%s\" for variable \"%s\" is not valid in encoding "
                           "\"%s\".\n", escaped, e->name, encName);
         }
         free(escaped);
         return false;
      }
   }
   // Each string value has passed the check above, so a failed conversion here is treated as
   // impossible. The modified flags stay untouched: a retained line still holds the bytes its
   // value came from and can be copied back as it is.
   for (DictLink *l = dict->entries.next; l != &dict->entries; l = l->next) {
      DictionaryEntry *e = DictEntryOf(l);
      /* UTF-8 bytes are already the form values are kept in. */
      if ((e->type == DICT_ANY || e->type == DICT_STRING) && e->value.s != NULL &&
          encoding != STRING_ENCODING_UTF8) {
         char *utf8 = Unicode_AllocWithLength(e->value.s, (ssize_t)strlen(e->value.s),
                                              encoding);
         VERIFY(utf8 != NULL);
         // The old bytes are the source of the conversion, so they can be released only after the
         // UTF-8 string exists.
         DictFreeString(e->value.s);
         e->value.s = utf8;
      }
   }
   dict->encoding = encoding;
   return true;
}


int
Dictionary_GetEncoding(Dictionary *dict)
{
   return dict->encoding;
}


void
Dictionary_SetEncodingValue(Dictionary *dict, int encoding)
{
   // Stores the number and nothing more: no usability check, no conversion of values and no
   // marking of entries as modified. Dictionary_ChangeEncoding is the call that does the checking
   // and marking.
   dict->encoding = encoding;
}


bool
Dictionary_ChangeEncoding(Dictionary *dict, int encoding)
{
   if (!DictionaryEncodingUsable(encoding)) {
      return false;   /* its file could not be read back */
   }
   // Every string value must be expressible in the new encoding before anything is changed, so a
   // false return leaves the dictionary as it was.
   for (DictLink *l = dict->entries.next; l != &dict->entries; l = l->next) {
      DictionaryEntry *e = DictEntryOf(l);
      if ((e->type == DICT_ANY || e->type == DICT_STRING) && e->value.s != NULL &&
          !Unicode_CanGetBytes(e->value.s, encoding)) {
         return false;
      }
   }
   if (encoding != dict->encoding) {
      for (DictLink *l = dict->entries.next; l != &dict->entries; l = l->next) {
         DictionaryEntry *e = DictEntryOf(l);
         if ((e->type == DICT_ANY || e->type == DICT_STRING) && e->value.s != NULL) {
            // The retained line holds bytes of the old encoding. Marking the entry makes
            // DictionaryFormatValue render it anew from the UTF-8 value. Booleans and numbers are
            // rendered without any conversion, so their lines can stay.
            e->modified = true;
         }
      }
      dict->modified = true;
      dict->encoding = encoding;
   }
   return true;
}


/* ---- reading ---- */

static void
DictionaryAppendLine(Dictionary *dict, const char *text, DictionaryEntry *entry)
{
   // The text is stored with a line feed added, so the writer can copy lines one after another.
   // The n + 2 bytes cover the line feed and the NUL: a 5-character line takes 7 bytes.
   size_t n = strlen(text);
   DictionaryLine *line = (DictionaryLine *)Util_SafeCalloc(1, sizeof *line);
   line->text = (char *)Util_SafeMalloc(n + 2);
   memcpy(line->text, text, n);
   line->text[n] = '\n';
   line->text[n + 1] = '\0';
   // Line and entry point at each other. An entry of NULL stands for a comment, a blank line or a
   // repeated variable, and tells the writer to copy the text without looking up a value.
   line->entry = entry;
   DictLinkInsertBefore(&dict->lines, &line->links);
   if (entry != NULL) {
      entry->line = line;
   }
}


/* Interprets one parsed line; the counter is advanced first. */
static int
DictionaryParseReadLine(Dictionary *dict, const char *lineText, const char *name,
                        const char *value, MsgList **errs)
{
   dict->readLine++;

   /*
    * A name is never escaped, and readers of files end lines at a carriage
    * return: a name holding one (only a buffer can give it) could not be
    * written and read back, so its line is refused as a syntax error.
    */
   if (name != NULL && strchr(name, '\r') == NULL) {
      // This test has to come before the one for a leading dot, because ".encoding" starts with a
      // dot too and would be dropped as unrecognized. The declaration may follow values already
      // read, which DictionarySetEncoding then converts; a refused declaration is counted and
      // reading goes on.
      if (DictionaryIsEncodingName(name)) {
         return DictionarySetEncoding(dict, value, 0, errs) ? DICT_LINE_OK
                                                            : DICT_LINE_COUNTED;
      }
      // Any other name with a leading dot is logged and dropped. It gets no entry and no retained
      // line, so a later write leaves it out, yet it does not make the load fail.
      if (name[0] == '.') {
         char *escaped = DictionaryEscape(name, STRING_ENCODING_UTF8);
         Log_Info("%s: \"%s\" line %d: unrecognized metavariable \"%s\"\n",
                  "DictionaryParseReadLine",
                  dict->readPath != NULL ? dict->readPath : "", dict->readLine, escaped);
         free(escaped);
         return DICT_LINE_OK;
      }
      // The first definition keeps its value. This also catches a variable that was in the
      // dictionary before an appending load. The repeated line is retained without an entry, and
      // the load goes on but will return false.
      if (DictionaryFindEntry(dict, name) != NULL) {
         if (dict->readPath != NULL && dict->readLine > 0) {
            MsgList_Append(errs, MSGID(msg.dictionary.alreadyDefined)
                           "File \"%s\" line %d: Variable \"%s\" is already defined.\n",
                           dict->readPath, dict->readLine, name);
         } else if (dict->readPath != NULL) {
            MsgList_Append(errs, MSGID(msg.dictionary.alreadyDefinedNoLine)
                           "File \"%s\": Variable \"%s\" is already defined.\n",
                           dict->readPath, name);
         } else {
            MsgList_Append(errs, MSGID(msg.dictionary.alreadyDefinedNoFile)
                           "Variable \"%s\" is already defined.\n", name);
         }
         DictionaryAppendLine(dict, lineText, NULL);
         return DICT_LINE_COUNTED;
      }
      // Values are converted between the file's encoding and UTF-8, but names are stored and
      // written as they stand, so they are limited to bytes that do not depend on the encoding.
      if (!Unicode_IsBufferValid(name, -1, STRING_ENCODING_US_ASCII)) {
         char *escaped = DictionaryEscape(name, STRING_ENCODING_US_ASCII);
         MsgList_Append(errs, MSGID(msg.dictionary.nameNotASCII)
                        "File \"%s\" line %d: Variable \"%s\" is not valid ASCII.\n",
                        dict->readPath != NULL ? dict->readPath : "", dict->readLine,
                        escaped);
         free(escaped);
         return DICT_LINE_FATAL;
      }
      DictionaryEntry *entry;
      // Until an encoding is known the raw bytes are kept as the value. DictionarySetEncoding
      // validates and converts them once a declaration is met or the default is applied after the
      // last line.
      if (dict->encoding == STRING_ENCODING_UNKNOWN) {
         entry = DictionaryNewEntry(dict, name, DICT_ANY, dict->currentClass);
         entry->value.s = Util_SafeStrdup(value);
      } else if (dict->encoding == STRING_ENCODING_UTF8 && UTF8_IsValid(value)) {
         /* Already the form values are kept in: no conversion needed. */
         entry = DictionaryNewEntry(dict, name, DICT_ANY, dict->currentClass);
         entry->value.s = Util_SafeStrdup(value);
      } else {
         // Invalid UTF-8 ends up here as well as values in other encodings, so the report is built
         // in one place.
         if (!Unicode_IsBufferValid(value, (ssize_t)strlen(value), dict->encoding)) {
            char *escaped = DictionaryEscape(value, dict->encoding);
            const char *encName = DictionaryEncodingName(dict->encoding);
            if (dict->readPath != NULL && dict->readLine > 0) {
               MsgList_Append(errs, MSGID(msg.dictionary.badEncodedInput)
                              "File \"%s\" line %d: Value \"%s\" for variable \"%s\" is "
                              "not valid in encoding \"%s\".\n",
                              dict->readPath, dict->readLine, escaped, name, encName);
            } else if (dict->readPath != NULL) {
               MsgList_Append(errs, MSGID(msg.dictionary.badEncodedInputNoLine)
                              "File \"%s\": Value \"%s\" for variable \"%s\" is not valid "
                              "in encoding \"%s\".\n", dict->readPath, escaped, name,
                              encName);
            } else {
               MsgList_Append(errs, MSGID(msg.dictionary.badEncodedInputNoFile)
                              "Value \"%s\" for variable \"%s\" is not valid in encoding "
                              "\"%s\".\n", escaped, name, encName);
            }
            free(escaped);
            return DICT_LINE_FATAL;
         }
         char *utf8 = Unicode_AllocWithLength(value, (ssize_t)strlen(value), dict->encoding);
         VERIFY(utf8 != NULL);
         entry = DictionaryNewEntry(dict, name, DICT_ANY, dict->currentClass);
         entry->value.s = Util_SafeStrdup(utf8);
         DictFreeString(utf8);
      }
      // The line is kept as read, with its own spacing and in the file's encoding. As long as the
      // entry is not modified, the writer copies this text instead of rendering the value.
      DictionaryAppendLine(dict, lineText, entry);
      return DICT_LINE_OK;
   }

   // What remains has no usable name. After leading spaces and tabs it must be empty or start with
   // #, and is then retained at its place without an entry. Anything else is a syntax error and
   // stops the load.
   const char *p = lineText;
   while (*p == ' ' || *p == '\t') {
      p++;
   }
   if (*p == '\0' || *p == '#') {
      DictionaryAppendLine(dict, lineText, NULL);
      return DICT_LINE_OK;
   }
   char *escaped = DictionaryEscape(lineText, STRING_ENCODING_UTF8);
   Log_Info("%s: syntax error with line, \"%s\".\n", "DictionaryParseReadLine", escaped);
   free(escaped);
   if (dict->readPath != NULL && dict->readLine > 0) {
      MsgList_Append(errs, MSGID(msg.dictionary.read.syntaxError)
                     "File \"%s\" line %d: Syntax error.\n", dict->readPath, dict->readLine);
   } else if (dict->readPath != NULL) {
      MsgList_Append(errs, MSGID(msg.dictionary.read.syntaxErrorNoLine)
                     "File \"%s\": Syntax error.\n", dict->readPath);
   } else {
      MsgList_Append(errs, MSGID(msg.dictionary.read.syntaxErrorNoFile) "Syntax error.\n");
   }
   return DICT_LINE_FATAL;
}


/* Applies the default encoding once all lines are in. */
static bool
DictionaryApplyDefaultEncoding(Dictionary *dict, bool sawBOM, int defaultEncoding,
                               MsgList **errs)
{
   // A byte order mark makes UTF-8 the first choice even if the caller's default is something
   // else. With a windows-1252 default, the bytes C3 A9 then read as one accented letter instead
   // of two characters. The errors of this attempt are discarded, because the caller's default
   // still gets its turn.
   if (sawBOM && Unicode_ResolveEncoding(defaultEncoding) != STRING_ENCODING_UTF8) {
      MsgList *tmp = NULL;
      if (DictionarySetEncoding(dict, NULL, STRING_ENCODING_UTF8, &tmp)) {
         return true;
      }
      MsgList_Free(tmp);
   }
   return DictionarySetEncoding(dict, NULL, defaultEncoding, errs);
}


static bool
DictionaryReadLines(Dictionary *dict, FILE *stream, int defaultEncoding, MsgList **errs)
{
   int counted = 0;
   bool declared = false;
   bool sawBOM;

   dict->readLine = 0;
   // The mark can stand only at the very start, so it is looked for before the first line is read.
   // Its result matters only when no line declares an encoding.
   sawBOM = DictLL_ReadUTF8BOM(stream);
   for (;;) {
      char *line, *name, *value;
      // A status of 1 is the end of input and 0 a read error explained by errno. Otherwise the
      // three strings belong to this loop, which frees them after parsing; the parser copies what
      // it keeps.
      int status = DictLL_ReadLine(stream, &line, &name, &value);
      if (status == 1) {
         break;
      }
      if (status == 0) {
         MsgList_Append(errs, MSGID(msg.dictionary.read.readError)
                        "File \"%s\" line %d: %s.\n",
                        dict->readPath != NULL ? dict->readPath : "", dict->readLine,
                        Err_ErrnoToString(errno));
         dict->readLine = 0;
         return false;
      }
      int r = DictionaryParseReadLine(dict, line, name, value, errs);
      // DICT_LINE_OK is also the result for comments and ordinary entries, so the name is tested
      // again to learn whether this line was an accepted declaration.
      if (r == DICT_LINE_OK && name != NULL && DictionaryIsEncodingName(name)) {
         declared = true;
      }
      DictFreeString(line);
      DictFreeString(name);
      DictFreeString(value);
      if (r == DICT_LINE_FATAL) {
         dict->readLine = 0;
         return false;
      }
      if (r == DICT_LINE_COUNTED && ++counted > DICT_MAX_COUNTED_FAILURES) {
         Log_Info("%s: \"%s\" line %d: too many duplicate entries in dictionary, "
                  "quitting.\n", "DictionaryReadLines",
                  dict->readPath != NULL ? dict->readPath : "", dict->readLine);
         dict->readLine = 0;
         return false;
      }
   }
   dict->readLine = 0;
   // On failure the entries read so far stay in the dictionary. The default encoding is not
   // applied then, so without a declaration their values are still raw bytes.
   if (counted > 0) {
      return false;
   }
   if (declared) {
      return true;
   }
   // The default waits until now because a declaration may stand on the last line. When appending
   // to a dictionary that already has an encoding, a file without a declaration passes only if the
   // default is that same encoding, or if the file has a byte order mark and that encoding is
   // UTF-8.
   if (!DictionaryApplyDefaultEncoding(dict, sawBOM, defaultEncoding, errs)) {
      MsgList_Append(errs, MSGID(msg.dictionary.badDefaultEncoding)
                     "An error occurred while decoding file \"%s\" using the default "
                     "character encoding.\n", dict->readPath != NULL ? dict->readPath : "");
      return false;
   }
   return true;
}


bool
DictionaryLoad(Dictionary *dict, const char *path, bool clear, int defaultEncoding,
               MsgList **errs)
{
   FILE *stream;
   bool ok;

   // No path counts as an empty file: the load succeeds, and the dictionary ends up empty if clear
   // is set and unchanged otherwise.
   if (path == NULL) {
      if (clear) {
         Dictionary_Clear(dict);
      }
      return true;
   }
   if (strcmp(path, "-") == 0) {
      stream = stdin;
      path = "<stdin>";
   } else {
      struct stat st;
      stream = Posix_Fopen(path, "r");
      if (stream == NULL) {
         const char *err = Err_ErrnoToString(errno);
         Log_Info("%s: Cannot open file \"%s\": %s.\n", "DictionaryLoad", path, err);
         MsgList_Append(errs, MSGID(msg.dictionary.load.openFailed)
                        "Cannot open file \"%s\": %s.\n", path, err);
         return false;
      }
      // Opening a directory for reading can succeed, so it has to be ruled out separately. Asking
      // the open stream rather than the path makes sure the answer is about the file that will be
      // read.
      if (fstat(fileno(stream), &st) != 0) {
         const char *err = Err_ErrnoToString(errno);
         Log_Info("%s: Unable to get information about file \"%s\": %s.\n",
                  "DictionaryLoad", path, err);
         MsgList_Append(errs, MSGID(msg.dictionary.load.statFailed)
                        "Unable to get information about file \"%s\": %s.\n", path, err);
         fclose(stream);
         return false;
      }
      if (S_ISDIR(st.st_mode)) {
         Log_Info("%s: \"%s\" is a directory.\n", "DictionaryLoad", path);
         MsgList_Append(errs, MSGID(msg.dictionary.load.isDirectory)
                        "\"%s\" is a directory.\n", path);
         fclose(stream);
         return false;
      }
   }
   // Clearing waits until the file is open and known not to be a directory, so a wrong path leaves
   // the old contents in place.
   if (clear) {
      Dictionary_Clear(dict);
   }
   dict->readPath = Util_SafeStrdup(path);
   ok = DictionaryReadLines(dict, stream, defaultEncoding, errs);
   // The path is kept just for the messages of this load. Resetting it stops a later buffer load
   // from naming this file in its errors.
   DictFreeString(dict->readPath);
   dict->readPath = NULL;
   if (stream != stdin) {
      fclose(stream);
   }
   return ok;
}


bool
Dictionary_LoadEx(Dictionary *dict, const char *path, MsgList **errs)
{
   return DictionaryLoad(dict, path, true, STRING_ENCODING_DEFAULT, errs);
}


bool
Dictionary_Load(Dictionary *dict, const char *path)
{
   // For callers without a message list of their own: the messages are collected here, passed to
   // Msg_AppendMsgList and then freed.
   MsgList *errs = NULL;
   bool ok = DictionaryLoad(dict, path, true, STRING_ENCODING_DEFAULT, &errs);

   Msg_AppendMsgList(errs);
   MsgList_Free(errs);
   return ok;
}


bool
Dictionary_LoadUTF8(Dictionary *dict, const char *path, MsgList **errs)
{
   return DictionaryLoad(dict, path, true, STRING_ENCODING_UTF8, errs);
}


bool
Dictionary_Append(Dictionary *dict, const char *path, MsgList **errs)
{
   // The present entries stay. A variable found both in the dictionary and in the file counts as
   // already defined, so it keeps its old value and the result is false.
   return DictionaryLoad(dict, path, false, STRING_ENCODING_DEFAULT, errs);
}


bool
DictionaryLoadFile(Dictionary *dict, FileIODescriptor *fd, int defaultEncoding,
                   MsgList **errs)
{
   FILE *stream;
   bool ok;
   const char *name;

   // Unlike DictionaryLoad, this clears first, so a NULL descriptor, a failed seek or a failed
   // stream leaves an empty dictionary.
   Dictionary_Clear(dict);
   if (fd == NULL) {
      return true;
   }
   name = FileIO_Filename(fd);
   dict->readPath = Util_SafeStrdup(name != NULL ? name : "");
   if (FileIO_Seek(fd, 0, FILEIO_SEEK_BEGIN) != 0) {
      MsgList_Append(errs, MSGID(msg.dictionary.loadFile.seekFailed)
                     "Cannot seek file \"%s\": %s.\n", dict->readPath,
                     Err_ErrnoToString(errno));
      ok = false;
   } else if ((stream = FileIO_DescriptorToStream(fd)) == NULL) {
      MsgList_Append(errs, MSGID(msg.dictionary.loadFileStream.failed)
                     "Cannot open file stream \"%s\": %s.\n", dict->readPath,
                     Err_ErrnoToString(errno));
      ok = false;
   } else {
      ok = DictionaryReadLines(dict, stream, defaultEncoding, errs);
      // The code relies on fd staying usable after the stream is closed, since it is used again on
      // the next line. The rewind lets the caller find the descriptor at the start of the file,
      // whether the load worked or not.
      fclose(stream);
      FileIO_Seek(fd, 0, FILEIO_SEEK_BEGIN);
   }
   DictFreeString(dict->readPath);
   dict->readPath = NULL;
   return ok;
}


bool
Dictionary_LoadFile(Dictionary *dict, FileIODescriptor *fd, MsgList **errs)
{
   return DictionaryLoadFile(dict, fd, STRING_ENCODING_DEFAULT, errs);
}


bool
Dictionary_LoadFileWithEncoding(Dictionary *dict, FileIODescriptor *fd,
                                int defaultEncoding, MsgList **errs)
{
   return DictionaryLoadFile(dict, fd, defaultEncoding, errs);
}


bool
Dictionary_LoadFromBuffer(Dictionary *dict, const char *text, bool append,
                          int defaultEncoding, MsgList **errs)
{
   bool failed = false;
   bool declared = false;

   // The buffer is cleared for before text is looked at, so a NULL text without append gives an
   // empty dictionary and success.
   if (!append) {
      Dictionary_Clear(dict);
   }
   if (text == NULL) {
      return true;
   }
   dict->readLine = 0;
   for (const char *p = text; *p != '\0'; ) {
      const char *lf = strchr(p, '\n');
      size_t len = lf != NULL ? (size_t)(lf - p) : strlen(p);
      char *line, *name, *value;
      // Only a carriage return right before a line feed is dropped. For "x\r\ny" the first length
      // goes from 2 to 1 and the line is "x". A carriage return at the end of a text without a
      // final line feed stays in the line.
      if (lf != NULL && len > 0 && p[len - 1] == '\r') {
         len--;
      }
      if (len == 0) {
         line = Util_SafeStrdup("");
         name = value = NULL;
      } else {
         DictLL_UnmarshalLine(p, len, &line, &name, &value);
      }
      int r = DictionaryParseReadLine(dict, line, name, value, errs);
      if (r == DICT_LINE_OK && name != NULL && DictionaryIsEncodingName(name)) {
         declared = true;
      }
      // The parser has copied what it needs, so the three strings are released on each round,
      // before any early return.
      DictFreeString(line);
      DictFreeString(name);
      DictFreeString(value);
      if (r == DICT_LINE_FATAL) {
         dict->readLine = 0;
         return false;
      }
      // Counted problems are only remembered here, so the whole text is read and each of them is
      // reported.
      failed |= r == DICT_LINE_COUNTED;
      // Without a line feed this is the last line, and p + len lands on the terminating NUL, which
      // ends the loop. That works because len is shortened only when a line feed was found.
      p = lf != NULL ? lf + 1 : p + len;
   }
   dict->readLine = 0;
   if (failed) {
      return false;
   }
   // No byte order mark is looked for in a buffer, so without a declaration the caller's default
   // decides alone.
   if (!declared && !DictionarySetEncoding(dict, NULL, defaultEncoding, errs)) {
      MsgList_Append(errs, MSGID(msg.dictionary.badDefaultEncodingNoFile)
                     "Failed to decode the dictionary in the default character "
                     "encoding.\n");
      return false;
   }
   // The entry gets its class after loading, whatever class was current while it was read.
   // DictionaryWriteOnce then passes over its line in the plain part and puts it into the
   // sensitive section.
   DictionaryEntry *secret = DictionaryFindEntry(dict, "encryption.unspecified.default");
   if (secret != NULL) {
      secret->entryClass = DICT_ENTRY_CLASS_SENSITIVE;
   }
   return true;
}


bool
Dictionary_LoadFromBufferEx(Dictionary *dict, const char *text, bool append,
                            MsgList **errs)
{
   return Dictionary_LoadFromBuffer(dict, text, append, STRING_ENCODING_DEFAULT, errs);
}


static bool
DictionaryLoadFromBufferAndReport(Dictionary *dict, const char *text, bool append,
                                  int defaultEncoding)
{
   MsgList *errs = NULL;
   bool ok = Dictionary_LoadFromBuffer(dict, text, append, defaultEncoding, &errs);

   // The messages go to the log as well as to Msg_AppendMsgList, and are freed here because the
   // caller never sees the list.
   MsgList_Log(errs);
   Msg_AppendMsgList(errs);
   MsgList_Free(errs);
   return ok;
}


bool
Dictionary_LoadFromBufferReport(Dictionary *dict, const char *text, bool append)
{
   return DictionaryLoadFromBufferAndReport(dict, text, append, STRING_ENCODING_DEFAULT);
}


bool
Dictionary_LoadFromBufferWithEncoding(Dictionary *dict, const char *text, bool append,
                                      int defaultEncoding)
{
   return DictionaryLoadFromBufferAndReport(dict, text, append, defaultEncoding);
}


/* ---- writing ---- */

enum {
   DICT_WRITE_OK = 0,
   // Kept apart from DICT_WRITE_FAILED because Dictionary_WriteToBuffer can recover from it by
   // changing the file to UTF-8 and starting again.
   DICT_WRITE_BAD_ENCODING = 1,
   DICT_WRITE_FAILED = 2,
};

/* Renders an entry's line anew (or reuses it when unchanged) into out. */
static int
DictionaryFormatValue(Dictionary *dict, DictionaryEntry *entry, DynBuf *out,
                      MsgList **errs)
{
   /*
    * A line read with a carriage return in it (at the end of a buffer, or
    * before CR LF) would read back as another value, since readers end
    * lines at carriage returns: such a line is rendered with the CR escaped.
    */
   if (!entry->modified &&
       (entry->line == NULL || strchr(entry->line->text, '\r') == NULL)) {
      // An unmodified entry is copied from the line it was read from or, if it has none, from its
      // last rendering. With neither, as for a new entry never written before, control falls
      // through and the text is made now.
      if (entry->line != NULL) {
         return DynBuf_Append(out, entry->line->text, strlen(entry->line->text))
                ? DICT_WRITE_OK : DICT_WRITE_FAILED;
      }
      if (entry->renderedLine != NULL) {
         return DynBuf_Append(out, entry->renderedLine, strlen(entry->renderedLine))
                ? DICT_WRITE_OK : DICT_WRITE_FAILED;
      }
   }

   // Large enough for any number formatted below: an int64_t needs at most 20 characters, and a
   // double with nine significant digits fewer than that.
   char buf[64];
   const char *text;
   char *converted = NULL;
   switch (entry->type) {
   case DICT_BOOL:
      text = entry->value.b ? "TRUE" : "FALSE";
      break;
   case DICT_LONG:
      Str_Sprintf(buf, sizeof buf, "%d", entry->value.l);
      text = buf;
      break;
   case DICT_DOUBLE:
      // Nine significant digits are written, so 0.1 stays "0.1" while 1234567.891234 becomes
      // "1234567.89".
      Str_Sprintf(buf, sizeof buf, "%.9g", entry->value.d);
      text = buf;
      break;
   case DICT_TRISTATE:
      // Only -1 and 1 have words of their own; 0 and any other number are written as FALSE.
      text = entry->value.l == -1 ? "DEFAULT" : entry->value.l == 1 ? "TRUE" : "FALSE";
      break;
   case DICT_INT64:
      Str_Sprintf(buf, sizeof buf, "%" PRId64, entry->value.i64);
      text = buf;
      break;
   case DICT_ANY:
   case DICT_STRING:
      text = entry->value.s != NULL ? entry->value.s : "";
      if (dict->encoding != STRING_ENCODING_UTF8) {
         // A character the encoding lacks, such as the euro sign in ISO-8859-1, ends the attempt
         // here. Nothing of this entry has been added to out, and its retained line is unchanged.
         if (!Unicode_CanGetBytes(text, dict->encoding) ||
             (converted = Unicode_GetAllocBytes(text, dict->encoding)) == NULL) {
            MsgList_Append(errs, MSGID(msg.dictionary.badEncodedOutput)
                           "Value \"%s\" for variable \"%s\" is not valid in the \"%s\" "
                           "encoding.\n", text, entry->name,
                           DictionaryEncodingName(dict->encoding));
            return DICT_WRITE_BAD_ENCODING;
         }
         text = converted;
      }
      break;
   default:
      NOT_REACHED();
   }

   DynBuf line;
   DynBuf_Init(&line);
   bool ok = DictLL_MarshalLine(&line, entry->name, text);
   DictFreeString(converted);
   // DynBuf counts bytes and does not end them with a NUL on its own account here, so one is added
   // to make the detached text usable with strlen.
   if (!ok || !DynBuf_Append(&line, "", 1)) {
      DynBuf_Destroy(&line);
      return DICT_WRITE_FAILED;
   }
   char *rendered = (char *)DynBuf_Detach(&line);
   ok = DynBuf_Append(out, rendered, strlen(rendered));
   // The new text takes the place of the retained line, or of the earlier rendering if there is no
   // line. Once modified has been cleared, the next write can copy it. This happens even if
   // appending to out failed, so rendered always has an owner.
   if (entry->line != NULL) {
      DictFreeString(entry->line->text);
      entry->line->text = rendered;
   } else {
      DictFreeString(entry->renderedLine);
      entry->renderedLine = rendered;
   }
   return ok ? DICT_WRITE_OK : DICT_WRITE_FAILED;
}


static void
DictionaryWipeBuf(DynBuf *b)
{
   // The whole allocation is zeroed before release, not just the used part, because values of the
   // sensitive section pass through these buffers.
   if (b->data != NULL) {
      memset(b->data, 0, b->allocated);
   }
   DynBuf_Destroy(b);
}


/*
 * A kept comment or blank line as read, less its carriage returns: a
 * reader of the file would end the line there and take the rest for an
 * entry (only a buffer load keeps a CR inside a line).
 */
static bool
DictionaryAppendRawLine(DynBuf *out, const char *text)
{
   // Each round copies the piece before a carriage return and steps over it. "#a\rb\n" is written
   // as "#a" and then "b\n", which joins to "#ab\n".
   for (const char *cr; (cr = strchr(text, '\r')) != NULL; text = cr + 1) {
      if (!DynBuf_Append(out, text, (size_t)(cr - text))) {
         return false;
      }
   }
   return DynBuf_Append(out, text, strlen(text));
}


static int
DictionaryWriteOnce(Dictionary *dict, bool applyTransform, DynBuf *main, DynBuf *sens,
                    MsgList **errs)
{
   // This cursor is shared by the two loops over the lines: the second goes on where the leading
   // comments ended, so no line is written twice.
   DictLink *l = dict->lines.next;
   int r;

   // A dictionary that was never loaded may have no encoding yet. One must be settled before the
   // values are converted and named on the ".encoding" line.
   if (dict->encoding == STRING_ENCODING_UNKNOWN) {
      dict->encoding = Unicode_ResolveEncoding(STRING_ENCODING_DEFAULT);
   }
   // Only lines whose first character is # belong to the leading block, so an indented comment or
   // a blank line ends it. Because the block comes before ".encoding", a "#!" line stays first in
   // the file.
   for (; l != &dict->lines && DictLineOf(l)->text[0] == '#'; l = l->next) {
      if (!DictionaryAppendRawLine(main, DictLineOf(l)->text)) {
         return DICT_WRITE_FAILED;
      }
   }
   if (!DictLL_MarshalLine(main, ".encoding", DictionaryEncodingName(dict->encoding))) {
      return DICT_WRITE_FAILED;
   }
   for (DictLink *e = dict->entries.next; e != &dict->entries; e = e->next) {
      // Defaulted entries start out as written, which keeps them out of both passes below. The
      // flags are set afresh for each attempt, since an attempt that broke off has already marked
      // some entries.
      DictEntryOf(e)->written = DictEntryOf(e)->defaulted;
   }
   // Plain entries are written at the place of their line. A sensitive entry is passed over here
   // even if it has a line, and the next loop puts it into the other buffer.
   for (; l != &dict->lines; l = l->next) {
      DictionaryLine *line = DictLineOf(l);
      DictionaryEntry *entry = line->entry;
      if (entry == NULL) {
         if (!DictionaryAppendRawLine(main, line->text)) {
            return DICT_WRITE_FAILED;
         }
      } else if (entry->entryClass == DICT_ENTRY_CLASS_PLAIN && !entry->written) {
         if ((r = DictionaryFormatValue(dict, entry, main, errs)) != DICT_WRITE_OK) {
            return r;
         }
         entry->written = true;
      }
   }
   for (DictLink *e = dict->entries.next; e != &dict->entries; e = e->next) {
      DictionaryEntry *entry = DictEntryOf(e);
      if (entry->written) {
         continue;
      }
      DynBuf *out = entry->entryClass == DICT_ENTRY_CLASS_PLAIN ? main : sens;
      if ((r = DictionaryFormatValue(dict, entry, out, errs)) != DICT_WRITE_OK) {
         return r;
      }
      entry->written = true;
   }
   if (applyTransform && dict->sectionTransform != NULL) {
      DynBuf transformed;
      DynBuf_Init(&transformed);
      // The transform is given at least one byte, a lone line feed, even if there are no sensitive
      // entries.
      if (sens->size == 0 && !DynBuf_Append(sens, "\n", 1)) {
         return DICT_WRITE_FAILED;
      }
      if (!dict->sectionTransform(dict, (const char *)sens->data, sens->size,
                                  &transformed)) {
         DictionaryWipeBuf(&transformed);
         return DICT_WRITE_FAILED;
      }
      // The untransformed text is wiped first, then sens takes over the storage of the result.
      // From there on the caller's cleanup of sens releases it, so transformed must not be
      // destroyed here.
      DictionaryWipeBuf(sens);
      *sens = transformed;
   }
   // The closing NUL is part of main's size. DictionaryWriteDescriptor counts on this when it
   // subtracts one.
   if (!DynBuf_Append(main, sens->data, sens->size) || !DynBuf_Append(main, "", 1)) {
      return DICT_WRITE_FAILED;
   }
   return DICT_WRITE_OK;
}


bool
Dictionary_WriteToBuffer(Dictionary *dict, bool applyTransform, char **text, size_t *size)
{
   for (;;) {
      // Each attempt starts with fresh buffers and messages, so nothing of a broken-off attempt
      // reaches the result.
      MsgList *errs = NULL;
      DynBuf main, sens;
      DynBuf_Init(&main);
      DynBuf_Init(&sens);
      int r = DictionaryWriteOnce(dict, applyTransform, &main, &sens, &errs);
      DictionaryWipeBuf(&sens);
      if (r == DICT_WRITE_OK) {
         // The text now belongs to the caller, and its size includes the NUL.
         MsgList_Free(errs);
         *size = main.size;
         *text = (char *)DynBuf_Detach(&main);
         return true;
      }
      DictionaryWipeBuf(&main);
      if (r == DICT_WRITE_BAD_ENCODING && dict->encoding != STRING_ENCODING_UTF8) {
         /* A value the file's encoding cannot hold: the file becomes UTF-8. */
         Log_Info("%s: upgrading encoding from %s to %s\n", "Dictionary_WriteToBuffer",
                  DictionaryEncodingName(dict->encoding),
                  DictionaryEncodingName(STRING_ENCODING_UTF8));
         // These messages are only logged, since the new attempt may well succeed. Changing the
         // encoding marks the string entries as modified, so they are rendered again from their
         // UTF-8 values. In UTF-8 no conversion is made, so this kind of failure cannot come back.
         MsgList_Log(errs);
         MsgList_Free(errs);
         Dictionary_ChangeEncoding(dict, STRING_ENCODING_UTF8);
         continue;
      }
      Msg_AppendMsgList(errs);
      MsgList_Free(errs);
      *text = NULL;
      *size = 0;
      return false;
   }
}


/* Writes text (size counts its NUL) over the whole file of fd. */
static bool
DictionaryWriteDescriptor(FileIODescriptor *fd, const char *text, size_t size,
                          MsgList **errs)
{
   const char *name = FileIO_Filename(fd) != NULL ? FileIO_Filename(fd) : "";
   FILE *stream = FileIO_DescriptorToStream(fd);
   // The NUL that the size counts is not written to the file.
   size_t length = size - 1;

   if (stream == NULL) {
      MsgList_Append(errs, MSGID(msg.dictionary.writefile.descToStream)
                     "An error occurred while converting the descriptor of file \"%s\" "
                     "while it is open: %s.\n", name, Err_ErrnoToString(errno));
      return false;
   }
   // The descriptor may stand anywhere in the file, and the text has to replace it from the first
   // byte.
   if (fseeko(stream, 0, SEEK_SET) != 0) {
      MsgList_Append(errs, MSGID(msg.dictionary.writefile.seek)
                     "An error occurred while seeking within configuration file "
                     "\"%s\":%s.\n", name, Err_ErrnoToString(errno));
      fclose(stream);
      return false;
   }
   if (length > 0 && fwrite(text, 1, length, stream) != length) {
      MsgList_Append(errs, MSGID(msg.dictionary.writefile.write)
                     "An error occurred while writing configuration file \"%s\": %s.\n",
                     name, Err_ErrnoToString(errno));
      fclose(stream);
      return false;
   }
   // Truncating and syncing act on the descriptor, below the stream's own buffer, so the buffered
   // text has to be pushed out before either of them.
   if (fflush(stream) != 0) {
      MsgList_Append(errs, MSGID(msg.dictionary.writefile.flush)
                     "An error occurred while flushing configuration file \"%s\": %s.\n",
                     name, Err_ErrnoToString(errno));
      fclose(stream);
      return false;
   }
   // Cutting comes after writing. If 300 bytes replace a file of 500, the last 200 old bytes would
   // otherwise remain behind the new text.
   if (ftruncate(fileno(stream), (off_t)length) != 0) {
      MsgList_Append(errs, MSGID(msg.dictionary.writefile.truncate)
                     "An error occurred while truncating configuration file \"%s\":%s.\n",
                     name, Err_ErrnoToString(errno));
      fclose(stream);
      return false;
   }
   // The contents are forced to disk here, before DictionaryWriteFile puts the temporary file in
   // the target's place.
   if (fsync(fileno(stream)) != 0) {
      MsgList_Append(errs, MSGID(msg.dictionary.writefile.sync)
                     "An error occurred while syncing configuration file \"%s\": %s.\n",
                     name, Err_ErrnoToString(errno));
      fclose(stream);
      return false;
   }
   fclose(stream);
   return true;
}


bool
DictionaryWriteFile(Dictionary *dict, FileIODescriptor *target,
                    FileIODescriptor *prepared, MsgList **errs)
{
   char *text = NULL;
   size_t size = 0;
   bool ok;
   FileIODescriptor temp;
   FileIODescriptor *tmp;
   char *preparedName = NULL;
   int preparedAccess = 0;

   // The complete text is made in memory before any file is touched, so a value that cannot be
   // rendered leaves the target as it was.
   if (!Dictionary_WriteToBuffer(dict, true, &text, &size)) {
      MsgList_Append(errs, MSGID(msg.dictionary.writefile.export)
                     "An error occurred while exporting a dictionary to a buffer.\n");
      return false;
   }

   if (prepared != NULL && FileIO_IsValid(prepared)) {
      tmp = prepared;
      // The name and access flags are noted now because the atomic update may use up the
      // descriptor, and both are needed to open it again at the end.
      preparedName = Util_SafeStrdup(FileIO_Filename(prepared));
      preparedAccess = FileIO_GetFlags(prepared);
   } else {
      // Marked invalid first, so the validity tests further down mean something even if no
      // temporary file gets opened.
      FileIO_Invalidate(&temp);
      tmp = &temp;
      if (FileIO_AtomicTempFile(target, tmp) != FILEIO_SUCCESS) {
         // Without a temporary file the target is overwritten in place. The jump skips the cleanup
         // below, as there is nothing to remove.
         ok = DictionaryWriteDescriptor(target, text, size, errs);
         goto done;
      }
   }

   ok = DictionaryWriteDescriptor(tmp, text, size, errs);
   if (ok) {
      if (FileIO_AtomicUpdate(tmp, target)) {
         ok = true;
      } else if (Hostinfo_IsHypervisorKernel()) {
         MsgList_Append(errs, MSGID(msg.dictionary.writefile.atomicUpdate)
                        "An error occurred while writing dictionary file \"%s\": %s.",
                        FileIO_Filename(target) != NULL ? FileIO_Filename(target) : "",
                        Err_ErrnoToString(errno));
         ok = false;
      } else {
         ok = DictionaryWriteDescriptor(target, text, size, errs);
      }
   }
   // A descriptor still valid here was not used up by the update, as after a failed write, so the
   // temporary file is closed and removed.
   if (FileIO_IsValid(tmp)) {
      FileIO_CloseAndUnlink(tmp);
   }
   // When the caller's own temporary file was used and its descriptor is no longer valid, it is
   // opened again under the noted name with the same access.
   if (tmp == prepared && !FileIO_IsValid(prepared) && preparedName != NULL) {
      FileIO_Open(prepared, preparedName, preparedAccess, FILEIO_OPEN);
   }

done:
   free(preparedName);
   DictFreeString(text);
   // The flags are cleared only after a successful write. After a failure the changed entries
   // still count as modified and are rendered again next time.
   if (ok) {
      for (DictLink *l = dict->entries.next; l != &dict->entries; l = l->next) {
         DictEntryOf(l)->modified = false;
      }
      dict->modified = false;
   }
   return ok;
}


bool
Dictionary_Write(Dictionary *dict, const char *path)
{
   MsgList *errs = NULL;
   FileIODescriptor fd;
   struct stat st;
   /* A file made here holds settings of one user: no execute bits, no other readers. */
   mode_t mode = 0600;
   bool ok;

   // An existing file passes on its permission bits; the mask drops the file type that st_mode
   // also carries. If stat fails, the default set above applies.
   if (Posix_Stat(path, &st) == 0) {
      mode = st.st_mode & 07777;
   }
   FileIO_Invalidate(&fd);
   FileIOResult res = FileIO_Create(&fd, path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                                    FILEIO_OPEN_CREATE, mode);
   if (res != FILEIO_SUCCESS) {
      // errno is saved at once, because the calls that build the message could overwrite it.
      int e = errno;
      if (e == EPERM || e == EACCES || e == EROFS) {
         MsgList_Append(&errs, MSGID(msg.dictionary.permissions)
                        "Access to \"%s\" failed due to file system permissions issues\n",
                        path);
      } else if (e == ENAMETOOLONG) {
         MsgList_Append(&errs, MSGID(msg.dictionary.nameTooLong) "%s",
                        Err_ErrnoToString(e));
      } else {
         MsgList_Append(&errs, MSGID(msg.dictionary.open)
                        "Cannot open configuration file \"%s\": %s.\n", path,
                        Err_ErrnoToString(e));
      }
      ok = false;
   } else {
      ok = DictionaryWriteFile(dict, &fd, NULL, &errs);
      // The descriptor is tested first because the write may have left it invalid. A failed close
      // also makes the result false, even though the text was written.
      if (FileIO_IsValid(&fd) && FileIO_Close(&fd) != FILEIO_SUCCESS) {
         MsgList_Append(&errs, MSGID(msg.dictionary.close)
                        "An error occurred while closing configuration file \"%s\": %s.\n",
                        path, Err_ErrnoToString(errno));
         ok = false;
      }
   }
   Msg_AppendMsgList(errs);
   MsgList_Free(errs);
   return ok;
}


bool
Dictionary_WriteToPath(Dictionary *dict, const char *path)
{
   return Dictionary_Write(dict, path);
}


/* ---- other file operations ---- */

bool
Dictionary_SetInterpreterLine(Dictionary *dict, const char *text)
{
   DictLink *first = dict->lines.next;

   // An interpreter line that is already there is never replaced; the call returns false instead.
   if (first != &dict->lines && strncmp(DictLineOf(first)->text, "#!", 2) == 0) {
      return false;
   }
   size_t n = strlen(text);
   // The size is the text plus four bytes: "#!", the line feed and the NUL. The caller passes the
   // text without the "#!".
   char *t = (char *)Util_SafeMalloc(n + 4);
   memcpy(t, "#!", 2);
   memcpy(t + 2, text, n);
   t[n + 2] = '\n';
   t[n + 3] = '\0';
   DictionaryLine *line = DictionaryNewLine(t, NULL);
   DictFreeString(t);
   // Placed ahead of the present first line. As it starts with #, the writer counts it among the
   // leading comments and puts it before ".encoding".
   DictLinkInsertBefore(dict->lines.next, &line->links);
   return true;
}


/* A line's retained form: its text with exactly one final line feed. */
static char *
DictionaryLineWithLF(const char *text)
{
   size_t n = strlen(text);
   char *t = (char *)Util_SafeMalloc(n + 2);

   memcpy(t, text, n);
   // Both "x" and "x\n" become "x\n", and an empty text becomes a lone line feed, so the result
   // can be compared directly with retained lines.
   if (n == 0 || text[n - 1] != '\n') {
      t[n++] = '\n';
   }
   t[n] = '\0';
   return t;
}


void
Dictionary_EnsureHeaderLines(Dictionary *dict, const char **lines)
{
   // The NULL-terminated list is compared with the first lines of the dictionary, and nothing
   // happens if all of them match. Otherwise the whole list is inserted in front and no line is
   // removed: with A, B wanted and A, C present, the result is A, B, A, C.
   DictLink *l = dict->lines.next;
   bool match = true;

   for (const char **p = lines; *p != NULL && match; p++) {
      char *want = DictionaryLineWithLF(*p);
      match = l != &dict->lines && strcmp(DictLineOf(l)->text, want) == 0;
      DictFreeString(want);
      l = l->next;
   }
   if (match) {
      return;
   }
   // The insertion point stays fixed at the old first line. Putting each new line just before it
   // keeps them in the order given.
   DictLink *where = dict->lines.next;
   for (const char **p = lines; *p != NULL; p++) {
      char *t = DictionaryLineWithLF(*p);
      DictionaryLine *line = DictionaryNewLine(t, NULL);
      DictFreeString(t);
      DictLinkInsertBefore(where, &line->links);
   }
}


char *
Dictionary_DeriveFileName(Dictionary *dict, const char *path, const char *name,
                          const char *suffix)
{
   char *value;
   char *result;

   // The variable looked up is "name.suffix", or the bare name without a suffix. The name is
   // passed as an argument to "%s", so a percent sign in it is not taken for a format.
   if (suffix != NULL) {
      value = Dict_GetString(dict, NULL, "%s.%s", name, suffix);
   } else {
      value = Dict_GetString(dict, NULL, "%s", name);
   }
   // An empty value is treated like a missing one. The caller gets NULL in either case, and
   // otherwise a string it has to free.
   if (value == NULL || *value == '\0') {
      free(value);
      return NULL;
   }
   result = File_MakeSiblingPath(path, value, NULL);
   free(value);
   if (result == NULL || *result == '\0') {
      Log_Info("%s: couldn't get filename\n", "Dictionary_DeriveFileName");
      free(result);
      return NULL;
   }
   return result;
}


bool
Dictionary_MakeExecutable(const char *path)
{
   struct stat st;
   mode_t mode;

   if (Posix_Stat(path, &st) != 0) {
      Log_Info("%s: cannot stat configuration file %s: %s\n", "Dictionary_MakeExecutable",
               path, Err_ErrnoToString(errno));
      return false;
   }
   mode = st.st_mode & 07777;
   // Execute permission is added only for those who may already read, so mode 0640 becomes 0750
   // and others still get nothing.
   if (mode & S_IRUSR) mode |= S_IXUSR;
   if (mode & S_IRGRP) mode |= S_IXGRP;
   if (mode & S_IROTH) mode |= S_IXOTH;
   if (Posix_Chmod(path, mode) != 0) {
      Log_Info("%s: cannot change mode of file %s: %s\n", "Dictionary_MakeExecutable",
               path, Err_ErrnoToString(errno));
      return false;
   }
   return true;
}


void
DictionarySaveFileCopy(FileIODescriptor *fd)
{
   static int counter = 0;
   const char *name = FileIO_Filename(fd) != NULL ? FileIO_Filename(fd) : "";
   char copyName[4096];
   int64_t pos;

   // Copies are numbered from 0 within one run of the process, giving "x-copy-0", then "x-copy-1".
   // The atomic increment gives threads that save at the same time different numbers.
   Str_Sprintf(copyName, sizeof copyName, "%s-%s-%d", name, "copy",
               __atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED));
   // The position is noted so that the caller can go on where it was. If it cannot be read, no
   // copy is made, since it could not be restored.
   pos = FileIO_Seek(fd, 0, FILEIO_SEEK_CURRENT);
   if (pos < 0) {
      Log_Warning("%s: Unable to record the current position of file %s\n",
                  "DictionarySaveFileCopy", name);
      return;
   }
   if (FileIO_Seek(fd, 0, FILEIO_SEEK_BEGIN) != 0) {
      Log_Warning("%s: Unable to get to the begining position of file %s\n",
                  "DictionarySaveFileCopy", name);
      return;
   }
   // A failed copy is only a warning, and control goes on to restore the position.
   if (!File_CopyFromFdToName(*fd, copyName, false)) {
      Log_Warning("%s: Unable to save a copy of %s\n", "DictionarySaveFileCopy", name);
   }
   if (FileIO_Seek(fd, pos, FILEIO_SEEK_BEGIN) != pos) {
      Log_Warning("%s: Unable to restore to original position for file %s\n",
                  "DictionarySaveFileCopy", name);
   }
}


bool
Dictionary_IsEncrypted(Dictionary *dict)
{
   // Either sign is enough. A dictionary that holds the entry counts as encrypted even if no
   // transform has been set on it.
   return dict->sectionTransform != NULL ||
          DictionaryFindEntry(dict, "encryption.keySafe") != NULL;
}


static bool
DictionaryIsSecretName(const char *name)
{
   size_t n = strlen(name);

   // The length test keeps name + n - 4 inside the string and asks for something before the
   // ending: "disk.key" matches, while ".key" alone does not.
   return strcasecmp(name, "dataFileKey") == 0 ||
          strcasecmp(name, "ancestorDataFileKeys") == 0 ||
          strcasecmp(name, "annotation") == 0 ||
          strncasecmp(name, "guestinfo.", 10) == 0 ||
          strcasestr(name, "password") != NULL ||
          (n > 4 && strcasecmp(name + n - 4, ".key") == 0);
}


void
Dictionary_Log(Dictionary *dict)
{
   for (DictLink *l = dict->entries.next; l != &dict->entries; l = l->next) {
      DictionaryEntry *e = DictEntryOf(l);
      // Defaulted entries are left out of the log, just as the writer leaves them out of the file.
      if (e->defaulted) {
         continue;
      }
      // A name on the secret list hides the value in every case. The sensitive class hides it only
      // while a section transform is set.
      if (DictionaryIsSecretName(e->name) ||
          (e->entryClass == DICT_ENTRY_CLASS_SENSITIVE && dict->sectionTransform != NULL)) {
         Log_Info("DICT %25s = <not printed>\n", e->name);
         continue;
      }
      switch (e->type) {
      case DICT_ANY:
      case DICT_STRING:
         Log_Info("DICT %25s = \"%s\"\n", e->name, e->value.s != NULL ? e->value.s : "");
         break;
      case DICT_BOOL:
         Log_Info("DICT %25s = \"%s\"\n", e->name, e->value.b ? "TRUE" : "FALSE");
         break;
      // A three-state value is logged as its number, -1, 0 or 1, where the written file has
      // DEFAULT, FALSE or TRUE.
      case DICT_LONG:
      case DICT_TRISTATE:
         Log_Info("DICT %25s = \"%i\"\n", e->name, e->value.l);
         break;
      case DICT_DOUBLE:
         Log_Info("DICT %25s = \"%g\"\n", e->name, e->value.d);
         break;
      case DICT_INT64:
         Log_Info("DICT %25s = \"%ld\"\n", e->name, (long)e->value.i64);
         break;
      default:
         NOT_REACHED();
      }
   }
}
