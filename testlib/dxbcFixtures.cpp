/*
 * Small DXBC containers of every stage and version. Instructions go
 * through DXBC_EmitInstruction; declarations whose fields the emitter
 * leaves out (topologies, counts, thread groups) are written as raw
 * words with DXBC_Reserve, DXBC_Push and DXBC_Patch.
 */
#include "dxbcFixtures.h"

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "dxbc.h"

namespace nvltest {

namespace {

constexpr uint32_t kFloat = 3;   /* signature component type of 32-bit floats */
constexpr uint32_t kDcl = 0, kCode = 1;   /* the sections used */

// A register operand with a write mask, as destinations and declarations take it. Bit 0 of the
// mask is x, so 0x1 writes x, 0x7 writes xyz and 0xF all four.
SM4Operand
Reg(uint32_t type, uint32_t number, uint32_t mask)
{
   return DXBC_OperandMask(DXBC_OperandIndex0Imm(DXBC_Operand(type), number), mask);
}

// Sources pick components by swizzle instead of mask; 0, 1, 2, 3 is the identity, xyzw.
SM4Operand
Src(uint32_t type, uint32_t number)
{
   return DXBC_OperandSwizzle(DXBC_OperandIndex0Imm(DXBC_Operand(type), number), 0, 1, 2, 3);
}

// Gathers one program: instructions go into the writer by section, signature entries into set, and
// Finish joins the two. The destructor frees the writer, so pass a Builder by reference, as
// TriangleFactors takes it, and don't copy it.
struct Builder {
   DXBCWriter w;
   DXBCSignatureSet set;

   explicit Builder(uint32_t type)
   {
      DXBC_InitWriter(&w);
      DXBC_SetProgramType(&w, type);
      // The zeroed counts are what make Input start at slot 0 of each list.
      memset(&set, 0, sizeof set);
   }
   ~Builder() { DXBC_FreeWriter(&w); }

   void Emit(uint32_t section, SM4Instruction inst) { DXBC_EmitInstruction(&w, section, &inst); }

   /* A declaration of opcode, control bits and extra words, written raw. */
   void Raw(uint32_t opcode, uint32_t control, std::vector<uint32_t> extra = {})
   {
      uint32_t at = DXBC_Reserve(&w, kDcl);
      for (uint32_t word : extra) {
         DXBC_Push(&w, kDcl, word);
      }
      // The length counts the opcode word itself. For dcl_thread_group with {4, 2, 1} it is 4, and
      // the patched word is 155 | 4 << 24 = 0x0400009B.
      uint32_t length = 1 + (uint32_t)extra.size();
      DXBC_Patch(&w, kDcl, at, opcode | control << 11 | length << 24);
   }

   // Puts the system value into the declaration alone; the signature entry for the same register
   // has to be added through Input.
   void OutputSiv(uint32_t type, uint32_t reg, uint32_t mask, uint32_t name)
   {
      SM4Instruction out = DXBC_InstD(SM4_OP_DCL_OUTPUT_SIV, Reg(type, reg, mask));
      DXBC_InstSetSystemValue(&out, name);
      Emit(kDcl, out);
   }

   // An entry holds component type, register, mask and semantic name, in that order. Register and
   // mask should agree with what the program declares.
   void Input(uint32_t kind, DXBCSignatureEntry e)
   {
      switch (kind) {
      case 0: set.inputs[set.inputCount++] = e; break;
      case 1: set.outputs[set.outputCount++] = e; break;
      default: set.patchConstants[set.patchConstantCount++] = e; break;
      }
   }

   std::vector<uint8_t> Finish(uint32_t version)
   {
      // The buffer starts at the writer's upper bound and is cut to the size actually written. A
      // size of 0 leaves an empty vector, which DxbcFixtures skips.
      std::vector<uint8_t> out(DXBC_MaxSerializedSize(&w));
      uint32_t size = DXBC_Serialize(&w, nullptr, &set, version, out.data(), out.size());
      out.resize(size);
      return out;
   }
};

// Semantic names for signature entries. They are numbered apart from the system values given to
// OutputSiv: position is 0 here but 1 there.
constexpr uint32_t kSemPosition = 0, kSemColor = 1, kSemGeneric = 4;
enum { kIn = 0, kOut = 1, kPatch = 2 };

// Computes o0 = v0 + (0.5, 0, 0, 0) by way of r0, so an input of (1, 2, 3, 1) gives the position
// (1.5, 2, 3, 1).
std::vector<uint8_t>
VertexProgram(uint32_t version)
{
   Builder b(kDxbcVertex);
   b.Emit(kDcl, DXBC_InstD(95 /* dcl_input */, Reg(SM4_OPERAND_INPUT, 0, 0xF)));
   b.OutputSiv(SM4_OPERAND_OUTPUT, 0, 0xF, 1 /* position */);
   SM4Instruction temps = DXBC_Inst(SM4_OP_DCL_TEMPS);
   DXBC_InstSetControl(&temps, 1);
   b.Emit(kDcl, temps);
   b.Emit(kCode, DXBC_InstDSS(0 /* add */, Reg(SM4_OPERAND_TEMP, 0, 0xF),
                              Src(SM4_OPERAND_INPUT, 0),
                              DXBC_ImmFloat4(0.5f, 0.0f, 0.0f, 0.0f)));
   b.Emit(kCode, DXBC_InstDS(SM4_OP_MOV, Reg(SM4_OPERAND_OUTPUT, 0, 0xF),
                             Src(SM4_OPERAND_TEMP, 0)));
   b.Emit(kCode, DXBC_Inst(62 /* ret */));
   b.Input(kIn, {kFloat, 0, 0xF, kSemGeneric});
   b.Input(kOut, {kFloat, 0, 0xF, kSemPosition});
   return b.Finish(version);
}

std::vector<uint8_t>
PixelProgram(uint32_t version)
{
   Builder b(kDxbcPixel);
   SM4Instruction in = DXBC_InstD(SM4_OP_DCL_INPUT_PS, Reg(SM4_OPERAND_INPUT, 1, 0xF));
   DXBC_InstSetControl(&in, 2 /* linear */);
   b.Emit(kDcl, in);
   b.Emit(kDcl, DXBC_InstD(101 /* dcl_output */, Reg(SM4_OPERAND_OUTPUT, 0, 0xF)));
   SM4Instruction mul = DXBC_InstDSS(56 /* mul */, Reg(SM4_OPERAND_OUTPUT, 0, 0xF),
                                     Src(SM4_OPERAND_INPUT, 1),
                                     DXBC_ImmFloat4(1.0f, 0.25f, 0.0f, 2.0f));
   // Saturation clamps the product to 0..1: with v1 = (0.5, 1, 1, 1) the output is (0.5, 0.25, 0,
   // 1), where w would otherwise be 2.
   DXBC_InstSetSaturate(&mul, 1);
   b.Emit(kCode, mul);
   b.Emit(kCode, DXBC_Inst(62 /* ret */));
   // Position takes register 0 of the signature, which is why the code reads its generic input
   // from v1.
   b.Input(kIn, {kFloat, 0, 0xF, kSemPosition});
   b.Input(kIn, {kFloat, 1, 0xF, kSemGeneric});
   b.Input(kOut, {kFloat, 0, 0xF, kSemColor});
   return b.Finish(version);
}

std::vector<uint8_t>
GeometryProgram(uint32_t version)
{
   Builder b(kDxbcGeometry);
   b.Raw(93 /* dcl_inputPrimitive */, 1 /* point */);
   b.Raw(92 /* dcl_outputTopology */, 1 /* pointlist */);
   // In this declaration the first index is the number of vertices, 1 for a point, and the second
   // is the register: v[1][0].
   SM4Operand in = DXBC_OperandIndex1Imm(Reg(SM4_OPERAND_INPUT, 1, 0xF), 0);
   b.Emit(kDcl, DXBC_InstD(95 /* dcl_input */, in));
   b.OutputSiv(SM4_OPERAND_OUTPUT, 0, 0xF, 1 /* position */);
   b.Raw(94 /* dcl_max_output_vertex_count */, 0, {1});
   // In a read the first index picks the vertex instead, so this is vertex 0, register 0.
   SM4Operand v00 = DXBC_OperandSwizzle(
      DXBC_OperandIndex1Imm(DXBC_OperandIndex0Imm(DXBC_Operand(SM4_OPERAND_INPUT), 0), 0),
      0, 1, 2, 3);
   b.Emit(kCode, DXBC_InstDS(SM4_OP_MOV, Reg(SM4_OPERAND_OUTPUT, 0, 0xF), v00));
   b.Emit(kCode, DXBC_Inst(19 /* emit */));
   b.Emit(kCode, DXBC_Inst(62 /* ret */));
   b.Input(kIn, {kFloat, 0, 0xF, kSemPosition});
   b.Input(kOut, {kFloat, 0, 0xF, kSemPosition});
   return b.Finish(version);
}

std::vector<uint8_t>
ComputeProgram(uint32_t version)
{
   Builder b(kDxbcCompute);
   b.Raw(155 /* dcl_thread_group */, 0, {4, 2, 1});
   b.Emit(kCode, DXBC_Inst(62 /* ret */));
   return b.Finish(version);
}

/* Triangle tessellation factors: three edges and the inside, URGO 27-30. */
void
TriangleFactors(Builder &b)
{
   // One factor per register 0 to 3, in x alone, matching the outputs that HullProgram's fork
   // phase writes. DomainProgram lists the same entries so that the two stages agree.
   for (uint32_t i = 0; i < 4; i++) {
      b.Input(kPatch, {kFloat, i, 0x1, 27 + i});
   }
}

std::vector<uint8_t>
HullProgram()
{
   Builder b(kDxbcHull);
   b.Raw(113 /* hs_decls */, 0);
   b.Raw(147 /* dcl_input_control_point_count */, 3);
   b.Raw(148 /* dcl_output_control_point_count */, 3);
   b.Raw(149 /* dcl_tess_domain */, 2 /* tri */);
   b.Raw(150 /* dcl_tess_partitioning */, 1 /* integer */);
   b.Raw(151 /* dcl_tess_output_primitive */, 3 /* triangle_cw */);
   // What follows belongs to the fork phase, so the factor outputs must be declared after this
   // word. There is no control point phase, which means the input control points pass through
   // unchanged.
   b.Raw(115 /* hs_fork_phase */, 0);
   for (uint32_t i = 0; i < 4; i++) {
      b.OutputSiv(SM4_OPERAND_OUTPUT, i, 0x1, 17 + i /* finalTri* factors */);
   }
   for (uint32_t i = 0; i < 4; i++) {
      // Registers 0 to 2, the edges, get 2.0 and register 3, the inside, gets 1.0.
      b.Emit(kCode, DXBC_InstDS(SM4_OP_MOV, Reg(SM4_OPERAND_OUTPUT, i, 0x1),
                                DXBC_ImmFloat(i == 3 ? 1.0f : 2.0f)));
   }
   b.Emit(kCode, DXBC_Inst(62 /* ret */));
   b.Input(kIn, {kFloat, 0, 0xF, kSemPosition});
   b.Input(kOut, {kFloat, 0, 0xF, kSemPosition});
   TriangleFactors(b);
   return b.Finish(50);
}

std::vector<uint8_t>
DomainProgram()
{
   Builder b(kDxbcDomain);
   b.Raw(147 /* dcl_input_control_point_count */, 3);
   b.Raw(149 /* dcl_tess_domain */, 2 /* tri */);
   b.Emit(kDcl, DXBC_InstD(95 /* dcl_input */, DXBC_OperandMask(DXBC_Operand(28), 0x7)));
   b.OutputSiv(SM4_OPERAND_OUTPUT, 0, 0xF, 1 /* position */);
   // The domain location has three components for a triangle, so the fourth swizzle slot just
   // repeats z; the 0x7 mask of the move ignores it.
   SM4Operand domain = DXBC_OperandSwizzle(DXBC_Operand(28 /* vDomain */), 0, 1, 2, 2);
   b.Emit(kCode, DXBC_InstDS(SM4_OP_MOV, Reg(SM4_OPERAND_OUTPUT, 0, 0x7), domain));
   // Fills the w that the first move left out: location (0.2, 0.3, 0.5) becomes position (0.2,
   // 0.3, 0.5, 1).
   b.Emit(kCode, DXBC_InstDS(SM4_OP_MOV, Reg(SM4_OPERAND_OUTPUT, 0, 0x8), DXBC_ImmFloat(1.0f)));
   b.Emit(kCode, DXBC_Inst(62 /* ret */));
   b.Input(kIn, {kFloat, 0, 0xF, kSemPosition});
   b.Input(kOut, {kFloat, 0, 0xF, kSemPosition});
   TriangleFactors(b);
   return b.Finish(50);
}

uint32_t
Get32(const uint8_t *p)
{
   uint32_t v;
   // Copied rather than dereferenced, so p needs no alignment. The word is taken in host order,
   // which fits the container's little-endian words on a little-endian host.
   memcpy(&v, p, 4);
   return v;
}

} // namespace


std::vector<uint8_t>
DxbcFixtureOf(uint32_t programType, uint32_t version)
{
   switch (programType) {
   case kDxbcVertex: return VertexProgram(version);
   case kDxbcPixel: return PixelProgram(version);
   case kDxbcGeometry: return GeometryProgram(version);
   case kDxbcCompute: return ComputeProgram(version);
   // Hull and domain shaders begin with shader model 5, so the lower versions give an empty
   // vector.
   case kDxbcHull: return version == 50 ? HullProgram() : std::vector<uint8_t>();
   case kDxbcDomain: return version == 50 ? DomainProgram() : std::vector<uint8_t>();
   default: return {};
   }
}


std::vector<DxbcFixture>
DxbcFixtures()
{
   // Indexed by program type, so the order must follow the kDxbc values, from kDxbcPixel = 0 to
   // kDxbcCompute = 5.
   static const char *const kStage[] = {"ps", "vs", "gs", "hs", "ds", "cs"};
   std::vector<DxbcFixture> out;
   for (uint32_t type = 0; type < 6; type++) {
      for (uint32_t version : {40u, 41u, 50u}) {
         std::vector<uint8_t> c = DxbcFixtureOf(type, version);
         if (!c.empty()) {
            // Version 41 splits into 41 / 10 = 4 and 41 % 10 = 1, which makes "vs_4_1" for type 1.
            out.push_back({std::string(kStage[type]) + "_" + std::to_string(version / 10) +
                              "_" + std::to_string(version % 10),
                           std::move(c)});
         }
      }
   }
   return out;
}


std::vector<uint32_t>
DxbcGuestForm(const std::vector<uint8_t> &container)
{
   uint32_t size = 0;
   const uint8_t *shader = DXBC_FindShaderChunk(container.data(), (uint32_t)container.size(),
                                                &size);
   if (shader == nullptr) {
      return {};
   }
   std::vector<uint32_t> out(size / 4);
   memcpy(out.data(), shader, out.size() * 4);

   /* The signature chunks: inputs, outputs, patch constants. */
   std::vector<uint32_t> entries[3];
   const uint8_t *b = container.data();
   // The container header holds the chunk count at byte 28 and the table of chunk offsets from
   // byte 32. Both are used as they stand, so the container has to be well formed.
   uint32_t count = Get32(b + 28);
   for (uint32_t i = 0; i < count; i++) {
      uint32_t off = Get32(b + 32 + 4 * i);
      std::string fourcc(reinterpret_cast<const char *>(b + off), 4);
      int which = fourcc == "ISGN" ? 0 : fourcc == "OSGN" || fourcc == "OSG5" ? 1
                : fourcc == "PCSG" ? 2 : -1;
      // Other chunks, the shader itself among them, add nothing to the trailer.
      if (which < 0) {
         continue;
      }
      const uint8_t *d = b + off + 8;
      // An OSG5 entry has a stream word in front of the usual 24 bytes. Skipping it lets the same
      // offsets serve both layouts: entry 1 is read from d + 40 in OSG5 and from d + 32 elsewhere.
      uint32_t element = fourcc == "OSG5" ? 28 : 24;
      uint32_t n = Get32(d);
      for (uint32_t k = 0; k < n; k++) {
         const uint8_t *e = d + 8 + element * k + (element == 28 ? 4 : 0);
         uint32_t name = Get32(e + 8);
         entries[which].insert(entries[which].end(),
                               {Get32(e + 16), name > 22 ? 0 : name, e[20], 0, 0});
      }
   }
   // All three counts come before the first entry. One input and one output make a trailer of 1 +
   // 3 + 2 * 5 = 14 words.
   out.push_back(0x08A92D12);
   for (const std::vector<uint32_t> &e : entries) {
      out.push_back((uint32_t)e.size() / 5);
   }
   for (const std::vector<uint32_t> &e : entries) {
      out.insert(out.end(), e.begin(), e.end());
   }
   return out;
}


std::vector<std::vector<uint8_t>>
DxbcEmbeddedContainers(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   std::vector<std::vector<uint8_t>> out;
   // The four letters may also occur as plain data, so each hit is only a candidate. The search
   // resumes one byte further on, whether or not the hit was accepted. An unreadable file gives an
   // empty string and no hits.
   for (size_t at = file.find("DXBC"); at != std::string::npos; at = file.find("DXBC", at + 1)) {
      // Too little room is left for a header, and later hits would have even less.
      if (at + 32 > file.size()) {
         break;
      }
      uint32_t one, size;
      memcpy(&one, file.data() + at + 20, 4);
      memcpy(&size, file.data() + at + 24, 4);
      if (one == 1 && size >= 32 && size % 4 == 0 && at + size <= file.size()) {
         out.emplace_back(file.begin() + at, file.begin() + at + size);
      }
   }
   return out;
}


std::vector<std::vector<uint8_t>>
DxbcRealContainers()
{
   /* Kept as strings while deduplicating: GCC's -O3 misreads the vector comparison. */
   std::set<std::string> distinct;
   for (const char *program : {"/usr/bin/vkd3d-gears", "/usr/bin/vkd3d-triangle"}) {
      for (const std::vector<uint8_t> &c : DxbcEmbeddedContainers(program)) {
         distinct.insert(std::string(c.begin(), c.end()));
      }
   }
   std::vector<std::vector<uint8_t>> out;
   // The set hands the containers out in byte order, not in the order of the programs.
   for (const std::string &c : distinct) {
      out.emplace_back(c.begin(), c.end());
   }
   return out;
}


std::vector<DxbcFixture>
DxbcCompiledContainers()
{
   std::vector<DxbcFixture> out;
   std::error_code ec;
   // With the error code overload a missing directory yields an empty range instead of an
   // exception.
   for (const std::filesystem::directory_entry &e :
        std::filesystem::directory_iterator(NVL_HLSL_DATA_DIR, ec)) {
      if (e.path().extension() != ".dxbc") {
         continue;
      }
      std::ifstream in(e.path(), std::ios::binary);
      out.push_back({e.path().stem().string(),
                     std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>())});
   }
   // Directory order is unspecified; sorting keeps test order stable.
   std::sort(out.begin(), out.end(),
             [](const DxbcFixture &a, const DxbcFixture &b) { return a.name < b.name; });
   return out;
}


std::vector<uint32_t>
DxbcSelectOneConditions(const std::vector<uint32_t> &guest)
{
   std::vector<uint32_t> out = guest;
   // Word 1 is the shader's length in words, counting the two header words. It bounds the walk, so
   // the signature trailer behind it is never taken for instructions.
   if (out.size() < 2 || out[1] > out.size()) {
      return out;
   }
   for (uint32_t at = 2; at < out[1];) {
      const uint32_t token = out[at];
      const uint32_t opcode = token & 0x7FF;
      uint32_t length = (token >> 24) & 0x7F;
      if (opcode == 53) {   /* customdata: the length is the next word */
         length = at + 1 < out[1] ? out[at + 1] : 0;
      }
      // A zero length would keep the walk on the same word forever.
      if (length == 0) {
         break;
      }
      const bool condition = opcode == 3 || opcode == 5 || opcode == 8 || opcode == 13 ||
                             opcode == 31 || opcode == 63;
      // With bit 31 set, an extended opcode word sits between the token and the operand, so at + 1
      // would not be the condition.
      if (condition && (token & 0x80000000u) == 0 && length >= 2 && at + 1 < out[1]) {
         uint32_t &operand = out[at + 1];
         const uint32_t swizzle = (operand >> 4) & 0xFF;
         const uint32_t first = swizzle & 3;
         // Multiplying by 0x55 repeats a two-bit component four times: z is 2 and gives 0xAA. The
         // identity swizzle 0xE4 starts with 0 and fails the test.
         const bool replicated = swizzle == first * 0x55;
         if ((operand & 3) == 2 && ((operand >> 2) & 3) == 1 && replicated) {
            // Replaces selection mode and swizzle, bits 2 to 11, and keeps the rest. For r0.zzzz
            // the low twelve bits go from 0xAA6 to 0x02A. The instruction keeps its length, so no
            // other word has to move.
            operand = (operand & ~0xFFCu) | 2u << 2 | first << 4;
         }
      }
      at += length;
   }
   return out;
}

} // namespace nvltest
