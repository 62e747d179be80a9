/*
 * shim3D.h --
 *
 *    Records that the Shim3D layer shares with the renderers and with the
 *    built-in shader generators. The layer itself keeps its own tables;
 *    only the records that cross module lines are laid out here.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SHIM3D_MAX_ELEMENTS 32

/* One vertex element: six words, in the order the host defines them. */
typedef struct Shim3DInputElement {
   uint32_t inputSlot;
   uint32_t alignedByteOffset;
   uint32_t format;            /* SVGA3dSurfaceFormat */
   uint32_t inputSlotClass;    /* 0: per vertex */
   uint32_t instanceStepRate;
   uint32_t inputRegister;
} Shim3DInputElement;

/*
 * A vertex element layout (memory kind "Shim3DContext"). Layouts defined
 * by the guest fill every field and set definedByGuest; the built-in
 * layouts fill only the elements and the count.
 */
typedef struct Shim3DElementLayout {
   Shim3DInputElement elements[SHIM3D_MAX_ELEMENTS];
   uint32_t slotMask;          /* bit (input slot & 31) per element */
   uint8_t count;
   uint8_t highestRegister;
   uint8_t definedByGuest;
} Shim3DElementLayout;

static_assert(sizeof(Shim3DInputElement) == 24, "six words per element");
static_assert(offsetof(Shim3DElementLayout, slotMask) == 768, "mask after 32 elements");
static_assert(offsetof(Shim3DElementLayout, count) == 772, "count after the mask");
