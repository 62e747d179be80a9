/*
 * Fuzz target for the Vulkan renderer's SPIR-V variant transformer. The
 * first 16 bytes pick a variant key over the values the key builders
 * give; bit 0 of byte 0 then chooses one of the translator's own modules
 * (made once, from the built-in shaders, with the private markers), else
 * the rest of the input is the module's words, in an exact-size copy.
 * The transformer must not crash or Panic; words the reader refuses give
 * no result; and a module that validates must still validate, as must
 * every result for the translator's modules.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include <spirv-tools/libspirv.h>

#include "fuzzMemMgr.h"
#include "fuzzSupport.h"
#include "spirvParse.h"
#include "svga3dSurface.h"
#include "urgo2spirv.h"
#include "urgoShaders.h"
#include "urgoScan.h"
#include "vkrShaderTransSPIRV.h"

namespace {

// The words are kept with the stage and scan they were translated from, because the transformer
// needs all three to match.
struct CorpusModule {
   uint32_t stage;
   UrgoScanInfo scan;
   std::vector<uint32_t> words;
};

// The count is in words, not bytes. The context is made on the first call and kept for the
// process. The validator's message is printed only when NVL_FUZZ_TRACE is set, since arbitrary
// words are refused all the time.
bool
Valid(const uint32_t *words, size_t count)
{
   static spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
   spv_const_binary_t binary = {words, count};
   // This starts as null because a successful validation may leave it unset, and
   // spvDiagnosticDestroy accepts null.
   spv_diagnostic diagnostic = nullptr;
   spv_result_t r = spvValidate(context, &binary, &diagnostic);
   if (r != SPV_SUCCESS && diagnostic != nullptr && getenv("NVL_FUZZ_TRACE") != nullptr) {
      fprintf(stderr, "%s\n", diagnostic->error);
   }
   spvDiagnosticDestroy(diagnostic);
   return r == SPV_SUCCESS;
}

// The modules are built on the first call, and later calls return the same vector. A program that
// the scanner or translator refuses is left out, so the result can be shorter than the list of
// makers, or empty.
const std::vector<CorpusModule> &
Corpus()
{
   static std::vector<CorpusModule> corpus = [] {
      std::vector<CorpusModule> out;
      uint32_t *(*const makers[])(void) = {
         UrgoShaders_BlitVS, UrgoShaders_TransformVS, UrgoShaders_ConstantColorPS,
         UrgoShaders_Blit2D, UrgoShaders_Blit2DArray, UrgoShaders_TextureLookupPS,
         UrgoShaders_ColorKeyPS, UrgoShaders_DualSamplePS, UrgoShaders_LoadDepthPS,
      };
      for (auto make : makers) {
         uint32_t *program = make();
         CorpusModule m;
         m.stage = program[1] & 0xF;
         UrgoScanFunctions fn;
         UrgoScanResources res;
         if (UrgoScan_Program(program, m.stage, &m.scan, &fn, &res)) {
            Urgo2SpirvOptions options = {};
            options.privateInstructions = 1;
            options.maxGeometryOutputVertices = 256;
            Urgo2SpirvKey key = {};
            key.captureUAV = -1;
            Urgo2Spirv_KeyFeedAll(&key);
            Urgo2SpirvBindings bindings = {};
            for (uint32_t i = 0; i < 10; i++) {
               // The ten bases are 0, 2, 4 and so on up to 18.
               bindings.bases[i] = (uint8_t)(i * 2);
            }
            Urgo2SpirvExtraBases extra = {-1, -1, -1};
            UrgoInterface iface = {};
            uint32_t size = 0;
            uint32_t *w = Urgo2Spirv_Translate(1, m.stage, program, &m.scan, &bindings, &key,
                                               &iface, &extra, &options, &size);
            if (w != nullptr) {
               // The translator reports its size in bytes, hence the division. The words are
               // copied, so its buffer can be freed at once.
               m.words.assign(w, w + size / 4);
               free(w);
               out.push_back(m);
            }
         }
         // The program is freed whether or not it gave a module, as nothing kept in the corpus
         // points into it.
         UrgoProgram_Free(program);
      }
      return out;
   }();
   return corpus;
}

/* A key from 16 selector bytes, over the values the builders give. */
void
KeyFromBytes(const uint8_t *b, VKRShaderVariant *v, VKRStreamOutput *so)
{
   // There are eight entries, so a three-bit selector needs no range check. 0 and 32 are among the
   // counts.
   static const uint8_t kSamples[8] = {1, 1, 2, 4, 8, 16, 32, 0};
   memset(v, 0, sizeof *v);
   // The defaults go in after the clearing and before the selector bytes, which then override
   // single fields.
   VKRShader_EmptyKey(&v->key);
   VKRShaderKey *k = &v->key;
   // With bit 7 set all 32 inputs are fed, otherwise just those in the low seven bits. Bit 6 is
   // also read below to fill the later component classes.
   k->fedInputs = b[2] & 0x80 ? 0xFFFFFFFFu : b[2];
   k->inputFlags = b[3];
   /* Component classes 0-3 of vertex elements and render targets. */
   for (uint32_t t = 0; t < 32; t++) {
      // The four two-bit classes repeat along the array: b[4] = 0xE4 gives 0, 1, 2, 3, 0, 1, 2, 3.
      k->stageArea.bytes[t] = (uint8_t)((b[4] >> (2 * (t % 4))) & 3);
   }
   // Only the first eight classes keep that pattern. The other 24 are zero, unless bit 6 of b[2]
   // refills them with 3, 1, 2 in turn.
   memset(&k->stageArea.bytes[8], 0, 24);
   if (b[2] & 0x40) {
      for (uint32_t t = 8; t < 32; t++) {
         k->stageArea.bytes[t] = (uint8_t)(1 + t % 3);
      }
   }
   k->stageArea.ps.dualSource = b[5] & 1;
   k->stageArea.ps.alphaOnlyTargets = (uint8_t)(b[5] >> 1);
   // Bits 0 to 2 pick this count and bits 3 to 5 the next: b[6] = 0x0B gives 2 and 1.
   k->stageArea.ps.sampleInfoCount = kSamples[b[6] & 7];
   k->stageArea.ps.samplePosCount = kSamples[(b[6] >> 3) & 7];
   k->viewBits[4 * VKR_VIEWBITS_MULTISAMPLED] = b[7];
   k->viewBits[4 * VKR_VIEWBITS_ARRAYED] = b[3] & 0x80 ? 0xFF : 0;
   k->boundResources[0] = b[8];
   for (uint32_t i = 0; i < 10; i++) {
      // A step of 0 puts all ten on one base, and sums past 255 wrap: with b[9] = 250 and a step
      // of 3, the third base is 0.
      v->bindingBase[i] = (uint8_t)(b[9] + i * (b[10] & 7));
   }
   v->counterBase = b[11];
   /* No view, or views of a float, an unsigned and a normalised format. */
   static const uint8_t kUavFormats[4] = {0, SVGA3D_R32_FLOAT, SVGA3D_R32_UINT,
                                          SVGA3D_R8G8B8A8_UNORM};
   for (uint32_t u = 0; u < 4; u++) {
      // Two bits per view: b[14] = 0x39 gives float, unsigned, normalised and no view. The same
      // bits choose the stream output masks below.
      k->uavFormat[u] = kUavFormats[(b[14] >> (2 * u)) & 3];
   }
   if (b[12] & 1) {
      /* A declaration over the first outputs, some exact, some not. */
      memset(so, 0, sizeof *so);
      so->refCount = 1;
      so->entryCount = 1 + (b[13] & 3);
      for (uint32_t e = 0; e < so->entryCount; e++) {
         so->entries[e] = {(uint8_t)(e & 1), (uint8_t)(e + (b[12] >> 4)),
                           (uint8_t)((b[14] >> (2 * e)) & 3 ? 0xF : 0x3), 0};
      }
      so->strides[0] = so->strides[1] = 32;
      so->slotMask = 3;
      so->slotCount = 2;
      // The key keeps a pointer to the caller's record, which must live as long as the variant is
      // used. Without bit 0 of b[12] the record stays uninitialised and the key does not point to
      // it.
      k->streamOut = so;
      k->streamOutCount = (uint16_t)so->entryCount;
   }
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   nvlfuzz::MemMgrReady();
   // The key and the scan record below draw on bytes 0 to 15, so all sixteen must be there.
   if (size < 16) {
      return 0;
   }
   VKRShaderVariant variant;
   VKRStreamOutput so;
   KeyFromBytes(data, &variant, &so);
   uint32_t outSize = 0;

   if (data[0] & 1) {
      const std::vector<CorpusModule> &corpus = Corpus();
      // An empty corpus would make the remainder below divide by zero.
      if (corpus.empty()) {
         nvlfuzz::Fail("no translator module to rewrite");
      }
      const CorpusModule &m = corpus[data[1] % corpus.size()];
      uint32_t *out = VKRTransSPIRV_TransformWords(m.stage, &m.scan, m.words.data(),
                                                   (uint32_t)m.words.size(), &variant,
                                                   &outSize);
      // These modules are held to the stricter rule: no result at all is a failure too. The null
      // test comes first because Valid reads the words.
      if (out == nullptr || !Valid(out, outSize / 4)) {
         nvlfuzz::Fail("a translator module did not stay valid");
      }
      free(out);
      return 0;
   }

   // One to three bytes left at the end are dropped: an input of 23 bytes gives one word.
   uint32_t count = (uint32_t)((size - 16) / 4);
   // The copy aligns the words, and its exact size lets an address sanitizer catch a read one word
   // too far. An empty module still gets one word of storage, but its count stays 0.
   std::unique_ptr<uint32_t[]> words(new uint32_t[count > 0 ? count : 1]);
   if (count > 0) {
      memcpy(words.get(), data + 16, 4 * (size_t)count);
   }
   UrgoScanInfo scan;
   memset(&scan, 0, sizeof scan);
   for (int16_t &h : scan.highestIndex) {
      // Zero would be a real index, so -1 stands for none used.
      h = -1;
   }
   scan.rasterizerSamplePosition = data[15] & 1;
   for (uint32_t i = 0; i < 4; i++) {
      // Bits 1 to 4 of data[15] each choose one resource: 0x04 makes resource 1 multisampled.
      scan.resourceDims[i] = (uint8_t)((data[15] >> (1 + i)) & 1 ? URGO_DIM_2DMS : URGO_DIM_2D);
   }
   for (uint32_t u = 0; u < 4; u++) {
      scan.uavDims[u] = (uint8_t)((data[13] >> (4 + u)) & 1 ? URGO_DIM_BUFFER : URGO_DIM_2D);
   }
   uint32_t stage = data[1] % 6;
   uint32_t *out = VKRTransSPIRV_TransformWords(stage, &scan, words.get(), count, &variant,
                                                &outSize);
   SPIRVParsedModule parsed;
   bool parses = SPIRVParse_Module(&parsed, words.get(), count);
   SPIRVParse_Free(&parsed);
   // The rule runs one way only: the transformer may give no result for words that the reader
   // accepts.
   if (!parses && out != nullptr) {
      nvlfuzz::Fail("a module the reader refuses gave a result");
   }
   // Output is judged only when the input itself was valid, since arbitrary words can parse and
   // still break the validator's rules.
   if (out != nullptr && Valid(words.get(), count) && !Valid(out, outSize / 4)) {
      nvlfuzz::Fail("a valid module did not stay valid");
   }
   // The result may be null here, which free accepts.
   free(out);
   return 0;
}
