// The system's socket headers on POSIX systems, for the shared files of sys that only need the
// calls and structures both systems have alike (inet_pton, sockaddr_in, ntohs). CMake puts this
// folder, or its Windows twin, on the include path of sys alone.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
