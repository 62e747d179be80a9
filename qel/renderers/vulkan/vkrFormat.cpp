/*
 * vkrFormat.cpp --
 *
 *    The guest format table and the format facts of the Vulkan renderer.
 *    Each guest format has one row: the VkFormat tried, the one tried for
 *    depth-stencil attachments, the swizzle that makes the VkFormat read
 *    like the guest format, the copy format, and the row tried next when
 *    the device refuses. Along one fallback chain at most one row carries
 *    a swizzle, and a row reached with a carried swizzle has none itself.
 */
#include "vkrFormat.h"

#include <initializer_list>

#include "svga3dSurface.h"
#include "vm_assert.h"

namespace {

// Marks an omitted copy format. A default argument cannot refer to another parameter, and 0 is
// itself a valid copy format, so a separate value is needed.
constexpr uint32_t kSelf = 0xFFFFFFFFu;

// Builds a table row from the fields that differ from the usual case. A fallback of 0 ends the
// chain, which is why row 0 can never be a fallback target. The carried swizzle applies to the
// rows after this one, not to this one.
constexpr VKRFormatRow
Row(uint32_t g, VkFormat vk, uint32_t swizzle = 0, uint32_t fallback = 0, uint32_t carried = 0,
    uint32_t copy = kSelf, VkFormat ds = VK_FORMAT_UNDEFINED)
{
   return VKRFormatRow{ g, (uint32_t)vk, (uint32_t)ds, swizzle,
                        copy == kSelf ? g : copy, fallback, carried };
}

#define F(n) VK_FORMAT_##n

}  // namespace

// Row 9 shows the fields at work. It tries D24_UNORM_S8_UINT with swizzle 8; when the device
// refuses, row 61 offers D32_SFLOAT_S8_UINT and the carried 8 is applied there, so both read
// alike. A row with UNDEFINED only forwards: row 7 goes straight to 76. Rows 60, 75 and 87 name a
// separate depth-stencil format, so 75 is R32_SFLOAT as colour and D32_SFLOAT as depth. When
// adding a row, keep the numbers in order and the chains within three rows.
constexpr VKRFormatRow vkrFormatRows[VKR_GUEST_FORMAT_COUNT] = {
   Row(0, F(UNDEFINED), 0, 0, 0, 0),
   Row(1, F(B8G8R8A8_UNORM), 1),
   Row(2, F(B8G8R8A8_UNORM)),
   Row(3, F(R5G6B5_UNORM_PACK16)),
   Row(4, F(A1R5G5B5_UNORM_PACK16), 1),
   Row(5, F(A1R5G5B5_UNORM_PACK16)),
   Row(6, F(A4R4G4B4_UNORM_PACK16_EXT), 0, 2),
   Row(7, F(UNDEFINED), 0, 76),
   Row(8, F(D16_UNORM)),
   Row(9, F(D24_UNORM_S8_UINT), 8, 61, 8),
   Row(10, F(UNDEFINED), 0, 80, 8),
   Row(11, F(R8_UNORM), 7),
   Row(12, F(UNDEFINED), 0, 14),
   Row(13, F(R16_UNORM), 7),
   Row(14, F(R8G8_UNORM), 9),
   Row(15, F(BC1_RGBA_UNORM_BLOCK)),
   Row(16, F(BC2_UNORM_BLOCK)),
   Row(17, F(BC2_UNORM_BLOCK)),
   Row(18, F(BC3_UNORM_BLOCK)),
   Row(19, F(BC3_UNORM_BLOCK)),
   Row(20, F(R8G8_SNORM), 11),
   Row(21, F(UNDEFINED), 0, 28),
   Row(22, F(UNDEFINED), 0, 28),
   Row(23, F(UNDEFINED)),
   Row(24, F(R16G16B16A16_SFLOAT)),
   Row(25, F(R32G32B32A32_SFLOAT)),
   Row(26, F(A2R10G10B10_UNORM_PACK32)),
   Row(27, F(R8G8_SNORM), 4),
   Row(28, F(R8G8B8A8_SNORM)),
   Row(29, F(R8G8B8A8_SNORM), 0, 28, 0, 28),
   Row(30, F(R8G8B8A8_SNORM), 0, 28, 0, 28),
   Row(31, F(R8G8B8A8_SNORM), 0, 28, 0, 28),
   Row(32, F(R8_UNORM), 10),
   Row(33, F(R16_SFLOAT), 6),
   Row(34, F(R32_SFLOAT), 6),
   Row(35, F(R16G16_SFLOAT), 4),
   Row(36, F(R32G32_SFLOAT), 4),
   Row(37, F(UNDEFINED)),
   Row(38, F(D24_UNORM_S8_UINT), 8, 61, 8),
   Row(39, F(R16G16_SNORM), 4),
   Row(40, F(R16G16_UNORM), 4),
   Row(41, F(R16G16B16A16_UNORM)),
   Row(42, F(B8G8R8G8_422_UNORM), 0, 2),
   Row(43, F(G8B8G8R8_422_UNORM), 0, 2),
   Row(44, F(G8_B8R8_2PLANE_420_UNORM), 0, 2),
   Row(45, F(UNDEFINED)),
   Row(46, F(R32G32B32A32_SFLOAT)),
   Row(47, F(R32G32B32A32_UINT)),
   Row(48, F(R32G32B32A32_SINT)),
   Row(49, F(R32G32B32_SFLOAT), 0, 122, 1),
   Row(50, F(R32G32B32_SFLOAT), 0, 122, 1),
   Row(51, F(R32G32B32_UINT), 0, 47, 1),
   Row(52, F(R32G32B32_SINT), 0, 48, 1),
   Row(53, F(R16G16B16A16_SFLOAT)),
   Row(54, F(R16G16B16A16_UINT)),
   Row(55, F(R16G16B16A16_SNORM)),
   Row(56, F(R16G16B16A16_SINT)),
   Row(57, F(R32G32_SFLOAT)),
   Row(58, F(R32G32_UINT)),
   Row(59, F(R32G32_SINT)),
   Row(60, F(D32_SFLOAT_S8_UINT), 0, 0, 0, kSelf, F(D32_SFLOAT_S8_UINT)),
   Row(61, F(D32_SFLOAT_S8_UINT)),
   Row(62, F(D32_SFLOAT_S8_UINT)),
   Row(63, F(D32_SFLOAT_S8_UINT), 12),
   Row(64, F(A2B10G10R10_UNORM_PACK32)),
   Row(65, F(A2B10G10R10_UINT_PACK32)),
   Row(66, F(B10G11R11_UFLOAT_PACK32)),
   Row(67, F(R8G8B8A8_UNORM)),
   Row(68, F(R8G8B8A8_UNORM)),
   Row(69, F(R8G8B8A8_SRGB)),
   Row(70, F(R8G8B8A8_UINT)),
   Row(71, F(R8G8B8A8_SINT)),
   Row(72, F(R16G16_UNORM)),
   Row(73, F(R16G16_UINT)),
   Row(74, F(R16G16_SINT)),
   Row(75, F(R32_SFLOAT), 0, 0, 0, kSelf, F(D32_SFLOAT)),
   Row(76, F(D32_SFLOAT)),
   Row(77, F(R32_UINT)),
   Row(78, F(R32_SINT)),
   Row(79, F(D24_UNORM_S8_UINT), 0, 61),
   Row(80, F(D24_UNORM_S8_UINT), 0, 61),
   Row(81, F(D24_UNORM_S8_UINT), 0, 61),
   Row(82, F(D24_UNORM_S8_UINT), 12, 63),
   Row(83, F(R8G8_UNORM)),
   Row(84, F(R8G8_UNORM)),
   Row(85, F(R8G8_UINT)),
   Row(86, F(R8G8_SINT)),
   Row(87, F(R16_UNORM), 0, 0, 0, kSelf, F(D16_UNORM)),
   Row(88, F(R16_UNORM)),
   Row(89, F(R16_UINT)),
   Row(90, F(R16_SNORM), 0, 55, 2),
   Row(91, F(R16_SINT)),
   Row(92, F(R8_UNORM)),
   Row(93, F(R8_UNORM)),
   Row(94, F(R8_UINT)),
   Row(95, F(R8_SNORM)),
   Row(96, F(R8_SINT)),
   Row(97, F(R8_UNORM)),
   Row(98, F(E5B9G9R9_UFLOAT_PACK32)),
   Row(99, F(R8G8B8A8_UNORM), 1, 0, 0, 68),
   Row(100, F(R8G8B8A8_UNORM), 1, 0, 0, 68),
   Row(101, F(BC1_RGBA_UNORM_BLOCK)),
   Row(102, F(BC1_RGBA_SRGB_BLOCK)),
   Row(103, F(BC2_UNORM_BLOCK)),
   Row(104, F(BC2_SRGB_BLOCK)),
   Row(105, F(BC3_UNORM_BLOCK)),
   Row(106, F(BC3_SRGB_BLOCK)),
   Row(107, F(BC4_UNORM_BLOCK)),
   Row(108, F(BC4_UNORM_BLOCK), 7),
   Row(109, F(BC4_SNORM_BLOCK)),
   Row(110, F(BC5_UNORM_BLOCK)),
   Row(111, F(BC5_UNORM_BLOCK), 5),
   Row(112, F(BC5_SNORM_BLOCK)),
   Row(113, F(A2B10G10R10_UNORM_PACK32)),
   Row(114, F(B8G8R8A8_UNORM), 0, 77),
   Row(115, F(B8G8R8A8_SRGB)),
   Row(116, F(B8G8R8A8_UNORM), 1, 77),
   Row(117, F(B8G8R8A8_SRGB), 1),
   Row(118, F(D16_UNORM), 8),
   Row(119, F(X8_D24_UNORM_PACK32), 8, 61, 8),
   Row(120, F(D24_UNORM_S8_UINT), 8, 61, 8),
   Row(121, F(G8_B8_R8_3PLANE_420_UNORM), 0, 2),
   Row(122, F(R32G32B32A32_SFLOAT)),
   Row(123, F(R16G16B16A16_SFLOAT)),
   Row(124, F(R16G16B16A16_UNORM)),
   Row(125, F(R32G32_SFLOAT)),
   Row(126, F(A2B10G10R10_UNORM_PACK32)),
   Row(127, F(R8G8B8A8_SNORM)),
   Row(128, F(R16G16_SFLOAT)),
   Row(129, F(R16G16_UNORM)),
   Row(130, F(R16G16_SNORM)),
   Row(131, F(R32_SFLOAT)),
   Row(132, F(R8G8_SNORM), 0, 127, 3),
   Row(133, F(R16_SFLOAT)),
   Row(134, F(D16_UNORM)),
   Row(135, F(R8_UNORM), 10),
   Row(136, F(BC1_RGBA_UNORM_BLOCK)),
   Row(137, F(BC2_UNORM_BLOCK)),
   Row(138, F(BC3_UNORM_BLOCK)),
   Row(139, F(R5G6B5_UNORM_PACK16)),
   Row(140, F(A1R5G5B5_UNORM_PACK16)),
   Row(141, F(B8G8R8A8_UNORM)),
   Row(142, F(B8G8R8A8_UNORM), 1),
   Row(143, F(BC4_UNORM_BLOCK)),
   Row(144, F(BC5_UNORM_BLOCK)),
   Row(145, F(A4R4G4B4_UNORM_PACK16_EXT), 0, 141),
   Row(146, F(BC6H_UFLOAT_BLOCK)),
   Row(147, F(BC6H_UFLOAT_BLOCK)),
   Row(148, F(BC6H_SFLOAT_BLOCK)),
   Row(149, F(BC7_UNORM_BLOCK)),
   Row(150, F(BC7_UNORM_BLOCK)),
   Row(151, F(BC7_SRGB_BLOCK)),
   Row(152, F(R8G8B8A8_UNORM)),
   Row(153, F(B10G11R11_UFLOAT_PACK32)),
};

namespace {

// Lookups index the table by guest number and never search, so a swapped or missing row would
// shift formats silently. A row left out at the end is zero-filled and fails here as well, since
// its number reads 0.
constexpr bool
VKRFormatRowsInOrder()
{
   for (uint32_t i = 0; i < VKR_GUEST_FORMAT_COUNT; i++) {
      if (vkrFormatRows[i].guestFormat != i) {
         return false;
      }
   }
   return true;
}
static_assert(VKRFormatRowsInOrder(), "row i describes guest format i");

/* What the mapping relies on: one carried swizzle per chain, none beside a row's own. */
constexpr bool
VKRFormatChainsCarryOneSwizzle()
{
   // Takes the same walk as VKRFormat_Map, including its limit of three rows, but as if the device
   // refused every row. Change the limit in both places together, or chains could be walked
   // further than they are checked.
   for (uint32_t i = 0; i < VKR_GUEST_FORMAT_COUNT; i++) {
      uint32_t carried = 0;
      uint32_t index = i;
      for (uint32_t tried = 0; tried < 3; tried++) {
         const VKRFormatRow &row = vkrFormatRows[index];
         // A swizzle was picked up earlier in the chain. This row must neither have its own, since
         // the two would have to be combined, nor carry another.
         if (carried != 0 && (row.swizzle != 0 || row.carriedSwizzle != 0)) {
            return false;
         }
         if (carried == 0) {
            carried = row.carriedSwizzle;
         }
         if (row.fallback == 0) {
            break;
         }
         index = row.fallback;
      }
   }
   return true;
}
static_assert(VKRFormatChainsCarryOneSwizzle(), "a fallback chain carries at most one swizzle");

/* Guest input reaches the facts below: formats past the table read as format 0. */
const SVGA3dSurfaceDesc &
VKRFormatGuestDesc(uint32_t guestFormat)
{
   return g_SVGA3dSurfaceDescs[guestFormat < VKR_GUEST_FORMAT_COUNT ? guestFormat : 0];
}

bool
VKRFormatTry(VkPhysicalDevice physicalDevice, VkFormat candidate, VkImageType imageType,
             uint32_t mask, VkImageTiling *tiling)
{
   // Optimal tiling is tried first and linear only when it is refused. The output is written on
   // success only.
   for (VkImageTiling t : { VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_TILING_LINEAR }) {
      if (VKRFormat_Supports(physicalDevice, candidate, imageType, mask, t)) {
         *tiling = t;
         return true;
      }
   }
   return false;
}

bool
VKRFormatIsPackedYcbcr(VkFormat f)
{
   // Relies on the numeric order of VkFormat. Despite the name, the range 1000156000 to 1000156003
   // holds two packed 4:2:2 formats and also the three-plane and two-plane 4:2:0 ones.
   return f >= VK_FORMAT_G8B8G8R8_422_UNORM && f <= VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
}

}  // namespace

// Answers for one format and tiling whether the device can do everything the flags ask for. With a
// buffer flag set, only the buffer features count, and image type, tiling and the remaining flags
// are ignored. Otherwise the flags become image usage and creation bits for the image query,
// followed by the tests that query does not make.
bool
VKRFormat_Supports(VkPhysicalDevice physicalDevice, VkFormat format, VkImageType imageType,
                   uint32_t flags, VkImageTiling tiling)
{
   if (flags & (VKR_FMT_VERTEX_BUFFER | VKR_FMT_INDEX_BUFFER | VKR_FMT_UNIFORM_TEXEL_BUFFER)) {
      VkFormatProperties fp = {};
      VK.GetPhysicalDeviceFormatProperties(physicalDevice, format, &fp);
      VkFormatFeatureFlags need = 0;
      // Vulkan has no format feature for index buffers, so the vertex-buffer bit is tested in its
      // place.
      if (flags & (VKR_FMT_VERTEX_BUFFER | VKR_FMT_INDEX_BUFFER)) {
         need |= VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT;
      }
      if (flags & VKR_FMT_UNIFORM_TEXEL_BUFFER) {
         need |= VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT;
      }
      // Compared with need rather than with 0: when vertex and texel use are both asked for,
      // having one of them is not enough.
      return (fp.bufferFeatures & need) == need;
   }
   if ((flags & VKR_FMT_SAMPLED) && (flags & VKR_FMT_NO_YCBCR) && VKRFormatIsPackedYcbcr(format)) {
      return false;
   }
   VkImageUsageFlags usage = 0;
   if (flags & VKR_FMT_TRANSFER_SRC) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
   if (flags & VKR_FMT_TRANSFER_DST) usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
   if (flags & VKR_FMT_COLOR_ATTACHMENT) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
   if (flags & VKR_FMT_DEPTH_STENCIL) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
   if (flags & VKR_FMT_SAMPLED) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
   if (flags & VKR_FMT_STORAGE) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
   VkImageCreateFlags create = 0;
   if (flags & VKR_FMT_MUTABLE) create |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
   if (flags & VKR_FMT_CUBE) create |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
   if (flags & VKR_FMT_2D_ARRAY) create |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
   VkImageFormatProperties ip = {};
   // This query judges type, tiling, usage and creation flags together; a combination the device
   // cannot create comes back as an error, which here means unsupported.
   if (VK.GetPhysicalDeviceImageFormatProperties(physicalDevice, format, imageType, tiling, usage,
                                                 create, &ip) != VK_SUCCESS) {
      return false;
   }
   // The query can succeed with limits of 1, which is no use to a caller that wants mip levels or
   // layers.
   if (((flags & VKR_FMT_MIPS) && ip.maxMipLevels == 1) ||
       ((flags & VKR_FMT_LAYERS) && ip.maxArrayLayers == 1)) {
      return false;
   }
   // Colour-attachment usage does not imply blending, so that is read from the feature bits of the
   // tiling in question.
   if (!(flags & VKR_FMT_BLEND)) {
      return true;
   }
   VkFormatProperties fp = {};
   VK.GetPhysicalDeviceFormatProperties(physicalDevice, format, &fp);
   VkFormatFeatureFlags features =
      tiling == VK_IMAGE_TILING_OPTIMAL ? fp.optimalTilingFeatures : fp.linearTilingFeatures;
   return (features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) != 0;
}

// Walks the fallback chain from the guest format's row and answers with the first candidate the
// device accepts. When nothing fits, the defaults set at the top remain: format 0,
// VK_FORMAT_UNDEFINED, swizzle 0 and linear tiling. Callers recognise failure by the undefined
// format. For guest 10, row 10 has no candidate but carries 8; if row 80 is accepted, the answer
// is D24_UNORM_S8_UINT with swizzle 8 and copy format 80.
void
VKRFormat_Map(VkPhysicalDevice physicalDevice, uint32_t guestFormat, VkImageType imageType,
              uint32_t mask, uint32_t *copyFormat, VkFormat *vkFormat, uint32_t *swizzle,
              VkImageTiling *tiling)
{
   *copyFormat = 0;
   *vkFormat = VK_FORMAT_UNDEFINED;
   *swizzle = 0;
   *tiling = VK_IMAGE_TILING_LINEAR;
   /* A guest format past the table is answered like format 0. */
   if (guestFormat >= VKR_GUEST_FORMAT_COUNT) {
      return;
   }
   // Blending is demanded only where the guest format itself can blend. Asking it of an integer
   // colour format would make the device refuse a format that serves well enough as a target.
   if ((mask & VKR_FMT_COLOR_ATTACHMENT) && VKRFormat_IsBlendable(guestFormat)) {
      mask |= VKR_FMT_BLEND;
   }
   uint32_t carried = 0;
   uint32_t index = guestFormat;
   for (uint32_t tried = 0; tried < 3; tried++) {
      const VKRFormatRow &row = vkrFormatRows[index];
      // The separate depth-stencil format replaces the usual one only for depth-stencil use. Guest
      // 75 yields D32_SFLOAT then and R32_SFLOAT for other uses.
      uint32_t candidate = (mask & VKR_FMT_DEPTH_STENCIL) && row.depthStencilFormat != 0
                              ? row.depthStencilFormat : row.vkFormat;
      VkImageTiling t;
      if (candidate != 0 &&
          VKRFormatTry(physicalDevice, (VkFormat)candidate, imageType, mask, &t)) {
         // The run-time side of the table check: the accepted row and the chain must not both
         // bring a swizzle, since only one of them is returned.
         VERIFY(carried == 0 || row.swizzle == 0);
         *copyFormat = row.copyFormat;
         *vkFormat = (VkFormat)candidate;
         *tiling = t;
         *swizzle = carried != 0 ? carried : row.swizzle;
         return;
      }
      VERIFY(carried == 0 || row.carriedSwizzle == 0);
      // Kept once set, so a swizzle from the first row survives a second row that carries none.
      if (carried == 0) {
         carried = row.carriedSwizzle;
      }
      if (row.fallback == 0) {
         return;
      }
      index = row.fallback;
   }
}

namespace {

// Two answers for one guest format: integer for shaders that take integer inputs, other for those
// that take floats. The columns differ only where Vulkan has a scaled format; 32-bit integers have
// none, so row 47 repeats R32G32B32A32_UINT.
struct VKRVertexRow {
   uint32_t guestFormat;
   VkFormat integer;
   VkFormat other;
};

// A guest format without a row yields VK_FORMAT_UNDEFINED, and SetVertexLayout then skips the
// element. When adding a row, see that both formats are covered by kElementSizes as well, because
// an excess element looks up its size there.
const VKRVertexRow kVertexRows[] = {
   { 47, F(R32G32B32A32_UINT), F(R32G32B32A32_UINT) },
   { 48, F(R32G32B32A32_SINT), F(R32G32B32A32_SINT) },
   { 50, F(R32G32B32_SFLOAT), F(R32G32B32_SFLOAT) },
   { 51, F(R32G32B32_UINT), F(R32G32B32_UINT) },
   { 52, F(R32G32B32_SINT), F(R32G32B32_SINT) },
   { 54, F(R16G16B16A16_UINT), F(R16G16B16A16_USCALED) },
   { 55, F(R16G16B16A16_SNORM), F(R16G16B16A16_SNORM) },
   { 56, F(R16G16B16A16_SINT), F(R16G16B16A16_SSCALED) },
   { 58, F(R32G32_UINT), F(R32G32_UINT) },
   { 59, F(R32G32_SINT), F(R32G32_SINT) },
   { 65, F(A2B10G10R10_UINT_PACK32), F(A2B10G10R10_USCALED_PACK32) },
   { 66, F(B10G11R11_UFLOAT_PACK32), F(B10G11R11_UFLOAT_PACK32) },
   { 68, F(R8G8B8A8_UNORM), F(R8G8B8A8_UNORM) },
   { 70, F(R8G8B8A8_UINT), F(R8G8B8A8_USCALED) },
   { 71, F(R8G8B8A8_SINT), F(R8G8B8A8_SSCALED) },
   { 73, F(R16G16_UINT), F(R16G16_USCALED) },
   { 74, F(R16G16_SINT), F(R16G16_SSCALED) },
   { 77, F(R32_UINT), F(R32_UINT) },
   { 78, F(R32_SINT), F(R32_SINT) },
   { 84, F(R8G8_UNORM), F(R8G8_UNORM) },
   { 85, F(R8G8_UINT), F(R8G8_USCALED) },
   { 86, F(R8G8_SINT), F(R8G8_SSCALED) },
   { 88, F(R16_UNORM), F(R16_UNORM) },
   { 89, F(R16_UINT), F(R16_USCALED) },
   { 90, F(R16_SNORM), F(R16_SNORM) },
   { 91, F(R16_SINT), F(R16_SSCALED) },
   { 93, F(R8_UNORM), F(R8_UNORM) },
   { 94, F(R8_UINT), F(R8_USCALED) },
   { 95, F(R8_SNORM), F(R8_SNORM) },
   { 96, F(R8_SINT), F(R8_SSCALED) },
   { 122, F(R32G32B32A32_SFLOAT), F(R32G32B32A32_SFLOAT) },
   { 123, F(R16G16B16A16_SFLOAT), F(R16G16B16A16_SFLOAT) },
   { 124, F(R16G16B16A16_UNORM), F(R16G16B16A16_UNORM) },
   { 125, F(R32G32_SFLOAT), F(R32G32_SFLOAT) },
   { 126, F(A2B10G10R10_UNORM_PACK32), F(A2B10G10R10_UNORM_PACK32) },
   { 127, F(R8G8B8A8_SNORM), F(R8G8B8A8_SNORM) },
   { 128, F(R16G16_SFLOAT), F(R16G16_SFLOAT) },
   { 129, F(R16G16_UNORM), F(R16G16_UNORM) },
   { 130, F(R16G16_SNORM), F(R16G16_SNORM) },
   { 131, F(R32_SFLOAT), F(R32_SFLOAT) },
   { 132, F(R8G8_SNORM), F(R8G8_SNORM) },
   { 133, F(R16_SFLOAT), F(R16_SFLOAT) },
   { 139, F(R5G6B5_UNORM_PACK16), F(R5G6B5_UNORM_PACK16) },
   { 140, F(A1R5G5B5_UNORM_PACK16), F(A1R5G5B5_UNORM_PACK16) },
   { 141, F(B8G8R8A8_UNORM), F(B8G8R8A8_UNORM) },
   { 142, F(B8G8R8A8_UNORM), F(B8G8R8A8_UNORM) },
};

/* Inclusive ranges of Vulkan format numbers with one value. */
struct VKRFormatRange {
   uint32_t first, last;
   uint32_t value;
};

// Bytes per element, or per block for the block-compressed formats: 104 to 106, the
// three-component 32-bit formats, give 12, and 131 to 134, the BC1 formats, give 8. The ranges do
// not overlap, so their order is free.
const VKRFormatRange kElementSizes[] = {
   { 9, 15, 1 },     { 127, 127, 1 },   { 1000156002, 1000156003, 1 },
   { 4, 4, 2 },      { 8, 8, 2 },       { 16, 22, 2 },     { 70, 76, 2 },  { 124, 124, 2 },
   { 1000156000, 1000156001, 2 },       { 1000340000, 1000340000, 2 },
   { 37, 44, 4 },    { 50, 50, 4 },     { 58, 69, 4 },     { 77, 83, 4 },  { 98, 100, 4 },
   { 122, 123, 4 },  { 125, 126, 4 },   { 129, 129, 4 },
   { 91, 97, 8 },    { 101, 103, 8 },   { 130, 134, 8 },   { 139, 140, 8 },
   { 104, 106, 12 },
   { 107, 109, 16 }, { 135, 138, 16 },  { 141, 146, 16 },
};

// VkFormat numbers sorted by the type a shader reads them as; VKRFormat_Code searches the three
// lists in turn. Scaled formats are in none of them, because SetVertexLayout assigns the float
// code itself when it uses the second column of kVertexRows.
const uint32_t kFloatCodes[] = {
   4, 8, 9, 10, 15, 16, 17, 22, 37, 38, 43, 44, 50, 58, 64, 70, 71, 76, 77, 78, 83, 91, 92,
   97, 100, 103, 106, 109, 122, 123, 132, 134, 136, 138, 144, 146, 1000340000,
};
const uint32_t kSintCodes[] = { 14, 21, 42, 49, 75, 82, 96, 99, 102, 105, 108 };
const uint32_t kUintCodes[] = { 13, 20, 41, 48, 68, 74, 81, 95, 98, 101, 104, 107 };

// The array is taken by reference so that its length is deduced and each list can grow without a
// separate count.
template <size_t N>
bool
VKRFormatIn(const uint32_t (&list)[N], uint32_t f)
{
   for (uint32_t v : list) {
      if (v == f) {
         return true;
      }
   }
   return false;
}

// These lists give the plane count, and the two after them the chroma layout. The two-plane
// numbers from 1000330000 and the three-plane 4:4:4 ones appear only here, since their chroma is
// not subsampled.
const uint32_t kThreePlane[] = { 1000156002, 1000156004, 1000156006, 1000156012,
                                 1000156014, 1000156016, 1000156022, 1000156024,
                                 1000156026, 1000156029, 1000156031, 1000156033 };
const uint32_t kTwoPlane[] = { 1000156003, 1000156005, 1000156013, 1000156015,
                               1000156023, 1000156025, 1000156030, 1000156032,
                               1000330000, 1000330001, 1000330002, 1000330003 };
const uint32_t kPlanar420[] = { 1000156002, 1000156012, 1000156022, 1000156029,
                                1000156003, 1000156013, 1000156023, 1000156030 };
const uint32_t kPlanar422[] = { 1000156004, 1000156014, 1000156024, 1000156031,
                                1000156005, 1000156015, 1000156025, 1000156032 };

const VkComponentSwizzle R = VK_COMPONENT_SWIZZLE_R, G = VK_COMPONENT_SWIZZLE_G,
                         B = VK_COMPONENT_SWIZZLE_B, A = VK_COMPONENT_SWIZZLE_A,
                         Z = VK_COMPONENT_SWIZZLE_ZERO, O = VK_COMPONENT_SWIZZLE_ONE;

// Indexed by the swizzle numbers in the format rows, so the order must not change. Entry 0 is the
// identity. Entry 7 spreads red over the colour channels with alpha 1, entry 9 does the same but
// takes alpha from green, and entry 12 moves red into green, as rows 63 and 82 need.
const VkComponentMapping kSwizzles[VKR_SWIZZLE_COUNT] = {
   { R, G, B, A }, { R, G, B, O }, { R, Z, Z, O }, { R, G, Z, O }, { R, G, O, O },
   { G, R, O, O }, { R, O, O, O }, { R, R, R, O }, { R, R, R, R }, { R, R, R, G },
   { Z, Z, Z, R }, { R, G, O, A }, { Z, R, Z, O },
};

}  // namespace

#undef F

// Chooses the column by integerInput and reports through alphaOne that the fourth channel holds no
// alpha. The format alone cannot tell: guest rows 141 and 142 share B8G8R8A8_UNORM. alphaOne is
// written even when no format is found.
VkFormat
VKRFormat_VertexFormat(uint32_t guestFormat, bool integerInput, bool *alphaOne)
{
   *alphaOne = guestFormat == SVGA3D_B8G8R8X8_UNORM;
   for (const VKRVertexRow &row : kVertexRows) {
      if (row.guestFormat == guestFormat) {
         return integerInput ? row.integer : row.other;
      }
   }
   /* The layout code refuses the element; the table has no answer. */
   return VK_FORMAT_UNDEFINED;
}

// Stops at NOT_REACHED for a format outside the ranges, so it must not be given
// VK_FORMAT_UNDEFINED. The formats in kVertexRows are covered, which is what BuildExcessVertexData
// depends on.
uint32_t
VKRFormat_ElementSize(VkFormat format)
{
   for (const VKRFormatRange &r : kElementSizes) {
      if ((uint32_t)format >= r.first && (uint32_t)format <= r.last) {
         return r.value;
      }
   }
   NOT_REACHED();
}

VkComponentMapping
VKRFormat_SwizzleComponents(uint32_t swizzle)
{
   // Guards the array read; a number past the table would otherwise fetch memory behind it.
   VERIFY(swizzle < VKR_SWIZZLE_COUNT);
   return kSwizzles[swizzle];
}

// Counts how many leading components agree, in the order red, green, blue, alpha. Swizzles 7 and 8
// differ only in alpha and give 3; 3 and 4 differ first in blue and give 2, although their alpha
// agrees again. The result 4 means the same mapping.
uint32_t
VKRFormat_SwizzleMatch(uint32_t swizzleA, uint32_t swizzleB)
{
   VkComponentMapping a = VKRFormat_SwizzleComponents(swizzleA);
   VkComponentMapping b = VKRFormat_SwizzleComponents(swizzleB);
   if (a.r != b.r) return 0;
   if (a.g != b.g) return 1;
   if (a.b != b.b) return 2;
   if (a.a != b.a) return 3;
   return 4;
}

// Maps one way only. A format that is already sRGB, or that has no twin listed, gives
// VK_FORMAT_UNDEFINED, which the caller must test before using the result.
VkFormat
VKRFormat_SrgbTwin(VkFormat format)
{
   switch (format) {
   case VK_FORMAT_R8G8B8A8_UNORM: return VK_FORMAT_R8G8B8A8_SRGB;
   case VK_FORMAT_B8G8R8A8_UNORM: return VK_FORMAT_B8G8R8A8_SRGB;
   case VK_FORMAT_BC1_RGB_UNORM_BLOCK: return VK_FORMAT_BC1_RGB_SRGB_BLOCK;
   case VK_FORMAT_BC1_RGBA_UNORM_BLOCK: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
   case VK_FORMAT_BC2_UNORM_BLOCK: return VK_FORMAT_BC2_SRGB_BLOCK;
   case VK_FORMAT_BC3_UNORM_BLOCK: return VK_FORMAT_BC3_SRGB_BLOCK;
   case VK_FORMAT_BC7_UNORM_BLOCK: return VK_FORMAT_BC7_SRGB_BLOCK;
   default: return VK_FORMAT_UNDEFINED;
   }
}

bool
VKRFormat_HasDepth(VkFormat f)
{
   return f == VK_FORMAT_D16_UNORM || f == VK_FORMAT_X8_D24_UNORM_PACK32 ||
          f == VK_FORMAT_D32_SFLOAT || f == VK_FORMAT_D16_UNORM_S8_UINT ||
          f == VK_FORMAT_D24_UNORM_S8_UINT || f == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

bool
VKRFormat_HasStencil(VkFormat f)
{
   return f == VK_FORMAT_S8_UINT || f == VK_FORMAT_D16_UNORM_S8_UINT ||
          f == VK_FORMAT_D24_UNORM_S8_UINT || f == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

// Either aspect is enough, so S8_UINT counts although it has no depth.
bool VKRFormat_IsDepthStencil(VkFormat f) { return VKRFormat_HasDepth(f) || VKRFormat_HasStencil(f); }

// Tells which kind of value a shader reads from the format. The lists and ranges do not contradict
// each other, so the order of the tests affects speed only. A format found nowhere gives
// VKR_FORMAT_CODE_NONE.
uint32_t
VKRFormat_Code(VkFormat format)
{
   uint32_t f = (uint32_t)format;
   if (VKRFormatIn(kFloatCodes, f)) return VKR_FORMAT_CODE_FLOAT;
   if (VKRFormatIn(kSintCodes, f)) return VKR_FORMAT_CODE_SINT;
   if (VKRFormatIn(kUintCodes, f)) return VKR_FORMAT_CODE_UINT;
   if (f >= 1000156000 && f <= 1000156003) return VKR_FORMAT_CODE_YCBCR;
   // The range 124 to 130 includes S8_UINT, number 127, so pure stencil is coded as depth too.
   if (f >= 124 && f <= 130) return VKR_FORMAT_CODE_DEPTH;
   /* Block-compressed formats sample as normalised or float values. */
   if (f >= VK_FORMAT_BC1_RGB_UNORM_BLOCK && f <= VK_FORMAT_BC7_SRGB_BLOCK) {
      return VKR_FORMAT_CODE_FLOAT;
   }
   return VKR_FORMAT_CODE_NONE;
}

// The packed 4:2:2 formats keep their samples in one plane and so give 1, like ordinary colour
// formats.
uint32_t
VKRFormat_PlaneCount(VkFormat format)
{
   if (VKRFormatIn(kThreePlane, format)) return 3;
   if (VKRFormatIn(kTwoPlane, format)) return 2;
   return 1;
}

bool VKRFormat_IsMultiPlanar420(VkFormat f) { return VKRFormatIn(kPlanar420, f); }
bool VKRFormat_IsMultiPlanar422(VkFormat f) { return VKRFormatIn(kPlanar422, f); }

// False for 4:4:4 planar formats, whose chroma planes are as large as the luma plane.
bool
VKRFormat_IsMultiPlanarSubsampled(VkFormat f)
{
   return VKRFormat_IsMultiPlanar420(f) || VKRFormat_IsMultiPlanar422(f);
}

// Subsampled chroma needs even extents, so odd ones are rounded up in place. A 4:2:0 image of 5 by
// 5 becomes 6 by 6, while 4:2:2 halves the width only and gives 6 by 5. Formats not listed keep
// their extent.
void
VKRFormat_AlignYcbcrExtent(VkFormat format, uint32_t *width, uint32_t *height)
{
   switch (format) {
   case VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM:
   case VK_FORMAT_G8_B8R8_2PLANE_420_UNORM:
      *height += *height & 1;
      // 4:2:0 needs an even width as well, so it goes on into the 4:2:2 case.
      [[fallthrough]];
   case VK_FORMAT_G8B8G8R8_422_UNORM:
   case VK_FORMAT_B8G8R8G8_422_UNORM:
   case VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM:
   case VK_FORMAT_G8_B8R8_2PLANE_422_UNORM:
      *width += *width & 1;
      break;
   default:
      break;
   }
}

// Chooses the aspects of an image or of a view of it. Planes are tested first, because a planar
// format has neither depth nor stencil and would otherwise be reported as plain colour.
// viewGuestFormat matters only for formats with both depth and stencil; 0 stands for no particular
// view and keeps both aspects.
VkImageAspectFlags
VKRFormat_AspectMask(VkFormat format, uint32_t viewGuestFormat)
{
   uint32_t planes = VKRFormat_PlaneCount(format);
   if (planes == 2) {
      return VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT;
   }
   if (planes == 3) {
      return VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT |
             VK_IMAGE_ASPECT_PLANE_2_BIT;
   }
   if (!VKRFormat_HasStencil(format)) {
      return VKRFormat_HasDepth(format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
   }
   if (!VKRFormat_HasDepth(format)) {
      return VK_IMAGE_ASPECT_STENCIL_BIT;
   }
   VkImageAspectFlags aspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
   uint32_t v = viewGuestFormat;
   // The five named view formats keep the stencil aspect whatever their descriptor says. Other
   // view formats keep it only when the descriptor has the stencil flag, so a depth-only view of a
   // combined image drops it.
   if (v != 0 && v != SVGA3D_R32G8X24_TYPELESS && v != SVGA3D_X32_G8X24_UINT &&
       v != SVGA3D_R24G8_TYPELESS && v != SVGA3D_R24_UNORM_X8 && v != SVGA3D_X24_G8_UINT &&
       !(VKRFormatGuestDesc(v).blockDesc & SVGA3DBLOCKDESC_STENCIL)) {
      aspect &= ~VK_IMAGE_ASPECT_STENCIL_BIT;
   }
   return aspect;
}

// Translates the feature bits of one tiling into usage flags. Only sampled, colour-attachment and
// depth-stencil use are reported, so a caller that needs transfer or storage use must ask for it
// in another way.
VkImageUsageFlags
VKRFormat_UsageFromFeatures(VkPhysicalDevice physicalDevice, VkFormat format,
                            VkImageTiling tiling)
{
   VkFormatProperties fp = {};
   VK.GetPhysicalDeviceFormatProperties(physicalDevice, format, &fp);
   VkFormatFeatureFlags f =
      tiling == VK_IMAGE_TILING_LINEAR ? fp.linearTilingFeatures : fp.optimalTilingFeatures;
   VkImageUsageFlags usage = 0;
   if (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
   if (f & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
   if (f & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) {
      usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
   }
   return usage;
}

// Block-compressed formats are answered by number: 4 for BC1 to BC3 and BC7, 1 for BC4, 2 for BC5
// and 3 for BC6H. The others are counted from the channels with a nonzero bit width in the
// descriptor, so a format with red and green gives 2.
uint32_t
VKRFormat_ComponentCount(uint32_t g)
{
   if ((g >= 15 && g <= 19) || (g >= 101 && g <= 106) || (g >= 136 && g <= 138) ||
       (g >= 149 && g <= 151)) {
      return 4;
   }
   if ((g >= 107 && g <= 109) || g == 143) return 1;
   if ((g >= 110 && g <= 112) || g == 144) return 2;
   if (g >= 146 && g <= 148) return 3;
   const SVGA3dChannels &c = VKRFormatGuestDesc(g).bitDepth;
   return (c.blue != 0) + (c.green != 0) + (c.red != 0) + (c.alpha != 0);
}

// Needs a colour format with normalised or float values; integer colour formats fail.
// VKRFormat_Map uses this to decide whether the device must support blending.
bool
VKRFormat_IsBlendable(uint32_t guestFormat)
{
   uint32_t f = VKRFormatGuestDesc(guestFormat).blockDesc;
   return (f & SVGA3DBLOCKDESC_COLOR) && (f & (SVGA3DBLOCKDESC_NORM | SVGA3DBLOCKDESC_FLOAT));
}

// True for depth formats and for those where red is the only one of the low four flag bits set, so
// a format with red and green fails.
bool
VKRFormat_SupportsDepthCompare(uint32_t guestFormat)
{
   uint32_t f = VKRFormatGuestDesc(guestFormat).blockDesc;
   return (f & SVGA3DBLOCKDESC_DEPTH) || (f & 0xF) == SVGA3DBLOCKDESC_RED;
}
