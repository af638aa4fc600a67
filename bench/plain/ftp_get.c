/* The floor for the FTP benchmark: one anonymous passive download read with
 * a plain loop and thrown away. Knows just enough FTP for vsftpd.
 *   ftp_get PORT PATH      prints the bytes read */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int dial(int port) {
  struct sockaddr_in sa;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons((unsigned short)port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
    perror("connect");
    exit(1);
  }
  return fd;
}

/* Reads one reply (single-line replies only, as vsftpd sends them here). */
static int reply(int fd, char *line, size_t cap) {
  size_t n = 0;
  char c;
  while (n + 1 < cap && read(fd, &c, 1) == 1) {
    line[n++] = c;
    if (c == '\n') break;
  }
  line[n] = 0;
  return atoi(line);
}

static int command(int fd, const char *text, char *line, size_t cap) {
  if (write(fd, text, strlen(text)) < 0) exit(1);
  return reply(fd, line, cap);
}

int main(int argc, char **argv) {
  char line[1024], cmd[1200];
  if (argc != 3) return 2;
  int ctl = dial(atoi(argv[1]));
  reply(ctl, line, sizeof line);
  if (command(ctl, "USER anonymous\r\n", line, sizeof line) == 331) command(ctl, "PASS x@\r\n", line, sizeof line);
  command(ctl, "TYPE I\r\n", line, sizeof line);
  if (command(ctl, "PASV\r\n", line, sizeof line) != 227) return 1;
  int h1, h2, h3, h4, p1, p2;
  char *open = strchr(line, '(');
  if (!open || sscanf(open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6) return 1;
  int data = dial(p1 * 256 + p2);
  snprintf(cmd, sizeof cmd, "RETR %s\r\n", argv[2]);
  if (command(ctl, cmd, line, sizeof line) != 150) return 1;
  static char buf[1 << 20];
  long long total = 0;
  ssize_t n;
  while ((n = read(data, buf, sizeof buf)) > 0) total += n;
  close(data);
  reply(ctl, line, sizeof line);
  printf("%lld\n", total);
  return 0;
}
