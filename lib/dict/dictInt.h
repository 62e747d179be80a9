/*
 * dictInt.h --
 *
 *    The records of a dictionary, shared by the entry code (dictionary.cpp)
 *    and the file code (dictionaryFile.cpp).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "dictionary.h"

struct HashTable;
struct MsgList;

/* Links of the circular doubly linked entry and line lists. */
typedef struct DictLink {
   struct DictLink *prev;
   struct DictLink *next;
} DictLink;

typedef union DictionaryValue {
   char *s;          /* any, string */
   bool b;           /* bool */
   int32_t l;        /* long, tristate */
   double d;         /* double */
   int64_t i64;      /* int64 */
} DictionaryValue;

struct DictionaryLine {
   DictLink links;           /* first: a DictLink * is a DictionaryLine * */
   char *text;               /* whole line including its line feed */
   DictionaryEntry *entry;   /* the entry the line defines, or null */
};

struct DictionaryEntry {
   DictLink links;           /* first: a DictLink * is a DictionaryEntry * */
   DictionaryValue value;
   char *name;
   DictionaryValueType type;
   bool modified;
   bool written;
   bool defaulted;
   uint8_t entryClass;
   char *valueText;
   DictionaryLine *line;
   char *renderedLine;
};

struct Dictionary {
   DictLink entries;
   DictLink lines;
   char *readPath;
   int32_t readLine;
   struct HashTable *index;
   uintptr_t classFilter;
   int32_t count;
   int32_t encoding;
   bool modified;
   uint8_t currentClass;
   DictionarySectionTransform sectionTransform;
   DictionaryClearHook clearHook;
};

#define DICT_NAME_MAX 1024

static inline DictionaryEntry *
DictEntryOf(DictLink *l)
{
   return (DictionaryEntry *)l;
}

static inline DictionaryLine *
DictLineOf(DictLink *l)
{
   return (DictionaryLine *)l;
}

void DictLinkInit(DictLink *head);
void DictLinkInsertBefore(DictLink *where, DictLink *item);
void DictLinkRemove(DictLink *item);

/* Overwrites a string with zeros, then frees it; keeps errno. */
void DictFreeString(char *s);

DictionaryEntry *DictionaryNewEntry(Dictionary *dict, const char *name,
                                    DictionaryValueType type, uint8_t entryClass);
void DictionaryFreeEntry(Dictionary *dict, DictionaryEntry *entry);
DictionaryLine *DictionaryNewLine(const char *text, DictionaryEntry *entry);
void DictionaryFreeLine(DictionaryLine *line);

/* The text form used by the text getter and iteration (32-byte buffer). */
const char *DictionaryValueToText(const DictionaryEntry *entry, char buf[32]);
