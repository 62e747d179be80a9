/*
 * vkd3dReference.h --
 *
 *    The reference of the shader benchmarks: vkd3d-shader compiling a
 *    DXBC container to SPIR-V, and the containers (the fixtures of every
 *    stage, hull and domain programs in fxc's forms, and the
 *    compiler-built ones of vkd3d-demos) that both it and
 *    the benchmark's own path accept.
 */
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <vkd3d/vkd3d_shader.h>

#include "dxbcFixtures.h"
#include "sm4TessPrograms.h"

namespace shaderbench {

/* vkd3d-shader's DXBC to SPIR-V compile of `container`; false when it refuses. */
inline bool
Vkd3dCompile(const std::vector<uint8_t> &container)
{
   vkd3d_shader_compile_info info;
   memset(&info, 0, sizeof info);
   info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
   info.source.code = container.data();
   info.source.size = container.size();
   info.source_type = VKD3D_SHADER_SOURCE_DXBC_TPF;
   info.target_type = VKD3D_SHADER_TARGET_SPIRV_BINARY;
   info.log_level = VKD3D_SHADER_LOG_NONE;
   vkd3d_shader_code spirv;
   memset(&spirv, 0, sizeof spirv);
   char *messages = NULL;
   int rc = vkd3d_shader_compile(&info, &spirv, &messages);
   vkd3d_shader_free_messages(messages);
   if (rc < 0) {
      return false;
   }
   benchmark::DoNotOptimize(spirv.size);
   vkd3d_shader_free_shader_code(&spirv);
   return true;
}

struct Input {
   std::string name;
   std::vector<uint8_t> container;
   std::vector<uint32_t> guest;
};

/*
 * The containers that `ours` (given the guest words) and vkd3d both
 * accept, named by fixture or by position; those left out are named on
 * stderr.
 */
template <typename Accepts>
std::vector<Input>
AcceptedInputs(Accepts ours)
{
   std::vector<Input> all;
   for (const nvltest::DxbcFixture &f : nvltest::DxbcFixtures()) {
      all.push_back({f.name, f.container, nvltest::DxbcGuestForm(f.container)});
   }
   /* Hull and domain programs in the forms fxc writes. */
   for (const nvltest::TessProgram &p : nvltest::TessPrograms()) {
      all.push_back({p.name, p.container, p.guest});
   }
   uint32_t n = 0;
   for (const std::vector<uint8_t> &c : nvltest::DxbcRealContainers()) {
      all.push_back({"demo" + std::to_string(n++), c, nvltest::DxbcGuestForm(c)});
   }
   std::vector<Input> out;
   for (Input &in : all) {
      if (!in.guest.empty() && ours(in.guest) && Vkd3dCompile(in.container)) {
         out.push_back(std::move(in));
      } else {
         fprintf(stderr, "left out: %s\n", in.name.c_str());
      }
   }
   return out;
}

}  // namespace shaderbench
