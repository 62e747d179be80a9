/*
 * parentUIImage.cpp --
 *
 *    PNG decoding, window capture and pixel comparison for the parent UI.
 */
#include "parentUIImage.h"

#include <string.h>

#include <png.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "testSupport.h"

// out is written only after libpng has decoded the whole image, so a failed decode leaves the
// caller's image as it was.
bool
ParentUI_DecodePNG(const uint8_t *data, size_t size, ParentUIImage *out)
{
   png_image img;
   memset(&img, 0, sizeof img);
   img.version = PNG_IMAGE_VERSION;
   if (!png_image_begin_read_from_memory(&img, data, size)) {
      return false;
   }
   /* Screens are opaque; any alpha is dropped rather than composed. */
   img.format = PNG_FORMAT_RGBA;
   // Four bytes per pixel; the row stride of 0 passed below means tightly packed rows, which is
   // what lets the loop index pixel i at 4 * i.
   std::vector<uint8_t> buf(PNG_IMAGE_SIZE(img));
   if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) {
      png_image_free(&img);
      return false;
   }
   out->width = img.width;
   out->height = img.height;
   out->rgb.resize((size_t)img.width * img.height);
   for (size_t i = 0; i < out->rgb.size(); i++) {
      const uint8_t *p = &buf[4 * i];
      // Bytes FF 80 00 become 0xFF8000, the same layout ParentUI_CaptureWindow produces, so the
      // two kinds of image compare directly.
      out->rgb[i] = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
   }
   return true;
}

bool
ParentUI_ReadPNGFile(const std::string &path, ParentUIImage *out)
{
   std::string bytes = nvltest::ReadFile(path);
   return !bytes.empty() &&
          ParentUI_DecodePNG(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), out);
}

uint64_t
ParentUI_CountDifferences(const ParentUIImage &a, const ParentUIImage &b)
{
   // 720x400 against 640x480 gives 307200. A default-constructed image counts as 0x0, so
   // ParentUIWaitForRest's first shot differs from it in full and is not taken for a still screen.
   if (a.width != b.width || a.height != b.height) {
      uint64_t pa = (uint64_t)a.width * a.height, pb = (uint64_t)b.width * b.height;
      return pa > pb ? pa : pb;
   }
   uint64_t n = 0;
   for (size_t i = 0; i < a.rgb.size(); i++) {
      n += a.rgb[i] != b.rgb[i];
   }
   return n;
}

bool
ParentUI_HasContent(const ParentUIImage &img)
{
   // An empty image never enters the loop, so rgb[0] is not read and the answer is false.
   for (uint32_t v : img.rgb) {
      if (v != img.rgb[0]) {
         return true;
      }
   }
   return false;
}

unsigned long
ParentUI_FindWindow(void *display, unsigned long top, const char *name)
{
   Display *d = static_cast<Display *>(display);
   char *own = nullptr;
   if (XFetchName(d, top, &own) != 0 && own != nullptr) {
      bool same = strcmp(own, name) == 0;
      XFree(own);
      if (same) {
         return top;
      }
   }
   Window root, parent, *children = nullptr;
   unsigned int n = 0;
   if (XQueryTree(d, top, &root, &parent, &children, &n) == 0) {
      return 0;
   }
   unsigned long found = 0;
   // Each level stops at its first match, then falls through to free its own child list.
   for (unsigned int i = 0; i < n && found == 0; i++) {
      found = ParentUI_FindWindow(display, children[i], name);
   }
   if (children != nullptr) {
      XFree(children);
   }
   return found;
}

bool
ParentUI_WindowViewable(const char *displayName, unsigned long top, const char *name)
{
   Display *d = XOpenDisplay(displayName);
   if (d == nullptr) {
      return false;
   }
   XWindowAttributes attr;
   unsigned long w = ParentUI_FindWindow(d, top, name);
   // The order matters: attr is filled only when a window was found and the query succeeded.
   // IsViewable also requires every ancestor to be mapped.
   bool viewable = w != 0 && XGetWindowAttributes(d, w, &attr) != 0 && attr.map_state == IsViewable;
   XCloseDisplay(d);
   return viewable;
}

/* The shift that brings a channel mask's top bit to bit 7. */
static int
ParentUIMaskShift(unsigned long mask)
{
   // Mask 0xff0000 has its top bit at 23 and gives 16; a 5-bit mask 0x1f gives 4 - 7 = -3, a left
   // shift. An empty mask ends at -8, and its channel reads 0.
   int top = 63;
   while (top >= 0 && (mask & (1ul << top)) == 0) {
      top--;
   }
   return top - 7;
}

static uint32_t
ParentUIChannel(unsigned long pixel, unsigned long mask, int shift)
{
   unsigned long v = pixel & mask;
   // Narrow channels are shifted up without filling the low bits: a full 5-bit 0x1f becomes 0xf8,
   // not 0xff. Wider ones lose their low bits.
   return (uint32_t)(shift >= 0 ? v >> shift : v << -shift) & 0xff;
}

bool
ParentUI_CaptureWindow(void *display, unsigned long window, ParentUIImage *out)
{
   Display *d = static_cast<Display *>(display);
   XWindowAttributes attr;
   if (window == 0 || XGetWindowAttributes(d, window, &attr) == 0 || attr.width <= 0 ||
       attr.height <= 0) {
      return false;
   }
   XImage *img = XGetImage(d, window, 0, 0, (unsigned)attr.width, (unsigned)attr.height,
                           AllPlanes, ZPixmap);
   if (img == nullptr) {
      return false;
   }
   int rs = ParentUIMaskShift(img->red_mask), gs = ParentUIMaskShift(img->green_mask),
       bs = ParentUIMaskShift(img->blue_mask);
   out->width = (uint32_t)attr.width;
   out->height = (uint32_t)attr.height;
   out->rgb.resize((size_t)attr.width * attr.height);
   for (int y = 0; y < attr.height; y++) {
      for (int x = 0; x < attr.width; x++) {
         unsigned long p = XGetPixel(img, x, y);
         out->rgb[(size_t)y * attr.width + x] = ParentUIChannel(p, img->red_mask, rs) << 16 |
                                                ParentUIChannel(p, img->green_mask, gs) << 8 |
                                                ParentUIChannel(p, img->blue_mask, bs);
      }
   }
   // Frees the pixel data along with the XImage, so it must follow the last XGetPixel.
   XDestroyImage(img);
   return true;
}
