/*
 * Posting, questions, hints and progress through a recording callback
 * table, automatic answers from configuration, and catalogues read from a
 * throw-away library directory.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "err.h"
#include "logLines.h"
#include "msg.h"
#include "preference.h"
#include "preferenceInt.h"
#include "productState.h"
#include "testSupport.h"

namespace {

// What the callbacks below observe, and the replies they are told to give. They write it through
// gRec and the tests read the same object as the fixture's rec, so each test starts with zero
// counts and no scripted replies.
struct Recorded {
   std::vector<std::string> posts;      /* "severity|id|text" */
   int postLists = 0;
   int hooks = 0;
   std::vector<int> questionReplies;    /* scripted replies, consumed in order */
   int questions = 0;
   std::vector<std::string> questionButtons;
   std::vector<int> progress;
   int hints = 0;
};

// The callbacks are lambdas without captures, stored as plain function pointers, so they cannot
// hold a reference to the fixture and go through this pointer instead. It is set only between
// SetUp() and TearDown().
Recorded *gRec;

// Both post and postList are filled, so one shown message is recorded by each of them, and by
// postHook as well. A null slot means the table has no such callback.
const MsgCallbackTable kRecording = {
   .post = [](MsgSeverity s, const char *id, const char *text) {
      // The severity is written as its number, so the expectations read 0 for MSG_INFO, 2 for
      // MSG_WARNING and 3 for MSG_ERROR.
      gRec->posts.push_back(std::to_string(s) + "|" + id + "|" + text);
   },
   .question = [](const char *const *buttons, int, const char *, const char *) {
      gRec->questions++;
      // Only the buttons of the latest question are kept, while the question count keeps growing.
      gRec->questionButtons.clear();
      // The button array carries no count; a null pointer ends it.
      for (int i = 0; buttons[i] != nullptr; i++) {
         gRec->questionButtons.push_back(buttons[i]);
      }
      // Replies are taken from the front. With { 7, 1 } scripted, the first question gets 7 and
      // the second 1; once the script is empty the answer is 0, the first button.
      int r = gRec->questionReplies.empty() ? 0 : gRec->questionReplies.front();
      if (!gRec->questionReplies.empty()) {
         gRec->questionReplies.erase(gRec->questionReplies.begin());
      }
      return r;
   },
   .progress = [](const char *, const char *, int percent, bool) {
      gRec->progress.push_back(percent);
      return 0;
   },
   .hint = [](bool, const char *, const char *) {
      gRec->hints++;
      return MSG_HINT_OK;
   },
   .lazyProgressStart = nullptr,
   .lazyProgress = nullptr,
   .lazyProgressEnd = nullptr,
   .postList = [](MsgSeverity, const MsgList *) { gRec->postLists++; },
   .questionList = nullptr,
   .progressList = nullptr,
   .hintList = nullptr,
   .lazyProgressStartList = nullptr,
   .panicNotify = nullptr,
   .postHook = [](MsgSeverity, const MsgList *) { gRec->hooks++; },
};

class MsgPostTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // Must point at rec before any callback can run, since each of them dereferences it.
      gRec = &rec;
      // Shuts both modules down first, so that a callback table or setting left by earlier code in
      // this process does not reach the test.
      Msg_Exit();
      Preference_Exit();
      host = root.Join("host-config");
      // Makes the temporary directory the library directory, which is where catalogues are looked
      // up. The missing-catalogue test sees this path in its log line.
      ASSERT_TRUE(nvltest::WriteFile(host, "libdir = \"" + root.Path() + "\"\n"));
      // The path has to be in place before the preferences are initialised, because that step
      // picks up libdir from it.
      PreferenceSetHostDefaultsPath(host.c_str());
      Preference_InitWithoutUserFiles();
      log = nvltest::LogLines::Install();
      Msg_SetCallback(&kRecording);
   }
   void TearDown() override
   {
      Msg_Exit();
      Preference_Exit();
      // The file lies in this test's own temporary directory, so later tests must not go on using
      // the path.
      PreferenceSetHostDefaultsPath(nullptr);
      Log_Exit();
      // Cleared last, when Msg_Exit() has already put the built-in table back in place of the one
      // that uses it.
      gRec = nullptr;
   }
   // Writes a catalogue at the place Msg_SetLocale() reads from: locale "de" and name "app" give
   // messages/de/app.vmsg under root. Call it before Msg_SetLocale(), which does the loading.
   void Catalogue(const std::string &locale, const std::string &name, const std::string &body)
   {
      std::string dir = root.Join("messages");
      // The result is not checked: a directory that already exists is fine, and if it could not be
      // made the write below fails.
      mkdir(dir.c_str(), 0700);
      dir += "/" + locale;
      mkdir(dir.c_str(), 0700);
      ASSERT_TRUE(nvltest::WriteFile(dir + "/" + name + ".vmsg", body));
   }

   Recorded rec;
   nvltest::TempDir root;
   std::string host;
   nvltest::LogLines *log = nullptr;
};

TEST_F(MsgPostTest, OnePostShowsEveryPendingMessageInOrder)
{
   Msg_Append(MSGID(msg.one) "first %d\n", 1);
   Msg_Append(MSGID(msg.two) "second");
   Msg_PostF(MSG_WARNING, MSGID(msg.three) "third %s", "x");
   ASSERT_EQ(rec.posts.size(), 1u);
   // The id is that of the message passed to Msg_PostF(), the newest, while the text runs oldest
   // first. Each message ends in exactly one newline: "first 1" brings its own, the other two are
   // given one.
   EXPECT_EQ(rec.posts[0], "2|msg.three|first 1\nsecond\nthird x\n");
   EXPECT_EQ(rec.postLists, 1);
   EXPECT_EQ(rec.hooks, 1);
   // Showing the messages also uses up the pending list, so the next post does not repeat them.
   EXPECT_FALSE(Msg_Present());
   EXPECT_TRUE(log->Has("Msg_Post: Warning\n"));
   EXPECT_TRUE(log->Has("----------------------------------------\n"));
}

TEST_F(MsgPostTest, CatalogueTranslationMayReorderArguments)
{
   // The positions refer to the arguments of the call, so with "A", "B" the entry prints the
   // second one first and yields "B kommt vor A". The underscore in "_Ja" is the shortcut mark of
   // a button.
   Catalogue("de", "app", "msg.order = \"%2$s kommt vor %1$s\"\nbutton.yes = \"_Ja\"\n");
   Msg_SetLocale("de", "app");
   char *locale = Msg_GetLocale();
   EXPECT_STREQ(locale, "de");
   free(locale);
   char *t = Msg_Format(MSGID(msg.order) "%s comes before %s", "A", "B");
   EXPECT_STREQ(t, "B kommt vor A");
   free(t);
   // The plain form drops the underscore after translating; the question further down passes "_Ja"
   // on with the mark still in it.
   char *b = Msg_GetPlainButtonText(MSGID(button.yes) "_Yes");
   EXPECT_STREQ(b, "Ja");
   free(b);
   // The catalogue has no msg.other, so the text written after the id is returned.
   char *untranslated = Msg_GetString(MSGID(msg.other) "English");
   EXPECT_STREQ(untranslated, "English");
   free(untranslated);

   Msg_PostF(MSG_INFO, MSGID(msg.order) "%s comes before %s", "A", "B");
   ASSERT_EQ(rec.posts.size(), 1u);
   EXPECT_EQ(rec.posts[0], "0|msg.order|B kommt vor A\n");

   /* The question shows the localised buttons. */
   rec.questionReplies = { 0 };
   Msg_Question(Msg_ButtonsYesNo, 1, MSGID(msg.q) "Go?");
   // An ASSERT, because the next check indexes the vector. This catalogue translates only the yes
   // button, so only that one is compared.
   ASSERT_EQ(rec.questionButtons.size(), 2u);
   EXPECT_EQ(rec.questionButtons[0], "_Ja");
}

/* An entry that does not fit its message's arguments gives the English text. */
TEST_F(MsgPostTest, CatalogueEntryThatDoesNotFitItsArgumentsFallsBackToEnglish)
{
   // Three ways not to fit a call with one string argument: a conversion of another type, a
   // position past the last argument, and a percent sign with no conversion after it.
   Catalogue("de", "app",
             "msg.type = \"%d Dateien\"\nmsg.gap = \"%3$s\"\nmsg.bad = \"50%\"\n");
   Msg_SetLocale("de", "app");
   struct {
      const char *format;
      const char *english;
   } rows[] = {
      { MSGID(msg.type) "%s files", "many files" },
      { MSGID(msg.gap) "%s files", "many files" },
      { MSGID(msg.bad) "%s files", "many files" },
   };
   for (const auto &r : rows) {
      char *t = Msg_Format(r.format, "many");
      EXPECT_STREQ(t, r.english) << r.format;
      free(t);
   }
   EXPECT_TRUE(log->Has("MsgFormatOne: catalogue entry for msg.type does not fit its "
                        "arguments\n"));
}

TEST_F(MsgPostTest, MissingCatalogueKeepsEnglishAndIsSilentForEnglish)
{
   // Neither locale has a catalogue called "none". For English that is no loss, as the texts in
   // the code are English already, so nothing is logged; for "fr" the full path is reported.
   Msg_SetLocale("en", "none");
   EXPECT_FALSE(log->Has("Cannot load message dictionary"));
   Msg_SetLocale("fr", "none");
   EXPECT_TRUE(log->Has("Cannot load message dictionary \"" + root.Path() +
                        "/messages/fr/none.vmsg\".\n"));
   char *t = Msg_Format(MSGID(msg.x) "plain %d", 3);
   EXPECT_STREQ(t, "plain 3");
   free(t);
}

TEST_F(MsgPostTest, LoadMessageFileMergesIntoTheCatalogue)
{
   std::string a = root.Join("a.vmsg"), b = root.Join("b.vmsg");
   ASSERT_TRUE(nvltest::WriteFile(a, ".encoding = \"UTF-8\"\nmsg.a = \"AA\"\n"));
   ASSERT_TRUE(nvltest::WriteFile(b, ".encoding = \"UTF-8\"\nmsg.b = \"BB\"\n"));
   // The second load adds to the first instead of replacing it, so both msg.a and msg.b are found
   // afterwards. The locale stays that of the first load, "xx". A null file name is refused.
   EXPECT_TRUE(Msg_LoadMessageFile("xx", a.c_str()));
   EXPECT_TRUE(Msg_LoadMessageFile("yy", b.c_str()));
   EXPECT_FALSE(Msg_LoadMessageFile("zz", nullptr));
   char *sa = Msg_GetString(MSGID(msg.a) "a"), *sb = Msg_GetString(MSGID(msg.b) "b");
   EXPECT_STREQ(sa, "AA");
   EXPECT_STREQ(sb, "BB");
   free(sa);
   free(sb);
   char *locale = Msg_GetLocale();
   EXPECT_STREQ(locale, "xx");
   free(locale);
}

// One configured answer: the setting, the default passed with the question and the button index
// expected back. In each row the default is the other button, so a match cannot come from the
// default.
struct AnswerCase {
   const char *setting;
   int defaultAnswer;
   unsigned expect;
};

TEST_F(MsgPostTest, ConfiguredAnswersSkipTheCallbacks)
{
   // An answer names a button by its text, not its index. "NO" shows that case does not matter,
   // and "_no" that the shortcut mark may be written too.
   const AnswerCase cases[] = {
      { "answer.msg.ask=yes", 1, 0 },
      { "answer.msg.ask=NO", 0, 1 },
      { "answer.msg.ask=_no", 0, 1 },
   };
   for (const AnswerCase &c : cases) {
      Preference_SetFromString(c.setting, true);
      EXPECT_EQ(Msg_Question(Msg_ButtonsYesNo, c.defaultAnswer, MSGID(msg.ask) "Proceed?"),
                c.expect) << c.setting;
   }
   EXPECT_EQ(rec.questions, 0);
   EXPECT_TRUE(log->Has("MsgIsAnswered: Using config default 'yes' as the answer for 'msg.ask'\n"));
   EXPECT_TRUE(log->Has("MsgQuestion: msg.ask reply=1\n"));

   // Covers questions with no answer of their own: msg.other has no setting, so it gets the
   // default passed in the call, button 1, again without a callback.
   Preference_SetFromString("msg.autoAnswer=TRUE", true);
   EXPECT_EQ(Msg_Question(Msg_ButtonsYesNo, 1, MSGID(msg.other) "Other?"), 1u);
   EXPECT_EQ(rec.questions, 0);
   EXPECT_TRUE(log->Has("Using builtin default 'No' as the answer for 'msg.other'\n"));

   /* An answered post shows nothing. */
   Preference_SetFromString("answer.msg.info=OK", true);
   Msg_PostF(MSG_INFO, MSGID(msg.info) "note");
   EXPECT_TRUE(rec.posts.empty());
}

TEST_F(MsgPostTest, InvalidRepliesAreAskedOnceMoreThenDefaulted)
{
   // Yes and No make 0 and 1 the valid replies. 7 then 1 is asked twice and returns 1; 7 twice is
   // given up after the second time and returns the default 0; a valid first reply is asked once.
   struct { std::vector<int> replies; unsigned expect; int asked; } cases[] = {
      { { 7, 1 }, 1, 2 },
      { { 7, 7 }, 0, 2 },   /* the default */
      { { 0 }, 0, 1 },
   };
   for (auto &c : cases) {
      // The rows share one rec, so the count starts afresh for each.
      rec.questions = 0;
      rec.questionReplies = c.replies;
      EXPECT_EQ(Msg_Question(Msg_ButtonsYesNo, 0, MSGID(msg.q) "?"), c.expect);
      EXPECT_EQ(rec.questions, c.asked);
   }
   EXPECT_TRUE(log->Has("MsgQuestion: Invalid reply: 7 (max = 1). Reposting question.\n"));
   EXPECT_TRUE(log->Has("MsgQuestion: Invalid reply: 7 (max = 1).  Using default value.\n"));
}

TEST_F(MsgPostTest, NoOKLogsWarningsAndStillShowsErrors)
{
   // Under msg.noOK a warning goes to the log instead of the post callbacks.
   Preference_SetFromString("msg.noOK=TRUE", true);
   Msg_PostF(MSG_WARNING, MSGID(msg.w) "careful");
   EXPECT_TRUE(rec.posts.empty());
   EXPECT_TRUE(log->Has("MSG: careful\n"));
   EXPECT_EQ(rec.hooks, 1);   /* the hook still sees it */

   // From here the log holds only what is written with both settings on.
   log->Clear();
   // Added to msg.noOK, which stays set: now the message is not even logged.
   Preference_SetFromString("msg.noOKnoWarning=TRUE", true);
   Msg_PostF(MSG_INFO, MSGID(msg.i) "quiet");
   EXPECT_TRUE(rec.posts.empty());
   EXPECT_FALSE(log->Has("MSG: quiet"));

   // Errors are exempt from both settings and still reach the post callback.
   Msg_PostF(MSG_ERROR, MSGID(msg.e) "broken");
   ASSERT_EQ(rec.posts.size(), 1u);
   EXPECT_EQ(rec.posts[0], "3|msg.e|broken\n");

   // The result differs from MSG_HINT_OK, so the caller can tell that the user never saw the hint.
   EXPECT_EQ(Msg_Hint(true, false, MSGID(msg.h) "tip"), MSG_HINT_NOT_SHOWN);
   EXPECT_EQ(rec.hints, 0);
   EXPECT_TRUE(log->Has("MsgHint: Not showing hint msg.h (msg.noOK).\n"));
}

TEST_F(MsgPostTest, HintsAnsweredByConfiguration)
{
   // The answer belongs to msg.h alone. That hint returns Cancel without a callback, while msg.h2
   // has no answer and is shown, which is why one hint is counted and not two.
   Preference_SetFromString("answer.msg.h=Cancel", true);
   EXPECT_EQ(Msg_Hint(true, true, MSGID(msg.h) "tip"), MSG_HINT_CANCEL);
   EXPECT_EQ(Msg_Hint(true, false, MSGID(msg.h2) "tip"), MSG_HINT_OK);
   EXPECT_EQ(rec.hints, 1);
}

TEST_F(MsgPostTest, ProgressScaling)
{
   // The arguments are the percentage within a step, the step and the number of steps: (1 * 100 +
   // 50) / 4 is 37.5, recorded as 37. 101 and -1 lie outside 0 to 100 and reach no callback. With
   // zero steps 30 passes through unscaled, which also avoids a division by zero.
   Msg_ProgressScaled(50, 1, 4, false);
   Msg_ProgressScaled(101, 1, 4, false);
   Msg_ProgressScaled(-1, 1, 4, false);
   Msg_ProgressScaled(30, 0, 0, false);
   Msg_Progress(80, false, MSGID(msg.p) "copying %d files", 3);
   EXPECT_EQ(rec.progress, (std::vector<int>{ 37, 30, 80 }));
}

TEST_F(MsgPostTest, SizesInBytes)
{
   // Units change at powers of 1024, and one decimal is shown only when it is not zero: 1536 /
   // 1024 gives "1.5 KB", while 1030 / 1024 is about 1.006 and gives "1 KB". Only 1 takes the
   // singular "byte".
   struct { uint64_t n; const char *text; } rows[] = {
      { 0, "0 bytes" }, { 1, "1 byte" }, { 2, "2 bytes" }, { 1023, "1023 bytes" },
      { 1024, "1 KB" }, { 1030, "1 KB" }, { 1536, "1.5 KB" }, { 3ull << 20, "3 MB" },
      { (5ull << 30) / 2, "2.5 GB" }, { 1ull << 41, "2 TB" },
   };
   for (const auto &r : rows) {
      char *t = Msg_FormatSizeInBytes(r.n);
      EXPECT_STREQ(t, r.text) << r.n;
      free(t);
   }
}

TEST_F(MsgPostTest, ErrnoArgumentsUseTheLocaleText)
{
   char *t = Msg_Format(MSGID(msg.err) "open failed: %s", Err_ErrnoToString(ENOENT));
   EXPECT_STREQ(t, "open failed: No such file or directory");
   free(t);
}

TEST_F(MsgPostTest, ThreadSlotsOverrideTheGlobalTable)
{
   // Static because a lambda without captures cannot reach a local variable; set to zero
   // separately so that a repeated run in one process starts clean.
   static int threadPosts;
   threadPosts = 0;
   // The empty initialiser leaves every slot null except the one filled next.
   MsgCallbackTable over = {};
   over.post = [](MsgSeverity, const char *, const char *) { threadPosts++; };
   Msg_SetThreadCallback(&over);
   Msg_PostF(MSG_INFO, MSGID(msg.t) "x");
   EXPECT_EQ(threadPosts, 1);
   EXPECT_TRUE(rec.posts.empty());
   EXPECT_EQ(rec.postLists, 1);   /* slots the thread left empty still come from the global table */
   MsgCallbackTable back;
   Msg_GetThreadCallback(&back);
   EXPECT_EQ(back.post, over.post);
}

TEST_F(MsgPostTest, LazyProgressGoesThroughItsSlotsOnly)
{
   /* The recording table has no lazy slots: nothing happens. */
   EXPECT_EQ(Msg_LazyProgressStart(true, MSGID(msg.lazy) "working"), nullptr);
   // The handle is just some non-null value; with no slot to receive it, both calls return 0.
   EXPECT_EQ(Msg_LazyProgress((void *)1, true, 10, MSGID(msg.lazy) "working"), 0);
   EXPECT_EQ(Msg_LazyProgressEnd((void *)1), 0);

   static std::vector<std::string> calls;
   calls.clear();
   static int token;
   MsgCallbackTable over = {};
   over.lazyProgressStart = [](const char *id, const char *text, bool cancel) -> void * {
      calls.push_back(std::string("start|") + id + "|" + text + "|" + (cancel ? "c" : "-"));
      // Differs from the handle the list slot returns, so the check on h shows which of the two
      // reached the caller.
      return (void *)&calls;
   };
   over.lazyProgressStartList = [](const MsgList *m) -> void * {
      calls.push_back(std::string("startList|") + m->id);
      return (void *)&token; /* the last handle is the one handed out */
   };
   over.lazyProgress = [](void *h, const char *id, const char *text, bool cancel, int pct) {
      calls.push_back(std::string("step|") + (h == &token ? "token" : "?") + "|" +
                      (id != nullptr ? id : "(null)") + "|" + text + "|" +
                      (cancel ? "c" : "-") + "|" + std::to_string(pct));
      return 7;
   };
   over.lazyProgressEnd = [](void *h) {
      calls.push_back(std::string("end|") + (h == &token ? "token" : "?"));
      return 3;
   };
   Msg_SetThreadCallback(&over);
   void *h = Msg_LazyProgressStart(true, MSGID(msg.lazy) "copying %d", 2);
   EXPECT_EQ(h, &token);
   EXPECT_EQ(Msg_LazyProgress(h, false, 40, MSGID(msg.lazy2) "step %s", "b"), 7);
   // A step without a message still reaches the slot: the id arrives as null and the text as an
   // empty string, which gives "(null)||" in the expected calls. The slot's own result, 7, is
   // passed back.
   EXPECT_EQ(Msg_LazyProgress(h, false, 50, nullptr), 7);
   EXPECT_EQ(Msg_LazyProgressEnd(h), 3);
   EXPECT_EQ(calls, (std::vector<std::string>{
                       "start|msg.lazy|copying 2|c", "startList|msg.lazy",
                       "step|token|msg.lazy2|step b|-|40", "step|token|(null)||-|50",
                       "end|token" }));
   // A table with no slots filled undoes the override, as empty thread slots fall back to the
   // global table.
   MsgCallbackTable none = {};
   Msg_SetThreadCallback(&none);
}

TEST_F(MsgPostTest, PostingAListUsesItsHeadIdAndEmptyPostsNothing)
{
   MsgList *list = MsgList_Create(MSGID(msg.first) "one");
   MsgList_Append(&list, MSGID(msg.second) "two");
   Msg_PostMsgList(MSG_WARNING, list);
   // Posting does not take the list over; the caller still owns and frees it.
   MsgList_Free(list);
   ASSERT_EQ(rec.posts.size(), 1u);
   /* A list holds its newest message first: that one's id names the post. */
   EXPECT_EQ(rec.posts[0], "2|msg.second|one\ntwo\n");
   Msg_PostMsgList(MSG_WARNING, nullptr);
   EXPECT_EQ(rec.posts.size(), 1u);
   EXPECT_FALSE(Msg_Present());

   Msg_Append(MSGID(msg.logged) "kept for the log");
   // Drops earlier log lines, so the text found below was written by Msg_LogAndReset(). The post
   // count at the end stays 1, as logging shows nothing.
   log->Clear();
   Msg_LogAndReset();
   EXPECT_FALSE(Msg_Present());
   EXPECT_TRUE(log->Has("kept for the log")) << log->Text();
   EXPECT_EQ(rec.posts.size(), 1u);
}

TEST_F(MsgPostTest, PendingMessagesAsText)
{
   Msg_Append(MSGID(msg.a) "alpha");
   Msg_Append(MSGID(msg.b) "beta\n");
   // Reading leaves the messages pending, while the AndReset form returns the same text and
   // empties the list. "alpha" is given a newline; "beta" has one already and gets no second.
   EXPECT_STREQ(Msg_GetMessages(), "alpha\nbeta\n");
   EXPECT_TRUE(Msg_Present());
   EXPECT_STREQ(Msg_GetMessagesAndReset(), "alpha\nbeta\n");
   EXPECT_FALSE(Msg_Present());
}

TEST_F(MsgPostTest, ConsolePostWritesTitleAndText)
{
   MsgCallbackTable none = {};
   // With a table that has no callbacks in between, the console output below can only come from
   // Msg_Exit() restoring the built-in one.
   Msg_SetCallback(&none);
   Msg_Exit();   /* back to the built-in console table */
   testing::internal::CaptureStderr();
   Msg_PostF(MSG_ERROR, MSGID(msg.c) "disk full");
   std::string err = testing::internal::GetCapturedStderr();
   // A blank line, the product name with the severity as title, the text, and a closing blank
   // line.
   EXPECT_EQ(err, std::string("\n") + ProductState_GetName() + " Error:\ndisk full\n\n");
}

TEST_F(MsgPostTest, ConsoleQuestionReadsANumberAndEndsAtEndOfInput)
{
   // Row one passes over 5 and x and then accepts 1 despite the blanks and carriage return behind
   // it. Row two answers 0 against a default of 1, so its reply must have come from the input.
   struct { const char *input; unsigned expect; } rows[] = {
      { "5\nx\n1 \t\r\n", 1 },   /* out of range and junk are asked again */
      { "0\n", 0 },
      { "", 1 },                    /* no input at all: the default */
   };
   for (const auto &r : rows) {
      std::string in = root.Join("stdin");
      ASSERT_TRUE(nvltest::WriteFile(in, r.input));
      // The statement runs in a child process, so redirecting stdin and stdout does not disturb
      // the test runner. The child reports through its exit status: 0 for the expected reply, 1
      // for another.
      EXPECT_EXIT({
         if (freopen(in.c_str(), "r", stdin) == nullptr || freopen("/dev/null", "w", stdout) == nullptr) {
            // A status of its own keeps a failed redirection apart from a wrong reply.
            _exit(3);
         }
         Msg_Exit();   /* the built-in console table */
         unsigned reply = Msg_Question(Msg_ButtonsYesNo, 1, MSGID(msg.c) "Continue?");
         _exit(reply == r.expect ? 0 : 1);
      }, ::testing::ExitedWithCode(0), "") << r.input;
   }
}

} // namespace
