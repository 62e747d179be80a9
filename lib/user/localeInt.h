/*
 * localeInt.h --
 *
 *    The language-table lookup of locale.cpp, for its tests.
 */
#pragma once

/*
 * The catalogue language of a locale name, or null: the part before the
 * first full stop is compared, without case and over its own length,
 * with each language and then each of its locale names.
 */
const char *LocaleMatchLanguage(const char *locale);
