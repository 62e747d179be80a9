/*
 * Parses arbitrary product-state text. The product state is set once per
 * process, so the first input fixes the values and later ones are parsed
 * against them; after every parse the current state must serialise to a
 * text that parses back to the same values with every item accepted
 * (but those of empty texts, which a parse ignores).
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "productState.h"

namespace {

const uint32_t kAll = 0x9F;   /* product, name, version, build, capabilities, bundle */

struct Snapshot {
   uint32_t product;
   std::string name;
   std::string version;
   uint32_t build;
   uint64_t capabilities;
   std::string bundle;

   bool operator==(const Snapshot &o) const
   {
      return product == o.product && name == o.name && version == o.version &&
             build == o.build && capabilities == o.capabilities && bundle == o.bundle;
   }
};

Snapshot
Take()
{
   return {ProductState_GetProduct(), ProductState_GetName(), ProductState_GetVersion(),
           ProductState_GetBuildNumber(), ProductState_GetCapabilities(),
           ProductState_GetBundleIdentifier()};
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string text(reinterpret_cast<const char *>(data), size);
   (void)ProductState_Deserialize(text.c_str());

   Snapshot now = Take();
   char *saved = ProductState_Serialize(kAll);
   uint32_t accepted = ProductState_Deserialize(saved);
   /* An empty text value is written as "key=;", which a parse ignores. */
   uint32_t expect = kAll & ~((now.name.empty() ? 0x02u : 0) |
                              (now.version.empty() ? 0x04u : 0) |
                              (now.bundle.empty() ? 0x80u : 0));
   if (accepted != expect || !(Take() == now)) {
      abort();
   }
   free(saved);

   unsigned major, minor, patch;
   ProductState_GetVersionNumbers(&major, &minor, &patch);
   (void)ProductState_GetFullVersion();
   return 0;
}
