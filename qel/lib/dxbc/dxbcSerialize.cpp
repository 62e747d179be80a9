/*
 * dxbcSerialize.cpp --
 *
 *    The DXBC container writer: signatures, the optional interfaces and
 *    feature chunks and the shader chunk from a DXBCWriter's sections, then
 *    the header and checksum. Also the finder of the shader chunk in a
 *    container from outside, which checks every offset before it reads.
 *    Everything goes to caller memory; nothing is allocated.
 */
#include <stdlib.h>
#include <string.h>

#include "dxbc.h"
#include "vm_assert.h"

namespace {

// Builds a DXBC container in one forward pass over a caller's buffer, and finds the shader chunk
// in an existing one. DXBC_Serialize first computes the exact size through the size helpers, which
// also reject unusable input, and only then lets the chunk writers run, noting each chunk's
// offset. The helpers and the writers therefore have to agree byte for byte, and a final check
// compares them. The header comes after the chunks and the checksum last, because it covers the
// header's later fields. DXBC_FindShaderChunk reads the same layout back.
constexpr uint32_t
DXBCFourCC(const char (&s)[5])
{
   return (uint32_t)(uint8_t)s[0] | (uint32_t)(uint8_t)s[1] << 8 |
          (uint32_t)(uint8_t)s[2] << 16 | (uint32_t)(uint8_t)s[3] << 24;
}

constexpr uint32_t kISGN = DXBCFourCC("ISGN");
constexpr uint32_t kOSGN = DXBCFourCC("OSGN");
constexpr uint32_t kOSG5 = DXBCFourCC("OSG5");
constexpr uint32_t kPCSG = DXBCFourCC("PCSG");
constexpr uint32_t kSHDR = DXBCFourCC("SHDR");
constexpr uint32_t kSHEX = DXBCFourCC("SHEX");
constexpr uint32_t kSFI0 = DXBCFourCC("SFI0");
constexpr uint32_t kDXBC = DXBCFourCC("DXBC");

// Program types in bytecode numbering, as they appear in the upper half of the shader chunk's
// version word.
constexpr uint32_t kPixel = 0, kVertex = 1, kGeometry = 2, kHull = 3, kDomain = 4;
// Marks a row without a fixed semantic index; the entry's own index is used instead.
constexpr uint8_t kNoIndex = 255;

struct SemanticRow {
   char name[31];
   uint8_t index;
};

// Indexed by the low byte of an entry's semantic and parallel to kSystemValues, so a row added to
// one needs its partner in the other. Value 22, for example, gives SV_TessFactor with index 1 here
// and system value 11 there. A row missing at the end would still compile and yield an empty name.
const SemanticRow kSemantics[DXBC_MAX_SEMANTIC + 1] = {
   {"SV_Position", kNoIndex},
   {"COLOR", kNoIndex},
   {"FOG", kNoIndex},
   {"PSIZE", kNoIndex},
   {"GENERIC", kNoIndex},
   {"NORMAL", kNoIndex},
   {"SV_PrimitiveID", kNoIndex},
   {"SV_InstanceID", kNoIndex},
   {"BLENDWEIGHT", kNoIndex},
   {"BLENDINDICES", kNoIndex},
   {"TANGENT", kNoIndex},
   {"BINORMAL", kNoIndex},
   {"TESSFACTOR", kNoIndex},
   {"DEPTH", kNoIndex},
   {"SV_SampleIndex", 0},
   {"SV_ViewportArrayIndex", kNoIndex},
   {"SV_VertexID", kNoIndex},
   {"SV_RenderTargetArrayIndex", kNoIndex},
   {"SV_ClipDistance", kNoIndex},
   {"SV_CullDistance", kNoIndex},
   {"SV_IsFrontFace", kNoIndex},
   {"SV_TessFactor", 0},
   {"SV_TessFactor", 1},
   {"SV_TessFactor", 2},
   {"SV_TessFactor", 3},
   {"SV_InsideTessFactor", 0},
   {"SV_InsideTessFactor", 1},
   {"SV_TessFactor", 0},
   {"SV_TessFactor", 1},
   {"SV_TessFactor", 2},
   {"SV_InsideTessFactor", 0},
   {"SV_TessFactor", 1},
   {"SV_TessFactor", 0},
};

const uint32_t kSystemValues[DXBC_MAX_SEMANTIC + 1] = {
   1, 0, 0, 0, 0, 0, 7, 8, 0, 0, 0, 0, 0, 0, 10, 5, 6, 4, 2, 3, 9,
   11, 11, 11, 11, 12, 12, 13, 13, 13, 14, 15, 16,
};

// Copies bytes, so p needs no alignment.
void
DXBCPut32(uint8_t *p, uint32_t v)
{
   memcpy(p, &v, 4);
}

uint32_t
DXBCGet32(const uint8_t *p)
{
   uint32_t v;
   memcpy(&v, p, 4);
   return v;
}

uint32_t
DXBCPad4(uint32_t n)
{
   return (n + 3) & ~3u;
}

/* Whether every entry has a name; the chunk size in bytes goes to *bytes. */
bool
DXBCSignatureSize(uint32_t programType, uint32_t fourcc, uint32_t count,
                  const DXBCSignatureEntry *entries, bool isOutput, uint32_t *bytes)
{
   // Refused here so that DXBC_SerializeSignature, which stops on the same condition, is not
   // reached with it.
   if (count > DXBC_MAX_SIGNATURE_ENTRIES) {
      return false;
   }
   uint32_t names = 0;
   for (uint32_t i = 0; i < count; i++) {
      uint32_t index;
      const char *name =
         DXBC_SignatureSemanticName(entries[i].semantic, programType, isOutput, &index);
      if (name == nullptr) {
         return false;
      }
      // Names are not shared: two entries with the same name count it twice, just as the writer
      // stores it twice.
      names += (uint32_t)strlen(name) + 1;
   }
   // OSG5 elements start with an extra stream word. Two 24-byte elements named SV_Position and
   // COLOR need 12 + 6 = 18 name bytes, padded to 20, so the chunk takes 8 + 8 + 48 + 20 = 84
   // bytes.
   uint32_t element = fourcc == kOSG5 ? 28 : 24;
   *bytes = 8 + 8 + element * count + DXBCPad4(names);
   return true;
}

// Has to match the layout of DXBC_SerializeInterfaces. Three digits are enough because
// DXBC_Serialize limits classCount to 256 before calling.
uint32_t
DXBCInterfacesSize(const DXBCInterfaceInfo *info)
{
   uint32_t n = info->classCount, t = info->slotRecordCount;
   uint32_t names = 0;
   for (uint32_t i = 0; i < n; i++) {
      names += 5 + (i < 10 ? 1 : i < 100 ? 2 : 3) + 1;   /* "Class" digits NUL */
   }
   return 8 + DXBCPad4(28 + 12 * n + 16 * t + 2 * ((n + 1) & ~1u) + 4 * n + names);
}

} // namespace


// Splits the semantic word: bits 0 to 7 select the name, bits 8 to 23 are the entry's index.
// 0x0201 is SV_Target with index 2 on a pixel shader output and COLOR with index 2 elsewhere. A
// null result means that the semantic cannot be written; the index is set in that case too.
const char *
DXBC_SignatureSemanticName(uint32_t semantic,        // IN: the entry's semantic word
                           uint32_t programType,     // IN: bytecode numbering
                           bool isOutput,            // IN
                           uint32_t *semanticIndex)  // OUT
{
   uint32_t urgo = semantic & 0xFF;
   uint32_t ownIndex = (semantic >> 8) & 0xFFFF;
   // Pixel outputs have their own short list, so a semantic that is valid elsewhere, such as 0, is
   // refused here.
   if (programType == kPixel && isOutput) {
      switch (urgo) {
      case 1:
         *semanticIndex = ownIndex;
         return "SV_Target";
      case 4:
         *semanticIndex = 0;
         return "SV_Coverage";
      case 13:
         *semanticIndex = ownIndex;
         return "SV_Depth";
      default:
         *semanticIndex = 0;
         return nullptr;
      }
   }
   if (urgo > DXBC_MAX_SEMANTIC) {
      *semanticIndex = 0;
      return nullptr;
   }
   const SemanticRow &row = kSemantics[urgo];
   *semanticIndex = row.index == kNoIndex ? ownIndex : row.index;
   return row.name;
}


// A qsort order by stream (bits 24 and 25 of the semantic), then register, then mask. It compares
// instead of subtracting because a difference need not fit in an int.
int
DXBC_CompareSignatureEntries(const void *a, const void *b)
{
   const DXBCSignatureEntry *x = static_cast<const DXBCSignatureEntry *>(a);
   const DXBCSignatureEntry *y = static_cast<const DXBCSignatureEntry *>(b);
   uint32_t sx = (x->semantic >> 24) & 3, sy = (y->semantic >> 24) & 3;
   if (sx != sy) {
      return sx < sy ? -1 : 1;
   }
   if (x->registerIndex != y->registerIndex) {
      return x->registerIndex < y->registerIndex ? -1 : 1;
   }
   if (x->mask != y->mask) {
      return x->mask < y->mask ? -1 : 1;
   }
   return 0;
}


// Writes the chunk header, the element count, the fixed offset 8 of the elements, the elements and
// then their names. Name offsets count from the end of the chunk header. Returns the size in
// words.
uint32_t
DXBC_SerializeSignature(uint32_t programType,               // IN
                        uint32_t fourcc,                    // IN
                        uint32_t count,                     // IN: at most 128
                        const DXBCSignatureEntry *entries,  // IN
                        bool isOutput,                      // IN
                        uint32_t *out)                      // OUT
{
   VERIFY(count <= DXBC_MAX_SIGNATURE_ENTRIES);
   DXBCSignatureEntry sorted[DXBC_MAX_SIGNATURE_ENTRIES];
   // entries is const, so the sort works on a copy. With no entries the pointer is not touched and
   // may be null.
   if (count > 0) {
      memcpy(sorted, entries, count * sizeof *entries);
      qsort(sorted, count, sizeof sorted[0], DXBC_CompareSignatureEntries);
   }

   uint8_t *chunk = reinterpret_cast<uint8_t *>(out);
   uint8_t *d = chunk + 8;
   const bool withStream = fourcc == kOSG5;
   const uint32_t element = withStream ? 28 : 24;
   uint32_t nameAt = 8 + element * count;

   DXBCPut32(d, count);
   DXBCPut32(d + 4, 8);
   for (uint32_t i = 0; i < count; i++) {
      const DXBCSignatureEntry &e = sorted[i];
      uint32_t urgo = e.semantic & 0xFF;
      uint32_t index;
      const char *name = DXBC_SignatureSemanticName(e.semantic, programType, isOutput, &index);
      VERIFY(name != nullptr);
      uint32_t systemValue = urgo <= DXBC_MAX_SEMANTIC ? kSystemValues[urgo] : 0;
      // A vertex shader's position input is an ordinary attribute, so it keeps the name but
      // carries no system value.
      if (programType == kVertex && !isOutput && urgo == 0) {
         systemValue = 0;
      }
      uint8_t mask = (uint8_t)e.mask;
      uint8_t readWrite;
      // This case has to be tested first: DXBC_Serialize passes patch constants with isOutput true
      // even for the domain shader, which would otherwise get the inverted mask.
      if (fourcc == kPCSG && programType == kDomain) {
         readWrite = 0;
      } else if (isOutput) {
         // For outputs the byte lists the components that are not written: mask 0x7 gives 0x8.
         readWrite = (uint8_t)(~mask & 0xF);
      } else {
         readWrite = mask;
      }
      // Done after readWrite is taken, so a pixel position input with mask 0x3 declares all four
      // components but still reports 0x3 as used.
      if (programType == kPixel && !isOutput && urgo == 0) {
         mask = 0xF;
      }

      uint8_t *el = d + 8 + element * i;
      if (withStream) {
         DXBCPut32(el, (e.semantic >> 24) & 3);
         el += 4;
      }
      DXBCPut32(el + 0, nameAt);
      DXBCPut32(el + 4, index);
      DXBCPut32(el + 8, systemValue);
      DXBCPut32(el + 12, e.componentType);
      DXBCPut32(el + 16, e.registerIndex);
      el[20] = mask;
      el[21] = readWrite;
      el[22] = 0;
      el[23] = 0;
      size_t len = strlen(name) + 1;
      memcpy(d + nameAt, name, len);
      nameAt += (uint32_t)len;
   }
   while (nameAt % 4 != 0) {
      d[nameAt++] = 0;
   }
   DXBCPut32(chunk, fourcc);
   DXBCPut32(chunk + 4, nameAt);
   return 2 + nameAt / 4;
}


// Returns the number of bytes written, or 0 when a signature, the interface counts or the capacity
// do not fit; in those cases out is left untouched.
uint32_t
DXBC_Serialize(const DXBCWriter *writer,             // IN
               const DXBCInterfaceInfo *interfaces,  // IN: may be null
               const DXBCSignatureSet *signatures,   // IN
               uint32_t version,                     // IN: 40, 41 or 50
               uint8_t *out,                         // OUT
               size_t capacity)                      // IN: bytes at out
{
   const uint32_t type = writer->programType;
   const bool patchConstants = type == kHull || type == kDomain;
   const uint32_t outFourcc = type == kGeometry && version >= 50 ? kOSG5 : kOSGN;
   const bool withInterfaces =
      version >= 50 && interfaces != nullptr && interfaces->classCount != 0;
   const bool withFeatures = writer->featureFlags != 0;

   /* Everything is sized and checked before a byte is written. */
   uint32_t isgnBytes, pcsgBytes = 0, osgnBytes, ifceBytes = 0;
   if (!DXBCSignatureSize(type, kISGN, signatures->inputCount, signatures->inputs, false,
                          &isgnBytes) ||
       !DXBCSignatureSize(type, outFourcc, signatures->outputCount, signatures->outputs, true,
                          &osgnBytes)) {
      return 0;
   }
   if (patchConstants &&
       !DXBCSignatureSize(type, kPCSG, signatures->patchConstantCount,
                          signatures->patchConstants, true, &pcsgBytes)) {
      return 0;
   }
   if (withInterfaces) {
      if (interfaces->slotRecordCount == 0 || interfaces->slotRecordCount > 256 ||
          interfaces->classCount > 256) {
         return 0;
      }
      ifceBytes = DXBCInterfacesSize(interfaces);
   }
   // Summed in 64 bits, so that large sections cannot wrap the total before it is compared with
   // the limits.
   uint64_t words = 0;
   for (const DXBCWordStream &s : writer->sections) {
      words += s.count;
   }
   // Inputs, outputs and the shader are always present; each true flag adds one. The count has to
   // be final here, as the offset table's size depends on it.
   const uint32_t chunkCount = 3 + patchConstants + withInterfaces + withFeatures;
   const uint64_t shaderBytes = 8 + 4 * (2 + words);
   const uint64_t total = 32 + 4 * chunkCount + isgnBytes + pcsgBytes + osgnBytes +
                          ifceBytes + shaderBytes + (withFeatures ? 16 : 0);
   if (total > capacity || total > UINT32_MAX) {
      return 0;
   }

   // Six is the maximum: the three fixed chunks plus patch constants, interfaces and features.
   uint32_t offsets[6];
   uint32_t n = 0;
   uint32_t at = 32 + 4 * chunkCount;
   auto words32 = [&](uint32_t offset) { return reinterpret_cast<uint32_t *>(out + offset); };

   offsets[n++] = at;
   at += 4 * DXBC_SerializeSignature(type, kISGN, signatures->inputCount, signatures->inputs,
                                     false, words32(at));
   if (patchConstants) {
      offsets[n++] = at;
      at += 4 * DXBC_SerializeSignature(type, kPCSG, signatures->patchConstantCount,
                                        signatures->patchConstants, true, words32(at));
   }
   offsets[n++] = at;
   at += 4 * DXBC_SerializeSignature(type, outFourcc, signatures->outputCount,
                                     signatures->outputs, true, words32(at));
   if (withInterfaces) {
      offsets[n++] = at;
      at += 4 * DXBC_SerializeInterfaces(interfaces, words32(at));
   }

   offsets[n++] = at;
   uint32_t fourcc = 0, versionBits = 0;
   switch (version) {
   case 40: fourcc = kSHDR; versionBits = 0x40; break;
   case 41: fourcc = kSHDR; versionBits = 0x41; break;
   case 50: fourcc = kSHEX; versionBits = 0x50; break;
   default: break;
   }
   DXBCPut32(out + at, fourcc);
   DXBCPut32(out + at + 4, (uint32_t)(4 * (2 + words)));
   // Program type in the high half, version in the low: a vertex shader at version 40 gives
   // 0x00010040.
   DXBCPut32(out + at + 8, versionBits | type << 16);
   // The length in words counts the version word and itself, hence the 2.
   DXBCPut32(out + at + 12, (uint32_t)(2 + words));
   at += 16;
   // Sections are joined in index order. Empty ones are skipped because their words pointer may be
   // null.
   for (const DXBCWordStream &s : writer->sections) {
      if (s.count > 0) {
         memcpy(out + at, s.words, 4 * (size_t)s.count);
         at += 4 * s.count;
      }
   }
   if (withFeatures) {
      offsets[n++] = at;
      DXBCPut32(out + at, kSFI0);
      DXBCPut32(out + at + 4, 8);
      DXBCPut32(out + at + 8, writer->featureFlags);
      DXBCPut32(out + at + 12, 0);
      at += 16;
   }
   // Catches a size helper that has drifted from its chunk writer; this runs after the bytes are
   // written, so it reports the mismatch and does not prevent it.
   VERIFY(n == chunkCount && at == total);

   DXBCPut32(out, kDXBC);
   DXBCPut32(out + 20, 1);
   DXBCPut32(out + 24, at);
   DXBCPut32(out + 28, chunkCount);
   for (uint32_t i = 0; i < n; i++) {
      DXBCPut32(out + 32 + 4 * i, offsets[i]);
   }
   // Covers everything from byte 20 on and lands in bytes 4 to 19, so all other fields have to be
   // final. A 200-byte container hashes 50 - 5 = 45 words.
   DXBC_Checksum(out + 20, at / 4 - 5, out + 4);
   return at;
}


// Returns a pointer to the data after the chunk's 8-byte header, starting with the version word,
// or null. chunkSize is set only on success.
const uint8_t *
DXBC_FindShaderChunk(const uint8_t *container,   // IN
                     uint32_t size,              // IN: bytes
                     uint32_t *chunkSize)        // OUT
{
   // The size test comes first, since the reads after it need the full 32-byte header.
   if (size < 32 || DXBCGet32(container) != kDXBC || DXBCGet32(container + 20) != 1 ||
       DXBCGet32(container + 24) != size) {
      return nullptr;
   }
   uint32_t count = DXBCGet32(container + 28);
   // The limit of 1000 keeps 32 + 4 * count at 4032 or less, so the sum cannot wrap.
   if (count < 1 || count > 1000 || size < 32 + 4 * count) {
      return nullptr;
   }
   for (uint32_t i = 0; i < count; i++) {
      // Held in 64 bits so that adding 8 and the data size to a value near 4 GB cannot wrap past
      // the size test.
      uint64_t offset = DXBCGet32(container + 32 + 4 * i);
      if (offset + 8 > size) {
         return nullptr;
      }
      uint32_t fourcc = DXBCGet32(container + offset);
      uint64_t dataSize = DXBCGet32(container + offset + 4);
      if (dataSize > size || offset + 8 + dataSize > size) {
         return nullptr;
      }
      // The first match ends the search. A chunk before it with bad bounds fails the whole lookup,
      // while those after it are not examined.
      if (fourcc == kSHDR || fourcc == kSHEX) {
         *chunkSize = (uint32_t)dataSize;
         return container + offset + 8;
      }
   }
   return nullptr;
}
