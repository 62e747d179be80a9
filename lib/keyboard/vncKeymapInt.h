/*
 * vncKeymapInt.h --
 *
 *    The built-in US keysym rows, shared with the X fallback table.
 */
#pragma once

#include "keyboard.h"

extern const VNCKeymapRow vncKeymapBaseRows[];
extern const VNCKeymapRow vncKeymapShiftRows[];
extern const VNCKeymapRow vncKeymapExtraRows[];
extern const uint32_t vncKeymapBaseRowCount;
extern const uint32_t vncKeymapShiftRowCount;
extern const uint32_t vncKeymapExtraRowCount;
