/*
 * The Vulkan loader and the log names: broken loader libraries in a
 * child process (whose LD_LIBRARY_PATH names them), the read-only table
 * page, and the texts of results, formats and flag words.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "logLines.h"
#include "testSupport.h"
#include "vkrUtil.h"

namespace {

/*
 * The child's side: loads whatever libvulkan.so.1 its environment finds,
 * prints the result and the log, then writes to the table page, which
 * must end it with SIGSEGV.
 */
TEST(VkLoaderChild, LoadThenWriteThePage)
{
   // RunChild puts NVL_VKR_CHILD in the environment, so an ordinary run of the whole binary skips
   // here instead of crashing on the write below. Its presence alone decides; the value is not
   // looked at.
   const char *mode = getenv("NVL_VKR_CHILD");
   if (mode == nullptr) {
      GTEST_SKIP() << "runs only as the child of the loader tests";
   }
   // The log has to be in place before the load, since the warnings the parent searches for are
   // raised during it.
   nvltest::LogLines *log = nvltest::LogLines::Install();
   bool ok = VKRUtil_LoadLibrary(nullptr);
   printf("load=%d\n%s", ok ? 1 : 0, log->Text().c_str());
   printf("written\n");
   // SIGSEGV ends the process without flushing stdio, and stdout into a pipe is block-buffered, so
   // without this flush the load result and the log would be lost with the child. The store that
   // follows goes through a volatile pointer so that the compiler cannot drop it.
   fflush(stdout);
   *(void *volatile *)&VK.CreateInstance = nullptr;
   printf("page writable\n");
   fflush(stdout);
   // Reached when the store did not fault: the parent then sees rc=3 instead of rc=139. _exit also
   // leaves out gtest's summary and the exit handlers.
   _exit(3);
}

// Runs this same binary again, since the dynamic linker reads LD_LIBRARY_PATH at process start and
// a change made here would come too late. The path uses the parent's pid because /proc/self would
// be the process that looks it up. handle_segv=0 keeps AddressSanitizer from catching the fault,
// so the shell can report it as 128 + 11 = 139. The mode is not quoted and must be a plain word.
std::string
RunChild(const std::string &libraryDir, const std::string &mode)
{
   std::string cmd = "LD_LIBRARY_PATH='" + libraryDir + "' NVL_VKR_CHILD=" + mode +
                     " ASAN_OPTIONS=handle_segv=0:detect_leaks=0 /proc/" +
                     std::to_string(getpid()) +
                     "/exe --gtest_filter=VkLoaderChild.LoadThenWriteThePage 2>&1; echo rc=$?";
   std::string out;
   nvltest::RunShell(cmd, &out);
   return out;
}

// The name serves as gtest's suffix and as the child's mode, so it keeps to letters. The directory
// is relative to NVL_VK_STUBS.
struct BrokenLoaderCase {
   const char *name;
   const char *dir;
   const char *line;   /* the warning expected, or empty for none */
};

class BrokenLoader : public ::testing::TestWithParam<BrokenLoaderCase> {};

TEST_P(BrokenLoader, FailsAndLeavesThePageReadOnly)
{
   const BrokenLoaderCase &c = GetParam();
   std::string out = RunChild(std::string(NVL_VK_STUBS) + "/" + c.dir, c.name);
   // The child goes on to its write after a failed load too, so one output proves both the result
   // and the protection.
   EXPECT_NE(out.find("load=0\n"), std::string::npos) << out;
   if (c.line[0] != '\0') {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
   } else {
      // A row without a warning demands silence: no line with the renderer's prefix may appear,
      // although the load still fails.
      EXPECT_EQ(out.find("Vulkan Renderer:"), std::string::npos) << out;
   }
   EXPECT_EQ(out.find("page writable"), std::string::npos) << out;
   EXPECT_NE(out.find("rc=139"), std::string::npos) << "a write must fault: " << out;
}

// The first text ends before the system's own reason, and it names the absent dependency and not
// libvulkan.so.1, as dlopen reports it.
INSTANTIATE_TEST_SUITE_P(
   Stubs, BrokenLoader,
   ::testing::Values(
      BrokenLoaderCase{ "MissingDependency", "missing_dep",
                        "Vulkan Renderer: Failed to open libvulkan.so.1 library: "
                        "libnvlvkgone.so: cannot open shared object file" },
      BrokenLoaderCase{ "NoGetInstanceProcAddr", "no_gipa",
                        "Vulkan Renderer: Could not find vkGetInstanceProcAddr in "
                        "libvulkan.so.1\n" },
      BrokenLoaderCase{ "NullLayerEnumeration", "no_layers", "" }),
   [](const ::testing::TestParamInfo<BrokenLoaderCase> &info) { return info.param.name; });

// Needs a working libvulkan.so.1 on the machine. A successful load has to leave the table as
// unwritable as a failed one does.
TEST(VkLoader, SystemLoaderFillsTheGlobalLevelAndProtectsThePage)
{
   std::string out = RunChild("", "System");
   EXPECT_NE(out.find("load=1\n"), std::string::npos) << out;
   EXPECT_NE(out.find("rc=139"), std::string::npos) << out;
}

TEST(VkNames, Results)
{
   // VK_ERROR_UNKNOWN is a real enumerant, yet it shares the text "unknown" with a number Vulkan
   // does not define.
   struct { VkResult r; const char *name; } rows[] = {
      { VK_SUCCESS, "VK_SUCCESS" },
      { VK_INCOMPLETE, "VK_INCOMPLETE" },
      { VK_ERROR_FRAGMENTED_POOL, "VK_ERROR_FRAGMENTED_POOL" },
      { (VkResult)-1000001004, "VK_ERROR_OUT_OF_DATE_KHR" },
      { VK_ERROR_INVALID_EXTERNAL_HANDLE_KHR, "VK_ERROR_INVALID_EXTERNAL_HANDLE_KHR" },
      { VK_ERROR_UNKNOWN, "unknown" },
      { (VkResult)12345, "unknown" },
   };
   for (const auto &row : rows) {
      EXPECT_STREQ(VKR_ResultName(row.r), row.name) << row.r;
   }
}

TEST(VkNames, Enumerants)
{
   EXPECT_STREQ(VKR_FormatName(VK_FORMAT_UNDEFINED), "VK_FORMAT_UNDEFINED");
   EXPECT_STREQ(VKR_FormatName(VK_FORMAT_ASTC_12x12_SRGB_BLOCK), "VK_FORMAT_ASTC_12x12_SRGB_BLOCK");
   EXPECT_STREQ(VKR_FormatName(VK_FORMAT_PVRTC2_4BPP_SRGB_BLOCK_IMG),
                "VK_FORMAT_PVRTC2_4BPP_SRGB_BLOCK_IMG");
   EXPECT_STREQ(VKR_FormatName(VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM),
                "VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM");
   // Neighbouring values part here: 1000340000 has a name and 1000340001 has none, so the lookup
   // must match exact values and not a range.
   EXPECT_STREQ(VKR_FormatName((VkFormat)1000340000), "VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT");
   EXPECT_STREQ(VKR_FormatName((VkFormat)1000340001), "unknown");
   EXPECT_STREQ(VKR_ImageTypeName(VK_IMAGE_TYPE_3D), "VK_IMAGE_TYPE_3D");
   EXPECT_STREQ(VKR_ImageTilingName(VK_IMAGE_TILING_LINEAR), "VK_IMAGE_TILING_LINEAR");
   EXPECT_STREQ(VKR_FloatControlsIndependenceName(VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_NONE),
                "VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_NONE_KHR");
   // Stage 5 is the last one named; 6 checks the bound.
   EXPECT_STREQ(VKR_ShaderStageName(5), "Compute");
   EXPECT_STREQ(VKR_ShaderStageName(6), "unknown");
}

TEST(VkNames, FlagWords)
{
   // The texts are copied into std::string as the rows are built. These functions hand out reused
   // buffers, so ten kept pointers would end up showing later rows' texts. Known bits come lowest
   // first and the rest follows as one hex number: 0x41 is 0x1 plus the unnamed 0x40. A null
   // separator stands for " | ".
   struct { const char *what; std::string got; const char *want; } rows[] = {
      { "nothing", VKR_MemoryPropertyFlagsName(0), "0" },
      { "a known and an unknown bit", VKR_MemoryPropertyFlagsName(0x41),
        "VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | (unknown flags 0x40)" },
      { "an unknown bit alone", VKR_MemoryPropertyFlagsName(0x40), "(unknown flags 0x40)" },
      { "lavapipe's memory type", VKR_MemoryPropertyFlagsName(0xF),
        "VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | "
        "VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT" },
      { "sample counts", VKR_SampleCountFlagsName(0x5), "1, 4" },
      { "format features", VKR_FormatFeatureFlagsName(0x10401, nullptr),
        "SAMPLED_IMAGE | BLIT_SRC | SAMPLED_IMAGE_FILTER_MINMAX_EXT" },
      { "format features, caller's separator", VKR_FormatFeatureFlagsName(0x3, "+"),
        "SAMPLED_IMAGE+STORAGE_IMAGE" },
      { "heap", VKR_MemoryHeapFlagsName(0x1), "VK_MEMORY_HEAP_DEVICE_LOCAL_BIT" },
      { "usage", VKR_ImageUsageFlagsName(0x84),
        "VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT" },
      { "creation", VKR_ImageCreateFlagsName(0x1010),
        "VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT | "
        "VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT" },
   };
   for (const auto &row : rows) {
      EXPECT_EQ(row.got, row.want) << row.what;
   }
}

TEST(VkNames, EveryFeatureBitFitsOneText)
{
   // The longest text this function can give. Bits 0 to 23 have names and the eight above them are
   // left over as 0xff000000. That remainder comes last, so finding it whole shows that the text
   // was not cut short.
   std::string all = VKR_FormatFeatureFlagsName(0xFFFFFFFFu, nullptr);
   EXPECT_NE(all.find("SAMPLED_IMAGE_FILTER_MINMAX_EXT"), std::string::npos);
   EXPECT_NE(all.find("(unknown flags 0xff000000)"), std::string::npos) << all;
}

TEST(VkNames, FourResultsLiveTogetherAndTheFifthReusesTheFirst)
{
   const char *first = VKR_MemoryHeapFlagsName(0x1);
   const char *second = VKR_MemoryHeapFlagsName(0x2);
   const char *third = VKR_SampleCountFlagsName(0x1);
   const char *fourth = VKR_SampleCountFlagsName(0x2);
   // Compared after all four calls, so a buffer shared by two of them would show the later text.
   EXPECT_STREQ(first, "VK_MEMORY_HEAP_DEVICE_LOCAL_BIT");
   EXPECT_STREQ(second, "VK_MEMORY_HEAP_MULTI_INSTANCE_BIT");
   EXPECT_STREQ(third, "1");
   EXPECT_STREQ(fourth, "2");
   // The heap and sample-count functions draw on the same four buffers: this call takes the one
   // the first heap call filled, and that pointer now reads "64" (0x40). A caller must copy a text
   // it wants to keep past four calls.
   const char *fifth = VKR_SampleCountFlagsName(0x40);
   EXPECT_EQ(fifth, first);
   EXPECT_STREQ(first, "64");
}

}  // namespace
