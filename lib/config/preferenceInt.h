/*
 * preferenceInt.h --
 *
 *    Internal to the preference layers and their tests.
 */
#pragma once

/*
 * Tests point the host-defaults layer at a throw-away file instead of the
 * machine's own; null restores the real path. Call before Preference_Init.
 */
void PreferenceSetHostDefaultsPath(const char *path);
