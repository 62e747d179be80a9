/*
 * vkHarness.h --
 *
 *    The Vulkan test harness. Every program that includes it runs on
 *    Mesa's lavapipe with the Khronos validation layer logging errors,
 *    warnings and synchronisation hazards to a file of its own (the
 *    environment is set before the first test, ahead of any instance);
 *    ValidationFindings() reads what the layer reported. VkSwap replaces
 *    one member of the VK table for a scope; VkIntercept answers chosen
 *    names in place of the loader's vkGetInstanceProcAddr and
 *    vkGetDeviceProcAddr, so that replacements survive the renderer's own
 *    instance and device loads. Both write the protected page the way the
 *    renderer's loaders do.
 */
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelHost.h"
#include "testSupport.h"
#include "vkrUtil.h"

namespace nvltest {

inline const char kLavapipeIcd[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

class VkLavapipeEnvironment : public ::testing::Environment {
public:
   void SetUp() override
   {
      std::string settings = dir.Join("vk_layer_settings.txt");
      log = dir.Join("validation.log");
      WriteFile(settings,
                "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                "khronos_validation.log_filename = " + log + "\n"
                "khronos_validation.report_flags = error,warn\n"
                "khronos_validation.enables = "
                "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n");
      setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
      setenv("VK_DRIVER_FILES", kLavapipeIcd, 1);
      setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
      setenv("VK_LAYER_SETTINGS_PATH", settings.c_str(), 1);
   }

   TempDir dir;
   std::string log;
};

inline VkLavapipeEnvironment *const kVkLavapipeEnv = static_cast<VkLavapipeEnvironment *>(
   ::testing::AddGlobalTestEnvironment(new VkLavapipeEnvironment));

inline size_t &
ValidationSeen()
{
   static size_t seen = 0;
   return seen;
}

/* The layer's "Validation Error" and "SYNC-HAZARD" lines since the last ForgetValidationFindings. */
inline std::vector<std::string>
ValidationFindings()
{
   std::vector<std::string> found;
   std::string all = ReadFile(kVkLavapipeEnv->log);
   std::istringstream in(all.size() > ValidationSeen() ? all.substr(ValidationSeen()) : "");
   for (std::string line; std::getline(in, line);) {
      if (line.find("Validation Error") != std::string::npos ||
          line.find("SYNC-HAZARD") != std::string::npos) {
         found.push_back(line);
      }
   }
   return found;
}

/* For a test that provokes the layer on purpose. */
inline void
ForgetValidationFindings()
{
   ValidationSeen() = ReadFile(kVkLavapipeEnv->log).size();
}

/* Writes one member of the page, leaving it read-only again. */
template <typename T>
inline void
VkWriteMember(T &member, T value)
{
   QELHost_MemProtect(&VK, sizeof VK, false);
   member = value;
   QELHost_MemProtect(&VK, sizeof VK, true);
}

/* One member replaced for the scope. */
template <typename T>
class VkSwap {
public:
   VkSwap(T &member, T replacement) : member_(member), old_(member)
   {
      VkWriteMember(member_, replacement);
   }
   ~VkSwap() { VkWriteMember(member_, old_); }
   const T &Old() const { return old_; }

private:
   T &member_;
   T old_;
};

/*
 * Answers the names given with replacements at every instance and device
 * load while it lives; Real() gives the loader's own entry point of a
 * name for the replacement to call.
 */
class VkIntercept {
public:
   VkIntercept()
   {
      Current() = this;
      realGipa_ = VK.GetInstanceProcAddr;
      VkWriteMember(VK.GetInstanceProcAddr, &VkIntercept::Gipa);
   }
   ~VkIntercept()
   {
      VkWriteMember(VK.GetInstanceProcAddr, realGipa_);
      Current() = nullptr;
   }

   template <typename Fn>
   void Replace(const char *name, Fn fn)
   {
      replacements_[name] = reinterpret_cast<PFN_vkVoidFunction>(fn);
   }

   template <typename Fn>
   static Fn Real(const char *name)
   {
      return reinterpret_cast<Fn>(Current()->real_.at(name));
   }

private:
   static VkIntercept *&Current()
   {
      static VkIntercept *current = nullptr;
      return current;
   }

   PFN_vkVoidFunction Answer(const char *name, PFN_vkVoidFunction real)
   {
      if (real == nullptr) {
         return nullptr;
      }
      real_[name] = real;
      auto it = replacements_.find(name);
      return it != replacements_.end() ? it->second : real;
   }

   static PFN_vkVoidFunction VKAPI_PTR Gipa(VkInstance instance, const char *name)
   {
      VkIntercept *self = Current();
      PFN_vkVoidFunction real = self->realGipa_(instance, name);
      if (strcmp(name, "vkGetDeviceProcAddr") == 0 && real != nullptr) {
         self->realGdpa_ = reinterpret_cast<PFN_vkGetDeviceProcAddr>(real);
         LastRealGdpa() = self->realGdpa_;
         return reinterpret_cast<PFN_vkVoidFunction>(&VkIntercept::Gdpa);
      }
      return self->Answer(name, real);
   }

   /* The loader's own, for a device loaded while an intercept lived. */
   static PFN_vkGetDeviceProcAddr &LastRealGdpa()
   {
      static PFN_vkGetDeviceProcAddr last = nullptr;
      return last;
   }

   static PFN_vkVoidFunction VKAPI_PTR Gdpa(VkDevice device, const char *name)
   {
      VkIntercept *self = Current();
      if (self == nullptr) {
         return LastRealGdpa()(device, name);
      }
      return self->Answer(name, self->realGdpa_(device, name));
   }

   PFN_vkGetInstanceProcAddr realGipa_ = nullptr;
   PFN_vkGetDeviceProcAddr realGdpa_ = nullptr;
   std::map<std::string, PFN_vkVoidFunction> replacements_;
   std::map<std::string, PFN_vkVoidFunction> real_;
};

/* Drops the names given from an extension list in place; returns the new count. */
inline uint32_t
VkHideExtensions(VkExtensionProperties *props, uint32_t count,
                 const std::vector<std::string> &hidden)
{
   uint32_t kept = 0;
   for (uint32_t i = 0; i < count; i++) {
      bool hide = false;
      for (const std::string &h : hidden) {
         hide = hide || h == props[i].extensionName;
      }
      if (!hide) {
         props[kept++] = props[i];
      }
   }
   return kept;
}

}  // namespace nvltest
