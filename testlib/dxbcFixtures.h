/*
 * Small shader-model 4/5 programs in DXBC containers, written through the
 * DXBC emitter and container writer, for tests that need real containers
 * of each stage and version.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace nvltest {

struct DxbcFixture {
   std::string name;        /* "vs_4_0", "hs_5_0", ... */
   std::vector<uint8_t> container;
};

/* Bytecode program types. */
enum { kDxbcPixel = 0, kDxbcVertex = 1, kDxbcGeometry = 2, kDxbcHull = 3,
       kDxbcDomain = 4, kDxbcCompute = 5 };

/*
 * VS, PS and GS at 4.0, 4.1 and 5.0, HS and DS at 5.0, CS at 4.0, 4.1
 * and 5.0.
 */
std::vector<DxbcFixture> DxbcFixtures();

/* One fixture by program type and version (40, 41, 50); empty when none. */
std::vector<uint8_t> DxbcFixtureOf(uint32_t programType, uint32_t version);

/*
 * The guest form of a container: the shader chunk's words, then the
 * signature trailer (magic 0x08A92D12, the three counts, five words per
 * entry: register, system-value name (above 22 become 0), mask, 0, 0).
 * Empty when the container has no shader chunk.
 */
std::vector<uint32_t> DxbcGuestForm(const std::vector<uint8_t> &container);

/*
 * Compiler-built containers embedded in the programs of vkd3d-demos
 * ("DXBC", then 1 at +20 and the size at +24), each distinct one once.
 * Empty when the demos are not installed.
 */
std::vector<std::vector<uint8_t>> DxbcEmbeddedContainers(const std::string &path);
std::vector<std::vector<uint8_t>> DxbcRealContainers();

/*
 * Containers that Wine's HLSL compiler made from our own sources in
 * testlib/data/hlsl (tools/hlsl/makeContainers writes them): each source's
 * VS or PS at 4.0, 4.1 and 5.0, named "NAME-vs_4_0" and so on, in name
 * order. Committed, so no test needs the compiler.
 */
std::vector<DxbcFixture> DxbcCompiledContainers();

/*
 * The guest form with every condition operand (breakc, callc, continuec,
 * discard, if, retc) that reads one component through a replicated
 * swizzle, as Wine's compiler writes "if_nz r0.xxxx", rewritten in the
 * select-one form that the parser asks of scalar sources. Other words are
 * kept.
 */
std::vector<uint32_t> DxbcSelectOneConditions(const std::vector<uint32_t> &guest);

} // namespace nvltest
