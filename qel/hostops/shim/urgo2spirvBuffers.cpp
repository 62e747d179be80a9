/*
 * urgo2spirvBuffers.cpp --
 *
 *    Raw and structured buffers, group-shared memory, atomics, counters
 *    and typed UAV access of the URGO-to-SPIR-V translator.
 */

#include "urgo2spirvInt.h"

namespace urgo2spirv {

/*
 * Buffers, shared memory and atomics.
 */

uint32_t
XAsUint(Ctx *c, uint32_t v)
{
   return Bitcast(c, SPIRV_TYPE_UINT, ScalarX(c, v));
}

bool
OpenMemory(Ctx *c, uint32_t file, int32_t index, Memory *m)
{
   m->file = file;
   m->slot = (uint32_t)index;
   m->image = 0;
   m->stride = 0;
   m->words = 0;
   if (index < 0) {
      return false;
   }
   if (file == URGO_FILE_UAV && index < 64 && c->uavImage[index] != SPIRV_EMIT_NO_IMAGE) {
      const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, c->uavImage[index]);
      if (c->uavKind[index] != URGO_DIM_RAW_BUFFER &&
          c->uavKind[index] != URGO_DIM_STRUCTURED_BUFFER) {
         return false;
      }
      m->image = TypedOp(c, SpvOpLoad, rec->imageTypeId, c->uavVar[index], 0, false);
      m->stride = c->uavStride[index];
      return true;
   }
   if (file == URGO_FILE_RES && index < 128 && c->resImage[index] != SPIRV_EMIT_NO_IMAGE &&
       (c->resKind[index] == URGO_DIM_RAW_BUFFER ||
        c->resKind[index] == URGO_DIM_STRUCTURED_BUFFER) &&
       !c->resCombined[index]) {
      const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, c->resImage[index]);
      m->image = TypedOp(c, SpvOpLoad, rec->imageTypeId, c->resVar[index], 0, false);
      m->stride = c->resStride[index];
      return true;
   }
   if (file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY && index < 32 && c->sharedVar[index] != 0) {
      m->stride = c->sharedStride[index];
      m->words = c->sharedWords[index];
      return true;
   }
   return false;
}

/* Shared memory has no robust access: word addresses stay inside the array. */
uint32_t
SharedPointer(Ctx *c, const Memory *m, uint32_t address)
{
   uint32_t clamped = SPIRVEmit_Op2(&c->b, GlslUMin, SPIRV_TYPE_UINT, address,
                                    SPIRVEmit_ConstantUint(&c->b, m->words - 1));
   return SPIRVEmit_AccessChain(&c->b, c->sharedPtr, c->sharedVar[m->slot], 0, clamped);
}

uint32_t
ReadWord(Ctx *c, const Memory *m, uint32_t address)
{
   if (m->file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY) {
      return Load(c, SPIRV_TYPE_UINT, SharedPointer(c, m, address));
   }
   uint32_t v = ImageInst(c, m->file == URGO_FILE_UAV ? SpvOpImageRead : SpvOpImageFetch,
                          SPIRV_TYPE_UVEC4, m->image, address, 0, 0, nullptr, 0);
   return SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, v, 0);
}

void
WriteWord(Ctx *c, const Memory *m, uint32_t address, uint32_t word)
{
   if (m->file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY) {
      Store(c, SharedPointer(c, m, address), word);
      return;
   }
   const uint32_t ops[3] = {m->image, address, Splat(c, SPIRV_TYPE_UVEC4, word)};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpImageWrite, 3, ops);
}

uint32_t
AddWords(Ctx *c, uint32_t address, uint32_t n)
{
   return n == 0 ? address
                 : SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_UINT, address,
                                 SPIRVEmit_ConstantUint(&c->b, n));
}

/* (offset >> 2) plus index times the stride of a structured access. */
uint32_t
WordAddress(Ctx *c, uint32_t offset, uint32_t index, uint32_t stride)
{
   uint32_t a = SPIRVEmit_Op2(&c->b, SpvOpShiftRightLogical, SPIRV_TYPE_UINT, XAsUint(c, offset),
                              SPIRVEmit_ConstantUint(&c->b, 2));
   if (index != 0) {
      a = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_UINT, a,
                        SPIRVEmit_Op2(&c->b, SpvOpIMul, SPIRV_TYPE_UINT, XAsUint(c, index),
                                      SPIRVEmit_ConstantUint(&c->b, stride)));
   }
   return a;
}

/*
 * The word an atomic's address operand names: (x * 4 * stride + y) >> 2 for
 * a structured resource (x the element, y the byte offset), else x >> 2.
 */
uint32_t
AtomicWordAddress(Ctx *c, uint32_t s0, uint32_t stride)
{
   if (stride == 0) {
      return WordAddress(c, s0, 0, 0);
   }
   uint32_t u = AsUint(c, s0);
   uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, u, 0);
   uint32_t y = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, u, 1);
   uint32_t bytes = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_UINT,
                                  SPIRVEmit_Op2(&c->b, SpvOpIMul, SPIRV_TYPE_UINT, x,
                                                SPIRVEmit_ConstantUint(&c->b, 4 * stride)),
                                  y);
   return SPIRVEmit_Op2(&c->b, SpvOpShiftRightLogical, SPIRV_TYPE_UINT, bytes,
                        SPIRVEmit_ConstantUint(&c->b, 2));
}

void
StoreZero(Ctx *c, const UrgoDstRecord *d)
{
   Urgo2Spirv_StoreDest(c, d, SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4), false);
}

void
TranslateLoadRaw(Ctx *c, const UrgoToken *t, bool structured, bool sat)
{
   const UrgoSrcRecord *res = &t->inst.src[structured ? 2 : 1];
   Memory m;
   if (!OpenMemory(c, res->file, res->relative ? -1 : Signed(res->index, 15), &m)) {
      if (res->file == URGO_FILE_UAV) {
         StoreZero(c, &t->inst.dst[0]);
      } else {
         Urgo2SpirvFail(c, "raw access to undeclared memory");
      }
      return;
   }
   uint32_t s0 = Urgo2Spirv_LoadSource(c, t, 0);
   uint32_t s1 = structured ? Urgo2Spirv_LoadSource(c, t, 1) : 0;
   if (c->failed) {
      return;
   }
   uint32_t address = structured ? WordAddress(c, s1, s0, m.stride) : WordAddress(c, s0, 0, 0);
   uint32_t mask = t->inst.dst[0].mask;
   uint32_t swizzle = res->swizzle;
   uint32_t words[4] = {0, 0, 0, 0};
   uint32_t parts[4];
   for (uint32_t i = 0; i < 4; i++) {
      if (!((mask >> i) & 1)) {
         parts[i] = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_FLOAT);
         continue;
      }
      uint32_t sel = (swizzle >> (2 * i)) & 3;
      if (words[sel] == 0) {
         words[sel] = Bitcast(c, SPIRV_TYPE_FLOAT, ReadWord(c, &m, AddWords(c, address, sel)));
      }
      parts[i] = words[sel];
   }
   Urgo2Spirv_StoreDest(c, &t->inst.dst[0],
                        SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_VEC4, parts[0],
                                      parts[1], parts[2], parts[3]),
                        sat);
}

void
TranslateStoreRaw(Ctx *c, const UrgoToken *t, bool structured)
{
   const UrgoDstRecord *dt = &t->inst.dst[0];
   Memory m;
   if (!OpenMemory(c, dt->file, dt->relative ? -1 : Signed(dt->index, 16), &m) ||
       m.file == URGO_FILE_RES) {
      if (dt->file != URGO_FILE_UAV) {
         Urgo2SpirvFail(c, "raw store to undeclared memory");
      }
      return;   /* stores to an unbound UAV are dropped */
   }
   uint32_t s0 = Urgo2Spirv_LoadSource(c, t, 0);
   uint32_t s1 = Urgo2Spirv_LoadSource(c, t, 1);
   uint32_t value = structured ? Urgo2Spirv_LoadSource(c, t, 2) : s1;
   if (c->failed) {
      return;
   }
   uint32_t address = structured ? WordAddress(c, s1, s0, m.stride) : WordAddress(c, s0, 0, 0);
   uint32_t u = AsUint(c, value);
   uint32_t n = (uint32_t)__builtin_popcount(dt->mask);
   for (uint32_t i = 0; i < n; i++) {
      WriteWord(c, &m, AddWords(c, address, i),
                SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, u, i));
   }
}

uint32_t
AtomicOpcode(uint32_t opcode)
{
   switch (opcode) {
   case URGO_OP_ATOMIC_AND: case URGO_OP_IMM_ATOMIC_AND: return SpvOpAtomicAnd;
   case URGO_OP_ATOMIC_OR: case URGO_OP_IMM_ATOMIC_OR: return SpvOpAtomicOr;
   case URGO_OP_ATOMIC_XOR: case URGO_OP_IMM_ATOMIC_XOR: return SpvOpAtomicXor;
   case URGO_OP_ATOMIC_IADD: case URGO_OP_IMM_ATOMIC_IADD: return SpvOpAtomicIAdd;
   case URGO_OP_ATOMIC_IMAX: case URGO_OP_IMM_ATOMIC_IMAX: return SpvOpAtomicSMax;
   case URGO_OP_ATOMIC_IMIN: case URGO_OP_IMM_ATOMIC_IMIN: return SpvOpAtomicSMin;
   case URGO_OP_ATOMIC_UMAX: case URGO_OP_IMM_ATOMIC_UMAX: return SpvOpAtomicUMax;
   case URGO_OP_ATOMIC_UMIN: case URGO_OP_IMM_ATOMIC_UMIN: return SpvOpAtomicUMin;
   case URGO_OP_IMM_ATOMIC_EXCH: return SpvOpAtomicExchange;
   default: return SpvOpAtomicCompareExchange;   /* 127, 140 */
   }
}

void
TranslateAtomic(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   bool imm = opcode >= URGO_OP_IMM_ATOMIC_IADD;
   const UrgoDstRecord *target = &t->inst.dst[imm ? 1 : 0];
   Memory m;
   uint32_t file = target->file;
   int32_t index = target->relative ? -1 : Signed(target->index, 16);
   bool typed = file == URGO_FILE_UAV && index >= 0 && index < 64 &&
                c->uavImage[index] != SPIRV_EMIT_NO_IMAGE &&
                c->uavKind[index] != URGO_DIM_RAW_BUFFER &&
                c->uavKind[index] != URGO_DIM_STRUCTURED_BUFFER;
   if (!typed && !OpenMemory(c, file, index, &m)) {
      if (file != URGO_FILE_UAV) {
         Urgo2SpirvFail(c, "atomic on undeclared memory");
      } else if (imm) {
         StoreZero(c, &t->inst.dst[0]);
      }
      return;
   }
   if (!typed && m.file == URGO_FILE_RES) {
      Urgo2SpirvFail(c, "atomic on a shader resource");
      return;
   }
   uint32_t texel = typed ? ReturnTypeCode(c->uavReturn[index]) : (uint32_t)SPIRV_TYPE_UINT;
   if (texel == SPIRV_TYPE_FLOAT) {
      Urgo2SpirvFail(c, "atomic on a float UAV");
      return;
   }
   uint32_t s0 = Urgo2Spirv_LoadSource(c, t, 0);
   uint32_t s1 = Urgo2Spirv_LoadSource(c, t, 1);
   bool cmp = opcode == URGO_OP_ATOMIC_CMP_STORE || opcode == URGO_OP_IMM_ATOMIC_CMP_EXCH;
   uint32_t s2 = cmp ? Urgo2Spirv_LoadSource(c, t, 2) : 0;
   if (c->failed) {
      return;
   }
   uint32_t pointer, scope, semantics;
   if (typed || m.file == URGO_FILE_UAV) {
      uint32_t coord;
      if (typed) {
         coord = Urgo2Spirv_ImageCoord(c, c->uavKind[index], s0);
      } else {
         coord = AtomicWordAddress(c, s0, m.stride);
      }
      uint32_t var = c->uavVar[typed ? index : m.slot];
      uint32_t id = SPIRVEmit_NewId(&c->b);
      const uint32_t ops[5] = {c->imagePtr[texel / 4], id, var, coord,
                               SPIRVEmit_ConstantInt(&c->b, 0)};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpImageTexelPointer, 5, ops);
      pointer = id;
      scope = SPIRVEmit_ConstantInt(&c->b, 1);
      semantics = SPIRVEmit_ConstantInt(&c->b, 0x808);
   } else {
      pointer = SharedPointer(c, &m, AtomicWordAddress(c, s0, m.stride));
      scope = SPIRVEmit_ConstantInt(&c->b, 2);
      semantics = SPIRVEmit_ConstantInt(&c->b, 0x108);
   }
   uint32_t value = Bitcast(c, texel, ScalarX(c, cmp ? s2 : s1));
   uint32_t id = SPIRVEmit_NewId(&c->b);
   if (cmp) {
      uint32_t comparator = Bitcast(c, texel, ScalarX(c, s1));
      const uint32_t ops[8] = {Ty(c, texel), id, pointer, scope, semantics,
                               SPIRVEmit_ConstantInt(&c->b, 0), value, comparator};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpAtomicCompareExchange, 8, ops);
   } else {
      const uint32_t ops[6] = {Ty(c, texel), id, pointer, scope, semantics, value};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, AtomicOpcode(opcode), 6, ops);
   }
   if (imm) {
      Urgo2Spirv_StoreDest(c, &t->inst.dst[0],
                           Splat(c, SPIRV_TYPE_VEC4, Bitcast(c, SPIRV_TYPE_FLOAT, id)), false);
   }
}

void
TranslateCounter(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   const UrgoSrcRecord *s = &t->inst.src[0];
   int32_t slot = SlotOf(s, URGO_FILE_UAV, 64);
   if (slot < 0 || c->counterVar[slot] == 0) {
      StoreZero(c, &t->inst.dst[0]);
      return;
   }
   uint32_t ptr = SPIRVEmit_AccessChain(&c->b, c->counterPtr, c->counterVar[slot], 0,
                                        SPIRVEmit_ConstantInt(&c->b, 0));
   uint32_t one = SPIRVEmit_ConstantUint(&c->b, 1);
   uint32_t id = SPIRVEmit_NewId(&c->b);
   const uint32_t ops[6] = {Ty(c, SPIRV_TYPE_UINT), id, ptr, one,
                            SPIRVEmit_ConstantUint(&c->b, 0x48), one};
   bool alloc = opcode == URGO_OP_IMM_ATOMIC_ALLOC;
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, alloc ? SpvOpAtomicIAdd : SpvOpAtomicISub, 6, ops);
   uint32_t v = alloc ? id : SPIRVEmit_Op2(&c->b, SpvOpISub, SPIRV_TYPE_UINT, id, one);
   Urgo2Spirv_StoreDest(c, &t->inst.dst[0],
                        Splat(c, SPIRV_TYPE_VEC4, Bitcast(c, SPIRV_TYPE_FLOAT, v)), false);
}

/* Typed UAV loads and stores. */
void
TranslateTypedUAV(Ctx *c, const UrgoToken *t, bool store)
{
   uint32_t file;
   int32_t slot;
   if (store) {
      const UrgoDstRecord *d = &t->inst.dst[0];
      file = d->file;
      slot = d->relative ? -1 : Signed(d->index, 16);
   } else {
      const UrgoSrcRecord *s = &t->inst.src[1];
      file = s->file;
      slot = s->relative ? -1 : Signed(s->index, 15);
   }
   if (file != URGO_FILE_UAV || slot < 0 || slot >= 64 ||
       c->uavImage[slot] == SPIRV_EMIT_NO_IMAGE) {
      if (!store) {
         StoreZero(c, &t->inst.dst[0]);
      }
      return;
   }
   uint32_t kind = c->uavKind[slot];
   if (kind == URGO_DIM_RAW_BUFFER || kind == URGO_DIM_STRUCTURED_BUFFER) {
      Urgo2SpirvFail(c, "typed access to a raw UAV");
      return;
   }
   const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, c->uavImage[slot]);
   uint32_t image = TypedOp(c, SpvOpLoad, rec->imageTypeId, c->uavVar[slot], 0, false);
   uint32_t coord = Urgo2Spirv_ImageCoord(c, kind, Urgo2Spirv_LoadSource(c, t, 0));
   uint32_t typeCode = ReturnTypeCode(c->uavReturn[slot]);
   if (store) {
      uint32_t value = Urgo2Spirv_LoadSource(c, t, 1);
      if (c->failed) {
         return;
      }
      if (typeCode != SPIRV_TYPE_FLOAT) {
         value = Bitcast(c, typeCode + 3, value);
      }
      const uint32_t ops[3] = {image, coord, value};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpImageWrite, 3, ops);
      return;
   }
   if (c->failed) {
      return;
   }
   uint32_t v = ImageInst(c, SpvOpImageRead, typeCode + 3, image, coord, 0, 0, nullptr, 0);
   Urgo2Spirv_StoreDest(c, &t->inst.dst[0], ImageResult(c, t, v, typeCode, false), false);
}

bool
TranslateMemory(Ctx *c, const UrgoToken *t, uint32_t opcode, bool sat)
{
   switch (opcode) {
   case URGO_OP_LD_UAV_TYPED:
   case URGO_OP_STORE_UAV_TYPED:
      TranslateTypedUAV(c, t, opcode == URGO_OP_STORE_UAV_TYPED);
      return true;
   case URGO_OP_LD_RAW:
   case URGO_OP_LD_STRUCTURED:
      TranslateLoadRaw(c, t, opcode == URGO_OP_LD_STRUCTURED, sat);
      return true;
   case URGO_OP_STORE_RAW:
   case URGO_OP_STORE_STRUCTURED:
      TranslateStoreRaw(c, t, opcode == URGO_OP_STORE_STRUCTURED);
      return true;
   case URGO_OP_IMM_ATOMIC_ALLOC:
   case URGO_OP_IMM_ATOMIC_CONSUME:
      TranslateCounter(c, t, opcode);
      return true;
   default:
      if (opcode >= URGO_OP_ATOMIC_AND && opcode <= URGO_OP_IMM_ATOMIC_UMIN) {
         TranslateAtomic(c, t, opcode);
         return true;
      }
      return false;
   }
}

}  // namespace urgo2spirv
