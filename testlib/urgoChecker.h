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

/*
 * Held while a test hands a back end a program that breaks the rules on
 * purpose, to see the back end refuse it: the validator's stop in test
 * builds would end the test before the back end is reached.
 */
class UrgoRulesBrokenOnPurpose {
public:
   UrgoRulesBrokenOnPurpose() { UrgoValidate_Hold(); }
   ~UrgoRulesBrokenOnPurpose() { UrgoValidate_Release(); }
   UrgoRulesBrokenOnPurpose(const UrgoRulesBrokenOnPurpose &) = delete;
   UrgoRulesBrokenOnPurpose &operator=(const UrgoRulesBrokenOnPurpose &) = delete;
};

} // namespace nvltest
