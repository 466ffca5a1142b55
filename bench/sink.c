/* A fast SMTP sink for the bench.
 *
 *   vx_bench_sink --cert PEM --key PEM [--plain PORT] [--starttls PORT] [--implicit PORT]
 *
 * Listens on 127.0.0.1 on up to three ports: plain SMTP, STARTTLS (required before
 * AUTH and MAIL) and implicit TLS. It speaks just enough ESMTP for a submission
 * client: EHLO (SIZE, 8BITMIME, AUTH PLAIN LOGIN, STARTTLS), AUTH (any login is
 * taken, but one is required before MAIL), MAIL, RCPT, DATA, RSET, NOOP, QUIT.
 * The message data is read in large chunks and dropped; each RCPT costs one
 * read and one write. Sessions are served one at a time, in the order the
 * clients connect.
 *
 * Standard input carries commands from the bench, one per line; each gets one
 * line of answer on standard output:
 *   capture PATH   the next message is written to PATH (dot-unstuffed, without
 *                  the end mark), its envelope to PATH.env ("ehlo NAME",
 *                  "from ADDR", then one "rcpt ADDR" a line)        -> "ok"
 *   stats          the count of messages taken so far, the last one's
 *                  recipients, DATA bytes on the wire, TLS and login, and
 *                  the sink's own CPU time so far
 *                  -> "messages N rcpts N bytes N tls 0|1 auth 0|1 cpu_us N"
 * End of input (or "quit") ends the sink. "ready" is printed once the ports
 * are open.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

enum { BUF_CAP = 1 << 20, HEADROOM = 8, IO_TIMEOUT_S = 120 };
enum mode { PLAIN, STARTTLS, IMPLICIT };

static SSL_CTX *tls_ctx;
static char *capture_path;  /* set by "capture", cleared once a message is kept */

static struct {
    unsigned long long messages, rcpts, bytes;
    int tls, auth;
} last;

struct conn {
    int fd;
    SSL *ssl;
    char *buf;  /* BUF_CAP bytes with HEADROOM writable bytes before them */
    size_t pos, len;
};

/* The envelope of the current transaction, kept only while a capture is armed. */
struct envelope {
    char *text;
    size_t len, cap;
};

static void env_add(struct envelope *e, const char *word, const char *s, size_t n)
{
    size_t need = e->len + strlen(word) + n + 3;
    if (need > e->cap) {
        e->cap = need * 2;
        e->text = realloc(e->text, e->cap);
        if (!e->text) abort();
    }
    e->len += (size_t)sprintf(e->text + e->len, "%s %.*s\n", word, (int)n, s);
}

static long conn_read(struct conn *c, char *dst, size_t cap)
{
    if (c->ssl) {
        size_t got = 0;
        int r = SSL_read_ex(c->ssl, dst, cap, &got);
        if (r == 1) return (long)got;
        return SSL_get_error(c->ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    for (;;) {
        ssize_t n = read(c->fd, dst, cap);
        if (n < 0 && errno == EINTR) continue;
        return (long)n;
    }
}

static int conn_write(struct conn *c, const char *s, size_t n)
{
    while (n > 0) {
        if (c->ssl) {
            size_t put = 0;
            if (SSL_write_ex(c->ssl, s, n, &put) != 1) return -1;
            s += put;
            n -= put;
        } else {
            ssize_t put = send(c->fd, s, n, MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return -1;
            s += put;
            n -= (size_t)put;
        }
    }
    return 0;
}

static int reply(struct conn *c, const char *text)
{
    return conn_write(c, text, strlen(text));
}

/* The next command line, without its line end; NULL when the client is gone
 * or the line is longer than the buffer. */
static char *read_line(struct conn *c, size_t *n)
{
    for (;;) {
        char *start = c->buf + c->pos;
        char *nl = memchr(start, '\n', c->len - c->pos);
        if (nl) {
            c->pos = (size_t)(nl - c->buf) + 1;
            *nl = '\0';
            if (nl > start && nl[-1] == '\r') *--nl = '\0';
            *n = (size_t)(nl - start);
            return start;
        }
        if (c->pos > 0) {
            memmove(c->buf, start, c->len - c->pos);
            c->len -= c->pos;
            c->pos = 0;
        }
        if (c->len == BUF_CAP) return NULL;
        long got = conn_read(c, c->buf + c->len, BUF_CAP - c->len);
        if (got <= 0) return NULL;
        c->len += (size_t)got;
    }
}

/* Writes message content to a capture file with the dot-stuffing taken out:
 * a period that starts a line is dropped. */
struct unstuffer {
    FILE *f;
    int line_start, cr;
};

static void unstuff(struct unstuffer *u, const char *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        char ch = p[i];
        if (!(u->line_start && ch == '.')) putc_unlocked(ch, u->f);
        u->line_start = u->cr && ch == '\n';
        u->cr = ch == '\r';
    }
}

/* Reads the message data up to the end mark (CR LF . CR LF, where the line
 * before DATA counts as ended). The search runs over each chunk with the
 * last four bytes before it in front, so a mark split between two reads is
 * found. Content goes to `u` when given; the last two bytes seen are held
 * back until the next chunk shows whether they belong to the mark. Bytes
 * after the mark stay buffered as commands. Returns the DATA bytes on the
 * wire (end mark included), or -1 when the client is gone. */
static long long read_data(struct conn *c, struct unstuffer *u)
{
    char *w = c->buf - 4;
    size_t n = c->len - c->pos;
    memmove(c->buf, c->buf + c->pos, n);
    c->pos = c->len = 0;
    memcpy(w, "\0\0\r\n", 4);
    size_t held = 0;  /* bytes at the end of the last window not yet written */
    unsigned long long total = 0;
    for (;;) {
        if (n == 0) {
            long got = conn_read(c, c->buf, BUF_CAP);
            if (got <= 0) return -1;
            n = (size_t)got;
        }
        total += n;
        char *hit = memmem(w, n + 4, "\r\n.\r\n", 5);
        size_t from = 4 - held, end = hit ? (size_t)(hit - w) + 2 : n + 2;
        if (end < from) end = from;  /* a short read: nothing to write yet */
        if (u) unstuff(u, w + from, end - from);
        if (hit) {
            size_t after = (size_t)(hit - w) + 5;
            c->len = n + 4 - after;
            memmove(c->buf, w + after, c->len);
            return (long long)(total - c->len);
        }
        held = n + 4 - end;
        memmove(w, w + n, 4);
        n = 0;
    }
}

static int start_tls(struct conn *c)
{
    c->ssl = SSL_new(tls_ctx);
    if (!c->ssl || SSL_set_fd(c->ssl, c->fd) != 1 || SSL_accept(c->ssl) != 1) {
        ERR_print_errors_fp(stderr);
        return -1;
    }
    return 0;
}

/* The text after `verb` and blanks, or NULL when the line is not that verb. */
static char *after_verb(char *line, size_t n, const char *verb)
{
    size_t v = strlen(verb);
    if (n < v || strncasecmp(line, verb, v) != 0 || (n > v && line[v] != ' ')) return NULL;
    line += v;
    while (*line == ' ') line++;
    return line;
}

/* The address between < and > in a MAIL or RCPT argument. */
static const char *address(const char *arg, size_t *n)
{
    const char *lt = strchr(arg, '<'), *gt = lt ? strchr(lt, '>') : NULL;
    if (!gt) {
        *n = strcspn(arg, " ");
        return arg;
    }
    *n = (size_t)(gt - lt - 1);
    return lt + 1;
}

static void write_capture_envelope(const struct envelope *e)
{
    size_t len = strlen(capture_path);
    char *path = malloc(len + 5);
    if (!path) abort();
    memcpy(path, capture_path, len);
    memcpy(path + len, ".env", 5);
    FILE *f = fopen(path, "wb");
    if (!f || fwrite(e->text, 1, e->len, f) != e->len || fclose(f) != 0)
        fprintf(stderr, "sink: cannot write %s\n", path);
    free(path);
}

static void session(int fd, enum mode mode, char *buf)
{
    struct conn c = {.fd = fd, .buf = buf};
    struct envelope env = {0};
    struct timeval tv = {.tv_sec = IO_TIMEOUT_S};
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (mode == IMPLICIT && start_tls(&c) != 0) goto done;
    if (reply(&c, "220 sink.test ESMTP\r\n") != 0) goto done;

    int authed = 0, mail = 0;
    unsigned long long rcpts = 0;
    char ehlo[256] = "";
    for (;;) {
        size_t n;
        char *line = read_line(&c, &n), *arg;
        if (!line) break;
        int secure = mode != STARTTLS || c.ssl;
        int ok;
        if ((arg = after_verb(line, n, "EHLO"))) {
            snprintf(ehlo, sizeof ehlo, "%s", arg);
            mail = 0;
            ok = reply(&c, !secure ? "250-sink.test\r\n250-SIZE 0\r\n250-8BITMIME\r\n"
                                     "250-AUTH PLAIN LOGIN\r\n250 STARTTLS\r\n"
                                   : "250-sink.test\r\n250-SIZE 0\r\n250-8BITMIME\r\n"
                                     "250 AUTH PLAIN LOGIN\r\n");
        } else if ((arg = after_verb(line, n, "HELO"))) {
            snprintf(ehlo, sizeof ehlo, "%s", arg);
            mail = 0;
            ok = reply(&c, "250 sink.test\r\n");
        } else if (after_verb(line, n, "STARTTLS")) {
            if (secure) {
                ok = reply(&c, "502 5.5.1 no STARTTLS here\r\n");
            } else if (c.pos != c.len) {
                break;  /* commands sent ahead of the handshake: not a client we serve */
            } else {
                if (reply(&c, "220 2.0.0 go ahead\r\n") != 0 || start_tls(&c) != 0) break;
                authed = mail = 0;
                ok = 0;
            }
        } else if ((arg = after_verb(line, n, "AUTH"))) {
            int login = strncasecmp(arg, "LOGIN", 5) == 0;
            int plain = strncasecmp(arg, "PLAIN", 5) == 0;
            int initial = strchr(arg, ' ') != NULL;
            if (!secure) {
                ok = reply(&c, "530 5.7.0 STARTTLS first\r\n");
            } else if (!login && !plain) {
                ok = reply(&c, "504 5.5.4 unknown mechanism\r\n");
            } else {
                /* PLAIN takes one line of credentials, LOGIN two (name, then
                 * password); a given initial response stands for the first. */
                int lines = (login ? 2 : 1) - initial;
                ok = 0;
                for (int i = 0; ok == 0 && i < lines; i++) {
                    const char *ask = plain ? "334 \r\n"
                                      : (i == 0 && !initial) ? "334 VXNlcm5hbWU6\r\n"
                                                             : "334 UGFzc3dvcmQ6\r\n";
                    if (reply(&c, ask) != 0 || !(line = read_line(&c, &n))) ok = -1;
                    else if (strcmp(line, "*") == 0) ok = 1;
                }
                if (ok < 0) break;
                authed = ok == 0;
                ok = reply(&c, authed ? "235 2.7.0 welcome\r\n" : "501 5.0.0 cancelled\r\n");
            }
        } else if ((arg = after_verb(line, n, "MAIL"))) {
            if (!secure || !authed) {
                ok = reply(&c, "530 5.7.0 login first\r\n");
            } else {
                mail = 1;
                rcpts = 0;
                env.len = 0;
                if (capture_path) {
                    size_t an;
                    const char *a = address(arg, &an);
                    env_add(&env, "ehlo", ehlo, strlen(ehlo));
                    env_add(&env, "from", a, an);
                }
                ok = reply(&c, "250 2.1.0 sender ok\r\n");
            }
        } else if ((arg = after_verb(line, n, "RCPT"))) {
            if (!mail) {
                ok = reply(&c, "503 5.5.1 MAIL first\r\n");
            } else {
                rcpts++;
                if (capture_path) {
                    size_t an;
                    const char *a = address(arg, &an);
                    env_add(&env, "rcpt", a, an);
                }
                ok = reply(&c, "250 2.1.5 recipient ok\r\n");
            }
        } else if (after_verb(line, n, "DATA")) {
            if (!mail || rcpts == 0) {
                if (reply(&c, "503 5.5.1 MAIL and RCPT first\r\n") != 0) break;
                continue;
            }
            if (reply(&c, "354 end with <CRLF>.<CRLF>\r\n") != 0) break;
            struct unstuffer u = {.line_start = 1};
            if (capture_path && !(u.f = fopen(capture_path, "wb")))
                fprintf(stderr, "sink: cannot write %s\n", capture_path);
            long long bytes = read_data(&c, u.f ? &u : NULL);
            if (u.f && fclose(u.f) != 0) fprintf(stderr, "sink: cannot write %s\n", capture_path);
            if (bytes < 0) break;
            if (u.f) {
                write_capture_envelope(&env);
                free(capture_path);
                capture_path = NULL;
            }
            last.messages++;
            last.rcpts = rcpts;
            last.bytes = (unsigned long long)bytes;
            last.tls = c.ssl != NULL;
            last.auth = authed;
            mail = 0;
            ok = reply(&c, "250 2.0.0 taken and dropped\r\n");
        } else if (after_verb(line, n, "RSET")) {
            mail = 0;
            ok = reply(&c, "250 2.0.0 ok\r\n");
        } else if (after_verb(line, n, "NOOP")) {
            ok = reply(&c, "250 2.0.0 ok\r\n");
        } else if (after_verb(line, n, "QUIT")) {
            reply(&c, "221 2.0.0 bye\r\n");
            break;
        } else {
            ok = reply(&c, "502 5.5.2 not implemented\r\n");
        }
        if (ok < 0) break;
    }
done:
    if (c.ssl) {
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
    }
    free(env.text);
    close(fd);
}

static int listen_on(int port)
{
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
    int one = 1, fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 64) != 0) {
        fprintf(stderr, "sink: cannot listen on port %d: %s\n", port, strerror(errno));
        exit(2);
    }
    return fd;
}

static void say(const char *fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (write(STDOUT_FILENO, text, (size_t)n) != n) exit(0);
}

/* One command from the bench; returns 0 when the sink should end. */
static int command(char *line)
{
    if (strncmp(line, "capture ", 8) == 0) {
        free(capture_path);
        capture_path = strdup(line + 8);
        say("ok\n");
    } else if (strcmp(line, "stats") == 0) {
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        long long cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL +
                        ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
        say("messages %llu rcpts %llu bytes %llu tls %d auth %d cpu_us %lld\n", last.messages,
            last.rcpts, last.bytes, last.tls, last.auth, cpu);
    } else if (strcmp(line, "quit") == 0) {
        return 0;
    } else {
        say("error unknown command\n");
    }
    return 1;
}

int main(int argc, char **argv)
{
    const char *cert = NULL, *key = NULL;
    int ports[3] = {0, 0, 0};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--cert") == 0) cert = argv[i + 1];
        else if (strcmp(argv[i], "--key") == 0) key = argv[i + 1];
        else if (strcmp(argv[i], "--plain") == 0) ports[PLAIN] = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--starttls") == 0) ports[STARTTLS] = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--implicit") == 0) ports[IMPLICIT] = atoi(argv[i + 1]);
        else {
            fprintf(stderr, "sink: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    if (ports[STARTTLS] || ports[IMPLICIT]) {
        tls_ctx = SSL_CTX_new(TLS_server_method());
        if (!tls_ctx || !cert || !key ||
            SSL_CTX_use_certificate_chain_file(tls_ctx, cert) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_ctx, key, SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(tls_ctx) != 1) {
            fprintf(stderr, "sink: TLS needs a usable --cert and --key\n");
            ERR_print_errors_fp(stderr);
            return 2;
        }
    }

    struct pollfd fds[4] = {{.fd = STDIN_FILENO, .events = POLLIN}};
    enum mode modes[4];
    int nfds = 1;
    for (int m = PLAIN; m <= IMPLICIT; m++) {
        if (!ports[m]) continue;
        modes[nfds] = (enum mode)m;
        fds[nfds++] = (struct pollfd){.fd = listen_on(ports[m]), .events = POLLIN};
    }
    char *mem = malloc(BUF_CAP + HEADROOM);
    if (!mem) return 2;
    say("ready\n");

    char control[4096];
    size_t have = 0;
    for (;;) {
        if (poll(fds, (nfds_t)nfds, -1) < 0) {
            if (errno == EINTR) continue;
            return 2;
        }
        for (int i = 1; i < nfds; i++) {
            if (!(fds[i].revents & POLLIN)) continue;
            int fd = accept4(fds[i].fd, NULL, NULL, SOCK_CLOEXEC);
            if (fd >= 0) session(fd, modes[i], mem + HEADROOM);
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t got = read(STDIN_FILENO, control + have, sizeof control - 1 - have);
            if (got <= 0) return 0;
            have += (size_t)got;
            char *nl;
            while ((nl = memchr(control, '\n', have))) {
                *nl = '\0';
                if (!command(control)) return 0;
                have -= (size_t)(nl + 1 - control);
                memmove(control, nl + 1, have);
            }
            if (have == sizeof control - 1) have = 0;  /* an overlong line: dropped */
        }
    }
}
