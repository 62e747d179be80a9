/*
 * remoteAudioToneTest.cpp --
 *
 *    The Opus tone through the real program: the fake parent starts it
 *    (directly, or through a nelvor-lumivex link to the launcher) and
 *    hands it a connection to a scripted server that sends a 1 kHz tone
 *    at 48 kHz stereo in 20 ms packets. Played on a private PulseAudio
 *    daemon's null sink, the tone is heard on the sink's monitor; with a
 *    libasound the launcher finds unusable, ALSA is never loaded.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audioFixture.h"
#include "fakeParent.h"
#include "pollDefault.h"
#include "pulsePeer.h"
#include "rfbScriptServer.h"
#include "soundlib.h"
#include "runUntil.h"
#include "testSupport.h"
#include "tlsPeers.h"
#include "xvfb.h"

namespace {

using namespace nvltest;
namespace af = audiofixture;

const uint32_t kRate = 48000;
const uint32_t kPackets = 50;   /* one second */
const size_t kFrameBytes = 4;   /* 16-bit stereo */
const uint32_t kLookahead = 312; /* frames the Opus decoder holds back at 48 kHz */

/*
 * RFB 3.8 with no security, a 16x16 desktop, the tone, then a read the
 * client never completes: the connection stays up until the program is
 * stopped, so the program plays its queue out instead of exiting.
 */
std::vector<RfbStep>
ToneScript(bool ogg)
{
   return {RfbSend("RFB 003.008\n"), RfbExpect(12), RfbSend("\x01\x01"), RfbExpect(1),
           RfbSend(RfbU32(0)), RfbExpect(1),
           RfbSend(RfbServerInit(16, 16, RfbPixelFormat32(), "tone")),
           RfbSend(af::ToneStream(ogg, kRate, kPackets)), RfbExpect(1u << 30)};
}

class RemoteAudioToneTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      ASSERT_TRUE(xvfb.Start());
   }
   void TearDown() override
   {
      /* The program goes first: its end ends the script's last read. */
      parent.Stop();
      server.Finish();
      Poll_Shutdown();
   }

   /*
    * A library directory with the program as <libdir>/bin/nelvor-lumivex
    * and a link to the launcher under the program's name; returns the link.
    */
   std::string LauncherLink()
   {
      std::string libdir = dir.Join("libdir");
      for (const std::string &d : {libdir, libdir + "/lib", libdir + "/bin", dir.Join("run"),
                                   dir.Join("tmp")}) {
         mkdir(d.c_str(), 0755);
      }
      symlink(NVL_DISPLAY_PATH, (libdir + "/bin/nelvor-lumivex").c_str());
      std::string link = dir.Join("run/nelvor-lumivex");
      symlink(PELLORIN_PATH, link.c_str());
      return link;
   }

   /* What the launcher needs to find the library directory; its log goes under dir. */
   std::vector<std::pair<std::string, std::string>> LauncherEnv()
   {
      return {{"VMDEVEL", "1"}, {"VM_PELLORIN_LIBDIR", dir.Join("libdir")},
              {"TMPDIR", dir.Join("tmp")}};
   }
   /* The launcher ran as the program's process: its log carries the program's pid. */
   bool LaunchedThroughLauncher()
   {
      struct passwd *pw = getpwuid(getuid());
      std::string log = dir.Join("tmp/nelvor-" + std::string(pw != nullptr ? pw->pw_name : "") +
                                 "/nelvor-pellorin-" + std::to_string(parent.Pid()) + ".log");
      return ReadFile(log).find("Invocation: ") != std::string::npos;
   }

   /*
    * Starts the program (program empty: directly) with the settings,
    * connected to the tone server, until "remote/connected". env are
    * NAME=VALUE pairs the child alone sees.
    */
   void StartWithTone(const std::string &program, const std::vector<std::string> &settings,
                      bool ogg, const std::vector<std::pair<std::string, std::string>> &env = {})
   {
      ASSERT_TRUE(server.Start(ToneScript(ogg)));
      FakeParentOptions o;
      o.program = program;
      o.display = xvfb.name;
      o.args = {"-I"};
      for (const std::string &s : settings) {
         o.args.insert(o.args.end(), {"-s", s});
      }
      std::vector<std::pair<std::string, const char *>> saved;
      for (const auto &kv : env) {
         const char *was = getenv(kv.first.c_str());
         saved.emplace_back(kv.first, was != nullptr ? strdup(was) : nullptr);
         setenv(kv.first.c_str(), kv.second.c_str(), 1);
      }
      bool started = parent.Start(o);
      for (const auto &kv : saved) {
         if (kv.second != nullptr) {
            setenv(kv.first.c_str(), kv.second, 1);
            free(const_cast<char *>(kv.second));
         } else {
            unsetenv(kv.first.c_str());
         }
      }
      ASSERT_TRUE(started);
      int fd = ConnectTcp(server.Port());
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(parent.SendRecord(HandoverRecord::Socket("localhost"), fd));
      close(fd);
      ASSERT_TRUE(parent.ConnectVmdb()) << parent.Output() << parent.Log();
      ASSERT_TRUE(parent.WaitForValue("remote/connected", "1", 60000))
         << parent.Output() << parent.Log();
   }

   TempDir dir;
   Xvfb xvfb;
   RfbScriptServer server;
   FakeParent parent;
};

struct PulseRow {
   const char *name;
   bool throughLauncher;
   bool ogg;
};

class RemotePulseToneTest : public RemoteAudioToneTest,
                            public ::testing::WithParamInterface<PulseRow> {};

TEST_P(RemotePulseToneTest, SinkMonitorHearsTheTone)
{
   if (!PulsePeer::Available()) {
      GTEST_SKIP() << "pulseaudio, parec or pactl missing";
   }
   PulsePeer pulse;
   std::string why;
   ASSERT_TRUE(pulse.Start(&why)) << why;
   std::string program;
   std::vector<std::pair<std::string, std::string>> env;
   if (GetParam().throughLauncher) {
      program = LauncherLink();
      env = LauncherEnv();
   }
   std::string recPath = pulse.Dir().Join("rec.raw");
   std::string rec = pulse.Record([&] {
      StartWithTone(program, {"sound.backendType=pulse"}, GetParam().ogg, env);
      /* Until the whole second has played and the sink is quiet again. */
      EXPECT_TRUE(RunPollUntil([&] {
         std::string pcm = ReadFile(recPath);
         std::string tone = af::Audible(pcm);
         return tone.size() >= kRate * kFrameBytes * 8 / 10 &&
                af::Audible(pcm.substr(pcm.size() - kRate * kFrameBytes / 5)).empty();
      }, 30000)) << parent.Log();
   });
   if (GetParam().throughLauncher) {
      EXPECT_TRUE(LaunchedThroughLauncher());
   }
   std::string tone = af::Audible(rec);
   EXPECT_GT(tone.size(), kRate * kFrameBytes * 8 / 10) << parent.Log();
   EXPECT_LE(tone.size(), kRate * kFrameBytes * 11 / 10);
   EXPECT_GT(af::ToneShare(reinterpret_cast<const int16_t *>(tone.data()),
                           tone.size() / kFrameBytes, 2, kRate, 1000),
             0.8);
   EXPECT_EQ(parent.Log().find("Error condition in sound backend.\n"), std::string::npos)
      << parent.Log();
}

const PulseRow kPulseRows[] = {
   {"DirectNaked", false, false},
   {"DirectOgg", false, true},
   {"ThroughLauncherOgg", true, true},
};

INSTANTIATE_TEST_SUITE_P(Starts, RemotePulseToneTest, ::testing::ValuesIn(kPulseRows),
                         [](const auto &info) { return std::string(info.param.name); });

class RemoteFileToneTest : public RemoteAudioToneTest,
                           public ::testing::WithParamInterface<bool> {};

/* The file backend keeps the decoded tone, short of the decoder's lookahead. */
TEST_P(RemoteFileToneTest, WaveFileCarriesTheTone)
{
   std::string base = dir.Join("tone");
   StartWithTone("", {"sound.backendType=file", "sound.fileName=" + base}, GetParam());
   size_t dataBytes = (size_t)(kPackets * 960 - kLookahead) * kFrameBytes;
   std::string path = base + "000.wav";
   EXPECT_TRUE(RunPollUntil([&] {
      return ReadFile(path).size() >= SOUND_WAV_HEADER_SIZE + dataBytes;
   }, 30000)) << parent.Log();
   /* An orderly exit closes the file with its sizes filled in. */
   parent.CloseVmdb();
   EXPECT_NE(parent.WaitExit(60000), -1) << parent.Log();
   std::string wav = ReadFile(path);
   ASSERT_GE(wav.size(), (size_t)SOUND_WAV_HEADER_SIZE);
   SoundWavFormat f;
   ASSERT_TRUE(SoundFile_ParseHeader(reinterpret_cast<const uint8_t *>(wav.data()), wav.size(),
                                     &f));
   EXPECT_EQ(f.rate, kRate);
   EXPECT_EQ(f.channels, 2u);
   EXPECT_EQ(f.sampleBits, 16u);
   std::string data = wav.substr(SOUND_WAV_HEADER_SIZE);
   EXPECT_EQ(data.size(), dataBytes);
   /* Past the decoder's first packet, which fades in. */
   ASSERT_GT(data.size(), 960 * kFrameBytes);
   EXPECT_GT(af::ToneShare(reinterpret_cast<const int16_t *>(data.data()) + 2 * 960,
                           data.size() / kFrameBytes - 960, 2, kRate, 1000),
             0.9);
}

INSTANTIATE_TEST_SUITE_P(Framing, RemoteFileToneTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Ogg" : "Naked"; });

/*
 * A libasound the launcher's probe finds lacking its functions: the
 * launcher tells the program, which then never loads ALSA and says why.
 */
TEST_F(RemoteAudioToneTest, UnusableLibasoundIsNeverLoadedThroughTheLauncher)
{
   std::string sys = dir.Join("sys");
   ASSERT_EQ(mkdir(sys.c_str(), 0755), 0);
   ASSERT_TRUE(WriteFile(dir.Join("asound.c"), "void snd_nothing(void) {}\n"));
   std::string output;
   ASSERT_EQ(RunShell("cc -shared -fPIC -o '" + sys + "/libasound.so.2' -Wl,-soname,libasound.so.2 '" +
                         dir.Join("asound.c") + "' 2>&1",
                      &output),
             0)
      << output;
   std::string program = LauncherLink();
   auto env = LauncherEnv();
   env.emplace_back("LD_LIBRARY_PATH", sys);
   StartWithTone(program, {"sound.backendType=alsa"}, false, env);
   EXPECT_TRUE(parent.WaitForLog(
      "SOUNDLIB: SoundLoadAlsa: Not loading ALSA library: Function not implemented\n", 30000))
      << parent.Log();
   EXPECT_TRUE(LaunchedThroughLauncher());
   std::string maps = ReadFile("/proc/" + std::to_string(parent.Pid()) + "/maps");
   EXPECT_EQ(maps.find("libasound"), std::string::npos);
}

} // namespace
