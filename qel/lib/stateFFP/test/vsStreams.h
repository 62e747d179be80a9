/*
 * Helpers of the vertex shader translator tests, shared with its
 * benchmark: a builder of vs_1_0 to vs_3_0 token streams from register
 * and instruction fields, and a translation that returns the printed,
 * checked program.
 */
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "shaderTransVS.h"
#include "urgoChecker.h"
#include "urgoEmit.h"
#include "urgoPrint.h"
#include "urgoScan.h"

namespace nvltest {

/* Register types by name. */
enum : uint32_t {
   kR = 0, kV = 1, kC = 2, kA = 3, kRast = 4, kAttr = 5, kO = 6, kI = 7, kS = 10, kB = 14,
   kAL = 15, kLabel = 18, kP = 19,
};

// The identity swizzle, equal to Swz(0, 1, 2, 3): 0 + 4 + 32 + 192 = 0xE4.
constexpr uint32_t kXYZW = 0xE4;

constexpr uint32_t
Swz(uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   // Two bits per component with x lowest. Arguments must be 0 to 3: nothing masks them, and a
   // larger one would spill into the next component.
   return x | y << 2 | z << 4 | w << 6;
}

constexpr uint32_t
RegBits(uint32_t type, uint32_t reg)
{
   // The register type is split over two fields: its low three bits go to bit 28, the rest to bit
   // 11. So kS = 10 becomes 2 at bit 28 and 1 at bit 11.
   return 0x80000000u | (type & 7) << 28 | (type >> 3) << 11 | (reg & 0x7FF);
}

/* A destination: mask bits 16-19, saturate, relative. */
constexpr uint32_t
Dst(uint32_t type, uint32_t reg, uint32_t mask = 0xF, bool sat = false, bool rel = false)
{
   return RegBits(type, reg) | mask << 16 | (sat ? 1u << 20 : 0) | (rel ? 1u << 13 : 0);
}

/* A source: swizzle, modifier, relative. */
constexpr uint32_t
Src(uint32_t type, uint32_t reg, uint32_t swz = kXYZW, uint32_t mod = 0, bool rel = false)
{
   return RegBits(type, reg) | swz << 16 | mod << 24 | (rel ? 1u << 13 : 0);
}

inline uint32_t
FloatBits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

class VsStream {
public:
   // The stream starts with its version token, 0xFFFE0200 for vs_2_0; Major() reads it back from
   // words[0], so that word must stay first.
   explicit VsStream(uint32_t major, uint32_t minor)
      : words{0xFFFE0000u | major << 8 | minor}
   {}

   /* One instruction; lengths are written from vs_2_0 on, as D3D9 does. */
   VsStream &Op(uint32_t opcode, std::initializer_list<uint32_t> params, uint32_t extra = 0)
   {
      uint32_t token = opcode | extra;
      // The length counts the parameter tokens only, not the instruction token itself.
      if (Major() >= 2) {
         token |= (uint32_t)params.size() << 24;
      }
      words.push_back(token);
      words.insert(words.end(), params);
      return *this;
   }
   VsStream &Pred(uint32_t opcode, uint32_t predicate, std::initializer_list<uint32_t> params)
   {
      std::vector<uint32_t> all(params);
      // The predicate goes right behind the destination, so params needs at least one entry. The
      // length is taken after the insert and is written without a look at the version: a
      // destination and two sources give 4.
      all.insert(all.begin() + 1, predicate);
      const uint32_t token = opcode | 1u << 28 | (uint32_t)all.size() << 24;
      words.push_back(token);
      words.insert(words.end(), all.begin(), all.end());
      return *this;
   }
   VsStream &Dcl(uint32_t usage, uint32_t usageIndex, uint32_t regToken)
   {
      return Op(31, {0x80000000u | usage | usageIndex << 16, regToken});
   }
   VsStream &DclSampler(uint32_t textureType, uint32_t reg)
   {
      return Op(31, {0x80000000u | textureType << 27, Dst(kS, reg)});
   }
   VsStream &Def(uint32_t reg, float x, float y, float z, float w)
   {
      return Op(81, {Dst(kC, reg), FloatBits(x), FloatBits(y), FloatBits(z), FloatBits(w)});
   }
   // Adds the end token to a copy, so the builder can take more instructions and be ended again.
   std::vector<uint32_t> End() const
   {
      std::vector<uint32_t> out = words;
      out.push_back(0x0000FFFF);
      return out;
   }
   uint32_t Major() const { return (words[0] >> 8) & 0xFF; }

   std::vector<uint32_t> words;
};

struct VsSetup {
   uint8_t fixed = 0;              /* explicitVaryingLayout */
   uint8_t convert = 0;            /* convertIntegerInputs */
   uint32_t clipPlanes = 0;
   bool pointSize = false;
   uint16_t inputMask = 0xFFFF;
};

struct VsResult {
   bool ok = false;
   bool checked = false;
   bool scans = false;
   std::string text;   /* without the stage line and instruction numbers */
   std::string why;
   VSInputUsageMap map;
};

inline FFPKey
VsKey(const VsSetup &setup)
{
   FFPKey key;
   memset(&key, 0, sizeof key);
   // Six clip plane bits go to bits 1-6 and the point size flag to bit 7: planes 0 and 1 with
   // point size give 0x86.
   key.drawBits = (uint8_t)((setup.clipPlanes & 0x3F) << 1 | (setup.pointSize ? 0x80 : 0));
   key.vertexInputMask = setup.inputMask;
   return key;
}

inline std::string
VsStripNumbers(const std::string &all)
{
   std::string out, line;
   size_t start = 0;
   bool first = true;
   while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) {
         end = all.size();
      }
      line = all.substr(start, end - start);
      start = end + 1;
      if (first) {
         first = false;
         continue;
      }
      // Only a prefix made of blanks and digits is cut, so "  12: mov" becomes "mov" while a line
      // with other text before its colon stays whole.
      const size_t colon = line.find(": ");
      if (colon != std::string::npos && line.find_first_not_of(" 0123456789") == colon) {
         line = line.substr(colon + 2);
      }
      out += line + "\n";
   }
   return out;
}

inline VsResult
VsTranslate(const std::vector<uint32_t> &words, const VsSetup &setup = VsSetup{},
            const FFPKey *keyOverride = NULL)
{
   VsResult r;
   memset(&r.map, 0xFF, sizeof r.map);
   // An override replaces the key alone; the caps below still come from setup.
   FFPKey key = keyOverride != NULL ? *keyOverride : VsKey(setup);
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   caps.explicitVaryingLayout = setup.fixed;
   caps.convertIntegerInputs = setup.convert;
   std::vector<uint32_t> exact(words);
   UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_VERT);
   r.ok = ShaderTransVS_Translate(b, (uint32_t)exact.size(), exact.data(), &key, &caps, &r.map);
   // On failure the text stays empty and both check results stay false.
   if (r.ok) {
      UrgoProgramInfo info;
      UrgoEmit_Finish(b, &info, NULL);
      r.checked = UrgoCheck_Program(info.words, &r.why);
      UrgoScanInfo scan;
      UrgoScanFunctions functions;
      UrgoScanResources resources;
      r.scans = UrgoScan_Program(info.words, URGO_STAGE_VERT, &scan, &functions, &resources);
      char *text = UrgoPrint_ProgramPlain(info.words);
      r.text = VsStripNumbers(text);
      free(text);
      // UrgoEmit_Finish handed the words and the state references to info, so they are released
      // here; UrgoEmit_Destroy frees what the builder still holds, on both paths.
      UrgoProgram_Free(info.words);
      StateRef_Free(&info.stateRefs);
   }
   UrgoEmit_Destroy(b);
   return r;
}

} // namespace nvltest
