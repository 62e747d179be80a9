/*
 * Dictionary files: what a load keeps, what a write reproduces, encodings,
 * duplicate names, atomic replacement and file modes.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "codesetEngine.h"
#include "dictionary.h"
#include "fileIO.h"
#include "logLines.h"
#include "msg.h"
#include "msgList.h"
#include "testSupport.h"
#include "unicode.h"

namespace {

class DictionaryFileTest : public ::testing::Test {
protected:
   void SetUp() override { dict = Dictionary_Create(); }
   void TearDown() override
   {
      Dictionary_Free(dict);
      Msg_Reset(false);
   }

   std::string Path(const char *name) { return dir.Join(name); }

   std::string WriteBuffer()
   {
      char *text;
      size_t size;
      EXPECT_TRUE(Dictionary_WriteToBuffer(dict, true, &text, &size));
      std::string s(text, size - 1);
      EXPECT_EQ(text[size - 1], '\0');
      free(text);
      return s;
   }

   bool LoadUTF8(const std::string &path, MsgList **errs = nullptr)
   {
      return Dictionary_LoadUTF8(dict, path.c_str(), errs);
   }

   nvltest::TempDir dir;
   Dictionary *dict;
};

std::vector<std::string>
Ids(const MsgList *m)
{
   std::vector<std::string> ids;
   for (; m != nullptr; m = m->next) {
      ids.push_back(m->id);
   }
   return ids;
}

bool
Contains(const std::vector<std::string> &v, const std::string &s)
{
   for (const std::string &x : v) {
      if (x == s) {
         return true;
      }
   }
   return false;
}

TEST_F(DictionaryFileTest, WriteBackKeepsCommentsBlankLinesAndUntouchedLines)
{
   std::string p = Path("prefs");
   ASSERT_TRUE(nvltest::WriteFile(p, "# header\na = \"1\"\n\nb = x # note\n"));
   ASSERT_TRUE(LoadUTF8(p));
   Dict_SetLong(dict, 2, "a");
   EXPECT_EQ(Dict_GetLong(dict, 0, "a"), 2);
   struct stat before;
   ASSERT_EQ(stat(p.c_str(), &before), 0);
   ASSERT_TRUE(Dictionary_Write(dict, p.c_str()));
   struct stat after;
   ASSERT_EQ(stat(p.c_str(), &after), 0);
   EXPECT_NE(before.st_ino, after.st_ino);   /* a new file was renamed over the old one */
   EXPECT_EQ(nvltest::ReadFile(p),
             "# header\n.encoding = \"UTF-8\"\na = \"2\"\n\nb = x # note\n");
   EXPECT_FALSE(Dictionary_IsModified(dict));
   /* Only the target is left: the temporary sibling was renamed over it. */
   struct stat st;
   EXPECT_NE(stat((p + "~").c_str(), &st), 0);
}

TEST_F(DictionaryFileTest, EncodingLineMovesAndUnknownMetavariablesDisappear)
{
   ASSERT_TRUE(Dictionary_LoadFromBuffer(dict,
      "# one\n# two\nx = 1\n.encoding = \"UTF-8\"\n.foo = x\ny = 2\n", false, 0, nullptr));
   EXPECT_EQ(WriteBuffer(), "# one\n# two\n.encoding = \"UTF-8\"\nx = 1\ny = 2\n");
}

TEST_F(DictionaryFileTest, NewEntriesFollowTheFileAndSensitiveOnesComeLast)
{
   ASSERT_TRUE(Dictionary_LoadFromBuffer(dict, "x = 1\n", false, 0, nullptr));
   Dict_SetStringSensitive(dict, "s3cr3t", "pw");
   Dict_SetBool(dict, true, "flag");
   Dict_SetDouble(dict, 1.0 / 3, "ratio");
   EXPECT_EQ(WriteBuffer(),
             ".encoding = \"UTF-8\"\nx = 1\nflag = \"TRUE\"\nratio = \"0.333333333\"\n"
             "pw = \"s3cr3t\"\n");
}

TEST_F(DictionaryFileTest, ValuesWithEscapesRoundTripThroughAFile)
{
   std::string value = "say \"hi\" | tab\there\nnext line\r\x01";
   std::string p = Path("escapes");
   Dict_SetString(dict, value.c_str(), "k");
   ASSERT_TRUE(Dictionary_Write(dict, p.c_str()));
   std::string file = nvltest::ReadFile(p);
   EXPECT_NE(file.find("k = \"say |22hi|22 |7C tab\there|0Anext line|0D|01\"\n"),
             std::string::npos) << file;
   Dictionary *back = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadUTF8(back, p.c_str(), nullptr));
   char *got = Dict_GetString(back, nullptr, "k");
   EXPECT_EQ(std::string(got), value);
   free(got);
   Dictionary_Free(back);
}

TEST_F(DictionaryFileTest, CrLfLinesLoadToTheSameEntries)
{
   const char *lf = "a = \"1\"\nb = 2 # c\n\n# x\nc = \"three\"\n";
   const char *crlf = "a = \"1\"\r\nb = 2 # c\r\n\r\n# x\r\nc = \"three\"\r\n";
   Dictionary *other = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadFromBuffer(dict, lf, false, 0, nullptr));
   ASSERT_TRUE(Dictionary_LoadFromBuffer(other, crlf, false, 0, nullptr));
   for (const char *name : { "a", "b", "c" }) {
      EXPECT_STREQ(Dictionary_GetAsText(dict, name), Dictionary_GetAsText(other, name));
   }
   EXPECT_EQ(Dictionary_Count(other), 3);
   /* A file read by lines handles CR LF as well. */
   std::string p = Path("crlf");
   ASSERT_TRUE(nvltest::WriteFile(p, crlf));
   ASSERT_TRUE(LoadUTF8(p));
   EXPECT_STREQ(Dictionary_GetAsText(dict, "c"), "three");
   Dictionary_Free(other);
}

TEST_F(DictionaryFileTest, DuplicateNameFailsButKeepsTheRest)
{
   std::string p = Path("dup");
   ASSERT_TRUE(nvltest::WriteFile(p, "a = 1\nb = 2\na = 3\nc = 4\n"));
   MsgList *errs = nullptr;
   EXPECT_FALSE(LoadUTF8(p, &errs));
   ASSERT_EQ(Ids(errs), std::vector<std::string>{ "msg.dictionary.alreadyDefined" });
   char *text = MsgList_ToString(errs);
   EXPECT_EQ(std::string(text), "File \"" + p + "\" line 3: Variable \"a\" is already defined.\n");
   free(text);
   MsgList_Free(errs);
   EXPECT_STREQ(Dictionary_GetAsText(dict, "a"), "1");
   EXPECT_STREQ(Dictionary_GetAsText(dict, "c"), "4");
   /* The second line stays as text. */
   EXPECT_NE(WriteBuffer().find("a = 1\nb = 2\na = 3\nc = 4\n"), std::string::npos);
}

TEST_F(DictionaryFileTest, TooManyDuplicatesStopTheLoad)
{
   struct { int dups; bool tailRead; } cases[] = { { 100, true }, { 101, false } };
   for (const auto &c : cases) {
      std::string body = "a = 0\n";
      for (int i = 0; i < c.dups; i++) {
         body += "a = x\n";
      }
      body += "z = 1\n";
      std::string p = Path("many");
      ASSERT_TRUE(nvltest::WriteFile(p, body));
      MsgList *errs = nullptr;
      nvltest::LogLines *log = nvltest::LogLines::Install();
      EXPECT_FALSE(LoadUTF8(p, &errs));
      EXPECT_EQ(Dictionary_Exists(dict, "z"), c.tailRead) << c.dups;
      /* The 101st duplicate is on line 102. */
      EXPECT_EQ(log->Has("DictionaryReadLines: \"" + p +
                         "\" line 102: too many duplicate entries in dictionary, quitting.\n"),
                !c.tailRead)
         << log->Text();
      Log_Exit();
      MsgList_Free(errs);
   }
}

TEST_F(DictionaryFileTest, AppendReportsNamesBothFilesDefine)
{
   std::string p1 = Path("one"), p2 = Path("two");
   ASSERT_TRUE(nvltest::WriteFile(p1, ".encoding = \"UTF-8\"\na = 1\n"));
   ASSERT_TRUE(nvltest::WriteFile(p2, ".encoding = \"UTF-8\"\na = 2\nb = 3\n"));
   ASSERT_TRUE(LoadUTF8(p1));
   MsgList *errs = nullptr;
   EXPECT_FALSE(Dictionary_Append(dict, p2.c_str(), &errs));
   EXPECT_TRUE(Contains(Ids(errs), "msg.dictionary.alreadyDefined"));
   MsgList_Free(errs);
   EXPECT_STREQ(Dictionary_GetAsText(dict, "a"), "1");
   EXPECT_STREQ(Dictionary_GetAsText(dict, "b"), "3");

   std::string p3 = Path("three");
   ASSERT_TRUE(nvltest::WriteFile(p3, ".encoding = \"ISO-8859-1\"\nc = 1\n"));
   errs = nullptr;
   EXPECT_FALSE(Dictionary_Append(dict, p3.c_str(), &errs));
   EXPECT_TRUE(Contains(Ids(errs), "msg.dictionary.hasEncoding"));
   MsgList_Free(errs);
}

TEST_F(DictionaryFileTest, ByteOrderMarkMeansUTF8OverTheDefault)
{
   const std::string bytes = "v = \"\xC3\xA9\"\n";
   std::string withBom = Path("bom"), without = Path("nobom");
   ASSERT_TRUE(nvltest::WriteFile(withBom, "\xEF\xBB\xBF" + bytes));
   ASSERT_TRUE(nvltest::WriteFile(without, bytes));

   ASSERT_TRUE(DictionaryLoad(dict, withBom.c_str(), true, STRING_ENCODING_ISO_8859_1, nullptr));
   EXPECT_STREQ(Dictionary_GetAsText(dict, "v"), "\xC3\xA9");
   EXPECT_EQ(Dictionary_GetEncoding(dict), STRING_ENCODING_UTF8);

   ASSERT_TRUE(DictionaryLoad(dict, without.c_str(), true, STRING_ENCODING_ISO_8859_1, nullptr));
   EXPECT_STREQ(Dictionary_GetAsText(dict, "v"), "\xC3\x83\xC2\xA9");
   EXPECT_EQ(Dictionary_GetEncoding(dict), STRING_ENCODING_ISO_8859_1);
}

TEST_F(DictionaryFileTest, DeclaredEncodingIsDecodedAndKeptOnWrite)
{
   ASSERT_TRUE(Dictionary_LoadFromBuffer(dict, ".encoding = \"ISO-8859-1\"\nv = \"\xE9\"\n",
                                         false, 0, nullptr));
   EXPECT_STREQ(Dictionary_GetAsText(dict, "v"), "\xC3\xA9");
   Dict_SetString(dict, "\xC3\xA8", "w");
   EXPECT_EQ(WriteBuffer(), ".encoding = \"ISO-8859-1\"\nv = \"\xE9\"\nw = \"\xE8\"\n");
}

TEST_F(DictionaryFileTest, ChangeEncodingRefusesValuesItCannotHold)
{
   ASSERT_TRUE(Dictionary_LoadFromBuffer(dict, "v = \"\xC3\xA9\"\nn = 1\n", false,
                                         STRING_ENCODING_UTF8, nullptr));
   EXPECT_FALSE(Dictionary_IsModified(dict));
   EXPECT_FALSE(Dictionary_ChangeEncoding(dict, STRING_ENCODING_US_ASCII));
   EXPECT_EQ(Dictionary_GetEncoding(dict), STRING_ENCODING_UTF8);
   EXPECT_FALSE(Dictionary_IsModified(dict));
   EXPECT_TRUE(Dictionary_ChangeEncoding(dict, STRING_ENCODING_ISO_8859_1));
   EXPECT_EQ(Dictionary_GetEncoding(dict), STRING_ENCODING_ISO_8859_1);
   EXPECT_TRUE(Dictionary_IsModified(dict));
   /* The lines are rendered anew in the new encoding. */
   EXPECT_EQ(WriteBuffer(), ".encoding = \"ISO-8859-1\"\nv = \"\xE9\"\nn = \"1\"\n");

   /* Storing the field converts nothing. */
   Dictionary_SetEncodingValue(dict, STRING_ENCODING_US_ASCII);
   EXPECT_EQ(Dictionary_GetEncoding(dict), STRING_ENCODING_US_ASCII);

   EXPECT_FALSE(Dictionary_IsEncrypted(dict));
   Dict_SetString(dict, "x", "encryption.keySafe");
   EXPECT_TRUE(Dictionary_IsEncrypted(dict));
}

TEST_F(DictionaryFileTest, NonAsciiValueUpgradesAnAsciiFileToUTF8)
{
   ASSERT_TRUE(Dictionary_LoadFromBuffer(dict, ".encoding = \"US-ASCII\"\na = \"x\"\nb = y\n",
                                         false, 0, nullptr));
   Dict_SetString(dict, "caf\xC3\xA9", "a");
   EXPECT_EQ(WriteBuffer(), ".encoding = \"UTF-8\"\na = \"caf\xC3\xA9\"\nb = \"y\"\n");
   EXPECT_EQ(Dictionary_GetEncoding(dict), STRING_ENCODING_UTF8);
}

TEST_F(DictionaryFileTest, LoadFailures)
{
   MsgList *errs = nullptr;
   EXPECT_FALSE(LoadUTF8(Path("missing"), &errs));
   EXPECT_EQ(Ids(errs), std::vector<std::string>{ "msg.dictionary.load.openFailed" });
   MsgList_Free(errs);

   errs = nullptr;
   EXPECT_FALSE(LoadUTF8(dir.Path(), &errs));
   EXPECT_EQ(Ids(errs), std::vector<std::string>{ "msg.dictionary.load.isDirectory" });
   MsgList_Free(errs);

   std::string p = Path("syntax");
   ASSERT_TRUE(nvltest::WriteFile(p, "a = 1\nthis is not a line\nb = 2\n"));
   errs = nullptr;
   EXPECT_FALSE(LoadUTF8(p, &errs));
   EXPECT_EQ(Ids(errs), std::vector<std::string>{ "msg.dictionary.read.syntaxError" });
   MsgList_Free(errs);
   EXPECT_TRUE(Dictionary_Exists(dict, "a"));
   EXPECT_FALSE(Dictionary_Exists(dict, "b"));

   errs = nullptr;
   EXPECT_FALSE(Dictionary_LoadFromBuffer(dict, ".encoding = \"no-such-set\"\n", false, 0, &errs));
   EXPECT_EQ(Ids(errs), std::vector<std::string>{ "msg.dictionary.unknownEncodingNoFile" });
   MsgList_Free(errs);
}

TEST_F(DictionaryFileTest, NewFileIsPrivateAndExistingFileKeepsItsMode)
{
   std::string fresh = Path("fresh");
   Dict_SetString(dict, "v", "k");
   ASSERT_TRUE(Dictionary_Write(dict, fresh.c_str()));
   struct stat st;
   ASSERT_EQ(stat(fresh.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 07777, 0600u);

   std::string old = Path("old");
   ASSERT_TRUE(nvltest::WriteFile(old, "k = 1\n", 0640));
   ASSERT_EQ(chmod(old.c_str(), 0640), 0);
   ASSERT_TRUE(Dictionary_Write(dict, old.c_str()));
   ASSERT_EQ(stat(old.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(DictionaryFileTest, NaNIsWrittenEveryTime)
{
   std::string p = Path("nan");
   Dict_SetDouble(dict, 1.0, "x");
   ASSERT_TRUE(Dictionary_Write(dict, p.c_str()));
   for (int i = 0; i < 2; i++) {
      Dict_SetDouble(dict, NAN, "x");
      EXPECT_TRUE(Dictionary_IsModified(dict)) << i;
      ASSERT_TRUE(Dictionary_Write(dict, p.c_str()));
      EXPECT_FALSE(Dictionary_IsModified(dict));
   }
}

TEST_F(DictionaryFileTest, DefaultedEntriesAreNotWritten)
{
   EXPECT_EQ(Dict_GetLong(dict, 5, "defaulted"), 5);
   Dict_SetLong(dict, 1, "set");
   EXPECT_EQ(WriteBuffer().find("defaulted"), std::string::npos);
}

TEST_F(DictionaryFileTest, InterpreterAndHeaderLines)
{
   EXPECT_TRUE(Dictionary_SetInterpreterLine(dict, "/usr/bin/env run"));
   EXPECT_FALSE(Dictionary_SetInterpreterLine(dict, "/bin/other"));
   const char *headers[] = { "# made by a tool", "# do not edit", nullptr };
   Dictionary_EnsureHeaderLines(dict, headers);
   Dictionary_EnsureHeaderLines(dict, headers);   /* already there: unchanged */
   Dict_SetLong(dict, 1, "x");
   EXPECT_EQ(WriteBuffer(), "# made by a tool\n# do not edit\n#!/usr/bin/env run\n"
                            ".encoding = \"UTF-8\"\nx = \"1\"\n");
}

TEST_F(DictionaryFileTest, DerivedFileNames)
{
   Dict_SetString(dict, "log.txt", "vm.log");
   Dict_SetString(dict, "/abs/file", "vm.abs");
   char *a = Dictionary_DeriveFileName(dict, "/dir/cfg", "vm", "log");
   char *b = Dictionary_DeriveFileName(dict, "/dir/cfg", "vm", "abs");
   char *c = Dictionary_DeriveFileName(dict, "/dir/cfg", "vm", "none");
   EXPECT_STREQ(a, "/dir/log.txt");
   EXPECT_STREQ(b, "/abs/file");
   EXPECT_EQ(c, nullptr);
   free(a);
   free(b);
}

TEST_F(DictionaryFileTest, MakeExecutableFollowsReadBits)
{
   std::string p = Path("exe");
   ASSERT_TRUE(nvltest::WriteFile(p, "", 0640));
   ASSERT_EQ(chmod(p.c_str(), 0640), 0);
   ASSERT_TRUE(Dictionary_MakeExecutable(p.c_str()));
   struct stat st;
   ASSERT_EQ(stat(p.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 07777, 0750u);
   EXPECT_FALSE(Dictionary_MakeExecutable(Path("nothing").c_str()));
}

TEST_F(DictionaryFileTest, LoadFromAnOpenDescriptorAndSaveACopy)
{
   std::string p = Path("fd");
   ASSERT_TRUE(nvltest::WriteFile(p, ".encoding = \"UTF-8\"\na = \"1\"\nb = 2\n"));
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   ASSERT_EQ(FileIO_Open(&fd, p.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN), FILEIO_SUCCESS);
   Dict_SetLong(dict, 9, "stale");   /* a descriptor load always clears first */
   ASSERT_TRUE(Dictionary_LoadFile(dict, &fd, nullptr));
   EXPECT_FALSE(Dictionary_Exists(dict, "stale"));
   EXPECT_STREQ(Dictionary_GetAsText(dict, "b"), "2");
   EXPECT_EQ(FileIO_Seek(&fd, 0, FILEIO_SEEK_CURRENT), 0);   /* back at the start */

   ASSERT_EQ(FileIO_Seek(&fd, 5, FILEIO_SEEK_BEGIN), 5);
   DictionarySaveFileCopy(&fd);
   DictionarySaveFileCopy(&fd);
   EXPECT_EQ(FileIO_Seek(&fd, 0, FILEIO_SEEK_CURRENT), 5);   /* position kept */
   EXPECT_EQ(nvltest::ReadFile(p + "-copy-0"), nvltest::ReadFile(p));
   EXPECT_EQ(nvltest::ReadFile(p + "-copy-1"), nvltest::ReadFile(p));
   FileIO_Close(&fd);
}

TEST_F(DictionaryFileTest, LogHidesSecretsAndDefaults)
{
   nvltest::LogLines *log = nvltest::LogLines::Install();
   Dict_SetString(dict, "v", "plain");
   Dict_SetString(dict, "k", "guestinfo.token");
   Dict_SetString(dict, "k", "disk.key");
   Dict_SetString(dict, "k", "dataFileKey");
   Dict_SetString(dict, "hunter2", "RemoteDisplay.clientPassword");
   Dict_SetString(dict, "hunter3", "vnc.PASSWORDhint");
   Dict_SetLong(dict, 3, "n");
   EXPECT_EQ(Dict_GetLong(dict, 4, "defaulted"), 4);
   Dictionary_Log(dict);
   EXPECT_TRUE(log->Has("DICT                     plain = \"v\"\n"));
   EXPECT_TRUE(log->Has("DICT                         n = \"3\"\n"));
   EXPECT_TRUE(log->Has("DICT           guestinfo.token = <not printed>\n"));
   EXPECT_TRUE(log->Has("DICT                  disk.key = <not printed>\n"));
   EXPECT_TRUE(log->Has("DICT               dataFileKey = <not printed>\n"));
   EXPECT_TRUE(log->Has("DICT RemoteDisplay.clientPassword = <not printed>\n"));
   EXPECT_TRUE(log->Has("DICT          vnc.PASSWORDhint = <not printed>\n"));
   EXPECT_FALSE(log->Has("hunter"));
   EXPECT_FALSE(log->Has("defaulted"));
   Log_Exit();
}

TEST_F(DictionaryFileTest, FailedWriteReportsThroughThePendingMessages)
{
   Msg_Reset(false);
   Dict_SetLong(dict, 1, "x");
   EXPECT_FALSE(Dictionary_Write(dict, Path("no/such/dir/file").c_str()));
   const MsgList *pending = Msg_GetMsgList();
   ASSERT_NE(pending, nullptr);
   EXPECT_STREQ(pending->id, "msg.dictionary.open");
   EXPECT_TRUE(Dictionary_IsModified(dict));
}

} // namespace

/* ---- bad input: a clear error, nothing lost, never a crash ---- */

namespace {

/* The value of one name after loading text from a buffer; "<load failed>" otherwise. */
std::string
BufferValue(const std::string &text, const char *name, int defaultEncoding = 0,
            std::vector<std::string> *ids = nullptr)
{
   Dictionary *d = Dictionary_Create();
   MsgList *errs = nullptr;
   std::string r = "<load failed>";
   if (Dictionary_LoadFromBuffer(d, text.c_str(), false, defaultEncoding, &errs)) {
      const char *v = Dictionary_GetAsText(d, name);
      r = v != nullptr ? v : "<absent>";
   }
   if (ids != nullptr) {
      *ids = Ids(errs);
   }
   MsgList_Free(errs);
   Dictionary_Free(d);
   return r;
}

} // namespace

/* A line-based file cannot be stored in 16- or 32-bit units. */
TEST_F(DictionaryFileTest, WideEncodingsAreRefusedLikeUnknownOnes)
{
   const char *names[] = { "UTF-16", "UTF-16LE", "UTF-16BE", "UTF-32", "UTF-32LE",
                           "UTF-32BE", "ibm-1200", "UTF16_LittleEndian" };
   for (const char *name : names) {
      std::vector<std::string> ids;
      std::string text = std::string("a = \"x\"\n.encoding = \"") + name + "\"\nb = \"yz\"\n";
      EXPECT_EQ("<load failed>", BufferValue(text, "a", 0, &ids)) << name;
      EXPECT_TRUE(Contains(ids, "msg.dictionary.unknownEncodingNoFile")) << name;

      std::string p = Path("wide");
      ASSERT_TRUE(nvltest::WriteFile(p, text));
      MsgList *errs = nullptr;
      EXPECT_FALSE(LoadUTF8(p, &errs)) << name;
      EXPECT_TRUE(Contains(Ids(errs), "msg.dictionary.unknownEncoding")) << name;
      MsgList_Free(errs);
   }
   for (int e = STRING_ENCODING_UTF16_LE; e <= STRING_ENCODING_UTF32; e++) {
      std::vector<std::string> ids;
      EXPECT_EQ("<load failed>", BufferValue("a = \"x\"\nb = \"yz\"\n", "a", e, &ids)) << e;
      EXPECT_TRUE(Contains(ids, "msg.dictionary.badDefaultEncodingNoFile")) << e;
   }
}

/*
 * Every encoding value is accepted as a default exactly when its name
 * is accepted on an ".encoding" line, so what is written reads back.
 */
TEST_F(DictionaryFileTest, DefaultEncodingByNumberAndByNameAgree)
{
   for (nvltest::Engine engine : { nvltest::Engine::Icu, nvltest::Engine::Builtin }) {
      nvltest::SelectEngine(engine);
      int accepted = 0;
      for (int e = 0; e <= 330; e++) {
         /* By name: the row's name on an ".encoding" line reads as this encoding. */
         bool byName = false;
         if (Unicode_IsEncodingValid(e)) {
            Dictionary *n = Dictionary_Create();
            std::string text = std::string(".encoding = \"") + Unicode_EncodingEnumToName(e) +
                               "\"\na = \"x\"\n";
            byName = Dictionary_LoadFromBuffer(n, text.c_str(), false, 0, nullptr) &&
                     Dictionary_GetEncoding(n) == e;
            Dictionary_Free(n);
         }
         Dictionary *d = Dictionary_Create();
         bool byNumber = Dictionary_LoadFromBuffer(d, "a = \"x\"\n", false, e, nullptr);
         EXPECT_EQ(byName, byNumber)
            << "encoding " << e << (engine == nvltest::Engine::Icu ? " (ICU)" : " (built-in)");
         if (byNumber) {
            accepted++;
            char *text;
            size_t size;
            ASSERT_TRUE(Dictionary_WriteToBuffer(d, true, &text, &size)) << e;
            /* Bytes "x" need not mean "x" in every encoding; they mean the same again. */
            EXPECT_EQ(Dictionary_GetAsText(d, "a"), BufferValue(text, "a", STRING_ENCODING_UTF8))
               << e << ": " << text;
            free(text);
         }
         Dictionary_Free(d);
      }
      EXPECT_GT(accepted, 20);
   }
}

/* An encoding known by name that the engine cannot open is refused, not fatal. */
TEST_F(DictionaryFileTest, EncodingWithoutAConverterIsRefused)
{
   nvltest::SelectEngine(nvltest::Engine::Builtin);
   for (const char *name : { "Windows-57005", "ibm-874" }) {
      for (const char *value : { "\"\"", "\"x\"" }) {
         std::vector<std::string> ids;
         std::string text = std::string(".encoding = \"") + name + "\"\na = " + value + "\n";
         EXPECT_EQ("<load failed>", BufferValue(text, "a", 0, &ids)) << name << value;
         EXPECT_TRUE(Contains(ids, "msg.dictionary.unknownEncodingNoFile")) << name << value;
      }
      StringEncoding e = UnicodeIANALookup(name);
      ASSERT_NE(e, STRING_ENCODING_UNKNOWN) << name;
      EXPECT_EQ("<load failed>", BufferValue("a = \"\"\n", "a", e)) << name;
   }
}

/* Whatever ends a line, a loaded value survives saving and loading again. */
TEST_F(DictionaryFileTest, ValuesSurviveSaveAndReloadWhateverTheLineEnds)
{
   struct Row {
      const char *name;
      const char *text;
      const char *expect;   /* the value of a as loaded */
   } rows[] = {
      {"CrAtTheEndOfTheLastLine", "b = 1\na = x\r", "x\r"},
      {"CrCrLf", "a = x\r\r\nb = 1\n", "x\r"},
      {"LoneCrInsideAValue", "a = x\ry\nb = 1\n", "x\ry"},
      {"CrBeforeAComment", "a = x\r # note\nb = 1\n", "x\r"},
      {"CrLfIsALineEnd", "a = x\r\nb = 1\r\n", "x"},
      {"LastLineWithoutLineEnd", "b = 1\na = x", "x"},
   };
   for (const Row &r : rows) {
      Dictionary *d = Dictionary_Create();
      ASSERT_TRUE(Dictionary_LoadFromBuffer(d, r.text, false, STRING_ENCODING_UTF8, nullptr))
         << r.name;
      ASSERT_STREQ(r.expect, Dictionary_GetAsText(d, "a")) << r.name;
      char *text;
      size_t size;
      ASSERT_TRUE(Dictionary_WriteToBuffer(d, true, &text, &size)) << r.name;
      EXPECT_EQ(r.expect, BufferValue(text, "a")) << r.name << ": " << text;

      std::string p = Path("reload");
      ASSERT_TRUE(nvltest::WriteFile(p, text));
      ASSERT_TRUE(LoadUTF8(p)) << r.name << ": " << text;
      EXPECT_STREQ(r.expect, Dictionary_GetAsText(dict, "a")) << r.name << ": " << text;
      EXPECT_STREQ("1", Dictionary_GetAsText(dict, "b")) << r.name;
      free(text);
      Dictionary_Free(d);
   }
}

/*
 * A buffer may hold a CR inside a comment or a name, where a file cannot:
 * saving must not turn it into a line end that makes another entry.
 */
TEST_F(DictionaryFileTest, CarriageReturnsInCommentsAndNamesDoNotMakeEntriesOnReload)
{
   struct Row {
      const char *name;
      const char *text;
      bool loads;
   } rows[] = {
      {"CrInsideALeadingComment", "# c\rk = 1\na = x\n", true},
      {"CrInsideALaterComment", "a = x\n  # c\rk = 1\n", true},
      {"CrInsideAName", "a = x\ni\rk = 1\n", false},
   };
   for (const Row &r : rows) {
      Dictionary *d = Dictionary_Create();
      std::vector<std::string> ids;
      MsgList *errs = nullptr;
      bool loaded = Dictionary_LoadFromBuffer(d, r.text, false, STRING_ENCODING_UTF8, &errs);
      ids = Ids(errs);
      MsgList_Free(errs);
      ASSERT_EQ(r.loads, loaded) << r.name;
      if (!loaded) {
         EXPECT_TRUE(Contains(ids, "msg.dictionary.read.syntaxErrorNoFile")) << r.name;
         Dictionary_Free(d);
         continue;
      }
      char *text;
      size_t size;
      ASSERT_TRUE(Dictionary_WriteToBuffer(d, true, &text, &size)) << r.name;
      std::string p = Path("reload");
      ASSERT_TRUE(nvltest::WriteFile(p, text));
      ASSERT_TRUE(LoadUTF8(p)) << r.name << ": " << text;
      EXPECT_STREQ("x", Dictionary_GetAsText(dict, "a")) << r.name;
      EXPECT_FALSE(Dictionary_Exists(dict, "k")) << r.name << ": " << text;
      free(text);
      Dictionary_Free(d);
   }
}
