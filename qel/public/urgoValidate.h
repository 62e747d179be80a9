/*
 * urgoValidate.h --
 *
 *    Judges a finished URGO program: flow opens and closes balance within
 *    each section and each subroutine, every opcode is known, and every
 *    temporary, sampler and resource an instruction names directly (and
 *    every one-dimensional input and output of a vertex or pixel program)
 *    lies in a declaration of its section.
 *
 *    The validator collects every error, not only the first, and lists
 *    each beside its instruction as the printer shows it:
 *
 *        2: mov r3, v0
 *           error: register of file 4 index 3 is used without a declaration
 *
 *    Errors that belong to no instruction (flow left open at the end, a
 *    program whose words do not parse) follow on lines of their own.
 *
 *    Test and sanitizer builds define NVL_URGO_VALIDATE; there every
 *    producer validates what it made and every back end what it is given
 *    (URGO_VALIDATE below), and a failure is a broken invariant.
 */
#pragma once

#include <stdint.h>

/* The outcome of one validation; free with UrgoValidate_Free. */
typedef struct UrgoValidation {
   uint32_t errorCount;
   char *firstError;   /* the first error's text alone; "" when none */
   char *listing;      /* every error beside its instruction; "" when none */
} UrgoValidation;

/* True when the program passes. */
bool UrgoValidate_Program(const uint32_t *words, UrgoValidation *result);
void UrgoValidate_Free(UrgoValidation *result);

/*
 * Panics with the listing (and the program) when the program fails,
 * unless a hold is on: tests that hand a back end a program that breaks
 * the rules on purpose, to see the back end refuse it, hold the stop
 * meanwhile (holds nest; any thread may validate while one is on).
 */
void UrgoValidate_Require(const uint32_t *words, const char *where);
void UrgoValidate_Hold(void);
void UrgoValidate_Release(void);

#ifdef NVL_URGO_VALIDATE
#define URGO_VALIDATE(words, where) UrgoValidate_Require((words), (where))
#else
#define URGO_VALIDATE(words, where) ((void)0)
#endif
