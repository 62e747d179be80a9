/*
 * qvncAgeMap.h --
 *
 *    Per-tile statistics over an image of 16 x 16 tiles, driven by tile
 *    bitmasks of the same image size: the age map records when each tile
 *    last changed, the heat map how often tiles change, with exponential
 *    cooling. Both can paint themselves over 32-bit pixels (byte 0 blue,
 *    1 green, 2 red, 3 alpha) as a debug view. Memory comes from the
 *    "VNCEncode" kind. Neither map locks; each belongs to one caller.
 */
#pragma once

#include <stdint.h>

#include "qvncBitmask.h"
#include "rect.h"

struct AgeMap {
   uint32_t width;
   uint32_t height;
   uint32_t columns;
   uint32_t rows;
   uint8_t *stamps;   /* row by row: time of the last change, relative to base */
   uint64_t now;      /* tenths of a second */
   uint64_t base;     /* the time stamp 0 stands for */
};

struct TileHeatMap {
   uint32_t width;
   uint32_t height;
   uint32_t columns;
   uint32_t rows;
   uint32_t decay;       /* cooling factor in 1/256 */
   uint32_t increment;   /* heat added per change */
   uint8_t *heat;
};

AgeMap *AgeMap_Create(uint32_t width, uint32_t height);
void AgeMap_Destroy(AgeMap *map);
void AgeMap_SetTime(AgeMap *map, double seconds);
void AgeMap_Touch(AgeMap *map, const QVNCBitmask *mask);
void AgeMap_TouchTile(AgeMap *map, uint32_t column, uint32_t row);
void AgeMap_SelectOlder(const AgeMap *map, QVNCBitmask *out, double seconds);
/* Tenths of a second since the tile last changed, at most 50. */
uint32_t AgeMap_Age(const AgeMap *map, uint32_t column, uint32_t row);
void AgeMap_Dump(const AgeMap *map);
void AgeMap_Overlay(const AgeMap *map, const Rect *rect, const void *src, uint32_t srcPitch,
                    void *dst, uint32_t dstPitch);

TileHeatMap *TileHeatMap_Create(uint32_t width, uint32_t height);
void TileHeatMap_Destroy(TileHeatMap *map);
void TileHeatMap_Heat(TileHeatMap *map, const QVNCBitmask *mask);
void TileHeatMap_Reset(TileHeatMap *map);
void TileHeatMap_CoolAll(TileHeatMap *map);
void TileHeatMap_Cool(TileHeatMap *map, const QVNCBitmask *mask);
void TileHeatMap_SelectHot(const TileHeatMap *map, QVNCBitmask *mask, double threshold);
void TileHeatMap_SelectCold(const TileHeatMap *map, QVNCBitmask *mask, double threshold);
void TileHeatMap_Overlay(const TileHeatMap *map, const Rect *rect, const void *src,
                         uint32_t srcPitch, void *dst, uint32_t dstPitch);
