/*
 * vkd3dReference.h --
 *
 *    The reference side of the shader translation benchmarks: vkd3d-shader
 *    compiling a DXBC container to SPIR-V, one whole compile a call.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>
#include <vkd3d/vkd3d_shader.h>

namespace nvlbench {

/* False when vkd3d-shader refuses the container. */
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

} // namespace nvlbench
