/* Stand-in for the known-shader table until it lands. */
#pragma once
#include <stdbool.h>
#include <stdint.h>
uint32_t ShaderKnown_Match(const uint32_t *tokens, uint32_t wordCount, bool isD3D9);
