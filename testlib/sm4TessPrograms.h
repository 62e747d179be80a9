/*
 * sm4TessPrograms.h --
 *
 *    Hull and domain programs in the form fxc writes them: a control-point
 *    phase that passes its point through with v[vOutputControlPointID][0]
 *    (or v[r0.y][r0.x] over an index range of two inputs),
 *    fork phases that write the edge factors through o[vForkInstanceID]
 *    over a dcl_index_range, a join phase for the
 *    inside factor, and domain programs that read vicp[r0.x][n]. Built with
 *    the DXBC token emitter, in the guest form (program words, then the
 *    signature trailer).
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "sm4Programs.h"

namespace nvltest {

/* The operand types and opcodes these programs use beyond the header's. */
enum {
   kTessOpFtou = 28, kTessOpRet = 62, kTessOpMul = 56, kTessOpIndexRange = 91,
   kTessOpInput = 95, kTessOpOutput = 101, kTessOpHsDecls = 113, kTessOpCpPhase = 114,
   kTessOpForkPhase = 115, kTessOpJoinPhase = 116, kTessOpInCount = 147,
   kTessOpOutCount = 148, kTessOpDomain = 149, kTessOpPartitioning = 150,
   kTessOpOutPrimitive = 151, kTessOpMaxFactor = 152, kTessOpForkCount = 153,
};
enum {
   kTessOutputCpId = 22, kTessForkInstance = 23, kTessInputCp = 25, kTessPatchConstant = 27,
   kTessDomainPoint = 28,
};

/* vOutputControlPointID, a one-component register. */
inline SM4Operand
TessOutputCpId()
{
   SM4Operand op = DXBC_Operand(kTessOutputCpId);
   op.numComponents = 1;
   return op;
}

/* vForkInstanceID.x */
inline SM4Operand
TessForkInstanceX()
{
   return DXBC_OperandSelect(DXBC_Operand(kTessForkInstance), 0);
}

/* An instruction written by the emitter, with extra words after its operands. */
inline Words
TessWithWords(Words inst, std::initializer_list<uint32_t> extra)
{
   inst.insert(inst.end(), extra);
   inst[0] = (inst[0] & ~(0x7Fu << 24)) | (uint32_t)inst.size() << 24;
   return inst;
}

inline float
TessFloatOf(uint32_t bits)
{
   float f;
   memcpy(&f, &bits, sizeof f);
   return f;
}

inline uint32_t
TessBitsOf(float f)
{
   uint32_t bits;
   memcpy(&bits, &f, sizeof bits);
   return bits;
}

/* r<n>.x as a relative index register. */
inline SM4Operand
TessIndexRegister(uint32_t n, uint32_t c = 0)
{
   return SM4Sel(SM4_OPERAND_TEMP, n, c);
}

/* A two-dimensional register [point][reg], the point immediate or r<rel>.x. */
inline SM4Operand
TessPoint(uint32_t type, int32_t point, uint32_t reg, int32_t rel = -1)
{
   SM4Operand op = DXBC_Operand(type);
   op = DXBC_OperandIndex0Imm(op, point < 0 ? 0 : (uint32_t)point);
   op = DXBC_OperandIndex1Imm(op, reg);
   if (rel >= 0) {
      op = DXBC_OperandIndex0Rel(op, 0, TessIndexRegister((uint32_t)rel));
   }
   return op;
}

inline Words
TessDclInput(SM4Operand op)
{
   return SM4Emit(DXBC_InstD(kTessOpInput, op));
}

inline Words
TessDclOutputSiv(uint32_t reg, uint32_t mask, uint32_t name)
{
   SM4Instruction out = DXBC_InstD(SM4_OP_DCL_OUTPUT_SIV, SM4Dst(SM4_OPERAND_OUTPUT, reg, mask));
   DXBC_InstSetSystemValue(&out, name);
   return SM4Emit(out);
}

struct TessProgram {
   std::string name;
   uint32_t type;            /* kSM4Hull or kSM4Domain */
   uint32_t inputPoints;
   uint32_t outputPoints;    /* hull only */
   Words guest;              /* program words and the signature trailer */
   std::vector<uint8_t> container;   /* the same program in a DXBC container */
};

/* A signature element: register, the trailer's system-value name, mask, URGO semantic. */
struct TessElement {
   uint32_t reg, name, mask, semantic;
};
using TessSignature = std::vector<TessElement>;

/* Both forms of a program: the guest words with their trailer, and a container. */
inline void
TessFinish(uint32_t type, const Words &body, const TessSignature (&sig)[3], Words *guest,
           std::vector<uint8_t> *container)
{
   Words trailer[3];
   DXBCSignatureSet set;
   memset(&set, 0, sizeof set);
   DXBCSignatureEntry *lists[3] = {set.inputs, set.outputs, set.patchConstants};
   uint32_t *counts[3] = {&set.inputCount, &set.outputCount, &set.patchConstantCount};
   for (uint32_t k = 0; k < 3; k++) {
      for (const TessElement &e : sig[k]) {
         trailer[k].insert(trailer[k].end(), {e.reg, e.name, e.mask, 0, 0});
         lists[k][(*counts[k])++] = {3 /* float */, e.reg, e.mask, e.semantic};
      }
   }
   *guest = SM4Words(type, 50, body, SM4Trailer(trailer[0], trailer[1], trailer[2]));
   DXBCWriter w;
   DXBC_InitWriter(&w);
   DXBC_SetProgramType(&w, type);
   for (uint32_t word : body) {
      DXBC_Push(&w, 0, word);
   }
   container->resize(DXBC_MaxSerializedSize(&w) + 4096);
   container->resize(DXBC_Serialize(&w, nullptr, &set, 50, container->data(), container->size()));
   DXBC_FreeWriter(&w);
}

/* The hull forms a table row can ask for. */
struct HullForm {
   uint32_t inputPoints, outputPoints;
   bool controlPointPhase;       /* pass-through through v[vOutputControlPointID][0] */
   bool controlPointIndexedOut;  /* ... written through o[r0.y] over the range o0-o1 */
   bool forkReadsPoints;         /* the fork phase copies vicp[vForkInstanceID][0] to o4 */
   float edge, inside;
   bool controlPointIndexedIn = false;   /* ... read as v[r0.y][r0.x] over the range v0-v1 */
};

/* Position in, position out, and the triangle factors: three edges and the inside. */
inline void
TessTriangleSignatures(TessSignature (&sig)[3], bool generic1, bool generic4)
{
   sig[0] = {{0, 0, 0xF, 0 /* position */}};
   sig[1] = {{0, 1, 0xF, 0}};
   if (generic1) {
      sig[1].push_back({1, 0, 0xF, 4 | 1u << 8 /* GENERIC[1] */});
   }
   for (uint32_t i = 0; i < 4; i++) {
      sig[2].push_back({i, 17 + i, 0x1, 27 + i});
   }
   if (generic4) {
      sig[2].push_back({4, 0, 0xF, 4 | 4u << 8});
   }
}

inline void
TessHull(const HullForm &f, Words *guest, std::vector<uint8_t> *container)
{
   Words body = SM4Cat({
      SM4Raw(kTessOpHsDecls),
      SM4Raw(kTessOpInCount, f.inputPoints),
      SM4Raw(kTessOpOutCount, f.outputPoints),
      SM4Raw(kTessOpDomain, 2 /* tri */),
      SM4Raw(kTessOpPartitioning, 1 /* integer */),
      SM4Raw(kTessOpOutPrimitive, 3 /* triangle_cw */),
      SM4Raw(kTessOpMaxFactor, 0, {TessBitsOf(64.0f)}),
   });
   const uint32_t outputs = f.controlPointIndexedOut ? 2 : 1;
   if (f.controlPointPhase) {
      Words cp = SM4Cat({
         SM4Raw(kTessOpCpPhase),
         TessDclInput(DXBC_Operand(kTessOutputCpId)),
         TessDclInput(DXBC_OperandMask(TessPoint(SM4_OPERAND_INPUT, (int32_t)f.inputPoints, 0),
                                       0xF)),
      });
      if (f.controlPointIndexedIn) {
         SM4Operand v1 = DXBC_OperandMask(TessPoint(SM4_OPERAND_INPUT, (int32_t)f.inputPoints, 1),
                                          0xF);
         SM4Operand v0 = DXBC_OperandMask(TessPoint(SM4_OPERAND_INPUT, (int32_t)f.inputPoints, 0),
                                          0xF);
         cp = SM4Cat({cp, TessDclInput(v1),
                      TessWithWords(SM4Emit(DXBC_InstD(kTessOpIndexRange, v0)), {2})});
      }
      for (uint32_t r = 0; r < outputs; r++) {
         cp = SM4Cat({cp, SM4Emit(DXBC_InstD(kTessOpOutput, SM4Dst(SM4_OPERAND_OUTPUT, r)))});
      }
      if (f.controlPointIndexedOut) {
         cp = SM4Cat({cp, TessWithWords(SM4Emit(DXBC_InstD(kTessOpIndexRange,
                                                          SM4Dst(SM4_OPERAND_OUTPUT, 0))),
                                       {2})});
      }
      cp = SM4Cat({cp, SM4Temps(1),
                   SM4Emit(DXBC_InstDS(SM4_OP_MOV, SM4Dst(SM4_OPERAND_TEMP, 0, 0x1),
                                       TessOutputCpId()))});
      SM4Operand from = DXBC_OperandSwizzle(TessPoint(SM4_OPERAND_INPUT, 0, 0, 0), 0, 1, 2, 3);
      if (f.controlPointIndexedIn) {
         /* r0.y = vOutputControlPointID, r0.x = 0: point and register both chosen at run time. */
         cp = SM4Cat({cp, SM4Emit(DXBC_InstDS(SM4_OP_MOV, SM4Dst(SM4_OPERAND_TEMP, 0, 0x2),
                                              TessOutputCpId())),
                      SM4Emit(DXBC_InstDS(SM4_OP_MOV, SM4Dst(SM4_OPERAND_TEMP, 0, 0x1),
                                          DXBC_ImmInt(0)))});
         SM4Operand op = TessPoint(SM4_OPERAND_INPUT, 0, 0);
         op = DXBC_OperandIndex0Rel(op, 0, TessIndexRegister(0, 1));
         op = DXBC_OperandIndex1Rel(op, 0, TessIndexRegister(0, 0));
         from = DXBC_OperandSwizzle(op, 0, 1, 2, 3);
      }
      if (f.controlPointIndexedOut) {
         /* r0.y = 0: the register is chosen at run time, as a loop over outputs would. */
         cp = SM4Cat({cp, SM4Emit(DXBC_InstDS(SM4_OP_MOV, SM4Dst(SM4_OPERAND_TEMP, 0, 0x2),
                                              DXBC_ImmInt(0)))});
         SM4Operand to = DXBC_OperandMask(
            DXBC_OperandIndex0Rel(DXBC_Operand(SM4_OPERAND_OUTPUT), 0, TessIndexRegister(0, 1)),
            0xF);
         cp = SM4Cat({cp, SM4Emit(DXBC_InstDS(SM4_OP_MOV, to, from)),
                      SM4Emit(DXBC_InstDS(SM4_OP_MOV, SM4Dst(SM4_OPERAND_OUTPUT, 1),
                                          DXBC_ImmFloat4(0, 0, 0, 1)))});
      } else {
         cp = SM4Cat({cp, SM4Emit(DXBC_InstDS(SM4_OP_MOV, SM4Dst(SM4_OPERAND_OUTPUT, 0), from))});
      }
      body = SM4Cat({body, cp, SM4Raw(kTessOpRet)});
   }
   /* Fork phase: the three edge factors through o[vForkInstanceID], over their index range. */
   Words fork = SM4Cat({
      SM4Raw(kTessOpForkPhase),
      SM4Raw(kTessOpForkCount, 0, {3}),
      TessDclInput(DXBC_Operand(kTessForkInstance)),
      TessDclOutputSiv(0, 0x1, 17),
      TessDclOutputSiv(1, 0x1, 18),
      TessDclOutputSiv(2, 0x1, 19),
      SM4Temps(1),
   });
   fork = SM4Cat({fork, TessWithWords(SM4Emit(DXBC_InstD(kTessOpIndexRange,
                                                        SM4Dst(SM4_OPERAND_OUTPUT, 0, 0x1))),
                                     {3})});
   SM4Operand edgeOut = DXBC_OperandMask(
      DXBC_OperandIndex0Rel(DXBC_Operand(SM4_OPERAND_OUTPUT), 0, TessIndexRegister(0)), 0x1);
   fork = SM4Cat({fork,
                  SM4Emit(DXBC_InstDS(SM4_OP_MOV, SM4Dst(SM4_OPERAND_TEMP, 0, 0x1),
                                      TessForkInstanceX())),
                  SM4Emit(DXBC_InstDS(SM4_OP_MOV, edgeOut, DXBC_ImmFloat(f.edge))),
                  SM4Raw(kTessOpRet)});
   body = SM4Cat({body, fork});
   if (f.forkReadsPoints) {
      Words copy = SM4Cat({
         SM4Raw(kTessOpForkPhase),
         TessDclInput(DXBC_Operand(kTessForkInstance)),
         TessDclInput(DXBC_OperandMask(TessPoint(kTessInputCp, (int32_t)f.inputPoints, 0), 0xF)),
         SM4Emit(DXBC_InstD(kTessOpOutput, SM4Dst(SM4_OPERAND_OUTPUT, 4))),
         SM4Temps(1),
         SM4Emit(DXBC_InstDS(SM4_OP_MOV, SM4Dst(SM4_OPERAND_TEMP, 0, 0x1),
                             TessForkInstanceX())),
         SM4Emit(DXBC_InstDS(SM4_OP_MOV, SM4Dst(SM4_OPERAND_OUTPUT, 4),
                             DXBC_OperandSwizzle(TessPoint(kTessInputCp, 0, 0, 0), 0, 1, 2, 3))),
         SM4Raw(kTessOpRet),
      });
      body = SM4Cat({body, copy});
   }
   body = SM4Cat({body, SM4Raw(kTessOpJoinPhase), TessDclOutputSiv(3, 0x1, 20),
                  SM4Emit(DXBC_InstDS(SM4_OP_MOV, SM4Dst(SM4_OPERAND_OUTPUT, 3, 0x1),
                                      DXBC_ImmFloat(f.inside))),
                  SM4Raw(kTessOpRet)});
   TessSignature sig[3];
   TessTriangleSignatures(sig, f.controlPointIndexedOut, f.forkReadsPoints);
   sig[1][0].name = 0;   /* a control point's position is no system value */
   if (f.controlPointIndexedIn) {
      sig[0].push_back({1, 0, 0xF, 4 | 1u << 8 /* GENERIC[1] */});
   }
   TessFinish(kSM4Hull, body, sig, guest, container);
}

/*
 * A triangle-domain program: the position is the corner that vDomain's
 * largest weight names, read as vicp[r0.x][0] (so each corner of the
 * tessellated patch takes its control point's position).
 */
inline void
TessDomain(uint32_t inputPoints, Words *guest, std::vector<uint8_t> *container)
{
   /* r0.x = ftou(dot(vDomain, (0, 1, 2)) + 0.5) is the corner at a corner. */
   const uint32_t kDp3 = 16, kAdd = 0;
   Words body = SM4Cat({
      SM4Raw(kTessOpInCount, inputPoints),
      SM4Raw(kTessOpDomain, 2 /* tri */),
      TessDclInput(DXBC_OperandMask(DXBC_Operand(kTessDomainPoint), 0x7)),
      TessDclInput(DXBC_OperandMask(TessPoint(kTessInputCp, (int32_t)inputPoints, 0), 0xF)),
      TessDclOutputSiv(0, 0xF, 1 /* position */),
      SM4Temps(1),
      SM4Emit(DXBC_InstDSS(kDp3, SM4Dst(SM4_OPERAND_TEMP, 0, 0x1),
                           DXBC_OperandSwizzle(DXBC_Operand(kTessDomainPoint), 0, 1, 2, 2),
                           DXBC_ImmFloat4(0.0f, 1.0f, 2.0f, 0.0f))),
      SM4Emit(DXBC_InstDSS(kAdd, SM4Dst(SM4_OPERAND_TEMP, 0, 0x1),
                           SM4Sel(SM4_OPERAND_TEMP, 0, 0), DXBC_ImmFloat(0.5f))),
      SM4Emit(DXBC_InstDS(kTessOpFtou, SM4Dst(SM4_OPERAND_TEMP, 0, 0x1),
                          SM4Sel(SM4_OPERAND_TEMP, 0, 0))),
      SM4Emit(DXBC_InstDS(SM4_OP_MOV, SM4Dst(SM4_OPERAND_OUTPUT, 0),
                          DXBC_OperandSwizzle(TessPoint(kTessInputCp, 0, 0, 0), 0, 1, 2, 3))),
      SM4Raw(kTessOpRet),
   });
   TessSignature sig[3];
   TessTriangleSignatures(sig, false, false);
   TessFinish(kSM4Domain, body, sig, guest, container);
}

/*
 * A triangle-domain program that places the point as the domain
 * coordinates weigh the control points, each read as vicp[r0.x + k][0]
 * with r0.x = 0 computed at run time.
 */
inline void
TessDomainInterpolating(uint32_t inputPoints, Words *guest, std::vector<uint8_t> *container)
{
   const uint32_t kMad = 50;
   auto point = [](uint32_t k) {
      SM4Operand op = DXBC_OperandIndex1Imm(DXBC_OperandIndex0Imm(DXBC_Operand(kTessInputCp), 0), 0);
      op = DXBC_OperandIndex0Rel(op, k, TessIndexRegister(0));
      return DXBC_OperandSwizzle(op, 0, 1, 2, 3);
   };
   auto weight = [](uint32_t k) { return DXBC_OperandReplicate(DXBC_Operand(kTessDomainPoint), k); };
   Words body = SM4Cat({
      SM4Raw(kTessOpInCount, inputPoints),
      SM4Raw(kTessOpDomain, 2 /* tri */),
      TessDclInput(DXBC_OperandMask(DXBC_Operand(kTessDomainPoint), 0x7)),
      TessDclInput(DXBC_OperandMask(TessPoint(kTessInputCp, (int32_t)inputPoints, 0), 0xF)),
      TessDclOutputSiv(0, 0xF, 1 /* position */),
      SM4Temps(2),
      SM4Emit(DXBC_InstDSS(kTessOpMul, SM4Dst(SM4_OPERAND_TEMP, 0, 0x1), weight(0),
                           DXBC_ImmFloat(0.0f))),
      SM4Emit(DXBC_InstDS(kTessOpFtou, SM4Dst(SM4_OPERAND_TEMP, 0, 0x1),
                          SM4Sel(SM4_OPERAND_TEMP, 0, 0))),
      SM4Emit(DXBC_InstDSS(kTessOpMul, SM4Dst(SM4_OPERAND_TEMP, 1), weight(0), point(0))),
      SM4Emit(DXBC_InstDSSS(kMad, SM4Dst(SM4_OPERAND_TEMP, 1), weight(1), point(1),
                            SM4Src(SM4_OPERAND_TEMP, 1))),
      SM4Emit(DXBC_InstDSSS(kMad, SM4Dst(SM4_OPERAND_OUTPUT, 0), weight(2), point(2),
                            SM4Src(SM4_OPERAND_TEMP, 1))),
      SM4Raw(kTessOpRet),
   });
   TessSignature sig[3];
   TessTriangleSignatures(sig, false, false);
   TessFinish(kSM4Domain, body, sig, guest, container);
}

/* The table of forms: counts 3 and 32 in, 1, 3, 4 and 16 out. */
inline std::vector<TessProgram>
TessPrograms()
{
   std::vector<TessProgram> out;
   const struct {
      const char *name;
      HullForm form;
   } hulls[] = {
      {"HullPassThroughThreeToThree", {3, 3, true, false, false, 4.0f, 4.0f}},
      {"HullThirtyTwoToOne", {32, 1, true, false, false, 2.0f, 1.0f}},
      {"HullThreeToFour", {3, 4, true, false, false, 3.0f, 2.0f}},
      {"HullThirtyTwoToSixteen", {32, 16, true, false, false, 1.0f, 1.0f}},
      {"HullControlPointWrittenThroughAnIndex", {3, 3, true, true, false, 4.0f, 4.0f}},
      {"HullForkReadsInputPointsByInstance", {3, 3, true, false, true, 4.0f, 4.0f}},
      {"HullWithoutControlPointPhase", {3, 3, false, false, false, 2.0f, 2.0f}},
      {"HullControlPointReadThroughTwoIndices", {3, 3, true, false, false, 4.0f, 4.0f, true}},
   };
   for (const auto &h : hulls) {
      TessProgram p{h.name, kSM4Hull, h.form.inputPoints, h.form.outputPoints, {}, {}};
      TessHull(h.form, &p.guest, &p.container);
      out.push_back(std::move(p));
   }
   for (uint32_t n : {3u, 32u}) {
      TessProgram p{"DomainReadsItsPointsByIndex" + std::to_string(n), kSM4Domain, n, 0, {}, {}};
      TessDomain(n, &p.guest, &p.container);
      out.push_back(std::move(p));
   }
   TessProgram d{"DomainInterpolatesItsPointsByIndex", kSM4Domain, 3, 0, {}, {}};
   TessDomainInterpolating(3, &d.guest, &d.container);
   out.push_back(std::move(d));
   return out;
}

/*
 * The pair a draw test runs on each renderer: the pass-through hull at
 * factor 1 (so the patch comes out as its own triangle) and the
 * interpolating domain program.
 */
inline void
TessDrawPair(Words *hull, Words *domain)
{
   std::vector<uint8_t> unused;
   TessHull({3, 3, true, false, false, 1.0f, 1.0f}, hull, &unused);
   TessDomainInterpolating(3, domain, &unused);
}

/*
 * The vertex program of the draw: control point VERTEXID at IMMX[VERTEXID], as generic 0;
 * with `generic1`, also the point (0.5, 0.5, 0.5, 0.5) as generic 1, for hulls that
 * declare a second input (a hull that took it for the position would draw nothing).
 */
inline std::string
TessDrawVertexText(const float (&corners)[3][2], bool generic1 = false)
{
   std::string text = std::string("VERT\nDCL IN[0].x, VERTEXID\nDCL OUT[0], GENERIC[0]\n") +
                      (generic1 ? "DCL OUT[1], GENERIC[1]\n" : "") + "IMM ARRAY32 {";
   for (const auto &c : corners) {
      text += " {" + std::to_string(TessBitsOf(c[0])) + ", " + std::to_string(TessBitsOf(c[1])) +
              ", " + std::to_string(TessBitsOf(0.5f)) + ", " + std::to_string(TessBitsOf(1.0f)) +
              "}";
   }
   return text + " }\nDCL TEMP[0]\n0: MOV TEMP[0], IN[0].xxxx\n1: MOV OUT[0], IMMX[TEMP[0].x]\n" +
          (generic1 ? "2: MOV OUT[1], IMMX[TEMP[0].x].zzzz\n3: RET\n" : "2: RET\n");
}

} // namespace nvltest
