/*
 * productState.h --
 *
 *    Identity of the running product: product bits, name, version, build
 *    number, capabilities and bundle id. Each value has a built-in default
 *    and is set at most once early in start-up, normally from the text the
 *    parent passes on the command line. Readers need no lock.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Items of the serialised form. */
#define PRODUCTSTATE_FLAG_PRODUCT          0x01u
#define PRODUCTSTATE_FLAG_NAME             0x02u
#define PRODUCTSTATE_FLAG_VERSION          0x04u
#define PRODUCTSTATE_FLAG_BUILDNUMBER      0x08u
#define PRODUCTSTATE_FLAG_CAPABILITIES     0x10u
#define PRODUCTSTATE_FLAG_BUNDLEIDENTIFIER 0x80u

void ProductState_Set(uint32_t product, const char *name, const char *version,
                      uint32_t buildNumber, uint64_t capabilities,
                      const char *bundleIdentifier);

uint32_t ProductState_GetProduct(void);
bool ProductState_IsProduct(uint32_t mask);
bool ProductState_IsProduct4(void);
const char *ProductState_GetName(void);
const char *ProductState_GetVersion(void);
uint32_t ProductState_GetBuildNumber(void);
uint64_t ProductState_GetCapabilities(void);
const char *ProductState_GetBundleIdentifier(void);
const char *ProductState_GetBuildString(void);
const char *ProductState_GetFullVersion(void);
const char *ProductState_GetBuildType(void);
void ProductState_GetVersionNumbers(unsigned int *major, unsigned int *minor,
                                    unsigned int *patch);
void ProductState_SetAltName(const char *name);
const char *ProductState_GetAltName(void);
void ProductState_SetAltProduct(uint32_t product, const char *version);
void ProductState_GetAltProduct(uint32_t *product, const char **version);

char *ProductState_Serialize(uint32_t flags);
uint32_t ProductState_Deserialize(const char *text);

#ifdef __cplusplus
}
#endif
