/*
 * stateFFPTrans.h --
 *
 *    The generated fixed-function programs around a legacy draw: the
 *    texture-stage pixel program (stateFFPPixel.cpp) and the geometry
 *    program that expands points, writes sprite coordinates, wraps
 *    texture coordinates and flat-shades colours (stateFFPGeometry.cpp).
 *    Both write into a builder that the caller created for the stage and
 *    finishes.
 */
#pragma once

#include <stdint.h>

#include "stateFFPKey.h"
#include "urgoEmit.h"

struct Shim3DCaps;

/*
 * The pixel program of the texture stages in use. pixelPart points at key
 * byte 200. False when a stage argument names no source; the builder's
 * contents are then to be thrown away.
 */
bool StateFFPTransTSS_Build(UrgoEmitContext *ctx, const FFPKey *key, const uint8_t *pixelPart,
                            const struct Shim3DCaps *caps);

/*
 * The geometry program between the vertex program whose outputs are
 * listed and the pixel program. Always true.
 */
bool StateFFPTransGS_Build(UrgoEmitContext *ctx, const FFPKey *key,
                           const UrgoEmitOutputList *vertexOutputs,
                           const struct Shim3DCaps *caps);
