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
#include <string.h>

#include "../hlsl/d3dCompiler.h"

typedef HRESULT(WINAPI *AssembleFn)(const void *, SIZE_T, const char *, const void *, void *,
                                    UINT, CompilerBlob **, CompilerBlob **);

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
   CompilerBlob *code = NULL, *errors = NULL;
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
      fprintf(stderr, "%.*s\n", (int)errors->table->GetBufferSize(errors),
              (const char *)errors->table->GetBufferPointer(errors));
   }
   if (FAILED(hr) || code == NULL) {
      fprintf(stderr, "refused: 0x%08lx\n", (unsigned long)hr);
      return 1;
   }
   const unsigned *words = code->table->GetBufferPointer(code);
   const SIZE_T count = code->table->GetBufferSize(code) / 4;
   for (SIZE_T i = 0; i < count; i++) {
      printf("0x%08X\n", words[i]);
   }
   return 0;
}
