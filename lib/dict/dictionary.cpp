/*
 * dictionary.cpp --
 *
 *    Dictionary entries and their typed accessors. Values read from a
 *    file are untyped text until the first typed get converts them; the
 *    caller uses one type per name from then on. Every string the
 *    dictionary frees is overwritten with zeros first, since dictionaries
 *    may hold secrets.
 */

#include <errno.h>
#include <inttypes.h>
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dictInt.h"
#include "hashTable.h"
#include "msgList.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

#define DICT_DEFAULT_BUCKETS 512

static const bool gConstFalse = false;
static const bool gConstTrue = true;
static const int32_t gConstZero32 = 0;
static const int32_t gConstMinus32 = -1;
static const int64_t gConstZero64 = 0;
static const double gConstZeroDouble = 0.0;
static const char *const gConstNullString = NULL;


/* ---- lists and allocation ---- */

void
DictLinkInit(DictLink *head)
{
   head->prev = head;
   head->next = head;
}


void
DictLinkInsertBefore(DictLink *where, DictLink *item)
{
   item->next = where;
   item->prev = where->prev;
   where->prev->next = item;
   where->prev = item;
}


void
DictLinkRemove(DictLink *item)
{
   item->prev->next = item->next;
   item->next->prev = item->prev;
   item->prev = item->next = item;
}


void
DictFreeString(char *s)
{
   if (s != NULL) {
      int savedErrno = errno;
      explicit_bzero(s, strlen(s));   /* never optimised away */
      free(s);
      errno = savedErrno;
   }
}


static bool
DictTypeHoldsString(DictionaryValueType type)
{
   return type == DICT_ANY || type == DICT_STRING;
}


DictionaryEntry *
DictionaryNewEntry(Dictionary *dict, const char *name, DictionaryValueType type,
                   uint8_t entryClass)
{
   DictionaryEntry *entry = (DictionaryEntry *)Util_SafeCalloc(1, sizeof *entry);

   entry->name = Util_SafeStrdup(name);
   entry->type = type;
   entry->entryClass = entryClass;
   DictLinkInsertBefore(&dict->entries, &entry->links);
   VERIFY(HashTable_Insert(dict->index, entry->name, entry));
   dict->count++;
   return entry;
}


void
DictionaryFreeEntry(Dictionary *dict, DictionaryEntry *entry)
{
   HashTable_Delete(dict->index, entry->name);
   DictLinkRemove(&entry->links);
   dict->count--;
   if (DictTypeHoldsString(entry->type)) {
      DictFreeString(entry->value.s);
   }
   DictFreeString(entry->name);
   DictFreeString(entry->valueText);
   DictFreeString(entry->renderedLine);
   if (entry->line != NULL) {
      entry->line->entry = NULL;
   }
   memset((void *)entry, 0, sizeof *entry);
   int savedErrno = errno;
   free(entry);
   errno = savedErrno;
}


DictionaryLine *
DictionaryNewLine(const char *text, DictionaryEntry *entry)
{
   DictionaryLine *line = (DictionaryLine *)Util_SafeCalloc(1, sizeof *line);

   line->text = Util_SafeStrdup(text);
   line->entry = entry;
   DictLinkInit(&line->links);
   return line;
}


void
DictionaryFreeLine(DictionaryLine *line)
{
   DictLinkRemove(&line->links);
   if (line->entry != NULL) {
      line->entry->line = NULL;
   }
   DictFreeString(line->text);
   memset((void *)line, 0, sizeof *line);
   int savedErrno = errno;
   free(line);
   errno = savedErrno;
}


/* ---- lifecycle ---- */

Dictionary *
DictionaryAlloc(uint32_t numBuckets, bool caseSensitive)
{
   Dictionary *dict = (Dictionary *)Util_SafeCalloc(1, sizeof *dict);

   if (numBuckets == 0) {
      numBuckets = DICT_DEFAULT_BUCKETS;
   }
   VERIFY((numBuckets & (numBuckets - 1)) == 0);
   DictLinkInit(&dict->entries);
   DictLinkInit(&dict->lines);
   dict->index = HashTable_Alloc(numBuckets,
                                 caseSensitive ? HASH_STRING_KEY : HASH_ISTRING_KEY,
                                 NULL);
   dict->encoding = -2;
   return dict;
}


Dictionary *
Dictionary_Create(void)
{
   return DictionaryAlloc(DICT_DEFAULT_BUCKETS, false);
}


void
Dictionary_Clear(Dictionary *dict)
{
   while (dict->lines.next != &dict->lines) {
      DictionaryFreeLine(DictLineOf(dict->lines.next));
   }
   while (dict->entries.next != &dict->entries) {
      DictionaryFreeEntry(dict, DictEntryOf(dict->entries.next));
   }
   HashTable_Clear(dict->index);
   dict->encoding = -2;
   if (dict->clearHook != NULL) {
      dict->clearHook(dict);
   }
}


void
Dictionary_Free(Dictionary *dict)
{
   if (dict == NULL) {
      return;
   }
   Dictionary_Clear(dict);
   HashTable_Free(dict->index);
   DictFreeString(dict->readPath);
   memset((void *)dict, 0, sizeof *dict);
   int savedErrno = errno;
   free(dict);
   errno = savedErrno;
}


void
Dictionary_SetClassFilter(Dictionary *dict, bool on)
{
   dict->classFilter = on ? 1 : 0;
}


void
Dictionary_SetCurrentClass(Dictionary *dict, int entryClass)
{
   dict->currentClass = (uint8_t)(entryClass != 0);
}


void
Dictionary_SetSectionTransform(Dictionary *dict, DictionarySectionTransform fn)
{
   dict->sectionTransform = fn;
}


void
Dictionary_SetClearHook(Dictionary *dict, DictionaryClearHook fn)
{
   dict->clearHook = fn;
}


/* ---- lookup ---- */

DictionaryEntry *
DictionaryFindEntry(Dictionary *dict, const char *name)
{
   void *value = NULL;

   if (name == NULL || !HashTable_Lookup(dict->index, name, &value)) {
      return NULL;
   }
   return (DictionaryEntry *)value;
}


static uint8_t
DictionaryRequestedClass(const Dictionary *dict, uint32_t flags)
{
   if (flags & DICT_CLASS_SENSITIVE) {
      return DICT_ENTRY_CLASS_SENSITIVE;
   }
   if (flags & DICT_CLASS_PLAIN) {
      return DICT_ENTRY_CLASS_PLAIN;
   }
   return dict->currentClass;
}


/* The entry as seen through the class filter. */
static DictionaryEntry *
DictionaryFindVisible(Dictionary *dict, uint32_t flags, const char *name)
{
   DictionaryEntry *entry = DictionaryFindEntry(dict, name);

   if (entry != NULL && dict->classFilter != 0 &&
       entry->entryClass != DictionaryRequestedClass(dict, flags)) {
      return NULL;
   }
   return entry;
}


bool
Dictionary_Exists(Dictionary *dict, const char *name)
{
   return DictionaryFindEntry(dict, name) != NULL;
}


bool
Dictionary_IsDefaultValue(Dictionary *dict, const char *name)
{
   DictionaryEntry *entry = DictionaryFindEntry(dict, name);

   return entry == NULL || entry->defaulted;
}


bool
Dictionary_HasNamePrefix(Dictionary *dict, const char *prefix)
{
   size_t n = strlen(prefix);

   for (DictLink *l = dict->entries.next; l != &dict->entries; l = l->next) {
      if (strncasecmp(DictEntryOf(l)->name, prefix, n) == 0) {
         return true;
      }
   }
   return false;
}


int
Dictionary_Count(Dictionary *dict)
{
   int n = 0;

   for (DictLink *l = dict->entries.next; l != &dict->entries; l = l->next) {
      n += !DictEntryOf(l)->defaulted;
   }
   return n;
}


const char *
DictionaryValueToText(const DictionaryEntry *entry, char buf[32])
{
   switch (entry->type) {
   case DICT_ANY:
   case DICT_STRING:
      return entry->value.s;
   case DICT_BOOL:
      return entry->value.b ? "TRUE" : "FALSE";
   case DICT_LONG:
      Str_Sprintf(buf, 32, "%d", entry->value.l);
      return buf;
   case DICT_DOUBLE:
      Str_Sprintf(buf, 32, "%g", entry->value.d);
      return buf;
   case DICT_TRISTATE:
      switch (entry->value.l) {
      case 0: return "FALSE";
      case 1: return "TRUE";
      case -1: return "DEFAULT";
      default: NOT_REACHED();
      }
   case DICT_INT64:
      Str_Sprintf(buf, 32, "%" PRId64, entry->value.i64);
      return buf;
   default:
      NOT_REACHED();
   }
}


int
Dictionary_Iterate(Dictionary *dict, DictionaryIterateCallback callback,
                   void *clientData, bool includeDefaults)
{
   int index = 0;
   DictLink *next;

   for (DictLink *l = dict->entries.next; l != &dict->entries; l = next) {
      DictionaryEntry *entry = DictEntryOf(l);
      char buf[32];
      next = l->next;
      if (entry->defaulted && !includeDefaults) {
         continue;
      }
      callback(entry->name, DictionaryValueToText(entry, buf), entry->entryClass,
               index, clientData);
      index++;
   }
   return index;
}


bool
Dictionary_IsModified(Dictionary *dict)
{
   if (dict->modified) {
      return true;
   }
   for (DictLink *l = dict->entries.next; l != &dict->entries; l = l->next) {
      if (DictEntryOf(l)->modified) {
         return true;
      }
   }
   return false;
}


void
Dictionary_MarkModified(Dictionary *dict)
{
   dict->modified = true;
}


DictionaryEntry *
Dictionary_MarkEntryModified(Dictionary *dict, const char *name)
{
   DictionaryEntry *entry = DictionaryFindEntry(dict, name);

   if (entry != NULL) {
      entry->modified = true;
      entry->defaulted = false;
      dict->modified = true;
   }
   return entry;
}


static void
DictionaryRemoveEntry(Dictionary *dict, DictionaryEntry *entry)
{
   if (!entry->defaulted) {
      dict->modified = true;
   }
   if (entry->line != NULL) {
      DictionaryFreeLine(entry->line);
   }
   DictionaryFreeEntry(dict, entry);
}


bool
Dict_Unset(Dictionary *dict, const char *fmt, ...)
{
   char name[DICT_NAME_MAX];
   va_list args;

   va_start(args, fmt);
   Str_Vsnprintf(name, sizeof name, fmt, args);
   va_end(args);

   DictionaryEntry *entry = DictionaryFindEntry(dict, name);
   if (entry == NULL) {
      return false;
   }
   DictionaryRemoveEntry(dict, entry);
   return true;
}


bool
Dictionary_UnsetPrefix(Dictionary *dict, const char *prefix)
{
   size_t n = strlen(prefix);
   bool removed = false;
   DictLink *next;

   for (DictLink *l = dict->entries.next; l != &dict->entries; l = next) {
      next = l->next;
      if (strncasecmp(DictEntryOf(l)->name, prefix, n) == 0) {
         DictionaryRemoveEntry(dict, DictEntryOf(l));
         removed = true;
      }
   }
   return removed;
}


/* ---- text getters ---- */

const char *
DictionaryGetAsText(Dictionary *dict, uint32_t flags, const char *name)
{
   DictionaryEntry *entry = DictionaryFindVisible(dict, flags, name);
   char buf[32];

   if (entry == NULL) {
      return NULL;
   }
   if (DictTypeHoldsString(entry->type)) {
      return entry->value.s;
   }
   const char *text = DictionaryValueToText(entry, buf);
   DictFreeString(entry->valueText);
   entry->valueText = Util_SafeStrdup(text);
   return entry->valueText;
}


const char *
Dictionary_GetAsText(Dictionary *dict, const char *name)
{
   return DictionaryGetAsText(dict, 0, name);
}


const char *
Dictionary_GetAsTextPlain(Dictionary *dict, const char *name)
{
   return DictionaryGetAsText(dict, DICT_CLASS_PLAIN, name);
}


const char *
Dictionary_GetAsTextSensitive(Dictionary *dict, const char *name)
{
   return DictionaryGetAsText(dict, DICT_CLASS_SENSITIVE, name);
}


/* ---- parsing values ---- */

bool
DictionaryParseBool(const char *text, bool *error)
{
   static const char *const yes[] = { "", "true", "t", "yes", "y", "on" };
   static const char *const no[] = { "false", "f", "no", "n", "off" };

   *error = false;
   if (text == NULL) {
      *error = true;
      return false;
   }
   for (const char *y : yes) {
      if (strcasecmp(text, y) == 0) {
         return true;
      }
   }
   if (strcmp(text, "1") == 0) {
      return true;
   }
   for (const char *n : no) {
      if (strcasecmp(text, n) == 0) {
         return false;
      }
   }
   if (strcmp(text, "0") == 0) {
      return false;
   }
   *error = true;
   return false;
}


int32_t
DictionaryParseTristate(const char *text, bool *error)
{
   bool b = DictionaryParseBool(text, error);

   if (!*error) {
      return b ? 1 : 0;
   }
   if (text != NULL && (strcasecmp(text, "default") == 0 ||
                        strcasecmp(text, "dontcare") == 0 ||
                        strcasecmp(text, "auto") == 0)) {
      *error = false;
      return -1;
   }
   *error = true;
   return 0;
}


/*
 * Parses text into out for a typed entry. On failure out takes the
 * default (or keeps its value without one) and one message is appended.
 * For the string types the text itself becomes the value (not copied).
 */
static void
DictionaryParseValue(const char *name, char *text, DictionaryValueType type,
                     const void *pDefault, DictionaryValue *out, MsgList **errs)
{
   const char *t = text != NULL ? text : "";
   char *end;

   switch (type) {
   case DICT_ANY:
   case DICT_STRING:
      out->s = text;
      return;
   case DICT_BOOL: {
      bool error;
      bool b = DictionaryParseBool(text, &error);
      if (!error) {
         out->b = b;
         return;
      }
      if (pDefault != NULL) {
         out->b = *(const bool *)pDefault;
      }
      MsgList_Append(errs, MSGID(msg.dictionary.notBoolean)
                     "Value \"%s\" for variable \"%s\" is not a valid boolean value. "
                     "Using value \"%s\".\n", t, name, out->b ? "TRUE" : "FALSE");
      return;
   }
   case DICT_TRISTATE: {
      bool error;
      int32_t v = DictionaryParseTristate(text, &error);
      if (!error) {
         out->l = v;
         return;
      }
      if (pDefault != NULL) {
         out->l = *(const int32_t *)pDefault;
      }
      MsgList_Append(errs, MSGID(msg.dictionary.notTristate)
                     "Value \"%s\" for variable \"%s\" is not a valid tristate value. "
                     "Using value \"%s\".\n", t, name,
                     out->l == 0 ? "FALSE" : out->l == 1 ? "TRUE" : "default");
      return;
   }
   case DICT_LONG: {
      if (*t == '\0') {
         out->l = 0;
         return;
      }
      errno = 0;
      long long v = strtoll(t, &end, 0);
      if (errno == ERANGE) {
         errno = 0;
         unsigned long long u = strtoull(t, &end, 0);
         if (errno == ERANGE) {
            if (pDefault != NULL) {
               out->l = *(const int32_t *)pDefault;
            }
            MsgList_Append(errs, MSGID(msg.dictionary.integerOutOfRange)
                           "Value \"%s\" for variable \"%s\" is out of range. "
                           "Using value \"%d\".\n", t, name, out->l);
            return;
         }
         v = (long long)u;
      }
      if (end == t || *end != '\0') {
         if (pDefault != NULL) {
            out->l = *(const int32_t *)pDefault;
         }
         MsgList_Append(errs, MSGID(msg.dictionary.notInteger)
                        "Value \"%s\" for variable \"%s\" is not a valid integer value. "
                        "Using value \"%d\".\n", t, name, out->l);
         return;
      }
      /* Wider texts wrap: only the low 32 bits are kept. */
      out->l = (int32_t)(uint32_t)(unsigned long long)v;
      return;
   }
   case DICT_INT64: {
      if (*t == '\0') {
         out->i64 = 0;
         return;
      }
      errno = 0;
      unsigned long long u = strtoull(t, &end, 0);
      if (errno == ERANGE) {
         if (pDefault != NULL) {
            out->i64 = *(const int64_t *)pDefault;
         }
         MsgList_Append(errs, MSGID(msg.dictionary.integer64OutOfRange)
                        "Value \"%s\" for variable \"%s\" is out of range. "
                        "Using value \"%ld\".\n", t, name, (long)out->i64);
         return;
      }
      if (end == t || *end != '\0') {
         if (pDefault != NULL) {
            out->i64 = *(const int64_t *)pDefault;
         }
         MsgList_Append(errs, MSGID(msg.dictionary.notInteger64)
                        "Value \"%s\" for variable \"%s\" is not a valid integer value. "
                        "Using value \"%ld\".\n", t, name, (long)out->i64);
         return;
      }
      out->i64 = (int64_t)u;
      return;
   }
   case DICT_DOUBLE: {
      if (*t == '\0') {
         out->d = 0.0;
         return;
      }
      errno = 0;
      double d = strtod(t, &end);
      if (errno == ERANGE && (d == HUGE_VAL || d == -HUGE_VAL)) {
         if (pDefault != NULL) {
            out->d = *(const double *)pDefault;
         }
         MsgList_Append(errs, MSGID(msg.dictionary.doubleOutOfRange)
                        "Value \"%s\" for variable \"%s\" is out of range. "
                        "Using value \"%f\".\n", t, name, out->d);
         return;
      }
      if (end == t || *end != '\0') {
         if (pDefault != NULL) {
            out->d = *(const double *)pDefault;
         }
         MsgList_Append(errs, MSGID(msg.dictionary.notFloat)
                        "Value \"%s\" for variable \"%s\" is not a valid floating point value. "
                        "Using value \"%f\".\n", t, name, out->d);
         return;
      }
      out->d = d;
      return;
   }
   default:
      NOT_REACHED();
   }
}


/* Turns an untyped entry into a typed one; the text is wiped and freed. */
static void
DictionaryConvertEntry(DictionaryEntry *entry, DictionaryValueType type,
                       const void *pDefault, MsgList **errs)
{
   char *text = entry->value.s;

   entry->type = type;
   if (type == DICT_STRING) {
      return;
   }
   memset(&entry->value, 0, sizeof entry->value);
   DictionaryParseValue(entry->name, text, type, pDefault, &entry->value, errs);
   DictFreeString(text);
}


static void
DictionaryCopyValue(DictionaryEntry *entry, DictionaryValueType type, const void *pValue)
{
   switch (type) {
   case DICT_ANY:
   case DICT_STRING: {
      const char *s = *(const char *const *)pValue;
      entry->value.s = s != NULL ? Util_SafeStrdup(s) : NULL;
      break;
   }
   case DICT_BOOL:     entry->value.b = *(const bool *)pValue; break;
   case DICT_LONG:
   case DICT_TRISTATE: entry->value.l = *(const int32_t *)pValue; break;
   case DICT_DOUBLE:   entry->value.d = *(const double *)pValue; break;
   case DICT_INT64:    entry->value.i64 = *(const int64_t *)pValue; break;
   default:            NOT_REACHED();
   }
}


/* Defaults that leave no entry behind: the constant to answer with, or null. */
static const void *
DictionaryZeroDefault(DictionaryValueType type, const void *pDefault)
{
   switch (type) {
   case DICT_ANY:
   case DICT_STRING:
      return pDefault == NULL || *(const char *const *)pDefault == NULL
             ? (const void *)&gConstNullString : NULL;
   case DICT_BOOL:
      return pDefault != NULL && *(const bool *)pDefault ? &gConstTrue : &gConstFalse;
   case DICT_LONG:
   case DICT_TRISTATE: {
      int32_t v = pDefault != NULL ? *(const int32_t *)pDefault : 0;
      return v == 0 ? &gConstZero32 : v == -1 ? &gConstMinus32 : NULL;
   }
   case DICT_DOUBLE:
      return pDefault == NULL || *(const double *)pDefault == 0.0
             ? (const void *)&gConstZeroDouble : NULL;
   case DICT_INT64:
      return pDefault == NULL || *(const int64_t *)pDefault == 0
             ? (const void *)&gConstZero64 : NULL;
   default:
      NOT_REACHED();
   }
}


void *
DictionaryGetValue(Dictionary *dict, const void *pDefault, uint32_t flags,
                   const char *name, MsgList **errs)
{
   DictionaryValueType type = flags & DICT_TYPE_MASK;
   DictionaryEntry *entry;

   VERIFY(type <= DICT_INT64);
   entry = DictionaryFindVisible(dict, flags, name);
   if (entry == NULL && DictionaryFindEntry(dict, name) != NULL) {
      /* Hidden by the class filter: answer the default, the name is taken. */
      const void *constant = DictionaryZeroDefault(type, pDefault);
      return (void *)(constant != NULL ? constant : pDefault);
   }
   if (entry != NULL) {
      if (entry->type == DICT_ANY && type != DICT_ANY) {
         DictionaryConvertEntry(entry, type, pDefault, errs);
      }
      /* A number read as a string would hand out its bits as a pointer. */
      VERIFY(!DictTypeHoldsString(type) || DictTypeHoldsString(entry->type));
      return &entry->value;
   }

   const void *constant = DictionaryZeroDefault(type, pDefault);
   if (constant != NULL) {
      return (void *)constant;
   }
   /* A non-zero default stays behind, so later gets agree with the first. */
   entry = DictionaryNewEntry(dict, name, type, DictionaryRequestedClass(dict, flags));
   DictionaryCopyValue(entry, type, pDefault);
   entry->defaulted = true;
   return &entry->value;
}


void *
Dictionary_GetEntry(Dictionary *dict, const void *pDefault, uint32_t flags,
                    const char *name)
{
   return DictionaryGetValue(dict, pDefault, flags, name, NULL);
}


static bool
DictionaryStringsDiffer(const char *a, const char *b)
{
   return strcmp(a != NULL ? a : "", b != NULL ? b : "") != 0;
}


/* Stores a new value into an existing entry (see Dictionary_SetValue). */
static void
DictionaryUpdateEntry(Dictionary *dict, DictionaryEntry *entry,
                      DictionaryValueType type, const void *pValue, MsgList **errs)
{
   DictionaryValue newValue;
   bool differ = false;

   if (type != DICT_ANY && entry->type == DICT_ANY) {
      DictionaryConvertEntry(entry, type, NULL, errs);
   }

   if (DictTypeHoldsString(entry->type)) {
      /* A typed number given for a string entry is no pointer to read. */
      VERIFY(DictTypeHoldsString(type));
      const char *s = *(const char *const *)pValue;
      if (DictionaryStringsDiffer(entry->value.s, s)) {
         DictFreeString(entry->value.s);
         entry->value.s = s != NULL ? Util_SafeStrdup(s) : NULL;
         differ = true;
      }
   } else {
      newValue = entry->value;
      if (type == DICT_ANY) {
         /* Text for a typed entry: parsed, the current value as fallback. */
         DictionaryValue current = entry->value;
         DictionaryParseValue(entry->name, *(char *const *)pValue, entry->type,
                              &current, &newValue, errs);
      } else {
         VERIFY(type == entry->type);
         switch (type) {
         case DICT_BOOL:     newValue.b = *(const bool *)pValue; break;
         case DICT_LONG:
         case DICT_TRISTATE: newValue.l = *(const int32_t *)pValue; break;
         case DICT_DOUBLE:   newValue.d = *(const double *)pValue; break;
         case DICT_INT64:    newValue.i64 = *(const int64_t *)pValue; break;
         default:            NOT_REACHED();
         }
      }
      switch (entry->type) {
      case DICT_BOOL:     differ = newValue.b != entry->value.b; break;
      case DICT_LONG:
      case DICT_TRISTATE: differ = newValue.l != entry->value.l; break;
      case DICT_DOUBLE:   differ = !(newValue.d == entry->value.d); break; /* NaN differs */
      case DICT_INT64:    differ = newValue.i64 != entry->value.i64; break;
      default:            NOT_REACHED();
      }
      if (differ) {
         entry->value = newValue;
      }
   }
   if (differ) {
      entry->modified = true;
   }
   entry->defaulted = false;
   if (entry->modified) {
      dict->modified = true;
   }
}


DictionaryEntry *
DictionarySetValue(Dictionary *dict, const void *pValue, uint32_t flags,
                   const char *name, MsgList **errs)
{
   DictionaryValueType type = flags & DICT_TYPE_MASK;
   uint8_t cls = DictionaryRequestedClass(dict, flags);
   DictionaryEntry *entry = DictionaryFindEntry(dict, name);

   VERIFY(type <= DICT_INT64);
   if (entry == NULL) {
      entry = DictionaryNewEntry(dict, name, type, cls);
      DictionaryCopyValue(entry, type, pValue);
      entry->modified = true;
      dict->modified = true;
      return entry;
   }
   DictionaryUpdateEntry(dict, entry, type, pValue, errs);
   if (entry->entryClass != cls) {
      entry->entryClass = cls;
      entry->modified = true;
      dict->modified = true;
   }
   return NULL;
}


DictionaryEntry *
Dictionary_SetValue(Dictionary *dict, const void *pValue, uint32_t flags,
                    const char *name)
{
   return DictionarySetValue(dict, pValue, flags, name, NULL);
}


/* ---- the Dict_ family ---- */

#define DICT_FORMAT_NAME(buf, fmt)                 \
   char buf[DICT_NAME_MAX];                        \
   do {                                            \
      va_list args_;                               \
      va_start(args_, fmt);                        \
      Str_Vsnprintf(buf, sizeof buf, fmt, args_);  \
      va_end(args_);                               \
   } while (0)

#define DICT_DEFINE_GETTER(fn, ctype, type, cls)                                  \
   ctype fn(Dictionary *dict, ctype def, const char *fmt, ...)                    \
   {                                                                              \
      DICT_FORMAT_NAME(name, fmt);                                                \
      return *(ctype *)Dictionary_GetEntry(dict, &def, (type) | (cls), name);     \
   }

#define DICT_DEFINE_GETTERS(suffix, ctype, type)                                  \
   DICT_DEFINE_GETTER(Dict_Get##suffix, ctype, type, 0)                           \
   DICT_DEFINE_GETTER(Dict_Get##suffix##Plain, ctype, type, DICT_CLASS_PLAIN)     \
   DICT_DEFINE_GETTER(Dict_Get##suffix##Sensitive, ctype, type, DICT_CLASS_SENSITIVE)

DICT_DEFINE_GETTERS(Bool, bool, DICT_BOOL)
DICT_DEFINE_GETTERS(Long, int32_t, DICT_LONG)
DICT_DEFINE_GETTERS(Int64, int64_t, DICT_INT64)
DICT_DEFINE_GETTERS(Double, double, DICT_DOUBLE)

#define DICT_DEFINE_STRING_GETTER(fn, cls)                                        \
   char *fn(Dictionary *dict, const char *def, const char *fmt, ...)                    \
   {                                                                              \
      DICT_FORMAT_NAME(name, fmt);                                                \
      const char *v = *(const char **)Dictionary_GetEntry(dict, &def,             \
                                                          DICT_STRING | (cls), name); \
      return v != NULL ? Util_SafeStrdup(v) : NULL;                               \
   }

DICT_DEFINE_STRING_GETTER(Dict_GetString, 0)
DICT_DEFINE_STRING_GETTER(Dict_GetStringPlain, DICT_CLASS_PLAIN)
DICT_DEFINE_STRING_GETTER(Dict_GetStringSensitive, DICT_CLASS_SENSITIVE)

#define DICT_DEFINE_SETTER(fn, ctype, type, cls)                                  \
   void fn(Dictionary *dict, ctype value, const char *fmt, ...)                   \
   {                                                                              \
      DICT_FORMAT_NAME(name, fmt);                                                \
      Dictionary_SetValue(dict, &value, (type) | (cls), name);                    \
   }

#define DICT_DEFINE_SETTERS(suffix, ctype, type)                                  \
   DICT_DEFINE_SETTER(Dict_Set##suffix, ctype, type, 0)                           \
   DICT_DEFINE_SETTER(Dict_Set##suffix##Plain, ctype, type, DICT_CLASS_PLAIN)     \
   DICT_DEFINE_SETTER(Dict_Set##suffix##Sensitive, ctype, type, DICT_CLASS_SENSITIVE)

DICT_DEFINE_SETTERS(Any, const char *, DICT_ANY)
DICT_DEFINE_SETTERS(String, const char *, DICT_STRING)
DICT_DEFINE_SETTERS(Bool, bool, DICT_BOOL)
DICT_DEFINE_SETTERS(Long, int32_t, DICT_LONG)
DICT_DEFINE_SETTERS(Int64, int64_t, DICT_INT64)
DICT_DEFINE_SETTERS(Double, double, DICT_DOUBLE)


/* ---- define from text, enums ---- */

static bool
DictionaryDefineText(Dictionary *dict, const char *text, bool refuseExisting,
                     MsgList **errs)
{
   const char *eq = strchr(text, '=');
   char *name = eq != NULL ? Util_SafeStrndup(text, (size_t)(eq - text))
                           : Util_SafeStrdup(text);
   const char *value = eq != NULL ? eq + 1 : "";
   DictionaryEntry *entry = DictionaryFindEntry(dict, name);
   bool ok = true;

   if (entry == NULL) {
      entry = DictionaryNewEntry(dict, name, DICT_ANY, dict->currentClass);
      entry->value.s = Util_SafeStrdup(value);
      entry->modified = true;
   } else if (refuseExisting) {
      MsgList_Append(errs, MSGID(msg.dictionary.alreadyDefined.string)
                     "Variable \"%s\" is already defined.\n", name);
      ok = false;
   } else {
      DictionaryUpdateEntry(dict, entry, DICT_ANY, &value, errs);
   }
   if (ok && entry->modified) {
      dict->modified = true;
   }
   DictFreeString(name);
   return ok;
}


bool
Dictionary_DefineFromText(Dictionary *dict, const char *text, MsgList **errs)
{
   return DictionaryDefineText(dict, text, false, errs);
}


bool
Dictionary_DefineNewFromText(Dictionary *dict, const char *text, MsgList **errs)
{
   return DictionaryDefineText(dict, text, true, errs);
}


char *
DictionaryGetEnum(Dictionary *dict, const char *def, const char **choices,
                  const char *name, MsgList **errs)
{
   const char *value = *(const char **)Dictionary_GetEntry(dict, &def, DICT_STRING, name);

   if (value == NULL) {
      return NULL;
   }
   for (const char **c = choices; *c != NULL; c++) {
      if (strcasecmp(*c, value) == 0) {
         return Util_SafeStrdup(*c);
      }
   }
   if (*value != '\0') {
      if (def != NULL) {
         MsgList_Append(errs, MSGID(msg.dictionary.notEnum)
                        "Value \"%s\" for variable \"%s\" is not a valid value. "
                        "Using value \"%s\".\n", value, name, def);
      } else {
         MsgList_Append(errs, MSGID(msg.dictionary.notEnumAndNoDefault)
                        "Value \"%s\" for variable \"%s\" is not a valid value.\n",
                        value, name);
      }
   }
   return def != NULL ? Util_SafeStrdup(def) : NULL;
}


char *
Dict_GetEnum(Dictionary *dict, const char *def, const char **choices,
             const char *fmt, ...)
{
   DICT_FORMAT_NAME(name, fmt);
   return DictionaryGetEnum(dict, def, choices, name, NULL);
}
