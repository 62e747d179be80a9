/*
 * pellorinText.cpp --
 *
 *    The launcher's fixed expressions and the checks of names and paths
 *    that reach it from the environment. Kept apart from the rest, with no
 *    state, so that tests and the fuzz target can use them as they are.
 */
#include <regex.h>
#include <stdlib.h>
#include <string.h>

#include "pellorinInt.h"

const char *const pellorinRegexSource[PELLORIN_REGEX_COUNT] = {
   /* GTKmm */ R"re((lib(sigc-2\.0\.so\.0|glibmm-2\.4\.so\.1|giomm-2\.4\.so\.1|cairomm-1\.0\.so\.1|pangomm-1\.4\.so\.1|atkmm-1\.6\.so\.1|gdkmm-3\.0\.so\.1|gtkmm-3\.0\.so\.1) => not found)|([^a-zA-Z_0-9](_ZN4sigc|_ZNK4sigc|_ZN4Glib|_ZNK4Glib|_N4Glib|_NK4Glib|_ZN3Gio|_ZNK3Gio|_N3Gio|_ZN4Glib5ValueIN3Gio|_ZN5Cairo|_ZNK5Cairo|_ZN5Pango|_ZNK5Pango|_N5Pango|_ZN4Glib5ValueIN5Pango|_ZN3Atk|_ZNK3Atk|_N3Atk|_ZN4Glib5ValueIN3Atk|_ZN3Gdk|_ZNK3Gdk|_N3Gdk|_ZN4Glib5ValueIN3Gdk|_ZN3Gtk|_ZNK3Gtk|_N3Gtk|_ZN4Glib5ValueIN3Gtk|_ZN4Glib5ValueINS_6RefPtrIN3Gtk|_ZNK4Glib5ValueINS_6RefPtrIN3Gtk)[a-zA-Z_0-9]))re",
   /* GTK+ 3 */ R"re((lib(cairo\.so\.2|pango-1\.0\.so\.0|gdk_pixbuf-2\.0\.so\.0|gcr-ui-3\.so\.1|gcr-base-3\.so\.1|gck-1\.so\.0|gdk-3\.so\.0|gtk-3\.so\.0) => not found)|([^a-zA-Z_0-9](gdk_|gtk_|cairo_|pango_|gdk_pix|gcr_|_gcr_|gck_)[a-zA-Z_0-9]))re",
   /* GTK+ 2 */ R"re((lib(cairo\.so\.2|pango-1\.0\.so\.0|gdk_pixbuf-2\.0\.so\.0|gtk-x11-2\.0\.so\.0|gdk-x11-2\.0\.so\.0) => not found)|([^a-zA-Z_0-9](gdk_|gtk_|cairo_|pango_|gdk_pix)[a-zA-Z_0-9]))re",
   /* GLib */ R"re((lib(glib-2\.0\.so\.0|gobject-2\.0\.so\.0|gmodule-2\.0\.so\.0|gio-2\.0\.so\.0|gthread-2\.0\.so\.0) => not found)|([^a-zA-Z_0-9]g_[a-zA-Z_0-9]))re",
   /* GNU Crypto */ R"re((libgcrypt\.so\.20 => not found)|([^a-zA-Z_0-9](gcry_|_gcry_)[a-z]))re",
   /* AT-SPI 2 bridge */ R"re((libatk-bridge-2\.0\.so\.0 => not found)|([^a-zA-Z_0-9]atk_[a-z]))re",
   /* D-BUS */ R"re((libdbus-1\.so\.3 => not found)|([^a-zA-Z_0-9]dbus_[a-z]))re",
   /* Harfbuzz */ R"re((libharfbuzz\.so\.0 => not found)|([^a-zA-Z_0-9]hb_[a-z]))re",
   /* FontConfig */ R"re((libfontconfig\.so\.1 => not found)|([^a-zA-Z_0-9]Fc[A-Z][a-z]))re",
   /* FreeType */ R"re((libfreetype\.so\.6 => not found)|([^a-zA-Z_0-9](FT_|FTC_|TT_)[A-Z]))re",
   /* Pixman */ R"re((libpixman-1\.so\.0 => not found)|([^a-zA-Z_0-9]pixman_[a-z]))re",
   /* PNG12 */ R"re((libpng12\.so\.0 => not found)|([^a-zA-Z_0-9]png_[a-z])|PNG12_0)re",
   /* PNG16 */ R"re((libpng16\.so\.16 => not found)|([^a-zA-Z_0-9]png_[a-z])|PNG16_0)re",
   /* Expat */ R"re((libexpat\.so\.1 => not found)|([^a-zA-Z_0-9](XML_|Xml)[A-Z]))re",
   /* XML and Zlib */ R"re((lib(xml2\.so\.2|z\.so\.1) => not found)|([^a-zA-Z_0-9](xml[A-Z]|adler32|compress|crc32|deflate|gz[a-z]|inflate|uncompress|zError|zlib))|LIBXML2_2\.|ZLIB_1\.2\.)re",
   /* FFI */ R"re((libffi\.so\.6 => not found)|([^a-zA-Z_0-9]ffi_[a-z]))re",
   /* GNU C++ runtime */ R"re((lib(gcc_s\.so\.1|stdc\+\+\.so\.6) => not found)|(GCC_3\.|GCC_4\.|GLIBCXX_3\.4|CXXABI_1\.3|CXXABI_TM_1))re",
   /* FUSE */ R"re((libfuse\.so\.2 => not found)|([^a-zA-Z_0-9](fuse_|__fuse_)[a-z])|(FUSE_2\.))re",
   /* Library directory name */ R"re([^\\/]*[Ll]ib[^\\/]+(\.so(\.([0-9]|[1-9][0-9])){0,3})$)re",
   /* Loader errors */ R"re((not found)|(undefined symbol)|(symbol.+not defined))re",
   /* Newer X11 interfaces */ R"re([^a-zA-Z_0-9](X(Get|Free)EventData|_XGetRequest|_X(Copy|Fetch|Free|Is|Store|(Unknown(Copy|Wire)))EventCookie|_XEatDataWords|XESet(WireTo|Copy)EventCookie))re",
   /* Xau */ R"re((libXau\.so\.6 => not found)|([^a-zA-Z_0-9]Xau[A-Z]))re",
   /* Xcomposite */ R"re((libXcomposite\.so\.1 => not found)|([^a-zA-Z_0-9]XComposite[A-Z]))re",
   /* Xcursor */ R"re((libXcursor\.so\.1 => not found)|([^a-zA-Z_0-9](Xcursor|_Xcursor)[A-Z]))re",
   /* Xdamage */ R"re((libXdamage\.so\.1 => not found)|([^a-zA-Z_0-9]XDamage[A-Z]))re",
   /* Xi */ R"re((libXi\.so\.6 => not found)|([^a-zA-Z_0-9](XI|_Xi|XDevice)[A-Z]))re",
   /* Xinerama */ R"re((libXinerama\.so\.1 => not found)|([^a-zA-Z_0-9](Xinerama|XPanoramiX)[A-Z]))re",
   /* Xrandr */ R"re((libXrandr\.so\.2 => not found)|([^a-zA-Z_0-9]XRR[A-Z]))re",
   /* Xrender */ R"re((libXrender\.so\.1 => not found)|([^a-zA-Z_0-9]XRender[A-Z]))re",
   /* Xtst */ R"re((libXtst\.so\.6 => not found)|([^a-zA-Z_0-9](XRecord|XTest)[A-Z]))re",
   /* Xext */ R"re((libXext\.so\.6 => not found)|([^a-zA-Z_0-9](DPMS|Xag|Xcup|Xdbe|Xevi|Xext|XGE|XLbx|Xmbuf|XMIT|XSecurity|XShape|XShm)[A-Z]))re",
   /* Xfixes */ R"re((libXfixes\.so\.3 => not found)|([^a-zA-Z_0-9]XFixes[A-Z]))re",
   /* GNU Secret */ R"re((libsecret-1\.so\.0 => not found)|([^a-zA-Z_0-9]secret_[a-z]))re",
};

/*
 * A name that stands for one directory entry: no "/", not empty, "." or
 * "..", so that nothing built from it leaves the directory it names.
 */
bool
Pellorin_IsPlainName(const char *name)
{
   return name != NULL && name[0] != '\0' && strchr(name, '/') == NULL &&
          strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

/*
 * A cached path is used only when each element is absolute and is either a
 * library directory of this libdir or already on the caller's
 * LD_LIBRARY_PATH: an inherited value must not bring in directories from
 * anywhere else.
 */
bool
Pellorin_CacheAllowed(const char *cache, const char *libdir, const char *saved,
                      const regex_t *libName)
{
   if (libdir == NULL) {
      return false;
   }
   if (cache[0] == '\0') {
      /* An empty final path: the system libraries alone, nothing to check. */
      return true;
   }
   size_t dirLength = strlen(libdir);
   const char *p = cache;

   for (;;) {
      const char *end = strchrnul(p, ':');
      size_t length = (size_t)(end - p);
      if (length == 0 || p[0] != '/') {
         return false;
      }
      bool allowed = false;
      if (length > dirLength + 5 && memcmp(p, libdir, dirLength) == 0 &&
          memcmp(p + dirLength, "/lib/", 5) == 0) {
         char *name = strndup(p + dirLength + 5, length - dirLength - 5);
         allowed = name != NULL && Pellorin_IsPlainName(name) &&
                   regexec(libName, name, 0, NULL, 0) == 0;
         free(name);
      }
      for (const char *s = saved; !allowed && s != NULL;) {
         const char *sEnd = strchrnul(s, ':');
         allowed = (size_t)(sEnd - s) == length && memcmp(s, p, length) == 0;
         s = *sEnd == '\0' ? NULL : sEnd + 1;
      }
      if (!allowed) {
         return false;
      }
      if (*end == '\0') {
         return true;
      }
      p = end + 1;
   }
}
