/*
 * svgaUtil.cpp --
 *
 *    Small device utilities: two size tables and the reduced-blanking
 *    display timing used to describe a mode to the guest.
 */
#include "svga3dNames.h"
#include "vm_assert.h"


uint32_t
SVGAUtil_KindSize(uint32_t kind)
{
   switch (kind) {
   case 0:
   case 3:
      return 16;
   case 1:
   case 4:
      return 64;
   case 2:
   case 5:
      return 8;
   default:
      NOT_IMPLEMENTED();
   }
}


uint32_t
SVGAUtil_TableSize(uint32_t index)
{
   static const uint32_t sizes[] = { 32, 32, 32, 1024, 128, 16, 32, 64, 2048, 16, 32 };
   return index < ARRAYSIZE(sizes) ? sizes[index] : 64;
}


void
SVGA_CalcReducedBlankingTiming(uint32_t hActive, uint32_t vActive, uint32_t refreshMilliHz,
                               SVGAModeTiming *out)
{
   /* The minimum vertical blanking time, in microseconds. */
   const uint64_t minVBlankUs = 460;

   out->hActive = hActive;
   out->hBlank = 80;
   out->hFrontPorch = 8;
   out->hSync = 32;
   out->vActive = vActive;
   out->vSync = 8;

   uint32_t d = 1000000000u - (uint32_t)(minVBlankUs * refreshMilliHz);
   uint64_t num = (uint64_t)vActive * minVBlankUs * refreshMilliHz;
   /* A refresh so high that no time is left for the active lines gives the minimum blank. */
   uint64_t lines = d != 0 ? (num + d - 1) / d : 0;
   out->vBlank = lines > 15 ? (uint32_t)(lines > UINT32_MAX ? UINT32_MAX : lines) : 15;
   out->vFrontPorch = out->vBlank - 14;
   out->pixelClock = ((uint64_t)hActive + 80) * refreshMilliHz *
                     ((uint64_t)vActive + out->vBlank) / 1000;
}
