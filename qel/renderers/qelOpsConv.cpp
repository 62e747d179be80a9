/*
 * qelOpsConv.cpp --
 *
 *    Surface description fields <-> SVGA3D surface flags, and packed <->
 *    aligned blit descriptors. The bit tables are the whole contract; a
 *    few flags map back to more than one field bit (bind 0x200 also
 *    implies render target and shader resource; misc 0x2 implies 0x4).
 */
#include <string.h>

#include "qelOpsConv.h"

namespace {

// One row pairs a bit mask in a description field with a bit position, not a mask, in the 64-bit
// surface flags. The table walkers below read it in either direction.
struct BitPair {
   uint32_t field;
   uint32_t flagBit;
};

// Positions run past 31, so flags built from this table need all 64 bits. A field bit without a
// row is dropped on the way to flags.
constexpr BitPair kBind[] = {
   {0x1, 20}, {0x2, 21}, {0x4, 22}, {0x8, 23}, {0x10, 26}, {0x20, 24},
   {0x40, 25}, {0x80, 30}, {0x100, 33}, {0x200, 35},
};

// There is no row for 0x4, so that bit sets no flag by itself. It comes back only through the
// extra step in QELOpsConv_FlagsToMisc.
constexpr BitPair kMisc[] = {
   {0x1, 10}, {0x2, 16}, {0x8, 32}, {0x20, 36}, {0x40, 37}, {0x100, 38}, {0x200, 39},
};

constexpr uint64_t
Bit(uint32_t n)
{
   // The 64-bit literal matters: positions such as 35 or 40 would overflow a 32-bit shift. n must
   // stay below 64.
   return 1ull << n;
}

uint64_t
FieldToFlags(const BitPair *table, size_t n, uint32_t field)
{
   uint64_t flags = 0;
   for (size_t i = 0; i < n; i++) {
      if (field & table[i].field) {
         flags |= Bit(table[i].flagBit);
      }
   }
   return flags;
}

// Inverse walk of FieldToFlags. Flag bits without a row are ignored, so flags gathered from
// several fields can be passed whole.
uint32_t
FlagsToField(const BitPair *table, size_t n, uint64_t flags)
{
   uint32_t field = 0;
   for (size_t i = 0; i < n; i++) {
      if (flags & Bit(table[i].flagBit)) {
         field |= table[i].field;
      }
   }
   return field;
}

void
RectToBox(const Rect *r, SVGA3dBox *box)
{
   SVGA3dRect sr;
   SVGA3dRect_FromRect(r, &sr);
   *box = SVGA3dBox{sr.x, sr.y, 0, sr.w, sr.h, 1};
}

// Turns origin and size back into edges: x 10 with w 100 gives right 110. z and d have no place in
// a Rect and are lost.
void
BoxToRect(const SVGA3dBox *box, Rect *r)
{
   *r = Rect{(int32_t)box->x, (int32_t)box->y, (int32_t)(box->x + box->w),
             (int32_t)(box->y + box->h)};
}

}  // namespace

uint64_t
QELOpsConv_BindToFlags(uint16_t bindFlags)
{
   return FieldToFlags(kBind, sizeof kBind / sizeof kBind[0], bindFlags);
}

uint16_t
QELOpsConv_FlagsToBind(uint64_t flags)
{
   uint32_t bind = FlagsToField(kBind, sizeof kBind / sizeof kBind[0], flags);
   if (flags & Bit(35)) {
      // 0x228 is 0x200, 0x20 and 0x8 together. The round trip therefore widens the field: 0x200
      // becomes flag bit 35, which reads back as 0x228.
      bind |= 0x228;
   }
   return (uint16_t)bind;
}

uint64_t
QELOpsConv_UsageToFlags(uint32_t usage)
{
   // Usage is matched as a whole number, not as a mask, so 3 does not combine the bits of 1 and 2
   // but yields no flag.
   switch (usage) {
   case 1: return Bit(1);
   case 2: return Bit(2);
   case 4: return Bit(29);
   case 7: return Bit(40);
   default: return 0;
   }
}

uint32_t
QELOpsConv_FlagsToUsage(uint64_t flags)
{
   // The order decides when several usage bits are set: flags holding both bit 40 and bit 29 read
   // back as 7, not 4.
   return (flags & Bit(1)) ? 1 : (flags & Bit(2)) ? 2 : (flags & Bit(40)) ? 7
        : (flags & Bit(29)) ? 4 : 0;
}

uint64_t
QELOpsConv_DimensionToFlags(uint32_t dimension)
{
   switch (dimension) {
   case 1: return Bit(18);
   case 3: return Bit(15);
   case 4: return Bit(0);
   // Dimension 2 also lands here and sets no bit. QELOpsConv_FlagsToDimension relies on this and
   // answers 2 when none of the three bits is present.
   default: return 0;
   }
}

uint32_t
QELOpsConv_FlagsToDimension(uint64_t flags, uint32_t format)
{
   // Tested before the flags, because a buffer has no dimension bit and would otherwise be
   // reported as 2.
   if (format == 37) {   /* buffer */
      return 0;
   }
   return (flags & Bit(0)) ? 4 : (flags & Bit(15)) ? 3 : (flags & Bit(18)) ? 1 : 2;
}

uint64_t
QELOpsConv_MiscToFlags(uint16_t miscFlags)
{
   return FieldToFlags(kMisc, sizeof kMisc / sizeof kMisc[0], miscFlags);
}

uint16_t
QELOpsConv_FlagsToMisc(uint64_t flags)
{
   uint32_t misc = FlagsToField(kMisc, sizeof kMisc / sizeof kMisc[0], flags);
   if (flags & Bit(16)) {
      misc |= 0x6;
   }
   return (uint16_t)misc;
}

void
QELOpsConv_UnpackBlit(const QELOpsBlitPacked *p, QELOpsBlitAligned *a)
{
   memset(a, 0, sizeof *a);
   Rect src, dst;
   // The rectangles go through local copies since fields of the packed record may sit at addresses
   // unsuitable for direct Rect access.
   memcpy(&src, &p->src, sizeof src);
   memcpy(&dst, &p->dst, sizeof dst);
   RectToBox(&src, &a->src);
   RectToBox(&dst, &a->dst);
   a->a = p->a;
   a->b = p->b;
   a->value = p->value;
   a->first = p->first;
   a->second = p->second;
   a->small = p->small;
   a->last = p->last;
}

void
QELOpsConv_PackBlit(const QELOpsBlitAligned *a, QELOpsBlitPacked *p)
{
   memset(p, 0, sizeof *p);
   Rect src, dst;
   BoxToRect(&a->src, &src);
   BoxToRect(&a->dst, &dst);
   memcpy(&p->src, &src, sizeof src);
   memcpy(&p->dst, &dst, sizeof dst);
   p->a = a->a;
   p->b = a->b;
   p->value = a->value;
   p->first = a->first;
   p->second = a->second;
   p->small = a->small;
   p->last = a->last;
}

void
QELOpsConv_UnpackBlit2(const QELOpsBlit2Packed *p, QELOpsBlit2Aligned *a)
{
   memset(a, 0, sizeof *a);
   a->a = p->a;
   a->b = p->b;
   // Each direction copies the size of its destination, so the two block fields must stay equally
   // long.
   memcpy(a->block, p->block, sizeof a->block);
   Rect r;
   memcpy(&r, &p->rect, sizeof r);
   SVGA3dBox box;
   RectToBox(&r, &box);
   memcpy(&a->box, &box, sizeof box);
   a->value = p->value;
   a->flag = p->flag;
   a->wide = p->wide;
   a->tail = p->tail;
}

void
QELOpsConv_PackBlit2(const QELOpsBlit2Aligned *a, QELOpsBlit2Packed *p)
{
   memset(p, 0, sizeof *p);
   p->a = a->a;
   p->b = a->b;
   memcpy(p->block, a->block, sizeof p->block);
   SVGA3dBox box;
   memcpy(&box, &a->box, sizeof box);
   Rect r;
   BoxToRect(&box, &r);
   memcpy(&p->rect, &r, sizeof r);
   p->value = a->value;
   p->flag = a->flag;
   p->wide = a->wide;
   p->tail = a->tail;
}

// allowNV12 relaxes two tests: it admits format 44 and lifts the demand that count3 be 1. The mask
// 0xfc81 rejects misc bits 0x1, 0x80 and 0x400 upward, so 0x2 passes while 0x3 fails.
bool
QELOpsConv_IsPlainImage(uint32_t dimension, uint16_t miscFlags, uint32_t format, uint32_t count1,
                        uint32_t count2, SVGA3dSize size, uint32_t count3, bool allowNV12)
{
   bool formatOk = (format >= 1 && format <= 5) || format == 42 || format == 43 ||
                   format == 68 || format == 97 || format == 121 || format == 141 ||
                   format == 142 || (format == 44 && allowNV12);
   return formatOk && count1 == 1 && size.width != 0 && size.height != 0 && size.depth == 1 &&
          (count3 == 1 || allowNV12) && dimension == 2 && count2 == 1 &&
          (miscFlags & 0xfc81) == 0;
}

// Fills every field of out that it derives from flags even when the result is false. The return
// value only tells whether the image is plain, with format 44 and count3 other than 1 refused.
bool
QELOpsConv_FlagsToDescription(uint64_t flags, uint32_t format, uint32_t count1, uint32_t count2,
                              SVGA3dSize size, uint32_t count3, QELOpsDescription *out)
{
   out->bindFlags = QELOpsConv_FlagsToBind(flags);
   out->usage = QELOpsConv_FlagsToUsage(flags);
   out->dimension = QELOpsConv_FlagsToDimension(flags, format);
   out->miscFlags = QELOpsConv_FlagsToMisc(flags);
   return QELOpsConv_IsPlainImage(out->dimension, out->miscFlags, format, count1, count2, size,
                                  count3, false);
}
