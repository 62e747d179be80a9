/*
 * d3dCompiler.h --
 *
 *    What the Wine-hosted reference programs (tools/hlsl/d3dCompile.c,
 *    tools/sm3asm/sm3Asm.c) share: the few declarations of d3dcompiler_47
 *    they call, so that no import library or header of it is needed, and
 *    a whole-file reader.
 */
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <windows.h>

/* The blob the compiler hands back: a COM object, read through its table. */
typedef struct CompilerBlob CompilerBlob;
typedef struct CompilerBlobTable {
   HRESULT(WINAPI *QueryInterface)(CompilerBlob *, const void *, void **);
   ULONG(WINAPI *AddRef)(CompilerBlob *);
   ULONG(WINAPI *Release)(CompilerBlob *);
   void *(WINAPI *GetBufferPointer)(CompilerBlob *);
   SIZE_T(WINAPI *GetBufferSize)(CompilerBlob *);
} CompilerBlobTable;
struct CompilerBlob {
   const CompilerBlobTable *table;
};

typedef HRESULT(WINAPI *CompileFn)(const void *source, SIZE_T size, const char *name,
                                   const void *defines, void *include, const char *entry,
                                   const char *target, UINT flags1, UINT flags2,
                                   CompilerBlob **code, CompilerBlob **errors);

/* The file's bytes with a NUL after them, or NULL; *size is their count. */
static char *
ReadWhole(const char *path, long *size)
{
   FILE *f = fopen(path, "rb");
   if (f == NULL) {
      return NULL;
   }
   fseek(f, 0, SEEK_END);
   *size = ftell(f);
   fseek(f, 0, SEEK_SET);
   char *data = malloc((size_t)*size + 1);
   if (data == NULL || fread(data, 1, (size_t)*size, f) != (size_t)*size) {
      fclose(f);
      free(data);
      return NULL;
   }
   data[*size] = '\0';
   fclose(f);
   return data;
}
