/*
 * A small Windows program, built with mingw-w64 and run under Wine, that
 * compiles one HLSL file through d3dcompiler_47's D3DCompile and writes the
 * container it returns.
 *
 *    d3dCompile.exe SOURCE ENTRY TARGET OUTPUT
 *
 * The compiler DLL is loaded by name; d3dCompiler.h declares the little
 * of it this program uses.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "d3dCompiler.h"

/* No debug information and no optimisation choices beyond the default. */
#define COMPILE_FLAGS 0

int
main(int argc, char **argv)
{
   if (argc != 5) {
      fprintf(stderr, "usage: d3dCompile SOURCE ENTRY TARGET OUTPUT\n");
      return 2;
   }
   long size = 0;
   char *source = ReadWhole(argv[1], &size);
   if (source == NULL) {
      fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
   }
   HMODULE dll = LoadLibraryA("d3dcompiler_47.dll");
   if (dll == NULL) {
      fprintf(stderr, "cannot load d3dcompiler_47.dll\n");
      return 1;
   }
   CompileFn compile = (CompileFn)(void (*)(void))GetProcAddress(dll, "D3DCompile");
   if (compile == NULL) {
      fprintf(stderr, "d3dcompiler_47.dll has no D3DCompile\n");
      return 1;
   }
   CompilerBlob *code = NULL;
   CompilerBlob *errors = NULL;
   HRESULT hr = compile(source, (SIZE_T)size, argv[1], NULL, NULL, argv[2], argv[3],
                        COMPILE_FLAGS, 0, &code, &errors);
   if (errors != NULL) {
      fprintf(stderr, "%.*s", (int)errors->table->GetBufferSize(errors),
              (const char *)errors->table->GetBufferPointer(errors));
      errors->table->Release(errors);
   }
   if (FAILED(hr) || code == NULL) {
      fprintf(stderr, "%s: D3DCompile failed, 0x%08lx\n", argv[1], (unsigned long)hr);
      return 1;
   }
   FILE *out = fopen(argv[4], "wb");
   SIZE_T n = code->table->GetBufferSize(code);
   if (out == NULL || fwrite(code->table->GetBufferPointer(code), 1, n, out) != n ||
       fclose(out) != 0) {
      fprintf(stderr, "cannot write %s\n", argv[4]);
      return 1;
   }
   code->table->Release(code);
   free(source);
   return 0;
}
