/*
 * VMDB path functions on arbitrary texts, as paths arrive from a peer.
 * The input is split at NUL bytes into a base, a path and a third text;
 * every builder must stay inside its 254-byte buffer, and results must
 * keep the properties callers rely on.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "vmdbUtil.h"

namespace {

void
Check(bool cond)
{
   if (!cond) {
      abort();
   }
}

/* A 254-byte buffer with guard bytes behind it, to catch overruns. */
struct PathBuf {
   char data[VMDB_MAX_PATH + 16];
   PathBuf() { memset(data, 0x5a, sizeof data); data[0] = '\0'; }
   char *Get() { return data; }
   void CheckGuard() const {
      for (size_t i = VMDB_MAX_PATH; i < sizeof data; i++) {
         Check(data[i] == 0x5a);
      }
   }
};

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::vector<std::string> parts(3);
   size_t k = 0;
   for (size_t i = 0; i < size && k < 3; i++) {
      if (data[i] == 0) {
         k++;
      } else {
         parts[k] += (char)data[i];
      }
   }
   const char *base = parts[0].c_str();
   const char *path = parts[1].c_str();
   const char *third = parts[2].c_str();

   PathBuf out;
   const char *r = VmdbUtil_MakePath(base, path, out.Get());
   out.CheckGuard();
   if (r == out.Get()) {
      Check(strlen(r) <= VMDB_MAX_PATH_LEN);
      Check(r[0] == '\0' || r[strlen(r) - 1] == '/');
   } else if (r != nullptr) {
      Check(r == path);
   }
   if (VmdbUtil_JoinPath(base, path, out.Get()) == VMDB_S_OK) {
      Check(strlen(out.Get()) <= VMDB_MAX_PATH_LEN);
   }
   out.CheckGuard();

   PathBuf parent, leaf;
   if (VmdbUtil_SplitPath(path, parent.Get(), leaf.Get())) {
      Check(strchr(leaf.Get(), '/') == nullptr);
   }
   parent.CheckGuard();
   leaf.CheckGuard();

   PathBuf rel;
   VmdbUtil_MakeRelative(path, base, rel.Get());
   VmdbUtil_MakeRelativeKeepLeaf(path, base, rel.Get());
   VmdbUtil_RelativePath(path, base, rel.Get());
   VmdbUtil_RebasePath(path, third, base, rel.Get());
   rel.CheckGuard();

   PathBuf schema;
   const char *s = VmdbUtil_ToSchemaPath(path, schema.Get());
   if (s != nullptr) {
      Check(VmdbUtil_IsFixedPath(s) == VmdbUtil_IsFixedPath(path));
      PathBuf again;
      const char *s2 = VmdbUtil_ToSchemaPath(s, again.Get());
      Check(s2 != nullptr && strcmp(s2, s) == 0);
   }
   schema.CheckGuard();

   PathBuf prefix;
   VmdbUtil_MatchSchemaPrefix(path, base, prefix.Get());
   prefix.CheckGuard();
   PathBuf end;
   VmdbUtil_SubtreeEnd(path, end.Get());
   end.CheckGuard();

   bool exact;
   VmdbUtil_MatchPattern(path, base, &exact);
   VmdbUtil_IsArrayElement(path);
   VmdbUtil_IsCmdArrayElement(path);
   VmdbUtil_IsResolvedPath(path);
   VmdbUtil_FindCmdArray(path);
   VmdbUtil_PathEqual(path, base);
   VmdbUtil_ParseHex(path);

   PathBuf buf;
   if (strlen(base) <= VMDB_MAX_PATH_LEN) {
      strcpy(buf.Get(), base);
      VmdbUtil_PushPath(buf.Get(), path);
      VmdbUtil_PopPath(buf.Get());
      buf.CheckGuard();
   }
   return 0;
}
