/*
 * svga3dCapsLevel.cpp --
 *
 *    Caps levels: ten cumulative levels defined by one table, the search
 *    for the level a caps set provides or requires (in three views: the
 *    base caps, the BC6/BC7 caps, and all caps), the "SVGA3dClamp:" log
 *    lines, and the compact SVGA3dCapsDesc and its expansion into a full
 *    caps set.
 */
#include "svga3dDevCaps.h"

#include <math.h>
#include <string.h>

#include <bit>
#include <initializer_list>

#include "bitvector.h"
#include "log.h"
#include "vm_assert.h"

/* Sorted by level; within a level a later row for a cap replaces an earlier one. */
extern const SVGA3dCapsLevelRow g_SVGA3dCapsLevels[429] = {
   /* level 1 */
   { 1, 0, 0x1 }, { 1, 1, 0x8 }, { 1, 2, 0x4 }, { 1, 3, 0x6 }, { 1, 4, 0x7 }, { 1, 5, 0x1 },
   { 1, 6, 0xD }, { 1, 7, 0x1 }, { 1, 8, 0x4 }, { 1, 9, 0x1 }, { 1, 10, 0x1 }, { 1, 11, 0x0 },
   { 1, 12, 0x1 }, { 1, 13, 0x1 }, { 1, 14, 0x1 }, { 1, 15, 0x1 }, { 1, 16, 0x1 },
   { 1, 17, 0x427C0000 }, { 1, 18, 0x14 }, { 1, 19, 0x1000 }, { 1, 20, 0x1000 },
   { 1, 21, 0x100 }, { 1, 22, 0x1000 }, { 1, 23, 0x1000 }, { 1, 24, 0x10 }, { 1, 25, 0xFFFFF },
   { 1, 26, 0xFFFFF }, { 1, 27, 0xFFFF }, { 1, 28, 0xFFFF }, { 1, 29, 0x20 }, { 1, 30, 0x20 },
   { 1, 31, 0x1817FFF }, { 1, 32, 0x18EC1F }, { 1, 33, 0x18E11F }, { 1, 34, 0x18E01F },
   { 1, 35, 0x18E01F }, { 1, 36, 0x18E11F }, { 1, 37, 0x10C11F }, { 1, 38, 0x18EC1F },
   { 1, 39, 0x4007 }, { 1, 40, 0x4007 }, { 1, 41, 0x4007 }, { 1, 42, 0x4007 }, { 1, 43, 0xC1 },
   { 1, 44, 0xC1 }, { 1, 45, 0xC1 }, { 1, 46, 0xC005 }, { 1, 47, 0xC005 }, { 1, 48, 0xC005 },
   { 1, 49, 0xC005 }, { 1, 50, 0xC005 }, { 1, 51, 0x14005 }, { 1, 52, 0x14001 },
   { 1, 53, 0x14007 }, { 1, 54, 0x14005 }, { 1, 55, 0x14001 }, { 1, 56, 0x80001F },
   { 1, 57, 0x84001F }, { 1, 58, 0x80001F }, { 1, 59, 0x84001F }, { 1, 60, 0x80001F },
   { 1, 61, 0x84001F }, { 1, 62, 0x0 }, { 1, 63, 0x4 }, { 1, 64, 0x4 }, { 1, 65, 0x14005 },
   { 1, 66, 0x20401F }, { 1, 67, 0x20401F }, { 1, 68, 0x1246000 }, { 1, 69, 0x1246000 },
   { 1, 70, 0x0 }, { 1, 71, 0x0 }, { 1, 72, 0x0 }, { 1, 73, 0x0 }, { 1, 74, 0x0 },
   { 1, 75, 0x1246000 }, { 1, 76, 0x0 }, { 1, 77, 0x100 }, { 1, 78, 0x8000 },
   /* level 2 */
   { 2, 3, 0x8 }, { 2, 74, 0x1 }, { 2, 79, 0xC1 }, { 2, 80, 0xC1 }, { 2, 81, 0xC1 },
   { 2, 82, 0x4005 }, { 2, 83, 0x4005 }, { 2, 84, 0x0 }, { 2, 85, 0x0 }, { 2, 86, 0x0 },
   { 2, 87, 0x1 }, { 2, 88, 0x1 }, { 2, 89, 0x41200000 }, { 2, 90, 0x41200000 },
   /* level 3 */
   { 3, 19, 0x2000 }, { 3, 20, 0x2000 }, { 3, 21, 0x400 }, { 3, 22, 0x2000 },
   { 3, 23, 0x2000 }, { 3, 56, 0x80401F }, { 3, 57, 0x84401F }, { 3, 58, 0x80401F },
   { 3, 59, 0x84401F }, { 3, 60, 0x80401F }, { 3, 61, 0x84401F }, { 3, 91, 0x1246000 },
   /* level 4 */
   { 4, 37, 0x10E11F }, { 4, 39, 0x6007 }, { 4, 40, 0x6007 }, { 4, 41, 0x6007 },
   { 4, 42, 0x6007 }, { 4, 46, 0xE005 }, { 4, 47, 0xE005 }, { 4, 48, 0xE005 },
   { 4, 49, 0xE005 }, { 4, 50, 0xE005 }, { 4, 56, 0x80601F }, { 4, 57, 0x84601F },
   { 4, 58, 0x80601F }, { 4, 59, 0x84601F }, { 4, 60, 0x80601F }, { 4, 61, 0x84601F },
   { 4, 65, 0x14007 }, { 4, 66, 0x20601F }, { 4, 67, 0x20601F }, { 4, 82, 0x6005 },
   { 4, 83, 0x6005 }, { 4, 92, 0x1 }, { 4, 93, 0x1 },
   /* level 5 */
   { 5, 21, 0x800 }, { 5, 41, 0x601F }, { 5, 57, 0x80601F }, { 5, 59, 0x80601F },
   { 5, 61, 0x80601F }, { 5, 66, 0x601F }, { 5, 67, 0x601F }, { 5, 94, 0x0 }, { 5, 95, 0x1 },
   { 5, 96, 0x200 }, { 5, 97, 0x10 }, { 5, 98, 0xE }, { 5, 99, 0x0 }, { 5, 100, 0xE7 },
   { 5, 101, 0x1E7 }, { 5, 102, 0xE7 }, { 5, 103, 0xE7 }, { 5, 104, 0xE7 }, { 5, 105, 0xE7 },
   { 5, 106, 0x9 }, { 5, 107, 0x6B }, { 5, 108, 0x6B }, { 5, 109, 0xB }, { 5, 110, 0xE3 },
   { 5, 111, 0xE3 }, { 5, 112, 0x63 }, { 5, 113, 0x63 }, { 5, 114, 0x63 }, { 5, 115, 0x63 },
   { 5, 116, 0x63 }, { 5, 117, 0x63 }, { 5, 118, 0x63 }, { 5, 119, 0xE3 }, { 5, 120, 0x0 },
   { 5, 121, 0x63 }, { 5, 122, 0x0 }, { 5, 123, 0x1E7 }, { 5, 124, 0x1E7 }, { 5, 125, 0x1E7 },
   { 5, 126, 0xE3 }, { 5, 127, 0x63 }, { 5, 128, 0x1 }, { 5, 129, 0xE3 }, { 5, 130, 0xE3 },
   { 5, 131, 0xE7 }, { 5, 132, 0x1E7 }, { 5, 133, 0x1E7 }, { 5, 134, 0x1E7 },
   { 5, 135, 0x1E7 }, { 5, 136, 0x1 }, { 5, 137, 0x6B }, { 5, 138, 0x1E3 }, { 5, 139, 0x1E7 },
   { 5, 140, 0x1E7 }, { 5, 141, 0x1 }, { 5, 142, 0x1 }, { 5, 143, 0x1 }, { 5, 144, 0x0 },
   { 5, 145, 0xE1 }, { 5, 146, 0x1E7 }, { 5, 147, 0x1E7 }, { 5, 148, 0xE1 }, { 5, 149, 0x1E3 },
   { 5, 150, 0x1E3 }, { 5, 151, 0x1E3 }, { 5, 152, 0xE1 }, { 5, 153, 0x1E7 },
   { 5, 154, 0x1E7 }, { 5, 155, 0x1E7 }, { 5, 156, 0xE1 }, { 5, 157, 0x1E7 },
   { 5, 158, 0x1E7 }, { 5, 159, 0x61 }, { 5, 160, 0x69 }, { 5, 161, 0x61 }, { 5, 162, 0x61 },
   { 5, 163, 0xE1 }, { 5, 164, 0x1E7 }, { 5, 165, 0x1F7 }, { 5, 166, 0xE1 }, { 5, 167, 0x1F7 },
   { 5, 168, 0xF7 }, { 5, 169, 0x1E7 }, { 5, 170, 0x1E7 }, { 5, 171, 0xE1 }, { 5, 172, 0x1E7 },
   { 5, 173, 0x1E7 }, { 5, 174, 0xE1 }, { 5, 175, 0x69 }, { 5, 176, 0x1E7 }, { 5, 177, 0x1E7 },
   { 5, 178, 0x61 }, { 5, 179, 0x69 }, { 5, 180, 0x61 }, { 5, 181, 0x61 }, { 5, 182, 0xE1 },
   { 5, 183, 0x1F7 }, { 5, 184, 0x1E7 }, { 5, 185, 0x1E7 }, { 5, 186, 0xE1 },
   { 5, 187, 0x1F7 }, { 5, 188, 0x1E7 }, { 5, 189, 0x1E7 }, { 5, 190, 0x1E7 },
   { 5, 191, 0xE1 }, { 5, 192, 0x1F7 }, { 5, 193, 0x1E7 }, { 5, 194, 0x1E7 },
   { 5, 195, 0x1E7 }, { 5, 196, 0x1 }, { 5, 197, 0xE3 }, { 5, 198, 0xE3 }, { 5, 199, 0xE3 },
   { 5, 200, 0xE1 }, { 5, 201, 0xE3 }, { 5, 202, 0xE1 }, { 5, 203, 0xE3 }, { 5, 204, 0xE1 },
   { 5, 205, 0xE3 }, { 5, 206, 0xE1 }, { 5, 207, 0x63 }, { 5, 208, 0xE3 }, { 5, 209, 0xE1 },
   { 5, 210, 0x63 }, { 5, 211, 0xE3 }, { 5, 212, 0x0 }, { 5, 213, 0xE1 }, { 5, 214, 0xF7 },
   { 5, 215, 0xE1 }, { 5, 216, 0xF7 }, { 5, 217, 0x69 }, { 5, 218, 0x69 }, { 5, 219, 0x69 },
   { 5, 220, 0x1 }, { 5, 221, 0x1F7 }, { 5, 222, 0x1F7 }, { 5, 223, 0x1F7 }, { 5, 224, 0x1F7 },
   { 5, 225, 0x1F7 }, { 5, 226, 0x1E7 }, { 5, 227, 0x1F7 }, { 5, 228, 0x1F7 },
   { 5, 229, 0x1E7 }, { 5, 230, 0x1F7 }, { 5, 231, 0x1E7 }, { 5, 232, 0x1F7 },
   { 5, 233, 0x69 }, { 5, 234, 0xF7 }, { 5, 235, 0xE3 }, { 5, 236, 0xE3 }, { 5, 237, 0xE3 },
   { 5, 238, 0xF7 }, { 5, 239, 0xF7 }, { 5, 240, 0x1F7 }, { 5, 241, 0xF7 }, { 5, 242, 0xE3 },
   { 5, 243, 0xE3 },
   /* level 6 */
   { 6, 2, 0x8 }, { 6, 3, 0x8 }, { 6, 8, 0x8 }, { 6, 11, 0x4 }, { 6, 25, 0x1FFFFF },
   { 6, 26, 0xFFFFF }, { 6, 64, 0x8 }, { 6, 244, 0x0 }, { 6, 245, 0x0 }, { 6, 246, 0x0 },
   /* level 7 */
   { 7, 31, 0x3FFFFFF }, { 7, 39, 0x601F }, { 7, 41, 0x601F }, { 7, 42, 0x601F },
   { 7, 43, 0x40C5 }, { 7, 44, 0x40C5 }, { 7, 45, 0x40C5 }, { 7, 52, 0x14007 },
   { 7, 79, 0x40C5 }, { 7, 80, 0x40C5 }, { 7, 81, 0x40C5 }, { 7, 100, 0x2F7 },
   { 7, 101, 0x3F7 }, { 7, 102, 0x2F7 }, { 7, 103, 0xF7 }, { 7, 104, 0xF7 }, { 7, 105, 0xF7 },
   { 7, 107, 0x26B }, { 7, 108, 0x26B }, { 7, 110, 0xF7 }, { 7, 112, 0xF7 }, { 7, 113, 0xE3 },
   { 7, 123, 0x3F7 }, { 7, 124, 0x3F7 }, { 7, 125, 0x3F7 }, { 7, 128, 0x63 }, { 7, 131, 0xF7 },
   { 7, 132, 0x3F7 }, { 7, 133, 0x3F7 }, { 7, 134, 0x3F7 }, { 7, 135, 0x3F7 },
   { 7, 137, 0x26B }, { 7, 139, 0x3F7 }, { 7, 140, 0x1F7 }, { 7, 145, 0x2E1 },
   { 7, 146, 0x3E7 }, { 7, 147, 0x3E7 }, { 7, 152, 0x2E1 }, { 7, 153, 0x3E7 },
   { 7, 154, 0x3F7 }, { 7, 155, 0x3E7 }, { 7, 156, 0x2E1 }, { 7, 157, 0x3E7 },
   { 7, 158, 0x3E7 }, { 7, 159, 0x261 }, { 7, 160, 0x269 }, { 7, 161, 0x63 }, { 7, 162, 0x63 },
   { 7, 163, 0x2E1 }, { 7, 164, 0x3E7 }, { 7, 165, 0x3F7 }, { 7, 166, 0x2E1 },
   { 7, 167, 0x3F7 }, { 7, 168, 0x2F7 }, { 7, 169, 0x3E7 }, { 7, 170, 0x3E7 },
   { 7, 171, 0x2E1 }, { 7, 172, 0x3E7 }, { 7, 173, 0x3E7 }, { 7, 174, 0x2E1 },
   { 7, 175, 0x269 }, { 7, 176, 0x3E7 }, { 7, 177, 0x3E7 }, { 7, 178, 0x261 },
   { 7, 179, 0x269 }, { 7, 180, 0x63 }, { 7, 181, 0x63 }, { 7, 182, 0x2E1 }, { 7, 183, 0x3F7 },
   { 7, 184, 0x3E7 }, { 7, 185, 0x3E7 }, { 7, 186, 0x2E1 }, { 7, 187, 0x3F7 },
   { 7, 188, 0x3E7 }, { 7, 189, 0x3F7 }, { 7, 190, 0x3E7 }, { 7, 191, 0x2E1 },
   { 7, 192, 0x3F7 }, { 7, 193, 0x3E7 }, { 7, 194, 0x3F7 }, { 7, 195, 0x3E7 },
   { 7, 212, 0x45 }, { 7, 213, 0x2E1 }, { 7, 214, 0x2F7 }, { 7, 215, 0x2E1 },
   { 7, 216, 0x2F7 }, { 7, 217, 0x6B }, { 7, 218, 0x6B }, { 7, 219, 0x6B }, { 7, 221, 0x3F7 },
   { 7, 222, 0x3F7 }, { 7, 223, 0x3F7 }, { 7, 224, 0x3F7 }, { 7, 225, 0x3F7 },
   { 7, 226, 0x3F7 }, { 7, 227, 0x3F7 }, { 7, 228, 0x3F7 }, { 7, 229, 0x3F7 },
   { 7, 230, 0x3F7 }, { 7, 231, 0x3F7 }, { 7, 232, 0x3F7 }, { 7, 233, 0x269 },
   { 7, 234, 0x2F7 }, { 7, 238, 0x2F7 }, { 7, 240, 0x3F7 }, { 7, 241, 0x3F7 }, { 7, 244, 0x1 },
   { 7, 245, 0x1 }, { 7, 246, 0x1 }, { 7, 247, 0x0 }, { 7, 248, 0x1 },
   /* level 8 */
   { 8, 17, 0x433D0000 }, { 8, 19, 0x8000 }, { 8, 20, 0x8000 }, { 8, 21, 0x8000 },
   { 8, 22, 0x8000 }, { 8, 23, 0x8000 }, { 8, 98, 0xF }, { 8, 99, 0x1 }, { 8, 247, 0x1 },
   /* level 9 */
   { 9, 142, 0x41 }, { 9, 143, 0x41 }, { 9, 239, 0x2F7 }, { 9, 249, 0x1 }, { 9, 251, 0xE1 },
   { 9, 252, 0xE3 }, { 9, 253, 0xE3 }, { 9, 254, 0xE1 }, { 9, 255, 0xE3 }, { 9, 256, 0xE3 },
   { 9, 258, 0x1 }, { 9, 259, 0x1 },
   /* level 10 */
   { 10, 260, 0x10 }, { 10, 261, 0x1 },
};

namespace {

/* Every cap except those a description carries itself and the BC6/BC7 caps. */
BitVector *
BaseMaskAlloc()
{
   // The caller owns the returned vector and must free it. This function only sets bits, so it
   // relies on the vector starting out clear.
   BitVector *mask = BitVector_Alloc(SVGA3D_DEVCAP_MAX);
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_MAX; i++) {
      // This list has to agree with the caps that SVGA3dDevCaps_FromCapsDesc writes one by one. A
      // cap missing here would also count towards the base level, so a single odd texture size
      // could move the level of the whole set. Caps 250 and 257 stay in the mask, but no table row
      // sets them, so they are zero at every level.
      bool own = i == 0 || i == 17 || (i >= 19 && i <= 24) || i == 88 || i == 98 || i == 99 ||
                 (i >= 244 && i <= 249) || (i >= 251 && i <= 256) || (i >= 258 && i <= 261);
      if (!own) {
         BitVector_Set(mask, i);
      }
   }
   return mask;
}

// Selects caps 251 to 256, which first get values at level 9. In this view levels 0 to 8 are
// therefore all alike (zero), and so are levels 9 and 10. The caller frees the mask.
BitVector *
BC67MaskAlloc()
{
   BitVector *mask = BitVector_Alloc(SVGA3D_DEVCAP_MAX);
   for (uint32_t i = 251; i <= 256; i++) {
      BitVector_Set(mask, i);
   }
   return mask;
}

/* a provides b: no cap of the view that b wants is missing from a. */
bool
Provides(const SVGA3dDevCaps *a, const SVGA3dDevCaps *b, const BitVector *mask)
{
   // The operands are swapped on purpose: the comparison is asked about b against a, and a true
   // result means that b wants something a lacks.
   return !SVGA3dDevCaps_CompareMasked(b, a, mask);
}

// Runs one search with a mask made just for it. Taking the allocator instead of a mask keeps
// allocation and release in one place, so the Base and BC67 wrappers have nothing to free.
uint32_t
FindWithMask(const SVGA3dDevCaps *caps, bool requiresLevel, BitVector *(*maskAlloc)())
{
   BitVector *mask = maskAlloc();
   uint32_t level = SVGA3dCapsLevel_Find(caps, requiresLevel, mask);
   BitVector_Free(mask);
   return level;
}

} // namespace


// Rebuilds the complete caps set of a level by replaying the table from its first row. Whatever
// caps held before is lost. The return value is one past the highest cap index written: level 1
// ends at cap 78 and returns 79, while level 8 only rewrites lower caps and returns 249, the same
// as level 7.
uint32_t
SVGA3dCapsLevel_BuildCaps(SVGA3dDevCaps *caps, uint32_t level)
{
   uint32_t highest = 0;
   memset(caps, 0, sizeof *caps);
   for (const SVGA3dCapsLevelRow &r : g_SVGA3dCapsLevels) {
      // Stopping at the first higher row is only correct while the table is sorted by level. A
      // level above 10 never gets here and simply receives every row, giving the same caps as
      // level 10.
      if (r.level > level) {
         break;
      }
      // Later rows overwrite rather than add bits, so a higher level can also drop some: cap 57 is
      // 0x84601F at level 4 and 0x80601F at level 5. Cap 19 goes from 0x1000 to 0x2000 at level 3
      // and 0x8000 at level 8.
      SVGA3dDevCaps_SetCap(caps, r.cap, r.value);
      if (r.cap > highest) {
         highest = r.cap;
      }
   }
   // Level 0 matches no row, yet the result is 1, because highest starts at 0. The return value
   // alone does not tell whether cap 0 was written.
   return highest + 1;
}


// Overwrites the masked caps with those of the level and leaves the others as they are. A masked
// cap that the level does not define is set to zero, not skipped, so applying a low level also
// erases earlier values.
void
SVGA3dCapsLevel_ApplyMasked(SVGA3dDevCaps *caps, uint32_t level, const BitVector *mask)
{
   SVGA3dDevCaps levelCaps;
   SVGA3dCapsLevel_BuildCaps(&levelCaps, level);
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_MAX; i++) {
      if (BitVector_Test(mask, i)) {
         SVGA3dDevCaps_SetCap(caps, i, SVGA3dDevCaps_GetCap(&levelCaps, i));
      }
   }
}


// Fills in what a level alone decides. The caps that a description carries itself are left
// untouched and have to be set separately.
void
SVGA3dCapsLevel_ApplyBase(SVGA3dDevCaps *caps, uint32_t level)
{
   BitVector *mask = BaseMaskAlloc();
   SVGA3dCapsLevel_ApplyMasked(caps, level, mask);
   BitVector_Free(mask);
}


// Any level below 9 clears the six BC6/BC7 caps, since their only rows are at level 9.
void
SVGA3dCapsLevel_ApplyBC67(SVGA3dDevCaps *caps, uint32_t level)
{
   BitVector *mask = BC67MaskAlloc();
   SVGA3dCapsLevel_ApplyMasked(caps, level, mask);
   BitVector_Free(mask);
}


// Places a caps set on the level scale, rounding down for what it provides and up for what it
// requires. Take a set holding some but not all of the level 9 BC6/BC7 caps: it provides level 8
// and requires level 9. The mask limits the comparison to one view, and a null mask stands for all
// caps. Both scans stop at the first level that fails, so levels beyond that one are not looked
// at.
uint32_t
SVGA3dCapsLevel_Find(const SVGA3dDevCaps *caps, bool requiresLevel, const BitVector *mask)
{
   SVGA3dDevCaps levelCaps;

   if (requiresLevel) {
      /* The lowest level that still provides caps. */
      for (uint32_t n = SVGA3D_CAPS_LEVEL_MAX; n >= 1; n--) {
         // Each candidate is rebuilt from scratch, since a level cannot be obtained by undoing
         // rows of the one above it.
         SVGA3dCapsLevel_BuildCaps(&levelCaps, n);
         if (!Provides(&levelCaps, caps, mask)) {
            // Level n falls short, so the one above it, which passed just before, is the answer.
            // If the top level itself falls short, the result is one past SVGA3D_CAPS_LEVEL_MAX.
            return n + 1;
         }
      }
      // Level 0, the all-zero set, is tested outside the loop: with an unsigned counter a
      // condition of n >= 0 would always hold and the loop would wrap around.
      SVGA3dCapsLevel_BuildCaps(&levelCaps, 0);
      return Provides(&levelCaps, caps, mask) ? 0 : 1;
   }

   /* The highest level that caps provide. */
   for (uint32_t i = 0; i <= SVGA3D_CAPS_LEVEL_MAX; i++) {
      SVGA3dCapsLevel_BuildCaps(&levelCaps, i);
      // The last level that passed is the one below. A failure at level 0 also gives 0, which
      // avoids the wrap of i - 1.
      if (!Provides(caps, &levelCaps, mask)) {
         return i == 0 ? 0 : i - 1;
      }
      // Levels can be identical within a view, and this check picks the lowest of them. Without it
      // a set with no BC6/BC7 caps would pass levels 1 to 8 as well and be reported as 8 instead
      // of 0, and one equal to level 9 would pass level 10 too and end up as Devel.
      if (Provides(&levelCaps, caps, mask)) {
         return i;  /* equal in this view */
      }
   }
   // Reached when the set provides every level but equals none of them in this view, so it has
   // something beyond the top level.
   return SVGA3D_CAPS_LEVEL_DEVEL;
}


// Ignores point size, texture limits and the other caps that a description stores in its own
// fields, so two sets differing only in those get the same base level.
uint32_t
SVGA3dCapsLevel_Base(const SVGA3dDevCaps *caps, bool requiresLevel)
{
   return FindWithMask(caps, requiresLevel, BaseMaskAlloc);
}


// Judges the BC6/BC7 caps alone; the result can differ from the base level of the same set.
uint32_t
SVGA3dCapsLevel_BC67(const SVGA3dDevCaps *caps, bool requiresLevel)
{
   return FindWithMask(caps, requiresLevel, BC67MaskAlloc);
}


// Compares every cap, so one weak limit lowers the provided level even where the base view would
// rate the set higher.
uint32_t
SVGA3dCapsLevel_Clamp(const SVGA3dDevCaps *caps, bool requiresLevel)
{
   // Without 3D the other caps do not count: the answer is 0 in both directions and no search is
   // made.
   if (SVGA3dDevCaps_GetCap(caps, SVGA3D_DEVCAP_3D) == 0) {
      return 0;
   }
   return SVGA3dCapsLevel_Find(caps, requiresLevel, nullptr);
}


// Returns a static string that the caller must not free. The array is indexed by level, so its
// order is fixed and a new level needs its name inserted at the matching position.
const char *
SVGA3dCapsLevel_Name(uint32_t level)
{
   static const char *const names[] = {
      "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "Devel",
   };
   if (level < ARRAYSIZE(names)) {
      return names[level];
   }
   // SVGA3D_CAPS_LEVEL_INVALID is recognised only because it lies outside the array; a value
   // within range would get a level name instead.
   return level == SVGA3D_CAPS_LEVEL_INVALID ? "Invalid" : "Unknown";
}


// Logs one line for each view. Both directions are always computed, and the provides flag only
// chooses the wording and which result comes first. If a view provides 6 and requires 7, the line
// shows 6 (6, 7) for a provider and 7 (6, 7) otherwise.
void
SVGA3dClamp(const char *prefix, bool provides, const SVGA3dDevCaps *caps)
{
   static const struct {
      const char *view;
      uint32_t (*find)(const SVGA3dDevCaps *, bool);
   } views[] = {
      { "BC67Level", SVGA3dCapsLevel_BC67 },
      { "BaseCapsLevel", SVGA3dCapsLevel_Base },
      { "ClampLevel", SVGA3dCapsLevel_Clamp },
   };
   for (const auto &v : views) {
      uint32_t p = v.find(caps, false);
      uint32_t r = v.find(caps, true);
      Log_Info("SVGA3dClamp: %8s %8s %13s: %5s (%5s, %5s)\n", prefix,
               provides ? "Provides" : "Requires", v.view,
               SVGA3dCapsLevel_Name(provides ? p : r), SVGA3dCapsLevel_Name(p),
               SVGA3dCapsLevel_Name(r));
   }
}


// Expands the level into a full set first, because the merge works on two caps sets and not on a
// level number. The result is left in caps.
void
SVGA3dDevCaps_MergeLevel(SVGA3dDevCaps *caps, uint32_t level)
{
   SVGA3dDevCaps levelCaps;
   SVGA3dCapsLevel_BuildCaps(&levelCaps, level);
   SVGA3dDevCaps_Merge(caps, &levelCaps);
}


namespace {

/*
 * A caps set may carry any float bits; only values that fit a uint32
 * convert, so a NaN, a negative or a huge point size cannot make the
 * conversion undefined.
 */
uint32_t
PointSizeToWhole(uint32_t bits, bool roundUp)
{
   float f = std::bit_cast<float>(bits);
   // Written as a negated comparison so that NaN, for which every comparison is false, takes this
   // branch along with zero and negative values.
   if (!(f > 0.0f)) {
      return 0;
   }
   // Rounding follows the direction of the description: 63.5 becomes 63 when provided, so as not
   // to promise too much, and 64 when required, so as not to ask for too little.
   double d = roundUp ? ceil((double)f) : floor((double)f);
   // The limit is compared as a double, which holds 4294967295 exactly; a float would round it up
   // to 4294967296. Infinity also ends here and becomes 0xFFFFFFFF.
   return d >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)d;
}

} // namespace


// Expands a description in layers: zeros, the base level, the individually stored caps, the
// BC6/BC7 level, and finally the caps forced off. The last step must come after the base level,
// which would otherwise write those caps again.
void
SVGA3dDevCaps_FromCapsDesc(SVGA3dDevCaps *caps, const SVGA3dCapsDesc *desc)
{
   SVGA3dCapsDesc d;
   memcpy(&d, desc, sizeof d);  /* packed fields, read through an aligned copy */

   memset(caps, 0, sizeof *caps);
   // A description without 3D expands to all zeros, whatever its other fields contain.
   if (d.has3D == 0) {
      return;
   }
   SVGA3dCapsLevel_ApplyBase(caps, d.baseLevel);

   SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_3D, d.has3D);
   // The cap holds the bits of a float while the description holds a whole number: 63 is stored as
   // 0x427C0000, the value in the level 1 row for cap 17.
   SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_MAX_POINT_SIZE,
                        std::bit_cast<uint32_t>((float)d.maxPointSize));
   // One size feeds four caps, so a set whose four limits differ does not survive a trip through a
   // description unchanged.
   SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, d.maxTextureSize);
   SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT, d.maxTextureSize);
   SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_MAX_TEXTURE_REPEAT, d.maxTextureSize);
   SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_MAX_TEXTURE_ASPECT_RATIO, d.maxTextureSize);
   SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_MAX_VOLUME_EXTENT, d.maxVolumeExtent);
   SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_MAX_TEXTURE_ANISOTROPY, d.maxAnisotropy);
   SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_LINE_STIPPLE, d.lineStipple);
   SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_DX_PROVOKING_VERTEX, d.dxProvokingVertex);
   SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS, d.dxMaxConstantBuffers);

   // The flags are nested: the caps in this block need sm41, and the inner two need sm5 as well.
   // When a condition fails, its caps keep the zeros from the memset even if the description's
   // fields are set, because the base mask skips them.
   if (d.sm41) {
      SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_SM41, 1);
      SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_SM5, d.sm5);
      SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_MULTISAMPLE_2X, d.multisample2x);
      SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_MULTISAMPLE_4X, d.multisample4x);
      SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_MS_FULL_QUALITY, d.msFullQuality);
      if (d.sm5) {
         SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_MULTISAMPLE_8X, d.multisample8x);
         SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_GL43, d.gl43);
      }
   }
   SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_LOGICOPS, d.logicOps);
   SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_LOGIC_BLENDOPS, d.logicBlendOps);
   SVGA3dDevCaps_SetCap(caps, SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT, d.maxForcedSampleCount);

   // The BC6/BC7 caps have a level of their own, so a description can combine base level 7 with
   // BC6/BC7 level 9.
   SVGA3dCapsLevel_ApplyBC67(caps, d.bc67Level);

   /* The sRGB-tolerant formats and two retired caps are never described. */
   for (uint32_t cap = 34; cap <= 37; cap++) {
      // Only the sRGB operation is removed; the other operation bits from the base level stay.
      SVGA3dDevCaps_SetCap(caps, cap, SVGA3dDevCaps_GetCap(caps, cap) & ~SVGA3DFORMAT_OP_SRGB);
   }
   // The base level can turn both on: cap 92 is 1 from level 4 and cap 96 is 0x200 from level 5.
   SVGA3dDevCaps_SetCap(caps, 92, 0);
   SVGA3dDevCaps_SetCap(caps, 96, 0);
}


// Condenses a full caps set into two levels plus single values. requiresLevel sets the direction
// of every lossy step, so both levels, the point size and the texture size round down for a
// provider and up for a requirement.
void
SVGA3dDevCaps_ToCapsDesc(SVGA3dCapsDesc *desc, const SVGA3dDevCaps *caps, bool requiresLevel)
{
   SVGA3dCapsDesc d;
   // Clearing the whole structure gives any byte without an assignment below a defined value
   // before it is copied out.
   memset(&d, 0, sizeof d);
   auto cap = [caps](uint32_t i) { return SVGA3dDevCaps_GetCap(caps, i); };

   d.has3D = (uint8_t)cap(SVGA3D_DEVCAP_3D);
   d.baseLevel = SVGA3dCapsLevel_Base(caps, requiresLevel);
   d.maxPointSize = PointSizeToWhole(cap(SVGA3D_DEVCAP_MAX_POINT_SIZE), requiresLevel);
   uint32_t tex = cap(SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH);
   for (uint32_t i : { SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT, SVGA3D_DEVCAP_MAX_TEXTURE_REPEAT,
                       SVGA3D_DEVCAP_MAX_TEXTURE_ASPECT_RATIO }) {
      uint32_t v = cap(i);
      // Four limits shrink to one number. With a width of 8192 and an aspect ratio limit of 2048,
      // a provider reports 2048, which all four can honour, and a requirement reports 8192, which
      // covers the largest.
      tex = requiresLevel ? (v > tex ? v : tex) : (v < tex ? v : tex);
   }
   d.maxTextureSize = tex;
   d.maxVolumeExtent = cap(SVGA3D_DEVCAP_MAX_VOLUME_EXTENT);
   d.maxAnisotropy = cap(SVGA3D_DEVCAP_MAX_TEXTURE_ANISOTROPY);
   d.lineStipple = (uint8_t)cap(SVGA3D_DEVCAP_LINE_STIPPLE);
   d.dxProvokingVertex = (uint8_t)cap(SVGA3D_DEVCAP_DX_PROVOKING_VERTEX);
   d.dxMaxConstantBuffers = cap(SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS);
   // The flags are copied as they are, without the nesting applied on expansion: sm5 may be set
   // here while sm41 is zero, and SVGA3dDevCaps_FromCapsDesc then ignores it.
   d.sm41 = (uint8_t)cap(SVGA3D_DEVCAP_SM41);
   d.multisample2x = (uint8_t)cap(SVGA3D_DEVCAP_MULTISAMPLE_2X);
   d.multisample4x = (uint8_t)cap(SVGA3D_DEVCAP_MULTISAMPLE_4X);
   d.logicOps = (uint8_t)cap(SVGA3D_DEVCAP_LOGICOPS);
   d.logicBlendOps = (uint8_t)cap(SVGA3D_DEVCAP_LOGIC_BLENDOPS);
   d.sm5 = (uint8_t)cap(SVGA3D_DEVCAP_SM5);
   d.multisample8x = (uint8_t)cap(SVGA3D_DEVCAP_MULTISAMPLE_8X);
   d.msFullQuality = (uint8_t)cap(SVGA3D_DEVCAP_MS_FULL_QUALITY);
   d.maxForcedSampleCount = cap(SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT);
   d.gl43 = (uint8_t)cap(SVGA3D_DEVCAP_GL43);
   d.bc67Level = SVGA3dCapsLevel_BC67(caps, requiresLevel);
   // Copied as bytes because the caller's structure is packed and its fields may not be aligned.
   memcpy(desc, &d, sizeof d);
}


// Updates the description in place. The merge needs individual caps, so the description is
// expanded, merged with the level and condensed again. The full set in between lets desc be both
// input and output.
void
SVGA3dCapsDesc_ClampToLevel(SVGA3dCapsDesc *desc, uint32_t level)
{
   SVGA3dDevCaps caps;
   SVGA3dDevCaps_FromCapsDesc(&caps, desc);
   SVGA3dDevCaps_MergeLevel(&caps, level);
   // The result describes what is provided, hence false: values that fall between levels or differ
   // among the texture limits round down.
   SVGA3dDevCaps_ToCapsDesc(desc, &caps, false);
}
