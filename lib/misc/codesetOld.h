/*
 * codesetOld.h --
 *
 *    The built-in conversion engine (iconv plus hand-written UTF-8/UTF-16
 *    converters), used when the ICU data file is missing. Each function is
 *    the twin of the CodeSet_ function of the same name; the public
 *    functions call these when ICU is not in use. Shared by codeset.cpp
 *    and the tests.
 */
#pragma once

#include <stddef.h>

struct DynBuf;

bool CodeSetOld_GenericToGenericDb(const char *codeIn, const char *bufIn,
                                   size_t sizeIn, const char *codeOut,
                                   unsigned int errMode, struct DynBuf *db);
bool CodeSetOld_GenericToGeneric(const char *codeIn, const char *bufIn,
                                 size_t sizeIn, const char *codeOut,
                                 unsigned int errMode, char **bufOut,
                                 size_t *sizeOut);
bool CodeSetOld_Utf8ToCurrent(const char *bufIn, size_t sizeIn,
                              char **bufOut, size_t *sizeOut);
bool CodeSetOld_CurrentToUtf8(const char *bufIn, size_t sizeIn,
                              char **bufOut, size_t *sizeOut);
bool CodeSetOld_Utf16leToUtf8Db(const char *bufIn, size_t sizeIn,
                                struct DynBuf *db);
bool CodeSetOld_Utf16leToUtf8(const char *bufIn, size_t sizeIn,
                              char **bufOut, size_t *sizeOut);
bool CodeSetOld_Utf8ToUtf16le(const char *bufIn, size_t sizeIn,
                              char **bufOut, size_t *sizeOut);
bool CodeSetOld_Utf8ToUtf16leDb(const char *bufIn, size_t sizeIn,
                                struct DynBuf *db);
bool CodeSetOld_CurrentToUtf16le(const char *bufIn, size_t sizeIn,
                                 char **bufOut, size_t *sizeOut);
bool CodeSetOld_Utf16leToCurrent(const char *bufIn, size_t sizeIn,
                                 char **bufOut, size_t *sizeOut);
bool CodeSetOld_Utf16beToCurrent(const char *bufIn, size_t sizeIn,
                                 char **bufOut, size_t *sizeOut);
bool CodeSetOld_Utf16beToUtf8Db(const char *bufIn, size_t sizeIn,
                                struct DynBuf *db);
bool CodeSetOld_Utf16beToUtf8(const char *bufIn, size_t sizeIn,
                              char **bufOut, size_t *sizeOut);
bool CodeSetOld_AsciiToUtf8Db(const char *bufIn, size_t sizeIn,
                              unsigned int flags, struct DynBuf *db);
bool CodeSetOld_AsciiToUtf8(const char *bufIn, size_t sizeIn,
                            unsigned int flags, char **bufOut,
                            size_t *sizeOut);
bool CodeSetOld_Utf8ToAsciiDb(const char *bufIn, size_t sizeIn,
                              unsigned int flags, struct DynBuf *db);
bool CodeSetOld_Utf8ToAscii(const char *bufIn, size_t sizeIn,
                            unsigned int flags, char **bufOut,
                            size_t *sizeOut);
bool CodeSetOld_IsEncodingSupported(const char *name);
bool CodeSetOld_Validate(const char *buf, size_t size, const char *code);

/* Shared with codeset.cpp: room for at least minSize bytes. */
bool CodeSetDbReserve(struct DynBuf *db, size_t minSize);
/* Shared with codeset.cpp: terminate with four zero bytes and hand out. */
bool CodeSetDynBufFinalize(bool ok, struct DynBuf *db, char **bufOut,
                           size_t *sizeOut);
/* The native code set of the environment's LC_CTYPE; caller frees. */
char *CodeSetGetNativeCodeSet(void);
