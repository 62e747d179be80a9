/*
 * vmdbUtil.h --
 *
 *    VMDB paths and result codes. Every name in a VMDB database is a path
 *    of "/"-separated components; node paths end in "/". Array elements are
 *    named "#" plus a lowercase hex index (#1f), one-of command array
 *    elements "##" plus an index; in schema form they stand as "#" / "##".
 *
 *    These are pure string functions: they never allocate, take no lock
 *    and touch no database, so any thread may call them. Every output path
 *    goes to a caller buffer of VMDB_MAX_PATH bytes; a result that would be
 *    longer than VMDB_MAX_PATH_LEN characters fails (null or -16).
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t VmdbError;

#define VMDB_MAX_PATH 254
#define VMDB_MAX_PATH_LEN (VMDB_MAX_PATH - 1)

/* The result codes the path functions and the containers return. */
enum {
   VMDB_S_FALSE = 1,
   VMDB_S_OK = 0,
   VMDB_E_FAIL = -1,
   VMDB_E_NOT_FOUND = -2,
   VMDB_E_INVALID_ARG = -6,
   VMDB_E_NOMEM = -7,
   VMDB_E_INVALID_PATH = -16,
   /* The pipe and the connection. */
   VMDB_E_PIPE_BROKEN = -14,
   VMDB_E_BUFFER_TOO_SMALL = -23,
   VMDB_E_PIPE_WOULD_BLOCK = -26,
   VMDB_E_PIPE_BAD_TOKEN = -29,
   VMDB_E_PIPE_WRITE = -31,
   VMDB_E_PIPE_READ = -32,
   VMDB_E_TIMEOUT = -41,
   VMDB_E_IN_PROGRESS = -50,
};

/* Text of a result code; static, never freed. */
const char *Vmdb_GetErrorText(VmdbError code);

/* Building and resolving. */
const char *VmdbUtil_MakePath(const char *base, const char *path, char *out);
VmdbError VmdbUtil_JoinPath(const char *base, const char *path, char *out);
VmdbError VmdbUtil_AppendPath(char *buffer, const char *rel);
VmdbError VmdbUtil_PushPath(char *buffer, const char *name);
VmdbError VmdbUtil_PopPath(char *buffer);
bool VmdbUtil_SplitPath(const char *path, char *parentOut, char *leafOut);
char *VmdbUtil_GetParent(const char *path, char *out);
VmdbError VmdbUtil_GetParentPath(const char *path, char *out);
VmdbError VmdbUtil_GetLeafName(const char *path, char *out);
const char *VmdbUtil_MakeRelative(const char *target, const char *base, char *out);
const char *VmdbUtil_MakeRelativeKeepLeaf(const char *target, const char *base,
                                          char *out);
VmdbError VmdbUtil_RelativePath(const char *target, const char *base, char *out);
char *VmdbUtil_RebasePath(const char *a, const char *b, const char *base, char *out);
const char *VmdbUtil_ToSchemaPath(const char *path, char *out);
VmdbError VmdbUtil_GetSchemaPath(const char *path, char *out);
VmdbError VmdbUtil_MatchSchemaPrefix(const char *valuePath, const char *schemaPath,
                                     char *out);
char *VmdbUtil_SubtreeEnd(const char *path, char *out);

/* Classifying and comparing. */
bool VmdbUtil_IsArrayElement(const char *path);
bool VmdbUtil_IsCmdArrayElement(const char *path);
bool VmdbUtil_IsFixedPath(const char *path);
bool VmdbUtil_IsResolvedPath(const char *path);
const char *VmdbUtil_FindCmdArray(const char *path);
bool VmdbUtil_MatchPattern(const char *path, const char *pattern, bool *exactOut);
bool VmdbUtil_StartsWith(const char *prefix, const char *text);
bool VmdbUtil_EndsWith(const char *suffix, const char *text);
bool VmdbUtil_PathEqual(const char *a, const char *b);
bool VmdbUtil_StrEqual(const char *a, const char *b);
void VmdbUtil_FormatHex(char *buffer, size_t size, uint64_t value);
/* 0 for a text that holds no hexadecimal number. */
uint64_t VmdbUtil_ParseHex(const char *text);

#ifdef __cplusplus
}
#endif
