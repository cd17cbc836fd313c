/* The physical limit of the monitor's wire work, to show what the programs cost beside it: one
 * poll loop on two timerfds, no toolkit. The poll reads what the controller sent every 200 ms,
 * the fan command goes out every 50 ms, and a temperature switches the fan with the monitor's
 * dead band (on at 60 and above, off below 59); the poll starts again with a new command, as
 * the monitor's does, so that the two share a wake-up. Opens $COM1_DEVICE raw at 9600, sends
 * "a", and ends when no report came for 3 s, or on SIGTERM. */
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { poll_ms = 200, fan_ms = 50, watchdog_polls = 3000 / poll_ms };

/* The timer's first expiry one interval after from, then every interval. */
static void arm(int timer, int milliseconds, struct timespec from)
{
    from.tv_nsec += milliseconds * 1000000L;
    from.tv_sec += from.tv_nsec / 1000000000L;
    from.tv_nsec %= 1000000000L;
    struct itimerspec every = {{0, milliseconds * 1000000L}, from};
    timerfd_settime(timer, TFD_TIMER_ABSTIME, &every, NULL);
}

int main(void)
{
    const char *device = getenv("COM1_DEVICE");
    const int line = device ? open(device, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    struct termios raw;
    if (line < 0 || tcgetattr(line, &raw) != 0)
        return 1;
    cfmakeraw(&raw);
    cfsetspeed(&raw, B9600);
    tcsetattr(line, TCSANOW, &raw);
    if (write(line, "a", 1) != 1)
        return 1;

    const int poller = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    const int fan = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    arm(poller, poll_ms, now);
    struct pollfd due[2] = {{poller, POLLIN, 0}, {fan, POLLIN, 0}};
    char command = 0, pending[64];
    int used = 0, silent_polls = 0, any = 0;
    uint64_t expiries;
    for (;;) {
        if (poll(due, 2, -1) < 0)
            continue;
        if (due[1].revents && read(fan, &expiries, sizeof expiries) > 0)
            (void)!write(line, &command, 1);
        if (!due[0].revents || read(poller, &expiries, sizeof expiries) <= 0)
            continue;
        int queued = 0;
        ioctl(line, FIONREAD, &queued);
        if (queued > 0 && queued > (int)sizeof pending - used)
            queued = (int)sizeof pending - used;
        const ssize_t got = queued > 0 ? read(line, pending + used, (size_t)queued) : 0;
        used += got > 0 ? (int)got : 0;
        int start = 0;
        for (int i = 0; i < used; ++i) {
            if (pending[i] != '\n')
                continue;
            const int code = atoi(pending + start);
            start = i + 1;
            silent_polls = -1;
            any = 1;
            const char wanted = code >= 1 && code <= 99 ? (code >= 60  ? 'o'
                                                           : code < 59 ? 'f'
                                                                       : 0)
                                                        : 0;
            if (wanted && wanted != command) {
                command = wanted;
                clock_gettime(CLOCK_MONOTONIC, &now);
                arm(fan, fan_ms, now);
                arm(poller, poll_ms, now);
            }
        }
        used -= start;
        for (int i = 0; i < used; ++i)
            pending[i] = pending[start + i];
        if (used == (int)sizeof pending)
            used = 0;
        if (++silent_polls >= watchdog_polls)
            return any ? 0 : 1;
    }
}
