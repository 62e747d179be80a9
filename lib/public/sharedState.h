/*
 * sharedState.h --
 *
 *    The shared state page: one process-wide publisher that writes small
 *    state records into memory shared with a peer and signals each change
 *    through a dirty bitmap. All memory belongs to the caller; the module
 *    keeps one global context. New state is written completely into the
 *    idle slot before the slot index flips, and the dirty bit is set last
 *    (atomically), so a peer that sees the bit sees whole records.
 *
 *    Header page (64-bit words by byte offset, written only here):
 *       +0x00 ready                +0x08 read once at init
 *       +0x20 region base          +0x28 region valid
 *       +0x30 region size          +0x38 size valid
 *       +0x40 object index (-1)    +0x48 0
 *       +0x50 object length        +0x58 object valid
 *       +0x60 dirty descriptor[3]  +0x78 request descriptor[3]
 *       +0x90 bitmaps valid        +0x98 notification request
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct SharedStateConfig {
   uint64_t words[6];   /* words[2]: header page, words[5]: second pointer */
};

struct SharedStateDesc {
   uint64_t words[3];
};

struct SharedStateHeader {
   uint64_t ready;
   uint64_t word1;
   uint64_t reserved[2];
   uint64_t regionBase;
   uint64_t regionValid;
   uint64_t regionSize;
   uint64_t regionSizeValid;
   uint64_t objectIndex;
   uint64_t objectZero;
   uint64_t objectLength;
   uint64_t objectValid;
   uint64_t dirtyDesc[3];
   uint64_t requestDesc[3];
   uint64_t bitmapsValid;
   uint64_t notify;
};

/* One 32-byte object table entry; words[2] is the object's length. */
struct SharedStateEntry {
   uint64_t words[4];
};

struct SharedStateObjectHeader {
   uint64_t attached;
   uint64_t desc[3];
};

#define SHARED_STATE_SLOT_WORDS 9

struct __attribute__((packed)) SharedStateSmall {
   uint64_t a;
   uint64_t b;
   uint64_t c;
   uint8_t d;
};

struct __attribute__((packed)) SharedStateBlock {
   uint64_t slots[2][SHARED_STATE_SLOT_WORDS];
   uint64_t currentSlot;
   SharedStateSmall small[2];
   uint64_t currentSmall;
};

static_assert(offsetof(SharedStateHeader, regionBase) == 0x20, "header page layout");
static_assert(offsetof(SharedStateHeader, objectIndex) == 0x40, "header page layout");
static_assert(offsetof(SharedStateHeader, dirtyDesc) == 0x60, "header page layout");
static_assert(offsetof(SharedStateHeader, requestDesc) == 0x78, "header page layout");
static_assert(offsetof(SharedStateHeader, bitmapsValid) == 0x90, "header page layout");
static_assert(offsetof(SharedStateHeader, notify) == 0x98, "header page layout");
static_assert(sizeof(SharedStateEntry) == 32, "object table entry");
static_assert(sizeof(SharedStateObjectHeader) == 32, "object header");
static_assert(sizeof(SharedStateSmall) == 25, "small state record");
static_assert(sizeof(SharedStateBlock) == 210, "state block");

void SharedState_Clear(void);
void SharedState_Init(const SharedStateConfig *config);
void SharedState_SetReady(void);
void SharedState_SetRegion(const SharedStateDesc *desc);
void SharedState_SelectObject(uint64_t index, void *object);
void SharedState_SetBitmaps(const SharedStateDesc *dirtyDesc, uint8_t *dirtyBits,
                            const SharedStateDesc *requestDesc, uint8_t *requestBits);
void SharedState_MarkDirty(uint64_t bit);
void SharedState_AttachStateBlock(const SharedStateDesc *desc, SharedStateBlock *block);
void SharedState_DetachStateBlock(void);
void SharedState_ClearState(void);
void SharedState_PublishState(const uint64_t words[SHARED_STATE_SLOT_WORDS]);
void SharedState_PublishSmallState(const SharedStateSmall *record);
