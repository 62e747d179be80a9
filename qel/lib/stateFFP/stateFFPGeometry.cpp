/*
 * stateFFPGeometry.cpp --
 *
 *    The fixed-function geometry program: what legacy drawing needs
 *    between the vertex and the pixel program and the host pipeline may
 *    lack. Points (and triangles filled as points) become screen-aligned
 *    quads, sprites get their texture coordinates, texture coordinates
 *    wrap cylindrically across a line or triangle, and flat shading takes
 *    the colours of a triangle's first vertex. With none of that asked for
 *    it passes each vertex through.
 */
#include "stateFFPProgram.h"

#include <string.h>

#include "shim3D.h"
#include "vm_assert.h"

namespace {

// The class sits in the low two bits of the key's geometry bits and also indexes the tables below.
// Zero has no name here because StateFFPTransGS_Build turns it into GS_CLASS_POINTS before any
// lookup.
enum {
   GS_CLASS_POINTS = 1,
   GS_CLASS_LINES = 2,
   GS_CLASS_TRIANGLES = 3,
};

/* Geometry bits of the key (bytes 192-193). */
#define GS_CLASS_MASK 0x3u
#define GS_SPRITE 0x4u
#define GS_EXPAND 0x8u
// Bits 4-8 hold the register for sprite coordinates. Geometry bits of 0x2D, for example, read as
// class 1 (points), sprite, expand and register 2.
#define GS_SPRITE_REGISTER_SHIFT 4
#define GS_SPRITE_REGISTER_MASK 0x1Fu

// Marks an absent entry. Zero cannot serve, since it is the index of the first entry in the output
// list.
#define GS_NO_ENTRY (-1)

/* Per primitive class (0 is drawn as points): vertices, input primitive, plain topology. */
const uint32_t kGSVertices[4] = {1, 1, 2, 3};
const uint32_t kGSInputPrimitive[4] = {0, 0, 1, 2};
// Used as it stands when vertices pass through one for one. Expanded primitives use topology 2
// instead, whatever their class, because each quad is a triangle strip.
const uint32_t kGSTopology[4] = {0, 0, 1, 2};

// State of one build, shared by the emitters below. StateFFPTransGS_Build clears it,
// StateFFPTransGSDeclare fills the outputs and entry indices, and the temporaries recorded here
// stay allocated across the whole vertex loop until Build frees them. Each have flag tells whether
// its operand has been set.
typedef struct GSGenerator {
   UrgoEmitContext *ctx;
   // The vertex program's outputs, which are this program's inputs. Each entry has four bytes:
   // register, semantic, semantic index and component mask. The arrays sized URGO_EMIT_MAX_TABLE
   // run parallel to these entries.
   const UrgoEmitOutputList *list;
   bool explicitVaryingLayout;
   uint32_t primitiveClass;
   bool expand;
   bool sprite;
   UrgoOperand outputs[URGO_EMIT_MAX_TABLE];
   int32_t position;            /* the POSITION 0 entry */
   int32_t pointSize;           /* the last PSIZE entry */
   bool haveGeneric0;
   UrgoOperand spriteOutput;
   bool haveSpriteOutput;
   UrgoOperand wrapMax[URGO_EMIT_MAX_TABLE];
   bool haveWrapMax[URGO_EMIT_MAX_TABLE];
   // Per component 1.0 where the key asks for wrapping, else 0.0. The bit pattern of these floats
   // matters, because StateFFPTransGSEmitWrap ANDs them with a comparison mask.
   float wrapBits[URGO_EMIT_MAX_TABLE][4];
   UrgoOperand scratch;
   bool haveScratch;
   UrgoOperand facing;
   bool haveFacing;
   UrgoOperand screenScale;
   bool haveScreenScale;
} GSGenerator;

/* An operand of no register, for instructions that have no destination. */
UrgoOperand
StateFFPTransGSNullOperand(void)
{
   // Clearing the whole operand matters: callers that change the file and indices rely on negate,
   // absolute and relative addressing starting out off.
   UrgoOperand op;
   memset(&op, 0, sizeof op);
   op.file = URGO_FILE_NULL;
   op.swizzle = URGO_SWIZZLE_IDENTITY;
   return op;
}

// Selects through the swizzle the operand already has, two bits per slot, so slot means a position
// in the swizzle and not a raw component. With an identity swizzle slot 3 gives w everywhere; with
// y in all slots, slot 0 gives y.
UrgoOperand
StateFFPTransGSReplicate(UrgoOperand op, uint32_t slot)
{
   uint32_t c = (op.swizzle >> (2 * slot)) & 3;
   op.swizzle = URGO_SWIZZLE(c, c, c, c);
   return op;
}

// Works on a copy, so an operand kept in the generator, such as an output, keeps its own mask for
// later uses.
UrgoOperand
StateFFPTransGSMasked(UrgoOperand op, uint32_t mask)
{
   op.writeMask = mask;
   return op;
}

UrgoOperand
StateFFPTransGSSwizzled(UrgoOperand op, uint32_t swizzle)
{
   op.swizzle = swizzle;
   return op;
}

// The caller owns the temporary and hands it back with UrgoEmit_FreeTemp.
UrgoOperand
StateFFPTransGSNewTemp(UrgoEmitContext *ctx)
{
   return UrgoEmit_Temp(UrgoEmit_AllocTemps(ctx, 1));
}

void
StateFFPTransGSEmit(UrgoEmitContext *ctx, uint32_t opcode, UrgoOperand dst, uint32_t nsrc,
                    const UrgoOperand *src)
{
   UrgoEmit_Inst(ctx, opcode, 1, &dst, nsrc, src, UrgoInstExtras{});
}

void
StateFFPTransGSEmit2(UrgoEmitContext *ctx, uint32_t opcode, UrgoOperand dst, UrgoOperand a,
                     UrgoOperand b)
{
   UrgoOperand srcs[2] = {a, b};
   StateFFPTransGSEmit(ctx, opcode, dst, 2, srcs);
}

void
StateFFPTransGSEmitLt(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b)
{
   StateFFPTransGSEmit2(ctx, URGO_OP_LT, dst, a, b);
}

void
StateFFPTransGSEmitMul(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b)
{
   StateFFPTransGSEmit2(ctx, URGO_OP_MUL, dst, a, b);
}

// Selects per component: a where c is non-zero, otherwise b.
void
StateFFPTransGSEmitMovc(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand c, UrgoOperand a,
                        UrgoOperand b)
{
   UrgoOperand srcs[3] = {c, a, b};
   StateFFPTransGSEmit(ctx, URGO_OP_MOVC, dst, 3, srcs);
}

/* a - b: ADD with the negate modifier of b toggled. */
void
StateFFPTransGSEmitSub(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b)
{
   // Toggling rather than setting keeps an already negated operand right: a - (-b) becomes a + b.
   b.negate ^= 1;
   StateFFPTransGSEmit2(ctx, URGO_OP_ADD, dst, a, b);
}

// Emits or cuts on stream 0. The stream is passed as a source operand, as these opcodes have no
// destination.
void
StateFFPTransGSEmitStream(UrgoEmitContext *ctx, uint32_t opcode)
{
   UrgoOperand stream = StateFFPTransGSNullOperand();
   stream.file = URGO_FILE_STREAM;
   stream.indexDim = 1;
   stream.index0 = 0;
   UrgoEmit_Inst(ctx, opcode, 0, NULL, 1, &stream, UrgoInstExtras{});
}

UrgoOperand
StateFFPTransGSFloats(UrgoEmitContext *ctx, float x, float y, float z, float w, uint32_t count)
{
   const float v[4] = {x, y, z, w};
   return UrgoEmit_ImmFloat(ctx, v, count);
}

UrgoOperand
StateFFPTransGSFloat(UrgoEmitContext *ctx, float x)
{
   return UrgoEmit_ImmFloat(ctx, &x, 1);
}

UrgoOperand
StateFFPTransGSInt(UrgoEmitContext *ctx, int32_t x)
{
   return UrgoEmit_ImmInt(ctx, &x, 1);
}

// The register must agree with the vertex program's side. With an explicit layout it is the one
// recorded in the entry; otherwise inputs are numbered by their position in the list.
uint32_t
StateFFPTransGSInputRegister(const GSGenerator *g, uint32_t entry)
{
   return g->explicitVaryingLayout ? g->list->entries[entry][0] : entry;
}

/* The components present in the mask in order, the rest filled with the first. */
uint32_t
StateFFPTransGSCompactSwizzle(uint32_t mask)
{
   // A mask of 0x3 gives x, y, x, x, so the slots past the mask still read a component that
   // exists. An empty mask reads x throughout.
   uint32_t slots[4];
   uint32_t n = 0;
   for (uint32_t c = 0; c < 4; c++) {
      if (mask & (1u << c)) {
         slots[n++] = c;
      }
   }
   if (n == 0) {
      slots[n++] = 0;
   }
   for (uint32_t i = n; i < 4; i++) {
      slots[i] = slots[0];
   }
   return URGO_SWIZZLE(slots[0], slots[1], slots[2], slots[3]);
}

/* IN[vertex][entry's register], read through the entry's compacted swizzle. */
UrgoOperand
StateFFPTransGSInput(const GSGenerator *g, uint32_t entry, uint32_t vertex)
{
   UrgoOperand op = StateFFPTransGSNullOperand();
   op.file = URGO_FILE_IN;
   op.indexDim = 2;
   // Geometry inputs have two dimensions: the outer index picks the vertex of the primitive, the
   // inner one the register.
   op.index1 = vertex;
   op.index0 = StateFFPTransGSInputRegister(g, entry);
   op.writeMask = 0xF;
   op.swizzle = StateFFPTransGSCompactSwizzle(g->list->entries[entry][3]);
   return op;
}

/* Sprite coordinates of corner k; R.z < 0 flips the quad vertically. */
void
StateFFPTransGSEmitSpriteCoord(GSGenerator *g, uint32_t corner, UrgoOperand out)
{
   // The corners follow strip order: 0 and 1 on one side, 2 and 3 on the other, so both triangles
   // share the edge 1-2. The order must match kOffset in StateFFPTransGSEmitQuadPosition, or the
   // texture would be scrambled over the quad.
   static const float kUpright[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
   static const float kFlipped[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
   if (corner > 3) {
      NOT_REACHED();
   }
   UrgoEmitContext *ctx = g->ctx;
   UrgoOperand r = UrgoEmit_DerivedRef(ctx, DERIVED_POINT_RENDERING);
   UrgoOperand t = StateFFPTransGSNewTemp(ctx);
   // The comparison goes to t.y alone, and the MOVC below reads it back from slot 1. For corner 0
   // the result is (0, 0, 0, 1) when R.z is negative and (0, 1, 0, 1) otherwise.
   StateFFPTransGSEmitLt(ctx, StateFFPTransGSMasked(t, 0x2), StateFFPTransGSReplicate(r, 2),
                         StateFFPTransGSFloat(ctx, 0.0f));
   UrgoOperand flipped =
      StateFFPTransGSFloats(ctx, kFlipped[corner][0], kFlipped[corner][1], 0.0f, 1.0f, 4);
   UrgoOperand upright =
      StateFFPTransGSFloats(ctx, kUpright[corner][0], kUpright[corner][1], 0.0f, 1.0f, 4);
   StateFFPTransGSEmitMovc(ctx, StateFFPTransGSMasked(out, 0xF), StateFFPTransGSReplicate(t, 1),
                           flipped, upright);
   UrgoEmit_FreeTemp(ctx, t);
}

/* The sign that orients a triangle's point quads: 1.0 when the cross product's z is negative. */
void
StateFFPTransGSEmitFacing(GSGenerator *g)
{
   UrgoEmitContext *ctx = g->ctx;
   UrgoOperand p[3];
   for (uint32_t v = 0; v < 3; v++) {
      UrgoOperand in = StateFFPTransGSInput(g, (uint32_t)g->position, v);
      p[v] = StateFFPTransGSNewTemp(ctx);
      // The winding is judged after the divide by w. Clip-space positions with differing w could
      // give another orientation than the one seen on screen.
      StateFFPTransGSEmit2(ctx, URGO_OP_DIV, StateFFPTransGSMasked(p[v], 0x7), in,
                           StateFFPTransGSReplicate(in, 3));
   }
   UrgoOperand e1 = StateFFPTransGSNewTemp(ctx);
   UrgoOperand e2 = StateFFPTransGSNewTemp(ctx);
   StateFFPTransGSEmitSub(ctx, StateFFPTransGSMasked(e1, 0x7), p[2], p[0]);
   StateFFPTransGSEmitSub(ctx, StateFFPTransGSMasked(e2, 0x7), p[1], p[0]);
   UrgoOperand c = StateFFPTransGSNewTemp(ctx);
   // First half of the cross product of e1 and e2: c = e1.zxy * e2.yzx. The MAD below computes
   // e1.yzx * e2.zxy - c, which leaves e1.x * e2.y - e1.y * e2.x in z.
   StateFFPTransGSEmitMul(ctx, StateFFPTransGSMasked(c, 0x7),
                          StateFFPTransGSSwizzled(e1, URGO_SWIZZLE(2, 0, 1, 1)),
                          StateFFPTransGSSwizzled(e2, URGO_SWIZZLE(1, 2, 0, 0)));
   UrgoOperand negC = c;
   negC.negate = 1;
   UrgoOperand mad[3] = {StateFFPTransGSSwizzled(e1, URGO_SWIZZLE(1, 2, 0, 0)),
                         StateFFPTransGSSwizzled(e2, URGO_SWIZZLE(2, 0, 1, 1)), negC};
   StateFFPTransGSEmit(ctx, URGO_OP_MAD, StateFFPTransGSMasked(c, 0x7), 3, mad);
   g->facing = StateFFPTransGSNewTemp(ctx);
   g->haveFacing = true;
   // For vertices (0,0), (1,0), (0,1), e1 is (0,1) and e2 is (1,0), so z is -1 and the sign
   // becomes 1.0. Reversing the order gives -1.0, and so does a triangle of no area, since zero is
   // not less than zero.
   StateFFPTransGSEmitLt(ctx, g->facing, StateFFPTransGSReplicate(c, 2),
                         StateFFPTransGSFloat(ctx, 0.0f));
   StateFFPTransGSEmitMovc(ctx, g->facing, g->facing, StateFFPTransGSFloat(ctx, 1.0f),
                           StateFFPTransGSFloat(ctx, -1.0f));
   UrgoEmit_FreeTemp(ctx, c);
   UrgoEmit_FreeTemp(ctx, e2);
   UrgoEmit_FreeTemp(ctx, e1);
   for (uint32_t v = 0; v < 3; v++) {
      UrgoEmit_FreeTemp(ctx, p[v]);
   }
}

/* Corner k of the quad of vertex v: size pixels wide and high, centred on the vertex, w = 1. */
void
StateFFPTransGSEmitQuadPosition(GSGenerator *g, uint32_t vertex, uint32_t corner,
                                UrgoOperand out)
{
   // Offsets from the centre in units of the point size, one per corner in strip order. Both
   // triangles of the quad follow from this order.
   static const float kOffset[4][2] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}};
   UrgoEmitContext *ctx = g->ctx;
   UrgoOperand rendering = UrgoEmit_DerivedRef(ctx, DERIVED_POINT_RENDERING);
   UrgoOperand minMax = UrgoEmit_DerivedRef(ctx, DERIVED_POINT_SIZE_MINMAX);
   UrgoOperand offset = StateFFPTransGSFloats(ctx, kOffset[corner][0], kOffset[corner][1], 0, 0, 2);

   UrgoOperand a = StateFFPTransGSNewTemp(ctx);
   if (g->primitiveClass == GS_CLASS_TRIANGLES) {
      StateFFPTransGSEmitMul(ctx, StateFFPTransGSMasked(a, 0x3), offset, rendering);
      // Mirroring y with the triangle's sign reverses the winding of the quad's strip, so the
      // orientation of the quads follows that of the triangle they stand for.
      // StateFFPTransGSEmitFacing must have run before this.
      StateFFPTransGSEmitMul(ctx, StateFFPTransGSMasked(a, 0x2), a, g->facing);
   } else {
      // Points and lines scale y by R.z. A negative R.z mirrors the corners, and
      // StateFFPTransGSEmitSpriteCoord switches tables on the same sign, so the picture stays the
      // same way up while the winding turns.
      StateFFPTransGSEmitMul(ctx, StateFFPTransGSMasked(a, 0x3), offset,
                             StateFFPTransGSSwizzled(rendering, URGO_SWIZZLE(0, 2, 2, 2)));
   }

   UrgoOperand s = StateFFPTransGSNewTemp(ctx);
   UrgoOperand zero = StateFFPTransGSFloat(ctx, 0.0f);
   // z and w of the offset must be zero, because the final ADD writes the whole position. The
   // depth and the w of the divided centre then pass through unchanged.
   StateFFPTransGSEmit(ctx, URGO_OP_MOV, StateFFPTransGSMasked(s, 0xC), 1, &zero);
   // A size written by the vertex program takes precedence over the one from render state.
   UrgoOperand size =
      g->pointSize != GS_NO_ENTRY
         ? StateFFPTransGSReplicate(StateFFPTransGSInput(g, (uint32_t)g->pointSize, vertex), 0)
         : StateFFPTransGSReplicate(UrgoEmit_DerivedRef(ctx, DERIVED_POINT_SIZE), 0);
   StateFFPTransGSEmit2(ctx, URGO_OP_MAX, StateFFPTransGSMasked(s, 0x1), size,
                        StateFFPTransGSReplicate(minMax, 0));
   // The upper limit is applied last, so it wins if the limits cross. With limits 1 and 64, a size
   // of 100 becomes 64 and a size of 0.25 becomes 1.
   StateFFPTransGSEmit2(ctx, URGO_OP_MIN, StateFFPTransGSMasked(s, 0x1),
                        StateFFPTransGSReplicate(s, 0), StateFFPTransGSReplicate(minMax, 1));

   // Computed once, at the first corner, and reused by all the later ones. This works because the
   // program is emitted as straight-line code without branches, so the first corner's instructions
   // run before the rest. The y factor of -1 turns the offset's direction from pixel rows, which
   // count downwards, to clip space, where y points up.
   if (!g->haveScreenScale) {
      g->screenScale = StateFFPTransGSNewTemp(ctx);
      g->haveScreenScale = true;
      StateFFPTransGSEmitMul(ctx, StateFFPTransGSMasked(g->screenScale, 0x3),
                             UrgoEmit_DerivedRef(ctx, DERIVED_SCREEN_INV),
                             StateFFPTransGSFloats(ctx, 1.0f, -1.0f, 0, 0, 2));
   }
   // Reads the clamped size from s.x into both components and leaves the zeros in z and w alone.
   StateFFPTransGSEmitMul(ctx, StateFFPTransGSMasked(s, 0x3), StateFFPTransGSReplicate(s, 0),
                          StateFFPTransGSSwizzled(g->screenScale, URGO_SWIZZLE(0, 1, 1, 1)));
   StateFFPTransGSEmitMul(ctx, StateFFPTransGSMasked(s, 0x3), s, a);

   UrgoOperand in = StateFFPTransGSInput(g, (uint32_t)g->position, vertex);
   UrgoOperand r = StateFFPTransGSNewTemp(ctx);
   UrgoOperand w = StateFFPTransGSReplicate(in, 3);
   StateFFPTransGSEmit(ctx, URGO_OP_RCP, StateFFPTransGSMasked(r, 0x8), 1, &w);
   // Dividing by w up front lets the offset be a fixed amount on screen. Added to an undivided
   // position, it would shrink with distance.
   StateFFPTransGSEmitMul(ctx, r, in, StateFFPTransGSReplicate(r, 3));
   StateFFPTransGSEmit2(ctx, URGO_OP_ADD, out, r, s);
   UrgoEmit_FreeTemp(ctx, r);
   UrgoEmit_FreeTemp(ctx, s);
   UrgoEmit_FreeTemp(ctx, a);
}

/* A wrapped component more than 0.5 below the primitive's largest value is raised by 1. */
void
StateFFPTransGSEmitWrap(GSGenerator *g, uint32_t entry, uint32_t vertex)
{
   UrgoEmitContext *ctx = g->ctx;
   UrgoOperand in = StateFFPTransGSInput(g, entry, vertex);
   // The scratch temporary is shared by all wrapped entries. That is sound because each call
   // writes it before reading it and keeps nothing there between calls.
   StateFFPTransGSEmitSub(ctx, g->scratch, g->wrapMax[entry], in);
   UrgoOperand w = StateFFPTransGSNewTemp(ctx);
   StateFFPTransGSEmitLt(ctx, w, StateFFPTransGSFloat(ctx, 0.5f), g->scratch);
   const float *bits = g->wrapBits[entry];
   // The comparison yields all ones or zero per component, so the AND leaves either the bits of
   // 1.0 or 0.0. With a maximum of 0.9, an input of 0.1 differs by 0.8 and becomes 1.1, while 0.5
   // differs by 0.4 and stays. Interpolation then takes the short way across the seam.
   StateFFPTransGSEmit2(ctx, URGO_OP_AND, w, w,
                        StateFFPTransGSFloats(ctx, bits[0], bits[1], bits[2], bits[3], 4));
   StateFFPTransGSEmit2(ctx, URGO_OP_ADD, StateFFPTransGSMasked(g->outputs[entry], 0xF), w, in);
   UrgoEmit_FreeTemp(ctx, w);
}

/* With flat shading every vertex takes the first vertex's colour, chosen at run time. */
void
StateFFPTransGSEmitTriangleColor(GSGenerator *g, uint32_t entry, uint32_t vertex)
{
   UrgoEmitContext *ctx = g->ctx;
   UrgoOperand q = StateFFPTransGSNewTemp(ctx);
   UrgoOperand rendering = UrgoEmit_DerivedRef(ctx, DERIVED_POINT_RENDERING);
   StateFFPTransGSEmit2(ctx, URGO_OP_EQ, StateFFPTransGSMasked(q, 0x8),
                        StateFFPTransGSReplicate(rendering, 3), StateFFPTransGSFloat(ctx, 1.0f));
   // q.x becomes the vertex to read: for vertex 2 it is 0 when R.w equals 1.0 and 2 otherwise. The
   // constants are integers because the value is used as an index.
   StateFFPTransGSEmitMovc(ctx, StateFFPTransGSMasked(q, 0x1), StateFFPTransGSReplicate(q, 3),
                           StateFFPTransGSInt(ctx, 0), StateFFPTransGSInt(ctx, (int32_t)vertex));
   UrgoOperand in = StateFFPTransGSInput(g, entry, 0);
   // The fixed part of the vertex index is zero, so the temporary's x component alone selects the
   // vertex. Its component and register number must match the q.x written above.
   in.index1 = 0;
   in.rel1.relative = 1;
   in.rel1.file = URGO_FILE_TEMP;
   in.rel1.component = 0;
   in.rel1.indexDim = 1;
   in.rel1Index0 = q.index0;
   StateFFPTransGSEmit(ctx, URGO_OP_MOV, StateFFPTransGSMasked(g->outputs[entry], 0xF), 1, &in);
   UrgoEmit_FreeTemp(ctx, q);
}

// Declares each entry as an input and as an output with the same semantic, so the pixel program
// finds what the vertex program wrote. It also records the entries the later emitters look for,
// and so has to run before them.
void
StateFFPTransGSDeclare(GSGenerator *g, const FFPKey *key)
{
   UrgoEmitContext *ctx = g->ctx;
   const uint32_t n = kGSVertices[g->primitiveClass];
   for (uint32_t i = 0; i < g->list->count; i++) {
      const uint8_t *e = g->list->entries[i];
      UrgoEmit_DeclareGSInput(ctx, n, StateFFPTransGSInputRegister(g, i), e[1], e[2], e[3]);
      g->outputs[i] = g->explicitVaryingLayout ? UrgoEmit_OutputAt(ctx, e[1], e[2], e[0], e[3])
                                               : UrgoEmit_Output(ctx, e[1], e[2], e[3]);
      if (e[1] == URGO_SEM_PSIZE) {
         g->pointSize = (int32_t)i;
      }
      // The first POSITION 0 entry is kept, whereas for PSIZE a later entry replaces an earlier
      // one.
      if (e[1] == URGO_SEM_POSITION && e[2] == 0 && g->position == GS_NO_ENTRY) {
         g->position = (int32_t)i;
      }
      if (e[1] == URGO_SEM_GENERIC && e[2] == 0) {
         g->haveGeneric0 = true;
      }
   }
   // The vertex program may not write GENERIC 0, yet the sprite needs somewhere to put its
   // coordinates. An additional output is declared then, and the vertex loop writes it apart from
   // the list.
   if (g->sprite && !g->haveGeneric0) {
      uint32_t reg = (key->geometryBits >> GS_SPRITE_REGISTER_SHIFT) & GS_SPRITE_REGISTER_MASK;
      g->spriteOutput = g->explicitVaryingLayout
                           ? UrgoEmit_OutputAt(ctx, URGO_SEM_GENERIC, 0, reg, 0xF)
                           : UrgoEmit_Output(ctx, URGO_SEM_GENERIC, 0, 0xF);
      g->haveSpriteOutput = true;
   }
}

// Emits, ahead of the vertex loop, the per-component maximum over the primitive's vertices for
// each wrapped coordinate. StateFFPTransGSEmitWrap compares every vertex with it. Points are left
// out, since a single vertex has nothing to wrap against.
void
StateFFPTransGSWrapMaxima(GSGenerator *g, const FFPKey *key)
{
   UrgoEmitContext *ctx = g->ctx;
   if (g->primitiveClass != GS_CLASS_LINES && g->primitiveClass != GS_CLASS_TRIANGLES) {
      return;
   }
   bool any = false;
   for (uint32_t i = 0; i < g->list->count; i++) {
      const uint8_t *e = g->list->entries[i];
      if (e[1] != URGO_SEM_GENERIC || e[2] > 15) {
         continue;
      }
      // Each coordinate set has four bits, eight sets to a word, with x in the lowest bit. Set 9
      // is found in wrap[1], bits 4-7.
      uint32_t nibble = (key->wrap[e[2] / 8] >> (4 * (e[2] % 8))) & 0xF;
      if (nibble == 0) {
         continue;
      }
      for (uint32_t c = 0; c < 4; c++) {
         g->wrapBits[i][c] = (nibble >> c) & 1 ? 1.0f : 0.0f;
      }
      g->wrapMax[i] = StateFFPTransGSNewTemp(ctx);
      g->haveWrapMax[i] = true;
      StateFFPTransGSEmit2(ctx, URGO_OP_MAX, g->wrapMax[i], StateFFPTransGSInput(g, i, 0),
                           StateFFPTransGSInput(g, i, 1));
      if (g->primitiveClass == GS_CLASS_TRIANGLES) {
         StateFFPTransGSEmit2(ctx, URGO_OP_MAX, g->wrapMax[i], g->wrapMax[i],
                              StateFFPTransGSInput(g, i, 2));
      }
      any = true;
   }
   if (any) {
      g->scratch = StateFFPTransGSNewTemp(ctx);
      g->haveScratch = true;
   }
}

} // namespace

// Emits a complete program into ctx: declarations first, then values shared by the whole primitive
// (wrap maxima, facing sign), then the vertices, then END. The shared values must come before the
// loop, as every vertex reads them. The result is true on every path.
bool
StateFFPTransGS_Build(UrgoEmitContext *ctx, const FFPKey *key,
                      const UrgoEmitOutputList *vertexOutputs, const Shim3DCaps *caps)
{
   GSGenerator generator;
   // Clears the have flags, on which both the choice of emitter and the freeing at the end depend.
   memset(&generator, 0, sizeof generator);
   GSGenerator *g = &generator;
   g->ctx = ctx;
   g->list = vertexOutputs;
   g->explicitVaryingLayout = caps->explicitVaryingLayout != 0;
   /* Class 0 (no primitive type) is drawn as points: the least the program can assume. */
   g->primitiveClass = key->geometryBits & GS_CLASS_MASK;
   if (g->primitiveClass == 0) {
      g->primitiveClass = GS_CLASS_POINTS;
   }
   g->sprite = (key->geometryBits & GS_SPRITE) != 0;
   // A sprite implies expansion even without the expand bit, because its coordinates belong to the
   // four corners of a quad.
   g->expand = (key->geometryBits & (GS_SPRITE | GS_EXPAND)) != 0;
   g->position = GS_NO_ENTRY;
   g->pointSize = GS_NO_ENTRY;

   const uint32_t n = kGSVertices[g->primitiveClass];
   UrgoEmit_SetGSInputPrimitive(ctx, (int32_t)kGSInputPrimitive[g->primitiveClass]);
   UrgoEmit_SetGSOutputTopology(ctx, g->expand ? 2 : kGSTopology[g->primitiveClass], 0);
   // The declared limit has to cover every emitted vertex: a triangle drawn as points gives three
   // quads, hence 12, and an expanded line gives 8.
   UrgoEmit_SetGSMaxOutputVertices(ctx, (int32_t)(g->expand ? 4 * n : n));

   StateFFPTransGSDeclare(g, key);
   StateFFPTransGSWrapMaxima(g, key);
   /*
    * Without a POSITION 0 output no quad position is written, so the
    * facing sign is never read: it stays the 1.0 it would default to.
    */
   if (g->primitiveClass == GS_CLASS_TRIANGLES && g->expand && g->position != GS_NO_ENTRY) {
      StateFFPTransGSEmitFacing(g);
   }

   const uint32_t strip = g->expand ? 4 : n;
   const uint32_t corners = g->expand ? 4 : 1;
   uint32_t inStrip = 0;
   for (uint32_t v = 0; v < n; v++) {
      for (uint32_t k = 0; k < corners; k++) {
         // Cutting just before the next strip begins, rather than after a full one, avoids a cut
         // at the very end. Three quads get two cuts, before the fifth and the ninth vertex.
         // Without them the quads would be joined into one strip.
         if (inStrip == strip) {
            StateFFPTransGSEmitStream(ctx, URGO_OP_CUT_STREAM);
            inStrip = 0;
         }
         inStrip++;
         for (uint32_t i = 0; i < vertexOutputs->count; i++) {
            const uint8_t *e = vertexOutputs->entries[i];
            // The order of these tests sets the precedence. Wrapped entries are taken out first,
            // then quad positions, sprite coordinates and triangle colours; whatever is left is
            // copied under its own mask.
            if (g->haveWrapMax[i]) {
               StateFFPTransGSEmitWrap(g, i, v);
            } else if (g->expand && e[1] == URGO_SEM_POSITION && e[2] == 0) {
               StateFFPTransGSEmitQuadPosition(g, v, k, g->outputs[i]);
            } else if (g->sprite && e[1] == URGO_SEM_GENERIC && e[2] == 0) {
               StateFFPTransGSEmitSpriteCoord(g, k, g->outputs[i]);
            } else if (g->primitiveClass == GS_CLASS_TRIANGLES && e[1] == URGO_SEM_COLOR) {
               StateFFPTransGSEmitTriangleColor(g, i, v);
            } else {
               UrgoOperand in = StateFFPTransGSInput(g, i, v);
               StateFFPTransGSEmit(ctx, URGO_OP_MOV, StateFFPTransGSMasked(g->outputs[i], e[3]),
                                   1, &in);
            }
         }
         // Reached for sprites whose vertex program has no GENERIC 0. It must come before the
         // emit, which sends the outputs as they stand.
         if (g->haveSpriteOutput) {
            StateFFPTransGSEmitSpriteCoord(g, k, g->spriteOutput);
         }
         StateFFPTransGSEmitStream(ctx, URGO_OP_EMIT_STREAM);
      }
   }

   // These temporaries were live across all vertices, so they can be given back once the loop has
   // been emitted. The flags guard against freeing an operand that was not allocated for this key.
   if (g->haveScreenScale) {
      UrgoEmit_FreeTemp(ctx, g->screenScale);
   }
   if (g->haveFacing) {
      UrgoEmit_FreeTemp(ctx, g->facing);
   }
   if (g->haveScratch) {
      UrgoEmit_FreeTemp(ctx, g->scratch);
   }
   for (uint32_t i = 0; i < vertexOutputs->count; i++) {
      if (g->haveWrapMax[i]) {
         UrgoEmit_FreeTemp(ctx, g->wrapMax[i]);
      }
   }
   UrgoEmit_Inst(ctx, URGO_OP_END, 0, NULL, 0, NULL, UrgoInstExtras{});
   return true;
}
