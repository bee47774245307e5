// A loopback listener that never accepts (POSIX): once its queue is full, a
// connect to it gets no answer at all, as from a host that drops the attempt.
#ifndef TEST_SUPPORT_DEAF_LISTENER_H
#define TEST_SUPPORT_DEAF_LISTENER_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

struct DeafListener {
    int fd = -1;
    int port = 0;  // 0 when it could not listen
    DeafListener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 0) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            return;
        }
        port = ntohs(a.sin_port);
    }
    ~DeafListener() {
        if (fd >= 0) close(fd);
    }
    DeafListener(const DeafListener&) = delete;
    DeafListener& operator=(const DeafListener&) = delete;
};

#endif
