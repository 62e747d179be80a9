/*
 * qelGPU.cpp --
 *
 *    Names and families of PCI GPUs, for the renderers' logs and their
 *    driver checks. Only the device rows known here are listed; any other
 *    device of a known vendor gets that vendor's default family.
 */
#include "qelLock.h"

namespace {

// Maps a PCI vendor and device id to a family number, and that number to a printable name. The
// lookup tries the exact device rows first and then falls back on the vendor, and its result is an
// index into the name table. All tables are constant, so the functions share no mutable state and
// need no call order.
struct QELGPUDevice {
   uint16_t vendor;
   uint16_t device;
   uint32_t family;
};

constexpr uint16_t kVendorAMD = 0x1002;
constexpr uint16_t kVendorApple = 0x106B;
constexpr uint16_t kVendorNVIDIA = 0x10DE;
constexpr uint16_t kVendorIntel = 0x8086;

constexpr QELGPUDevice kDevices[] = {
   { kVendorAMD, 0x6640, 4 },
   { kVendorApple, 0xEEEE, 21 },
   { kVendorNVIDIA, 0x0FC0, 23 },
   { kVendorIntel, 0x0152, 29 },
   { kVendorIntel, 0x56C1, 39 },
};

// Indexed by family number, so inserting or reordering a row means renumbering the device rows and
// the vendor defaults. The escaped question marks in the last row prevent them from being read as
// a trigraph.
constexpr const char *kFamilies[] = {
   "Unknown (Unknown)", "Tahiti (GCN)", "Pitcairn (GCN)", "Verde (GCN)",
   "Bonaire (GCN2)", "Hawaii (GCN2)", "Tonga (GCN3)", "Fiji (GCN3)",
   "Ellesmere (GCN4)", "Baffin (GCN4)", "Lexa (GCN4)", "Vega10 (GCN5)",
   "Vega12 (GCN5)", "Vega20 (GCN5)", "Navi10 (RDNA)", "Navi12 (RDNA)",
   "Navi14 (RDNA)", "Navi21 (RDNA2)", "Navi22 (RDNA2)", "Navi23 (RDNA2)",
   "Unknown (RDNA?)", "PG (PG)", "Unknown (Unknown)", "Kepler (Kepler)",
   "Maxwell (Maxwell)", "Pascal (Pascal)", "Turing (Turing)", "Ampere (Ampere)",
   "Unknown (Unknown)", "Ivy Bridge (Gen7)", "Haswell (Gen7.5)", "Broadwell (Gen8)",
   "Skylake (Gen9)", "Kaby Lake (Gen9.5)", "Ice Lake (Gen11)", "Tiger Lake (Gen12)",
   "Rocket Lake (Gen12.1)", "Alder Lake (Gen12.2)", "DG1 (Gen12.2)", "DG2 (Gen12.7)",
   "Unknown (Gen\?\?)",
};
// The highest family returned is 40, so 41 rows cover it. This checks the count, not the order.
static_assert(sizeof kFamilies / sizeof kFamilies[0] == 41);

} // namespace


const char *
QELGPU_VendorName(uint16_t vendorId)
{
   switch (vendorId) {
   case kVendorAMD: return "AMD";
   case kVendorApple: return "APPLE";
   case kVendorNVIDIA: return "NVIDIA";
   case kVendorIntel: return "Intel";
   default: return "Unknown";
   }
}


uint32_t
QELGPU_LookupFamily(uint16_t vendorId, uint16_t deviceId)
{
   // Both ids must match: NVIDIA with 0x0FC0 gives 23, the Kepler row, while another NVIDIA device
   // falls through to 28.
   for (const QELGPUDevice &d : kDevices) {
      if (d.vendor == vendorId && d.device == deviceId) {
         return d.family;
      }
   }
   switch (vendorId) {
   case kVendorAMD: return 20;
   case kVendorApple: return 22;
   case kVendorNVIDIA: return 28;
   case kVendorIntel: return 40;
   default: return 0;
   }
}


const char *
QELGPU_FamilyName(uint32_t family)
{
   // A number past the table, such as 41, yields the unknown name in row 0 instead of reading out
   // of bounds.
   return family < sizeof kFamilies / sizeof kFamilies[0] ? kFamilies[family]
                                                         : kFamilies[0];
}
