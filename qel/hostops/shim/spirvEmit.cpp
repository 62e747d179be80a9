/*
 * spirvEmit.cpp --
 *
 *    The SPIR-V module builder behind qel/public/spirvEmit.h: sections,
 *    the staging area, de-duplicated constants, array and image types,
 *    uniform blocks, function-body redirection, structured control flow
 *    and the final assembly. Runs on the thread of the translation that
 *    owns the builder.
 */
#include "spirvEmit.h"

#include <stdlib.h>
#include <string.h>

#include "panic.h"
#include "svga3dSurface.h"
#include "util.h"

namespace {

/* The constant table's key: type code, a zero word, up to four value words. */
struct SPIRVEmitConstKey {
   // Indexes b->typeIds. The low two bits hold the component count minus one, so typeCode & ~3
   // gives the scalar type of a vector and (typeCode & 3) + 1 its width.
   uint32_t typeCode;
   // Takes part in both the hash and the memcmp, so it has to be 0 in each key. It also fills out
   // the first 64-bit word the hash reads.
   uint32_t zero;
   // Scalars use one word, 64-bit scalars two with the low word first, vectors one per component
   // or two per 64-bit component. Unused words must be 0, or equal constants would get different
   // keys and be emitted twice.
   uint32_t value[4];
};
// The hash reads the key as exactly three 64-bit words and the probe compares it with memcmp, so
// padding bytes or another size would break both.
static_assert(sizeof(SPIRVEmitConstKey) == 24, "constant key is 24 bytes");

constexpr uint32_t kStagingInitialWords = 512;

// The pointer leads into the buffer's own storage, so take it again after anything that may
// enlarge the buffer.
uint32_t *
SPIRVEmitWords(DynBuf *buf)
{
   return static_cast<uint32_t *>(DynBuf_Get(buf));
}

uint32_t
SPIRVEmitWordCount(const DynBuf *buf)
{
   return static_cast<uint32_t>(DynBuf_GetSize(buf) / 4);
}

// The entry lives inside b->flow. A later push may move that storage, so finish with the pointer
// or copy what is needed before pushing again.
SPIRVEmitFlowEntry *
SPIRVEmitFlowTop(SPIRVEmit *b)
{
   uint32_t depth = SPIRVEmit_FlowDepth(b);
   VERIFY(depth > 0);
   return static_cast<SPIRVEmitFlowEntry *>(DynBuf_Get(&b->flow)) + depth - 1;
}

/* The innermost open entry of a kind, or null. */
SPIRVEmitFlowEntry *
SPIRVEmitFlowFind(SPIRVEmit *b, uint32_t kind)
{
   // The walk goes from the top of the stack down, stepping over entries of other kinds: with
   // LOOP, IF, IF open, a search for a loop passes both IFs and returns the LOOP.
   SPIRVEmitFlowEntry *entries = static_cast<SPIRVEmitFlowEntry *>(DynBuf_Get(&b->flow));
   for (uint32_t i = SPIRVEmit_FlowDepth(b); i > 0; i--) {
      if (entries[i - 1].kind == kind) {
         return &entries[i - 1];
      }
   }
   return nullptr;
}

// Only shortens the stack. A switch entry owns its case list, so that list has to be destroyed
// before the entry is popped. The stack must not be empty, or the size would wrap below zero.
void
SPIRVEmitFlowPop(SPIRVEmit *b)
{
   DynBuf_SetSize(&b->flow, DynBuf_GetSize(&b->flow) - sizeof(SPIRVEmitFlowEntry));
}

// Does not end the block before it. A caller that may still have an open block must branch out of
// it first, since SPIR-V wants every block to finish with a terminator.
void
SPIRVEmitOpenBlock(SPIRVEmit *b, uint32_t label)
{
   SPIRVEmit_BeginInst(b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] = label;
   b->blockOpen = true;
}

// Ends the current block. Clearing blockOpen is what tells Else, EndIf, Case and EndSwitch not to
// write a second terminator after this one.
void
SPIRVEmitBranch(SPIRVEmit *b, uint32_t label)
{
   SPIRVEmit_BeginInst(b, SPIRV_SECTION_BODY, SpvOpBranch, 1)[0] = label;
   b->blockOpen = false;
}

}  // namespace

// One entry of the open-addressed constant table. A slot counts as used only while its stamp
// equals the builder's; with any other stamp it is empty whatever its key says, which lets a table
// pass to the next builder without being cleared.
struct SPIRVEmitConstSlot {
   uint32_t key[6];   /* a SPIRVEmitConstKey */
   uint32_t id;
   uint32_t stamp;    /* the builder's stamp when in use */
};

namespace {

static_assert(sizeof(SPIRVEmitConstSlot::key) == sizeof(SPIRVEmitConstKey), "slot holds a key");

/* Room for 100 constants at under half full. */
constexpr uint32_t kConstantSlotsFirst = 256;

// Mixes the three 64-bit words and returns the upper half of the product, where bits from the
// whole key have met. The result is masked to the table size by the probe, and nothing outside the
// process depends on its value.
uint32_t
SPIRVEmitConstHash(const SPIRVEmitConstKey *key)
{
   uint64_t w[3];
   memcpy(w, key, sizeof w);
   uint64_t h = w[0] * 0x9E3779B97F4A7C15ull ^ w[1] * 0xC2B2AE3D27D4EB4Full ^
                w[2] * 0x165667B19E3779F9ull;
   h ^= h >> 29;
   h *= 0xBF58476D1CE4E5B9ull;
   return static_cast<uint32_t>(h >> 32);
}

/* The slot holding the key, or the empty slot where it would go. */
SPIRVEmitConstSlot *
SPIRVEmitConstProbe(SPIRVEmit *b, const SPIRVEmitConstKey *key)
{
   // Works as a mask only because the capacity is a power of two: it starts at 256 and is only
   // ever doubled, so 256 slots give mask 255 and a probe at slot 255 goes on at slot 0.
   uint32_t mask = b->constantCapacity - 1;
   // There is no bound on this loop. It ends because SPIRVEmitStoreConstant keeps the table at
   // most half full, so an empty slot is always reached.
   for (uint32_t i = SPIRVEmitConstHash(key) & mask;; i = (i + 1) & mask) {
      SPIRVEmitConstSlot *slot = &b->constants[i];
      // The stamp is tested first: a slot left by an earlier builder may hold the very same key,
      // but its id belongs to another module.
      if (slot->stamp != b->constantStamp || memcmp(slot->key, key, sizeof *key) == 0) {
         return slot;
      }
   }
}

/* Looks a constant up; returns its id, or 0 with the key left to store. */
uint32_t
SPIRVEmitFindConstant(SPIRVEmit *b, const SPIRVEmitConstKey *key)
{
   const SPIRVEmitConstSlot *slot = SPIRVEmitConstProbe(b, key);
   return slot->stamp == b->constantStamp ? slot->id : 0;
}

// The key must not be in the table yet; callers look it up first. Storing a key again would
// overwrite its slot and still raise the count.
void
SPIRVEmitStoreConstant(SPIRVEmit *b, const SPIRVEmitConstKey *key, uint32_t id)
{
   // With 256 slots the 128th constant still fits, as 2 * 128 is not above 256; storing the 129th
   // doubles the table to 512. This is the limit that guarantees the probe an empty slot.
   if (2 * (b->constantCount + 1) > b->constantCapacity) {
      /* Past half full: twice the slots, the constants of this builder moved over. */
      SPIRVEmitConstSlot *old = b->constants;
      uint32_t oldCapacity = b->constantCapacity;
      // Keeps the doubled capacity, and the doubled count in the test above, within 32 bits.
      VERIFY(oldCapacity < 0x40000000u);
      // Table and capacity are both switched before the move, because the probe below reads them
      // from the builder and has to place each key by the new mask.
      b->constantCapacity = 2 * oldCapacity;
      b->constants = static_cast<SPIRVEmitConstSlot *>(
         Util_SafeCalloc(b->constantCapacity, sizeof(SPIRVEmitConstSlot)));
      uint32_t stamp = b->constantStamp;
      for (uint32_t i = 0; i < oldCapacity; i++) {
         // Slots with an older stamp are dropped here, so growing also sheds what earlier builders
         // left behind. The count stays as it is, since it covers this builder's constants alone.
         if (old[i].stamp == stamp) {
            SPIRVEmitConstKey k;
            memcpy(&k, old[i].key, sizeof k);
            *SPIRVEmitConstProbe(b, &k) = old[i];
         }
      }
      free(old);
   }
   // Probed only after any growth: a slot found earlier would point into the freed table.
   SPIRVEmitConstSlot *slot = SPIRVEmitConstProbe(b, key);
   memcpy(slot->key, key, sizeof *key);
   slot->id = id;
   slot->stamp = b->constantStamp;
   b->constantCount++;
}

/* A scalar constant of one or two value words. */
uint32_t
SPIRVEmitScalar(SPIRVEmit *b, uint32_t typeCode, uint32_t lo, uint32_t hi, bool wide)
{
   // A direct-mapped cache of 64 entries in front of the table. The shifts fold higher bits into
   // the index; the one by 23 brings in a float's exponent. 1.0f (0x3F800000) folds to 63 and 2.0f
   // (0x40000000) to 0 before the type code is mixed in, where the low bits alone would put both
   // at 0. Wide values skip the cache, as an entry has room for 32 bits only.
   auto *recent = wide ? nullptr
                       : &b->recentScalars[(lo ^ (lo >> 6) ^ (lo >> 12) ^ (lo >> 23) ^ typeCode) & 63];
   // An entry that was never filled is all zeros from SPIRVEmit_Init. Without the id test it would
   // answer a lookup of bits 0 with type code 0 by id 0.
   if (recent != nullptr && recent->id != 0 && recent->bits == lo && recent->typeCode == typeCode) {
      return recent->id;
   }
   // For a narrow scalar the high word is forced to 0, so whatever the caller passes in hi cannot
   // split one constant into two.
   SPIRVEmitConstKey key = {typeCode, 0, {lo, wide ? hi : 0, 0, 0}};
   uint32_t id = SPIRVEmitFindConstant(b, &key);
   if (id != 0) {
      if (recent != nullptr) {
         *recent = {lo, typeCode, id};
      }
      return id;
   }
   id = SPIRVEmit_NewId(b);
   // The count given is of operands, without the opcode word: type, result id, then one value
   // word, or two for a 64-bit value with the low word first, as SPIR-V orders them. Fill w before
   // anything else is written to the section, which may move it.
   uint32_t *w = SPIRVEmit_BeginInst(b, SPIRV_SECTION_CONSTANT, SpvOpConstant, wide ? 4 : 3);
   w[0] = b->typeIds[typeCode];
   w[1] = id;
   w[2] = lo;
   if (wide) {
      w[3] = hi;
   }
   SPIRVEmitStoreConstant(b, &key, id);
   if (recent != nullptr) {
      *recent = {lo, typeCode, id};
   }
   return id;
}

/*
 * A vector of 64-bit scalars: the key holds the two values, the elements
 * are made after the composite's own id is taken.
 */
uint32_t
SPIRVEmitWideVec2(SPIRVEmit *b, uint32_t typeCode, uint64_t x, uint64_t y)
{
   SPIRVEmitConstKey key = {typeCode, 0,
                            {(uint32_t)x, (uint32_t)(x >> 32), (uint32_t)y, (uint32_t)(y >> 32)}};
   uint32_t id = SPIRVEmitFindConstant(b, &key);
   if (id != 0) {
      return id;
   }
   id = SPIRVEmit_NewId(b);
   // Clearing the low two bits turns the two-component code into the code of its element type.
   uint32_t scalar = typeCode & ~3u;
   // The elements have to stand in the section before the composite that names them, although the
   // composite's id is the smaller one. If x equals y, the second call finds the first constant
   // and both operands carry the same id.
   uint32_t e0 = SPIRVEmitScalar(b, scalar, key.value[0], key.value[1], true);
   uint32_t e1 = SPIRVEmitScalar(b, scalar, key.value[2], key.value[3], true);
   // Begun only once both elements exist: had it been started earlier, their OpConstant words
   // would land in the middle of this instruction or leave w pointing at moved storage.
   uint32_t *w = SPIRVEmit_BeginInst(b, SPIRV_SECTION_CONSTANT, SpvOpConstantComposite, 4);
   w[0] = b->typeIds[typeCode];
   w[1] = id;
   w[2] = e0;
   w[3] = e1;
   SPIRVEmitStoreConstant(b, &key, id);
   return id;
}

// Constants are told apart by bit pattern and not by float comparison: 0.0 and -0.0 stay two
// constants, and a NaN matches another with the same bits.
uint32_t
SPIRVEmitFloatBits(float f)
{
   uint32_t bits;
   memcpy(&bits, &f, 4);
   return bits;
}

uint64_t
SPIRVEmitDoubleBits(double d)
{
   uint64_t bits;
   memcpy(&bits, &d, 8);
   return bits;
}

/*
 * The buffers of the last builder destroyed on this thread. A small
 * program's translation spent more on taking and giving back the
 * builder's blocks than on writing the module, so the next builder on the
 * thread starts from them; one made while they are taken gets its own.
 */
struct SPIRVEmitSpare {
   // Says who owns the members below. While true, the spare does; once a builder has taken them,
   // they are leftover copies that must be neither used nor freed.
   bool held;
   // Kept in the order SPIRVEmitBuffers lists them. A new builder buffer needs a place there and a
   // larger count wherever this size is spelled out.
   DynBuf buffers[SPIRV_SECTION_COUNT + 4];   /* sections, staging, flow, arrays, images */
   SPIRVEmitConstSlot *constants;
   uint32_t constantCapacity;
   uint32_t constantStamp;                    /* the stamp its last builder used */

   // Runs when the thread ends. The test on held avoids freeing storage that now belongs to a
   // builder.
   ~SPIRVEmitSpare()
   {
      if (held) {
         for (DynBuf &d : buffers) {
            DynBuf_Destroy(&d);
         }
         free(constants);
      }
   }
};

// Starts zeroed, so held is false until the first builder on the thread is destroyed. Being per
// thread, it needs no lock.
thread_local SPIRVEmitSpare spirvEmitSpare;

/*
 * A buffer that grew past this for a large module goes back to the heap:
 * the spare holds what small modules need, not the largest one seen.
 */
constexpr size_t kSpareBufferMax = 64 * 1024;
/* Likewise the constant table: its first slots and a few doublings. */
constexpr uint32_t kSpareConstantSlots = 2048;

/* The builder's buffers in the spare's order. */
void
SPIRVEmitBuffers(SPIRVEmit *b, DynBuf *out[SPIRV_SECTION_COUNT + 4])
{
   for (uint32_t s = 0; s < SPIRV_SECTION_COUNT; s++) {
      out[s] = &b->sections[s];
   }
   out[SPIRV_SECTION_COUNT] = &b->staging;
   out[SPIRV_SECTION_COUNT + 1] = &b->flow;
   out[SPIRV_SECTION_COUNT + 2] = &b->arrays;
   out[SPIRV_SECTION_COUNT + 3] = &b->images;
}

/* Room for at least 'bytes', also in a buffer taken from the spare. */
void
SPIRVEmitReserve(DynBuf *buf, size_t bytes)
{
   if (DynBuf_GetAllocatedSize(buf) < bytes) {
      SPIRVEmitEnlarge(buf, bytes);
   }
}

}  // namespace

/*
 * Lifecycle and module level.
 */

void
SPIRVEmit_Init(SPIRVEmit *b, bool reserveMain)
{
   // Expects raw memory or a destroyed builder, since nothing is released here. Zero is the
   // starting state the rest relies on: empty scalar cache, no output pointers, no saved bodies,
   // no open block.
   memset(b, 0, sizeof *b);
   DynBuf *buffers[SPIRV_SECTION_COUNT + 4];
   SPIRVEmitBuffers(b, buffers);
   SPIRVEmitSpare &spare = spirvEmitSpare;
   if (spare.held) {
      // Ownership moves to this builder at once, so a second one made on the same thread while
      // this one lives goes down the other branch and gets its own storage.
      spare.held = false;
      for (uint32_t i = 0; i < SPIRV_SECTION_COUNT + 4; i++) {
         *buffers[i] = spare.buffers[i];
         // Drops the last module's contents but keeps the allocation, which is the point of the
         // spare.
         DynBuf_SetSize(buffers[i], 0);
      }
      b->constants = spare.constants;
      b->constantCapacity = spare.constantCapacity;
      // Moving on by one empties the whole table at no cost: if the last builder used stamp 7, its
      // slots carry 7 and none matches 8.
      b->constantStamp = spare.constantStamp + 1;
      spare.constants = nullptr;
      if (b->constantStamp == 0) {
         /* The stamps came round: slots of an older builder could carry this one's. */
         memset(b->constants, 0, b->constantCapacity * sizeof(SPIRVEmitConstSlot));
         b->constantStamp = 1;
      }
   } else {
      for (DynBuf *d : buffers) {
         DynBuf_Init(d);
      }
      b->constantCapacity = kConstantSlotsFirst;
      b->constants = static_cast<SPIRVEmitConstSlot *>(
         Util_SafeCalloc(b->constantCapacity, sizeof(SPIRVEmitConstSlot)));
      // Not 0, because freshly allocated slots are zeroed and would otherwise all look used.
      b->constantStamp = 1;
   }
   // Done for buffers from the spare as well, because SPIRVEmit_Destroy may have released an
   // oversized one before handing it over.
   for (uint32_t s = 0; s < SPIRV_SECTION_COUNT; s++) {
      bool big = s == SPIRV_SECTION_GLOBAL || s == SPIRV_SECTION_BODY;
      SPIRVEmitReserve(&b->sections[s], big ? 8192 : 1024);
   }
   SPIRVEmitReserve(&b->staging, 4 * kStagingInitialWords);
   SPIRVEmitReserve(&b->flow, 4 * sizeof(SPIRVEmitFlowEntry));
   SPIRVEmitReserve(&b->arrays, 8 * sizeof(SPIRVEmitArrayRecord));
   SPIRVEmitReserve(&b->images, 16 * sizeof(SPIRVEmitImageRecord));
   // Names the section whose contents currently sit in the BODY buffer; SPIRVEmit_PushFunction
   // changes it and SPIRVEmit_PopFunction reads it.
   b->bodySection = SPIRV_SECTION_BODY;
   // Id 1 goes to the entry point up front, so it can be named before its function is written.
   // Otherwise mainId and nextId both stay 0 from the memset.
   if (reserveMain) {
      b->mainId = 1;
      b->nextId = 2;
   }
}

void
SPIRVEmit_Destroy(SPIRVEmit *b)
{
   /* A translation that fails mid-switch still owns the case lists. */
   SPIRVEmitFlowEntry *entries = static_cast<SPIRVEmitFlowEntry *>(DynBuf_Get(&b->flow));
   // EndSwitch destroys its list and pops the entry, so the switches still on the stack are
   // exactly those whose lists remain to be freed. This has to come before the flow buffer itself
   // is given away.
   for (uint32_t i = 0; i < SPIRVEmit_FlowDepth(b); i++) {
      if (entries[i].kind == SPIRV_FLOW_SWITCH) {
         DynBuf_Destroy(&entries[i].cases);
      }
   }
   DynBuf *buffers[SPIRV_SECTION_COUNT + 4];
   SPIRVEmitBuffers(b, buffers);
   SPIRVEmitSpare &spare = spirvEmitSpare;
   // The spare has room for one set. If it is filled already, or the constant table has grown past
   // the limit, everything is freed instead. The null test keeps an already destroyed builder from
   // filling the spare with nothing.
   bool keep = !spare.held && b->constants != nullptr &&
               b->constantCapacity <= kSpareConstantSlots;
   if (keep) {
      for (uint32_t i = 0; i < SPIRV_SECTION_COUNT + 4; i++) {
         if (DynBuf_GetAllocatedSize(buffers[i]) > kSpareBufferMax) {
            DynBuf_Destroy(buffers[i]);
         }
         spare.buffers[i] = *buffers[i];
         // Leaves the builder with an empty buffer, so that the storage has one owner, the spare.
         DynBuf_Init(buffers[i]);
      }
      spare.constants = b->constants;
      spare.constantCapacity = b->constantCapacity;
      // The stamp travels with the table: the next builder must use a different one to see these
      // slots as empty.
      spare.constantStamp = b->constantStamp;
      spare.held = true;
   } else {
      for (DynBuf *d : buffers) {
         DynBuf_Destroy(d);
      }
      free(b->constants);
   }
   b->constants = nullptr;
   b->constantCapacity = 0;
   b->constantCount = 0;
}

// Writes the five-word SPIR-V header. Word 3, the id bound, is not known yet and stays 0 until
// SPIRVEmit_Assemble fills it in, which requires the header to be the first thing in its section.
void
SPIRVEmit_Header(DynBuf *section0, uint32_t version, uint32_t generator)
{
   const uint32_t header[5] = {SPIRV_MAGIC, version, generator, 0, 0};
   SPIRVEmit_AppendBytes(section0, header, sizeof header);
}

uint32_t *
SPIRVEmit_Assemble(SPIRVEmit *b, bool leaveOutPrivate, uint32_t *sizeBytes)
{
   // While a function is redirected, the BODY buffer holds that function and the real body sits in
   // b->saved, so assembling then would put code in the wrong place.
   VERIFY(b->saveDepth == 0);
   DynBuf *header = &b->sections[SPIRV_SECTION_HEADER];
   if (DynBuf_GetSize(header) >= 5 * 4) {
      // The bound must be greater than every id in use, and nextId is the first unused one: if ids
      // 1 to 41 were handed out, the bound is 42.
      SPIRVEmitWords(header)[3] = b->nextId;
   }
   size_t total = 0;
   for (uint32_t s = 0; s < SPIRV_SECTION_COUNT; s++) {
      // The same test appears in the copy loop below. The two must agree, or the copy would run
      // past the allocation or leave its end unwritten.
      if (!(leaveOutPrivate && s == SPIRV_SECTION_PRIVATE)) {
         total += DynBuf_GetSize(&b->sections[s]);
      }
   }
   VERIFY(total <= UINT32_MAX);
   // The caller owns the returned block. An empty module still gets 4 bytes, so the allocation is
   // never asked for size 0, while the reported size stays 0.
   uint8_t *out = static_cast<uint8_t *>(Util_SafeMalloc(total > 0 ? total : 4));
   size_t at = 0;
   // Sections are joined in the order of their enum values, so that order has to follow the layout
   // SPIR-V prescribes for a module.
   for (uint32_t s = 0; s < SPIRV_SECTION_COUNT; s++) {
      if (!(leaveOutPrivate && s == SPIRV_SECTION_PRIVATE)) {
         size_t n = DynBuf_GetSize(&b->sections[s]);
         if (n > 0) {
            memcpy(out + at, DynBuf_Get(&b->sections[s]), n);
         }
         at += n;
      }
   }
   *sizeBytes = static_cast<uint32_t>(total);
   return reinterpret_cast<uint32_t *>(out);
}

/*
 * Staging area.
 */

void
SPIRVEmit_StageBegin(SPIRVEmit *b, uint32_t opcode)
{
   // There is one staging area, so one instruction can be staged at a time; anything left from an
   // unfinished one is dropped. Take ids and make constants or types that stage words themselves
   // before this call. Word 0 holds the bare opcode until SPIRVEmit_StageEnd adds the length.
   DynBuf_SetSize(&b->staging, 0);
   SPIRVEmit_StageWord(b, opcode);
}

void
SPIRVEmit_StageWord(SPIRVEmit *b, uint32_t word)
{
   SPIRVEmit_AppendBytes(&b->staging, &word, 4);
}

void
SPIRVEmit_StageEnd(SPIRVEmit *b, uint32_t section)
{
   uint32_t *w = SPIRVEmitWords(&b->staging);
   uint32_t count = SPIRVEmitWordCount(&b->staging);
   /* A word count has 16 bits; no instruction of ours comes near it. */
   VERIFY(count <= 0xFFFF);
   // The length counts all words including this one. OpString with an id and the text "main" is
   // opcode, id and two text words, so 4 words and a first word of 0x00040007.
   w[0] = (count << 16) | (w[0] & 0xFFFF);
   SPIRVEmit_AppendBytes(&b->sections[section], w, 4 * (size_t)count);
   DynBuf_SetSize(&b->staging, 0);
}

void
SPIRVEmit_StageString(SPIRVEmit *b, const char *text, uint32_t length)
{
   // The extra word guarantees room for the NUL: 3 characters take 1 word, 4 take 2, and an empty
   // string still takes 1.
   uint32_t words = length / 4 + 1;
   size_t at = DynBuf_GetSize(&b->staging);
   /* DynBuf_Enlarge always grows: calling it when the room is there doubled the buffer per string. */
   if (at + 4 * (size_t)words > DynBuf_GetAllocatedSize(&b->staging)) {
      SPIRVEmitEnlarge(&b->staging, at + 4 * (size_t)words);
   }
   // Worked out after the possible enlargement, which may move the buffer; that is why at is kept
   // as an offset.
   uint8_t *dst = reinterpret_cast<uint8_t *>(DynBuf_Get(&b->staging)) + at;
   /* The last word is zeroed first: it holds the NUL and the padding. */
   memset(dst + 4 * (size_t)(words - 1), 0, 4);
   // A plain byte copy matches SPIR-V's packing, first character in the lowest byte, on a
   // little-endian host.
   memcpy(dst, text, length);
   dst[length] = 0;
   DynBuf_SetSize(&b->staging, at + 4 * (size_t)words);
}

void
SPIRVEmit_StageCString(SPIRVEmit *b, const char *text)
{
   SPIRVEmit_StageString(b, text, static_cast<uint32_t>(strlen(text)));
}

// Not de-duplicated: each call takes a new id, even for text already emitted.
uint32_t
SPIRVEmit_String(SPIRVEmit *b, const char *text, uint32_t length)
{
   uint32_t id = SPIRVEmit_NewId(b);
   SPIRVEmit_StageBegin(b, SpvOpString);
   SPIRVEmit_StageWord(b, id);
   SPIRVEmit_StageString(b, text, length);
   SPIRVEmit_StageEnd(b, SPIRV_SECTION_STRING);
   return id;
}

// Lands in the header section in call order, as do non-private imports and the entry point. SPIR-V
// wants extensions before imports and imports before the memory model and entry points, so the
// calls must come in that order.
void
SPIRVEmit_Extension(SPIRVEmit *b, const char *name)
{
   SPIRVEmit_StageBegin(b, SpvOpExtension);
   SPIRVEmit_StageCString(b, name);
   SPIRVEmit_StageEnd(b, SPIRV_SECTION_HEADER);
}

uint32_t
SPIRVEmit_ExtInstImport(SPIRVEmit *b, const char *name, bool isPrivate)
{
   uint32_t id = SPIRVEmit_NewId(b);
   SPIRVEmit_StageBegin(b, SpvOpExtInstImport);
   SPIRVEmit_StageWord(b, id);
   SPIRVEmit_StageCString(b, name);
   // A private import goes where SPIRVEmit_Assemble can leave it out. Whatever uses its id must
   // then be left out as well, or the module would name an undefined id.
   SPIRVEmit_StageEnd(b, isPrivate ? SPIRV_SECTION_PRIVATE : SPIRV_SECTION_HEADER);
   return id;
}

// The name is always "main" and the function is b->mainId, which must be set by now. The interface
// ids follow the padded name directly; their number is implied by the instruction's length.
void
SPIRVEmit_EntryPoint(SPIRVEmit *b, uint32_t executionModel, uint32_t count,
                     const uint32_t *interfaceIds)
{
   SPIRVEmit_StageBegin(b, SpvOpEntryPoint);
   SPIRVEmit_StageWord(b, executionModel);
   SPIRVEmit_StageWord(b, b->mainId);
   SPIRVEmit_StageCString(b, "main");
   for (uint32_t i = 0; i < count; i++) {
      SPIRVEmit_StageWord(b, interfaceIds[i]);
   }
   SPIRVEmit_StageEnd(b, SPIRV_SECTION_HEADER);
}

/*
 * Writers.
 */

uint32_t
SPIRVEmit_VectorShuffle(SPIRVEmit *b, uint32_t typeCode, uint32_t vector1, uint32_t vector2,
                        uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3)
{
   // The result type decides how many selectors are used; for a two-component type s2 and s3 are
   // ignored. Selectors number the components of both vectors in a row, so with two vec4 inputs
   // selector 5 is the y of vector2.
   uint32_t n = (typeCode & 3) + 1;
   if (n < 2) {
      NOT_REACHED();
   }
   uint32_t id = SPIRVEmit_NewId(b);
   uint32_t *w = SPIRVEmit_BeginInst(b, SPIRV_SECTION_BODY, SpvOpVectorShuffle, 4 + n);
   const uint32_t sel[4] = {s0, s1, s2, s3};
   w[0] = b->typeIds[typeCode];
   w[1] = id;
   w[2] = vector1;
   w[3] = vector2;
   memcpy(w + 4, sel, 4 * (size_t)n);
   return id;
}

// Takes consecutive components from first on: a two-component type with first 2 yields z and w.
// The caller must keep first plus the width within the source vector.
uint32_t
SPIRVEmit_SubVector(SPIRVEmit *b, uint32_t typeCode, uint32_t vector, uint32_t first)
{
   switch ((typeCode & 3) + 1) {
   case 1:
      // The index is a literal component number here, not the id of a constant.
      return SPIRVEmit_Op2(b, SpvOpCompositeExtract, typeCode, vector, first);
   case 2:
      return SPIRVEmit_VectorShuffle(b, typeCode, vector, vector, first, first + 1, 0, 0);
   case 3:
      return SPIRVEmit_VectorShuffle(b, typeCode, vector, vector, first, first + 1,
                                     first + 2, 0);
   default:
      // A four-component request returns the input id without emitting anything, and first is not
      // looked at.
      return vector;
   }
}

// Two bits per result component, x in the lowest pair: 0xE4 selects 0, 1, 2, 3 and so keeps the
// order, while 0x00 spreads x over all four. The result is always a float vec4.
uint32_t
SPIRVEmit_Swizzle(SPIRVEmit *b, uint32_t vec4, uint8_t swizzle)
{
   return SPIRVEmit_VectorShuffle(b, SPIRV_TYPE_VEC4, vec4, vec4, swizzle & 3,
                                  (swizzle >> 2) & 3, (swizzle >> 4) & 3, (swizzle >> 6) & 3);
}

uint32_t
SPIRVEmit_AccessChain(SPIRVEmit *b, uint32_t pointerType, uint32_t base, uint32_t index1,
                      uint32_t index2)
{
   uint32_t id = SPIRVEmit_NewId(b);
   SPIRVEmit_StageBegin(b, SpvOpAccessChain);
   SPIRVEmit_StageWord(b, pointerType);
   SPIRVEmit_StageWord(b, id);
   SPIRVEmit_StageWord(b, base);
   // Both indices are ids of constants or values, not literal numbers. An index1 of 0 means a
   // single level; a block from SPIRVEmit_UniformBuffer needs two, its zeroId for the struct
   // member and then the element.
   if (index1 != 0) {
      SPIRVEmit_StageWord(b, index1);
   }
   SPIRVEmit_StageWord(b, index2);
   SPIRVEmit_StageEnd(b, SPIRV_SECTION_BODY);
   return id;
}

void
SPIRVEmit_DecorateLocation(SPIRVEmit *b, uint32_t id, uint32_t location, uint32_t component)
{
   const uint32_t loc[3] = {id, SpvDecorationLocation, location};
   SPIRVEmit_Inst(b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, loc);
   // Component 0 is what SPIR-V assumes without the decoration, so it is left out.
   if (component != 0) {
      const uint32_t comp[3] = {id, SpvDecorationComponent, component};
      SPIRVEmit_Inst(b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, comp);
   }
}

/*
 * Types.
 */

uint32_t
SPIRVEmit_TypeStruct(SPIRVEmit *b, uint32_t section, uint32_t count, const uint32_t *memberIds)
{
   uint32_t id = SPIRVEmit_NewId(b);
   uint32_t *w = SPIRVEmit_BeginInst(b, section, SpvOpTypeStruct, 1 + count);
   w[0] = id;
   memcpy(w + 1, memberIds, 4 * (size_t)count);
   return id;
}

// Returns the record for this exact combination, making the types on first use. Stride is part of
// the match because the decoration hangs on the type id: two strides need two types. The pointer
// leads into b->arrays and may go stale when the next new array type is added.
const SPIRVEmitArrayRecord *
SPIRVEmit_ArrayType(SPIRVEmit *b, uint32_t elementTypeId, uint32_t stride, uint32_t length,
                    uint32_t outerLength, uint32_t storageClass)
{
   SPIRVEmitArrayRecord *recs = static_cast<SPIRVEmitArrayRecord *>(DynBuf_Get(&b->arrays));
   size_t count = DynBuf_GetSize(&b->arrays) / sizeof(SPIRVEmitArrayRecord);
   for (size_t i = 0; i < count; i++) {
      const SPIRVEmitArrayRecord &r = recs[i];
      if (r.elementTypeId == elementTypeId && r.stride == stride && r.length == length &&
          r.outerLength == outerLength && r.storageClass == storageClass) {
         return &recs[i];
      }
   }

   SPIRVEmitArrayRecord rec = {};
   rec.elementTypeId = elementTypeId;
   rec.stride = stride;
   rec.length = length;
   rec.outerLength = outerLength;
   rec.storageClass = storageClass;

   uint32_t a = SPIRVEmit_NewId(b);
   uint32_t lengthId = SPIRVEmit_ConstantInt(b, static_cast<int32_t>(length));
   const uint32_t arr[3] = {a, elementTypeId, lengthId};
   SPIRVEmit_Inst(b, SPIRV_SECTION_GLOBAL, SpvOpTypeArray, 3, arr);
   // Stride 0 means no explicit layout and no decoration.
   if (stride != 0) {
      const uint32_t dec[3] = {a, SpvDecorationArrayStride, stride};
      SPIRVEmit_Inst(b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, dec);
   }
   rec.arrayTypeId = a;
   // An array of arrays: length 4 with outerLength 3 gives three arrays of four elements. The
   // record then names the outer type, while the stride stays on the inner one. An outerLength of
   // 0 means one level.
   if (outerLength != 0) {
      uint32_t outer = SPIRVEmit_NewId(b);
      uint32_t outerId = SPIRVEmit_ConstantInt(b, static_cast<int32_t>(outerLength));
      const uint32_t arr2[3] = {outer, a, outerId};
      SPIRVEmit_Inst(b, SPIRV_SECTION_GLOBAL, SpvOpTypeArray, 3, arr2);
      rec.arrayTypeId = outer;
   }
   // In these classes the array becomes a member of a struct and the variable points at that
   // struct, so no pointer to the array is made. pointerTypeId then holds the array type itself
   // and must not be used as a pointer.
   if (storageClass == SpvStorageClassUniform || storageClass == SpvStorageClassPushConstant) {
      rec.pointerTypeId = rec.arrayTypeId;
   } else {
      rec.pointerTypeId = SPIRVEmit_NewId(b);
      const uint32_t ptr[3] = {rec.pointerTypeId, storageClass, rec.arrayTypeId};
      SPIRVEmit_Inst(b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, ptr);
   }
   SPIRVEmit_AppendBytes(&b->arrays, &rec, sizeof rec);
   // The base is read again because the append may have moved the records; count is still the
   // number before it, hence the new record's index.
   return static_cast<SPIRVEmitArrayRecord *>(DynBuf_Get(&b->arrays)) + count;
}

uint32_t
SPIRVEmit_PointerType(SPIRVEmit *b, uint32_t elementTypeId, uint32_t stride, uint32_t length,
                      uint32_t outerLength, uint32_t storageClass)
{
   return SPIRVEmit_ArrayType(b, elementTypeId, stride, length, outerLength, storageClass)
      ->pointerTypeId;
}

// One pointer type per type code, made on first use and remembered. SPIR-V forbids declaring the
// same non-aggregate type twice, so repeated calls have to return the same id.
uint32_t
SPIRVEmit_OutputPointerType(SPIRVEmit *b, uint32_t typeCode)
{
   VERIFY(typeCode < SPIRV_TYPE_CODE_COUNT && b->typeIds[typeCode] != 0);
   if (b->outputPointers[typeCode] == 0) {
      uint32_t id = SPIRVEmit_NewId(b);
      const uint32_t ops[3] = {id, SpvStorageClassOutput, b->typeIds[typeCode]};
      SPIRVEmit_Inst(b, SPIRV_SECTION_TYPE, SpvOpTypePointer, 3, ops);
      b->outputPointers[typeCode] = id;
   }
   return b->outputPointers[typeCode];
}

void
SPIRVEmit_CheckDim(uint32_t dim)
{
   if (dim > SpvDimBuffer) {
      NOT_IMPLEMENTED();
   }
}

// Returns an index into b->images, not a SPIR-V id; the four ids are read from that record. An
// index stays valid when the list grows, where a pointer might not.
uint32_t
SPIRVEmit_ImageType(SPIRVEmit *b, uint32_t dim, uint32_t format, bool arrayed,
                    uint32_t sampledTypeCode, bool multisampled, bool sampled)
{
   SPIRVEmit_CheckDim(dim);
   SPIRVEmitImageRecord *recs = static_cast<SPIRVEmitImageRecord *>(DynBuf_Get(&b->images));
   size_t count = DynBuf_GetSize(&b->images) / sizeof(SPIRVEmitImageRecord);
   for (size_t i = 0; i < count; i++) {
      const SPIRVEmitImageRecord &r = recs[i];
      if (r.dim == dim && r.format == format && r.arrayed == arrayed &&
          r.sampledTypeCode == sampledTypeCode && r.multisampled == multisampled &&
          r.sampled == sampled) {
         return static_cast<uint32_t>(i);
      }
   }
   /* Callers keep indices in a byte, 255 meaning none. */
   VERIFY(count < SPIRV_EMIT_NO_IMAGE);

   SPIRVEmitImageRecord rec = {};
   rec.dim = dim;
   rec.format = format;
   rec.arrayed = arrayed;
   rec.sampledTypeCode = static_cast<uint8_t>(sampledTypeCode);
   rec.multisampled = multisampled;
   rec.sampled = sampled;

   rec.imageTypeId = SPIRVEmit_NewId(b);
   // Operands in SPIR-V order. The 2 after dim says nothing about whether this is a depth image;
   // near the end, 1 means used with a sampler and 2 a storage image.
   const uint32_t img[8] = {rec.imageTypeId, b->typeIds[sampledTypeCode], dim, 2,
                            arrayed ? 1u : 0u, multisampled ? 1u : 0u, sampled ? 1u : 2u,
                            format};
   SPIRVEmit_Inst(b, SPIRV_SECTION_GLOBAL, SpvOpTypeImage, 8, img);
   rec.imagePointerId = SPIRVEmit_NewId(b);
   const uint32_t ptr[3] = {rec.imagePointerId, SpvStorageClassUniformConstant, rec.imageTypeId};
   SPIRVEmit_Inst(b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, ptr);
   // Storage images and buffer images get no combined type; their two sampled-image ids stay 0 and
   // must not be used.
   if (sampled && dim != SpvDimBuffer) {
      rec.sampledImageTypeId = SPIRVEmit_NewId(b);
      const uint32_t si[2] = {rec.sampledImageTypeId, rec.imageTypeId};
      SPIRVEmit_Inst(b, SPIRV_SECTION_GLOBAL, SpvOpTypeSampledImage, 2, si);
      rec.sampledImagePointerId = SPIRVEmit_NewId(b);
      const uint32_t sp[3] = {rec.sampledImagePointerId, SpvStorageClassUniformConstant,
                              rec.sampledImageTypeId};
      SPIRVEmit_Inst(b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, sp);
   }
   SPIRVEmit_AppendBytes(&b->images, &rec, sizeof rec);
   return static_cast<uint32_t>(count);
}

uint32_t
SPIRVEmit_FindImageType(const SPIRVEmit *b, uint32_t imageTypeId)
{
   const SPIRVEmitImageRecord *recs =
      static_cast<const SPIRVEmitImageRecord *>(DynBuf_Get(&b->images));
   size_t count = DynBuf_GetSize(&b->images) / sizeof(SPIRVEmitImageRecord);
   for (size_t i = 0; i < count; i++) {
      if (recs[i].imageTypeId == imageTypeId) {
         return static_cast<uint32_t>(i);
      }
   }
   // Not found is reported by the same marker that SPIRVEmit_ImageType keeps its indices below, so
   // it cannot be mistaken for a record.
   return SPIRV_EMIT_NO_IMAGE;
}

uint32_t
SPIRVEmit_ImageFormat(uint32_t surfaceFormat)
{
   switch (surfaceFormat) {
   // Raw buffers and typeless 32-bit surfaces are accessed as unsigned 32-bit integers.
   case SVGA3D_BUFFER:
   case SVGA3D_R32_TYPELESS:
   case SVGA3D_R32_UINT: return SpvImageFormatR32ui;
   case SVGA3D_R32G32B32A32_UINT: return SpvImageFormatRgba32ui;
   case SVGA3D_R32G32B32A32_SINT: return SpvImageFormatRgba32i;
   case SVGA3D_R32G32B32A32_FLOAT: return SpvImageFormatRgba32f;
   case SVGA3D_R16G16B16A16_UINT: return SpvImageFormatRgba16ui;
   case SVGA3D_R16G16B16A16_SINT: return SpvImageFormatRgba16i;
   case SVGA3D_R16G16B16A16_SNORM: return SpvImageFormatRgba16Snorm;
   case SVGA3D_R16G16B16A16_UNORM: return SpvImageFormatRgba16;
   case SVGA3D_R16G16B16A16_FLOAT: return SpvImageFormatRgba16f;
   case SVGA3D_R32G32_UINT: return SpvImageFormatRg32ui;
   case SVGA3D_R32G32_SINT: return SpvImageFormatRg32i;
   case SVGA3D_R32G32_FLOAT: return SpvImageFormatRg32f;
   case SVGA3D_R10G10B10A2_UINT: return SpvImageFormatRgb10a2ui;
   case SVGA3D_R10G10B10A2_UNORM: return SpvImageFormatRgb10A2;
   case SVGA3D_R11G11B10_FLOAT: return SpvImageFormatR11fG11fB10f;
   // SPIR-V has no image format with blue first, so both orders share one; the result does not
   // tell the caller that red and blue are swapped.
   case SVGA3D_R8G8B8A8_UNORM:
   case SVGA3D_B8G8R8A8_UNORM: return SpvImageFormatRgba8;
   case SVGA3D_R8G8B8A8_SNORM: return SpvImageFormatRgba8Snorm;
   case SVGA3D_R8G8B8A8_UINT: return SpvImageFormatRgba8ui;
   case SVGA3D_R8G8B8A8_SINT: return SpvImageFormatRgba8i;
   case SVGA3D_R16G16_UINT: return SpvImageFormatRg16ui;
   case SVGA3D_R16G16_SINT: return SpvImageFormatRg16i;
   case SVGA3D_R16G16_UNORM: return SpvImageFormatRg16;
   case SVGA3D_R16G16_SNORM: return SpvImageFormatRg16Snorm;
   case SVGA3D_R16G16_FLOAT: return SpvImageFormatRg16f;
   case SVGA3D_R32_SINT: return SpvImageFormatR32i;
   case SVGA3D_R32_FLOAT: return SpvImageFormatR32f;
   case SVGA3D_R8G8_UNORM: return SpvImageFormatRg8;
   case SVGA3D_R8G8_SNORM: return SpvImageFormatRg8Snorm;
   case SVGA3D_R8G8_UINT: return SpvImageFormatRg8ui;
   case SVGA3D_R8G8_SINT: return SpvImageFormatRg8i;
   case SVGA3D_R16_UNORM: return SpvImageFormatR16;
   case SVGA3D_R16_SNORM: return SpvImageFormatR16Snorm;
   case SVGA3D_R16_UINT: return SpvImageFormatR16ui;
   case SVGA3D_R16_SINT: return SpvImageFormatR16i;
   case SVGA3D_R16_FLOAT: return SpvImageFormatR16f;
   // An alpha-only surface is treated as one 8-bit channel, and that channel is red as far as the
   // shader can tell.
   case SVGA3D_R8_UNORM:
   case SVGA3D_A8_UNORM: return SpvImageFormatR8;
   case SVGA3D_R8_SNORM: return SpvImageFormatR8Snorm;
   case SVGA3D_R8_UINT: return SpvImageFormatR8ui;
   case SVGA3D_R8_SINT: return SpvImageFormatR8i;
   default:
      /* The callers pass only formats of the table. */
      NOT_REACHED();
   }
}

// Builds a whole uniform block and notes its ids in record: an array of length elements, a struct
// around it, a pointer to the struct and a variable of that type. The order matters, since each
// piece names the id of the one before.
void
SPIRVEmit_UniformBuffer(SPIRVEmit *b, SPIRVEmitUniformBuffer *record, uint32_t typeCode,
                        uint32_t elementPointerType, uint32_t length, uint32_t descriptorSet,
                        uint32_t binding)
{
   record->length = length;
   record->zeroId = SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_INT);
   // With the Uniform class this call returns the array type, as the struct member needs. Elements
   // lie 16 bytes apart whatever their type, so a length of 4 takes 64 bytes.
   record->memberArrayTypeId = SPIRVEmit_PointerType(b, b->typeIds[typeCode], 16, length, 0,
                                                     SpvStorageClassUniform);
   record->structTypeId =
      SPIRVEmit_TypeStruct(b, SPIRV_SECTION_GLOBAL, 1, &record->memberArrayTypeId);
   const uint32_t off[4] = {record->structTypeId, 0, SpvDecorationOffset, 0};
   SPIRVEmit_Inst(b, SPIRV_SECTION_DECORATION, SpvOpMemberDecorate, 4, off);
   const uint32_t block[2] = {record->structTypeId, SpvDecorationBlock};
   SPIRVEmit_Inst(b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 2, block);
   record->pointerTypeId = SPIRVEmit_NewId(b);
   const uint32_t ptr[3] = {record->pointerTypeId, SpvStorageClassUniform,
                            record->structTypeId};
   SPIRVEmit_Inst(b, SPIRV_SECTION_GLOBAL, SpvOpTypePointer, 3, ptr);
   record->elementTypeId = b->typeIds[typeCode];
   // Supplied by the caller and only recorded here; it has to point to typeCode's type in the
   // Uniform class for access chains into the block to be valid.
   record->elementPointerTypeId = elementPointerType;
   record->variableId = SPIRVEmit_NewId(b);
   const uint32_t var[3] = {record->pointerTypeId, record->variableId, SpvStorageClassUniform};
   SPIRVEmit_Inst(b, SPIRV_SECTION_GLOBAL, SpvOpVariable, 3, var);
   const uint32_t set[3] = {record->variableId, SpvDecorationDescriptorSet, descriptorSet};
   SPIRVEmit_Inst(b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, set);
   const uint32_t bind[3] = {record->variableId, SpvDecorationBinding, binding};
   SPIRVEmit_Inst(b, SPIRV_SECTION_DECORATION, SpvOpDecorate, 3, bind);
}

/*
 * Constants.
 */

uint32_t
SPIRVEmit_ConstantScalar(SPIRVEmit *b, uint32_t bits, uint32_t typeCode)
{
   return SPIRVEmitScalar(b, typeCode, bits, 0, false);
}

// The type code is part of the key, so int 1 and uint 1 are two constants with different ids.
uint32_t
SPIRVEmit_ConstantInt(SPIRVEmit *b, int32_t value)
{
   return SPIRVEmitScalar(b, SPIRV_TYPE_INT, static_cast<uint32_t>(value), 0, false);
}

uint32_t
SPIRVEmit_ConstantUint(SPIRVEmit *b, uint32_t value)
{
   return SPIRVEmitScalar(b, SPIRV_TYPE_UINT, value, 0, false);
}

uint32_t
SPIRVEmit_ConstantFloat(SPIRVEmit *b, float value)
{
   return SPIRVEmitScalar(b, SPIRV_TYPE_FLOAT, SPIRVEmitFloatBits(value), 0, false);
}

uint32_t
SPIRVEmit_ConstantDouble(SPIRVEmit *b, double value)
{
   uint64_t bits = SPIRVEmitDoubleBits(value);
   return SPIRVEmitScalar(b, SPIRV_TYPE_DOUBLE, (uint32_t)bits, (uint32_t)(bits >> 32), true);
}

uint32_t
SPIRVEmit_ConstantUint64(SPIRVEmit *b, uint64_t value)
{
   return SPIRVEmitScalar(b, SPIRV_TYPE_UINT64, (uint32_t)value, (uint32_t)(value >> 32), true);
}

// The components are bit patterns, not ids: a float must come as its bits. Meant for 32-bit
// elements; 64-bit pairs go through SPIRVEmitWideVec2.
uint32_t
SPIRVEmit_ConstantVector(SPIRVEmit *b, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3,
                         uint32_t typeCode)
{
   uint32_t n = (typeCode & 3) + 1;
   if (n < 2) {
      NOT_REACHED();
   }
   const uint32_t all[4] = {c0, c1, c2, c3};
   SPIRVEmitConstKey key = {typeCode, 0, {0, 0, 0, 0}};
   // Only the first n components enter the key, so a two-component request with stray c2 or c3
   // still matches the same constant.
   memcpy(key.value, all, 4 * (size_t)n);
   uint32_t id = SPIRVEmitFindConstant(b, &key);
   if (id != 0) {
      return id;
   }
   id = SPIRVEmit_NewId(b);
   uint32_t elems[4];
   for (uint32_t i = 0; i < n; i++) {
      // Each element is looked up or emitted before the composite is begun below. Four equal
      // components need one scalar, whose id is then repeated.
      elems[i] = SPIRVEmitScalar(b, typeCode & ~3u, all[i], 0, false);
   }
   uint32_t *w = SPIRVEmit_BeginInst(b, SPIRV_SECTION_CONSTANT, SpvOpConstantComposite, 2 + n);
   w[0] = b->typeIds[typeCode];
   w[1] = id;
   memcpy(w + 2, elems, 4 * (size_t)n);
   SPIRVEmitStoreConstant(b, &key, id);
   return id;
}

uint32_t
SPIRVEmit_ConstantVec2(SPIRVEmit *b, float x, float y)
{
   return SPIRVEmit_ConstantVector(b, SPIRVEmitFloatBits(x), SPIRVEmitFloatBits(y), 0, 0,
                                   SPIRV_TYPE_VEC2);
}

uint32_t
SPIRVEmit_ConstantVec3(SPIRVEmit *b, float x, float y, float z)
{
   return SPIRVEmit_ConstantVector(b, SPIRVEmitFloatBits(x), SPIRVEmitFloatBits(y),
                                   SPIRVEmitFloatBits(z), 0, SPIRV_TYPE_VEC3);
}

uint32_t
SPIRVEmit_ConstantVec4(SPIRVEmit *b, float x, float y, float z, float w)
{
   return SPIRVEmit_ConstantVector(b, SPIRVEmitFloatBits(x), SPIRVEmitFloatBits(y),
                                   SPIRVEmitFloatBits(z), SPIRVEmitFloatBits(w),
                                   SPIRV_TYPE_VEC4);
}

uint32_t
SPIRVEmit_ConstantIvec2(SPIRVEmit *b, int32_t x, int32_t y)
{
   return SPIRVEmit_ConstantVector(b, (uint32_t)x, (uint32_t)y, 0, 0, SPIRV_TYPE_IVEC2);
}

uint32_t
SPIRVEmit_ConstantIvec4(SPIRVEmit *b, int32_t x, int32_t y, int32_t z, int32_t w)
{
   return SPIRVEmit_ConstantVector(b, (uint32_t)x, (uint32_t)y, (uint32_t)z, (uint32_t)w,
                                   SPIRV_TYPE_IVEC4);
}

uint32_t
SPIRVEmit_ConstantDvec2(SPIRVEmit *b, double x, double y)
{
   return SPIRVEmitWideVec2(b, SPIRV_TYPE_DVEC2, SPIRVEmitDoubleBits(x), SPIRVEmitDoubleBits(y));
}

uint32_t
SPIRVEmit_ConstantU64vec2(SPIRVEmit *b, uint64_t x, uint64_t y)
{
   return SPIRVEmitWideVec2(b, SPIRV_TYPE_U64VEC2, x, y);
}

uint32_t
SPIRVEmit_ZeroConstant(SPIRVEmit *b, uint32_t typeCode)
{
   // A type not listed ends in NOT_IMPLEMENTED; that includes the 64-bit unsigned types, although
   // constants of those can be made directly.
   switch (typeCode) {
   case SPIRV_TYPE_FLOAT:
   case SPIRV_TYPE_INT:
   case SPIRV_TYPE_UINT:
      return SPIRVEmit_ConstantScalar(b, 0, typeCode);
   case SPIRV_TYPE_DOUBLE:
      return SPIRVEmit_ConstantDouble(b, 0.0);
   case SPIRV_TYPE_DVEC2:
      return SPIRVEmit_ConstantDvec2(b, 0.0, 0.0);
   case SPIRV_TYPE_VEC2: case SPIRV_TYPE_VEC3: case SPIRV_TYPE_VEC4:
   case SPIRV_TYPE_IVEC2: case SPIRV_TYPE_IVEC3: case SPIRV_TYPE_IVEC4:
   case SPIRV_TYPE_UVEC2: case SPIRV_TYPE_UVEC3: case SPIRV_TYPE_UVEC4:
      return SPIRVEmit_ConstantVector(b, 0, 0, 0, 0, typeCode);
   default:
      NOT_IMPLEMENTED();
   }
}

uint32_t
SPIRVEmit_OneConstant(SPIRVEmit *b, uint32_t typeCode)
{
   // The vector function takes raw bits, so a float vector needs the pattern of 1.0 (0x3F800000),
   // while integer vectors pass plain 1.
   const uint32_t one = SPIRVEmitFloatBits(1.0f);
   switch (typeCode) {
   case SPIRV_TYPE_FLOAT: return SPIRVEmit_ConstantFloat(b, 1.0f);
   case SPIRV_TYPE_VEC4: return SPIRVEmit_ConstantVector(b, one, one, one, one, typeCode);
   case SPIRV_TYPE_INT: return SPIRVEmit_ConstantInt(b, 1);
   case SPIRV_TYPE_IVEC4: return SPIRVEmit_ConstantVector(b, 1, 1, 1, 1, typeCode);
   case SPIRV_TYPE_UINT: return SPIRVEmit_ConstantUint(b, 1);
   case SPIRV_TYPE_UVEC4: return SPIRVEmit_ConstantVector(b, 1, 1, 1, 1, typeCode);
   case SPIRV_TYPE_DOUBLE: return SPIRVEmit_ConstantDouble(b, 1.0);
   case SPIRV_TYPE_DVEC2: return SPIRVEmit_ConstantDvec2(b, 1.0, 1.0);
   default:
      NOT_IMPLEMENTED();
   }
}

// The array type is shared through SPIRVEmit_ArrayType with a fixed stride of 16, but the constant
// itself is not de-duplicated. memberIds must hold count ids of constants of the element type.
uint32_t
SPIRVEmit_ConstantArray(SPIRVEmit *b, uint32_t elementTypeId, uint32_t storageClass,
                        uint32_t count, const uint32_t *memberIds)
{
   const SPIRVEmitArrayRecord *rec =
      SPIRVEmit_ArrayType(b, elementTypeId, 16, count, 0, storageClass);
   uint32_t arrayTypeId = rec->arrayTypeId;
   uint32_t id = SPIRVEmit_NewId(b);
   // Has a section of its own because it names an array type from the global section, which in
   // turn names its length in the constant section; placed among the scalars it would precede its
   // own type.
   uint32_t *w =
      SPIRVEmit_BeginInst(b, SPIRV_SECTION_ARRAYCONST, SpvOpConstantComposite, 2 + count);
   w[0] = arrayTypeId;
   w[1] = id;
   memcpy(w + 2, memberIds, 4 * (size_t)count);
   return id;
}

/*
 * Function-body redirection.
 */

void
SPIRVEmit_PushFunction(SPIRVEmit *b, uint32_t section)
{
   // Two levels at most, as a helper may be needed while a phase is being written. Each push must
   // be matched by a pop before the module is assembled.
   VERIFY(b->saveDepth < 2);
   VERIFY(section == SPIRV_SECTION_PHASE || section == SPIRV_SECTION_HELPER);
   SPIRVEmitBodySave *save = &b->saved[b->saveDepth++];
   save->body = b->sections[SPIRV_SECTION_BODY];
   save->section = b->bodySection;
   save->blockOpen = b->blockOpen;
   // Swapping the buffers lets all writers keep using SPIRV_SECTION_BODY without knowing about the
   // redirection. What the target section already held moves along, so a new function is appended
   // to it.
   b->sections[SPIRV_SECTION_BODY] = b->sections[section];
   // The struct was copied, so the original is reset to leave one owner for the storage.
   DynBuf_Init(&b->sections[section]);
   b->bodySection = section;
   b->blockOpen = false;
}

bool
SPIRVEmit_PopFunction(SPIRVEmit *b)
{
   VERIFY(b->saveDepth > 0);
   SPIRVEmitBodySave *save = &b->saved[--b->saveDepth];
   // Must run before the saved body is put back, which would overwrite the redirected function,
   // and before bodySection is restored, which still names where that function belongs.
   b->sections[b->bodySection] = b->sections[SPIRV_SECTION_BODY];
   b->sections[SPIRV_SECTION_BODY] = save->body;
   b->bodySection = save->section;
   b->blockOpen = save->blockOpen;
   DynBuf_Init(&save->body);
   // Tells the caller whether the outer function was in the middle of a block when it was
   // interrupted.
   return b->blockOpen;
}

/*
 * Structured control flow.
 */

uint32_t
SPIRVEmit_FlowDepth(const SPIRVEmit *b)
{
   return static_cast<uint32_t>(DynBuf_GetSize(&b->flow) / sizeof(SPIRVEmitFlowEntry));
}

SPIRVEmitFlowEntry *
SPIRVEmit_FlowPush(SPIRVEmit *b, uint32_t kind)
{
   SPIRVEmitFlowEntry entry;
   // Zero carries meaning in a new entry: a label of 0 is one not made yet, and elseOpened and
   // breakAtTop start out false.
   memset(&entry, 0, sizeof entry);
   entry.kind = kind;
   SPIRVEmit_AppendBytes(&b->flow, &entry, sizeof entry);
   return SPIRVEmitFlowTop(b);
}

SPIRVEmitFlowEntry *
SPIRVEmit_FlowFindLoop(SPIRVEmit *b)
{
   return SPIRVEmitFlowFind(b, SPIRV_FLOW_LOOP);
}

void
SPIRVEmit_If(SPIRVEmit *b, uint32_t condition, bool hasElse)
{
   SPIRVEmitFlowEntry *e = SPIRVEmit_FlowPush(b, SPIRV_FLOW_IF);
   e->mergeLabel = SPIRVEmit_NewId(b);
   // The second operand is the selection control, 0 for no hint. SPIR-V requires this instruction
   // directly before the branch, so nothing may be written to the body between the two.
   const uint32_t merge[2] = {e->mergeLabel, 0};
   SPIRVEmit_Inst(b, SPIRV_SECTION_BODY, SpvOpSelectionMerge, 2, merge);
   uint32_t t = SPIRVEmit_NewId(b);
   // Without an else the false edge goes straight to the merge block. If the next id is 10 and
   // there is an else, merge is 10, the true block 11 and the else block 12.
   uint32_t f = e->mergeLabel;
   if (hasElse) {
      e->elseLabel = SPIRVEmit_NewId(b);
      f = e->elseLabel;
   }
   const uint32_t br[3] = {condition, t, f};
   SPIRVEmit_Inst(b, SPIRV_SECTION_BODY, SpvOpBranchConditional, 3, br);
   SPIRVEmitOpenBlock(b, t);
}

void
SPIRVEmit_Else(SPIRVEmit *b)
{
   SPIRVEmitFlowEntry *e = SPIRVEmitFlowFind(b, SPIRV_FLOW_IF);
   VERIFY(e != nullptr && e->elseLabel != 0);
   // The true side may have ended already, for instance by a break out of a switch; a second
   // branch would then stand outside any block.
   if (b->blockOpen) {
      SPIRVEmitBranch(b, e->mergeLabel);
   }
   SPIRVEmitOpenBlock(b, e->elseLabel);
   e->elseOpened = true;
}

void
SPIRVEmit_EndIf(SPIRVEmit *b)
{
   SPIRVEmitFlowEntry *e = SPIRVEmitFlowTop(b);
   VERIFY(e->kind == SPIRV_FLOW_IF);
   // The conditional branch has already named the else label, so the label must exist even if no
   // else was reached. This writes an empty block that goes on to the merge.
   if (e->elseLabel != 0 && !e->elseOpened) {
      SPIRVEmit_Else(b);
   }
   if (b->blockOpen) {
      SPIRVEmitBranch(b, e->mergeLabel);
   }
   SPIRVEmitOpenBlock(b, e->mergeLabel);
   SPIRVEmitFlowPop(b);
}

// Needs an open block, which it ends by branching to the header. The header contains nothing but
// the merge instruction and a branch, because OpLoopMerge must come right before the terminator;
// the loop's code starts in a separate block.
void
SPIRVEmit_Loop(SPIRVEmit *b)
{
   SPIRVEmitFlowEntry *e = SPIRVEmit_FlowPush(b, SPIRV_FLOW_LOOP);
   e->headerLabel = SPIRVEmit_NewId(b);
   e->continueLabel = SPIRVEmit_NewId(b);
   e->mergeLabel = SPIRVEmit_NewId(b);
   uint32_t header = e->headerLabel;
   const uint32_t merge[3] = {e->mergeLabel, e->continueLabel, 0};
   SPIRVEmitBranch(b, header);
   SPIRVEmitOpenBlock(b, header);
   SPIRVEmit_Inst(b, SPIRV_SECTION_BODY, SpvOpLoopMerge, 3, merge);
   uint32_t body = SPIRVEmit_NewId(b);
   SPIRVEmitBranch(b, body);
   SPIRVEmitOpenBlock(b, body);
}

void
SPIRVEmit_EndLoop(SPIRVEmit *b)
{
   SPIRVEmitFlowEntry *e = SPIRVEmit_FlowFindLoop(b);
   VERIFY(e != nullptr);
   // Copied, so the labels do not depend on the stack's storage. The loop should be the top entry
   // by now, since the pop at the end removes whatever is on top.
   SPIRVEmitFlowEntry loop = *e;
   // After a break directly in the loop, the open block is the unreachable one behind it and is
   // sent to the merge. Otherwise the end of the body leads to the continue block, which alone
   // jumps back to the header.
   SPIRVEmitBranch(b, loop.breakAtTop ? loop.mergeLabel : loop.continueLabel);
   SPIRVEmitOpenBlock(b, loop.continueLabel);
   SPIRVEmitBranch(b, loop.headerLabel);
   SPIRVEmitOpenBlock(b, loop.mergeLabel);
   SPIRVEmitFlowPop(b);
}

void
SPIRVEmit_Continue(SPIRVEmit *b)
{
   SPIRVEmitFlowEntry *e = SPIRVEmit_FlowFindLoop(b);
   VERIFY(e != nullptr);
   SPIRVEmitBranch(b, e->continueLabel);
   /* Code after a continue lands in an unreachable block. */
   SPIRVEmitOpenBlock(b, SPIRVEmit_NewId(b));
}

void
SPIRVEmit_Break(SPIRVEmit *b)
{
   SPIRVEmitFlowEntry *e = SPIRVEmitFlowTop(b);
   if (e->kind == SPIRV_FLOW_LOOP) {
      // Set only for a break that stands directly in the loop. A break inside an IF leaves it
      // clear, because the code after that IF can still run and has to loop.
      e->breakAtTop = true;
      SPIRVEmitBranch(b, e->mergeLabel);
      SPIRVEmitOpenBlock(b, SPIRVEmit_NewId(b));
      return;
   }
   if (e->kind == SPIRV_FLOW_IF) {
      SPIRVEmitFlowEntry *entries = static_cast<SPIRVEmitFlowEntry *>(DynBuf_Get(&b->flow));
      SPIRVEmitFlowEntry *found = nullptr;
      // Looks past enclosing IFs for the nearest loop or switch: with LOOP, SWITCH, IF open, the
      // break leaves the switch and not the loop.
      for (uint32_t i = SPIRVEmit_FlowDepth(b); i > 0; i--) {
         if (entries[i - 1].kind != SPIRV_FLOW_IF) {
            found = &entries[i - 1];
            break;
         }
      }
      VERIFY(found != nullptr);
      if (found->kind == SPIRV_FLOW_LOOP) {
         SPIRVEmitBranch(b, found->mergeLabel);
         SPIRVEmitOpenBlock(b, SPIRVEmit_NewId(b));
         return;
      }
      e = found;
   }
   /* Leaving a switch: the next CASE, DEFAULT or ENDSWITCH opens a block. */
   if (!b->blockOpen) {
      // An earlier break may have closed the block already. The branch below still needs a block
      // to stand in, so an unreachable one is opened for it.
      SPIRVEmitOpenBlock(b, SPIRVEmit_NewId(b));
   }
   // Leaves no block open. If this break was inside an IF, Else and EndIf see that and skip their
   // own branch to the merge.
   SPIRVEmitBranch(b, e->mergeLabel);
}

void
SPIRVEmit_Switch(SPIRVEmit *b, uint32_t selector)
{
   SPIRVEmitFlowEntry *e = SPIRVEmit_FlowPush(b, SPIRV_FLOW_SWITCH);
   e->selector = selector;
   (void)SPIRVEmit_NewId(b);   /* taken but never used */
   e->mergeLabel = SPIRVEmit_NewId(b);
   const uint32_t merge[2] = {e->mergeLabel, 0};
   SPIRVEmit_Inst(b, SPIRV_SECTION_BODY, SpvOpSelectionMerge, 2, merge);
   // OpSwitch lists all its cases, which are not known yet, so only its place right after the
   // merge instruction is noted. It is kept as a word index because the body may move as it grows.
   e->insertPos = SPIRVEmitWordCount(&b->sections[SPIRV_SECTION_BODY]);
   DynBuf_Init(&e->cases);
   // The switch inserted later will end this block, so the first case must not write a branch of
   // its own.
   b->blockOpen = false;
}

void
SPIRVEmit_Case(SPIRVEmit *b, uint32_t literal)
{
   SPIRVEmitFlowEntry *e = SPIRVEmitFlowFind(b, SPIRV_FLOW_SWITCH);
   VERIFY(e != nullptr);
   uint32_t label = SPIRVEmit_NewId(b);
   const uint32_t pair[2] = {literal, label};
   SPIRVEmit_AppendBytes(&e->cases, pair, sizeof pair);
   // Fall-through: if the case before did not break, its block branches into this one. Two case
   // labels in a row thus give a block holding only a branch to the next.
   if (b->blockOpen) {
      SPIRVEmitBranch(b, label);
   }
   SPIRVEmitOpenBlock(b, label);
}

void
SPIRVEmit_Default(SPIRVEmit *b)
{
   SPIRVEmitFlowEntry *e = SPIRVEmitFlowFind(b, SPIRV_FLOW_SWITCH);
   VERIFY(e != nullptr);
   // Kept in the entry and not in the case list, because OpSwitch takes the default as a separate
   // operand ahead of the literal and label pairs. It may therefore stand anywhere among the
   // cases.
   e->defaultLabel = SPIRVEmit_NewId(b);
   uint32_t label = e->defaultLabel;
   if (b->blockOpen) {
      SPIRVEmitBranch(b, label);
   }
   SPIRVEmitOpenBlock(b, label);
}

void
SPIRVEmit_EndSwitch(SPIRVEmit *b)
{
   SPIRVEmitFlowEntry *e = SPIRVEmitFlowTop(b);
   VERIFY(e->kind == SPIRV_FLOW_SWITCH);
   // With no default, an unmatched selector goes directly to the code after the switch.
   uint32_t defaultLabel = e->defaultLabel != 0 ? e->defaultLabel : e->mergeLabel;
   uint32_t pairs = static_cast<uint32_t>(DynBuf_GetSize(&e->cases) / 8);
   // Opcode word, selector and default label, then two words per case: two cases make 7 words.
   uint32_t words = 3 + 2 * pairs;
   uint32_t *inst = static_cast<uint32_t *>(Util_SafeMalloc(4 * (size_t)words));
   inst[0] = (words << 16) | SpvOpSwitch;
   inst[1] = e->selector;
   inst[2] = defaultLabel;
   if (pairs > 0) {
      memcpy(inst + 3, DynBuf_Get(&e->cases), 8 * (size_t)pairs);
   }
   DynBuf *body = &b->sections[SPIRV_SECTION_BODY];
   // Pushes the case blocks back to make room. Positions noted by enclosing switches stay right:
   // an inner switch closes first, and its insertion point lies behind theirs.
   if (!DynBuf_Insert(body, 4 * (size_t)e->insertPos, inst, 4 * (size_t)words)) {
      Panic("spirvEmit%s: out of memory.\n", "DynBufInsertGap");
   }
   free(inst);
   // Read before the pop, after which the entry no longer belongs to the stack.
   uint32_t merge = e->mergeLabel;
   DynBuf_Destroy(&e->cases);
   SPIRVEmitFlowPop(b);
   if (b->blockOpen) {
      SPIRVEmitBranch(b, merge);
   }
   SPIRVEmitOpenBlock(b, merge);
}
