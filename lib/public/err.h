/*
 * err.h --
 *
 *    Texts of errno values, produced once per code and cached for the
 *    process: a text handed out stays valid (same address) until Err_Exit.
 *    Callable from any thread without a lock; errno is kept.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int Err_Number;

const char *Err_ErrnoToString(Err_Number errorNumber);
const char *Err_CurrentErrnoString(void);
/* The code of a text that Err_ErrnoToString handed out (by address), else -1. */
Err_Number Err_StringToErrno(const char *string);
void Err_Exit(void);

#ifdef __cplusplus
}
#endif
