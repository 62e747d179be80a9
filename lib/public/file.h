/*
 * file.h --
 *
 *    The file library: path arithmetic, tests and small operations on files
 *    and directories, metadata and free space, directory listings, copying
 *    and rotation, and safe temporary directories. Paths are UTF-8; returned
 *    strings are new and owned by the caller. Failures of copy and move are
 *    appended to the calling thread's pending messages (msg.h).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#include "fileIO.h"

#define DIRSEPS "/"
#define DIRSEPC '/'

typedef struct FileAttributes {
   uint64_t accessTime;
   uint64_t changeTime;
   uint64_t modificationTime;
   uint64_t size;
   uint32_t type;
   uint32_t mode;
   uint32_t owner;
   uint32_t group;
} FileAttributes;

/* FileAttributes.type */
#define FILE_TYPE_REGULAR     0
#define FILE_TYPE_DIRECTORY   1
#define FILE_TYPE_BLOCKDEVICE 2
#define FILE_TYPE_CHARDEVICE  3
#define FILE_TYPE_SYMLINK     4
#define FILE_TYPE_UNCERTAIN   7

typedef struct WalkDirContextImpl *WalkDirContext;

typedef char *(*File_MakeTempCreateNameFunc)(uint32_t num, void *data);

/* Path arithmetic. */
void File_SplitPath(const char *pathName, char **directory, char **base);
void File_SplitPathParts(const char *pathName, char **volume,
                         char **directory, char **base);
char *File_StripSlashes(const char *path);
char *File_JoinPath(const char *dirName, const char *baseName);
bool File_IsFullPath(const char *pathName);
char *File_FullPath(const char *pathName);
char *File_Cwd(const char *drive);
char *File_MapPathPrefix(const char *oldPath, const char **oldPrefixes,
                         const char **newPrefixes, size_t numPrefixes);
char *File_PrependToPath(const char *searchPath, const char *elem);
char *File_ReplaceExtension(const char *pathName, const char *newExtension,
                            uint32_t numExtensions, ...);
char *File_RemoveExtension(const char *pathName);
bool File_FindFileInSearchPath(const char *file, const char *searchPath,
                               const char *cwd, char **result);
bool File_FullPathHasPrefix(const char *path, const char *prefix);
char *File_ResolveLink(const char *path, bool resolveFully);
char *File_ExpandAndCheckDir(const char *dirName);

/* Tests. */
bool File_Exists(const char *pathName);
bool File_IsDirectory(const char *pathName);
bool File_IsFile(const char *pathName);
bool File_IsCharDevice(const char *pathName);
bool File_IsSymLink(const char *pathName);
bool File_ContainsSymLink(const char *pathName);
bool File_IsEmptyDirectory(const char *pathName);
bool File_AllEntriesHaveSfSuffix(const char *pathName);
bool File_GetFilePermissions(const char *pathName, int *mode);
bool File_IsSameFile(const char *path1, const char *path2);
bool File_IsRemote(const char *pathName);

/* Directories, deleting and renaming. */
bool File_CreateDirectoryEx(const char *pathName, int mode);
bool File_CreateDirectory(const char *pathName);
bool File_EnsureDirectoryEx(const char *pathName, int mode);
bool File_EnsureDirectory(const char *pathName);
bool File_DeleteEmptyDirectory(const char *pathName);
int File_Unlink(const char *pathName);
int File_UnlinkNoFollow(const char *pathName);
int File_UnlinkIfExists(const char *pathName);
int File_DeleteFile(const char *pathName);
bool File_ReplaceFile(const char *oldFile, const char *newFile);
int File_Rename(const char *oldFile, const char *newFile);

/* Metadata and free space. */
int File_Stat(const char *pathName, FileAttributes *attrs);
bool File_GetTimes(const char *pathName, int64_t *createTime,
                   int64_t *accessTime, int64_t *writeTime,
                   int64_t *attrChangeTime);
bool File_SetTimes(const char *pathName, int64_t createTime,
                   int64_t accessTime, int64_t writeTime,
                   int64_t attrChangeTime);
bool File_SetFilePermissions(const char *pathName, int mode);
bool File_MakeTraversable(const char *pathName);
int64_t File_GetModTime(const char *pathName);
char *File_GetModTimeString(const char *pathName);
int64_t File_GetSize(const char *pathName);
int64_t File_GetSizeByPath(const char *pathName);
FileIOResult File_GetAllocSize(const char *pathName, uint64_t *logicalBytes,
                               uint64_t *allocedBytes);
int64_t File_GetSizeEx(const char *pathName);
int64_t File_GetFreeSpace(const char *pathName, bool doNotAscend);
int64_t File_GetCapacity(const char *pathName);
char *File_GetBlockDevice(const char *pathName);
bool File_GetMaxFileSize(const char *pathName, uint64_t *maxFileSize);
bool File_SupportsFileSize(const char *pathName, uint64_t fileSize);
bool File_SupportsLargeFiles(const char *pathName);
WalkDirContext File_WalkDirectoryStart(const char *dirName);
bool File_WalkDirectoryNext(WalkDirContext context, char **fileName);
void File_WalkDirectoryEnd(WalkDirContext context);
int File_ListDirectory(const char *dirName, char ***ids);
bool File_IsWritableDir(const char *dirName);

/* Whole files, trees and rotation. */
bool File_CopyFromFdToFd(FileIODescriptor src, FileIODescriptor dst);
bool File_CopyFromFdToName(FileIODescriptor src, const char *dstName,
                           bool overwriteExisting);
bool File_Copy(const char *srcName, const char *dstName, bool overwriteExisting);
bool File_Move(const char *oldFile, const char *newFile, bool *asRename);
bool File_CopyTree(const char *srcName, const char *dstName,
                   bool overwriteExisting, bool followSymlinks);
bool File_MoveTree(const char *srcName, const char *dstName,
                   bool overwriteExisting, bool *asMove);
bool File_DeleteDirectoryTree(const char *pathName);
bool File_DeleteDirectoryContent(const char *pathName);
bool File_CreateDirectoryHierarchyEx(const char *pathName, int mode,
                                     char **topmostCreated);
bool File_CreateDirectoryHierarchy(const char *pathName,
                                   char **topmostCreated);
void File_Rotate(const char *fileName, int n, bool renumber, char **newFileName);

/* Safe temporary directories and unique names. */
char *File_GetSafeTmpDir(bool useConf);
char *File_GetSafeProcessTmpDir(bool useConf);
int File_MakeTempEx2(const char *dir, bool createTempFile,
                     File_MakeTempCreateNameFunc createNameFunc,
                     void *createFuncData, char **presult);
int File_MakeTempEx(const char *dir, const char *pathName, char **presult);
int File_MakeSafeTemp(const char *tag, char **presult);
char *File_MakeSafeTempSubdir(const char *subdirName);
