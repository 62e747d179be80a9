/*
 * dictionary.h --
 *
 *    Typed name/value dictionaries read from and written to dictionary
 *    files: configuration and preference layers, message catalogues,
 *    feature switches and the log settings are all dictionaries. A loaded
 *    dictionary keeps every line of its file so that writing it back
 *    reproduces comments, blank lines, unknown lines and the order of the
 *    untouched entries; only changed or new entries are rendered anew.
 *    Names are matched without regard to ASCII case.
 *
 *    A dictionary is not locked: its owner serialises access.
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct DynBuf;
struct MsgList;
struct FileIODescriptor;

/* The type of an entry (the low 12 bits of every accessor's flags word). */
typedef uint32_t DictionaryValueType;
#define DICT_ANY      0u  /* untyped text, as read from a file */
#define DICT_STRING   1u
#define DICT_BOOL     2u
#define DICT_LONG     3u  /* int32_t */
#define DICT_DOUBLE   4u
#define DICT_TRISTATE 5u  /* int32_t: 0 false, 1 true, -1 default */
#define DICT_INT64    6u

#define DICT_TYPE_MASK       0x0fffu
#define DICT_CLASS_PLAIN     0x1000u
#define DICT_CLASS_SENSITIVE 0x2000u

/* Entry classes. */
#define DICT_ENTRY_CLASS_PLAIN     0
#define DICT_ENTRY_CLASS_SENSITIVE 1

typedef struct Dictionary Dictionary;
typedef struct DictionaryEntry DictionaryEntry;
typedef struct DictionaryLine DictionaryLine;

/* Transform of the sensitive section on its way out. */
typedef bool (*DictionarySectionTransform)(Dictionary *dict, const char *bytes,
                                           size_t length, struct DynBuf *out);
typedef void (*DictionaryClearHook)(Dictionary *dict);
typedef void (*DictionaryIterateCallback)(const char *name, const char *text,
                                          int entryClass, int index,
                                          void *clientData);

/* ---- Line format ---- */

const char *DictLL_UnmarshalLine(const char *buf, size_t bufSize,
                                 char **line, char **name, char **value);
int DictLL_ReadLine(FILE *stream, char **line, char **name, char **value);
bool DictLL_MarshalLine(struct DynBuf *output, const char *name, const char *value);
bool DictLL_WriteLine(FILE *stream, const char *name, const char *value);
bool DictLL_ReadUTF8BOM(FILE *file);

/* ---- Lifecycle and lookup ---- */

Dictionary *Dictionary_Create(void);
Dictionary *DictionaryAlloc(uint32_t numBuckets, bool caseSensitive);
void Dictionary_Free(Dictionary *dict);
void Dictionary_Clear(Dictionary *dict);
DictionaryEntry *DictionaryFindEntry(Dictionary *dict, const char *name);
bool Dictionary_Exists(Dictionary *dict, const char *name);
bool Dictionary_IsDefaultValue(Dictionary *dict, const char *name);
bool Dictionary_HasNamePrefix(Dictionary *dict, const char *prefix);
int Dictionary_Count(Dictionary *dict);
int Dictionary_Iterate(Dictionary *dict, DictionaryIterateCallback callback,
                       void *clientData, bool includeDefaults);
bool Dictionary_IsModified(Dictionary *dict);
void Dictionary_MarkModified(Dictionary *dict);
DictionaryEntry *Dictionary_MarkEntryModified(Dictionary *dict, const char *name);
bool Dict_Unset(Dictionary *dict, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));
bool Dictionary_UnsetPrefix(Dictionary *dict, const char *prefix);

/* Settings of the record. */
void Dictionary_SetClassFilter(Dictionary *dict, bool on);
void Dictionary_SetCurrentClass(Dictionary *dict, int entryClass);
void Dictionary_SetSectionTransform(Dictionary *dict, DictionarySectionTransform fn);
void Dictionary_SetClearHook(Dictionary *dict, DictionaryClearHook fn);

/* ---- Text and typed access ---- */

const char *DictionaryGetAsText(Dictionary *dict, uint32_t flags, const char *name);
const char *Dictionary_GetAsText(Dictionary *dict, const char *name);
const char *Dictionary_GetAsTextPlain(Dictionary *dict, const char *name);
const char *Dictionary_GetAsTextSensitive(Dictionary *dict, const char *name);

/* Returns a pointer to the stored value, or to a constant / the default. */
void *Dictionary_GetEntry(Dictionary *dict, const void *pDefault, uint32_t flags,
                          const char *name);
void *DictionaryGetValue(Dictionary *dict, const void *pDefault, uint32_t flags,
                         const char *name, struct MsgList **errs);
DictionaryEntry *Dictionary_SetValue(Dictionary *dict, const void *pValue,
                                     uint32_t flags, const char *name);
DictionaryEntry *DictionarySetValue(Dictionary *dict, const void *pValue,
                                    uint32_t flags, const char *name,
                                    struct MsgList **errs);

#define DICT_DECLARE_GETTERS(suffix, ctype)                                      \
   ctype Dict_Get##suffix(Dictionary *dict, ctype def, const char *fmt, ...)     \
      __attribute__((format(printf, 3, 4)));                                     \
   ctype Dict_Get##suffix##Plain(Dictionary *dict, ctype def, const char *fmt, ...) \
      __attribute__((format(printf, 3, 4)));                                     \
   ctype Dict_Get##suffix##Sensitive(Dictionary *dict, ctype def, const char *fmt, ...) \
      __attribute__((format(printf, 3, 4)));
#define DICT_DECLARE_SETTERS(suffix, ctype)                                      \
   void Dict_Set##suffix(Dictionary *dict, ctype value, const char *fmt, ...)    \
      __attribute__((format(printf, 3, 4)));                                     \
   void Dict_Set##suffix##Plain(Dictionary *dict, ctype value, const char *fmt, ...) \
      __attribute__((format(printf, 3, 4)));                                     \
   void Dict_Set##suffix##Sensitive(Dictionary *dict, ctype value, const char *fmt, ...) \
      __attribute__((format(printf, 3, 4)));

/* String getters return an allocated copy (null for a null value). */
char *Dict_GetString(Dictionary *dict, const char *def, const char *fmt, ...)
   __attribute__((format(printf, 3, 4)));
char *Dict_GetStringPlain(Dictionary *dict, const char *def, const char *fmt, ...)
   __attribute__((format(printf, 3, 4)));
char *Dict_GetStringSensitive(Dictionary *dict, const char *def, const char *fmt, ...)
   __attribute__((format(printf, 3, 4)));
DICT_DECLARE_GETTERS(Bool, bool)
DICT_DECLARE_GETTERS(Long, int32_t)
DICT_DECLARE_GETTERS(Int64, int64_t)
DICT_DECLARE_GETTERS(Double, double)
DICT_DECLARE_SETTERS(Any, const char *)
DICT_DECLARE_SETTERS(String, const char *)
DICT_DECLARE_SETTERS(Bool, bool)
DICT_DECLARE_SETTERS(Long, int32_t)
DICT_DECLARE_SETTERS(Int64, int64_t)
DICT_DECLARE_SETTERS(Double, double)
#undef DICT_DECLARE_GETTERS
#undef DICT_DECLARE_SETTERS

bool Dictionary_DefineFromText(Dictionary *dict, const char *text,
                               struct MsgList **errs);
bool Dictionary_DefineNewFromText(Dictionary *dict, const char *text,
                                  struct MsgList **errs);
char *Dict_GetEnum(Dictionary *dict, const char *def, const char **choices,
                   const char *fmt, ...) __attribute__((format(printf, 4, 5)));
char *DictionaryGetEnum(Dictionary *dict, const char *def, const char **choices,
                        const char *name, struct MsgList **errs);

/* Value parsing helpers (exposed for the preference layer and tests). */
bool DictionaryParseBool(const char *text, bool *error);
int32_t DictionaryParseTristate(const char *text, bool *error);

/* ---- Files ---- */

bool DictionaryLoad(Dictionary *dict, const char *path, bool clear,
                    int defaultEncoding, struct MsgList **errs);
bool Dictionary_LoadEx(Dictionary *dict, const char *path, struct MsgList **errs);
bool Dictionary_Load(Dictionary *dict, const char *path);
bool Dictionary_LoadUTF8(Dictionary *dict, const char *path, struct MsgList **errs);
bool Dictionary_Append(Dictionary *dict, const char *path, struct MsgList **errs);
bool DictionaryLoadFile(Dictionary *dict, struct FileIODescriptor *fd,
                        int defaultEncoding, struct MsgList **errs);
bool Dictionary_LoadFile(Dictionary *dict, struct FileIODescriptor *fd,
                         struct MsgList **errs);
bool Dictionary_LoadFileWithEncoding(Dictionary *dict, struct FileIODescriptor *fd,
                                     int defaultEncoding, struct MsgList **errs);
bool Dictionary_LoadFromBuffer(Dictionary *dict, const char *text, bool append,
                               int defaultEncoding, struct MsgList **errs);
bool Dictionary_LoadFromBufferEx(Dictionary *dict, const char *text, bool append,
                                 struct MsgList **errs);
bool Dictionary_LoadFromBufferReport(Dictionary *dict, const char *text, bool append);
bool Dictionary_LoadFromBufferWithEncoding(Dictionary *dict, const char *text,
                                           bool append, int defaultEncoding);

/* *size includes the terminating NUL; *text is allocated. */
bool Dictionary_WriteToBuffer(Dictionary *dict, bool applyTransform,
                              char **text, size_t *size);
bool DictionaryWriteFile(Dictionary *dict, struct FileIODescriptor *target,
                         struct FileIODescriptor *prepared, struct MsgList **errs);
bool Dictionary_Write(Dictionary *dict, const char *path);
bool Dictionary_WriteToPath(Dictionary *dict, const char *path);

/* Encodings (StringEncoding values). */
bool DictionarySetEncoding(Dictionary *dict, const char *encodingName,
                           int encoding, struct MsgList **errs);
int Dictionary_GetEncoding(Dictionary *dict);
void Dictionary_SetEncodingValue(Dictionary *dict, int encoding);
bool Dictionary_ChangeEncoding(Dictionary *dict, int encoding);

/* Other file operations. */
bool Dictionary_SetInterpreterLine(Dictionary *dict, const char *text);
void Dictionary_EnsureHeaderLines(Dictionary *dict, const char **lines);
char *Dictionary_DeriveFileName(Dictionary *dict, const char *path,
                                const char *name, const char *suffix);
bool Dictionary_MakeExecutable(const char *path);
void DictionarySaveFileCopy(struct FileIODescriptor *fd);
bool Dictionary_IsEncrypted(Dictionary *dict);
void Dictionary_Log(Dictionary *dict);

#ifdef __cplusplus
}
#endif
