/*
 * sm3Asm.c --
 *
 *    A Windows console program, run under Wine, that hands Direct3D 9
 *    assembly or HLSL to d3dcompiler_47 and prints the resulting token
 *    words in hex, one per line. The reference side of tools/sm3asm/run:
 *    it checks the hand-written token fixtures against an independent
 *    assembler and makes compiler-built fuzz seeds. Not built or run by CI.
 *
 *    sm3Asm asm FILE              assemble FILE (D3DAssemble)
 *    sm3Asm hlsl FILE ENTRY TARGET
 *                                 compile FILE (D3DCompile), e.g. main vs_2_0
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

/* Just what is called of the blob interface. */
typedef struct Blob Blob;
typedef struct BlobVtbl {
   HRESULT(WINAPI *QueryInterface)(Blob *, const void *, void **);
   ULONG(WINAPI *AddRef)(Blob *);
   ULONG(WINAPI *Release)(Blob *);
   void *(WINAPI *GetBufferPointer)(Blob *);
   SIZE_T(WINAPI *GetBufferSize)(Blob *);
} BlobVtbl;
struct Blob {
   const BlobVtbl *lpVtbl;
};

typedef HRESULT(WINAPI *AssembleFn)(const void *, SIZE_T, const char *, const void *, void *,
                                    UINT, Blob **, Blob **);
typedef HRESULT(WINAPI *CompileFn)(const void *, SIZE_T, const char *, const void *, void *,
                                   const char *, const char *, UINT, UINT, Blob **, Blob **);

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

int
main(int argc, char **argv)
{
   if (argc < 3) {
      fprintf(stderr, "usage: sm3Asm asm FILE | sm3Asm hlsl FILE ENTRY TARGET\n");
      return 2;
   }
   HMODULE lib = LoadLibraryA("d3dcompiler_47.dll");
   if (lib == NULL) {
      fprintf(stderr, "no d3dcompiler_47.dll\n");
      return 2;
   }
   long size = 0;
   char *text = ReadWhole(argv[2], &size);
   if (text == NULL) {
      fprintf(stderr, "cannot read %s\n", argv[2]);
      return 2;
   }
   Blob *code = NULL, *errors = NULL;
   HRESULT hr;
   if (strcmp(argv[1], "asm") == 0) {
      AssembleFn assemble = (AssembleFn)(void *)GetProcAddress(lib, "D3DAssemble");
      if (assemble == NULL) {
         fprintf(stderr, "no D3DAssemble\n");
         return 2;
      }
      hr = assemble(text, (SIZE_T)size, argv[2], NULL, NULL, 0, &code, &errors);
   } else if (strcmp(argv[1], "hlsl") == 0 && argc == 5) {
      CompileFn compile = (CompileFn)(void *)GetProcAddress(lib, "D3DCompile");
      if (compile == NULL) {
         fprintf(stderr, "no D3DCompile\n");
         return 2;
      }
      hr = compile(text, (SIZE_T)size, argv[2], NULL, NULL, argv[3], argv[4], 0, 0, &code,
                   &errors);
   } else {
      fprintf(stderr, "unknown mode %s\n", argv[1]);
      return 2;
   }
   if (errors != NULL) {
      fprintf(stderr, "%.*s\n", (int)errors->lpVtbl->GetBufferSize(errors),
              (const char *)errors->lpVtbl->GetBufferPointer(errors));
   }
   if (FAILED(hr) || code == NULL) {
      fprintf(stderr, "refused: 0x%08lx\n", (unsigned long)hr);
      return 1;
   }
   const unsigned *words = code->lpVtbl->GetBufferPointer(code);
   const SIZE_T count = code->lpVtbl->GetBufferSize(code) / 4;
   for (SIZE_T i = 0; i < count; i++) {
      printf("0x%08X\n", words[i]);
   }
   return 0;
}
