/*
 * des.h --
 *
 *    DES on single 8-byte blocks, for the VNC authentication challenge.
 *    Key bytes are read least-significant bit first (each key byte
 *    bit-reversed before standard DES), as VNC authentication requires.
 *    There is one process-wide key schedule without a lock: set the key
 *    and transform on one thread.
 */
#pragma once

#include <stdint.h>

#define DES_ENCRYPT_DIR 0
#define DES_DECRYPT_DIR 1

/* 32 words: two per round, in the order the rounds use them. */
typedef uint32_t DESKeySchedule[32];

void DES_SetKeySchedule(const uint8_t key[8], int direction);
void DES_TransformBlock(const uint8_t in[8], uint8_t out[8]);
void DES_UseKeySchedule(const uint32_t schedule[32]);
void DES_GetKeySchedule(uint32_t schedule[32]);

/*
 * The VNC authentication answer: the first 8 bytes of the zero-padded
 * password are the key; the 16-byte challenge is encrypted as two blocks.
 * The key schedule lives only for the call and is zeroed afterwards.
 */
void DES_EncryptVNCChallenge(const char *password, const uint8_t challenge[16],
                             uint8_t response[16]);
