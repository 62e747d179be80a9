/*
 * qelRoleMainInt.h --
 *
 *    What the role main's own files and tests share.
 */
#pragma once

#include "dictionary.h"

/* Fills the log output settings from the command-line fields. */
void QELRoleMainLogSettings(Dictionary *dict);
/* Name matcher of old log files when a parent pid was given. */
bool QELRoleMainLogNameMatches(const char *pattern, const char *fileName, int32_t *pid);
