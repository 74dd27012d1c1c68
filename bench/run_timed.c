/* The exec end of measure.py: runs one command and writes its CPU time and peak RSS, as
 * /usr/bin/time does, but in microseconds.
 *
 *   run_timed OUT CMD [ARG...]   writes "user_s sys_s peak_rss_kib" to OUT once CMD ended;
 *                                exits with CMD's status (128 + signal when it was killed)
 *
 * It exists because the kernel keeps the peak RSS of a process across exec, counting the memory
 * of the process it was forked from: started straight from Python, every command would show
 * Python's own 14 MiB. Forked from this small program it starts near zero. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: run_timed OUT CMD [ARG...]\n");
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  if (out == NULL) {
    perror(argv[1]);
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("wait4");
    return 2;
  }
  fprintf(out, "%ld.%06ld %ld.%06ld %ld\n", (long)usage.ru_utime.tv_sec,
          (long)usage.ru_utime.tv_usec, (long)usage.ru_stime.tv_sec,
          (long)usage.ru_stime.tv_usec, usage.ru_maxrss);
  fclose(out);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
