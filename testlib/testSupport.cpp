/*
 * Support for tests that need real files, ports and server processes. Process forks a command into
 * a process group of its own and later stops or reaps it, while the waiting functions poll every
 * 20 ms until that server is ready, judging by what the kernel and the file system show. The
 * checks for an own display or listener compare against the process id that Process::Start stored,
 * so Start has to come first. ReadFile underlies several of these checks, and they count on it
 * giving an empty string for a file that does not exist.
 */
#include "testSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace nvltest {

TempDir::TempDir()
{
   const char *base = getenv("TMPDIR");
   std::string tmpl = std::string(base && *base ? base : "/tmp") + "/nvltest-XXXXXX";
   // mkdtemp writes the chosen name over the X's, so it needs a writable copy with its own
   // terminator.
   std::vector<char> buf(tmpl.begin(), tmpl.end());
   buf.push_back('\0');
   if (mkdtemp(buf.data()) == nullptr) {
      // Going on without a directory would leave path_ empty for the test and for the destructor's
      // removal.
      abort();
   }
   path_ = buf.data();
}

TempDir::~TempDir()
{
   if (keep_) {
      return;
   }
   // The error_code forms keep file system errors from throwing out of the destructor.
   std::error_code ec;
   /* Tests may leave read-only directories behind; make them removable. */
   for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
        !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // The mode is changed before the iterator steps into the directory, so one left at 0000 can
      // still be walked and emptied. Both is_directory and chmod follow links; without the symlink
      // test, a link to a directory outside the tree would change that directory's mode.
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
         chmod(it->path().c_str(), 0700);
      }
   }
   std::filesystem::remove_all(path_, ec);
}

// Binding to port 0 makes the kernel pick the port. Nothing holds it after the return, so another
// process may take it before the caller does; ReservedTcpPort keeps its port bound instead. Gives
// -1 on failure.
int
FreeTcpPort()
{
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   if (fd < 0) {
      return -1;
   }
   struct sockaddr_in sin = {};
   sin.sin_family = AF_INET;
   sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   sin.sin_port = 0;
   socklen_t len = sizeof sin;
   int port = -1;
   if (bind(fd, (struct sockaddr *)&sin, sizeof sin) == 0 &&
       getsockname(fd, (struct sockaddr *)&sin, &len) == 0) {
      port = ntohs(sin.sin_port);
   }
   close(fd);
   return port;
}

// The socket is bound but never listens, so it answers no connection itself. With address reuse
// set here and on the server's socket, the server can bind the same port while this object still
// holds it.
ReservedTcpPort::ReservedTcpPort()
{
   fd_ = socket(AF_INET, SOCK_STREAM, 0);
   if (fd_ < 0) {
      return;
   }
   int one = 1;
   setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
   struct sockaddr_in sin = {};
   sin.sin_family = AF_INET;
   sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof sin;
   if (bind(fd_, (struct sockaddr *)&sin, sizeof sin) == 0 &&
       getsockname(fd_, (struct sockaddr *)&sin, &len) == 0) {
      port_ = ntohs(sin.sin_port);
   }
}

ReservedTcpPort::~ReservedTcpPort()
{
   if (fd_ >= 0) {
      close(fd_);
   }
}

// One thread can do both ends: the kernel completes the handshake from the listen backlog, so
// connect returns before accept is called. fds[0] is the connecting end and fds[1] the accepted
// one. On false both are closed and the values in fds must not be used.
bool
TcpPair(int fds[2])
{
   int l = socket(AF_INET, SOCK_STREAM, 0);
   if (l < 0) {
      return false;
   }
   struct sockaddr_in in = {};
   in.sin_family = AF_INET;
   in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof in;
   if (bind(l, (struct sockaddr *)&in, sizeof in) != 0 || listen(l, 1) != 0 ||
       getsockname(l, (struct sockaddr *)&in, &len) != 0) {
      close(l);
      return false;
   }
   fds[0] = socket(AF_INET, SOCK_STREAM, 0);
   if (fds[0] < 0 || connect(fds[0], (struct sockaddr *)&in, sizeof in) != 0) {
      if (fds[0] >= 0) {
         close(fds[0]);
      }
      close(l);
      return false;
   }
   fds[1] = accept(l, nullptr, nullptr);
   close(l);
   if (fds[1] < 0) {
      close(fds[0]);
      return false;
   }
   return true;
}

// Any listener on the port satisfies this, whoever owns it. Only the sleeps count towards the
// timeout: 100 makes six tries, at 0, 20, 40, 60, 80 and 100, and 0 still makes one.
bool
WaitForTcpPort(int port, int timeoutMs)
{
   for (int waited = 0; waited <= timeoutMs; waited += 20) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in sin = {};
      sin.sin_family = AF_INET;
      sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sin.sin_port = htons(port);
      bool ok = connect(fd, (struct sockaddr *)&sin, sizeof sin) == 0;
      close(fd);
      if (ok) {
         return true;
      }
      struct timespec ts = {0, 20 * 1000 * 1000};
      nanosleep(&ts, nullptr);
   }
   return false;
}

bool
WaitForOwnXDisplay(const Process &server, int display, int timeoutMs)
{
   std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(display);
   std::string lockPath = "/tmp/.X" + std::to_string(display) + "-lock";
   for (int waited = 0; waited <= timeoutMs; waited += 20) {
      /* The lock holds the server's process id as text; it is made by a link, whole. */
      pid_t holder = (pid_t)atoi(ReadFile(lockPath).c_str());
      // A missing lock file reads as empty text and gives holder 0, which matches neither test, so
      // the wait goes on.
      if (holder == server.Pid() && access(socketPath.c_str(), F_OK) == 0) {
         return true;
      }
      /* A stale lock of a dead server is taken over; a live one is lost for good. */
      if (holder > 0 && holder != server.Pid() && (kill(holder, 0) == 0 || errno == EPERM)) {
         // Signal 0 only probes the process, and EPERM means that it lives but belongs to another
         // user.
         return false;
      }
      struct timespec ts = {0, 20 * 1000 * 1000};
      nanosleep(&ts, nullptr);
   }
   return false;
}

namespace {

/* The inodes of the sockets listening on port at 127.0.0.1 or at every IPv4 address. */
std::set<unsigned long>
TcpListenerInodes(int port)
{
   std::set<unsigned long> inodes;
   std::ifstream in("/proc/net/tcp");
   std::string line;
   std::getline(in, line);   /* the column names */
   while (std::getline(in, line)) {
      /* The address is the network-order word printed in hex; the inode is the tenth field. */
      unsigned addr, localPort, state;
      unsigned long inode;
      if (sscanf(line.c_str(), " %*u: %x:%x %*x:%*x %x %*x:%*x %*x:%*x %*x %*u %*u %lu", &addr,
                 &localPort, &state, &inode) == 4 &&
          state == 0x0A /* listening */ && (int)localPort == port &&
          (addr == htonl(INADDR_LOOPBACK) || addr == htonl(INADDR_ANY))) {
         inodes.insert(inode);
      }
   }
   return inodes;
}

/* True when one of the process's descriptors is one of the sockets. */
bool
HoldsSocket(pid_t pid, const std::set<unsigned long> &inodes)
{
   DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
   if (d == nullptr) {
      return false;
   }
   bool held = false;
   for (struct dirent *e; !held && (e = readdir(d)) != nullptr;) {
      char link[64];
      ssize_t n = readlinkat(dirfd(d), e->d_name, link, sizeof link - 1);
      unsigned long inode;
      if (n > 0) {
         link[n] = '\0';
         // A socket's link reads like socket:[12345]; links to ordinary files fail the scan.
         held = sscanf(link, "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0;
      }
   }
   closedir(d);
   return held;
}

/* False once the process has exited (a zombie not yet reaped counts as ended). */
bool
Running(pid_t pid)
{
   if (pid <= 0) {
      return false;
   }
   std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
   // The program name stands in parentheses and may itself contain spaces or a ')', so the last
   // ')' is the one to trust. In "12 (a) b) S 1" the state letter S is two characters after it.
   size_t name = stat.rfind(')');
   return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z' &&
          stat[name + 2] != 'X';
}

} // namespace

bool
WaitForOwnTcpListener(const Process &server, int port, int timeoutMs)
{
   for (int waited = 0; waited <= timeoutMs; waited += 20) {
      std::set<unsigned long> inodes = TcpListenerInodes(port);
      /* One address and port take one listener: another's there means ours lost it. */
      if (!inodes.empty()) {
         // This answer is final either way. Only the server's own descriptors are looked at, not
         // those of its children.
         return HoldsSocket(server.Pid(), inodes);
      }
      // A server that failed to bind and exited ends the wait at once instead of using up the
      // timeout.
      if (!Running(server.Pid())) {
         return false;
      }
      struct timespec ts = {0, 20 * 1000 * 1000};
      nanosleep(&ts, nullptr);
   }
   return false;
}

bool
HaveProgram(const std::string &name)
{
   return RunShell("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

Process::~Process()
{
   Stop();
}

// True means only that the fork worked. A program that cannot be executed shows up later as exit
// status 127.
bool
Process::Start(const std::vector<std::string> &argv, const std::string &logPath)
{
   if (argv.empty()) {
      return false;
   }
   pid_t pid = fork();
   if (pid < 0) {
      return false;
   }
   if (pid == 0) {
      // The group lets Stop reach the processes that the server starts in turn.
      setpgid(0, 0);
      int in = open("/dev/null", O_RDONLY);
      if (in >= 0) {
         dup2(in, 0);
      }
      if (!logPath.empty()) {
         int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
         }
      }
      std::vector<char *> args;
      for (const auto &a : argv) {
         args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(nullptr);
      /*
       * The peer keeps none of the test's descriptors: a death test's
       * status pipe held open by a server it started would keep the
       * parent waiting after the child has exited.
       */
      closefrom(3);
      execvp(args[0], args.data());
      // _exit skips the exit handlers and buffered output copied from the test process.
      _exit(127);
   }
   pid_ = pid;
   return true;
}

void
Process::Stop()
{
   if (pid_ <= 0) {
      return;
   }
   // The child creates its group itself, so an early Stop may find no such group yet; the second
   // kill reaches the child anyway.
   kill(-pid_, SIGTERM);
   kill(pid_, SIGTERM);
   // About two seconds to end by itself, 100 rounds of 20 ms, before SIGKILL.
   for (int i = 0; i < 100; i++) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
         pid_ = -1;
         return;
      }
      struct timespec ts = {0, 20 * 1000 * 1000};
      nanosleep(&ts, nullptr);
   }
   kill(-pid_, SIGKILL);
   kill(pid_, SIGKILL);
   waitpid(pid_, nullptr, 0);
   // Clearing the id makes a further Stop or Wait do nothing, so a reused id is not signalled.
   pid_ = -1;
}

// Blocks without a timeout and returns the raw wait status, to be read with WIFEXITED and the
// like.
int
Process::Wait()
{
   if (pid_ <= 0) {
      return -1;
   }
   int status;
   if (waitpid(pid_, &status, 0) != pid_) {
      return -1;
   }
   pid_ = -1;
   return status;
}

// End of input before len bytes is a failure too, and buf then holds what had arrived.
bool
ReadAll(int fd, void *buf, size_t len)
{
   char *p = static_cast<char *>(buf);
   while (len > 0) {
      ssize_t n = read(fd, p, len);
      if (n <= 0) {
         return false;
      }
      p += n;
      len -= (size_t)n;
   }
   return true;
}

bool
WriteAll(int fd, const void *buf, size_t len)
{
   const char *p = static_cast<const char *>(buf);
   while (len > 0) {
      ssize_t n = write(fd, p, len);
      if (n <= 0) {
         return false;
      }
      p += n;
      len -= (size_t)n;
   }
   return true;
}

// Output is read to the end even when nobody wants it, so the command cannot stall on a full pipe.
// Text is appended to output, and standard error is not captured. A command ended by a signal
// gives -1.
int
RunShell(const std::string &cmd, std::string *output)
{
   FILE *p = popen(cmd.c_str(), "r");
   if (p == nullptr) {
      return -1;
   }
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
      if (output != nullptr) {
         output->append(buf, n);
      }
   }
   int status = pclose(p);
   if (status == -1 || !WIFEXITED(status)) {
      return -1;
   }
   return WEXITSTATUS(status);
}

// Takes ownership of a malloc'd string and frees it.
std::string
Take(char *s)
{
   std::string r = s != NULL ? s : "<NULL>";
   free(s);
   return r;
}

std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   // Reads until end of file without asking for the size, which suits /proc files, whose reported
   // size is 0.
   ss << in.rdbuf();
   return ss.str();
}

// mode counts only when the file is created, and the umask narrows it; an existing file keeps its
// mode. A failed write leaves the part already written.
bool
WriteFile(const std::string &path, const std::string &data, int mode)
{
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
   if (fd < 0) {
      return false;
   }
   size_t off = 0;
   while (off < data.size()) {
      ssize_t n = write(fd, data.data() + off, data.size() - off);
      if (n <= 0) {
         close(fd);
         return false;
      }
      off += n;
   }
   close(fd);
   return true;
}

} // namespace nvltest
