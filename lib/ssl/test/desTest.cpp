/*
 * DES against OpenSSL's own DES with bit-reversed key bytes, and the VNC
 * challenge answer against a real VNC server (x11vnc with a password).
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/des.h>

#include "des.h"
#include "testSupport.h"
#include "tlsPeers.h"
#include "xvfb.h"

namespace {

uint8_t
Reverse(uint8_t b)
{
   uint8_t r = 0;
   for (int i = 0; i < 8; i++) {
      r |= (uint8_t)(((b >> i) & 1) << (7 - i));
   }
   return r;
}

/* OpenSSL's low-level single DES, used here only as an independent judge. */
void
ReferenceEncrypt(const uint8_t key[8], const uint8_t in[8], uint8_t out[8])
{
   DES_cblock k;
   for (int i = 0; i < 8; i++) {
      k[i] = Reverse(key[i]);
   }
   DES_key_schedule ks;
   DES_set_key_unchecked(&k, &ks);
   DES_ecb_encrypt((const_DES_cblock *)in, (DES_cblock *)out, &ks, DES_ENCRYPT);
}

#pragma GCC diagnostic pop

TEST(DES, AgreesWithTheStandardOnBitReversedKeys)
{
   std::mt19937 rng(7);
   for (int t = 0; t < 200; t++) {
      uint8_t key[8], in[8], ours[8], ref[8], back[8];
      for (int i = 0; i < 8; i++) {
         key[i] = (uint8_t)rng();
         in[i] = (uint8_t)rng();
      }
      DES_SetKeySchedule(key, DES_ENCRYPT_DIR);
      DES_TransformBlock(in, ours);
      ReferenceEncrypt(key, in, ref);
      ASSERT_EQ(memcmp(ours, ref, 8), 0) << "case " << t;

      DES_SetKeySchedule(key, DES_DECRYPT_DIR);
      DES_TransformBlock(ours, back);
      ASSERT_EQ(memcmp(back, in, 8), 0) << "case " << t;
   }
}

TEST(DES, InPlaceTransformAndScheduleCopies)
{
   const uint8_t key[8] = {'s', 'e', 'c', 'r', 'e', 't', 0, 0};
   uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8}, separate[8];
   DES_SetKeySchedule(key, DES_ENCRYPT_DIR);
   DES_TransformBlock(block, separate);
   uint32_t saved[32];
   DES_GetKeySchedule(saved);
   DES_TransformBlock(block, block);
   EXPECT_EQ(memcmp(block, separate, 8), 0);

   /* Another key, then the saved schedule back: same result again. */
   const uint8_t other[8] = {9, 9, 9, 9, 9, 9, 9, 9};
   DES_SetKeySchedule(other, DES_ENCRYPT_DIR);
   DES_UseKeySchedule(saved);
   uint8_t again[8] = {1, 2, 3, 4, 5, 6, 7, 8};
   DES_TransformBlock(again, again);
   EXPECT_EQ(memcmp(again, separate, 8), 0);
}

TEST(DES, VNCAnswerLeavesNoScheduleBehind)
{
   uint8_t challenge[16], response[16], ref[16];
   for (int i = 0; i < 16; i++) {
      challenge[i] = (uint8_t)(i * 17);
   }
   /* Only the first 8 bytes of the password count; shorter ones are padded. */
   DES_EncryptVNCChallenge("password-longer-than-8", challenge, response);
   const uint8_t key[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
   ReferenceEncrypt(key, challenge, ref);
   ReferenceEncrypt(key, challenge + 8, ref + 8);
   EXPECT_EQ(memcmp(response, ref, 16), 0);

   uint32_t schedule[32];
   DES_GetKeySchedule(schedule);
   for (uint32_t w : schedule) {
      EXPECT_EQ(w, 0u);
   }

   DES_EncryptVNCChallenge("ab", challenge, response);
   const uint8_t shortKey[8] = {'a', 'b'};
   ReferenceEncrypt(shortKey, challenge, ref);
   EXPECT_EQ(memcmp(response, ref, 8), 0);
}

using nvltest::ReadAll;

/* RFB 3.8 up to the security result with VNC authentication; returns the result word. */
int
VncAuthenticate(int port, const char *password)
{
   int fd = nvltest::ConnectTcp(port);
   if (fd < 0) {
      return -1;
   }
   char version[12];
   int result = -1;
   if (ReadAll(fd, version, 12) && write(fd, "RFB 003.008\n", 12) == 12) {
      uint8_t count;
      uint8_t types[256];
      if (ReadAll(fd, &count, 1) && count > 0 && ReadAll(fd, types, count) &&
          memchr(types, 2, count) != nullptr) {
         uint8_t choose = 2, challenge[16], response[16];
         if (write(fd, &choose, 1) == 1 && ReadAll(fd, challenge, 16)) {
            DES_EncryptVNCChallenge(password, challenge, response);
            uint32_t word;
            if (write(fd, response, 16) == 16 && ReadAll(fd, &word, 4)) {
               result = (int)ntohl(word);
            }
         }
      }
   }
   close(fd);
   return result;
}

TEST(DES, RealVNCServerAcceptsOurAnswer)
{
   ASSERT_TRUE(nvltest::HaveProgram("Xvfb") && nvltest::HaveProgram("x11vnc"))
      << "tools/bootstrap installs xvfb and x11vnc";
   nvltest::TempDir dir;
   nvltest::Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start(24, false, "320x240"));
   const std::string &displayName = xvfb.name;
   /* The password is made here for this run; x11vnc reads it from a file. */
   std::string password = "t";
   password += std::to_string(getpid() % 100000);
   nvltest::Process vnc;
   int port = -1;
   bool up = false;
   /* A port a parallel test's server took first fails the start: choose again. */
   for (int attempt = 0; attempt < 3 && !up; attempt++) {
      vnc.Stop();
      nvltest::ReservedTcpPort reserved;   /* until x11vnc (address reuse) listens */
      port = reserved.Port();
      ASSERT_TRUE(vnc.Start({"x11vnc", "-display", displayName, "-rfbport",
                             std::to_string(port), "-localhost", "-forever", "-shared",
                             "-passwd", password, "-rfbversion", "3.8"},
                            dir.Join("x11vnc.log")));
      up = nvltest::WaitForOwnTcpListener(vnc, port, 20000);
   }
   ASSERT_TRUE(up) << nvltest::ReadFile(dir.Join("x11vnc.log"));
   EXPECT_EQ(VncAuthenticate(port, password.c_str()), 0);
   EXPECT_EQ(VncAuthenticate(port, "wrong"), 1);
}

} // namespace
