/*
 * PNG fixtures for the image tests, made with libpng itself so that our
 * decoder meets an independent writer.
 */
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

namespace imagetest {

using Bytes = std::vector<uint8_t>;

/* libpng's simplified writer; pixels in the memory format given. */
Bytes SimplePNG(uint32_t format, uint32_t width, uint32_t height, const Bytes &pixels);

/* A palette PNG of the given bit depth; indices one byte per pixel. */
Bytes PalettePNG(int bitDepth, uint32_t width, uint32_t height,
                 const std::vector<uint32_t> &rgbPalette, const Bytes &indices);

/* Signature, IHDR with the given fields, one IDAT of data, IEND; CRCs right. */
Bytes HandmadePNG(uint32_t width, uint32_t height, int bitDepth, int colorType,
                  const Bytes &rawRows);

/* The row filter bytes of a non-interlaced PNG, one per row. */
Bytes FilterBytes(const Bytes &png, uint32_t rowBytes);

/* Simplified reader into the given memory format. */
bool SimpleRead(const Bytes &png, uint32_t format, Bytes *pixels, uint32_t *width,
                uint32_t *height);

/* pngfix's verdict on the bytes (0 when the file is sound). */
int PngFix(const Bytes &png);

/* Deterministic test pattern of width x height x bytesPerPixel bytes. */
Bytes Pattern(uint32_t width, uint32_t height, uint32_t bytesPerPixel, uint32_t seed);

} // namespace imagetest
