/*
 * shimViews.cpp --
 *
 *    The DX host operations that define and destroy views, state objects,
 *    samplers, element layouts and stream outputs. Each object lands in
 *    its table under the lowest free id; destroying one first unbinds it
 *    from every context so no backend sees a freed handle.
 */
#include "shimInt.h"

#include <math.h>
#include <string.h>

#include "log.h"
#include "qelMemMgr.h"

namespace {

uint32_t warnViews;

/* Host dimension (1 buffer ... 6 extended buffer) to the backend's. */
const uint32_t kHostDim[7] = {0, 0, 1, 2, 3, 4, 5};

// Finds the lowest empty slot but does not reserve it. Until something is stored there, the next
// call returns the same id, so a failed creation needs no cleanup of the table. Returns -1 when
// the table is full.
int32_t
ShimFreeId(uint32_t table)
{
   uint32_t size;
   uint32_t *hint;
   // hint points at the table's own stored value, so writing through it speeds up the next search
   // as well. ShimTakeObject lowers it when an earlier slot is freed.
   void **slots = ShimObjectTable(table, &size, &hint);
   /* Every id below the hint is in use, so this is still the lowest free id. */
   for (uint32_t i = *hint; i < size; i++) {
      if (slots[i] == NULL) {
         *hint = i;
         return (int32_t)i;
      }
   }
   *hint = size;
   return -1;
}

/* Puts a backend object at a free id; -1, storing nothing, where the backend made none. */
int32_t
ShimStoreObject(uint32_t table, int32_t id, void *h)
{
   if (h == NULL) {
      return -1;
   }
   // The id must come from ShimFreeId on the same table with nothing stored in between, because
   // the slot is overwritten without a look at what it holds.
   uint32_t size;
   ShimObjectTable(table, &size)[id] = h;
   return id;
}

// Shared end of the four view definitions: checks dimension and surface, finds an id, translates
// the dimension and has the backend build the view. Returns the new id, or -1 with the table
// unchanged. maxHostDim may be at most 6, the last index of kHostDim.
int32_t
ShimDefineView(uint32_t table, Shim3DViewDesc *desc, uint32_t hostDim, uint32_t maxHostDim)
{
   if (hostDim > maxHostDim || !ShimSurfaceDefined(desc->sid)) {
      Log_WarningThrottled(&warnViews, "Shim3D: view of surface %u, dimension %u refused\n",
                           desc->sid, hostDim);
      return -1;
   }
   // The id is found before the backend is asked for a view. In the other order a full table would
   // leave a finished view with no slot to own it.
   int32_t id = ShimFreeId(table);
   if (id < 0) {
      return -1;
   }
   desc->dimension = kHostDim[hostDim];
   return ShimStoreObject(table, id, ShimBackend()->DefineView(desc));
}

/* Takes an object out of its table, unbinding it first; null for a bad id. */
void *
ShimTakeObject(uint32_t table, uint32_t id)
{
   void *h = Shim3D_LookupObject(table, id);
   if (h == NULL) {
      Log_WarningThrottled(&warnViews, "Shim3D: destroying undefined id %u of table %u\n", id,
                           table);
      return NULL;
   }
   // Unbinding comes before the slot is cleared and before the caller destroys the object, since
   // context state holds the raw handle. From here on the caller owns h and has to release it.
   ShimUnbindDXObject(table, h);
   uint32_t size;
   uint32_t *hint;
   ShimObjectTable(table, &size, &hint)[id] = NULL;
   // Keeps the rule that every id below the hint is in use. With the hint at 9, destroying id 4
   // moves it to 4, and the next definition gets 4; destroying id 12 leaves it at 9.
   if (id < *hint) {
      *hint = id;
   }
   return h;
}

// Returns -1 for an undefined id without calling the backend, otherwise whatever the backend's
// destroy call reports.
int32_t
ShimDestroyView(uint32_t table, uint32_t id, uint64_t arg)
{
   void *view = ShimTakeObject(table, id);
   return view != NULL ? ShimBackend()->DestroyView(view, arg) : -1;
}

bool
ShimIsBufferDim(uint32_t hostDim)
{
   return hostDim == 1 || hostDim == 6;
}

// NaN, infinities, subnormals and zero all come back as 0, because isnormal is false for each of
// them. The comparison of minimum and maximum in Shim3D_DefineSamplerState can then rely on
// ordinary numbers.
float
ShimSanitizeLOD(float v)
{
   if (!isnormal(v)) {
      return 0.0f;
   }
   return v < -3.4028235e38f ? -3.4028235e38f : v > 3.4028235e38f ? 3.4028235e38f : v;
}

} // namespace

int32_t
Shim3D_DefineShaderResourceView(uint32_t sid, uint32_t format, uint32_t hostDim, uint64_t a,
                                uint64_t b)
{
   Shim3DViewDesc d = {};
   d.kind = SHIM3D_VIEW_SR;
   d.sid = sid;
   d.format = format;
   // The arguments arrive packed two to a 64-bit value, low half first: a = 0x0000000500000002
   // gives a0 = 2 and a1 = 5.
   uint32_t a0 = (uint32_t)a, a1 = (uint32_t)(a >> 32), b0 = (uint32_t)b, b1 = (uint32_t)(b >> 32);
   // A buffer view carries its values in words 4 to 6. Other views use words 0 to 3, and there the
   // halves of a and b alternate: a0, b0, a1, b1.
   if (ShimIsBufferDim(hostDim)) {
      uint32_t w[7] = {0, 1, 0, 1, a0, a1, b0};
      memcpy(d.words, w, sizeof w);
   } else {
      uint32_t w[7] = {a0, b0, a1, b1, 0, 0, 0};
      memcpy(d.words, w, sizeof w);
   }
   return ShimDefineView(SHIM3D_TABLE_SR_VIEWS, &d, hostDim, 6);
}

int32_t
Shim3D_DestroyShaderResourceView(uint32_t id, uint64_t arg)
{
   return ShimDestroyView(SHIM3D_TABLE_SR_VIEWS, id, arg);
}

int32_t
Shim3D_DefineRenderTargetView(uint32_t sid, uint32_t format, uint32_t hostDim, uint64_t a,
                              uint32_t arraySize)
{
   Shim3DViewDesc d = {};
   d.kind = SHIM3D_VIEW_RT;
   d.sid = sid;
   d.format = format;
   uint32_t a0 = (uint32_t)a, a1 = (uint32_t)(a >> 32);
   // Word 1 is fixed at 1 and the array size goes to word 3, matching the order that the
   // depth-stencil view fills from its named arguments. Host dimensions 5 and 6 are refused later
   // by the limit of 4, whichever words were built here.
   if (ShimIsBufferDim(hostDim)) {
      uint32_t w[7] = {0, 1, 0, 1, a0, a1, 0};
      memcpy(d.words, w, sizeof w);
   } else {
      uint32_t w[7] = {a0, 1, a1, arraySize, 0, 0, 0};
      memcpy(d.words, w, sizeof w);
   }
   return ShimDefineView(SHIM3D_TABLE_RT_VIEWS, &d, hostDim, 4);
}

int32_t
Shim3D_DestroyRenderTargetView(uint32_t id, uint64_t arg)
{
   return ShimDestroyView(SHIM3D_TABLE_RT_VIEWS, id, arg);
}

int32_t
Shim3D_DefineDepthStencilView(uint32_t sid, uint32_t format, uint32_t hostDim,
                              uint32_t mipSlice, uint32_t firstSlice, uint32_t arraySize,
                              uint8_t flags)
{
   Shim3DViewDesc d = {};
   d.kind = SHIM3D_VIEW_DS;
   d.sid = sid;
   d.format = format;
   // Word 6 holds the view flags here, whereas in buffer views of the other kinds it belongs to
   // the buffer values.
   uint32_t w[7] = {mipSlice, 1, firstSlice, arraySize, 0, 0, flags};
   memcpy(d.words, w, sizeof w);
   return ShimDefineView(SHIM3D_TABLE_DS_VIEWS, &d, hostDim, 6);
}

int32_t
Shim3D_DestroyDepthStencilView(uint32_t id, uint64_t arg)
{
   return ShimDestroyView(SHIM3D_TABLE_DS_VIEWS, id, arg);
}

int32_t
Shim3D_DefineUAView(uint32_t sid, uint32_t format, uint32_t hostDim, uint32_t extra, uint32_t,
                    uint32_t, uint64_t a, uint32_t b)
{
   Shim3DViewDesc d = {};
   d.kind = SHIM3D_VIEW_UA;
   d.sid = sid;
   d.format = format;
   uint32_t a0 = (uint32_t)a, a1 = (uint32_t)(a >> 32);
   // The last argument changes place with the kind of surface: b lands in word 6 for a buffer and
   // in word 3 otherwise. The extra value travels outside the words, in d.last, and the two
   // unnamed parameters are ignored.
   if (ShimIsBufferDim(hostDim)) {
      uint32_t w[7] = {0, 0, 0, 0, a0, a1, b};
      memcpy(d.words, w, sizeof w);
   } else {
      uint32_t w[7] = {a0, 1, a1, b, 0, 0, 0};
      memcpy(d.words, w, sizeof w);
   }
   d.last = extra;
   return ShimDefineView(SHIM3D_TABLE_UA_VIEWS, &d, hostDim, 4);
}

int32_t
Shim3D_DestroyUAView(uint32_t id, uint64_t arg)
{
   return ShimDestroyView(SHIM3D_TABLE_UA_VIEWS, id, arg);
}

// Checks the elements, then builds the layout in the shim's own memory; no backend call is made
// here. The table entry owns that memory until Shim3D_DestroyElementLayout frees it. A count of 0
// is accepted and gives an empty layout.
int32_t
Shim3D_DefineElementLayout(const Shim3DInputElement *elements, uint32_t count)
{
   /* Later code indexes 32 vertex buffers by slot and shifts by register. */
   bool ok = count <= SHIM3D_MAX_ELEMENTS;
   // The loop does not start when the count is too large, so no element is read then. The same
   // check bounds the copy into l->elements further down.
   for (uint32_t i = 0; ok && i < count; i++) {
      ok = elements[i].inputSlot < 32 &&
           (elements[i].inputRegister < 32 || elements[i].inputRegister == 0xFFFFFFFFu);
   }
   if (!ok) {
      Log_WarningThrottled(&warnViews, "Shim3D: element layout of %u elements refused\n", count);
      return -1;
   }
   Shim3DElementLayout *l =
      (Shim3DElementLayout *)QELMemMgr_Calloc(QELMemKind_Shim3DContext, 1, sizeof *l);
   l->count = (uint8_t)count;
   l->definedByGuest = 1;
   uint32_t highest = 0;
   for (uint32_t i = 0; i < count; i++) {
      l->elements[i] = elements[i];
      // Collects the vertex buffer slots in use: elements in slots 0, 0 and 2 give a mask of 5.
      l->slotMask |= 1u << (elements[i].inputSlot & 31);
      if (elements[i].inputRegister > highest) {
         highest = elements[i].inputRegister;
      }
   }
   // The special register value 0xFFFFFFFF also counts as the highest, so a layout that contains
   // it stores 255. Registers 0 and 3 alone store 3.
   l->highestRegister = (uint8_t)(highest > 255 ? 255 : highest);
   int32_t id = ShimFreeId(SHIM3D_TABLE_ELEMENT_LAYOUTS);
   if (id < 0) {
      QELMemMgr_Free(QELMemKind_Shim3DContext, l);
      return -1;
   }
   uint32_t size;
   ShimObjectTable(SHIM3D_TABLE_ELEMENT_LAYOUTS, &size)[id] = l;
   return id;
}

int32_t
Shim3D_DestroyElementLayout(uint32_t id)
{
   void *l = ShimTakeObject(SHIM3D_TABLE_ELEMENT_LAYOUTS, id);
   if (l == NULL) {
      return -1;
   }
   // Contexts point straight at the layout, as Shim3D_ApplyDXState stores the pointer, so this
   // call has to come before the memory is freed.
   Shim3D_UnbindElementLayout((const Shim3DElementLayout *)l);
   QELMemMgr_Free(QELMemKind_Shim3DContext, l);
   return 0;
}

/*
 * The guest's blend factors, operations and logic operations are checked
 * here: the backends map them through tables that hold only the defined
 * values, and anything else would stop the display process.
 */
static bool
ShimBlendTargetsValid(const Shim3DBlendTarget *targets, uint32_t count)
{
   // Refuses a null array and any count outside 1 to 8 before a target is read. The loop then
   // checks all count targets, whatever independentBlend says, since that argument is not passed
   // in.
   if (targets == NULL || count == 0 || count > 8) {
      return false;
   }
   for (uint32_t i = 0; i < count; i++) {
      const Shim3DBlendTarget *t = &targets[i];
      // The highest values let through are 19 for a blend factor, 5 for a blend operation and 15
      // for a logic operation.
      if (t->srcBlend >= 20 || t->destBlend >= 20 || t->srcBlendAlpha >= 20 ||
          t->destBlendAlpha >= 20 || t->blendOp >= 6 || t->blendOpAlpha >= 6 ||
          t->logicOp >= 16) {
         return false;
      }
   }
   return true;
}

int32_t
Shim3D_DefineBlendState(int8_t alphaToCoverage, int8_t independentBlend,
                        const Shim3DBlendTarget *targets, uint32_t count)
{
   if (!ShimBlendTargetsValid(targets, count)) {
      Log_WarningThrottled(&warnViews, "Shim3D: blend state with an undefined value refused\n");
      return -1;
   }
   int32_t id = ShimFreeId(SHIM3D_TABLE_BLEND_STATES);
   if (id < 0) {
      return -1;
   }
   void *h = ShimBackend()->DefineBlendState(alphaToCoverage, independentBlend, targets, count);
   return ShimStoreObject(SHIM3D_TABLE_BLEND_STATES, id, h);
}

int32_t
Shim3D_DestroyBlendState(uint32_t id, uint64_t arg)
{
   void *h = ShimTakeObject(SHIM3D_TABLE_BLEND_STATES, id);
   return h != NULL ? ShimBackend()->DestroyBlendState(h, arg) : -1;
}

// Passes the 16 words on in order. The id returned is one of StateFFPKey's and takes no slot in
// the shim's object tables, which is why destroying it does not go through ShimTakeObject.
uint32_t
Shim3D_DefineDepthStencilState(const uint32_t v[16])
{
   return StateFFPKey_DefineDepthStencilState(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                              v[8], v[9], v[10], v[11], v[12], v[13], v[14],
                                              v[15]);
}

void
Shim3D_DestroyDepthStencilState(uint32_t id)
{
   StateFFPKey_DestroyDepthStencilState(id);
}

uint32_t
Shim3D_DefineRasterizerState(const uint32_t v[16])
{
   // Most words pass through unchanged. Word 4 is taken as signed, words 5, 6 and 11 go through
   // FFPLegacyState_Float, and word 14 keeps its low 16 bits, so 0x1FFFF arrives as 0xFFFF.
   return StateFFPKey_DefineRasterizerState(
      v[0], v[1], v[2], v[3], (int32_t)v[4], FFPLegacyState_Float(v[5]),
      FFPLegacyState_Float(v[6]), v[7], v[8], v[9], v[10], FFPLegacyState_Float(v[11]), v[12],
      v[13], (uint16_t)v[14], v[15]);
}

void
Shim3D_DestroyRasterizerState(uint32_t id)
{
   StateFFPKey_DestroyRasterizerState(id);
}

int32_t
Shim3D_DefineSamplerState(uint32_t filterFlags, uint32_t addressU, uint32_t addressV,
                          uint32_t addressW, uint8_t maxAnisotropy, uint32_t compareFunc,
                          float mipLODBias, const float borderColor[4], float minLOD,
                          float maxLOD)
{
   int32_t id = ShimFreeId(SHIM3D_TABLE_SAMPLERS);
   if (id < 0) {
      return -1;
   }
   Shim3DSamplerDesc d = {};
   d.addressU = addressU;
   d.addressV = addressV;
   d.addressW = addressW;
   // Each filter has its own bit in filterFlags, giving 2 when set and 1 when clear. A value of
   // 0x15 sets all three to 2; 0x55 also lets maxAnisotropy through, which is otherwise replaced
   // by 1; 0x95 turns comparison on instead.
   d.mipFilter = (filterFlags & 0x1) ? 2 : 1;
   d.magFilter = (filterFlags & 0x4) ? 2 : 1;
   d.minFilter = (filterFlags & 0x10) ? 2 : 1;
   d.compareEnable = (filterFlags >> 7) & 1;
   d.maxAnisotropy = (filterFlags & 0x40) ? maxAnisotropy : 1;
   d.compareFunc = compareFunc;
   memcpy(d.borderColor, borderColor, sizeof d.borderColor);
   d.minLOD = ShimSanitizeLOD(minLOD);
   d.maxLOD = ShimSanitizeLOD(maxLOD);
   // An inverted range is closed by lowering the minimum: 4 and 2 become 2 and 2. This runs after
   // both values are sanitized, because a NaN would make the comparison false and slip past it.
   if (d.maxLOD < d.minLOD) {
      d.minLOD = d.maxLOD;
   }
   d.mipLODBias = mipLODBias;
   return ShimStoreObject(SHIM3D_TABLE_SAMPLERS, id, ShimBackend()->DefineSampler(&d));
}

int32_t
Shim3D_DestroySamplerState(uint32_t id, uint64_t)
{
   void *h = ShimTakeObject(SHIM3D_TABLE_SAMPLERS, id);
   if (h == NULL) {
      return -1;
   }
   // The backend's call yields no result that is used here, so success is reported as 0. The
   // unnamed second argument plays no part.
   ShimBackend()->DestroySampler(h);
   return 0;
}

int32_t
Shim3D_DefineStreamOutput(const void *args)
{
   int32_t id = ShimFreeId(SHIM3D_TABLE_STREAM_OUTPUTS);
   if (id < 0) {
      return -1;
   }
   return ShimStoreObject(SHIM3D_TABLE_STREAM_OUTPUTS, id, ShimBackend()->DefineStreamOutput(args));
}

int32_t
Shim3D_DestroyStreamOutput(uint32_t id, uint64_t arg)
{
   void *h = ShimTakeObject(SHIM3D_TABLE_STREAM_OUTPUTS, id);
   return h != NULL ? ShimBackend()->DestroyStreamOutput(h, arg) : -1;
}
