/*
 * Fuzz target for the Vulkan encoder's reading of guest pipeline state:
 * viewports, scissors, rasterizer and depth-stencil records, primitive
 * types, multisample state, line widths and depth bias, on an encoder
 * and device record that no driver backs (the setters record nothing).
 * The first bytes choose the device's optional features; then each step
 * takes an operation byte and its payload.
 * Properties: every stored viewport lies inside the device's bounds with
 * depths in [0, 1] and no NaN, scissors have no negative offset, the key
 * holds only values Vulkan defines for its enums, the sample mask fits
 * a sample count that is a power of two up to 16, and the line width stays inside the device's range.
 */
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "fuzzMemMgr.h"
#include "fuzzSupport.h"
#include "vkrCommandEncoder.h"
#include "vkrDevice.h"

namespace {

// The object is filled one byte at a time from the input, so any bit pattern can land in it. The
// bytes left are not counted first: a record that starts near the end of the input still makes its
// full number of Byte calls.
void
Take(nvlfuzz::Input &in, void *out, size_t size)
{
   uint8_t *p = static_cast<uint8_t *>(out);
   for (size_t i = 0; i < size; i++) {
      p[i] = in.Byte();
   }
}

// The four bytes become the float's bits, not a converted number, so NaN, infinities and denormals
// are all reachable. On a little-endian host the bytes 00 00 80 3F give 1.0.
float
TakeFloat(nvlfuzz::Input &in)
{
   float f;
   Take(in, &f, sizeof f);
   return f;
}

// This runs after each operation and looks at the whole state, not just the part that operation
// changed. The state set up before the loop must therefore pass as well. The limits come through
// enc->dev, which has to be set by then.
void
Check(const VKRCommandEncoder *enc)
{
   const VkPhysicalDeviceLimits &l = enc->dev->props.limits;
   const VKRPipelineKey &k = enc->pipelineKey;
   // The count bounds the index into enc->viewports in the loop below, so it is tested first.
   if (k.viewportCount > 16) {
      nvlfuzz::Fail("viewport count above 16");
   }
   for (uint32_t i = 0; i < k.viewportCount; i++) {
      const VkViewport &v = enc->viewports[i];
      // A negative height flips the viewport, and y is then its lower edge. With y = 100 and
      // height = -100, top is 0 and bottom is 100.
      float top = v.height < 0 ? v.y + v.height : v.y;
      float bottom = v.height < 0 ? v.y : v.y + v.height;
      // Comparisons with NaN are false, so the range tests below would let one through without
      // this test.
      if (isnan(v.x) || isnan(v.y) || isnan(v.width) || isnan(v.height)) {
         nvlfuzz::Fail("NaN in a viewport");
      }
      if (v.x < l.viewportBoundsRange[0] || v.x + v.width > l.viewportBoundsRange[1] ||
          top < l.viewportBoundsRange[0] || bottom > l.viewportBoundsRange[1]) {
         nvlfuzz::Fail("viewport outside the bounds range");
      }
      // The negated comparison refuses a width of zero. Height may be negative for a flipped
      // viewport, so its magnitude is what is compared.
      if (!(v.width > 0) || v.width > l.maxViewportDimensions[0] ||
          fabsf(v.height) > l.maxViewportDimensions[1]) {
         nvlfuzz::Fail("viewport size outside the device's limits");
      }
      // The depths are not in the NaN test above. Asking for "in range" and negating it makes a
      // NaN depth fail here.
      if (!(v.minDepth >= 0 && v.minDepth <= 1 && v.maxDepth >= 0 && v.maxDepth <= 1)) {
         nvlfuzz::Fail("viewport depth outside [0, 1]");
      }
   }
   // Each scissor slot is checked, whatever the viewport count. Slots no operation has touched are
   // still zero and pass.
   for (const VkRect2D &s : enc->scissors) {
      if (s.offset.x < 0 || s.offset.y < 0) {
         nvlfuzz::Fail("negative scissor offset");
      }
   }
   // These Vulkan values run from 0 without gaps, so comparing with the last one is enough.
   if (k.topology > VK_PRIMITIVE_TOPOLOGY_PATCH_LIST || k.polygonMode > VK_POLYGON_MODE_POINT ||
       k.cullMode > VK_CULL_MODE_FRONT_AND_BACK || k.frontFace > VK_FRONT_FACE_CLOCKWISE ||
       k.lineRasterizationMode > VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT) {
      nvlfuzz::Fail("key enum outside Vulkan's values");
   }
   // Control points must be nonzero exactly when the topology is a patch list: a triangle list
   // with 3 fails, and so does a patch list with 0.
   if ((k.patchControlPoints != 0) != (k.topology == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST) ||
       k.patchControlPoints > 32) {
      nvlfuzz::Fail("control points without patches");
   }
   const VkPipelineDepthStencilStateCreateInfo &ds = k.depthStencil;
   for (const VkStencilOpState *f : {&ds.front, &ds.back}) {
      // Masks and reference are set outside the pipeline. Left in the key, they would make keys
      // differ for pipelines that are otherwise the same.
      if (f->compareMask || f->writeMask || f->reference) {
         nvlfuzz::Fail("stencil state carries what is dynamic");
      }
      if (f->failOp > VK_STENCIL_OP_DECREMENT_AND_WRAP ||
          f->passOp > VK_STENCIL_OP_DECREMENT_AND_WRAP ||
          f->depthFailOp > VK_STENCIL_OP_DECREMENT_AND_WRAP || f->compareOp > VK_COMPARE_OP_ALWAYS) {
         nvlfuzz::Fail("stencil operation outside Vulkan's values");
      }
   }
   if (ds.depthCompareOp > VK_COMPARE_OP_ALWAYS) {
      nvlfuzz::Fail("depth compare outside Vulkan's values");
   }
   uint32_t samples = k.rasterizationSamples;
   // A power of two shares no bit with the number below it: 4 & 3 is 0, but 6 & 5 is 4. The shift
   // is reached only with 1 to 16 samples. For 4 samples a mask of 0xF passes, while 0x1F leaves 1
   // and fails.
   if (samples < 1 || samples > 16 || (samples & (samples - 1)) != 0 ||
       (k.sampleMask >> samples) != 0) {
      nvlfuzz::Fail("sample mask beyond the sample count");
   }
   if (!(enc->lineWidth >= 0.0f) || enc->lineWidth > l.lineWidthRange[1]) {
      nvlfuzz::Fail("line width outside the device's range");
   }
}

}  // namespace

// Eight bytes set up the device: one for the line width range, one for features, six for line
// modes. State then builds up from one operation to the next, so a property can break through a
// combination of them.
extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   nvlfuzz::MemMgrReady();
   nvlfuzz::Input in = {data, size};
   static VKRDevice dev;
   static VKRCommandEncoder enc;
   // Both records are static and outlive a run, so they are cleared to make each result depend on
   // its own input alone.
   memset(&dev, 0, sizeof dev);
   memset(&enc, 0, sizeof enc);
   VkPhysicalDeviceLimits &l = dev.props.limits;
   // The range follows Vulkan's minimum for a 16384 viewport dimension: -2 x 16384 to 2 x 16384 -
   // 1.
   l.viewportBoundsRange[0] = -32768.0f;
   l.viewportBoundsRange[1] = 32767.0f;
   l.maxViewportDimensions[0] = l.maxViewportDimensions[1] = 16384;
   l.lineWidthRange[0] = (in.Byte() & 1) ? 0.0f : 1.0f;
   l.lineWidthRange[1] = 64.0f;
   l.lineWidthGranularity = 0.125f;
   // Bits 0 to 6 switch device features, and bit 7 picks staticRasterMask further down.
   uint8_t features = in.Byte();
   dev.extensions.EXT_line_rasterization = features & 1;
   dev.extensions.EXT_provoking_vertex = (features >> 1) & 1;
   dev.thinLineFlag = (features >> 2) & 1;
   dev.isIntel = (features >> 3) & 1;
   dev.listRestartFeatures.primitiveTopologyListRestart = (features >> 4) & 1;
   dev.provokingVertexProps.provokingVertexModePerPipeline = 1;
   dev.lineFeatures.stippledRectangularLines = (features >> 5) & 1;
   l.strictLines = (features >> 6) & 1;
   dev.smoothLineWidthAddend = 0.5f;
   for (uint32_t s = 0; s < 2; s++) {
      for (uint32_t a = 0; a < 3; a++) {
         // Two bits give 0 to 3, no higher than the last value Check accepts for
         // lineRasterizationMode.
         dev.lineModes[s][a] = (int32_t)(in.Byte() & 3);
      }
   }
   enc.dev = &dev;
   enc.lineWidth = 1.0f;
   enc.staticRasterMask = (features & 0x80) ? 0xFF : 0;
   // The reset comes before the key fields below are filled in, so that it cannot undo them.
   VKRPipelineKey_Reset(&enc.pipelineKey);
   enc.pipelineKey.viewportCount = 1;
   // Operations may leave this viewport alone, so it has to pass Check itself: x runs from -1 to
   // 0, and the height of -1 puts top at -1 and bottom at 0.
   enc.viewports[0] = {-1.0f, 0.0f, 1.0f, -1.0f, 0.0f, 1.0f};
   enc.pipelineKey.rasterizationSamples = 1;
   enc.pipelineKey.sampleMask = 1;

   while (in.size > 0) {
      uint8_t op = in.Byte();
      switch (op % 9) {
      case 0: {
         uint32_t count = in.Byte() % 17;
         // The count is at most 16, the rows there are. Rows past it stay uninitialised, so the
         // setter may read only count of them.
         float vp[16][6];
         Take(in, vp, count * sizeof vp[0]);
         VKRCommandEncoder_SetViewports(&enc, count, vp, in.Byte() & 1);
         break;
      }
      case 1: {
         VKRRect r;
         Take(in, &r, sizeof r);
         VKRCommandEncoder_SetScissor(&enc, in.Byte() % 17, &r);
         break;
      }
      case 2: {
         uint8_t rs[32];
         Take(in, rs, sizeof rs);
         uint8_t flags = in.Byte();
         VKRCommandEncoder_SetRasterizerState(&enc, rs, flags & 1, flags & 2);
         break;
      }
      case 3: {
         uint8_t ds[20];
         Take(in, ds, sizeof ds);
         VKRCommandEncoder_SetDepthStencilState(&enc, ds, in.Byte() & 0xF);
         break;
      }
      case 4: {
         uint8_t stages = in.Byte();
         // The handles are made-up nonzero values that only mark a stage as present, and must not
         // be used as real modules. They are written before SetTopology so that the call can see
         // them.
         enc.pipelineKey.modules[VKR_STAGE_GEOMETRY] = (VkShaderModule)(uintptr_t)(stages & 1);
         enc.pipelineKey.modules[VKR_STAGE_DOMAIN] = (VkShaderModule)(uintptr_t)(stages & 2);
         VKRCommandEncoder_SetTopology(&enc, in.Byte(), stages & 4);
         break;
      }
      case 5: {
         uint32_t mask;
         Take(in, &mask, sizeof mask);
         uint8_t b = in.Byte();
         // Two bits give 1, 2, 4 or 8 samples. With b = 0x87 there are 8 samples, one colour
         // target, and a true flag from bit 7.
         enc.attachmentKey.samples = (uint8_t)(1u << (b & 3));
         enc.targets.colorCount = (b >> 2) & 1;
         VKRCommandEncoder_SetMultisampleState(&enc, b & 0x80, mask, in.Byte());
         break;
      }
      case 6:
         VKRCommandEncoder_SetLineWidth(&enc, TakeFloat(in));
         break;
      case 7: {
         // The declarators are evaluated left to right, so the twelve bytes are read in a fixed
         // order.
         float c = TakeFloat(in), cl = TakeFloat(in), sl = TakeFloat(in);
         VKRCommandEncoder_SetDepthBias(&enc, c, cl, sl);
         break;
      }
      default: {
         float vp[6];
         Take(in, vp, sizeof vp);
         // The raw viewport may hold NaN or huge values. Its rectangle goes through the
         // intersection with a 4096 x 4096 area at the origin and into scissor 0, where Check sees
         // the outcome of all three calls.
         VKRRect r = VKRCommandEncoder_ViewportToRect(&enc, vp);
         VKRRect full = {0, 0, 4096, 4096};
         r = VKRCommandEncoder_IntersectRects(&r, &full);
         VKRCommandEncoder_SetScissor(&enc, 0, &r);
         break;
      }
      }
      Check(&enc);
   }
   return 0;
}
