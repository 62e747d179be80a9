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
Urgo2Spirv_XAsUint(Ctx *c, uint32_t v)
{
   return Urgo2Spirv_Bitcast(c, SPIRV_TYPE_UINT, Urgo2Spirv_ScalarX(c, v));
}

// Fills m for one register and returns false when the register has no word-addressed storage
// behind it. For buffers it also emits the OpLoad of the image, so the call has to sit where that
// load comes before each later use of m->image. stride and words count 32-bit words, not bytes;
// length is an id and stays 0 until Urgo2Spirv_BufferWords fills it.
bool
Urgo2Spirv_OpenMemory(Ctx *c, uint32_t file, int32_t index, Memory *m)
{
   m->file = file;
   m->slot = (uint32_t)index;
   m->image = 0;
   m->stride = 0;
   m->words = 0;
   m->length = 0;
   // Callers pass -1 for a relatively addressed register, so this test turns those away as well as
   // negative indices, before any table is indexed. slot then holds a wrapped value and must not
   // be used.
   if (index < 0) {
      return false;
   }
   if (file == URGO_FILE_UAV && index < 64 && c->uavImage[index] != SPIRV_EMIT_NO_IMAGE) {
      const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, c->uavImage[index]);
      // A typed UAV is refused here because its texels are not plain words. Atomics on typed UAVs
      // and the typed loads and stores use the image tables directly instead.
      if (c->uavKind[index] != URGO_DIM_RAW_BUFFER &&
          c->uavKind[index] != URGO_DIM_STRUCTURED_BUFFER) {
         return false;
      }
      m->image = Urgo2Spirv_TypedOp(c, SpvOpLoad, rec->imageTypeId, c->uavVar[index], 0, false);
      m->stride = c->uavStride[index];
      return true;
   }
   if (file == URGO_FILE_RES && index < 128 && c->resImage[index] != SPIRV_EMIT_NO_IMAGE &&
       (c->resKind[index] == URGO_DIM_RAW_BUFFER ||
        c->resKind[index] == URGO_DIM_STRUCTURED_BUFFER) &&
       !c->resCombined[index]) {
      const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, c->resImage[index]);
      m->image = Urgo2Spirv_TypedOp(c, SpvOpLoad, rec->imageTypeId, c->resVar[index], 0, false);
      m->stride = c->resStride[index];
      return true;
   }
   // Shared memory has no image to load. words is the size of the array and serves as the limit
   // for the clamp in Urgo2Spirv_SharedPointer.
   if (file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY && index < 32 && c->sharedVar[index] != 0) {
      m->stride = c->sharedStride[index];
      m->words = c->sharedWords[index];
      return true;
   }
   return false;
}

/* Shared memory has no robust access: word addresses stay inside the array. */
uint32_t
Urgo2Spirv_SharedPointer(Ctx *c, const Memory *m, uint32_t address)
{
   // With words = 64, address 100 becomes 63 and address 10 stays 10. words must be at least 1,
   // because words - 1 is unsigned.
   uint32_t clamped = SPIRVEmit_Op2(&c->b, GlslUMin, SPIRV_TYPE_UINT, address,
                                    SPIRVEmit_ConstantUint(&c->b, m->words - 1));
   return SPIRVEmit_AccessChain(&c->b, c->sharedPtr, c->sharedVar[m->slot], 0, clamped);
}

// Emits the read of one word and returns it as a uint id. For buffers nothing is tested here: the
// caller must already have brought the address into range with Urgo2Spirv_WordInRange. Shared
// memory is clamped on the way.
uint32_t
Urgo2Spirv_ReadWord(Ctx *c, const Memory *m, uint32_t address)
{
   if (m->file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY) {
      return Urgo2Spirv_Load(c, SPIRV_TYPE_UINT, Urgo2Spirv_SharedPointer(c, m, address));
   }
   // A UAV is a storage image and needs OpImageRead, while a buffer resource is read with
   // OpImageFetch. Both give a four-component vector whose x holds the word.
   uint32_t v = Urgo2Spirv_ImageInst(c, m->file == URGO_FILE_UAV ? SpvOpImageRead : SpvOpImageFetch,
                          SPIRV_TYPE_UVEC4, m->image, address, 0, 0, nullptr, 0);
   return SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, v, 0);
}

// The counterpart of Urgo2Spirv_ReadWord, with the same duty on the caller: a buffer write must
// already stand inside the If that guards its address.
void
Urgo2Spirv_WriteWord(Ctx *c, const Memory *m, uint32_t address, uint32_t word)
{
   if (m->file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY) {
      Urgo2Spirv_Store(c, Urgo2Spirv_SharedPointer(c, m, address), word);
      return;
   }
   // The texel operand is passed as a four-component vector, so the word is repeated in all
   // components.
   const uint32_t ops[3] = {m->image, address, Urgo2Spirv_Splat(c, SPIRV_TYPE_UVEC4, word)};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpImageWrite, 3, ops);
}

uint32_t
Urgo2Spirv_AddWords(Ctx *c, uint32_t address, uint32_t n)
{
   return n == 0 ? address
                 : SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_UINT, address,
                                 SPIRVEmit_ConstantUint(&c->b, n));
}

/*
 * Bounds. A guest access outside a buffer is dropped and a load there
 * reads 0; robust buffer access promises neither. Accesses to UAVs and
 * buffer resources are therefore tested first: the element index of a
 * structured access against the element count before it is multiplied
 * by the stride (so that an index past the end cannot wrap around onto
 * the first elements), its byte offset against the stride (an offset
 * past the structure reaches no other element), and every word against
 * the buffer's length.
 * Shared memory keeps its clamp. A test of 0 is one that always holds.
 */

/* The length of a UAV's or buffer resource's texel buffer in words. */
uint32_t
Urgo2Spirv_BufferWords(Ctx *c, Memory *m)
{
   // The query is emitted once per Memory and its id reused, with 0 meaning not yet asked. The
   // first call must therefore come before any conditional block is opened: an id made inside an
   // If could not be used by the tests that follow its end.
   if (m->length == 0) {
      m->length = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_UINT,
                          SPIRVEmit_Op1(&c->b, SpvOpImageQuerySize, SPIRV_TYPE_INT, m->image));
   }
   return m->length;
}

uint32_t
Urgo2Spirv_BothHold(Ctx *c, uint32_t a, uint32_t b2)
{
   // An id of 0 stands for a test that always holds, so the other one is returned alone and no
   // instruction is emitted. If both are 0, so is the result, and callers then leave out the guard
   // altogether.
   if (a == 0 || b2 == 0) {
      return a == 0 ? b2 : a;
   }
   return SPIRVEmit_Op2(&c->b, SpvOpLogicalAnd, SPIRV_TYPE_BOOL, a, b2);
}

/*
 * Whether element 'index' (uint) lies inside a structured buffer and byte
 * 'offset' (uint) inside its structure; 0 for shared memory.
 */
uint32_t
Urgo2Spirv_ElementInRange(Ctx *c, Memory *m, uint32_t index, uint32_t offset)
{
   // A stride of 0 marks raw access, which has no elements to count.
   if (m->file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY || m->stride == 0) {
      return 0;
   }
   // The division rounds down, so an incomplete element at the end does not count. A buffer of 10
   // words with a stride of 4 has 2 elements: index 1 passes and index 2 fails, although words 8
   // and 9 exist. The byte offset is held against 4 * stride, here 16.
   uint32_t count = SPIRVEmit_Op2(&c->b, SpvOpUDiv, SPIRV_TYPE_UINT, Urgo2Spirv_BufferWords(c, m),
                                  SPIRVEmit_ConstantUint(&c->b, m->stride));
   return Urgo2Spirv_BothHold(c,
                              SPIRVEmit_Op2(&c->b, SpvOpULessThan, SPIRV_TYPE_BOOL, index, count),
                              SPIRVEmit_Op2(&c->b, SpvOpULessThan, SPIRV_TYPE_BOOL, offset,
                                            SPIRVEmit_ConstantUint(&c->b, 4 * m->stride)));
}

/* The element test and the word address inside the buffer; 0 for shared memory. */
uint32_t
Urgo2Spirv_WordInRange(Ctx *c, Memory *m, uint32_t elementInRange, uint32_t address)
{
   if (m->file == URGO_FILE_THREAD_GROUP_SHARED_MEMORY) {
      return 0;
   }
   // The element test alone is not enough, since a multi-word access can start in the last element
   // and run past the end of the buffer.
   return Urgo2Spirv_BothHold(c, elementInRange,
                   SPIRVEmit_Op2(&c->b, SpvOpULessThan, SPIRV_TYPE_BOOL, address,
                                 Urgo2Spirv_BufferWords(c, m)));
}

/*
 * (offset >> 2) plus index times the stride of a structured access;
 * *inRange receives the element test (0 for raw access and shared memory).
 */
uint32_t
Urgo2Spirv_WordAddress(Ctx *c, Memory *m, uint32_t offset, uint32_t index, uint32_t *inRange)
{
   *inRange = 0;
   uint32_t o = Urgo2Spirv_XAsUint(c, offset);
   // The low two bits of the byte offset are dropped, so offset 14 names word 3. After the shift a
   // raw address is at most 0x3FFFFFFF, and adding a component number of up to 3 cannot wrap.
   uint32_t a = SPIRVEmit_Op2(&c->b, SpvOpShiftRightLogical, SPIRV_TYPE_UINT, o,
                              SPIRVEmit_ConstantUint(&c->b, 2));
   // index is an id, so 0 means that the access has no element operand, not that it asks for
   // element 0.
   if (index != 0 && m->stride != 0) {
      uint32_t i = Urgo2Spirv_XAsUint(c, index);
      *inRange = Urgo2Spirv_ElementInRange(c, m, i, o);
      // With stride 4, element 5 and byte offset 8 the word is 2 + 5 * 4 = 22. The product may
      // wrap for a huge index, which is why the test above was made on the index itself.
      a = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_UINT, a,
                        SPIRVEmit_Op2(&c->b, SpvOpIMul, SPIRV_TYPE_UINT, i,
                                      SPIRVEmit_ConstantUint(&c->b, m->stride)));
   }
   return a;
}

/*
 * The word an atomic's address operand names: (x * 4 * stride + y) >> 2 for
 * a structured resource (x the element, y the byte offset), else x >> 2;
 * *inRange as for Urgo2Spirv_WordAddress.
 */
uint32_t
Urgo2Spirv_AtomicWordAddress(Ctx *c, Memory *m, uint32_t s0, uint32_t *inRange)
{
   // Without a stride the operand is a plain byte address in x, as for a raw access.
   if (m->stride == 0) {
      return Urgo2Spirv_WordAddress(c, m, s0, 0, inRange);
   }
   uint32_t u = Urgo2Spirv_AsUint(c, s0);
   uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, u, 0);
   uint32_t y = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, u, 1);
   *inRange = Urgo2Spirv_ElementInRange(c, m, x, y);
   // The sum is made in bytes and shifted last. With stride 4, x = 3 and y = 8 this gives 3 * 16 +
   // 8 = 56, and 56 >> 2 is word 14.
   uint32_t bytes = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_UINT,
                                  SPIRVEmit_Op2(&c->b, SpvOpIMul, SPIRV_TYPE_UINT, x,
                                                SPIRVEmit_ConstantUint(&c->b, 4 * m->stride)),
                                  y);
   return SPIRVEmit_Op2(&c->b, SpvOpShiftRightLogical, SPIRV_TYPE_UINT, bytes,
                        SPIRVEmit_ConstantUint(&c->b, 2));
}

// Gives the result of a read that finds nothing. The float zero has all bits clear, so it also
// reads as 0 where the shader treats the register as an integer.
void
Urgo2Spirv_StoreZero(Ctx *c, const UrgoDstRecord *d)
{
   Urgo2Spirv_StoreDest(c, d, SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4), false);
}

// Loads up to four words into a register. The operands are address and resource for the raw form,
// and element, byte offset and resource for the structured form. All four components are built
// first, and Urgo2Spirv_StoreDest then writes them to the destination.
void
TranslateLoadRaw(Ctx *c, const UrgoToken *t, bool structured, bool sat)
{
   const UrgoSrcRecord *res = &t->inst.src[structured ? 2 : 1];
   Memory m;
   if (!Urgo2Spirv_OpenMemory(c, res->file, res->relative ? -1 : Urgo2Spirv_Signed(res->index, 15),
                              &m)) {
      // A UAV that cannot be opened reads as 0 and translation goes on; for any other register
      // file the whole translation fails.
      if (res->file == URGO_FILE_UAV) {
         Urgo2Spirv_StoreZero(c, &t->inst.dst[0]);
      } else {
         Urgo2Spirv_Fail(c, "raw access to undeclared memory");
      }
      return;
   }
   uint32_t s0 = Urgo2Spirv_LoadSource(c, t, 0);
   uint32_t s1 = structured ? Urgo2Spirv_LoadSource(c, t, 1) : 0;
   // Urgo2Spirv_LoadSource reports trouble through c->failed, so the ids are checked here before
   // code is built on them.
   if (c->failed) {
      return;
   }
   uint32_t element;
   // The structured form names the element first and the offset second, the reverse of
   // Urgo2Spirv_WordAddress, so the two are swapped here.
   uint32_t address = structured ? Urgo2Spirv_WordAddress(c, &m, s1, s0, &element)
                                 : Urgo2Spirv_WordAddress(c, &m, s0, 0, &element);
   uint32_t mask = t->inst.dst[0].mask;
   uint32_t swizzle = res->swizzle;
   // Holds the words already loaded, by their distance from the address; 0 means not loaded yet. A
   // swizzle that repeats a component, such as xxxx, thus costs one read.
   uint32_t words[4] = {0, 0, 0, 0};
   uint32_t parts[4];
   uint32_t zero = SPIRVEmit_ConstantUint(&c->b, 0);
   for (uint32_t i = 0; i < 4; i++) {
      if (!((mask >> i) & 1)) {
         // OpCompositeConstruct needs all four parts, so a component outside the mask gets a
         // filler.
         parts[i] = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_FLOAT);
         continue;
      }
      // The swizzle has two bits per component. With 0xE4, component 2 gives (0xE4 >> 4) & 3 = 2,
      // the identity; with 0, all components take the word at the address itself.
      uint32_t sel = (swizzle >> (2 * i)) & 3;
      if (words[sel] == 0) {
         /* A word outside the buffer is not read: word 0 is, and the load gives 0. */
         uint32_t at = Urgo2Spirv_AddWords(c, address, sel);
         uint32_t inside = Urgo2Spirv_WordInRange(c, &m, element, at);
         // For shared memory inside is 0, so both selects are left out and the clamp does the
         // work. In a buffer of 16 words, address 20 is replaced by 0 for the read, and the second
         // select discards what was read there.
         if (inside != 0) {
            at = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_UINT, inside, at, zero);
         }
         uint32_t word = Urgo2Spirv_ReadWord(c, &m, at);
         if (inside != 0) {
            word = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_UINT, inside, word, zero);
         }
         // The bits are kept as they are; the float type merely suits the vec4 built below.
         words[sel] = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_FLOAT, word);
      }
      parts[i] = words[sel];
   }
   Urgo2Spirv_StoreDest(c, &t->inst.dst[0],
                        SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_VEC4, parts[0],
                                      parts[1], parts[2], parts[3]),
                        sat);
}

// Writes consecutive words from the address upwards. A load can read word 0 and discard it, but a
// store has no harmless place to go, so each buffer write is put inside an If instead.
void
TranslateStoreRaw(Ctx *c, const UrgoToken *t, bool structured)
{
   const UrgoDstRecord *dt = &t->inst.dst[0];
   Memory m;
   // Urgo2Spirv_OpenMemory also accepts buffer resources, which cannot be written; they are turned
   // away here and fail the translation like undeclared memory.
   if (!Urgo2Spirv_OpenMemory(c, dt->file, dt->relative ? -1 : Urgo2Spirv_Signed(dt->index, 16),
                              &m) ||
       m.file == URGO_FILE_RES) {
      if (dt->file != URGO_FILE_UAV) {
         Urgo2Spirv_Fail(c, "raw store to undeclared memory");
      }
      return;   /* stores to an unbound UAV are dropped */
   }
   uint32_t s0 = Urgo2Spirv_LoadSource(c, t, 0);
   uint32_t s1 = Urgo2Spirv_LoadSource(c, t, 1);
   // The raw form has address and value, the structured form element, offset and value, so s1 is
   // the value in one and the byte offset in the other.
   uint32_t value = structured ? Urgo2Spirv_LoadSource(c, t, 2) : s1;
   if (c->failed) {
      return;
   }
   uint32_t element;
   uint32_t address = structured ? Urgo2Spirv_WordAddress(c, &m, s1, s0, &element)
                                 : Urgo2Spirv_WordAddress(c, &m, s0, 0, &element);
   uint32_t u = Urgo2Spirv_AsUint(c, value);
   // Word i takes component i of the value, so the mask counts as a run starting at x: 0x7 writes
   // x, y and z to the address and the two words after it.
   uint32_t n = (uint32_t)__builtin_popcount(dt->mask);
   for (uint32_t i = 0; i < n; i++) {
      uint32_t at = Urgo2Spirv_AddWords(c, address, i);
      // Each word has its own test, so a store across the end keeps its first part: with 16 words
      // and address 14, a four-component store writes words 14 and 15 and drops the other two. The
      // test is emitted before the If opens, which also keeps the cached length usable in later
      // rounds.
      uint32_t inside = Urgo2Spirv_WordInRange(c, &m, element, at);
      if (inside != 0) {
         SPIRVEmit_If(&c->b, inside, false);
      }
      Urgo2Spirv_WriteWord(c, &m, at,
                           SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, u, i));
      if (inside != 0) {
         SPIRVEmit_EndIf(&c->b);
      }
   }
}

// Both forms of an operation map to one SPIR-V opcode, since the SPIR-V instruction returns the
// old value anyway. Signed and unsigned minimum and maximum stay apart. Urgo2Spirv_TranslateAtomic
// emits compare-exchange itself, because that needs more operands.
uint32_t
Urgo2Spirv_AtomicOpcode(uint32_t opcode)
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
Urgo2Spirv_TranslateAtomic(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   // The IMM forms return the old value: their dst[0] receives it and dst[1] names the memory. The
   // other forms have the memory in dst[0].
   bool imm = opcode >= URGO_OP_IMM_ATOMIC_IADD;
   const UrgoDstRecord *target = &t->inst.dst[imm ? 1 : 0];
   Memory m = {};
   uint32_t file = target->file;
   int32_t index = target->relative ? -1 : Urgo2Spirv_Signed(target->index, 16);
   bool typed = file == URGO_FILE_UAV && index >= 0 && index < 64 &&
                c->uavImage[index] != SPIRV_EMIT_NO_IMAGE &&
                c->uavKind[index] != URGO_DIM_RAW_BUFFER &&
                c->uavKind[index] != URGO_DIM_STRUCTURED_BUFFER;
   // A typed UAV skips Urgo2Spirv_OpenMemory, which would refuse it, and is addressed through its
   // variable below.
   if (!typed && !Urgo2Spirv_OpenMemory(c, file, index, &m)) {
      if (file != URGO_FILE_UAV) {
         Urgo2Spirv_Fail(c, "atomic on undeclared memory");
      } else if (imm) {
         Urgo2Spirv_StoreZero(c, &t->inst.dst[0]);
      }
      return;
   }
   if (!typed && m.file == URGO_FILE_RES) {
      Urgo2Spirv_Fail(c, "atomic on a shader resource");
      return;
   }
   // Raw and structured buffers and shared memory hold uint words; a typed UAV keeps its own
   // integer type, and operands and result follow it.
   uint32_t texel = typed ? ReturnTypeCode(c->uavReturn[index]) : (uint32_t)SPIRV_TYPE_UINT;
   if (texel == SPIRV_TYPE_FLOAT) {
      Urgo2Spirv_Fail(c, "atomic on a float UAV");
      return;
   }
   uint32_t s0 = Urgo2Spirv_LoadSource(c, t, 0);
   uint32_t s1 = Urgo2Spirv_LoadSource(c, t, 1);
   bool cmp = opcode == URGO_OP_ATOMIC_CMP_STORE || opcode == URGO_OP_IMM_ATOMIC_CMP_EXCH;
   uint32_t s2 = cmp ? Urgo2Spirv_LoadSource(c, t, 2) : 0;
   if (c->failed) {
      return;
   }
   /*
    * The atomic runs only where its address passes the tests (a view's
    * slice range, the buffer's bounds); elsewhere an IMM form returns 0.
    */
   uint32_t coord = 0, address = 0, inRange = 0;
   if (typed) {
      coord = Urgo2Spirv_ImageCoord(c, false, index, c->uavKind[index], s0, &inRange);
   } else {
      uint32_t element;
      address = Urgo2Spirv_AtomicWordAddress(c, &m, s0, &element);
      inRange = Urgo2Spirv_WordInRange(c, &m, element, address);
   }
   // A compare form has the comparator in s1 and the new value in s2; the others have their
   // operand in s1.
   uint32_t value = Urgo2Spirv_Bitcast(c, texel, Urgo2Spirv_ScalarX(c, cmp ? s2 : s1));
   uint32_t comparator = cmp ? Urgo2Spirv_Bitcast(c, texel, Urgo2Spirv_ScalarX(c, s1)) : 0;
   if (inRange != 0) {
      // An else branch is announced just for the IMM forms, which must write their result on both
      // paths. The flag has to agree with the SPIRVEmit_Else below.
      SPIRVEmit_If(&c->b, inRange, imm);
   }
   uint32_t pointer, scope, semantics;
   if (typed || m.file == URGO_FILE_UAV) {
      uint32_t var = c->uavVar[typed ? index : m.slot];
      uint32_t id = SPIRVEmit_NewId(&c->b);
      // OpImageTexelPointer takes the image variable, not a loaded image, so uavVar is used
      // directly. The last operand is the sample number, 0.
      const uint32_t ops[5] = {c->imagePtr[texel / 4], id, var, typed ? coord : address,
                               SPIRVEmit_ConstantInt(&c->b, 0)};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpImageTexelPointer, 5, ops);
      pointer = id;
      scope = SPIRVEmit_ConstantInt(&c->b, 1);
      semantics = SPIRVEmit_ConstantInt(&c->b, 0x808);
   } else {
      // Shared memory is reached through an ordinary pointer, and its scope and semantics differ
      // from those for images; both must stay matched to the kind of pointer.
      pointer = Urgo2Spirv_SharedPointer(c, &m, address);
      scope = SPIRVEmit_ConstantInt(&c->b, 2);
      semantics = SPIRVEmit_ConstantInt(&c->b, 0x108);
   }
   uint32_t id = SPIRVEmit_NewId(&c->b);
   if (cmp) {
      // The order is fixed by SPIR-V: semantics for the equal and then the unequal case, followed
      // by the new value and last the comparator. Swapping the last two would still be valid code
      // with the wrong meaning.
      const uint32_t ops[8] = {Ty(c, texel), id, pointer, scope, semantics,
                               SPIRVEmit_ConstantInt(&c->b, 0), value, comparator};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpAtomicCompareExchange, 8, ops);
   } else {
      const uint32_t ops[6] = {Ty(c, texel), id, pointer, scope, semantics, value};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, Urgo2Spirv_AtomicOpcode(opcode), 6, ops);
   }
   // id exists just inside the guarded block, so the result must be stored before that block ends.
   if (imm) {
      Urgo2Spirv_StoreDest(c, &t->inst.dst[0], Urgo2Spirv_SplatBits(c, id), false);
   }
   if (inRange != 0) {
      if (imm) {
         SPIRVEmit_Else(&c->b);
         Urgo2Spirv_StoreZero(c, &t->inst.dst[0]);
      }
      SPIRVEmit_EndIf(&c->b);
   }
}

// Allocates from or consumes a UAV's hidden counter. A UAV without a counter variable gives 0.
void
Urgo2Spirv_TranslateCounter(Ctx *c, const UrgoToken *t, uint32_t opcode)
{
   const UrgoSrcRecord *s = &t->inst.src[0];
   int32_t slot = Urgo2Spirv_SlotOf(s, URGO_FILE_UAV, 64);
   if (slot < 0 || c->counterVar[slot] == 0) {
      Urgo2Spirv_StoreZero(c, &t->inst.dst[0]);
      return;
   }
   uint32_t ptr = SPIRVEmit_AccessChain(&c->b, c->counterPtr, c->counterVar[slot], 0,
                                        SPIRVEmit_ConstantInt(&c->b, 0));
   uint32_t one = SPIRVEmit_ConstantUint(&c->b, 1);
   uint32_t id = SPIRVEmit_NewId(&c->b);
   // The id of constant 1 serves twice, as the memory scope and as the amount to add or subtract.
   const uint32_t ops[6] = {Ty(c, SPIRV_TYPE_UINT), id, ptr, one,
                            SPIRVEmit_ConstantUint(&c->b, 0x48), one};
   bool alloc = opcode == URGO_OP_IMM_ATOMIC_ALLOC;
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, alloc ? SpvOpAtomicIAdd : SpvOpAtomicISub, 6, ops);
   // Atomics return the value before the change. With the counter at 5, an allocation returns 5
   // and leaves 6; a consume then reads 6, leaves 5 and must return 5, hence the subtraction.
   uint32_t v = alloc ? id : SPIRVEmit_Op2(&c->b, SpvOpISub, SPIRV_TYPE_UINT, id, one);
   Urgo2Spirv_StoreDest(c, &t->inst.dst[0], Urgo2Spirv_SplatBits(c, v), false);
}

/* Typed UAV loads and stores. */
void
Urgo2Spirv_TranslateTypedUAV(Ctx *c, const UrgoToken *t, bool store)
{
   uint32_t file;
   int32_t slot;
   // A store names the UAV as its destination, a load as its second source.
   if (store) {
      const UrgoDstRecord *d = &t->inst.dst[0];
      file = d->file;
      slot = d->relative ? -1 : Urgo2Spirv_Signed(d->index, 16);
   } else {
      const UrgoSrcRecord *s = &t->inst.src[1];
      file = s->file;
      slot = s->relative ? -1 : Urgo2Spirv_Signed(s->index, 15);
   }
   // A missing UAV is no error here: the store vanishes and the load gives 0.
   if (file != URGO_FILE_UAV || slot < 0 || slot >= 64 ||
       c->uavImage[slot] == SPIRV_EMIT_NO_IMAGE) {
      if (!store) {
         Urgo2Spirv_StoreZero(c, &t->inst.dst[0]);
      }
      return;
   }
   uint32_t kind = c->uavKind[slot];
   if (kind == URGO_DIM_RAW_BUFFER || kind == URGO_DIM_STRUCTURED_BUFFER) {
      Urgo2Spirv_Fail(c, "typed access to a raw UAV");
      return;
   }
   const SPIRVEmitImageRecord *rec = SPIRVEmit_ImageRecord(&c->b, c->uavImage[slot]);
   uint32_t image = Urgo2Spirv_TypedOp(c, SpvOpLoad, rec->imageTypeId, c->uavVar[slot], 0, false);
   uint32_t source = Urgo2Spirv_LoadSource(c, t, 0);
   if (c->failed) {
      return;
   }
   /* A view of a range of slices: the access runs only for z inside it; a load gives 0 outside. */
   uint32_t inRange;
   uint32_t coord = Urgo2Spirv_ImageCoord(c, false, slot, kind, source, &inRange);
   uint32_t typeCode = ReturnTypeCode(c->uavReturn[slot]);
   if (store) {
      uint32_t value = Urgo2Spirv_LoadSource(c, t, 1);
      // This has to be checked before the If is opened, since returning later would leave the
      // block without its end.
      if (c->failed) {
         return;
      }
      if (typeCode != SPIRV_TYPE_FLOAT) {
         // Sources arrive as float vectors. An integer view needs the same bits under its own
         // type, and typeCode + 3 is the four-component vector of the scalar type typeCode.
         value = Urgo2Spirv_Bitcast(c, typeCode + 3, value);
      }
      if (inRange != 0) {
         SPIRVEmit_If(&c->b, inRange, false);
      }
      const uint32_t ops[3] = {image, coord, value};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpImageWrite, 3, ops);
      if (inRange != 0) {
         SPIRVEmit_EndIf(&c->b);
      }
      return;
   }
   if (inRange != 0) {
      // The read and the store of its result both belong inside the If, and the else branch writes
      // 0, so the destination is set on either path.
      SPIRVEmit_If(&c->b, inRange, true);
   }
   uint32_t v =
      Urgo2Spirv_ImageInst(c, SpvOpImageRead, typeCode + 3, image, coord, 0, 0, nullptr, 0);
   Urgo2Spirv_StoreDest(c, &t->inst.dst[0], Urgo2Spirv_ImageResult(c, t, v, typeCode, false),
                        false);
   if (inRange != 0) {
      SPIRVEmit_Else(&c->b);
      Urgo2Spirv_StoreZero(c, &t->inst.dst[0]);
      SPIRVEmit_EndIf(&c->b);
   }
}

// Returns false for an opcode that is not handled here, so the caller can tell it apart. True
// means the opcode was taken, not that it succeeded: failures show in c->failed.
bool
Urgo2Spirv_TranslateMemory(Ctx *c, const UrgoToken *t, uint32_t opcode, bool sat)
{
   switch (opcode) {
   case URGO_OP_LD_UAV_TYPED:
   case URGO_OP_STORE_UAV_TYPED:
      Urgo2Spirv_TranslateTypedUAV(c, t, opcode == URGO_OP_STORE_UAV_TYPED);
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
      Urgo2Spirv_TranslateCounter(c, t, opcode);
      return true;
   default:
      // The range test relies on the numbering of the opcodes: whatever lies between these two
      // without a case of its own above is treated as an atomic.
      if (opcode >= URGO_OP_ATOMIC_AND && opcode <= URGO_OP_IMM_ATOMIC_UMIN) {
         Urgo2Spirv_TranslateAtomic(c, t, opcode);
         return true;
      }
      return false;
   }
}

}  // namespace urgo2spirv
