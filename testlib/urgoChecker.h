/*
 * urgoChecker.h --
 *
 *    Judges a finished URGO program for the guest-translation tests with
 *    the URGO validator (urgoValidate.h): the first error's text, for
 *    tests that name one, or the whole listing for a failure message.
 */
#pragma once

#include <stdint.h>

#include <string>

#include "urgoValidate.h"

namespace nvltest {

/* True when the program passes; otherwise why says the first error. */
inline bool
UrgoCheck_Program(const uint32_t *words, std::string *why, std::string *listing = nullptr)
{
   UrgoValidation result;
   const bool ok = UrgoValidate_Program(words, &result);
   *why = result.firstError;
   if (listing != nullptr) {
      *listing = result.listing;
   }
   UrgoValidate_Free(&result);
   return ok;
}

} // namespace nvltest
