/*
 * A connection pipe over two pipe buffers, no descriptor: what the record
 * writes collects in `out` (sent messages end in NUL), and what the peer
 * sent is fed into `in`. Lets the sections be driven by exact bytes.
 */
#pragma once

#include <string.h>

#include <string>

#include "vmdbCnx.h"
#include "vmdbPipe.h"

namespace cnxtest {

struct BufPipe {
   VmdbPipe2 ops;
   VmdbPipeBuf *in;
   VmdbPipeBuf *out;
   uint32_t status;
   int sends;
};

inline BufPipe *
Self(VmdbPipe2 *p)
{
   return reinterpret_cast<BufPipe *>(p);
}

inline void BufRetain(VmdbPipe2 *) {}
inline void BufRelease(VmdbPipe2 *) {}

inline VmdbError
BufWriteStr(VmdbPipe2 *p, const char *s)
{
   return VmdbPipeBuf_WriteStr(Self(p)->out, s);
}

inline VmdbError
BufReadStr(VmdbPipe2 *p, char *dst, size_t size)
{
   return VmdbPipeBuf_ReadStr(Self(p)->in, dst, size);
}

inline VmdbError
BufAllocReadStr(VmdbPipe2 *p, MemPool *pool, char **out)
{
   return VmdbPipeBuf_AllocReadStr(Self(p)->in, pool, out);
}

inline VmdbError
BufSend(VmdbPipe2 *p, uint32_t)
{
   Self(p)->sends++;
   return VmdbPipeBuf_EndMessage(Self(p)->out);
}

inline VmdbError
BufSendAsync(VmdbPipe2 *p, PollCallbackFn, void *)
{
   return BufSend(p, 0);
}

inline VmdbError BufRecvSync(VmdbPipe2 *, uint32_t) { return 0; }
inline VmdbError BufRecvAsync(VmdbPipe2 *, PollCallbackFn, void *) { return 0; }
inline VmdbError BufCheck(VmdbPipe2 *, int) { return 0; }
inline VmdbError BufWaitSend(VmdbPipe2 *, uint32_t) { return 0; }
inline uint32_t BufStatus(VmdbPipe2 *p) { return Self(p)->status; }

inline void
Init(BufPipe *b)
{
   memset(b, 0, sizeof *b);
   b->ops.Retain = BufRetain;
   b->ops.Release = BufRelease;
   b->ops.WriteStr = BufWriteStr;
   b->ops.ReadStr = BufReadStr;
   b->ops.AllocReadStr = BufAllocReadStr;
   b->ops.SendSync = BufSend;
   b->ops.RecvSync = BufRecvSync;
   b->ops.SendAsync = BufSendAsync;
   b->ops.RecvAsync = BufRecvAsync;
   b->ops.CheckIOCompletion = BufCheck;
   b->ops.WaitSendDone = BufWaitSend;
   b->ops.GetStatus = BufStatus;
   b->in = VmdbPipeBuf_New(false, false);
   b->out = VmdbPipeBuf_New(true, false);
}

inline void
Fini(BufPipe *b)
{
   VmdbPipeBuf_Free(b->in);
   VmdbPipeBuf_Free(b->out);
}

/* Everything written so far. */
inline std::string
Written(const BufPipe *b)
{
   return std::string(reinterpret_cast<const char *>(b->out->data), b->out->used);
}

/* Tokens as the wire carries them: "%x " and the bytes. */
inline std::string
Tok(const std::string &s)
{
   char len[20];
   snprintf(len, sizeof len, "%zx ", s.size());
   return len + s;
}

inline std::string
Toks(std::initializer_list<std::string> list)
{
   std::string out;
   for (const std::string &s : list) {
      out += Tok(s);
   }
   return out;
}

}  // namespace cnxtest
