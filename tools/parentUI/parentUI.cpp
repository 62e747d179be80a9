/*
 * parentUI.cpp --
 *
 *    nelvor-parent-ui: drives the display program the way a user's UI
 *    would. It starts nelvor-lumivex through testlib's fake parent, hands
 *    it the server (a TCP connection it makes itself, or a websocket URL),
 *    shows window 0 in a top-level X window of its own sized to the guest
 *    desktop, saves AsyncScreenshots as PNG on request, answers the
 *    program's message events and, on Ctrl-C or when its window is
 *    closed, asks the program to exit and waits for it.
 */
#include "parentUI.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "asyncsocket.h"
#include "pollDefault.h"
#include "qelControl.h"
#include "runUntil.h"
#include "testSupport.h"

/* Last: Xlib's macros would clash with the names above. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Set by the handler for SIGINT, SIGTERM and SIGHUP and read through ParentUI_QuitAsked.
// ParentUIEnd sets it back to 0 before it waits for a running display program, so whoever needs to
// know that the user asked must look before calling ParentUIEnd.
volatile sig_atomic_t gQuit = 0;
// A flag, not a count: several SIGUSR1 that arrive before the interactive loop looks give one
// screenshot.
volatile sig_atomic_t gShot = 0;
/* The display program, for the one way out that cannot wait for it. */
pid_t gDisplayPid = -1;
/* The session, for that way out: the X connection is gone, the control socket is not. */
struct ParentUISession *gSession = nullptr;

const char kName[] = "nelvor-parent-ui";

const char kUsage[] =
   "Usage: nelvor-parent-ui [options] SERVER\n"
   "\n"
   "Starts nelvor-lumivex as its parent UI would and shows the console of\n"
   "SERVER in a window of its own, sized to the guest's desktop.\n"
   "\n"
   "SERVER is host:port (this program makes the TCP connection and hands it\n"
   "over; [v6addr]:port for IPv6) or a ws:// or wss:// URL that the display\n"
   "program opens itself.\n"
   "\n"
   "Options:\n"
   "  --tls              speak TLS on a host:port connection (default: plain)\n"
   "  --thumbprint T     the SHA-256 or SHA-1 thumbprint the server's certificate\n"
   "                     must have (with --tls or wss://)\n"
   "  --tls-name NAME    the name the certificate is checked against when no\n"
   "                     thumbprint is given (default: the server's host)\n"
   "  --no-tls-checks    accept any certificate\n"
   "  --foreign-server   the server is not the product's own (QEMU, Xvnc, x11vnc):\n"
   "                     the display program sends only standard RFB input and,\n"
   "                     on host:port without --tls, connects itself as to any\n"
   "                     VNC server\n"
   "  --password-file F  the VNC password is the first line of F (host:port\n"
   "                     without --tls; implies --foreign-server)\n"
   "  --time-limit S     seconds for the connection to be answered and for the\n"
   "                     console to come up (default 60)\n"
   "  --program PATH     the display program (default: the one of this build)\n"
   "  --display NAME     the X display to show the console on (default: $DISPLAY)\n"
   "  --set KEY=VALUE    a setting for the display program; may repeat\n"
   "  --screenshot PATH  once the console has settled, save a screenshot as PATH\n"
   "                     and end\n"
   "  --shot-dir DIR     where screenshots go (default: the current directory);\n"
   "                     SIGUSR1 saves one as DIR/screenshot-N.png\n"
   "  --ask              print each message of the display program and read the\n"
   "                     answer from standard input, the terminal (default:\n"
   "                     answer each with its default choice)\n"
   "  --log-dir DIR      keep the display program's log and output in DIR\n"
   "  --check-qemu QMP   headless proof against the QEMU whose QMP socket is QMP:\n"
   "                     the console and its boot menu, each equal pixel for pixel\n"
   "                     to QEMU's own screendump (console.png, console-menu.png\n"
   "                     in --shot-dir); exits 0 when both match, 1 otherwise\n"
   "  -h, --help         this text\n"
   "\n"
   "Ctrl-C or closing the window ends the display program in order.\n";

// The values begin above the range of a char, so that no long option can be mistaken for 'h' or
// for the ':' and '?' that getopt_long returns itself.
enum {
   OPT_TLS = 256,
   OPT_THUMBPRINT,
   OPT_TLS_NAME,
   OPT_NO_TLS_CHECKS,
   OPT_PROGRAM,
   OPT_DISPLAY,
   OPT_SET,
   OPT_SCREENSHOT,
   OPT_SHOT_DIR,
   OPT_ASK,
   OPT_LOG_DIR,
   OPT_CHECK_QEMU,
   OPT_FOREIGN_SERVER,
   OPT_PASSWORD_FILE,
   OPT_TIME_LIMIT,
};

const struct option kOptions[] = {
   { "tls", no_argument, nullptr, OPT_TLS },
   { "thumbprint", required_argument, nullptr, OPT_THUMBPRINT },
   { "tls-name", required_argument, nullptr, OPT_TLS_NAME },
   { "no-tls-checks", no_argument, nullptr, OPT_NO_TLS_CHECKS },
   { "program", required_argument, nullptr, OPT_PROGRAM },
   { "display", required_argument, nullptr, OPT_DISPLAY },
   { "set", required_argument, nullptr, OPT_SET },
   { "screenshot", required_argument, nullptr, OPT_SCREENSHOT },
   { "shot-dir", required_argument, nullptr, OPT_SHOT_DIR },
   { "ask", no_argument, nullptr, OPT_ASK },
   { "log-dir", required_argument, nullptr, OPT_LOG_DIR },
   { "check-qemu", required_argument, nullptr, OPT_CHECK_QEMU },
   { "foreign-server", no_argument, nullptr, OPT_FOREIGN_SERVER },
   { "password-file", required_argument, nullptr, OPT_PASSWORD_FILE },
   { "time-limit", required_argument, nullptr, OPT_TIME_LIMIT },
   { "help", no_argument, nullptr, 'h' },
   { nullptr, 0, nullptr, 0 },
};

/* The sizes of the hand-over record's fields, terminator included. */
constexpr size_t kHostSize = 512;
// The longest usual form fits: 32 bytes as 64 hex digits with 31 colons between them are 95
// characters.
constexpr size_t kThumbprintSize = 192;
// With the terminator counted in, the longest URL the option parser accepts has 2047 bytes.
constexpr size_t kUrlSize = 2048;

// Milliseconds of the steady clock, so that a change of the wall clock cannot stretch or cut a
// time limit. The value has no meaning as a date; it is compared with other results of this
// function.
int64_t
ParentUINowMs()
{
   return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs at any point of the program, so it does no more than store a flag; the work is done later
// by the loops that read the flags. Any installed signal other than SIGUSR1 means quit.
void
ParentUISignal(int sig)
{
   if (sig == SIGUSR1) {
      gShot = 1;
   } else {
      gQuit = 1;
   }
}

// Returns false in every case, so that a check can print its reason and fail in one return
// statement. ParentUIMain turns that false into exit status 2.
bool
ParentUIBadUsage(const std::string &why)
{
   fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kName, why.c_str(), kName);
   return false;
}

bool
ParentUIIsDir(const std::string &path)
{
   // stat follows symbolic links, so a link to a directory counts as one. A path that does not
   // exist or cannot be examined gives false, the same as a plain file.
   struct stat st;
   return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* A thumbprint: hex bytes, optionally separated by ':'. */
bool
ParentUIValidThumbprint(const std::string &t)
{
   size_t digits = 0;
   for (size_t i = 0; i < t.size(); i++) {
      char c = t[i];
      if (c == ':') {
         // A colon may stand only after whole bytes and not at either end: "AB:CD" passes this
         // test, while "A:BC" fails with one digit counted and "AB:" fails as the last character.
         if (digits % 2 != 0 || i == 0 || i + 1 == t.size()) {
            return false;
         }
         continue;
      }
      // The cast matters: isxdigit is undefined for negative values, which a byte above 127 would
      // give where char is signed.
      if (!isxdigit((unsigned char)c)) {
         return false;
      }
      digits++;
   }
   // 40 digits are the 20 bytes of a SHA-1, 64 digits the 32 bytes of a SHA-256. Colons were not
   // counted.
   return digits == 40 || digits == 64;
}

/* host:port or [v6]:port into its parts. */
bool
ParentUISplitHostPort(const std::string &server, std::string *host, std::string *port)
{
   size_t colon;
   if (!server.empty() && server[0] == '[') {
      size_t close = server.find(']');
      // For "[::1]:5900" the bracket closes at index 4, the host is the 3 characters from index 1,
      // "::1", and the port starts after the colon at index 5. "[::1]" alone is refused, since no
      // port follows the bracket.
      if (close == std::string::npos || close + 1 >= server.size() || server[close + 1] != ':') {
         return false;
      }
      *host = server.substr(1, close - 1);
      colon = close + 1;
   } else {
      colon = server.rfind(':');
      // The first and the last colon must be the same one. "::1:5900" is refused because nothing
      // tells where the address ends and the port begins; IPv6 needs the brackets.
      if (colon == std::string::npos || server.find(':') != colon) {
         return false;
      }
      *host = server.substr(0, colon);
   }
   *port = server.substr(colon + 1);
   // Digits only, since strtol would also take a sign or leading blanks. At most five of them keep
   // the number small enough for strtol, and the range test below still refuses 0 and 70000.
   if (host->empty() || port->empty() || port->size() > 5 ||
       port->find_first_not_of("0123456789") != std::string::npos) {
      return false;
   }
   long p = strtol(port->c_str(), nullptr, 10);
   return p >= 1 && p <= 65535;
}

// Fills *o and returns true, or prints why not and returns false. The single options are read
// first, then SERVER, then the rules between options, which need the whole command line. --help
// returns true at once with *help set; nothing after it is checked, so the caller must look at
// *help before it uses *o.
bool
ParentUIParseOptions(int argc, char **argv, ParentUIOptions *o, bool *help)
{
   int c;
   // getopt's own messages are switched off, since the ':' and default cases below print theirs in
   // this program's form.
   opterr = 0;
   // The '+' ends the options at the first other argument, so "host:5900 --ask" is refused with
   // '--ask' as one too many. The ':' makes an option without its value return ':' and not '?',
   // which lets the two errors have different messages.
   while ((c = getopt_long(argc, argv, "+:h", kOptions, nullptr)) != -1) {
      switch (c) {
      case 'h':
         *help = true;
         return true;
      case OPT_TLS:
         o->tls = true;
         break;
      case OPT_THUMBPRINT:
         o->thumbprint = optarg;
         break;
      case OPT_TLS_NAME:
         o->tlsName = optarg;
         break;
      case OPT_NO_TLS_CHECKS:
         o->noTlsChecks = true;
         break;
      case OPT_PROGRAM:
         o->program = optarg;
         break;
      case OPT_DISPLAY:
         o->display = optarg;
         break;
      case OPT_SET:
         // The key must not be empty but the value may be: "KEY=" passes, "=x" and "KEY" do not.
         if (strchr(optarg, '=') == nullptr || optarg[0] == '=') {
            return ParentUIBadUsage(std::string("--set wants KEY=VALUE, not '") + optarg + "'");
         }
         o->sets.push_back(optarg);
         break;
      case OPT_SCREENSHOT:
         o->screenshot = optarg;
         break;
      case OPT_SHOT_DIR:
         o->shotDir = optarg;
         break;
      case OPT_ASK:
         o->ask = true;
         break;
      case OPT_LOG_DIR:
         o->logDir = optarg;
         break;
      case OPT_CHECK_QEMU:
         o->qmp = optarg;
         break;
      case OPT_FOREIGN_SERVER:
         /*
          * A connection handed over is taken for the product's own server,
          * which knows the product's pointer and key messages; other
          * servers drop the connection on the first one.
          */
         o->foreign = true;
         break;
      case OPT_PASSWORD_FILE:
         o->passwordFile = optarg;
         o->foreign = true;
         break;
      case OPT_TIME_LIMIT: {
         char *end = nullptr;
         long v = strtol(optarg, &end, 10);
         // The empty string needs its own test, because strtol leaves *end at the terminator there
         // too. "10s" fails on *end, and a number too large for long is clamped by strtol and
         // fails the upper bound. That bound also keeps the later product with 1000 within an int:
         // 3600 gives 3600000 ms.
         if (*optarg == '\0' || *end != '\0' || v < 1 || v > 3600) {
            return ParentUIBadUsage(std::string("--time-limit wants 1 to 3600 seconds, not '") +
                                    optarg + "'");
         }
         o->timeLimitS = (int)v;
         break;
      }
      case ':':
         return ParentUIBadUsage(std::string("option '") + argv[optind - 1] + "' needs a value");
      default:
         return ParentUIBadUsage(std::string("unknown option '") + argv[optind - 1] + "'");
      }
   }
   // getopt_long left optind at the first argument that is not an option; exactly one must remain.
   if (optind == argc) {
      return ParentUIBadUsage("no SERVER given");
   }
   if (optind + 1 != argc) {
      return ParentUIBadUsage(std::string("one SERVER only; '") + argv[optind + 1] +
                              "' is one too many");
   }
   o->server = argv[optind];
   if (o->server.rfind("ws://", 0) == 0 || o->server.rfind("wss://", 0) == 0) {
      o->url = true;
      size_t scheme = o->server.find("://") + 3;
      if (o->server.size() == scheme || o->server[scheme] == '/') {
         return ParentUIBadUsage("the URL '" + o->server + "' names no host");
      }
      if (o->server.size() >= kUrlSize) {
         return ParentUIBadUsage("the URL is longer than " + std::to_string(kUrlSize - 1) +
                                 " bytes");
      }
      if (o->tls) {
         return ParentUIBadUsage("--tls is for host:port; choose wss:// for TLS on a URL");
      }
   } else if (o->server.find("://") != std::string::npos) {
      return ParentUIBadUsage("'" + o->server + "': only ws:// and wss:// URLs are known");
   } else if (!ParentUISplitHostPort(o->server, &o->host, &o->port)) {
      return ParentUIBadUsage("'" + o->server +
                              "' is neither host:port (port 1 to 65535) nor a ws:// or wss:// URL");
   } else if (o->host.size() >= kHostSize) {
      return ParentUIBadUsage("the host name is longer than " + std::to_string(kHostSize - 1) +
                              " bytes");
   }
   // Whether the connection speaks TLS on either road: by option for host:port, by scheme for a
   // URL. The certificate options below mean nothing without it and are refused rather than
   // ignored.
   bool tls = o->tls || o->server.rfind("wss://", 0) == 0;
   if (!o->thumbprint.empty()) {
      if (!tls) {
         return ParentUIBadUsage("--thumbprint needs --tls or a wss:// URL");
      }
      if (o->thumbprint.size() >= kThumbprintSize || !ParentUIValidThumbprint(o->thumbprint)) {
         return ParentUIBadUsage("the thumbprint '" + o->thumbprint +
                                 "' is not 20 or 32 hex bytes (AB:CD:... or ABCD...)");
      }
   }
   if ((!o->tlsName.empty() || o->noTlsChecks) && !tls) {
      return ParentUIBadUsage("--tls-name and --no-tls-checks need --tls or a wss:// URL");
   }
   if (!o->tlsName.empty() && o->url) {
      return ParentUIBadUsage("--tls-name is for host:port; a URL names its host itself");
   }
   // The TLS name takes the place of the host in the hand-over record, so it has the same limit as
   // the host name.
   if (o->tlsName.size() >= kHostSize) {
      return ParentUIBadUsage("the TLS name is too long");
   }
   if (!ParentUIIsDir(o->shotDir)) {
      return ParentUIBadUsage("--shot-dir '" + o->shotDir + "' is no directory");
   }
   if (!o->logDir.empty() && !ParentUIIsDir(o->logDir)) {
      return ParentUIBadUsage("--log-dir '" + o->logDir + "' is no directory");
   }
   if (!o->passwordFile.empty() && (o->url || o->tls)) {
      return ParentUIBadUsage("--password-file is for host:port without --tls");
   }
   // These follow the user's own --set values in the list, and ParentUIMain passes the list on in
   // this order as "-s" pairs.
   if (o->foreign) {
      o->sets.push_back("RemoteDisplay.allowNVLPointerEvent=FALSE");
      o->sets.push_back("RemoteDisplay.allowNVLKeyEvent=FALSE");
   }
   if (!o->qmp.empty() && !o->screenshot.empty()) {
      return ParentUIBadUsage("--check-qemu and --screenshot do not go together");
   }
   // An empty DISPLAY counts as unset. The name chosen here is used for the window, handed to the
   // display program and put in the environment for children.
   if (o->display.empty()) {
      const char *d = getenv("DISPLAY");
      o->display = d != nullptr ? d : "";
   }
   if (o->display.empty()) {
      return ParentUIBadUsage("no X display: set DISPLAY or give --display");
   }
   return true;
}

/* One address's connection within the time limit; -1 with *err set. */
int
ParentUIConnectOne(const struct addrinfo *a, int limitS, int *err)
{
   // Non-blocking, so that connect returns at once and poll can apply the time limit.
   // Close-on-exec keeps the descriptor from leaking into a started program; the display program
   // gets it by the explicit hand-over.
   int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
   if (fd < 0) {
      *err = errno;
      return -1;
   }
   if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      *err = errno;
      // EINPROGRESS is the normal answer of a non-blocking connect that has begun; any other error
      // is final for this address.
      if (*err != EINPROGRESS) {
         close(fd);
         return -1;
      }
      struct pollfd p = { fd, POLLOUT, 0 };
      int n;
      do {
         // A signal interrupts poll with EINTR. The wait then goes on, unless the signal was one
         // that asks this program to quit.
         n = poll(&p, 1, limitS * 1000);
      } while (n < 0 && errno == EINTR && gQuit == 0);
      // POLLOUT reports the end of the attempt, be it success or failure. SO_ERROR tells which: it
      // puts 0 or the error of the connect into *err.
      socklen_t len = sizeof *err;
      if (n != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, err, &len) != 0 || *err != 0) {
         // On a timeout getsockopt was not called, and *err still holds EINPROGRESS. ETIMEDOUT is
         // what ParentUIConnectTcp looks for to say that no answer came.
         if (n == 0) {
            *err = ETIMEDOUT;
         }
         close(fd);
         return -1;
      }
   }
   // Back to blocking mode before the descriptor is passed on: O_NONBLOCK belongs to the open
   // socket, not to the descriptor number, so another process that receives the socket would find
   // it set.
   fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
   return fd;
}

/*
 * A TCP connection to host:port, any address family, each address given
 * the time limit; -1 with a message that says what did not happen.
 */
int
ParentUIConnectTcp(const std::string &host, const std::string &port, int limitS)
{
   // The socket type is given so that each address is listed once and not once for every type;
   // AF_UNSPEC lets both IPv4 and IPv6 addresses in.
   struct addrinfo hints = {};
   hints.ai_family = AF_UNSPEC;
   hints.ai_socktype = SOCK_STREAM;
   struct addrinfo *list = nullptr;
   int r = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
   if (r != 0) {
      fprintf(stderr, "%s: cannot resolve %s: %s\n", kName, host.c_str(), gai_strerror(r));
      return -1;
   }
   int fd = -1, err = 0;
   // The addresses are tried in the resolver's order and the first that connects is used. err
   // keeps the failure of the last one tried, which is the one reported. With a limit of 60 s, a
   // name with two silent addresses takes 120 s to fail.
   for (struct addrinfo *a = list; a != nullptr && fd < 0; a = a->ai_next) {
      fd = ParentUIConnectOne(a, limitS, &err);
   }
   freeaddrinfo(list);
   if (fd < 0 && err == ETIMEDOUT) {
      fprintf(stderr, "%s: no answer to the connection to %s:%s within %d s\n", kName,
              host.c_str(), port.c_str(), limitS);
   } else if (fd < 0) {
      fprintf(stderr, "%s: cannot connect to %s:%s: %s\n", kName, host.c_str(), port.c_str(),
              strerror(err));
   }
   return fd;
}

/* The VNC password: the first line of the file, without its line end. */
bool
ParentUIReadPassword(const std::string &path, std::string *password)
{
   /* A directory reads as nothing: that would go out as the empty password. */
   if (ParentUIIsDir(path)) {
      fprintf(stderr, "%s: the password file '%s' is a directory\n", kName, path.c_str());
      return false;
   }
   // ReadFile hands back just a string, which cannot tell an unreadable file from an empty one, so
   // the reason is found and printed beforehand.
   if (access(path.c_str(), R_OK) != 0) {
      fprintf(stderr, "%s: cannot read the password file '%s': %s\n", kName, path.c_str(),
              strerror(errno));
      return false;
   }
   std::string text = nvltest::ReadFile(path);
   // Either character ends the password, so a file with "\r\n" line ends leaves no '\r' in it. A
   // file without any line end is taken whole.
   size_t end = text.find_first_of("\r\n");
   password->assign(text, 0, end == std::string::npos ? text.size() : end);
   // The rest of the file's text is wiped before its memory is released. A plain memset could be
   // dropped by the compiler, as the string is not read again. The copy in *password is wiped by
   // ParentUIMain once it has been used.
   explicit_bzero(text.data(), text.size());
   return true;
}

/* The control session; says so when a running program never answered the hello. */
bool
ParentUIConnectControl(ParentUISession *s, int limitMs)
{
   if (s->parent.ConnectControl(limitMs)) {
      return true;
   }
   // Silent when the program has already ended or the user asked to quit: the hello's time limit
   // is then not the cause.
   if (s->parent.Running() && gQuit == 0) {
      fprintf(stderr, "%s: the display program did not answer the control hello within %d s\n",
              kName, limitMs / 1000);
   }
   return false;
}

/*
 * Why the console ended, as far as the control session told it: a
 * failure, so on standard error with the line that says what failed. A
 * generic socket error says nothing the program's own message did not.
 */
void
ParentUIReportEnd(const ParentUISession *s, bool wasConnected)
{
   // A negative code means that no disconnect error was told. errorsShown counts the error
   // messages ParentUIMessageEvents has printed; without one, even the generic error is better
   // than silence.
   if (s->disconnectError < 0 ||
       (s->disconnectError == ASOCKERR_GENERIC && s->errorsShown > 0)) {
      return;
   }
   if (wasConnected) {
      fprintf(stderr, "%s: the console lost its server: %s (error %d)\n", kName,
              AsyncSocket_ErrorText(s->disconnectError), s->disconnectError);
   } else {
      fprintf(stderr, "%s: the display program could not connect to %s: %s (error %d)\n",
              kName, s->opt.server.c_str(), AsyncSocket_ErrorText(s->disconnectError),
              s->disconnectError);
   }
}

/*
 * A run that failed keeps the display program's log, which otherwise
 * goes with the directory made for it, and says where it is.
 */
void
ParentUIKeepLog(ParentUISession *s)
{
   // A directory given with --log-dir stays anyway. Without a log file there is nothing to keep,
   // as after a usage error, which comes here too because main calls this for every code but 0.
   if (!s->opt.logDir.empty() || access(s->parent.LogPath().c_str(), F_OK) != 0) {
      return;
   }
   fprintf(stderr, "%s: the display program's log and output are kept in %s\n", kName,
           s->parent.KeepLogDir().c_str());
}

/* How a wait status ended, in words. */
std::string
ParentUIHowItEnded(int status)
{
   char text[64];
   // Negative values are sorted out first, because the wait macros would read them as some status.
   // On Linux a status of 256 gives "exit status 1" and a status of 9 "killed by signal 9".
   if (status >= 0 && WIFEXITED(status)) {
      snprintf(text, sizeof text, "exit status %d", WEXITSTATUS(status));
   } else if (status >= 0 && WIFSIGNALED(status)) {
      snprintf(text, sizeof text, "killed by signal %d (%s)", WTERMSIG(status),
               strsignal(WTERMSIG(status)));
   } else {
      snprintf(text, sizeof text, "status unknown");
   }
   return text;
}

// Declared ahead because the X error handler below ends the session by it.
int ParentUIEnd(ParentUISession *s);

/*
 * The X server, or our connection to it (xdotool windowkill on the
 * window), went away under the session: Xlib ends this process once the
 * handler returns. The control socket still works: the display program is
 * asked to exit and waited for as at any end, without another X call, and
 * reaped here, so that it neither dies by a signal nor outlives us.
 */
int
ParentUIXIOError(Display *)
{
   fprintf(stderr, "%s: lost the X display; ending the display program\n", kName);
   if (gSession != nullptr && gDisplayPid > 0) {
      // With display null, ParentUIXEvents and ParentUIFitWindow return before any Xlib call.
      // ParentUIEnd runs both through ParentUI_Step, and a call on the dead connection would fail
      // again inside this handler.
      gSession->display = nullptr;
      int status = ParentUIEnd(gSession);
      fprintf(stderr, "%s: the display program ended: %s\n", kName,
              ParentUIHowItEnded(status).c_str());
      ParentUIKeepLog(gSession);
   } else if (gDisplayPid > 0) {
      // Without a session there is no control socket to ask through, so the signal is what is
      // left.
      kill(gDisplayPid, SIGTERM);
   }
   return 0;
}

bool
ParentUIOpenWindow(ParentUISession *s)
{
   Display *d = XOpenDisplay(s->opt.display.c_str());
   if (d == nullptr) {
      fprintf(stderr, "%s: cannot open the X display '%s'\n", kName, s->opt.display.c_str());
      return false;
   }
   s->display = d;
   // The handler is process-wide and relies on gSession, which ParentUIMain sets before it opens
   // the window.
   XSetIOErrorHandler(ParentUIXIOError);
   /* A first size until the program reports the guest's desktop. */
   s->width = 640;
   s->height = 480;
   Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, s->width, s->height, 0, 0,
                                  BlackPixel(d, DefaultScreen(d)));
   std::string title = "nelvor-lumivex: " + s->opt.server;
   XStoreName(d, w, title.c_str());
   Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
   // By naming WM_DELETE_WINDOW the program asks the window manager to send a ClientMessage when
   // the user closes the window. Otherwise the manager may cut the X connection, which would end
   // this process through the I/O error handler.
   Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
   XSetWMProtocols(d, w, &del, 1);
   // Brings the DestroyNotify by which ParentUIXEvents notices that the window was destroyed by
   // someone else.
   XSelectInput(d, w, StructureNotifyMask);
   XMapWindow(d, w);
   // The server has then handled the requests and the window exists there, before its id is given
   // to another process.
   XSync(d, False);
   s->top = w;
   s->wmProtocols = protocols;
   s->wmDelete = del;
   return true;
}

/* The bounding box of the defined screens: the desktop window 0 shows. */
void
ParentUIDesktopSize(const ParentUISession *s, uint32_t *w, uint32_t *h)
{
   // 64 bits keep position plus size from overflowing. Screens of 1920x1080 at 0,0 and 1280x1024
   // at 1920,0 give 3200x1080. The box starts at the origin, so with no screens the result is 0x0.
   int64_t right = 0, bottom = 0;
   for (const auto &e : s->screens) {
      const ParentUIScreen &sc = e.second;
      right = std::max<int64_t>(right, (int64_t)sc.x + sc.width);
      bottom = std::max<int64_t>(bottom, (int64_t)sc.y + sc.height);
   }
   *w = (uint32_t)right;
   *h = (uint32_t)bottom;
}

/* Sizes the top-level window to the desktop and shows it in window 0. */
void
ParentUIFitWindow(ParentUISession *s)
{
   uint32_t w, h;
   ParentUIDesktopSize(s, &w, &h);
   // Nothing to do without a screen, without the X connection, or when the size is unchanged. The
   // size counts as unchanged only once window 0 is defined: a guest whose desktop happens to be
   // 640x480, like the first size, still has to get its window.
   if (w == 0 || h == 0 || (s->window0Defined && w == s->width && h == s->height) ||
       s->display == nullptr) {
      return;
   }
   Display *d = static_cast<Display *>(s->display);
   XResizeWindow(d, s->top, w, h);
   // The resize reaches the X server before the display program is told of the new size over its
   // own connection.
   XSync(d, False);
   s->width = w;
   s->height = h;
   QELControlState *cs = s->parent.Control().state;
   if (!s->window0Defined) {
      // Only the first size defines the window; later ones update it. If this fails,
      // window0Defined stays false and the next screen report tries again.
      s->window0Defined = s->parent.DefineWindow0(s->top, (int)w, (int)h);
      return;
   }
   // The same rectangle serves as source and destination, so the desktop is shown one to one,
   // without scaling.
   Rect rect = { 0, 0, (int32_t)w, (int32_t)h };
   QELControlWindowDest dest = {};
   dest.hostWindowHandle = s->top;
   dest.hostWindowWidth = w;
   dest.hostWindowHeight = h;
   QELControl_UpdateWindowSource(cs, 0, &rect, QELCONTROL_INVALID_ID);
   QELControl_UpdateWindowDest(cs, 0, &rect, &dest);
}

/* The codec's reports since the last step. */
void
ParentUIControlEvents(ParentUISession *s)
{
   // The list is not emptied here; eventsSeen remembers how far it was read, so that each report
   // is handled once however often the step runs.
   std::vector<std::string> &events = s->parent.Control().events;
   // Several screen reports in one batch lead to a single resize, made when the whole new layout
   // is known.
   bool screensChanged = false;
   for (; s->eventsSeen < events.size(); s->eventsSeen++) {
      const std::string &e = events[s->eventsSeen];
      unsigned id, width, height, defined, hint;
      int x, y;
      if (sscanf(e.c_str(), "Screen %u %d,%d %ux%u defined=%u hint=%u", &id, &x, &y, &width,
                 &height, &defined, &hint) == 7) {
         // A screen that is no longer defined, or has no area, leaves the map, so it stops
         // counting for the desktop size.
         if (defined != 0 && width > 0 && height > 0) {
            s->screens[id] = { x, y, width, height };
         } else {
            s->screens.erase(id);
         }
         screensChanged = true;
      } else if (e == "HostWindow 0") {
         s->window0Shown = true;
      } else if (sscanf(e.c_str(), "RQELDisconnected %u", &id) == 1) {
         // Also ends the wait for the connection in ParentUIMain. The number reported is kept as
         // the socket error that ParentUIReportEnd puts into words.
         s->disconnected = true;
         s->disconnectError = (int)id;
      } else if (sscanf(e.c_str(), "Grab %u", &id) == 1) {
         /* Said, so whoever drives the session knows when keys reach the console. */
         if ((id == QELCONTROL_GRAB_GRABBED) != (s->grabState == QELCONTROL_GRAB_GRABBED)) {
            printf("%s: input %s\n", kName, id == QELCONTROL_GRAB_GRABBED ? "grabbed" : "released");
         }
         // Stored for every report, while the line above is printed only when the input goes into
         // or out of the grabbed state; a change between two other states is silent.
         s->grabState = id;
      }
   }
   if (screensChanged) {
      ParentUIFitWindow(s);
   }
}

void
ParentUIXEvents(ParentUISession *s)
{
   Display *d = static_cast<Display *>(s->display);
   if (d == nullptr) {
      return;   /* the window is not made yet */
   }
   // XPending does not block, and XNextEvent is called only when an event is there, so the step
   // cannot hang on a quiet X connection.
   while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == ClientMessage && ev.xclient.message_type == s->wmProtocols &&
          (unsigned long)ev.xclient.data.l[0] == s->wmDelete) {
         // The window is left as it is; the flag makes ParentUI_QuitAsked true, and the window
         // goes after the display program has ended.
         s->closed = true;
      } else if (ev.type == DestroyNotify && ev.xdestroywindow.window == s->top) {
         s->closed = true;
      }
   }
}

bool
ParentUIAnswer(ParentUISession *s, const std::string &event, int choice)
{
   VmdbCtx *ctx = s->parent.ui.ctx;
   // The Vmdb calls take the whole path, while Get elsewhere is given the event's path without the
   // component in front.
   std::string base = s->parent.Component() + event;
   // Both values go into one transaction; the result tells whether ending it succeeded.
   Vmdb_BeginTransaction(ctx);
   Vmdb_SetBool(ctx, (base + "input/suppress").c_str(), false);
   Vmdb_SetInt(ctx, (base + "input/choice").c_str(), choice);
   return Vmdb_EndTransaction(ctx, true) >= 0;
}

/* The choices of an event as text, for the terminal. */
std::vector<std::string>
ParentUIChoices(ParentUISession *s, const std::string &event)
{
   // The position in the returned list is the number written as the answer, so the order matters:
   // for "yesNo", 0 is Yes and 1 is No. A type not known here falls through to a lone OK.
   std::string type = s->parent.Get(event + "choiceType");
   if (type == "yesNo") {
      return { "Yes", "No" };
   }
   if (type == "okCancel") {
      return { "OK", "Cancel" };
   }
   if (type == "retryCancel") {
      return { "Retry", "Cancel" };
   }
   if (type == "retryAbort") {
      return { "Retry", "Abort" };
   }
   if (type == "custom") {
      std::vector<std::string> out;
      // The keys are numbered in hexadecimal, so the eleventh choice is "#a". The first number
      // without a text ends the list.
      for (int i = 0; i < 16; i++) {
         char key[64];
         snprintf(key, sizeof key, "choiceType/custom/choice/#%x/text", i);
         std::string text = s->parent.Get(event + key);
         if (text == "(unset)") {
            break;
         }
         out.push_back(text);
      }
      return out;
   }
   return { "OK" };
}

/* Reads what the terminal has; true with a whole line in *line. */
bool
ParentUIReadLine(ParentUISession *s, std::string *line)
{
   // A poll timeout of 0 means that this never waits for the user. Bytes are taken one at a time
   // up to the line end, and an unfinished line stays in s->typed until a later step brings the
   // rest.
   struct pollfd p = { 0, POLLIN, 0 };
   while (poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0) {
      char c;
      if (read(0, &c, 1) != 1) {
         *line = s->typed;
         s->typed.clear();
         return true;   /* the end of input takes the default */
      }
      if (c == '\n') {
         *line = s->typed;
         s->typed.clear();
         return true;
      }
      s->typed += c;
   }
   return false;
}

/* Message events: each answered with its default, or asked on the terminal. */
void
ParentUIMessageEvents(ParentUISession *s)
{
   // Messages are read from the database, so there is nothing to do before that connection exists.
   if (s->parent.ui.ctx == nullptr) {
      return;
   }
   int64_t now = ParentUINowMs();
   // ParentUI_Step runs at every turn of the poll loop, so the events are looked through at most
   // once in 100 ms. While a question is open this pause does not apply, and typed input is taken
   // at once.
   if (s->asking.empty() && now - s->lastAnswerMs < 100) {
      return;
   }
   s->lastAnswerMs = now;
   if (!s->asking.empty()) {
      const std::string &e = s->asking;
      // A choice of "-1" means not answered yet. If the message was answered or withdrawn in the
      // meantime, the question is dropped, and a line typed later does not answer it.
      if (s->parent.Get(e + "input/choice") != "-1" || s->parent.Get(e + "revoked") == "1") {
         s->asking.clear();
         return;
      }
      std::string line;
      if (!ParentUIReadLine(s, &line)) {
         return;
      }
      int def = atoi(s->parent.Get(e + "defaultChoice").c_str());
      size_t count = ParentUIChoices(s, e).size();
      char *end = nullptr;
      long choice = strtol(line.c_str(), &end, 10);
      // An empty line has to be told apart from "0", since strtol gives 0 for both and the default
      // may be another choice.
      if (line.empty()) {
         choice = def;
      } else if (*end != '\0' || choice < 0 || (size_t)choice >= count) {
         // s->asking stays set, so the next line is taken as another try. With Yes and No, "2",
         // "-1" and "yes" all end here.
         printf("Answer with a number from 0 to %zu (empty: %d): ", count - 1, def);
         fflush(stdout);
         return;
      }
      // e refers to s->asking itself, so the question is cleared only after the answer has been
      // written.
      ParentUIAnswer(s, e, (int)choice);
      s->asking.clear();
      return;
   }
   for (const std::string &e : s->parent.Events()) {
      // Left out are events that want no answer, those already answered and those withdrawn. An
      // answer given below changes the "-1", which keeps the same event from being printed again.
      if (s->parent.Get(e + "prompt") != "1" || s->parent.Get(e + "input/choice") != "-1" ||
          s->parent.Get(e + "revoked") == "1") {
         continue;
      }
      int def = atoi(s->parent.Get(e + "defaultChoice").c_str());
      std::vector<std::string> choices = ParentUIChoices(s, e);
      // A default outside the list becomes the first choice, as a default of 2 would for Yes and
      // No.
      if (def < 0 || (size_t)def >= choices.size()) {
         def = 0;
      }
      std::string text = s->parent.Get(e + "text");
      while (!text.empty() && text.back() == '\n') {
         text.pop_back();
      }
      std::string type = s->parent.Get(e + "type");
      printf("%s [%s]: %s\n", kName, type.c_str(), text.c_str());
      // Adds 1 for an error and 0 for any other type; ParentUIReportEnd uses the count to leave
      // out a generic socket error.
      s->errorsShown += type == "error";
      if (s->parent.Get(e + "id") == "msg.qel.vncClientPasswordNeeded") {
         printf("%s: give the VNC password as the first line of a file: --password-file FILE\n",
                kName);
      }
      // One question at a time: the function returns after printing it, and other waiting messages
      // come up once it is settled.
      if (s->opt.ask) {
         for (size_t i = 0; i < choices.size(); i++) {
            printf("  %zu: %s%s\n", i, choices[i].c_str(), (int)i == def ? " (default)" : "");
         }
         printf("Answer (empty: %d): ", def);
         fflush(stdout);
         s->asking = e;
         return;
      }
      printf("%s: answered with the default, %s\n", kName, choices[(size_t)def].c_str());
      ParentUIAnswer(s, e, def);
   }
}

/* Saves a screenshot where SIGUSR1 asked for one. */
void
ParentUISignalledShot(ParentUISession *s)
{
   std::vector<uint8_t> png;
   ParentUIImage img;
   char name[64];
   // The number is used up even when the screenshot fails, so the names begin with
   // screenshot-1.png and may have gaps.
   snprintf(name, sizeof name, "screenshot-%d.png", ++s->shotSerial);
   std::string path = s->opt.shotDir + "/" + name;
   if (!ParentUI_TakeScreenshot(s, &png, &img, 10000) ||
       !nvltest::WriteFile(path, std::string(png.begin(), png.end()))) {
      fprintf(stderr, "%s: the screenshot failed\n", kName);
      return;
   }
   printf("screenshot: %s (%ux%u)\n", path.c_str(), img.width, img.height);
}

/* Asks the program to exit and waits for it; stops it by pid if it does not. */
int
ParentUIEnd(ParentUISession *s)
{
   nvltest::FakeParent &p = s->parent;
   if (p.Running()) {
      // The exit request needs a live control session. If there is none yet, or the program has
      // closed it, closing the database connection is the way to let it know.
      if (p.Control().state != nullptr && !p.Control().peerClosed) {
         QELControl_RequestQELExit(p.Control().state);
      } else {
         p.CloseVmdb();
      }
      // From here on ParentUI_QuitAsked no longer tells of a Ctrl-C. The wait below looks only at
      // whether the program still runs, so another Ctrl-C does not cut it short.
      gQuit = 0;
      // The full step is kept up during the shutdown, so that messages the program raises while it
      // ends are still shown and answered.
      auto step = [s] {
         ParentUI_Step(s);
         return !s->parent.Running();
      };
      if (!nvltest::RunPollUntil(step, 20000)) {
         fprintf(stderr, "%s: the display program did not end; stopping it (pid %d)\n", kName,
                 (int)p.Pid());
      }
   }
   /* What the program said last (why the console ended, say) is read before it is closed. */
   ParentUI_Step(s);
   int status = p.WaitExit(0);
   p.Stop();
   // The pid may be reused once the process is gone; with -1 the X error handler leaves it alone.
   gDisplayPid = -1;
   return status;
}

/* The display program's exit status as ours. */
int
ParentUIExitCode(int status)
{
   // Every failure becomes 1, whatever the program's own status was, which keeps 2 for usage
   // errors.
   if (status >= 0 && WIFEXITED(status)) {
      return WEXITSTATUS(status) == 0 ? 0 : 1;
   }
   return 1;
}

} // namespace


bool
ParentUI_QuitAsked(const ParentUISession *s)
{
   // A closed window stays on record, while ParentUIEnd clears gQuit.
   return gQuit != 0 || s->closed;
}


void
ParentUI_Step(ParentUISession *s)
{
   // The order matters: Pump takes in what the control session received, and the next call reads
   // the events it left. Messages come last, so what is printed for them follows the state changes
   // of the same step.
   s->parent.Control().Pump();
   ParentUIControlEvents(s);
   ParentUIXEvents(s);
   ParentUIMessageEvents(s);
}


// Steps the session until pred holds, for at most ms. False stands for three cases: time ran out,
// the user asked to quit, or the display program ended. A caller that needs to know which must
// test for it. pred is called after the step, so it sees fresh state, and not at all once
// quitting.
bool
ParentUI_Wait(ParentUISession *s, const std::function<bool()> &pred, int ms)
{
   bool quit = false;
   bool ok = nvltest::RunPollUntil(
      [&] {
         ParentUI_Step(s);
         quit = ParentUI_QuitAsked(s) || !s->parent.Running();
         return quit || pred();
      },
      ms);
   return ok && !quit;
}


bool
ParentUI_TakeScreenshot(ParentUISession *s, std::vector<uint8_t> *png, ParentUIImage *img,
                        int ms)
{
   nvltest::QELUIPeer &c = s->parent.Control();
   if (c.state == nullptr) {
      return false;
   }
   // Responses to earlier requests are already in the count, so the wait is for one more than
   // before. The response must also leave exactly one image, or the call fails.
   size_t before = c.Count(QELCONTROL_CMD_AsyncScreenshotResponse);
   QELControl_AsyncScreenshotRequest(c.state, 1);
   if (!ParentUI_Wait(s, [&] { return c.Count(QELCONTROL_CMD_AsyncScreenshotResponse) > before; },
                      ms) ||
       c.shots.size() != 1) {
      return false;
   }
   *png = c.shots[0];
   return ParentUI_DecodePNG(png->data(), png->size(), img);
}


bool
ParentUI_SettledScreenshot(ParentUISession *s, std::vector<uint8_t> *png, ParentUIImage *img)
{
   // The console counts as settled when two screenshots, taken at least 200 ms apart, have the
   // same pixels. The 5 s are checked before each round, so a round under way is finished.
   int64_t end = ParentUINowMs() + 5000;
   std::vector<uint8_t> lastPng;
   ParentUIImage last;
   if (!ParentUI_TakeScreenshot(s, &lastPng, &last, 5000)) {
      return false;
   }
   while (ParentUINowMs() < end) {
      int64_t due = ParentUINowMs() + 200;
      // A sleep that keeps the session going: the control socket, the window and the messages are
      // served during the pause. Its result is not needed, as a quit is tested next.
      ParentUI_Wait(s, [&] { return ParentUINowMs() >= due; }, 1000);
      if (ParentUI_QuitAsked(s) || !ParentUI_TakeScreenshot(s, png, img, 5000)) {
         return false;
      }
      // The decoded pixels are compared, not the PNG bytes. On success *png and *img hold the
      // later of the two equal screenshots.
      if (ParentUI_CountDifferences(*img, last) == 0) {
         return true;
      }
      // The newer screenshot becomes the one the next round compares with.
      lastPng.swap(*png);
      std::swap(last, *img);
   }
   return false;
}


bool
ParentUI_RunProgram(const std::vector<std::string> &argv)
{
   // True only if the program started, exited by itself and returned 0; death by a signal is a
   // failure. The session is not stepped while this waits.
   nvltest::Process p;
   if (!p.Start(argv)) {
      return false;
   }
   int status = p.Wait();
   return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}


static int
ParentUIMain(ParentUISession *s, int argc, char **argv)
{
   bool help = false;
   if (!ParentUIParseOptions(argc, argv, &s->opt, &help)) {
      return 2;
   }
   if (help) {
      fputs(kUsage, stdout);
      return 0;
   }
   const ParentUIOptions &o = s->opt;
   gSession = s;
   /* Children (the display program, xdotool) see the console's display. */
   setenv("DISPLAY", o.display.c_str(), 1);

   // The flags stay zero, so SA_RESTART is not set. With these handlers a Ctrl-C no longer kills
   // this process outright but lets it end the display program first.
   struct sigaction sa = {};
   sa.sa_handler = ParentUISignal;
   sigemptyset(&sa.sa_mask);
   sigaction(SIGINT, &sa, nullptr);
   sigaction(SIGTERM, &sa, nullptr);
   sigaction(SIGHUP, &sa, nullptr);
   sigaction(SIGUSR1, &sa, nullptr);

   PollDefaultOptions po = { true, nullptr, nullptr };
   PollDefault_Init(&po);

   std::string password;
   // Read before anything is connected or started, so a failure can return without cleaning up.
   if (!o.passwordFile.empty() && !ParentUIReadPassword(o.passwordFile, &password)) {
      return 1;
   }
   /* A program that cannot start would only show as a connection that never came. */
   if (!o.program.empty() && (ParentUIIsDir(o.program) || access(o.program.c_str(), X_OK) != 0)) {
      fprintf(stderr, "%s: cannot run the display program '%s': %s\n", kName, o.program.c_str(),
              ParentUIIsDir(o.program) ? "Is a directory" : strerror(errno));
      return 1;
   }
   // Stays -1 for a URL and on the generic road, where the display program makes the connection
   // itself.
   int serverFd = -1;
   if (!o.url && !o.Generic()) {
      serverFd = ParentUIConnectTcp(o.host, o.port, o.timeLimitS);
      if (serverFd < 0) {
         return 1;
      }
   }

   nvltest::FakeParentOptions fo;
   fo.program = o.program;
   fo.display = o.display;
   fo.logDir = o.logDir;
   if (o.url) {
      // The start options follow the road: "-W" for a URL, "-I" with "--wait-for-vnc" for the
      // generic one, "-I" alone for plain host:port, and none of them for host:port with TLS.
      fo.args.push_back("-W");
   } else if (o.Generic()) {
      fo.args.insert(fo.args.end(), { "-I", "--wait-for-vnc" });
   } else if (!o.tls) {
      fo.args.push_back("-I");
   }
   /* The program tells its last reports (a lost server, say) before it exits. */
   fo.args.push_back("--wait-for-qelControl");
   if (o.noTlsChecks) {
      fo.args.insert(fo.args.end(), { "--ssl-checks", "off" });
   }
   for (const std::string &kv : o.sets) {
      fo.args.insert(fo.args.end(), { "-s", kv });
   }
   nvltest::FakeParent &p = s->parent;
   /* While the program waits for its hello, its messages are shown and answered. */
   p.answerHook = [s] { ParentUIMessageEvents(s); };
   if (!p.Start(fo)) {
      fprintf(stderr, "%s: cannot start the display program\n", kName);
      return 1;
   }
   // Set before the window is opened, since the X error handler needs it from then on. Every
   // return after this point goes through ParentUIEnd.
   gDisplayPid = p.Pid();
   printf("%s: pid %d (SIGUSR1 saves a screenshot in %s); display program pid %d, log %s\n",
          kName, (int)getpid(), o.shotDir.c_str(), (int)p.Pid(), p.LogPath().c_str());
   /*
    * The window is made while the program starts: nothing of it is needed
    * before the program reports the guest's screens.
    */
   if (!ParentUIOpenWindow(s)) {
      ParentUIEnd(s);
      return 1;
   }
   bool sent = true;
   if (!o.Generic()) {
      // The record names the server for the certificate check: --tls-name if given, else the host.
      // It goes out together with the connected socket, or with -1 for a URL.
      nvltest::HandoverRecord record =
         o.url ? nvltest::HandoverRecord::WebSocket(o.server, o.thumbprint)
               : nvltest::HandoverRecord::Socket(o.tlsName.empty() ? o.host : o.tlsName,
                                                 o.thumbprint);
      sent = p.SendRecord(record, serverFd);
   }
   // Our copy is of no use after the hand-over. Left open, it would keep the TCP connection up
   // even after the display program had closed its own.
   if (serverFd >= 0) {
      close(serverFd);
   }
   /*
    * The control session comes first, as soon as the program listens: a
    * failure it reports reaches the parent, and on the generic road it is
    * where the server is named. A failed connection is shown to the user;
    * the session answers it meanwhile.
    */
   int limitMs = o.timeLimitS * 1000;
   bool connected = false;
   bool timedOut = false;
   auto waitConnected = [&] {
      int64_t end = ParentUINowMs() + limitMs;
      /* A connection the program already reported failed ends the wait. */
      bool up = ParentUI_Wait(
         s, [s, &p] { return s->disconnected || p.Get("remote/connected") == "1"; }, limitMs);
      // The wait also succeeds when a disconnect is reported, so that case is turned into a
      // failure here.
      up = up && !s->disconnected;
      // A timeout is claimed only if the whole limit has passed with the program running and no
      // wish to quit; otherwise the messages below would blame the server for another cause.
      timedOut = !up && p.Running() && !ParentUI_QuitAsked(s) && ParentUINowMs() >= end;
      return up;
   };
   // Each step needs the one before, and the first failure skips the rest. The control session and
   // the connection each get the full limit, so with the default of 60 s these two waits can take
   // 120 s together.
   connected = sent && p.ConnectVmdb() && ParentUIConnectControl(s, limitMs) &&
               (!o.Generic() ||
                QELControl_RQELConnectToVNC(p.Control().state, o.host.c_str(),
                                            (uint32_t)atoi(o.port.c_str()), password.c_str())) &&
               waitConnected();
   explicit_bzero(password.data(), password.size());
   if (!connected) {
      // Asked before ParentUIEnd, which clears gQuit; afterwards a Ctrl-C would look like a failed
      // connection and give exit status 1 instead of 0.
      bool asked = ParentUI_QuitAsked(s);
      ParentUIEnd(s);
      if (asked) {
         printf("%s: ending the display program\n", kName);
         return 0;
      }
      if (s->disconnected) {
         ParentUIReportEnd(s, false);
      } else if (timedOut && !o.url && !o.Generic()) {
         // On this road the TCP connection was made here and did succeed, so what is lacking can
         // only have come after it. For a URL or the generic road that is not known, hence the
         // broader message below.
         fprintf(stderr, "%s: %s answered the connection but sent no RFB greeting within %d s\n",
                 kName, o.server.c_str(), o.timeLimitS);
      } else if (timedOut) {
         fprintf(stderr, "%s: no console from %s within %d s: no answer to the connection or "
                         "no RFB greeting\n",
                 kName, o.server.c_str(), o.timeLimitS);
      }
      fprintf(stderr, "%s: the display program did not connect to %s; its log: %s\n", kName,
              o.server.c_str(), p.LogPath().c_str());
      return 1;
   }

   int code = 0;
   if (!o.qmp.empty()) {
      code = ParentUI_CheckQemu(s);
      ParentUIEnd(s);
      return code;
   }
   if (!o.screenshot.empty()) {
      std::vector<uint8_t> png;
      ParentUIImage img;
      // The first wait is for the console to appear in window 0 and has its own limit of 60 s,
      // apart from --time-limit. Only then can it be watched for settling.
      bool shown = ParentUI_Wait(s, [s] { return s->window0Shown; }, 60000);
      if (!shown || !ParentUI_SettledScreenshot(s, &png, &img) ||
          !nvltest::WriteFile(o.screenshot, std::string(png.begin(), png.end()))) {
         fprintf(stderr, "%s: no settled screenshot of the console\n", kName);
         code = 1;
      } else {
         printf("screenshot: %s (%ux%u)\n", o.screenshot.c_str(), img.width, img.height);
      }
      ParentUIEnd(s);
      return code;
   }

   /* The interactive session: until Ctrl-C, the closed window or the program's own end. */
   for (;;) {
      // The result is not used: a signal, a quit, the program's end and the passing second all
      // come back here, and the tests below find out which it was.
      ParentUI_Wait(s, [] { return gShot != 0; }, 1000);
      if (gShot != 0) {
         // Cleared before the work, so that a SIGUSR1 arriving during the screenshot asks for
         // another one.
         gShot = 0;
         ParentUISignalledShot(s);
      }
      // Tested before Running: when the user has asked to quit, the display program's own status
      // decides the exit code, even if it has already ended.
      if (ParentUI_QuitAsked(s)) {
         printf("%s: ending the display program\n", kName);
         return ParentUIExitCode(ParentUIEnd(s));
      }
      if (!p.Running()) {
         // The program is gone already, but this still reads its last reports, which
         // ParentUIReportEnd needs, and collects its exit status.
         int status = ParentUIEnd(s);
         ParentUIReportEnd(s, true);
         fprintf(stderr, "%s: the display program ended (%s)\n", kName,
                 ParentUIHowItEnded(status).c_str());
         /* The console ended without the user asking: that is a failure of the session. */
         return 1;
      }
   }
}


int
main(int argc, char **argv)
{
   // Line by line, even into a pipe or a file, so that whoever drives this program sees each
   // message when it is printed.
   setvbuf(stdout, nullptr, _IOLBF, 0);
   ParentUISession session;
   int code = ParentUIMain(&session, argc, argv);
   // Done while the session still exists, because the log directory made for it goes with it.
   if (code != 0) {
      ParentUIKeepLog(&session);
   }
   // Closed last, after the display program that draws into the window has ended. It is null if
   // the window was never opened.
   if (session.display != nullptr) {
      XCloseDisplay(static_cast<Display *>(session.display));
   }
   return code;
}
