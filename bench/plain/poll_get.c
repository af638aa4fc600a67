/*
 * Drives a fixed number of GETs over several connections from a single thread. Each connection has
 * one request outstanding: send_get resets its state, the poll loop gathers the head, takes the
 * body length from it, counts the body down, and then sends the next request on the same socket.
 * Two counters steer it: sent stops new requests, done ends the loop. The define comes before the
 * includes because glibc declares memmem only with it.
 */
#define _GNU_SOURCE
/* The floor for the engine benchmarks: plain HTTP/1.1 GETs over keep-alive
 * connections on one poll loop, bodies thrown away. Knows just enough HTTP
 * for nginx's answers (a Content-Length on each).
 *   poll_get PORT PATH COUNT CONNECTIONS   GET PATH COUNT times in all */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

struct conn {
  int fd;
  char head[8192];
  size_t head_len;
  long long body_left; /* -1: reading the head */
  int busy;
};

static int open_conn(int port) {
  struct sockaddr_in sa;
  int fd = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons((unsigned short)port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
    perror("connect");
    exit(1);
  }
  /* Sends each small request at once instead of holding it back to merge with later data. */
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

/* Call it only when the previous answer is fully read, as it resets the parsing state. */
static void send_get(struct conn *c, const char *path) {
  char req[512];
  int n = snprintf(req, sizeof req, "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n", path);
  if (write(c->fd, req, (size_t)n) != n) {
    perror("write");
    exit(1);
  }
  c->head_len = 0;
  c->body_left = -1;
  c->busy = 1;
}

int main(int argc, char **argv) {
  static char buf[1 << 17];
  if (argc != 5) {
    fprintf(stderr, "usage: poll_get PORT PATH COUNT CONNECTIONS\n");
    return 2;
  }
  int port = atoi(argv[1]), count = atoi(argv[3]), nconn = atoi(argv[4]);
  const char *path = argv[2];
  struct conn *conns = calloc((size_t)nconn, sizeof *conns);
  struct pollfd *pfd = calloc((size_t)nconn, sizeof *pfd);
  int sent = 0, done = 0;
  for (int i = 0; i < nconn && sent < count; ++i, ++sent) {
    conns[i].fd = open_conn(port);
    send_get(&conns[i], path);
  }
  while (done < count) {
    /* poll skips negative descriptors and clears their revents, so idle or never opened slots stay
       quiet. */
    for (int i = 0; i < nconn; ++i) pfd[i] = (struct pollfd){conns[i].busy ? conns[i].fd : -1, POLLIN, 0};
    if (poll(pfd, (nfds_t)nconn, 10000) <= 0) {
      fprintf(stderr, "poll timed out\n");
      return 1;
    }
    for (int i = 0; i < nconn; ++i) {
      struct conn *c = &conns[i];
      if (!(pfd[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(c->fd, buf, sizeof buf);
      if (n <= 0) {
        fprintf(stderr, "connection ended early\n");
        return 1;
      }
      size_t off = 0;
      if (c->body_left < 0) {
        size_t take = (size_t)n < sizeof c->head - c->head_len ? (size_t)n : sizeof c->head - c->head_len;
        memcpy(c->head + c->head_len, buf, take);
        c->head_len += take;
        char *end = memmem(c->head, c->head_len, "\r\n\r\n", 4);
        if (!end) continue;
        char *cl = memmem(c->head, (size_t)(end - c->head), "Content-Length: ", 16);
        c->body_left = cl ? atoll(cl + 16) : 0;
        /* Finds where the body starts in this read. With a 200-byte head, 150 bytes of it read
           earlier and 1000 now, off is 200 - 150 = 50, leaving 950 body bytes. */
        off = (size_t)(end + 4 - c->head) - (c->head_len - take);
      }
      c->body_left -= (long long)((size_t)n - off);
      if (c->body_left <= 0) {
        ++done;
        c->busy = 0;
        if (sent < count) {
          ++sent;
          send_get(c, path);
        }
      }
    }
  }
  return 0;
}
