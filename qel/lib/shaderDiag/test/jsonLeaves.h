/*
 * Reads a JSON text back through Debian python3's json module and lists
 * its leaves in document order, one "path<TAB>value" line each (objects
 * keep duplicate keys, arrays index their elements), so a test can hold
 * every value against the record that was dumped.
 */
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testSupport.h"

namespace nvltest {

struct JsonLeaf {
   std::string path;
   std::string value;    /* repr of a number, "null", or the JSON form of a string */
};

inline bool
JsonLeaves(const std::string &text, std::vector<JsonLeaf> *leaves)
{
   TempDir dir;
   const std::string json = dir.Join("state.json");
   const std::string script = dir.Join("leaves.py");
   WriteFile(json, text);
   WriteFile(script,
             "import json, sys\n"
             "def walk(path, v):\n"
             "    if isinstance(v, tuple):\n"
             "        for k, x in v[1]:\n"
             "            walk(path + [k], x)\n"
             "    elif isinstance(v, list):\n"
             "        for i, x in enumerate(v):\n"
             "            walk(path + [str(i)], x)\n"
             "    elif v is None:\n"
             "        print('.'.join(path) + '\\t' + 'null')\n"
             "    elif isinstance(v, str):\n"
             "        print('.'.join(path) + '\\t' + json.dumps(v))\n"
             "    else:\n"
             "        print('.'.join(path) + '\\t' + repr(v))\n"
             "with open(sys.argv[1]) as f:\n"
             "    walk([], json.load(f, object_pairs_hook=lambda p: ('obj', p)))\n");
   std::string out;
   if (RunShell("python3 " + script + " " + json, &out) != 0) {
      return false;
   }
   leaves->clear();
   size_t at = 0;
   while (at < out.size()) {
      size_t end = out.find('\n', at);
      std::string line = out.substr(at, end - at);
      size_t tab = line.find('\t');
      if (tab == std::string::npos) {
         return false;
      }
      leaves->push_back({line.substr(0, tab), line.substr(tab + 1)});
      at = end == std::string::npos ? out.size() : end + 1;
   }
   return true;
}

/* What a leaf must hold. */
struct JsonExpect {
   enum Kind { UINT, INT, FLOAT, NUL, STRING } kind;
   std::string path;
   int64_t integer = 0;
   float real = 0;
   std::string text;
};

/* Every leaf in order, with the value the record holds. */
inline void
ExpectJsonLeaves(const std::vector<JsonLeaf> &leaves, const std::vector<JsonExpect> &expected)
{
   ASSERT_EQ(leaves.size(), expected.size());
   for (size_t i = 0; i < leaves.size(); i++) {
      const JsonExpect &e = expected[i];
      const JsonLeaf &l = leaves[i];
      ASSERT_EQ(l.path, e.path) << "leaf " << i;
      switch (e.kind) {
      case JsonExpect::UINT:
      case JsonExpect::INT:
         EXPECT_EQ(l.value, std::to_string(e.integer)) << l.path;
         break;
      case JsonExpect::FLOAT: {
         float back = (float)strtod(l.value.c_str(), nullptr);
         EXPECT_EQ(back, e.real) << l.path << " read back as " << l.value;
         break;
      }
      case JsonExpect::NUL:
         EXPECT_EQ(l.value, "null") << l.path;
         break;
      case JsonExpect::STRING:
         EXPECT_EQ(l.value, "\"" + e.text + "\"") << l.path;
         break;
      }
   }
}

/* Builds the expected leaves in document order under a path prefix. */
class JsonExpectList {
public:
   std::vector<JsonExpect> items;

   void Uint(const std::string &path, uint32_t v) { Add(JsonExpect::UINT, path, v); }
   void Int(const std::string &path, int32_t v) { Add(JsonExpect::INT, path, v); }
   void Float(const std::string &path, float v) { Add(JsonExpect::FLOAT, path, 0, v); }
   void Null(const std::string &path) { Add(JsonExpect::NUL, path); }
   void String(const std::string &path, const std::string &v)
   {
      Add(JsonExpect::STRING, path, 0, 0, v);
   }
   void Floats(const std::string &path, const float *v, int n)
   {
      for (int i = 0; i < n; i++) {
         Float(path + "." + std::to_string(i), v[i]);
      }
   }

private:
   void Add(JsonExpect::Kind kind, const std::string &path, int64_t integer = 0, float real = 0,
            const std::string &text = "")
   {
      JsonExpect e;
      e.kind = kind;
      e.path = path;
      e.integer = integer;
      e.real = real;
      e.text = text;
      items.push_back(e);
   }
};

} // namespace nvltest
