/*
 * testSupport.h --
 *
 *    Helpers shared by the tests of several modules: throw-away
 *    directories, free loopback ports, peer processes started and stopped
 *    by the test, and small file and string helpers.
 */
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace nvltest {

/* A fresh directory under TMPDIR (or /tmp), removed with its contents. */
class TempDir {
public:
   TempDir();
   ~TempDir();
   TempDir(const TempDir &) = delete;
   TempDir &operator=(const TempDir &) = delete;
   const std::string &Path() const { return path_; }
   std::string Join(const std::string &name) const { return path_ + "/" + name; }
   /* The directory outlives the object (what it holds is wanted afterwards). */
   void Keep() { keep_ = true; }
private:
   std::string path_;
   bool keep_ = false;
};

/* A TCP port on 127.0.0.1 that nothing listened on a moment ago. */
int FreeTcpPort();

/*
 * A port on 127.0.0.1 held bound (with SO_REUSEADDR, never listening) for
 * the object's life: no outgoing connection takes it as its local port and
 * no other FreeTcpPort hands it out, while a server that sets SO_REUSEADDR
 * can still bind and listen on it. For ports chosen long before the server
 * that uses them starts.
 */
class ReservedTcpPort {
public:
   ReservedTcpPort();
   ~ReservedTcpPort();
   ReservedTcpPort(const ReservedTcpPort &) = delete;
   ReservedTcpPort &operator=(const ReservedTcpPort &) = delete;
   int Port() const { return port_; }
private:
   int fd_ = -1;
   int port_ = -1;
};

/*
 * A connected TCP pair over 127.0.0.1: fds[0] is the connecting end,
 * fds[1] the accepted one. False (and nothing left open) on failure.
 */
bool TcpPair(int fds[2]);

/* Polls until something accepts TCP connections on 127.0.0.1:port. */
bool WaitForTcpPort(int port, int timeoutMs);

/* True when the program is found on PATH. */
bool HaveProgram(const std::string &name);

class Process;

/*
 * Waits until the X server started as `server` holds display n: its socket
 * is there and the lock file names its process. Two tests may pick one
 * free number at once; the server that loses it exits, and the socket seen
 * is the winner's, so a socket alone says nothing. False when another live
 * server holds the number or the time runs out: pick another number.
 */
bool WaitForOwnXDisplay(const Process &server, int display, int timeoutMs);

/*
 * Waits until the process started as `server` itself listens on
 * 127.0.0.1:port. A port chosen free can be taken by another test's server
 * first; ours then fails to bind, and a connection to the port reaches the
 * other one, so an answer alone says nothing. False when another process
 * listens there, the server has ended, or the time runs out: pick another
 * port.
 */
bool WaitForOwnTcpListener(const Process &server, int port, int timeoutMs);

/*
 * A child process that the test starts; it is killed (SIGTERM, then
 * SIGKILL) and reaped when the object goes away.
 */
class Process {
public:
   Process() = default;
   ~Process();
   Process(const Process &) = delete;
   Process &operator=(const Process &) = delete;
   /* argv[0] is looked up on PATH. stdout/stderr go to logPath when given. */
   bool Start(const std::vector<std::string> &argv, const std::string &logPath = "");
   void Stop();
   /* Waits for exit and returns the wait status, or -1. */
   int Wait();
   pid_t Pid() const { return pid_; }
private:
   pid_t pid_ = -1;
};

/* Blocking reads and writes of exactly len bytes; false on EOF or error. */
bool ReadAll(int fd, void *buf, size_t len);
bool WriteAll(int fd, const void *buf, size_t len);

/* Runs a shell command; returns its exit status (or -1). */
int RunShell(const std::string &cmd, std::string *output = nullptr);

/* The text of a malloc'd string, which is freed; "<NULL>" for none. */
std::string Take(char *s);

std::string ReadFile(const std::string &path);
bool WriteFile(const std::string &path, const std::string &data, int mode = 0644);

} // namespace nvltest
