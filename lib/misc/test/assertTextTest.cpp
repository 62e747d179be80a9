/*
 * assertTextTest.cpp --
 *
 *    The fatal checks of the base layers whose texts are fixed: each names
 *    its source path relative to the checkout without the extension and,
 *    where the check's line is fixed, that line.
 */

#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "bitvector.h"
#include "codeset.h"
#include "config.h"
#include "dynbuf.h"
#include "fileIO.h"
#include "hashTable.h"
#include "iovector.h"
#include "memaligned.h"
#include "msgfmt.h"
#include "str.h"
#include "unicode.h"
#include "vm_assert.h"

/*
 * Impossible allocations must come back as NULL, as glibc's do. Defined
 * in every build: only AddressSanitizer reads it, and clang does not
 * announce it with __SANITIZE_ADDRESS__.
 */
extern "C" const char *
__asan_default_options()
{
   // Without this option AddressSanitizer ends the process itself on an impossible size, so the
   // rows for the bit vector and the aligned block would never reach the VERIFY they expect.
   return "allocator_may_return_null=1";
}

namespace {

// Does nothing with the literal text it is handed. The row that uses it expects "%0" to end the
// process, so the result does not affect what is tested.
int
IgnoreLiteral(void *, const char *, int)
{
   return 0;
}

int
IgnoreSpec(void *, const char *, unsigned int, const char *, unsigned int)
{
   return 0;
}

// Takes the mode as a plain number so that a row can pass one outside the named modes, such as 3.
// The input "a" is valid UTF-8, which leaves the mode as the only thing to object to. The buffer
// is destroyed only if the conversion returns.
void
ConvertWithMode(unsigned int errMode)
{
   DynBuf db;
   DynBuf_Init(&db);
   CodeSet_GenericToGenericDb("UTF-8", "a", 1, "UTF-16LE", errMode, &db);
   DynBuf_Destroy(&db);
}

// One row of the table below. A lambda converts to this plain function pointer only if it captures
// nothing, so each row has to build its arguments inside its own body.
struct FixedText {
   const char *name;
   void (*trip)();
   // With both "^" and "\n$" the check's line must be the whole output. A row without "^" lets
   // other text come first.
   const char *text;   /* the whole standard error, as a regular expression */
};

// A number in a text must equal the line that the check reports, while [0-9]+ accepts any line.
// The six Config_Set rows expect one and the same path and line.
const FixedText kFixedTexts[] = {
   {"bit vector too large to allocate", [] { BitVector_Alloc(UINT64_MAX); },
    "^VERIFY lib/misc/bitvector:955\n$"},
   {"hash table of an unknown key type",
    [] { HashTable_Insert(HashTable_Alloc(8, 3, NULL), "x", NULL); },
    "^NOT_REACHED lib/misc/hashTable:148\n$"},
   {"copy from a NULL buffer into a vector",
    [] {
       // The vector entry is valid and has room for the one byte, so the NULL source is the only
       // wrong argument.
       uint8_t b[1];
       IOVectorEntry e = {b, 1};
       IOV_WriteBufToIov(NULL, 1, &e, 1);
    },
    "^VERIFY lib/misc/iovector:579 bugNr=29009\n$"},
   {"conversion with an unknown error mode", [] { ConvertWithMode(3); },
    "^NOT_IMPLEMENTED lib/misc/codeset:988\n$"},
   {"validation longer than 2 GiB", [] { CodeSet_Validate("a", 0x80000000u, "UTF-8"); },
    "^VERIFY lib/misc/codeset:1700\n$"},
   {"numbered format with position 0",
    [] { MsgFmt_ParseNumbered(IgnoreLiteral, IgnoreSpec, NULL, "%0"); },
    "^VERIFY lib/misc/msgfmt:322\n$"},
   {"invalid UTF-8 to UTF-16LE",
    [] { free(Unicode_GetAllocBytesWithLength("\xFF", STRING_ENCODING_UTF16_LE, 1, NULL)); },
    "^NOT_IMPLEMENTED lib/unicode/unicodeSimpleBase:741\n$"},
   {"escape text with a byte above 0x7F",
    [] { free(Unicode_UnescapeLiteral("\xC3\xA9", true)); },
    "^VERIFY lib/unicode/unicodeSimpleBase:815\n$"},
   {"escaped byte above 0x7F",
    [] { free(Unicode_UnescapeLiteral("\\\xC3\xA9", true)); },
    "^VERIFY lib/unicode/unicodeSimpleBase:831\n$"},
   {"escape with a bad hexadecimal digit",
    [] { free(Unicode_UnescapeLiteral("\\u00g9", true)); },
    "^NOT_IMPLEMENTED lib/unicode/unicodeSimpleBase:869\n$"},
   {"escape cut short by the end of the text",
    [] { free(Unicode_UnescapeLiteral("\\u00", true)); },
    "^NOT_IMPLEMENTED lib/unicode/unicodeSimpleBase:869\n$"},
   {"escape above U+10FFFF",
    [] { free(Unicode_UnescapeLiteral("\\U00110000", true)); },
    "^VERIFY lib/unicode/unicodeSimpleBase:879\n$"},
   {"name of an unknown encoding", [] { Unicode_EncodingEnumToName(324); },
    "NOT_REACHED lib/unicode/unicodeSimpleTypes:2588\n$"},
   {"Config_SetBool", [] { Config_SetBool(true, "k"); },
    "^NOT_IMPLEMENTED lib/config/configTypeUL:38\n$"},
   {"Config_SetTriState", [] { Config_SetTriState(1, "k"); },
    "^NOT_IMPLEMENTED lib/config/configTypeUL:38\n$"},
   {"Config_SetLong", [] { Config_SetLong(1, "k"); },
    "^NOT_IMPLEMENTED lib/config/configTypeUL:38\n$"},
   {"Config_SetInt64", [] { Config_SetInt64(1, "k"); },
    "^NOT_IMPLEMENTED lib/config/configTypeUL:38\n$"},
   {"Config_SetDouble", [] { Config_SetDouble(1.0, "k"); },
    "^NOT_IMPLEMENTED lib/config/configTypeUL:38\n$"},
   {"Config_SetString", [] { Config_SetString("v", "k"); },
    "^NOT_IMPLEMENTED lib/config/configTypeUL:38\n$"},
   {"Config_Unset", [] { Config_Unset("k"); }, "^NOT_IMPLEMENTED lib/config/configUL:70\n$"},
   {"Config_NeverSave", [] { Config_NeverSave("k"); },
    "^NOT_IMPLEMENTED lib/config/configUL:80\n$"},
   {"Config_Load", [] { Config_Load("/nonexistent"); }, "^NOT_REACHED lib/config/configUL:123\n$"},
   {"Config_Write", [] { Config_Write(); }, "^NOT_REACHED lib/config/configUL:132\n$"},
   {"Config_WriteNoMsg", [] { Config_WriteNoMsg(); },
    "^NOT_IMPLEMENTED lib/config/configUL:142\n$"},
   {"Config_FileIsWritable", [] { Config_FileIsWritable(); },
    "^NOT_IMPLEMENTED lib/config/configUL:151\n$"},
   {"Config_FileIsPresent", [] { Config_FileIsPresent(); },
    "^NOT_IMPLEMENTED lib/config/configUL:160\n$"},
   {"Config_IsModified", [] { Config_IsModified("k"); },
    "^NOT_IMPLEMENTED lib/config/configUL:169\n$"},
   {"Config_Reload", [] { Config_Reload(); }, "^NOT_IMPLEMENTED lib/config/configUL:179\n$"},
   {"Config_Clear", [] { Config_Clear(); }, "^NOT_IMPLEMENTED lib/config/configUL:216\n$"},
   {"message of the reserved file result", [] { FileIO_MsgError(FILEIO_ERROR_LAST); },
    "^NOT_IMPLEMENTED lib/file/fileIO:150\n$"},
   {"read longer than INT_MAX",
    [] {
       // The descriptor is invalidated and never opened, and the buffer holds one byte, so the
       // length check has to fire before either is used.
       FileIODescriptor fd;
       char b[1];
       size_t n;
       FileIO_Invalidate(&fd);
       // The cast comes before the addition: INT_MAX + 1 would overflow as an int, but as a size_t
       // it is 2147483648, one past the limit.
       FileIO_Read(&fd, b, (size_t)INT_MAX + 1, &n);
    },
    "^VERIFY lib/file/fileIOPosix:[0-9]+\n$"},
   {"aligned block that cannot be allocated", [] { free(Aligned_Malloc(4096, SIZE_MAX / 2)); },
    /* AddressSanitizer warns about the size first. */
    "VERIFY lib/public/memaligned:245\n$"},
   {"must-fit copy that does not fit",
    [] {
       // "abc" needs four bytes with its NUL and the buffer has two.
       char b[2];
       Str_Strcpy(b, "abc", sizeof b);
    },
    "^lib/string/str:[0-9]+ Buffer too small\n$"},
};

TEST(AssertTextDeathTest, FixedChecksNameTheirSourceAndLine)
{
   // EXPECT_EXIT runs each trip in a child process, so a fatal check ends only that child and the
   // loop goes on. The row fails if the call returns, if the child dies by a signal, or if the
   // exit code is not 255.
   for (const FixedText &row : kFixedTexts) {
      // All rows share one expectation, so this name is what tells a failing row from the others.
      SCOPED_TRACE(row.name);
      EXPECT_EXIT(row.trip(), ::testing::ExitedWithCode(255), row.text);
   }
}

/* Checks written in this file: the current line, and the bug number after it. */
TEST(AssertTextDeathTest, ChecksNameThisFileWithoutExtension)
{
   // The expected line is counted from here. The EXPECT_EXIT must stay on the very next line; even
   // a comment between the two makes the number wrong.
   int line = __LINE__ + 1;
   EXPECT_EXIT(VERIFY(strlen("x") == 2), ::testing::ExitedWithCode(255),
               "^VERIFY lib/misc/test/assertTextTest:" + std::to_string(line) + "\n$");
   // The same adjacency rule holds here. VERIFY_BUG adds " bugNr=4711" after the line number.
   line = __LINE__ + 1;
   EXPECT_EXIT(VERIFY_BUG(4711, strlen("x") == 2), ::testing::ExitedWithCode(255),
               "^VERIFY lib/misc/test/assertTextTest:" + std::to_string(line) +
               " bugNr=4711\n$");
   line = __LINE__ + 1;
   EXPECT_EXIT(NOT_REACHED(), ::testing::ExitedWithCode(255),
               "^NOT_REACHED lib/misc/test/assertTextTest:" + std::to_string(line) + "\n$");
   line = __LINE__ + 1;
   EXPECT_EXIT(NOT_IMPLEMENTED(), ::testing::ExitedWithCode(255),
               "^NOT_IMPLEMENTED lib/misc/test/assertTextTest:" + std::to_string(line) +
               "\n$");
   // VERIFY_AT is given its line, so the text says 42 wherever this call stands and no __LINE__
   // arithmetic is needed.
   EXPECT_EXIT(VERIFY_AT(42, strlen("x") == 2), ::testing::ExitedWithCode(255),
               "^VERIFY lib/misc/test/assertTextTest:42\n$");
}

// The constexpr variables make the compiler do the stripping, so a version that could not run at
// compile time would fail the build and not just the test.
TEST(AssertText, OnlyTheLastComponentLosesItsExtension)
{
   static constexpr auto plain = VmAssert_StripExtension("lib/misc/codeset.cpp");
   static constexpr auto header = VmAssert_StripExtension("lib/public/dynbuf.h");
   // The only dot comes before the last slash, so it belongs to a directory and nothing is cut.
   static constexpr auto dottedDir = VmAssert_StripExtension("lib/a.b/c");
   static constexpr auto upDir = VmAssert_StripExtension("lib/sig/test/../x.cpp");
   // Only the part from the last dot on goes: "x.tar.gz" becomes "x.tar".
   static constexpr auto twoDots = VmAssert_StripExtension("lib/x.tar.gz");
   // A dot that starts the last component does not begin an extension, otherwise the name would
   // become empty.
   static constexpr auto hidden = VmAssert_StripExtension("lib/.hidden");
   static constexpr auto bare = VmAssert_StripExtension("codeset");
   EXPECT_STREQ("lib/misc/codeset", plain.text);
   EXPECT_STREQ("lib/public/dynbuf", header.text);
   EXPECT_STREQ("lib/a.b/c", dottedDir.text);
   EXPECT_STREQ("lib/sig/test/../x", upDir.text);
   EXPECT_STREQ("lib/x.tar", twoDots.text);
   EXPECT_STREQ("lib/.hidden", hidden.text);
   EXPECT_STREQ("codeset", bare.text);
   // The macro takes the path of the file it is used in, so moving or renaming this test changes
   // the expected text here and in the test above.
   EXPECT_STREQ("lib/misc/test/assertTextTest", VM_ASSERT_SOURCE);
}

} // namespace
