/* Runs one command for the bench and tells what it cost.
 *
 *   vx_bench_run TIMEOUT_S STDERR_FILE PROGRAM [ARG]...
 *
 * PROGRAM is a path (no search). Its standard input and output are /dev/null,
 * its standard error goes to STDERR_FILE. Prints one line:
 *   wall_ns user_us system_us maxrss_kib status
 * Wall time runs from just before the fork to the end of the wait. Peak
 * memory is the ru_maxrss that wait4 gives for the child, the figure GNU time
 * prints as %M. The runner forks (no vfork), so the child starts from the
 * runner's few pages, not from a big parent. status is the exit code, 128 +
 * the signal for a killed child, or "timeout" when the command outlived
 * TIMEOUT_S seconds and was killed.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t timed_out;

static void on_alarm(int sig)
{
    (void)sig;
    timed_out = 1;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: vx_bench_run TIMEOUT_S STDERR_FILE PROGRAM [ARG]...\n");
        return 2;
    }
    unsigned timeout = (unsigned)atoi(argv[1]);
    int null = open("/dev/null", O_RDWR);
    int err = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || err < 0) {
        perror("vx_bench_run");
        return 2;
    }
    struct sigaction sa = {.sa_handler = on_alarm};
    sigaction(SIGALRM, &sa, NULL);  /* no SA_RESTART: the alarm ends the wait */

    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        execv(argv[3], argv + 3);
        _exit(127);
    }
    if (pid < 0) {
        perror("vx_bench_run: fork");
        return 2;
    }
    alarm(timeout);
    struct rusage ru;
    int status;
    while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) {
            perror("vx_bench_run: wait4");
            return 2;
        }
        if (timed_out) kill(pid, SIGKILL);
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    alarm(0);

    long long wall = (t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
    long long user = ru.ru_utime.tv_sec * 1000000LL + ru.ru_utime.tv_usec;
    long long sys = ru.ru_stime.tv_sec * 1000000LL + ru.ru_stime.tv_usec;
    printf("%lld %lld %lld %ld ", wall, user, sys, ru.ru_maxrss);
    if (timed_out) printf("timeout\n");
    else if (WIFSIGNALED(status)) printf("%d\n", 128 + WTERMSIG(status));
    else printf("%d\n", WEXITSTATUS(status));
    return 0;
}
