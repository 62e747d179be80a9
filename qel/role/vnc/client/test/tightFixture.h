/*
 * tightFixture.h --
 *
 *    Fixtures for Tight, JPEG and PNG rectangles: images made with
 *    TurboJPEG and libpng, the wire forms around them, and the reference
 *    decode that a framebuffer is compared with.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

/* A test image: 32-bit BGRX pixels, row after row. */
struct TightImage {
   uint32_t width = 0;
   uint32_t height = 0;
   std::vector<uint8_t> bgrx;
};

/* A smooth gradient with a seed, so two images of one size differ. */
TightImage TightPattern(uint32_t width, uint32_t height, uint32_t seed);
/* Pseudo-random pixels, which JPEG and zlib cannot shrink much. */
TightImage TightNoise(uint32_t width, uint32_t height, uint32_t seed);
/* Baseline JPEG of the image (4:4:4, the given quality). */
std::string TightJpeg(const TightImage &image, int quality);
/* libjpeg-turbo's own whole-image decode of a JPEG into BGRX. */
TightImage TightJpegReference(const std::string &jpeg);
/* Bytes of the JPEG up to and including its start-of-scan segment. */
size_t TightJpegHeaderLength(const std::string &jpeg);
/*
 * PNG of the image. colourType: 2 RGB, 6 RGBA (alpha 0x40 everywhere),
 * 0 grey (from the green channel), 3 palette of the pixel's low 4 bits.
 */
std::string TightPng(const TightImage &image, int colourType);
/* The image as the decoder must show a PNG of it in that colour type. */
TightImage TightPngExpected(const TightImage &image, int colourType);
/* Tight compact length, 1 to 3 bytes. */
std::string TightCompactLength(uint32_t length);

/* One zlib stream kept across rectangles, each sync-flushed, as a server keeps it. */
class TightDeflater {
public:
   TightDeflater();
   ~TightDeflater();
   TightDeflater(const TightDeflater &) = delete;
   TightDeflater &operator=(const TightDeflater &) = delete;
   std::string Next(const std::string &bytes);

private:
   struct State;
   State *state_;
};
