/*
 * sha1.h --
 *
 *    SHA-1 (FIPS 180-1). The websocket handshake hashes its key with it.
 *    Sha1_Final clears the context.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHA1_HASH_LEN 20

typedef struct Sha1Context {
   uint32_t state[5];
   uint32_t count[2];         /* bit count: low word, then high word */
   unsigned char buffer[64];
} Sha1Context;

void Sha1_Init(Sha1Context *ctx);
void Sha1_Update(Sha1Context *ctx, const void *data, size_t len);
void Sha1_Final(unsigned char digest[SHA1_HASH_LEN], Sha1Context *ctx);
void Sha1_Transform(uint32_t state[5], const unsigned char *blocks, size_t numBlocks);

#ifdef __cplusplus
}
#endif
