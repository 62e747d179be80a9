/*
 * base64.h --
 *
 *    Base64 (standard alphabet, "=" padding, no line breaks) of byte
 *    buffers. Used by the websocket handshake and the lock files.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* dst must hold the encoding and a NUL; *dstLen excludes the NUL. */
bool Base64_Encode(const uint8_t *src, size_t srcLen, char *dst, size_t dstSize,
                   size_t *dstLen);
bool Base64_Decode(const char *src, size_t srcLen, uint8_t *dst, size_t dstSize,
                   size_t *dstLen);
bool Base64_DecodeString(const char *src, uint8_t *dst, size_t dstSize,
                         size_t *dstLen);
bool Base64_IsValid(const char *src, size_t srcLen);
/* Includes the terminating NUL. */
size_t Base64_EncodedLength(const uint8_t *src, size_t srcLen);
size_t Base64_DecodedLength(const char *src, size_t srcLen);
/* Result allocated with malloc; the caller frees it. */
bool Base64_EasyEncode(const uint8_t *src, size_t srcLen, char **dst);
bool Base64_EasyDecode(const char *src, uint8_t **dst, size_t *dstLen);
bool Base64_DecodeFixed(const char *src, char *dst, size_t dstSize);

#ifdef __cplusplus
}
#endif
